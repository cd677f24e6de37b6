// SPDX-License-Identifier: GPL-3.0-or-later
// The room for a merge under a control group's memory limit, the process's own limits and the
// system's commit limit, read from a made-up file tree.
#include "system/SystemMemory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>

namespace {

// Writes each "path=content" below the root.
void makeTree(const QTemporaryDir& root, const QStringList& files)
{
    // Each entry is split at its first '=': the part before it is a path below the root, and
    // everything after it is written as UTF-8 content, so content may itself hold '='. For
    // "proc/self/cgroup=0::/app\n" the file root/proc/self/cgroup gets the eight bytes
    // "0::/app\n".
    for (const QString& file : files) {
        const QString path = root.path() + u'/' + file.section(u'=', 0, 0);
        // mkpath creates every missing folder above the file, since opening a QFile for writing
        // creates only the file itself.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file.section(u'=', 1).toUtf8());
    }
}

} // namespace

// QTest runs each *_data slot to fill a table and then runs the slot of the same name once per
// row. realSystemIsBounded has no table and reads the machine itself rather than a made-up tree.
class MemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void cgroupRoom_data();
    void cgroupRoom();
    void room_data();
    void room();
    void realSystemIsBounded();
};

// Each expected room is the limit less the usage, with inactive file cache left out of the usage
// and the result never below zero. A group without a limit defers to its parent's, and a group
// path not found below the mount falls back to the mount itself.
void MemoryTest::cgroupRoom_data()
{
    // Each file as "path=content", below the made-up root; -1 for no limit.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<qint64>("room");
    // Worked row: a 1024 MiB limit less (256 MiB current less 64 MiB inactive_file) gives 832 MiB;
    // the anon line does not count.
    const qint64 M = 1 << 20;
    QTest::newRow("v2 limit")
        << QStringList{"proc/self/cgroup=0::/user.slice/app\n",
                       "sys/fs/cgroup/user.slice/app/memory.max=1073741824\n",
                       "sys/fs/cgroup/user.slice/app/memory.current=268435456\n",
                       "sys/fs/cgroup/user.slice/app/memory.stat=anon 5\ninactive_file 67108864\n"}
        << 832 * M;
    QTest::newRow("v2 no limit") << QStringList{"proc/self/cgroup=0::/app\n",
                                                "sys/fs/cgroup/app/memory.max=max\n",
                                                "sys/fs/cgroup/app/memory.current=268435456\n"}
                                 << qint64(-1);
    // The own group reads max, so its parent's 512 MiB limit less its 500 MiB in use gives the 12
    // MiB room; the own group's 1000 bytes do not enter.
    QTest::newRow("v2 limit of the group above")
        << QStringList{"proc/self/cgroup=0::/user.slice/app\n",
                       "sys/fs/cgroup/user.slice/app/memory.max=max\n",
                       "sys/fs/cgroup/user.slice/app/memory.current=1000\n",
                       "sys/fs/cgroup/user.slice/memory.max=536870912\n",
                       "sys/fs/cgroup/user.slice/memory.current=524288000\n"}
        << 12 * M;
    QTest::newRow("v2 in a container, own group at the mount")
        << QStringList{"proc/self/cgroup=0::/\n", "sys/fs/cgroup/memory.max=104857600\n",
                       "sys/fs/cgroup/memory.current=41943040\n"}
        << 60 * M;
    // No folder exists for /docker/abc below the mount, so the files at the mount itself are read:
    // 100 MiB less 40 MiB gives 60 MiB.
    QTest::newRow("v2, host path not visible")
        << QStringList{"proc/self/cgroup=0::/docker/abc\n", "sys/fs/cgroup/memory.max=104857600\n",
                       "sys/fs/cgroup/memory.current=41943040\n"}
        << 60 * M;
    // With 5000 bytes in use over a 1000-byte limit the room is 0, not a negative number.
    QTest::newRow("v2 over the limit")
        << QStringList{"proc/self/cgroup=0::/app\n", "sys/fs/cgroup/app/memory.max=1000\n",
                       "sys/fs/cgroup/app/memory.current=5000\n"}
        << qint64(0);
    // Version 1 is found through the line naming the memory controller, below
    // sys/fs/cgroup/memory. The room is 2048 MiB less (1200 MiB less 200 MiB), so
    // total_inactive_file counts and inactive_file is passed over; counting it would give 848 MiB
    // and a byte.
    QTest::newRow("v1 limit")
        << QStringList{"proc/self/cgroup=5:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n0::/\n",
                       "sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes=2147483648\n",
                       "sys/fs/cgroup/memory/docker/abc/memory.usage_in_bytes=1258291200\n",
                       "sys/fs/cgroup/memory/docker/abc/memory.stat=inactive_file 1\n"
                       "total_inactive_file 209715200\n"}
        << 1048 * M;
    QTest::newRow("v1 no limit")
        << QStringList{"proc/self/cgroup=4:memory:/x\n",
                       "sys/fs/cgroup/memory/x/memory.limit_in_bytes=9223372036854771712\n",
                       "sys/fs/cgroup/memory/x/memory.usage_in_bytes=1000\n"}
        << qint64(-1);
    QTest::newRow("no control group") << QStringList{} << qint64(-1);
}

void MemoryTest::cgroupRoom()
{
    QFETCH(QStringList, files);
    QFETCH(qint64, room);
    QTemporaryDir root;
    makeTree(root, files);
    const auto found = qm::cgroupMemoryRoom(root.path().toStdString());
    // An empty result means no bound and becomes -1, the value the rows use for it.
    QCOMPARE(found ? qint64(*found) : qint64(-1), room);
}

// In every row, written is MemAvailable plus SwapFree, bounded by a control group's room. Reserved
// is the smallest of three values: the address-space limit less VmSize, the data limit less
// VmData, and, under strict overcommit only, CommitLimit less Committed_AS.
void MemoryTest::room_data()
{
    // The files as above; the process's limits, -1 for none; the rooms, -1 for no bound.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<qint64>("addressSpace");
    QTest::addColumn<qint64>("data");
    QTest::addColumn<qint64>("written");
    QTest::addColumn<qint64>("reserved");
    const qint64 M = 1 << 20;
    // In MiB: MemAvailable 1024, SwapFree 512, CommitLimit 6144 and Committed_AS 5632, so written
    // is 1536 and the commit room is 512.
    const QString meminfo = QStringLiteral("proc/meminfo=MemTotal: 8388608 kB\nMemAvailable: 1048576 kB\n"
                                           "SwapFree: 524288 kB\nCommitLimit: 6291456 kB\n"
                                           "Committed_AS: 5767168 kB\n");
    // Only VmSize (256 MiB) and VmData (100 MiB) enter the expected rooms: 1024 MiB of address
    // space less 256 gives 768, and 612 MiB of data less 100 gives 512.
    const QString status = QStringLiteral("proc/self/status=Name:\tquillmere\nVmPeak:\t 999999 kB\n"
                                          "VmSize:\t  262144 kB\nVmRSS:\t 1000 kB\nVmData:\t  102400 kB\n");
    const QString heuristic = QStringLiteral("proc/sys/vm/overcommit_memory=0\n");
    // Mode 2 adds the commit room to reserved; mode 0 leaves it unbounded, as the heuristic row
    // shows.
    const QString strict = QStringLiteral("proc/sys/vm/overcommit_memory=2\n");
    QTest::newRow("no limit") << QStringList{meminfo, status, heuristic} << qint64(-1) << qint64(-1)
                              << 1536 * M << qint64(-1);
    QTest::newRow("address space less what is mapped")
        << QStringList{meminfo, status, heuristic} << 1024 * M << qint64(-1) << 1536 * M << 768 * M;
    QTest::newRow("data less the data segments")
        << QStringList{meminfo, status, heuristic} << 4096 * M << 612 * M << 1536 * M << 512 * M;
    // A 200 MiB address space is less than the 256 MiB already mapped, so the room is 0.
    QTest::newRow("address space all mapped")
        << QStringList{meminfo, status, heuristic} << 200 * M << qint64(-1) << 1536 * M << qint64(0);
    QTest::newRow("strict overcommit: commit limit less what is committed")
        << QStringList{meminfo, status, strict} << qint64(-1) << qint64(-1) << 1536 * M << 512 * M;
    // The commit room is 512 MiB and the address space leaves 512 less 256 MiB; the smaller, 256
    // MiB, wins.
    QTest::newRow("strict overcommit and a tighter address space")
        << QStringList{meminfo, status, strict} << 512 * M << qint64(-1) << 1536 * M << 256 * M;
    // CommitLimit is below Committed_AS here, giving 0. With no SwapFree line, written is
    // MemAvailable alone, 1024 MiB.
    QTest::newRow("strict overcommit, over the commit limit")
        << QStringList{QStringLiteral("proc/meminfo=MemAvailable: 1048576 kB\nCommitLimit: 1000 kB\n"
                                      "Committed_AS: 2000 kB\n"),
                       status, strict}
        << qint64(-1) << qint64(-1) << 1024 * M << qint64(0);
    QTest::newRow("heuristic overcommit: no commit limit")
        << QStringList{meminfo, status, heuristic} << qint64(-1) << qint64(-1) << 1536 * M << qint64(-1);
    // The group's 512 MiB room lowers written from 1536 to 512 MiB but leaves reserved at 768 MiB,
    // set by the address space alone.
    QTest::newRow("a control group's limit bounds what is written")
        << QStringList{meminfo,
                       status,
                       heuristic,
                       "proc/self/cgroup=0::/app\n",
                       "sys/fs/cgroup/app/memory.max=536870912\n",
                       "sys/fs/cgroup/app/memory.current=0\n"}
        << 1024 * M << qint64(-1) << 512 * M << 768 * M;
    QTest::newRow("nothing readable")
        << QStringList{} << qint64(-1) << qint64(-1) << qint64(-1) << qint64(-1);
}

void MemoryTest::room()
{
    QFETCH(QStringList, files);
    QFETCH(qint64, addressSpace);
    QFETCH(qint64, data);
    QFETCH(qint64, written);
    QFETCH(qint64, reserved);
    QTemporaryDir root;
    makeTree(root, files);
    qm::ProcessLimits limits;
    // A negative column leaves the limit unset, which the rows take as no limit.
    if (addressSpace >= 0)
        limits.addressSpace = std::uint64_t(addressSpace);
    if (data >= 0)
        limits.data = std::uint64_t(data);
    const qm::MemoryRoom room = qm::memoryRoom(root.path().toStdString(), limits);
    // SIZE_MAX marks a room with no bound and is shown as -1 to match the columns.
    const auto shown = [](std::size_t bytes) { return bytes == SIZE_MAX ? qint64(-1) : qint64(bytes); };
    QCOMPARE(shown(room.written), written);
    QCOMPARE(shown(room.reserved), reserved);
}

void MemoryTest::realSystemIsBounded()
{
    // On the real machine, when a control group bounds memory, the available bytes reported must
    // lie within its room, and they must never be zero.
    const auto room = qm::cgroupMemoryRoom();
    if (room)
        QVERIFY(qm::availableMemoryBytes() <= *room);
    QVERIFY(qm::availableMemoryBytes() > 0);
}

// This builds main with a core application only; the moc include is needed because the Q_OBJECT
// class is declared in this source file.
QTEST_GUILESS_MAIN(MemoryTest)
#include "tst_memory.moc"
