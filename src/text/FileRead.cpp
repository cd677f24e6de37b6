// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileRead.h"

#include <algorithm>
#include <cerrno>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace qm {

namespace {

// What one read asks for at most; Linux reads no more than about 2 GiB at a time.
constexpr std::size_t kMaxRequest = std::size_t(1) << 30;

} // namespace

// Reads exactly `size` bytes starting at `offset` without moving the file position, in requests of
// at most kMaxRequest; a short read carries on from where it stopped until all bytes are in.
bool readAt(int fd, char* to, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, to, std::min(size, kMaxRequest), off_t(offset));
        // An interrupted read has transferred nothing, so it is simply asked again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The file ended before `size` bytes were read; EIO is set so that a false return
            // always comes with errno.
            if (n == 0)
                errno = EIO;
            return false;
        }
        to += n;
        size -= std::size_t(n);
        offset += std::uint64_t(n);
    }
    return true;
}

// A failed fstatfs counts as an ordinary file system.
bool onPseudoFileSystem(int fd)
{
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case 0x62656570: // configfs
    case 0x65735543: // fusectl
    case BINFMTFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case NSFS_MAGIC:
    case ANON_INODE_FS_MAGIC:
    case SOCKFS_MAGIC:
    case PIPEFS_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace qm
