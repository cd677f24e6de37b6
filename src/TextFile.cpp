/*
 * Writes text to a file in a chosen code page by building it in a hidden temporary file beside the
 * target, syncing it and renaming it over the target; when the folder refuses new files but the
 * file itself is writable, it overwrites in place instead. Symbolic links are followed, so the
 * file a link names is replaced, not the link. Failures before writing throw EFCreateError and
 * later ones EWriteError, and the Fd guard closes the descriptor and removes the temporary on any
 * throw.
 */
#include "TextFile.h"

#include "Application.h"
#include "ByteBuffer.h"
#include "TextEncoding.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

QString reasonText(int error)
{
    QString reason = QString::fromLocal8Bit(std::strerror(error));
    // Trailing spaces and full stops are dropped, so the reason closes the message as a bare
    // phrase.
    while (!reason.isEmpty() && (reason.back().isSpace() || reason.back() == u'.'))
        reason.chop(1);
    return reason;
}

[[noreturn]] void throwCreateError(const QString& path, int error)
{
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reasonText(error)));
}

[[noreturn]] void throwWriteError()
{
    throw EWriteError(QStringLiteral("Stream write error"));
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // At most 1 GiB goes per call, so a 3 GiB body takes at least three calls; short writes
        // advance the pointer and loop.
        const ssize_t n = ::write(fd, data, size > (std::size_t(1) << 30) ? (std::size_t(1) << 30) : size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A zero return counts as failure, so a write that makes no progress cannot loop forever.
        if (n == 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// The file that a path finally names, following symbolic links (a dangling one names the file
// it would point at).
std::string resolveLinks(std::string path)
{
    // Stops after 40 hops and returns the path reached, so a loop of links still ends.
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        // readlink fails when the path is not a link or does not exist, so that path is the final
        // file.
        if (n < 0)
            return path;
        std::string next(target, std::size_t(n));
        // A relative target is taken from the link's folder: "/a/b/link" pointing at "x" gives
        // "/a/b/x".
        if (next.empty() || next.front() != '/') {
            const auto slash = path.rfind('/');
            next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
        }
        path = std::move(next);
    }
    return path;
}

// Closes the descriptor it still holds and unlinks the named temporary when it goes out of scope;
// the success path clears both first.
struct Fd
{
    int fd = -1;
    std::string unlinkOnFailure;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
        if (!unlinkOnFailure.empty())
            ::unlink(unlinkOnFailure.c_str());
    }
};

} // namespace

// Appends to `out` without clearing it, the three preamble bytes first under UTF-8.
void encodeTextFile(std::string_view utf8Text, const CodePage& codePage, ByteBuffer& out)
{
    if (codePage.isUtf8())
        out.append("\xEF\xBB\xBF", 3);
    codePage.encode(utf8Text.data(), utf8Text.size(), out);
}

void saveTextFile(const QString& path, std::string_view utf8Text, const CodePage& codePage)
{
    // An absolute path resolves a relative one against the current folder and names the file fully
    // in messages.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const std::string target = resolveLinks(QFile::encodeName(absolute).toStdString());

    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throwCreateError(absolute, EISDIR);
    // Tested with the effective ids, so a read-only file is refused even though a rename in its
    // folder could replace it.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        throwCreateError(absolute, errno);

    // Converted before anything is touched; under UTF-8 the control's bytes are written as
    // they stand.
    ByteBuffer converted;
    std::string_view preamble;
    std::string_view body = utf8Text;
    if (codePage.isUtf8()) {
        preamble = "\xEF\xBB\xBF";
    } else {
        codePage.encode(utf8Text.data(), utf8Text.size(), converted);
        body = converted.view();
    }

    const auto slash = target.rfind('/');
    // "/name" gives folder "/" and "dir/name" gives "dir"; with no slash the folder is ".".
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary shares the target's folder, so the rename stays on one file system:
    // "dir/.name.XXXXXX".
    std::string temporary = folder + (folder.back() == '/' ? "." : "/.") + name + ".XXXXXX";

    Fd file;
    bool inPlace = false;
    file.fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (file.fd >= 0) {
        file.unlinkOnFailure = temporary;
    } else {
        const int error = errno;
        // Only a permission error on an existing file falls back to writing in place; anything
        // else throws.
        if (!exists || (error != EACCES && error != EPERM))
            throwCreateError(absolute, error);
        // The folder takes no new file, but the file itself may be written.
        file.fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (file.fd < 0)
            throwCreateError(absolute, errno);
        inPlace = true;
    }

    if (!writeAll(file.fd, preamble.data(), preamble.size()) || !writeAll(file.fd, body.data(), body.size()))
        throwWriteError();
    // Cuts off the old tail: 100 old bytes under 60 new ones leave 40 to drop.
    if (inPlace && ::ftruncate(file.fd, off_t(preamble.size() + body.size())) != 0)
        throwWriteError();
    if (!inPlace) {
        mode_t mode;
        if (exists) {
            // Keeps the old permission bits; ownership can be handed over only as root, and its
            // result is ignored.
            mode = st.st_mode & 07777;
            if (::geteuid() == 0)
                (void)!::fchown(file.fd, st.st_uid, st.st_gid);
        } else {
            // umask can only be read by setting it, so it is put back at once; a mask of 022 gives
            // mode 0644.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(file.fd, mode) != 0)
            throwWriteError();
    }
    // Data reaches the disk before the rename makes it the file.
    if (::fdatasync(file.fd) != 0)
        throwWriteError();
    const int fd = file.fd;
    // Cleared before closing, so the guard never closes the descriptor twice, even when close
    // fails.
    file.fd = -1;
    if (::close(fd) != 0)
        throwWriteError();
    if (!inPlace) {
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            throwWriteError();
        // Cleared only after a successful rename, so a failed one still removes the temporary.
        file.unlinkOnFailure.clear();
    }
}

} // namespace qm
