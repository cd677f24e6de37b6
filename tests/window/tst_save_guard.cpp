// SPDX-License-Identifier: GPL-3.0-or-later
// A save against what other processes and users do meanwhile: killed at any point, it leaves
// the old text on disk, in the file or in a backup that the next start reports; a second save
// of the same file is refused while the first runs; another user's links and files in a sticky
// folder are not followed or written; a file written in place costs no memory for its old
// content. The saves run in a helper process of their own, as another user where it matters.
#include "TestFiles.h"
#include "TestMain.h"

#include "Errors.h"
#include "TextFile.h"
#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"
#include "text/io/SaveJournal.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qm::test::entries;
using qm::test::readAll;
using qm::test::writeFile;

QByteArray local(const QString& path)
{
    return QFile::encodeName(path);
}

// An old content that no prefix or suffix of a new one can pass for.
QByteArray oldBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int k = 0; k < size; ++k)
        bytes[k] = char('A' + k % 23);
    return bytes;
}

// What save_helper big and pause write for `mib` MiB, as GBK bytes.
QByteArray helperText(const qm::CodePage& gbk, int mib)
{
    const std::string line = "\xE5\x90\x88\xE5\xB9\xB6\xE7\xBB\x93\xE6\x9E\x9C text line\r\n";
    std::string text;
    while (text.size() < (std::size_t(mib) << 20))
        text += line;
    qm::ByteBuffer bytes;
    gbk.encode(text.data(), text.size(), bytes);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 4242; // a user with no name, whose links are traps

} // namespace

class SaveGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void killedRenameSaveLeavesNothing();
    void killedInPlaceSaveKeepsOldText_data();
    void killedInPlaceSaveKeepsOldText();
    void leftoverTemporaryFileRemoved();
    void racingSaves_data();
    void racingSaves();
    void noRoomForBackup();
    void inPlaceMemoryDoesNotGrowWithOldFile();
    void otherUser_data();
    void otherUser();
    void stickyFolderRules_data();
    void stickyFolderRules();

private:
    QString copyHelper();
    QString stateRecords() const { return state.path() + "/quillmere"; }

    std::unique_ptr<qm::CodePage> gbk = qm::CodePage::open("GBK");
    QTemporaryDir helperDir{QStringLiteral("/tmp/qm-helper.XXXXXX")};
    QTemporaryDir state;
};

void SaveGuardTest::initTestCase()
{
    QVERIFY(gbk && state.isValid());
    // The helpers are started with the test's environment.
    qputenv("XDG_STATE_HOME", local(state.path()));
}

void SaveGuardTest::init()
{
    QDir(stateRecords()).removeRecursively();
}

QString SaveGuardTest::copyHelper()
{
    // In a folder of its own that any user may enter: the build folder may lie where another
    // user cannot reach.
    const QString copy = helperDir.path() + "/save_helper";
    if (!QFile::exists(copy)) {
        QFile::copy(QStringLiteral(QM_SAVE_HELPER), copy);
        ::chmod(local(helperDir.path()).constData(), 0755);
        ::chmod(local(copy).constData(), 0755);
    }
    return copy;
}

void SaveGuardTest::killedRenameSaveLeavesNothing()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/big.txt";
    const QByteArray old = oldBytes(1000);
    writeFile(path, old);
    QProcess save;
    save.start(copyHelper(), {"big", path, "256"});
    QVERIFY(save.waitForReadyRead(60000));
    QTest::qWait(30);
    save.kill();
    QVERIFY(save.waitForFinished(10000));
    QCOMPARE(entries(dir.path()), QStringList{"big.txt"});
    const QByteArray now = readAll(path);
    QVERIFY(now == old || now.size() > (200 << 20));
    QVERIFY(qm::findUnfinishedSaves().empty());
}

void SaveGuardTest::killedInPlaceSaveKeepsOldText_data()
{
    // Of the whole save, the backup of 48 MiB comes first (up to 0.6), then 32 MiB of new text
    // (the progress reckons with the text's UTF-8 length); the backup is copied in pieces of
    // 32 MiB (to 0.4, then 0.6), the new text written in pieces of 8 MiB (from 0.7 on).
    QTest::addColumn<double>("part");
    QTest::addColumn<bool>("backedUp");
    QTest::newRow("while the backup is copied") << 0.35 << false;
    QTest::newRow("as the new text starts") << 0.65 << true;
    QTest::newRow("halfway through the new text") << 0.8 << true;
    QTest::newRow("new text synced, backup not yet removed") << 1.0 << true;
}

void SaveGuardTest::killedInPlaceSaveKeepsOldText()
{
    QFETCH(double, part);
    QFETCH(bool, backedUp);
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.txt";
    const QByteArray old = oldBytes(48 << 20);
    writeFile(path, old);
    // A second name: written in place.
    QCOMPARE(::link(local(path).constData(), local(dir.path() + "/b.txt").constData()), 0);
    QProcess save;
    save.start(copyHelper(), {"pause", path, "32", QString::number(part)});
    QVERIFY(save.waitForReadyRead(60000));
    QCOMPARE(save.readAllStandardOutput(), QByteArray("paused\n"));
    save.kill();
    QVERIFY(save.waitForFinished(10000));

    const std::vector<qm::UnfinishedSave> found = qm::findUnfinishedSaves();
    if (!backedUp) {
        // The file was not touched yet; the part of a backup goes.
        QVERIFY(found.empty());
        QVERIFY(readAll(path) == old);
        QCOMPARE(entries(dir.path()), (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(entries(stateRecords()), QStringList());
        return;
    }
    QCOMPARE(found.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(found[0].target), path);
    const QString backup = QString::fromStdString(found[0].backup);
    QVERIFY2(backup.startsWith(dir.path() + "/.quillmere-backup-"), qPrintable(backup));
    QVERIFY(readAll(backup) == old);
    if (part == 1.0)
        QVERIFY(readAll(path) == helperText(*gbk, 32));
    // Reported again at the next start, never removed on its own.
    QCOMPARE(qm::findUnfinishedSaves().size(), std::size_t(1));
    QVERIFY(QFile::exists(backup));
}

void SaveGuardTest::leftoverTemporaryFileRemoved()
{
    QTemporaryDir dir;
    const QString temporary = dir.path() + "/.quillmere-save-abcdef.tmp";
    {
        const qm::SaveRecord record = qm::SaveRecord::forTemporary(local(dir.path() + "/a.txt").toStdString(),
                                                                   local(temporary).toStdString());
        writeFile(temporary, oldBytes(1000));
        // Held by a save under way: left alone.
        QVERIFY(qm::findUnfinishedSaves().empty());
        QVERIFY(QFile::exists(temporary));
    } // the save's process ends without removing them
    QCOMPARE(entries(stateRecords()).size(), 1);
    QVERIFY(qm::findUnfinishedSaves().empty());
    QCOMPARE(entries(dir.path()), QStringList());
    QCOMPARE(entries(stateRecords()), QStringList());
}

void SaveGuardTest::racingSaves_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("in place") << true;
    QTest::newRow("by rename") << false;
}

// The first save holds the file while it writes; the second is refused and changes nothing;
// the first then ends with its text whole.
void SaveGuardTest::racingSaves()
{
    QFETCH(bool, inPlace);
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.txt";
    writeFile(path, oldBytes(8 << 20));
    if (inPlace)
        QCOMPARE(::link(local(path).constData(), local(dir.path() + "/b.txt").constData()), 0);
    const QStringList listed = entries(dir.path());
    QProcess first;
    first.start(copyHelper(), {"pause", path, "16", "0.75"});
    QVERIFY(first.waitForReadyRead(60000));
    QCOMPARE(first.readAllStandardOutput(), QByteArray("paused\n"));

    QProcess second;
    second.start(copyHelper(), {"save", path, "second text"});
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.readAllStandardOutput(),
             QByteArray("create: The file is being written by another program\n"));
    QCOMPARE(second.exitCode(), 1);
    // Through the window's error report.
    try {
        qm::saveTextFile(path, "third text", *gbk);
        QFAIL("saved while another save held the file");
    } catch (const qm::EFCreateError& e) {
        QCOMPARE(e.message(),
                 QStringLiteral("Cannot create file \"%1\". The file is being written by another program")
                     .arg(path));
    }

    first.write("go on\n");
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(readAll(path) == helperText(*gbk, 16));
    QCOMPARE(entries(dir.path()), listed);
    QCOMPARE(entries(stateRecords()), QStringList());
}

void SaveGuardTest::noRoomForBackup()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.txt";
    const QByteArray old = oldBytes(124000);
    writeFile(path, old);
    QCOMPARE(::link(local(path).constData(), local(dir.path() + "/b.txt").constData()), 0);
    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = saved;
    lowered.rlim_cur = 50000;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    QString message;
    try {
        qm::saveTextFile(path, "new", *gbk);
    } catch (const qm::EFCreateError& e) {
        message = e.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    QCOMPARE(message, QStringLiteral("Cannot create file \"%1\". Its old content could not be backed up "
                                     "(File too large)")
                          .arg(path));
    QVERIFY(readAll(path) == old);
    QCOMPARE(entries(dir.path()), (QStringList{"a.txt", "b.txt"}));
    QCOMPARE(entries(stateRecords()), QStringList());
}

void SaveGuardTest::inPlaceMemoryDoesNotGrowWithOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.txt";
    const QString other = dir.path() + "/other.txt";
    writeFile(other, "x");
    writeFile(path, oldBytes(256 << 20));
    QCOMPARE(::link(local(path).constData(), local(dir.path() + "/b.txt").constData()), 0);
    auto peakKiB = [&](const QString& target) {
        QProcess save;
        save.start(copyHelper(), {"save", target, "25 bytes of new text here"});
        save.waitForFinished(120000);
        return save.readAllStandardError().trimmed().toLong();
    };
    const long small = peakKiB(other);
    const long big = peakKiB(path);
    QCOMPARE(readAll(path), QByteArray("25 bytes of new text here"));
    QVERIFY2(big < small + 32 * 1024, qPrintable(QStringLiteral("%1 KiB vs %2 KiB").arg(big).arg(small)));
}

void SaveGuardTest::otherUser_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("root's group-writable file, folder nobody may not write") << 0755 << 0664 << "saved";
    QTest::newRow("root's writable file in a sticky folder") << 01777 << 0666 << "saved";
    QTest::newRow("root's file that nobody may not write") << 01777 << 0644 << "create: Permission denied";
}

void SaveGuardTest::otherUser()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(QString, outcome);
    if (::geteuid() != 0)
        QSKIP("needs root to make another user's files");
    if (QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("setpriv is not installed");
    QTemporaryDir dir(QStringLiteral("/tmp/qm-other.XXXXXX"));
    const QString path = dir.path() + "/root.txt";
    const QByteArray old = oldBytes(4000);
    writeFile(path, old);
    QCOMPARE(::chown(local(path).constData(), 0, kNobody), 0);
    QCOMPARE(::chmod(local(path).constData(), mode_t(fileMode)), 0);
    QCOMPARE(::chmod(local(dir.path()).constData(), mode_t(folderMode)), 0);
    struct stat before;
    QCOMPARE(::stat(local(path).constData(), &before), 0);

    QTemporaryDir nobodyState(QStringLiteral("/tmp/qm-state.XXXXXX"));
    QCOMPARE(::chown(local(nobodyState.path()).constData(), kNobody, kNobody), 0);
    QProcess save;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_STATE_HOME", nobodyState.path());
    save.setProcessEnvironment(environment);
    save.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", copyHelper(), "save",
                           path, "text of nobody"});
    QVERIFY(save.waitForFinished(30000));
    const QString printed = QString::fromLocal8Bit(save.readAllStandardOutput()).trimmed();
    if (outcome == "saved") {
        QCOMPARE(printed, QString());
        QCOMPARE(save.exitCode(), 0);
        QCOMPARE(readAll(path), QByteArray("text of nobody"));
    } else {
        QCOMPARE(printed, outcome);
        QVERIFY(readAll(path) == old);
    }
    struct stat st;
    QCOMPARE(::stat(local(path).constData(), &st), 0);
    QCOMPARE(st.st_ino, before.st_ino);
    QCOMPARE(st.st_uid, uid_t(0));
    QCOMPARE(st.st_gid, gid_t(kNobody));
    QCOMPARE(st.st_mode & 07777, mode_t(fileMode));
    QCOMPARE(entries(dir.path()), QStringList{"root.txt"});
    // Written in place, backed up in nobody's state folder; nothing is left of it.
    QCOMPARE(entries(nobodyState.path() + "/quillmere"), QStringList());
}

void SaveGuardTest::stickyFolderRules_data()
{
    // In shared/, made by root: trap.txt, a link or a file of `owner`, which nobody saves to.
    // The links point at nobody's own home/victim.txt (or home/new.txt, which is not there).
    QTest::addColumn<QString>("kind"); // link, dangling link, file, link to a file
    QTest::addColumn<int>("owner");
    QTest::addColumn<bool>("sticky");
    QTest::addColumn<bool>("saved");
    QTest::newRow("another user's link") << "link" << int(kOther) << true << false;
    QTest::newRow("nobody's own link") << "link" << int(kNobody) << true << true;
    QTest::newRow("the folder owner's link") << "link" << 0 << true << true;
    QTest::newRow("another user's link, folder not sticky") << "link" << int(kOther) << false << true;
    QTest::newRow("another user's dangling link") << "dangling link" << int(kOther) << true << false;
    QTest::newRow("nobody's own dangling link") << "dangling link" << int(kNobody) << true << true;
    QTest::newRow("another user's writable file") << "file" << int(kOther) << true << false;
    QTest::newRow("the folder owner's writable file") << "file" << 0 << true << true;
    QTest::newRow("another user's writable file, folder not sticky")
        << "file" << int(kOther) << false << true;
    QTest::newRow("nobody's link to another user's file there")
        << "link to a file" << int(kOther) << true << false;
}

void SaveGuardTest::stickyFolderRules()
{
    QFETCH(QString, kind);
    QFETCH(int, owner);
    QFETCH(bool, sticky);
    QFETCH(bool, saved);
    if (::geteuid() != 0)
        QSKIP("needs root to make another user's links");
    if (QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("setpriv is not installed");
    QTemporaryDir base(QStringLiteral("/tmp/qm-sticky.XXXXXX"));
    QCOMPARE(::chmod(local(base.path()).constData(), 0755), 0);
    const QString home = base.path() + "/home", shared = base.path() + "/shared";
    QVERIFY(QDir(base.path()).mkdir("home") && QDir(base.path()).mkdir("shared"));
    QCOMPARE(::chown(local(home).constData(), kNobody, kNobody), 0);
    QCOMPARE(::chmod(local(shared).constData(), sticky ? 01777 : 0777), 0);
    const QString victim = home + "/victim.txt", trap = shared + "/trap.txt";
    writeFile(victim, "nobody's own text");
    QCOMPARE(::chown(local(victim).constData(), kNobody, kNobody), 0);
    QString written = victim; // where a save that is let through goes
    QByteArray before = "nobody's own text";
    if (kind == "file") {
        writeFile(trap, "another user's text");
        QCOMPARE(::chmod(local(trap).constData(), 0666), 0);
        QCOMPARE(::chown(local(trap).constData(), uid_t(owner), uid_t(owner)), 0);
        written = trap;
        before = "another user's text";
    } else if (kind == "link to a file") {
        const QString file = shared + "/other.txt";
        writeFile(file, "another user's text");
        QCOMPARE(::chmod(local(file).constData(), 0666), 0);
        QCOMPARE(::chown(local(file).constData(), uid_t(owner), uid_t(owner)), 0);
        QVERIFY(QFile::link(file, trap));
        QCOMPARE(::lchown(local(trap).constData(), kNobody, kNobody), 0);
        written = file;
        before = "another user's text";
    } else {
        if (kind == "dangling link") {
            written = home + "/new.txt";
            before = "<missing>";
        }
        QVERIFY(QFile::link(written, trap));
        QCOMPARE(::lchown(local(trap).constData(), uid_t(owner), uid_t(owner)), 0);
    }

    QProcess save;
    save.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", copyHelper(), "save",
                           trap, "text of nobody"});
    QVERIFY(save.waitForFinished(30000));
    const QString printed = QString::fromLocal8Bit(save.readAllStandardOutput()).trimmed();
    if (saved) {
        QCOMPARE(printed, QString());
        QCOMPARE(readAll(written), QByteArray("text of nobody"));
    } else {
        QCOMPARE(printed, QStringLiteral("create: Permission denied"));
        QCOMPARE(readAll(written), before);
    }
    if (written != victim || !saved)
        QCOMPARE(readAll(victim), QByteArray("nobody's own text"));
}

QM_TEST_MAIN(SaveGuardTest)
#include "tst_save_guard.moc"
