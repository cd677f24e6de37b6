// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/resource.h>

namespace qm {

// The process's own limits on its memory (getrlimit's soft limits); RLIM_INFINITY where none
// is set.
struct ProcessLimits
{
    std::uint64_t addressSpace = RLIM_INFINITY; // RLIMIT_AS
    std::uint64_t data = RLIM_INFINITY;         // RLIMIT_DATA
    static ProcessLimits current();
};

// How many more bytes the process can take, by the two ways an allocation may be refused.
struct MemoryRoom
{
    // Memory that is written: what the system has free (memory and swap) and what the memory
    // limit of the process's control group leaves. Memory only reserved costs none of it.
    std::size_t written = 0;
    // Memory reserved, written or not: what the address-space limit leaves of it beyond what
    // the process has mapped (VmSize), what the data limit leaves beyond its data (VmData),
    // and under strict overcommit (vm.overcommit_memory 2) what the system's commit limit
    // leaves (CommitLimit less Committed_AS). SIZE_MAX where nothing limits it.
    std::size_t reserved = 0;
};

// The room, from <root>/proc/meminfo, <root>/proc/self/status, <root>/proc/sys/vm/overcommit_memory
// and the control group's files below <root> (see cgroupMemoryRoom), against `limits`.
MemoryRoom memoryRoom(const std::string& root, const ProcessLimits& limits);
// The process's own room now.
MemoryRoom memoryRoom();

// The smaller of the two rooms now.
std::size_t availableMemoryBytes();

// What the memory limits of the process's control group and of the groups above it leave
// (cgroup v2 memory.max less memory.current, v1 memory.limit_in_bytes less
// memory.usage_in_bytes; file pages that can be dropped count as room), found through
// <root>/proc/self/cgroup and <root>/sys/fs/cgroup. Nothing when no limit is set.
std::optional<std::size_t> cgroupMemoryRoom(const std::string& root = std::string());

} // namespace qm
