// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileReplace.h"

#include "FileRead.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qm {

ReplaceError::ReplaceError(Kind kind, int error, std::string reason)
    : kind_(kind), error_(error),
      reason_(reason.empty() ? std::string(std::strerror(error)) : std::move(reason))
{}

namespace {

using Kind = ReplaceError::Kind;

[[noreturn]] void fail(Kind kind, int error, std::string reason = {})
{
    throw ReplaceError(kind, error, std::move(reason));
}

constexpr std::size_t kMaxRequest = std::size_t(1) << 30;

// The file that a path finally names, following symbolic links (a dangling one names the file
// it would point at).
std::string resolveLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n < 0 || std::size_t(n) == sizeof target)
            return path;
        std::string next(target, std::size_t(n));
        if (next.empty() || next.front() != '/') {
            const auto slash = path.rfind('/');
            next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
        }
        path = std::move(next);
    }
    fail(Kind::Create, ELOOP, "Its symbolic links form a loop");
}

std::string notRegular(mode_t mode)
{
    const char* what = S_ISFIFO(mode)   ? "a named pipe (FIFO)"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                                        : "a special file";
    return std::string("It is ") + what + ", not a regular file";
}

// Whether a file this process makes can be given the owner and the group of `st`.
bool canGive(const struct stat& st)
{
    if (::geteuid() == 0)
        return true;
    if (st.st_uid != ::geteuid())
        return false;
    if (st.st_gid == ::getegid())
        return true;
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(std::size_t(std::max(n, 0)));
    const int got = ::getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, st.st_gid) != groups.begin() + got;
}

std::string shortName(const std::string& folder)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::mt19937 random(device());
    std::string name = folder + (folder.back() == '/' ? ".qm" : "/.qm");
    for (int k = 0; k < 6; ++k)
        name += letters[random() % (sizeof letters - 1)];
    return name;
}

// The new file, unnamed (O_TMPFILE) while it is written, or under a short hidden name.
struct Temporary
{
    int fd = -1;
    bool unnamed = false;
    std::string name; // what to remove when it does not take the old file's place
    ~Temporary()
    {
        if (fd >= 0)
            ::close(fd);
        if (!name.empty())
            ::unlink(name.c_str());
    }

    // 0, or why the folder takes no new file.
    int open(const std::string& folder, mode_t mode)
    {
        if (::access("/proc/self/fd", X_OK) == 0) {
            fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
            if (fd >= 0) {
                unnamed = true;
                return 0;
            }
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return errno;
        }
        for (int tries = 0; tries < 100; ++tries) {
            std::string candidate = shortName(folder);
            fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd >= 0) {
                name = std::move(candidate);
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }

    // Gives the unnamed file a name: `wanted` itself when that is free and `exclusive`, else a
    // short hidden one. 0 or errno.
    int link(const std::string& folder, const std::string& wanted, bool tryWanted)
    {
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        for (int tries = 0; tries < 100; ++tries) {
            std::string candidate = tries == 0 && tryWanted ? wanted : shortName(folder);
            if (::linkat(AT_FDCWD, proc, AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                name = std::move(candidate);
                unnamed = false;
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }
};

struct Fd
{
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// `done`, when given, is told how many bytes went in before a failure.
bool writeAt(int fd, const char* from, std::size_t size, std::uint64_t offset, std::size_t* done = nullptr)
{
    std::size_t written = 0;
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, from, std::min(size, kMaxRequest), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            if (done)
                *done = written;
            return false;
        }
        from += n;
        size -= std::size_t(n);
        offset += std::uint64_t(n);
        written += std::size_t(n);
    }
    if (done)
        *done = written;
    return true;
}

// Names of extended attributes (the ACL among them, as system.posix_acl_access) from a
// list*xattr call. False on a failure other than their not being supported.
template <typename List> bool attributeNames(List list, std::vector<std::string>& names)
{
    std::vector<char> buffer;
    for (;;) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        buffer.resize(std::size_t(size) + 1);
        const ssize_t got = list(buffer.data(), buffer.size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return errno == ENOTSUP;
        for (std::size_t at = 0; at < std::size_t(got);) {
            const std::string name(buffer.data() + at);
            at += name.size() + 1;
            if (!name.empty())
                names.push_back(name);
        }
        return true;
    }
}

// Gives the new file the old one's extended attributes, and only those. False when that
// cannot be done.
bool copyAttributes(const std::string& from, int to)
{
    std::vector<std::string> names;
    if (!attributeNames([&](char* list, std::size_t size) { return ::llistxattr(from.c_str(), list, size); },
                        names))
        return false;
    std::vector<char> value, present;
    for (const std::string& name : names) {
        ssize_t size;
        for (;;) {
            size = ::lgetxattr(from.c_str(), name.c_str(), nullptr, 0);
            if (size < 0)
                break;
            value.resize(std::size_t(size));
            size = ::lgetxattr(from.c_str(), name.c_str(), value.data(), value.size());
            if (size >= 0 || errno != ERANGE)
                break;
        }
        if (size < 0) {
            if (errno == ENODATA)
                continue;
            return false;
        }
        value.resize(std::size_t(size));
        if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
            // Set already, as the system sets some on every new file?
            present.resize(value.size() + 1);
            const ssize_t got = ::fgetxattr(to, name.c_str(), present.data(), present.size());
            if (got != size || !std::equal(value.begin(), value.end(), present.begin()))
                return false;
        }
    }
    std::vector<std::string> own;
    if (!attributeNames([&](char* list, std::size_t size) { return ::flistxattr(to, list, size); }, own))
        return false;
    for (const std::string& name : own) {
        // A default ACL of the folder, say, that the old file does not have.
        if (std::find(names.begin(), names.end(), name) == names.end() &&
            ::fremovexattr(to, name.c_str()) != 0)
            return false;
    }
    return true;
}

// Gives the new file the old one's owner, group, mode and extended attributes.
bool giveAttributes(const std::string& from, const struct stat& old, int to)
{
    struct stat st;
    if (::fstat(to, &st) != 0)
        return false;
    if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) && ::fchown(to, old.st_uid, old.st_gid) != 0)
        return false;
    if (::fchmod(to, old.st_mode & 07777) != 0)
        return false;
    return copyAttributes(from, to);
}

void syncFolder(const std::string& folder)
{
    const Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0)
        (void)::fsync(dir.fd);
}

bool folderTakesNoNewFile(int error)
{
    return error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT || error == EMLINK;
}

// A rename that writing in place does not run into: a mount point (a bind-mounted file), a sticky
// folder, another file system.
bool renameOnlyRefused(int error)
{
    return error == EBUSY || error == EPERM || error == EXDEV || error == EACCES || error == ENAMETOOLONG;
}

} // namespace

void FileSink::write(const char* data, std::size_t size)
{
    if (inPlace_ && written_ < oldSize_ && size > 0) {
        // The old bytes about to be written over are kept first.
        const std::size_t keep = std::size_t(std::min<std::uint64_t>(oldSize_ - written_, size));
        if (!readAt(fd_, old_.reserveMore(keep), keep, written_))
            fail(Kind::Write, errno);
        old_.commit(keep);
    }
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, std::min(size, kMaxRequest));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(Kind::Write, n < 0 ? errno : EIO);
        // A head start for the disk; the sync at the end still waits for all of it, and a failure
        // here shows again there.
        (void)::sync_file_range(fd_, off_t(written_), off_t(n), SYNC_FILE_RANGE_WRITE);
        data += n;
        size -= std::size_t(n);
        written_ += std::uint64_t(n);
    }
}

class FileReplacement
{
public:
    FileReplacement(const std::string& path, const ContentWriter& write)
        : target_(resolveLinks(path)), write_(write)
    {
        const auto slash = target_.rfind('/');
        folder_ = slash == std::string::npos ? std::string(".") : target_.substr(0, slash == 0 ? 1 : slash);
    }

    void run()
    {
        if (::lstat(target_.c_str(), &old_) == 0)
            exists_ = true;
        else if (errno != ENOENT)
            fail(Kind::Create, errno);
        if (exists_) {
            if (S_ISDIR(old_.st_mode))
                fail(Kind::Create, EISDIR);
            if (S_ISLNK(old_.st_mode))
                fail(Kind::Create, ELOOP, "Its symbolic links form a loop");
            if (!S_ISREG(old_.st_mode))
                fail(Kind::Create, EINVAL, notRegular(old_.st_mode));
            if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
                fail(Kind::Create, errno);
        }
        // A second name would keep the old content, and a new owner would be a new file.
        if (!exists_ || (old_.st_nlink == 1 && canGive(old_))) {
            if (byRename())
                return;
        }
        inPlace();
    }

private:
    // False when the file is to be written in place instead.
    bool byRename()
    {
        Temporary file;
        if (const int error = file.open(folder_, exists_ ? 0600 : 0666)) {
            if (exists_ && folderTakesNoNewFile(error))
                return false;
            fail(Kind::Create, error);
        }
        FileSink sink(file.fd, false, 0);
        write_(sink);
        if (exists_ && !giveAttributes(target_, old_, file.fd))
            return false;
        if (::fdatasync(file.fd) != 0)
            fail(Kind::Write, errno);
        if (file.unnamed) {
            if (const int error = file.link(folder_, target_, !exists_))
                fail(Kind::Write, error);
        }
        const int fd = file.fd;
        file.fd = -1;
        if (::close(fd) != 0)
            fail(Kind::Write, errno);
        if (file.name != target_ && ::rename(file.name.c_str(), target_.c_str()) != 0) {
            const int error = errno;
            if (exists_ && renameOnlyRefused(error))
                return false;
            fail(Kind::Write, error);
        }
        file.name.clear();
        syncFolder(folder_);
        return true;
    }

    void inPlace()
    {
        const Fd file{::open(target_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
        if (file.fd < 0)
            fail(Kind::Create, errno);
        struct stat st;
        if (::fstat(file.fd, &st) != 0)
            fail(Kind::Create, errno);
        if (!S_ISREG(st.st_mode))
            fail(Kind::Create, EINVAL, notRegular(st.st_mode));
        (void)::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);

        const std::uint64_t oldSize = std::uint64_t(st.st_size);
        FileSink sink(file.fd, true, oldSize);
        bool cut = false;
        try {
            write_(sink);
            if (sink.written() < oldSize) {
                // The old tail goes with the rest of what is kept, before it is cut off.
                const std::size_t tail = std::size_t(oldSize - sink.written());
                if (!readAt(file.fd, sink.old_.reserveMore(tail), tail, sink.written()))
                    fail(Kind::Write, errno);
                sink.old_.commit(tail);
                cut = true;
                if (::ftruncate(file.fd, off_t(sink.written())) != 0)
                    fail(Kind::Write, errno);
            }
            if (::fdatasync(file.fd) != 0)
                fail(Kind::Write, errno);
        } catch (...) {
            // Everything written over is written back, and the file gets its old length. Each
            // step is taken whatever came of the one before; the first that failed tells what
            // the file is left as.
            const std::size_t back =
                cut ? sink.old_.size()
                    : std::size_t(std::min<std::uint64_t>(sink.old_.size(), sink.written()));
            ReplaceError::Restored restored = ReplaceError::Restored::Whole;
            int error = 0;
            std::size_t putBack = 0;
            if (!writeAt(file.fd, sink.old_.data(), back, 0, &putBack)) {
                restored = ReplaceError::Restored::Partly;
                error = errno;
            }
            if (::ftruncate(file.fd, off_t(oldSize)) != 0 && restored == ReplaceError::Restored::Whole) {
                restored = ReplaceError::Restored::NotCut;
                error = errno;
            }
            if (::fsync(file.fd) != 0 && restored == ReplaceError::Restored::Whole) {
                restored = ReplaceError::Restored::NotSynced;
                error = errno;
            }
            if (restored == ReplaceError::Restored::Whole)
                throw;
            ReplaceError damaged(Kind::Write, error);
            damaged.setRestored(restored, putBack);
            throw damaged;
        }
    }

    std::string target_;
    std::string folder_;
    const ContentWriter& write_;
    struct stat old_ = {};
    bool exists_ = false;
};

void replaceFile(const std::string& path, const ContentWriter& write)
{
    FileReplacement(path, write).run();
}

} // namespace qm
