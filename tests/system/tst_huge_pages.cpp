// SPDX-License-Identifier: GPL-3.0-or-later
// Huge pages: the allocator setting made from the user's own, the kernel's mode read, the
// advice on a block, and the program restarting itself once with the setting while programs it
// starts still see the user's environment.
#include "system/HugePages.h"
#include "text/ByteBuffer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

// A QtTest suite; each slot with a _data partner runs once for every row that partner adds,
// reading that row's columns through QFETCH.
class HugePagesTest : public QObject
{
    Q_OBJECT

private slots:
    void tunables_data();
    void tunables();
    void mode_data();
    void mode();
    void adviceNeedsAWholeHugePage();
    void smallPagesStaySmall();
    void hugeHeadThenSmallPages();
    void restart_data();
    void restart();
};

void HugePagesTest::tunables_data()
{
    QTest::addColumn<QString>("current"); // "-" for unset
    QTest::addColumn<QString>("wanted");  // "-" for no change
    // The rows show the rule: glibc.malloc.hugetlb=1 is appended to whatever the user set, joined
    // by ':', and an empty value gets it alone with no leading ':'; a tunable of exactly that name
    // leaves the variable as it is.
    QTest::newRow("unset") << "-"
                           << "glibc.malloc.hugetlb=1";
    QTest::newRow("empty") << ""
                           << "glibc.malloc.hugetlb=1";
    QTest::newRow("other tunables kept")
        << "glibc.malloc.check=3:glibc.malloc.tcache_count=0"
        << "glibc.malloc.check=3:glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1";
    QTest::newRow("user's own hugetlb") << "glibc.malloc.hugetlb=0"
                                        << "-";
    QTest::newRow("user's own hugetlb among others") << "glibc.malloc.check=3:glibc.malloc.hugetlb=2"
                                                     << "-";
    // The name must match whole, so glibc.malloc.hugetlbx counts as some other tunable and the
    // setting is still appended.
    QTest::newRow("a longer name is not it") << "glibc.malloc.hugetlbx=1"
                                             << "glibc.malloc.hugetlbx=1:glibc.malloc.hugetlb=1";
}

void HugePagesTest::tunables()
{
    QFETCH(QString, current);
    QFETCH(QString, wanted);
    const QByteArray bytes = current.toUtf8();
    const std::optional<std::string> got =
        qm::tunablesWithHugePages(current == "-" ? nullptr : bytes.constData());
    if (wanted == "-")
        QVERIFY(!got);
    else
        QCOMPARE(QString::fromStdString(got.value_or("(none)")), wanted);
}

void HugePagesTest::mode_data()
{
    QTest::addColumn<QString>("content"); // "-" for no file
    QTest::addColumn<bool>("available");
    // The kernel's choice is the bracketed word: "always" and "madvise" both make huge pages
    // available, "never" does not.
    QTest::newRow("madvise") << "always [madvise] never\n" << true;
    QTest::newRow("always") << "[always] madvise never\n" << true;
    QTest::newRow("never") << "always madvise [never]\n" << false;
    QTest::newRow("no such file") << "-" << false;
}

void HugePagesTest::mode()
{
    QFETCH(QString, content);
    QFETCH(bool, available);
    // The directory stands in for the file system root, so the mode file is looked for under it;
    // without a file the answer is false.
    QTemporaryDir root;
    if (content != "-") {
        QVERIFY(QDir(root.path()).mkpath("sys/kernel/mm/transparent_hugepage"));
        QFile f(root.filePath("sys/kernel/mm/transparent_hugepage/enabled"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content.toUtf8());
    }
    QCOMPARE(qm::hugePagesAvailable(root.path().toStdString()), available);
}

void HugePagesTest::adviceNeedsAWholeHugePage()
{
    // 2 MiB, the huge page size these checks assume.
    const std::size_t huge = std::size_t(2) << 20;
    void* p = ::mmap(nullptr, 4 * huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    QVERIFY(p != MAP_FAILED);
    // One byte short of a huge page cannot cover a whole one, wherever it starts.
    QVERIFY(!qm::adviseHugePages(p, huge - 1));
    // mmap returns a page-aligned address, so p + 1 is never on a 2 MiB bound, and a 2 MiB range
    // from there holds no whole aligned huge page.
    QVERIFY(!qm::adviseHugePages(static_cast<char*>(p) + 1, huge));
    if (qm::hugePagesAvailable())
        QVERIFY(qm::adviseHugePages(static_cast<char*>(p) + 1, 3 * huge));
    ::munmap(p, 4 * huge);
}

// The VmFlags of the mapping that holds `p`, as /proc/self/smaps gives them.
static QByteArray mappingFlags(const void* p)
{
    QFile smaps("/proc/self/smaps");
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const auto at = reinterpret_cast<quintptr>(p);
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        // A mapping's header line is "from-to perms ..." with no ": "; attribute lines are "Name:
        // value", and this test keeps them apart.
        if (dash > 0 && space > dash && !line.endsWith(':') && !line.contains(": ")) {
            bool ok1 = false, ok2 = false;
            const quintptr from = line.left(dash).toULongLong(&ok1, 16);
            const quintptr to = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            // `inside` stays as set until the next header, so only the VmFlags of the mapping
            // holding `at` are returned.
            inside = ok1 && ok2 && from <= at && at < to;
        } else if (inside && line.startsWith("VmFlags:")) {
            return line.mid(8).trimmed();
        }
    }
    // Empty when smaps cannot be read or no mapping holds `p`; the callers skip the test on that.
    return {};
}

// A buffer kept in ordinary pages asks for none bigger as it grows, whatever the allocator asked
// for; a big one that is not asks for huge pages.
void HugePagesTest::smallPagesStaySmall()
{
    qm::ByteBuffer small, big;
    small.keepSmallPages();
    for (qm::ByteBuffer* b : {&small, &big}) {
        // Writing every byte makes the kernel map the pages before their flags are read.
        std::memset(b->reserveMore(std::size_t(12) << 20), 'x', std::size_t(12) << 20);
        b->commit(std::size_t(12) << 20);
    }
    const QList<QByteArray> smallFlags = mappingFlags(small.data() + (6 << 20)).split(' ');
    // Splitting an empty array yields one empty element, hence the check on front().
    if (smallFlags.isEmpty() || smallFlags.front().isEmpty())
        QSKIP("no /proc/self/smaps here");
    QVERIFY2(smallFlags.contains("nh"), smallFlags.join(' ').constData());
    QVERIFY(!smallFlags.contains("hg"));
    // The big buffer only goes unmarked when the kernel offers huge pages at all.
    if (qm::hugePagesAvailable())
        QVERIFY(!mappingFlags(big.data() + (6 << 20)).split(' ').contains("nh"));
}

// A buffer kept in ordinary pages but for a head of 5 MiB starts on a huge page's bound, and asks
// for huge pages for the two whole ones in its head, ordinary ones past them.
void HugePagesTest::hugeHeadThenSmallPages()
{
    constexpr std::size_t mib = std::size_t(1) << 20;
    qm::ByteBuffer b;
    b.keepSmallPages(5 * mib);
    std::memset(b.reserveMore(12 * mib), 'x', 12 * mib);
    b.commit(12 * mib);
    // With a head of 5 MiB, 0–2 and 2–4 MiB are whole huge pages; 4–5 MiB is not, so it joins the
    // ordinary part.
    QCOMPARE(reinterpret_cast<std::uintptr_t>(b.data()) % (2 * mib), std::uintptr_t(0));
    const QList<QByteArray> tail = mappingFlags(b.data() + 6 * mib).split(' ');
    if (tail.isEmpty() || tail.front().isEmpty())
        QSKIP("no /proc/self/smaps here");
    QVERIFY2(tail.contains("nh"), tail.join(' ').constData());
    QVERIFY(!tail.contains("hg"));
    const QList<QByteArray> head = mappingFlags(b.data() + 3 * mib).split(' ');
    QVERIFY2(head.contains("hg"), head.join(' ').constData());
    QVERIFY(!head.contains("nh"));
    // 4 MiB + 4096 lies inside the head but past its whole huge pages, so it is advised against
    // them.
    QVERIFY(mappingFlags(b.data() + 4 * mib + 4096).split(' ').contains("nh"));
}

void HugePagesTest::restart_data()
{
    QTest::addColumn<QString>("tunables"); // "-" for unset
    QTest::addColumn<int>("starts");
    QTest::addColumn<bool>("huge");
    // Two starts mean the probe restarted itself once; with the user's own hugetlb it does not
    // restart and gets no huge pages.
    QTest::newRow("unset") << "-" << 2 << true;
    QTest::newRow("the user's own kept") << "glibc.malloc.check=0" << 2 << true;
    QTest::newRow("the user's hugetlb decides") << "glibc.malloc.hugetlb=0" << 1 << false;
}

void HugePagesTest::restart()
{
    QFETCH(QString, tunables);
    QFETCH(int, starts);
    QFETCH(bool, huge);
    if (!qm::hugePagesAvailable())
        QSKIP("the kernel gives no transparent huge pages here");
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Cleared so the probe sees only what the row sets, not the environment the suite itself runs
    // in.
    env.remove("GLIBC_TUNABLES");
    env.remove("QM_HUGEPAGES_RESTARTED");
    if (tunables != "-")
        env.insert("GLIBC_TUNABLES", tunables);
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(QM_HUGEPAGES_PROBE), {QStringLiteral("an argument")});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    QCOMPARE(out.count("start\n"), starts);
    // After the restart the probe still sees the user's own value, so programs it starts would
    // too.
    QVERIFY2(
        out.contains("GLIBC_TUNABLES=" + (tunables == "-" ? QStringLiteral("(unset)") : tunables) + "\n"),
        qPrintable(out));
    QVERIFY2(out.contains("marker=unset\n"), qPrintable(out));
    // Sanitizer builds print huge=n/a, since their allocator ignores the setting.
    if (!out.contains("huge=n/a\n"))
        QVERIFY2(out.contains(huge ? "huge=yes\n" : "huge=no\n"), qPrintable(out));
}

QTEST_GUILESS_MAIN(HugePagesTest)
#include "tst_huge_pages.moc"
