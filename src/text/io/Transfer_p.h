// SPDX-License-Identifier: GPL-3.0-or-later
// The loop every whole read or write of the files' code goes through.
#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>

namespace qm {

// Moves `size` bytes with as many calls as it takes: `call(done)`, given how many bytes are
// moved so far, makes one read or write of the rest (or of a piece of it) and returns what that
// call returned. A call cut off by a signal before it moved anything is made again. Returns how
// many bytes were moved: `size`, or fewer when a call failed (errno as it left it) or moved
// nothing (errno EIO).
template <typename Call> std::size_t transferWhole(std::size_t size, Call&& call)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = call(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            break;
        }
        done += std::size_t(n);
    }
    return done;
}

} // namespace qm
