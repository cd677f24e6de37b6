#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qm {

// How many more bytes the process can take: the smallest of what the system has free (memory
// and swap), what the address-space limit leaves, and what the memory limit of its control
// group leaves.
std::size_t availableMemoryBytes();

// What the memory limits of the process's control group and of the groups above it leave
// (cgroup v2 memory.max less memory.current, v1 memory.limit_in_bytes less
// memory.usage_in_bytes; file pages that can be dropped count as room), found through
// <root>/proc/self/cgroup and <root>/sys/fs/cgroup. Nothing when no limit is set.
std::optional<std::size_t> cgroupMemoryRoom(const std::string& root = std::string());

} // namespace qm
