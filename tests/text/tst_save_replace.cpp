// SPDX-License-Identifier: GPL-3.0-or-later
// How a save replaces a file: the same file rewritten where a new one would not be the same
// (a second name, another owner), attributes kept, only regular files written, and every
// failure leaving the old content byte for byte, with nothing left beside it. What another
// process or user does meanwhile is in tst_save_guard.
#include "TestFiles.h"
#include "TestMain.h"

#include "Errors.h"
#include "TextFile.h"
#include "text/encoding/CodePage.h"
#include "text/io/FileReplace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using qm::test::entries;
using qm::test::readAll;
using qm::test::writeFile;

// Converts a Qt path to the local 8-bit form that the POSIX calls below take, using
// QFile::encodeName.
QByteArray local(const QString& path)
{
    return QFile::encodeName(path);
}

// Uses lstat, so a symbolic link is described by its own inode and mode rather than its target's.
// The refusal test relies on this to prove that the link itself was left alone.
struct stat statOf(const QString& path)
{
    struct stat st = {};
    ::lstat(local(path).constData(), &st);
    return st;
}

// An old content that no prefix or suffix of a new one can pass for.
QByteArray oldBytes(int size)
{
    // Each byte is 'A' + k % 23, a capital from A to W; for example, k = 25 gives 'C'. No old byte
    // can equal the new text's 'n', so any old byte left in the file is visible wherever it sits.
    QByteArray bytes(size, '\0');
    for (int k = 0; k < size; ++k)
        bytes[k] = char('A' + k % 23);
    return bytes;
}

// The text as it goes into windows-1252: its own bytes.
std::string newText(int size)
{
    // In windows-1252, 'n' encodes as itself, so the bytes written are exactly `size` copies of
    // 'n', and expected file contents can be computed from this string.
    return std::string(std::size_t(size), 'n');
}

// Lowers the file-size limit while it lives; a write past it fails with EFBIG.
class FileSizeLimit
{
public:
    // Saves the current limits first so the destructor can put them back. SIGXFSZ is ignored so
    // that a write past the limit fails with EFBIG instead of ending the process. Only the soft
    // limit is lowered, and the saved hard limit is kept.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Lifts the limit before restoring the signal action, so no write that happens between the two
    // steps can raise SIGXFSZ while it is handled by default.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    struct rlimit saved_;
    void (*previous_)(int);
};

// A small tmpfs that fills up, where the test may mount one.
class SmallDisk
{
public:
    // Mounts a tmpfs of the given size (for example "size=64k") over the folder. Without the
    // needed privilege the mount fails, and mounted_ stays false.
    explicit SmallDisk(const QString& at, const char* size) : at_(local(at))
    {
        mounted_ = ::mount("tmpfs", at_.constData(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    // MNT_DETACH unmounts even if something still holds the mount busy; only a mount this object
    // made is undone.
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(at_.constData(), MNT_DETACH);
    }
    // Tests skip when this is false.
    bool mounted() const { return mounted_; }

private:
    QByteArray at_;
    bool mounted_ = false;
};

// The ACL "u::rw-,u:nobody:r--,g::r--,m::r--,o::---" as the kernel stores it.
QByteArray aclBytes()
{
    // Writes every number low byte first: put16 emits the low byte, then the high byte, and put32
    // emits the low half, then the high half.
    QByteArray acl;
    auto put16 = [&](unsigned v) { acl.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto put32 = [&](unsigned v) { put16(v & 0xFFFF), put16(v >> 16); };
    // A 32-bit header word comes first. Five 8-byte entries follow, so the value is 4 + 5 × 8 = 44
    // bytes long.
    put32(2);
    const unsigned entries[][3] = {{0x01, 6, 0xFFFFFFFF},
                                   {0x02, 4, 65534},
                                   {0x04, 4, 0xFFFFFFFF},
                                   {0x10, 4, 0xFFFFFFFF},
                                   {0x20, 0, 0xFFFFFFFF}};
    for (const auto& e : entries) {
        // Each entry is a 16-bit tag, a 16-bit permission set and a 32-bit id, in that order.
        put16(e[0]);
        put16(e[1]);
        put32(e[2]);
    }
    return acl;
}

QByteArray attribute(const QString& path, const char* name)
{
    char value[256];
    const ssize_t n = ::lgetxattr(local(path).constData(), name, value, sizeof value);
    return n < 0 ? QByteArray("<none>") : QByteArray(value, qsizetype(n));
}

} // namespace

// Checks how saveTextFile and replaceFile replace files, with real files, links, special nodes,
// resource limits and, where permitted, mounts.
class SaveReplaceTest : public QObject
{
    Q_OBJECT

private slots:
    // Stops the run early if either code page cannot be opened, because every other slot
    // dereferences them.
    void initTestCase();
    void specialFilesAreRefused_data();
    void specialFilesAreRefused();
    void secondNameSeesNewText();
    void attributesAndAclKept();
    void folderDefaultAclNotAdded();
    void ownerKept();
    void newFileModeUnderUmask_data();
    void newFileModeUnderUmask();
    void longNames_data();
    void longNames();
    void failedWriteKeepsOldContent_data();
    void failedWriteKeepsOldContent();
    void fullDiskKeepsOldContent_data();
    void fullDiskKeepsOldContent();
    void restoreFailsMidway_data();
    void restoreFailsMidway();
    void bindMountedFileWrittenInPlace();

private:
    // Single-byte page used for the ASCII texts, so the bytes written equal the text.
    std::unique_ptr<qm::CodePage> western = qm::CodePage::open("windows-1252");
    // Used where the save must convert in pieces; failedWriteKeepsOldContent checks that it does.
    std::unique_ptr<qm::CodePage> gbk = qm::CodePage::open("GBK");
};

void SaveReplaceTest::initTestCase()
{
    QVERIFY(western && gbk);
}

// `kind` chooses what sits at name.txt; `reason` is the text expected after the fixed "Cannot
// create file" prefix.
void SaveReplaceTest::specialFilesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << "fifo"
                          << "It is a named pipe (FIFO), not a regular file";
    QTest::newRow("FIFO, folder takes no new file") << "fifo locked"
                                                    << "It is a named pipe (FIFO), not a regular file";
    QTest::newRow("socket") << "socket"
                            << "It is a socket, not a regular file";
    QTest::newRow("link to a FIFO") << "fifo link"
                                    << "It is a named pipe (FIFO), not a regular file";
    QTest::newRow("device node") << "device"
                                 << "It is a character device, not a regular file";
    QTest::newRow("link to a device node") << "device link"
                                           << "It is a character device, not a regular file";
    // Only where a mistake cannot replace the system's own node.
    QTest::newRow("link to /dev/null, unprivileged") << "null"
                                                     << "It is a character device, not a regular file";
    QTest::newRow("link loop") << "loop"
                               << "Its symbolic links form a loop";
    QTest::newRow("link to itself") << "self"
                                    << "Its symbolic links form a loop";
}

// Builds the node, optionally locks the folder, and expects EFCreateError. It then checks through
// lstat that the path keeps its inode and mode, that the folder listing is unchanged and that the
// link target's mode is untouched.
void SaveReplaceTest::specialFilesAreRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.path() + "/name.txt";
    const QByteArray p = local(path);
    const QByteArray node = local(dir.path() + "/node");
    // The relative link is made before "node" exists, so it dangles until the branch below creates
    // the node.
    if (kind == "fifo link" || kind == "device link")
        QVERIFY(QFile::link("node", path));
    if (kind == "fifo" || kind == "fifo locked") {
        QCOMPARE(::mkfifo(p.constData(), 0666), 0);
    } else if (kind == "fifo link") {
        QCOMPARE(::mkfifo(node.constData(), 0666), 0);
    } else if (kind.startsWith("device")) {
        // A node like /dev/null's, of the test's own.
        if (::mknod(kind == "device" ? p.constData() : node.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("making device nodes is not permitted here");
    } else if (kind == "socket") {
        // Binding a Unix socket creates a socket file at the path. Closing the descriptor leaves
        // that file in place for the save to meet.
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // sun_path has a fixed size; the address was zeroed, so a shorter path stays terminated.
        QVERIFY(std::size_t(p.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, p.constData(), std::size_t(p.size()));
        QCOMPARE(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(s);
    } else if (kind == "null") {
        // As root, a mistake here could replace the system's /dev/null, so this row runs only
        // unprivileged.
        if (::geteuid() == 0)
            QSKIP("runs unprivileged only, where /dev/null cannot be replaced");
        QVERIFY(QFile::link("/dev/null", path));
    } else if (kind == "loop") {
        // Two links pointing at each other, so resolving either never reaches a file.
        QVERIFY(QFile::link("other.txt", path));
        QVERIFY(QFile::link("name.txt", dir.path() + "/other.txt"));
    } else {
        QVERIFY(QFile::link("name.txt", path));
    }
    const struct stat before = statOf(path);
    const mode_t nodeMode = statOf(dir.path() + "/node").st_mode;
    // Mode 0555 lets no new entry be made in the folder, which shows that the refusal does not
    // depend on being able to create a file beside the node.
    if (kind.endsWith("locked"))
        QCOMPARE(::chmod(local(dir.path()).constData(), 0555), 0);
    const QStringList listed = entries(dir.path());
    try {
        qm::saveTextFile(path, "replacement", *western);
        QFAIL("saved over a file that is not a regular one");
    } catch (const qm::EFCreateError& e) {
        QCOMPARE(e.message(), QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason));
    }
    ::chmod(local(dir.path()).constData(), 0755);
    const struct stat after = statOf(path);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(entries(dir.path()), listed);
    QCOMPARE(statOf(dir.path() + "/node").st_mode, nodeMode);
}

// The second hard link forces writing in place. The same inode, a link count of 2 and the new text
// under both names prove it, and the 5000-byte old file shrinking to 14 bytes shows it was
// truncated.
void SaveReplaceTest::secondNameSeesNewText()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.txt", second = dir.path() + "/b.txt";
    writeFile(path, oldBytes(5000));
    QCOMPARE(::link(local(path).constData(), local(second).constData()), 0);
    const ino_t inode = statOf(path).st_ino;
    qm::saveTextFile(path, "short new text", *western);
    QCOMPARE(readAll(path), QByteArray("short new text"));
    QCOMPARE(readAll(second), QByteArray("short new text"));
    QCOMPARE(statOf(path).st_ino, inode);
    QCOMPARE(statOf(path).st_nlink, nlink_t(2));
    QCOMPARE(entries(dir.path()), (QStringList{"a.txt", "b.txt"}));
}

// With a single name the file is replaced by a new inode. The user attribute, the ACL (when the
// file system accepts one) and the mode must all carry over.
void SaveReplaceTest::attributesAndAclKept()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.txt";
    writeFile(path, oldBytes(100));
    const QByteArray p = local(path);
    if (::setxattr(p.constData(), "user.origin", "kept", 4, 0) != 0)
        QSKIP("this file system takes no extended attributes");
    const QByteArray acl = aclBytes();
    const bool withAcl =
        ::setxattr(p.constData(), "system.posix_acl_access", acl.constData(), acl.size(), 0) == 0;
    const mode_t mode = statOf(path).st_mode;
    const ino_t inode = statOf(path).st_ino;
    qm::saveTextFile(path, "new", *western);
    QCOMPARE(readAll(path), QByteArray("new"));
    QVERIFY(statOf(path).st_ino != inode); // replaced by a new file, the attributes copied
    QCOMPARE(attribute(path, "user.origin"), QByteArray("kept"));
    if (withAcl)
        QCOMPARE(attribute(path, "system.posix_acl_access"), acl);
    QCOMPARE(statOf(path).st_mode, mode);
    QCOMPARE(entries(dir.path()), QStringList{"a.txt"});
}

// A default ACL on the folder would be inherited by any file created in it. The replacement must
// keep the old file's lack of an access ACL and its 0600 mode.
void SaveReplaceTest::folderDefaultAclNotAdded()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.txt";
    writeFile(path, oldBytes(100));
    QCOMPARE(::chmod(local(path).constData(), 0600), 0);
    const QByteArray acl = aclBytes();
    if (::setxattr(local(dir.path()).constData(), "system.posix_acl_default", acl.constData(), acl.size(),
                   0) != 0)
        QSKIP("this file system takes no ACLs");
    qm::saveTextFile(path, "new", *western);
    QCOMPARE(readAll(path), QByteArray("new"));
    QCOMPARE(attribute(path, "system.posix_acl_access"), QByteArray("<none>"));
    QCOMPARE(statOf(path).st_mode & 07777, mode_t(0600));
}

// Gives the file to uid and gid 65534 with mode 0640. The replacement made by root must keep that
// owner, group and mode, not take root's.
void SaveReplaceTest::ownerKept()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.txt";
    writeFile(path, oldBytes(100));
    QCOMPARE(::chown(local(path).constData(), 65534, 65534), 0);
    QCOMPARE(::chmod(local(path).constData(), 0640), 0);
    qm::saveTextFile(path, "new", *western);
    QCOMPARE(readAll(path), QByteArray("new"));
    QCOMPARE(statOf(path).st_uid, uid_t(65534));
    QCOMPARE(statOf(path).st_gid, gid_t(65534));
    QCOMPARE(statOf(path).st_mode & 07777, mode_t(0640));
}

// The expected mode is 0666 with the mask's bits cleared; for example, 0666 & ~027 = 0640.
void SaveReplaceTest::newFileModeUnderUmask_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");
    QTest::newRow("022") << 022 << 0644;
    QTest::newRow("027") << 027 << 0640;
    QTest::newRow("0") << 0 << 0666;
    QTest::newRow("077") << 077 << 0600;
}

void SaveReplaceTest::newFileModeUnderUmask()
{
    QFETCH(int, mask);
    QFETCH(int, mode);
    QTemporaryDir dir;
    // The umask is restored right after the save so that later slots create files under the usual
    // mask; only new.txt may remain.
    const mode_t saved = ::umask(mode_t(mask));
    qm::saveTextFile(dir.path() + "/new.txt", "text", *western);
    ::umask(saved);
    QCOMPARE(statOf(dir.path() + "/new.txt").st_mode & 07777, mode_t(mode));
    QCOMPARE(entries(dir.path()), QStringList{"new.txt"});
}

// Lengths up to 255 bytes, the usual Linux name limit, tried both for a new file and for replacing
// one.
void SaveReplaceTest::longNames_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("existing");
    for (int length : {248, 250, 255})
        for (bool existing : {false, true})
            QTest::addRow("%d bytes%s", length, existing ? ", replacing" : "") << length << existing;
}

void SaveReplaceTest::longNames()
{
    QFETCH(int, length);
    QFETCH(bool, existing);
    QTemporaryDir dir;
    // 'n' × (length − 4) plus ".txt" gives exactly `length` bytes; for example, 255 gives 251
    // 'n's.
    const QString name = QString(length - 4, u'n') + ".txt";
    const QString path = dir.path() + u'/' + name;
    if (existing)
        writeFile(path, oldBytes(3000));
    qm::saveTextFile(path, "saved", *western);
    QCOMPARE(readAll(path), QByteArray("saved"));
    QCOMPARE(entries(dir.path()), QStringList{name});
}

void SaveReplaceTest::failedWriteKeepsOldContent_data()
{
    QTest::addColumn<bool>("secondName"); // written in place
    QTest::addColumn<bool>("locked");     // the folder takes no new file: in place but for root
    QTest::addColumn<bool>("chinese");    // GBK, converted piece by piece while it is written
    QTest::addColumn<int>("oldSize");
    QTest::addColumn<int>("limit");
    // Written in place, the old file is backed up first, which the limit must let through.
    QTest::newRow("in place, old file near the limit") << true << false << false << 49000 << 50000;
    // With 30000 old bytes under a 50000-byte limit, the new 200000-byte text still fails partway.
    QTest::newRow("in place, shorter old file") << true << false << false << 30000 << 50000;
    QTest::newRow("folder takes no new file") << false << true << false << 49000 << 50000;
    QTest::newRow("in place, GBK in pieces") << true << false << true << 2400000 << 2500000;
    QTest::newRow("folder takes no new file, GBK") << false << true << true << 2400000 << 2500000;
    // The old file, 3000000 bytes, is already larger than the limit; it was written before the
    // limit applies, so only the new content meets the limit.
    QTest::newRow("renamed over it, GBK in pieces") << false << false << true << 3000000 << 2500000;
}

// The limit is scoped to the try block, so it is lifted before the checks read the file. The
// folder's mode is restored before any assertion so the temporary folder can still be removed.
void SaveReplaceTest::failedWriteKeepsOldContent()
{
    QFETCH(bool, secondName);
    QFETCH(bool, locked);
    QFETCH(bool, chinese);
    QFETCH(int, oldSize);
    QFETCH(int, limit);
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.txt";
    const QByteArray old = oldBytes(oldSize);
    writeFile(path, old);
    if (secondName)
        QCOMPARE(::link(local(path).constData(), local(dir.path() + "/b.txt").constData()), 0);
    const QStringList listed = entries(dir.path());
    std::string text;
    // Each repeat is 14 bytes; the loop stops at the first length of 6 MiB or more.
    if (chinese) {
        // 6 MiB of UTF-8, 4 MiB in GBK: several pieces, the limit reached in the second.
        while (text.size() < (6u << 20))
            text += "\xE5\x90\x88\xE5\xB9\xB6\xE7\xBB\x93\xE6\x9E\x9C\r\n";
        // Without piecewise conversion these rows would not test a failure in the second piece.
        QVERIFY(gbk->convertsPieceByPiece());
    } else {
        text = newText(200000);
    }
    if (locked)
        QCOMPARE(::chmod(local(dir.path()).constData(), 0555), 0);
    bool failed = false;
    try {
        // RLIMIT_FSIZE applies to every file the process writes, including any backup, which is
        // why the in-place rows leave room for the old size.
        const FileSizeLimit limited{rlim_t(limit)};
        qm::saveTextFile(path, text, chinese ? *gbk : *western);
    } catch (const qm::EWriteError& e) {
        QCOMPARE(e.message(), QStringLiteral("Stream write error"));
        failed = true;
    }
    ::chmod(local(dir.path()).constData(), 0755);
    // `failed` is set only by EWriteError; any other exception leaves the slot through QTest as an
    // error.
    QVERIFY2(failed, "the save went past the file-size limit");
    QVERIFY(readAll(path) == old);
    QCOMPARE(entries(dir.path()), listed);
}

void SaveReplaceTest::fullDiskKeepsOldContent_data()
{
    QTest::addColumn<bool>("secondName");
    QTest::newRow("new file renamed over it") << false;
    QTest::newRow("in place") << true;
}

void SaveReplaceTest::fullDiskKeepsOldContent()
{
    QFETCH(bool, secondName);
    QTemporaryDir dir;
    // The 64 KiB tmpfs covers the whole test folder, so every file the save makes counts against
    // it.
    const SmallDisk disk(dir.path(), "64k");
    if (!disk.mounted())
        QSKIP("mounting a tmpfs is not permitted here; the file-size limit rows stand in");
    const QString path = dir.path() + "/a.txt";
    const QByteArray old = oldBytes(31000);
    writeFile(path, old);
    if (secondName)
        QCOMPARE(::link(local(path).constData(), local(dir.path() + "/b.txt").constData()), 0);
    const QStringList listed = entries(dir.path());
    // 100000 bytes alone exceed 64 KiB, so the save must fail whichever way it writes.
    QVERIFY_THROWS_EXCEPTION(qm::EWriteError, qm::saveTextFile(path, newText(100000), *western));
    QVERIFY(readAll(path) == old);
    QCOMPARE(entries(dir.path()), listed);
    // What fits is saved.
    qm::saveTextFile(path, newText(20000), *western);
    QCOMPARE(readAll(path), QByteArray::fromStdString(newText(20000)));
}

void SaveReplaceTest::restoreFailsMidway_data()
{
    QTest::addColumn<int>("oldSize");
    QTest::addColumn<int>("written"); // of the new content, before the failure
    QTest::addColumn<int>("takes");   // the bytes the file takes from then on
    // Traced: old bytes 0–20000, then 'n' from 20000 up to the 60000 written, then old bytes
    // 60000–100000; the file keeps 100000 bytes.
    QTest::newRow("new content shorter than the old") << 100000 << 60000 << 20000;
    // Traced: 10000 old bytes, then 'n' up to 30000, and nothing after, since old.mid(50000) is
    // empty; the length stays 30000 even though 50000 were written.
    QTest::newRow("new content longer than the old") << 30000 << 50000 << 10000;
    // With takes 0, no old byte goes back: 20000 'n's, then old bytes 20000–30000.
    QTest::newRow("no old byte goes back") << 30000 << 20000 << 0;
}

// A file written in place (it has a second name) whose writing fails, and which then takes no
// bytes past `takes`: putting the old bytes back fails part way. The error says so, and what
// the file holds, which is just that.
void SaveReplaceTest::restoreFailsMidway()
{
    QFETCH(int, oldSize);
    QFETCH(int, written);
    QFETCH(int, takes);
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.txt";
    const QByteArray old = oldBytes(oldSize);
    writeFile(path, old);
    QCOMPARE(::link(local(path).constData(), local(dir.path() + "/b.txt").constData()), 0);
    const std::string text = newText(written);
    // Optional so the limit starts only after the new bytes are written, inside the callback, and
    // ends at a point the test chooses.
    std::optional<FileSizeLimit> limited;
    QString message, backup;
    try {
        // The callback writes the new content, lowers the limit, then throws, so replaceFile must
        // try to put the old bytes back under a limit that stops it at `takes`.
        qm::replaceFile(local(path).toStdString(), [&](qm::FileSink& sink) {
            sink.write(text.data(), text.size());
            limited.emplace(rlim_t(takes));
            throw std::runtime_error("the conversion failed");
        });
    } catch (const qm::ReplaceError& error) {
        // The limit is lifted before formatting the error and reading the backup; the reset after
        // the catch covers the path where no ReplaceError arrived.
        limited.reset();
        QCOMPARE(error.restored(), qm::ReplaceError::Restored::Partly);
        QCOMPARE(error.restoredBytes(), std::uint64_t(takes));
        backup = QFile::decodeName(QByteArray::fromStdString(error.backup()));
        try {
            // throwSaveError turns the ReplaceError into the EWriteError the user sees; its
            // message is captured to be checked below.
            qm::throwSaveError(error, path);
        } catch (const qm::EWriteError& shown) {
            message = shown.message();
        }
    }
    limited.reset();
    QVERIFY(!backup.isEmpty());
    QCOMPARE(message,
             QStringLiteral("Stream write error. Writing the old content back failed too (File too "
                            "large): only the first %1 bytes of \"%2\" are as they were, and after "
                            "them it may hold part of the new text. Its old content is kept in \"%3\"")
                 .arg(takes)
                 .arg(path, backup));
    // The backup is left for the user, whole, beside the file.
    QCOMPARE(readAll(backup), old);
    // The backup sits in the same folder under a fixed prefix.
    QVERIFY(backup.startsWith(dir.path() + "/.quillmere-backup-"));
    QVERIFY(QFile::remove(backup));
    // The old bytes up to where the file stopped taking them, the new ones up to where they
    // were written, the old ones after them; at the old length.
    const QByteArray expected =
        old.left(takes) + QByteArray::fromStdString(text).mid(takes, oldSize - takes) + old.mid(written);
    QCOMPARE(readAll(path), expected);
}

// The path is a bind-mount point over source.txt, so a new file cannot take its place. Saving must
// write through it, and the new text must show in the source.
void SaveReplaceTest::bindMountedFileWrittenInPlace()
{
    QTemporaryDir dir;
    const QString source = dir.path() + "/source.txt", path = dir.path() + "/hosts.txt";
    writeFile(source, oldBytes(2000));
    writeFile(path, "mount point");
    if (::mount(local(source).constData(), local(path).constData(), nullptr, MS_BIND, nullptr) != 0)
        QSKIP("bind mounts are not permitted here");
    qm::saveTextFile(path, "new hosts", *western);
    QCOMPARE(readAll(path), QByteArray("new hosts"));
    QCOMPARE(readAll(source), QByteArray("new hosts"));
    ::umount2(local(path).constData(), MNT_DETACH);
    // After the detach, only the two original names may remain.
    QCOMPARE(entries(dir.path()), (QStringList{"hosts.txt", "source.txt"}));
}

QM_TEST_MAIN(SaveReplaceTest)
#include "tst_save_replace.moc"
