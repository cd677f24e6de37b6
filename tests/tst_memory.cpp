// The room for a merge under a control group's memory limit, read from a made-up file tree.
#include "SystemMemory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Checks cgroupMemoryRoom against made-up file trees and against the running system.
class MemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void cgroupRoom_data();
    void cgroupRoom();
    void realSystemIsBounded();
};

void MemoryTest::cgroupRoom_data()
{
    // Each file as "path=content", below the made-up root; -1 for no limit.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<qint64>("room");
    // One MiB, the unit in which the expected rooms below are written.
    const qint64 M = 1 << 20;
    // The expected 832 M is the 1024 M limit less the 256 M in use, with the 64 M inactive file
    // counted back.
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
    // The group's own limit is "max", so the parent's limit is used: 512 M less 500 M in use gives
    // 12 M.
    QTest::newRow("v2 limit of the group above")
        << QStringList{"proc/self/cgroup=0::/user.slice/app\n",
                       "sys/fs/cgroup/user.slice/app/memory.max=max\n",
                       "sys/fs/cgroup/user.slice/app/memory.current=1000\n",
                       "sys/fs/cgroup/user.slice/memory.max=536870912\n",
                       "sys/fs/cgroup/user.slice/memory.current=524288000\n"}
        << 12 * M;
    // 100 M limit less 40 M in use.
    QTest::newRow("v2 in a container, own group at the mount")
        << QStringList{"proc/self/cgroup=0::/\n", "sys/fs/cgroup/memory.max=104857600\n",
                       "sys/fs/cgroup/memory.current=41943040\n"}
        << 60 * M;
    // The listed path does not exist under the mount, and the files at the mount root give the
    // same 60 M.
    QTest::newRow("v2, host path not visible")
        << QStringList{"proc/self/cgroup=0::/docker/abc\n", "sys/fs/cgroup/memory.max=104857600\n",
                       "sys/fs/cgroup/memory.current=41943040\n"}
        << 60 * M;
    // Use above the limit gives a room of zero, not a negative one.
    QTest::newRow("v2 over the limit")
        << QStringList{"proc/self/cgroup=0::/app\n", "sys/fs/cgroup/app/memory.max=1000\n",
                       "sys/fs/cgroup/app/memory.current=5000\n"}
        << qint64(0);
    // Under v1 the memory line's path is used, and total_inactive_file counts rather than
    // inactive_file: 2048 M less 1200 M plus 200 M gives 1048 M.
    QTest::newRow("v1 limit")
        << QStringList{"proc/self/cgroup=5:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n0::/\n",
                       "sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes=2147483648\n",
                       "sys/fs/cgroup/memory/docker/abc/memory.usage_in_bytes=1258291200\n",
                       "sys/fs/cgroup/memory/docker/abc/memory.stat=inactive_file 1\n"
                       "total_inactive_file 209715200\n"}
        << 1048 * M;
    // This very large v1 limit is expected to count as no limit.
    QTest::newRow("v1 no limit")
        << QStringList{"proc/self/cgroup=4:memory:/x\n",
                       "sys/fs/cgroup/memory/x/memory.limit_in_bytes=9223372036854771712\n",
                       "sys/fs/cgroup/memory/x/memory.usage_in_bytes=1000\n"}
        << qint64(-1);
    // With no files at all, no room is found.
    QTest::newRow("no control group") << QStringList{} << qint64(-1);
}

void MemoryTest::cgroupRoom()
{
    QFETCH(QStringList, files);
    QFETCH(qint64, room);
    QTemporaryDir root;
    for (const QString& file : files) {
        const QString path = root.path() + u'/' + file.section(u'=', 0, 0);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // section(u'=', 1) keeps everything after the first '=', so the contents may hold '='
        // themselves.
        f.write(file.section(u'=', 1).toUtf8());
    }
    const auto found = qm::cgroupMemoryRoom(root.path().toStdString());
    // No room found maps to -1, matching the data rows.
    QCOMPARE(found ? qint64(*found) : qint64(-1), room);
}

void MemoryTest::realSystemIsBounded()
{
    const auto room = qm::cgroupMemoryRoom();
    // Memory reported as available must not exceed a control group's room when one is found.
    if (room)
        QVERIFY(qm::availableMemoryBytes() <= *room);
    QVERIFY(qm::availableMemoryBytes() > 0);
}

QTEST_GUILESS_MAIN(MemoryTest)
#include "tst_memory.moc"
