// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/io/FileRead.h"

#include "text/io/Transfer_p.h"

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

bool readAt(int fd, char* to, std::size_t size, std::uint64_t offset)
{
    // Each pread asks for what is left, capped at kMaxRequest, at `offset` moved on by what is
    // already read, so a large range takes several reads; the result is true only when
    // transferWhole reports all `size` bytes moved.
    return transferWhole(size, [&](std::size_t done) {
               return ::pread(fd, to + done, std::min(size - done, kMaxRequest), off_t(offset + done));
           }) == size;
}

bool onPseudoFileSystem(int fd)
{
    struct statfs fs;
    // When fstatfs fails, the file counts as not on a pseudo file system, so callers go on
    // treating it as an ordinary one.
    if (::fstatfs(fd, &fs) != 0)
        return false;
    // The cast lets f_type compare with the magic constants; each listed case gives true and any
    // other file system false.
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
