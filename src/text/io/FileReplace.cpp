// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/io/FileReplace.h"

#include "text/io/FileRead.h"
#include "text/io/SaveJournal.h"
#include "text/io/Transfer_p.h"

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

// What one write of the new content asks for at most: the stop flag and the progress are
// looked at between two.
constexpr std::size_t kWritePiece = std::size_t(8) << 20;

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// A sticky folder that anyone may write, such as /tmp, and its owner.
bool stickyForAll(const std::string& folder, uid_t& owner)
{
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return false;
    owner = st.st_uid;
    return true;
}

// The file that a path finally names, following symbolic links (a dangling one names the file
// it would point at). In a sticky folder that anyone may write, only a link of this user's or
// of the folder's owner is followed: another user's link there may point anywhere.
std::string resolveLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n < 0 || std::size_t(n) == sizeof target)
            return path;
        uid_t folderOwner;
        struct stat link;
        if (stickyForAll(folderOf(path), folderOwner) &&
            (::lstat(path.c_str(), &link) != 0 || (link.st_uid != ::geteuid() && link.st_uid != folderOwner)))
            fail(Kind::Create, EACCES);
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

// A hidden name that tells whose it is; recorded (SaveRecord::forTemporary) while it exists.
std::string shortName(const std::string& folder)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::mt19937 random(device());
    std::string name = folder + (folder.back() == '/' ? ".quillmere-save-" : "/.quillmere-save-");
    for (int k = 0; k < 6; ++k)
        name += letters[random() % (sizeof letters - 1)];
    return name + ".tmp";
}

// The new file, unnamed (O_TMPFILE) while it is written, or under a hidden name.
struct Temporary
{
    explicit Temporary(const std::string& target) : target(target) {}
    std::string target;
    int fd = -1;
    bool unnamed = false;
    std::string name; // what to remove when it does not take the old file's place
    SaveRecord record;
    ~Temporary()
    {
        if (fd >= 0)
            ::close(fd);
        if (!name.empty())
            ::unlink(name.c_str());
        record.discard();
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
            record = SaveRecord::forTemporary(target, candidate);
            fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd >= 0) {
                name = std::move(candidate);
                return 0;
            }
            const int error = errno;
            record.discard();
            if (error != EEXIST)
                return error;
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
            const bool asWanted = tries == 0 && tryWanted;
            std::string candidate = asWanted ? wanted : shortName(folder);
            if (!asWanted)
                record = SaveRecord::forTemporary(target, candidate);
            if (::linkat(AT_FDCWD, proc, AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                name = std::move(candidate);
                unnamed = false;
                return 0;
            }
            const int error = errno;
            record.discard();
            if (error != EEXIST)
                return error;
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

// The value of the extended attribute `name` of `from` (the link itself, not what it points to),
// read again when it grows meanwhile. -1 with errno when it cannot be read.
ssize_t readAttribute(const std::string& from, const std::string& name, std::vector<char>& value)
{
    for (;;) {
        ssize_t size = ::lgetxattr(from.c_str(), name.c_str(), nullptr, 0);
        if (size < 0)
            return size;
        value.resize(std::size_t(size));
        size = ::lgetxattr(from.c_str(), name.c_str(), value.data(), value.size());
        if (size >= 0) {
            value.resize(std::size_t(size));
            return size;
        }
        if (errno != ERANGE)
            return size;
    }
}

// Sets the attribute on `to`; true too when `to` has it with that value already, as the system
// sets some on every new file.
bool setAttribute(int to, const std::string& name, const std::vector<char>& value, std::vector<char>& present)
{
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0)
        return true;
    present.resize(value.size() + 1);
    const ssize_t got = ::fgetxattr(to, name.c_str(), present.data(), present.size());
    return got == ssize_t(value.size()) && std::equal(value.begin(), value.end(), present.begin());
}

// Removes the attributes of `to` that are not among `keep`: a default ACL of the folder, say,
// that the old file does not have.
bool removeOtherAttributes(int to, const std::vector<std::string>& keep)
{
    std::vector<std::string> own;
    if (!attributeNames([&](char* list, std::size_t size) { return ::flistxattr(to, list, size); }, own))
        return false;
    for (const std::string& name : own) {
        if (std::find(keep.begin(), keep.end(), name) == keep.end() && ::fremovexattr(to, name.c_str()) != 0)
            return false;
    }
    return true;
}

// Gives the new file the old one's extended attributes, and only those. False when that
// cannot be done; an attribute removed from the old file meanwhile is no failure.
bool copyAttributes(const std::string& from, int to)
{
    std::vector<std::string> names;
    if (!attributeNames([&](char* list, std::size_t size) { return ::llistxattr(from.c_str(), list, size); },
                        names))
        return false;
    std::vector<char> value, present;
    for (const std::string& name : names) {
        if (readAttribute(from, name, value) < 0) {
            if (errno == ENODATA)
                continue;
            return false;
        }
        if (!setAttribute(to, name, value, present))
            return false;
    }
    return removeOtherAttributes(to, names);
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

void FileSink::tell() const
{
    if (!control_.progress)
        return;
    const std::uint64_t content = std::max({expected_, control_.contentBytes, written_});
    const std::uint64_t whole = before_ + content;
    control_.progress(whole == 0 ? 1.0 : double(before_ + written_) / double(whole));
}

void FileSink::write(const char* data, std::size_t size)
{
    const std::size_t done = transferWhole(size, [&](std::size_t before) {
        if (control_.stop && control_.stop->load(std::memory_order_relaxed))
            fail(Kind::Cancelled, ECANCELED);
        const ssize_t n = ::write(fd_, data + before, std::min(size - before, kWritePiece));
        if (n > 0) {
            // A head start for the disk; the sync at the end still waits for all of it, and a
            // failure here shows again there.
            (void)::sync_file_range(fd_, off_t(written_), off_t(n), SYNC_FILE_RANGE_WRITE);
            written_ += std::uint64_t(n);
            tell();
        }
        return n;
    });
    if (done < size)
        fail(Kind::Write, errno);
}

class FileReplacement
{
public:
    FileReplacement(const std::string& path, const ContentWriter& write, const ReplaceControl& control)
        : target_(resolveLinks(path)), folder_(folderOf(target_)), write_(write), control_(control)
    {}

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
            uid_t folderOwner;
            if (stickyForAll(folder_, folderOwner) && old_.st_uid != ::geteuid() &&
                old_.st_uid != folderOwner)
                fail(Kind::Create, EACCES);
            if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
                fail(Kind::Create, errno);
            openLocked();
        }
        // A second name would keep the old content, and a new owner would be a new file.
        if (!exists_ || (old_.st_nlink == 1 && canGive(old_))) {
            if (byRename())
                return;
        }
        inPlace();
    }

private:
    // Opens the old file and takes its lock for the whole save, whichever way it goes: a save
    // of another instance, in place or not, is not run into.
    void openLocked()
    {
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
        targetFd_.fd = ::open(target_.c_str(), O_RDWR | flags);
        if (targetFd_.fd < 0 && errno == EACCES)
            targetFd_.fd = ::open(target_.c_str(), O_WRONLY | flags);
        if (targetFd_.fd < 0)
            fail(Kind::Create, errno);
        struct stat st;
        if (::fstat(targetFd_.fd, &st) != 0)
            fail(Kind::Create, errno);
        if (!S_ISREG(st.st_mode))
            fail(Kind::Create, EINVAL, notRegular(st.st_mode));
        if (onPseudoFileSystem(targetFd_.fd))
            fail(Kind::Create, EINVAL, "It is a file of the system's own, not a regular file");
        if (const int error = lockWhole(targetFd_.fd))
            fail(Kind::Create, error, error == EAGAIN ? "The file is being written by another program" : "");
        (void)::fcntl(targetFd_.fd, F_SETFL, ::fcntl(targetFd_.fd, F_GETFL) & ~O_NONBLOCK);
        old_ = st;
    }

    // False when the file is to be written in place instead.
    bool byRename()
    {
        Temporary file(target_);
        if (const int error = file.open(folder_, exists_ ? 0600 : 0666)) {
            if (exists_ && folderTakesNoNewFile(error))
                return false;
            fail(Kind::Create, error);
        }
        FileSink sink(file.fd, control_, 0);
        write_(sink);
        if (exists_ && !giveAttributes(target_, old_, file.fd))
            return false;
        if (::fdatasync(file.fd) != 0)
            fail(Kind::Write, errno);
        if (control_.stop && control_.stop->load())
            fail(Kind::Cancelled, ECANCELED);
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
        if (control_.progress)
            control_.progress(1.0);
        return true;
    }

    // Strategy: the old content goes to a backup first, copied and synced, so that it is on
    // disk whatever happens to this process; only then is the file written over. The backup is
    // removed once the new content is synced; on a failure it is copied back, and kept when
    // that does not go all the way.
    void inPlace()
    {
        if (targetFd_.fd < 0)
            openLocked();
        const int fd = targetFd_.fd;
        if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR)
            fail(Kind::Create, EACCES);
        const std::uint64_t oldSize = std::uint64_t(old_.st_size);
        auto toldCopy = [this, oldSize](std::uint64_t copied) {
            if (control_.progress)
                control_.progress(double(copied) /
                                  double(oldSize + std::max<std::uint64_t>(control_.contentBytes, 1)));
        };
        SaveRecord backup = SaveRecord::backUp(target_, folder_, fd, oldSize, control_.stop, toldCopy);

        FileSink sink(fd, control_, oldSize);
        if (::lseek(fd, 0, SEEK_SET) != 0)
            fail(Kind::Write, errno);
        try {
            write_(sink);
            if (sink.written() < oldSize && ::ftruncate(fd, off_t(sink.written())) != 0)
                fail(Kind::Write, errno);
            if (::fdatasync(fd) != 0)
                fail(Kind::Write, errno);
        } catch (...) {
            // Each step is taken whatever came of the one before; the first that failed tells
            // what the file is left as.
            ReplaceError::Restored restored = ReplaceError::Restored::Whole;
            int error = 0;
            std::uint64_t putBack = 0;
            if (!copyHead(backup.backupFd(), fd, oldSize, putBack)) {
                restored = ReplaceError::Restored::Partly;
                error = errno;
            }
            if (::ftruncate(fd, off_t(oldSize)) != 0 && restored == ReplaceError::Restored::Whole) {
                restored = ReplaceError::Restored::NotCut;
                error = errno;
            }
            if (::fsync(fd) != 0 && restored == ReplaceError::Restored::Whole) {
                restored = ReplaceError::Restored::NotSynced;
                error = errno;
            }
            if (restored == ReplaceError::Restored::Whole) {
                backup.discard();
                throw;
            }
            ReplaceError damaged(Kind::Write, error);
            damaged.setRestored(restored, putBack);
            damaged.setBackup(backup.path());
            throw damaged;
        }
        if (control_.progress)
            control_.progress(1.0);
        backup.discard();
    }

    std::string target_;
    std::string folder_;
    const ContentWriter& write_;
    const ReplaceControl& control_;
    struct stat old_ = {};
    bool exists_ = false;
    Fd targetFd_{-1};
};

void replaceFile(const std::string& path, const ContentWriter& write, const ReplaceControl& control)
{
    FileReplacement(path, write, control).run();
}

} // namespace qm
