// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a known range of an open file, and telling files that are no real files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

// Reads `size` bytes at `offset` into `to`, in as many reads as it takes. False when the file
// ends before them (errno EIO) or a read fails (errno as it left it).
bool readAt(int fd, char* to, std::size_t size, std::uint64_t offset);

// Whether the open file lies on one of the kernel's pseudo file systems (proc, sysfs, debugfs,
// tracefs, cgroup, securityfs, bpf …), whose files tell no size and may never end.
bool onPseudoFileSystem(int fd);

} // namespace qm
