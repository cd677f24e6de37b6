// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/SystemMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace qm {

namespace {

// The first number of a file; false when it is missing or holds none ("max").
bool readNumber(const std::string& path, unsigned long long& value)
{
    std::ifstream in(path);
    return static_cast<bool>(in >> value);
}

// A key's number in a memory.stat file; 0 when it is not there.
unsigned long long statValue(const std::string& path, const char* key)
{
    std::ifstream in(path);
    std::string name;
    unsigned long long value;
    while (in >> name >> value) {
        if (name == key)
            return value;
    }
    return 0;
}

// Limits at or above this are v1's way of saying there is none.
constexpr unsigned long long kNoLimit = 1ULL << 62;

// A line of /proc/self/cgroup ("hierarchy-ID:controllers:path") that names a group with the
// memory controller: v2's (ID 0, no controllers) or v1's memory hierarchy.
struct MemoryGroup
{
    bool v2 = false;
    std::string path;
};

std::optional<MemoryGroup> memoryGroupOf(const std::string& line)
{
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    const bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
    bool memory = false;
    std::stringstream list(controllers);
    for (std::string c; std::getline(list, c, ',');)
        memory = memory || c == "memory";
    if (!v2 && !memory)
        return std::nullopt;
    return MemoryGroup{v2, std::move(path)};
}

// What is left under one group's limit, its page cache that can be dropped counted as free;
// nothing when the group has no limit.
std::optional<std::size_t> groupRoom(const std::string& dir, bool v2)
{
    unsigned long long limit, usage;
    if (!readNumber(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), limit) || limit >= kNoLimit ||
        !readNumber(dir + (v2 ? "/memory.current" : "/memory.usage_in_bytes"), usage))
        return std::nullopt;
    const unsigned long long droppable =
        std::min(usage, statValue(dir + "/memory.stat", v2 ? "inactive_file" : "total_inactive_file"));
    const unsigned long long held = usage - droppable;
    return std::size_t(limit > held ? limit - held : 0);
}

} // namespace

std::optional<std::size_t> cgroupMemoryRoom(const std::string& root)
{
    std::ifstream groups(root + "/proc/self/cgroup");
    std::optional<std::size_t> room;
    std::string line;
    while (std::getline(groups, line)) {
        std::optional<MemoryGroup> group = memoryGroupOf(line);
        if (!group)
            continue;
        const std::string base = root + (group->v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory");
        // The group and every group above it; the path may also name a group above the mounted
        // folder's own (a container that does not see its place in the host's tree), and the
        // walk then ends at the folder's own files.
        std::string path = group->path;
        for (;;) {
            const std::optional<std::size_t> left =
                groupRoom(base + (path == "/" ? std::string() : path), group->v2);
            if (left)
                room = room ? std::min(*room, *left) : *left;
            if (path == "/")
                break;
            const auto slash = path.rfind('/');
            path = slash == 0 ? std::string("/") : path.substr(0, slash);
        }
    }
    return room;
}

namespace {

// The "Key: value kB" lines of a /proc file, in bytes, for the keys asked for; false for a key
// that is not there.
struct KbValue
{
    const char* key;
    unsigned long long bytes = 0;
    bool found = false;
};

void readKbValues(const std::string& path, KbValue* values, std::size_t count)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        for (std::size_t i = 0; i < count; ++i) {
            if (values[i].found || line.compare(0, colon, values[i].key) != 0 ||
                std::strlen(values[i].key) != colon)
                continue;
            unsigned long long kb;
            if (std::sscanf(line.c_str() + colon + 1, "%llu", &kb) == 1) {
                values[i].bytes = kb * 1024;
                values[i].found = true;
            }
        }
    }
}

std::size_t leftOf(unsigned long long limit, unsigned long long used)
{
    const unsigned long long left = limit > used ? limit - used : 0;
    return left >= SIZE_MAX ? SIZE_MAX : std::size_t(left);
}

} // namespace

ProcessLimits ProcessLimits::current()
{
    ProcessLimits limits;
    struct rlimit l;
    if (getrlimit(RLIMIT_AS, &l) == 0)
        limits.addressSpace = l.rlim_cur;
    if (getrlimit(RLIMIT_DATA, &l) == 0)
        limits.data = l.rlim_cur;
    return limits;
}

MemoryRoom memoryRoom(const std::string& root, const ProcessLimits& limits)
{
    MemoryRoom room;
    room.written = SIZE_MAX;
    room.reserved = SIZE_MAX;

    KbValue meminfo[] = {{"MemAvailable"}, {"SwapFree"}, {"CommitLimit"}, {"Committed_AS"}};
    readKbValues(root + "/proc/meminfo", meminfo, std::size(meminfo));
    if (meminfo[0].found)
        room.written = leftOf(meminfo[0].bytes + meminfo[1].bytes, 0);
    if (const auto group = cgroupMemoryRoom(root))
        room.written = std::min(room.written, *group);

    // Under strict overcommit every private writable mapping is charged when it is made.
    unsigned long long overcommit = 0;
    if (readNumber(root + "/proc/sys/vm/overcommit_memory", overcommit) && overcommit == 2 &&
        meminfo[2].found && meminfo[3].found)
        room.reserved = std::min(room.reserved, leftOf(meminfo[2].bytes, meminfo[3].bytes));

    const bool addressLimit = limits.addressSpace != RLIM_INFINITY;
    const bool dataLimit = limits.data != RLIM_INFINITY;
    if (addressLimit || dataLimit) {
        KbValue status[] = {{"VmSize"}, {"VmData"}};
        readKbValues(root + "/proc/self/status", status, std::size(status));
        if (addressLimit)
            room.reserved = std::min(room.reserved, leftOf(limits.addressSpace, status[0].bytes));
        if (dataLimit)
            room.reserved = std::min(room.reserved, leftOf(limits.data, status[1].bytes));
    }
    return room;
}

MemoryRoom memoryRoom()
{
    return memoryRoom(std::string(), ProcessLimits::current());
}

std::size_t availableMemoryBytes()
{
    const MemoryRoom room = memoryRoom();
    return std::min(room.written, room.reserved);
}

} // namespace qm
