// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileRead.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace qm {

namespace {

// What one read asks for at most; Linux reads no more than about 2 GiB at a time.
constexpr std::size_t kMaxRequest = std::size_t(1) << 30;

} // namespace

bool readAt(int fd, char* to, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, to, std::min(size, kMaxRequest), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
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

} // namespace qm
