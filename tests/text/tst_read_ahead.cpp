// SPDX-License-Identifier: GPL-3.0-or-later
// The merge with threads that read files ahead of it: the same text, the same pages and the
// same end as the merge reading every file itself, whatever the files hold, wherever one fails,
// when it is cancelled, and when a reader's allocation is refused.
#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"
#include "text/lines/MergeEngine.h"
#include "text/lines/ReadAhead_p.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kRoomEnough = std::size_t(1) << 40;

std::string joined(const std::vector<qm::ByteBuffer>& blocks)
{
    std::string all;
    for (const qm::ByteBuffer& b : blocks)
        all.append(b.view());
    return all;
}

// A folder of files of every kind the merge tells apart, in an order drawn from `start`: ASCII
// with every line end, UTF-8 with and without its mark, UTF-16 of both orders, prose without a
// mark in GBK, windows-1251 and Shift_JIS, a NUL inside a file, empty files, and one file big
// enough that the merge reads it itself.
class Folder
{
public:
    Folder(std::size_t files, unsigned start)
    {
        std::mt19937 random(start);
        for (std::size_t i = 0; i < files; ++i) {
            const QByteArray bytes = i == files / 2 ? big() : someFile(random);
            add(bytes);
        }
    }

    std::vector<std::string> paths;
    std::vector<std::uint64_t> sizes;

    // Replaces file i by what `bytes` hold, or by a name that is missing, or by a FIFO.
    void replace(std::size_t i, const QByteArray& bytes) { write(paths[i], bytes); }
    void remove(std::size_t i) { QFile::remove(QString::fromStdString(paths[i])); }
    void fifo(std::size_t i)
    {
        remove(i);
        QCOMPARE(::mkfifo(paths[i].c_str(), 0600), 0);
    }

private:
    static QByteArray encoded(const char* page, const QString& text)
    {
        const auto cp = qm::CodePage::open(page);
        const QByteArray utf8 = text.toUtf8();
        qm::ByteBuffer out;
        cp->encode(utf8.constData(), std::size_t(utf8.size()), out);
        return QByteArray(out.data(), qsizetype(out.size()));
    }

    static QByteArray utf16(const QString& text, bool bigEndian)
    {
        QByteArray out(bigEndian ? "\xFE\xFF" : "\xFF\xFE");
        for (const QChar c : text) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            out += bigEndian ? QByteArray{hi, lo} : QByteArray{lo, hi};
        }
        return out;
    }

    static QString prose(std::mt19937& random, const QStringList& lines, const char* end)
    {
        QString text;
        const int count = int(random() % 12) + 1;
        for (int k = 0; k < count; ++k)
            text += lines[int(random() % unsigned(lines.size()))] + QString::fromLatin1(end);
        return text;
    }

    static QByteArray someFile(std::mt19937& random)
    {
        static const QStringList chinese{QString::fromUtf8("第一章 春天来了，山上的雪慢慢地化了。"),
                                         QString::fromUtf8("他们走进了村子，看见老人坐在门口晒太阳。"),
                                         QString::fromUtf8("这是一个关于友谊和勇气的故事。")};
        static const QStringList russian{QString::fromUtf8("Глава первая. Весна пришла в наш город."),
                                         QString::fromUtf8("Они долго шли по дороге, разговаривая о жизни."),
                                         QString::fromUtf8("Это история о дружбе и смелости.")};
        static const QStringList japanese{
            QString::fromUtf8("第一章　春が来て、山の雪がゆっくり溶けた。"),
            QString::fromUtf8("彼らは村に入り、門の前で日向ぼっこをする老人を見た。"),
            QString::fromUtf8("これは友情と勇気の物語です。")};
        static const QStringList ascii{QString::fromUtf8("The quick brown fox jumps over the lazy dog."),
                                       QString::fromUtf8("Lines of plain ASCII, read alike in every page.")};
        static const char* const ends[] = {"\r\n", "\n", "\r"};
        const char* end = ends[random() % 3];
        switch (random() % 11) {
        case 0:
            return prose(random, ascii, end).toLatin1();
        case 1:
            return prose(random, chinese, end).toUtf8();
        case 2:
            return "\xEF\xBB\xBF" + prose(random, russian, end).toUtf8();
        case 3:
            return utf16(prose(random, japanese, end), false);
        case 4:
            return utf16(prose(random, chinese, end), true);
        case 5:
            return encoded("GBK", prose(random, chinese, end));
        case 6:
            return encoded("windows-1251", prose(random, russian, end));
        case 7:
            return encoded("windows-932", prose(random, japanese, end));
        case 8:
            return prose(random, ascii, end).toLatin1() + QByteArray("\0after the NUL\n", 15);
        case 9:
            return QByteArray();
        default:
            return encoded("GBK", prose(random, chinese, end)) + prose(random, ascii, end).toLatin1();
        }
    }

    // Bigger than the files read ahead, in GBK with lone line feeds.
    static QByteArray big()
    {
        QByteArray text;
        const QByteArray line = encoded("GBK", QString::fromUtf8("很长的文件里的一行，由合并自己读。\n"));
        while (text.size() < (300 << 10))
            text += line;
        return text;
    }

    void add(const QByteArray& bytes)
    {
        paths.push_back(QFile::encodeName(dir_.path()).toStdString() + "/" + std::to_string(paths.size()) +
                        ".txt");
        sizes.push_back(std::uint64_t(bytes.size()));
        write(paths.back(), bytes);
    }

    static void write(const std::string& path, const QByteArray& bytes)
    {
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", path.c_str());
    }

    QTemporaryDir dir_;
};

struct Merged
{
    qm::MergeResult result;
    std::string text;
    std::vector<std::uint64_t> progress;
};

Merged merge(const std::vector<std::string>& paths, const qm::InputCodePages& pages, std::size_t readers,
             bool take, std::size_t stopAfter = SIZE_MAX, std::size_t reserveRoom = kRoomEnough)
{
    Merged m;
    std::atomic<bool> stop{false};
    qm::MergeObserver o;
    o.stop = &stop;
    o.progress = [&](std::uint64_t read, std::uint64_t) {
        m.progress.push_back(read);
        if (m.progress.size() == stopAfter)
            stop.store(true);
    };
    if (take)
        o.takeBlocks = [&m](std::vector<qm::ByteBuffer>& blocks, std::size_t) {
            m.text += joined(blocks);
            return true;
        };
    qm::MergeLimits limits{kRoomEnough, kRoomEnough, reserveRoom};
    limits.readers = readers;
    m.result = qm::mergeFiles(paths, pages, limits, o);
    if (!take)
        m.text = joined(m.result.blocks);
    return m;
}

} // namespace

class ReadAheadTest : public QObject
{
    Q_OBJECT

private slots:
    void sameAsOneReader_data();
    void sameAsOneReader();
    void failsAtTheFirstBadFile_data();
    void failsAtTheFirstBadFile();
    void cancelled();
    void readerRefusedMemory();

private:
    std::unique_ptr<qm::CodePage> utf8_ = qm::CodePage::open("UTF-8");
    std::unique_ptr<qm::CodePage> western_ = qm::CodePage::open("windows-1252");
    std::unique_ptr<qm::CodePage> gbk_ = qm::CodePage::open("GBK");
};

void ReadAheadTest::sameAsOneReader_data()
{
    QTest::addColumn<std::size_t>("readers");
    QTest::addColumn<bool>("take");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<std::size_t>("reserveMiB");
    QTest::newRow("one reader, text kept") << std::size_t(1) << false << "windows-1252" << std::size_t(0);
    QTest::newRow("two readers, text taken") << std::size_t(2) << true << "windows-1252" << std::size_t(0);
    QTest::newRow("four readers, text taken") << std::size_t(4) << true << "windows-1252" << std::size_t(0);
    QTest::newRow("four readers, a GBK desktop") << std::size_t(4) << true << "GBK" << std::size_t(0);
    QTest::newRow("a GBK locale") << std::size_t(3) << true << "" << std::size_t(0);
    // Room for the merge (about 50 MiB) but not for reading ahead besides.
    QTest::newRow("no room to read ahead") << std::size_t(4) << true << "windows-1252" << std::size_t(80);
}

// The merge reading every file itself is the oracle: every start value's folder must give the
// same text, lines, pages and progress with readers.
void ReadAheadTest::sameAsOneReader()
{
    QFETCH(std::size_t, readers);
    QFETCH(bool, take);
    QFETCH(QString, desktop);
    QFETCH(std::size_t, reserveMiB);
    const auto legacy = desktop.isEmpty() ? nullptr : qm::CodePage::open(desktop.toStdString());
    const qm::InputCodePages pages =
        legacy ? qm::InputCodePages(*utf8_, legacy.get()) : qm::InputCodePages(*gbk_);
    const std::size_t reserve = reserveMiB ? reserveMiB << 20 : kRoomEnough;
    for (unsigned start = 1; start <= 3; ++start) {
        const Folder folder(150, start);
        const Merged alone = merge(folder.paths, pages, 0, take);
        const Merged ahead = merge(folder.paths, pages, readers, take, SIZE_MAX, reserve);
        QCOMPARE(alone.result.end, qm::MergeEnd::Done);
        QCOMPARE(ahead.result.end, qm::MergeEnd::Done);
        QVERIFY(ahead.text == alone.text);
        QCOMPARE(ahead.result.lines, alone.result.lines);
        QCOMPARE(ahead.result.bytes, alone.result.bytes);
        QCOMPARE(ahead.result.readAs, alone.result.readAs);
        QCOMPARE(ahead.result.readAs.size(), folder.paths.size());
        QCOMPARE(ahead.progress.back(), alone.progress.back());
        for (std::size_t i = 1; i < ahead.progress.size(); ++i)
            QVERIFY(ahead.progress[i] >= ahead.progress[i - 1]);
    }
}

void ReadAheadTest::failsAtTheFirstBadFile_data()
{
    QTest::addColumn<QString>("bad");
    QTest::addColumn<std::size_t>("at");
    QTest::newRow("missing, early") << "missing" << std::size_t(3);
    QTest::newRow("missing, in the middle") << "missing" << std::size_t(57);
    QTest::newRow("ill-formed after a UTF-8 mark") << "ill-formed" << std::size_t(57);
    QTest::newRow("a FIFO") << "fifo" << std::size_t(57);
    QTest::newRow("the last file") << "ill-formed" << std::size_t(119);
}

// A file that cannot be read fails the merge where it stands in the order: the files before it
// were put in (their bytes told as read), none after it.
void ReadAheadTest::failsAtTheFirstBadFile()
{
    QFETCH(QString, bad);
    QFETCH(std::size_t, at);
    Folder folder(120, 7);
    if (bad == "missing")
        folder.remove(at);
    else if (bad == "fifo")
        folder.fifo(at);
    else
        folder.replace(at, QByteArray("\xEF\xBB\xBF"
                                      "ok\xC0\x80"));
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < at; ++i)
        before += folder.sizes[i];
    const qm::InputCodePages pages(*utf8_, western_.get());
    for (const bool take : {false, true}) {
        const Merged m = merge(folder.paths, pages, 3, take);
        QCOMPARE(m.result.end, qm::MergeEnd::Failed);
        QVERIFY(m.text.empty());
        QVERIFY(m.result.blocks.empty());
        QVERIFY(!m.progress.empty() || at == 0);
        if (!m.progress.empty())
            QCOMPARE(m.progress.back(), before);
    }
}

// Stopped while the readers are ahead: it ends Cancelled after the file it was stopped at, and
// the readers are gone with it.
void ReadAheadTest::cancelled()
{
    const Folder folder(200, 11);
    const qm::InputCodePages pages(*utf8_, western_.get());
    for (const bool take : {false, true}) {
        const Merged m = merge(folder.paths, pages, 4, take, 50);
        QCOMPARE(m.result.end, qm::MergeEnd::Cancelled);
        QVERIFY(m.text.empty());
        QCOMPARE(m.progress.size(), std::size_t(50));
    }
}

// The file whose reading a reader is refused memory for.
std::string gRefusedFor;

// An allocation refused on a reader's thread (or any exception there) ends the merge as failed
// where that file stands, with nothing thrown out of the thread and no text.
void ReadAheadTest::readerRefusedMemory()
{
    Folder folder(100, 13);
    const std::size_t at = 37;
    gRefusedFor = folder.paths[at];
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < at; ++i)
        before += folder.sizes[i];
    const qm::InputCodePages pages(*utf8_, western_.get());
    qm::lines::ReadAhead::setBeforeReading([](const std::string& path) {
        if (path == gRefusedFor)
            throw std::bad_alloc();
    });
    for (const bool take : {false, true}) {
        const Merged m = merge(folder.paths, pages, 3, take);
        QCOMPARE(m.result.end, qm::MergeEnd::Failed);
        QVERIFY(m.text.empty());
        QVERIFY(m.result.blocks.empty());
        QCOMPARE(m.progress.back(), before);
    }
    qm::lines::ReadAhead::setBeforeReading(nullptr);
}

QTEST_GUILESS_MAIN(ReadAheadTest)
#include "tst_read_ahead.moc"
