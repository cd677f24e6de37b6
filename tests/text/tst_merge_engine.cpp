// SPDX-License-Identifier: GPL-3.0-or-later
// The merge engine without any window: how a merge ends, what it hands over, what it tells of
// its progress, and the estimate that fails a folder before reading it.
#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"
#include "text/lines/MergeEngine.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kRoomEnough = std::size_t(1) << 40;
constexpr qm::MergeLimits kNoLimits{kRoomEnough, kRoomEnough};

std::string writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.path() + u'/' + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return QFile::encodeName(path).toStdString();
}

std::string joined(const std::vector<qm::ByteBuffer>& blocks)
{
    std::string all;
    for (const qm::ByteBuffer& b : blocks)
        all.append(b.view());
    return all;
}

// Lines of ASCII text, CR LF, `lines` of them, each naming the file and its number.
QByteArray someLines(int file, int lines)
{
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += "file " + QByteArray::number(file) + " line " + QByteArray::number(i) + "\r\n";
    return text;
}

struct Recorded
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::vector<std::size_t> expected;
    std::string taken;
};

// An observer that records everything, taking the text when `take` is set.
qm::MergeObserver recorder(Recorded& r, bool take)
{
    qm::MergeObserver o;
    o.progress = [&r](std::uint64_t read, std::uint64_t total) { r.progress.emplace_back(read, total); };
    if (take)
        o.takeBlocks = [&r](std::vector<qm::ByteBuffer>& blocks, std::size_t expected) {
            r.expected.push_back(expected);
            r.taken += joined(blocks);
            return true;
        };
    return o;
}

} // namespace

class MergeEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void done_data();
    void done();
    void progressRisesToTheTotal_data();
    void progressRisesToTheTotal();
    void failed_data();
    void failed();
    void pseudoFilesFailAtOnce_data();
    void pseudoFilesFailAtOnce();
    void takerOutOfRoomFails();
    void estimateFailsBeforeReading();
    void estimateLetsThroughWhatMayFit();
    void reserveRoom_data();
    void reserveRoom();
    void cancelled();
    void cancelledBeforeStart();
    void expectedTextBytes_data();
    void expectedTextBytes();

private:
    std::unique_ptr<qm::CodePage> utf8 = qm::CodePage::open("UTF-8");
};

void MergeEngineTest::done_data()
{
    QTest::addColumn<bool>("take");
    QTest::newRow("kept in the result") << false;
    QTest::newRow("taken as it comes") << true;
}

void MergeEngineTest::done()
{
    QFETCH(bool, take);
    QTemporaryDir dir;
    std::vector<std::string> files{writeFile(dir, "a.txt", "a1\r\na2"), writeFile(dir, "b.txt", "b1\n"),
                                   writeFile(dir, "empty.txt", ""),
                                   writeFile(dir, "c.txt",
                                             QByteArray("\xFF\xFE"
                                                        "c\0\r\0",
                                                        6))};
    // Big enough for several blocks.
    std::string expected = "a1\r\na2\r\nb1\r\nc\r\n";
    for (int f = 0; f < 6; ++f) {
        const QByteArray text = someLines(f, 100000);
        files.push_back(writeFile(dir, QString("big%1.txt").arg(f), text));
        expected += text.toStdString();
    }
    Recorded r;
    qm::MergeResult result = qm::mergeFiles(files, *utf8, kNoLimits, recorder(r, take));
    QCOMPARE(result.end, qm::MergeEnd::Done);
    QCOMPARE(result.bytes, expected.size());
    QCOMPARE(result.lines, std::size_t(4 + 6 * 100000));
    if (take) {
        QVERIFY(result.blocks.empty());
        QVERIFY(r.taken == expected);
        QVERIFY(r.expected.size() > 1);
        // Files alike: what was expected from the first of them holds the whole text.
        QVERIFY(r.expected.front() >= expected.size());
    } else {
        QVERIFY(joined(result.blocks) == expected);
        QVERIFY(r.expected.empty());
    }
}

void MergeEngineTest::progressRisesToTheTotal_data()
{
    done_data();
}

void MergeEngineTest::progressRisesToTheTotal()
{
    QFETCH(bool, take);
    QTemporaryDir dir;
    std::vector<std::string> files;
    std::uint64_t folderBytes = 0;
    for (int f = 0; f < 12; ++f) {
        const QByteArray text = someLines(f, 1000 * (f + 1));
        files.push_back(writeFile(dir, QString("%1.txt").arg(f), text));
        folderBytes += std::uint64_t(text.size());
    }
    Recorded r;
    QCOMPARE(qm::mergeFiles(files, *utf8, kNoLimits, recorder(r, take)).end, qm::MergeEnd::Done);
    QVERIFY(r.progress.size() >= files.size());
    const std::uint64_t total = r.progress.front().second;
    QCOMPARE(total, folderBytes);
    for (std::size_t i = 0; i < r.progress.size(); ++i) {
        QCOMPARE(r.progress[i].second, total);
        if (i > 0)
            QVERIFY(r.progress[i].first >= r.progress[i - 1].first);
    }
    QCOMPARE(r.progress.back().first, total);
}

void MergeEngineTest::failed_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<std::size_t>("maxTextBytes");
    QTest::newRow("missing") << QByteArray() << kRoomEnough;
    QTest::newRow("ill-formed UTF-8 after the mark") << QByteArray("\xEF\xBB\xBF"
                                                                   "ok\xC0\x80")
                                                     << kRoomEnough;
    QTest::newRow("UTF-16 mark and one byte") << QByteArray("\xFE\xFF\x41") << kRoomEnough;
    // "first\r\n" and "0123456789\r\n": 19 bytes.
    QTest::newRow("text longer than the limit") << QByteArray("0123456789\n") << std::size_t(18);
}

void MergeEngineTest::failed()
{
    QFETCH(QByteArray, bad);
    QFETCH(std::size_t, maxTextBytes);
    QTemporaryDir dir;
    const std::string good = writeFile(dir, "a.txt", "first\r\n");
    const std::string second = bad.isNull() ? (QFile::encodeName(dir.path()) + "/gone.txt").toStdString()
                                            : writeFile(dir, "b.txt", bad);
    for (const bool take : {false, true}) {
        Recorded r;
        const qm::MergeResult result =
            qm::mergeFiles({good, second, good}, *utf8, {maxTextBytes, kRoomEnough}, recorder(r, take));
        QCOMPARE(result.end, qm::MergeEnd::Failed);
        QVERIFY(result.blocks.empty());
        QVERIFY(r.taken.empty());
    }
}

void MergeEngineTest::pseudoFilesFailAtOnce_data()
{
    QTest::addColumn<QString>("target");
    // Tells a size of 0 and never ends.
    QTest::newRow("/proc/self/pagemap") << "/proc/self/pagemap";
    QTest::newRow("/proc/self/status") << "/proc/self/status";
    QTest::newRow("a sysfs file") << "/sys/kernel/mm/transparent_hugepage/enabled";
}

// A listed link to a file of the kernel's, as an unpacked archive may hold: the merge fails
// before reading it.
void MergeEngineTest::pseudoFilesFailAtOnce()
{
    QFETCH(QString, target);
    if (!QFile::exists(target))
        QSKIP("not on this system");
    QTemporaryDir dir;
    const std::string good = writeFile(dir, "a.txt", "first\r\n");
    QVERIFY(QFile::link(target, dir.path() + "/b.txt"));
    const std::string link = (QFile::encodeName(dir.path()) + "/b.txt").toStdString();
    for (const bool take : {false, true}) {
        Recorded r;
        const qm::MergeResult result = qm::mergeFiles({good, link}, *utf8, kNoLimits, recorder(r, take));
        QCOMPARE(result.end, qm::MergeEnd::Failed);
        for (const auto& [read, total] : r.progress)
            QVERIFY(read <= 7);
    }
}

void MergeEngineTest::takerOutOfRoomFails()
{
    QTemporaryDir dir;
    qm::MergeObserver o;
    o.takeBlocks = [](std::vector<qm::ByteBuffer>&, std::size_t) { return false; };
    QCOMPARE(qm::mergeFiles({writeFile(dir, "a.txt", "x\n")}, *utf8, kNoLimits, o).end, qm::MergeEnd::Failed);
}

// A file that the memory rule refuses even with nothing merged before it fails the merge at
// once: nothing is read, not even the files before it.
void MergeEngineTest::estimateFailsBeforeReading()
{
    QTemporaryDir dir;
    const std::string small = writeFile(dir, "a.txt", "small\r\n");
    const std::string huge = (QFile::encodeName(dir.path()) + "/huge.txt").toStdString();
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::ftruncate(fd, off_t(1) << 30), 0); // sparse: takes no disk
    ::close(fd);
    const qm::MemoryRule rule(std::size_t(2) << 30);
    QVERIFY(!rule.mayFit(std::uint64_t(1) << 30));
    Recorded r;
    const qm::MergeResult result =
        qm::mergeFiles({small, huge}, *utf8, {kRoomEnough, std::size_t(2) << 30}, recorder(r, true));
    QCOMPARE(result.end, qm::MergeEnd::Failed);
    QVERIFY(r.progress.empty());
    QVERIFY(r.taken.empty());
}

// Files far bigger than the text area takes may still hold no text (zero bytes end a file's
// text at its start), so the estimate lets them through when memory allows reading them.
void MergeEngineTest::estimateLetsThroughWhatMayFit()
{
    QTemporaryDir dir;
    std::vector<std::string> files{writeFile(dir, "a.txt", "kept\r\n")};
    for (int i = 0; i < 3; ++i) {
        files.push_back(
            (QFile::encodeName(dir.path()) + "/zeros" + QByteArray::number(i) + ".txt").toStdString());
        const int fd = ::open(files.back().c_str(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::ftruncate(fd, off_t(8) << 20), 0);
        ::close(fd);
    }
    // Room for reading one file (four times its size) but not for the folder's 24 MB as text.
    const qm::MergeLimits limits{std::size_t(1) << 20, std::size_t(40) << 20};
    Recorded r;
    const qm::MergeResult result = qm::mergeFiles(files, *utf8, limits, recorder(r, true));
    QCOMPARE(result.end, qm::MergeEnd::Done);
    QCOMPARE(r.taken, std::string("kept\r\n"));
}

void MergeEngineTest::reserveRoom_data()
{
    QTest::addColumn<int>("reserveMiB");
    QTest::addColumn<bool>("done");
    // Ten files of about 0.9 MiB: reading reserves the two buffers of three times the largest file and
    // two blocks of 8 MiB, the threads 32 MiB: 54 MiB; the document some 12 MiB more.
    QTest::newRow("no room to read") << 50 << false;
    QTest::newRow("room to read, none for the document") << 60 << false;
    QTest::newRow("room for both") << 80 << true;
}

// What a merge reserves, against the room for reserving that the limits leave: a merge that
// cannot have it fails before reading.
void MergeEngineTest::reserveRoom()
{
    QFETCH(int, reserveMiB);
    QFETCH(bool, done);
    QTemporaryDir dir;
    std::vector<std::string> files;
    std::size_t bytes = 0;
    for (int f = 0; f < 10; ++f) {
        const QByteArray text = someLines(f, 50000); // about 0.9 MiB
        bytes += std::size_t(text.size());
        files.push_back(writeFile(dir, QString("%1.txt").arg(f), text));
    }
    Recorded r;
    const qm::MergeLimits limits{kRoomEnough, kRoomEnough, std::size_t(reserveMiB) << 20};
    const qm::MergeResult result = qm::mergeFiles(files, *utf8, limits, recorder(r, true));
    QCOMPARE(result.end, done ? qm::MergeEnd::Done : qm::MergeEnd::Failed);
    if (done) {
        QCOMPARE(r.taken.size(), bytes);
    } else {
        QVERIFY(r.progress.empty());
        QVERIFY(r.taken.empty());
    }
}

void MergeEngineTest::cancelled()
{
    QTemporaryDir dir;
    std::vector<std::string> files;
    for (int f = 0; f < 5; ++f)
        files.push_back(writeFile(dir, QString("%1.txt").arg(f), someLines(f, 10)));
    for (const bool take : {false, true}) {
        std::atomic<bool> stop{false};
        Recorded r;
        qm::MergeObserver o = recorder(r, take);
        o.stop = &stop;
        // Stops once the second file is read, from the merge's own thread: no waiting.
        o.progress = [&](std::uint64_t read, std::uint64_t) {
            r.progress.emplace_back(read, 0);
            if (r.progress.size() == 2)
                stop.store(true);
        };
        const qm::MergeResult result = qm::mergeFiles(files, *utf8, kNoLimits, o);
        QCOMPARE(result.end, qm::MergeEnd::Cancelled);
        QVERIFY(result.blocks.empty());
        QVERIFY(r.taken.empty());
        QVERIFY(r.progress.size() < files.size());
    }
}

void MergeEngineTest::cancelledBeforeStart()
{
    QTemporaryDir dir;
    std::atomic<bool> stop{true};
    qm::MergeObserver o;
    o.stop = &stop;
    QCOMPARE(qm::mergeFiles({writeFile(dir, "a.txt", "x\n")}, *utf8, kNoLimits, o).end,
             qm::MergeEnd::Cancelled);
}

void MergeEngineTest::expectedTextBytes_data()
{
    QTest::addColumn<quint64>("fileBytes");
    QTest::addColumn<quint64>("exactText");
    QTest::addColumn<quint64>("estimatedText");
    QTest::addColumn<quint64>("totalBytes");
    QTest::addColumn<quint64>("expected");
    QTest::newRow("all read whole: the text as it is") << 100ull << 150ull << 0ull << 100ull << 150ull;
    QTest::newRow("all estimated: a sixteenth more") << 100ull << 0ull << 160ull << 100ull << 170ull;
    // 1.5 bytes of text per byte: the rest alike, and a sixteenth more of it.
    QTest::newRow("a tenth read whole") << 100ull << 150ull << 0ull << 1000ull << 150ull + 1350 * 17 / 16;
    QTest::newRow("some read whole, some estimated")
        << 200ull << 100ull << 200ull << 400ull << 100ull + (200 + 300) * 17 / 16;
    QTest::newRow("nothing looked at: a byte of text per byte") << 0ull << 0ull << 0ull << 1600ull << 1700ull;
    QTest::newRow("nothing but NULs so far: nothing more") << 100ull << 0ull << 0ull << 1000ull << 0ull;
}

void MergeEngineTest::expectedTextBytes()
{
    QFETCH(quint64, fileBytes);
    QFETCH(quint64, exactText);
    QFETCH(quint64, estimatedText);
    QFETCH(quint64, totalBytes);
    QFETCH(quint64, expected);
    QCOMPARE(quint64(qm::expectedTextBytes({fileBytes, exactText, estimatedText}, totalBytes)), expected);
}

QTEST_GUILESS_MAIN(MergeEngineTest)
#include "tst_merge_engine.moc"
