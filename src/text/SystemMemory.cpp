#include "SystemMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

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

} // namespace

std::optional<std::size_t> cgroupMemoryRoom(const std::string& root)
{
    std::ifstream groups(root + "/proc/self/cgroup");
    std::optional<std::size_t> room;
    std::string line;
    while (std::getline(groups, line)) {
        // hierarchy-ID:controllers:path; v2 has ID 0 and no controllers.
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (path.empty() || path.front() != '/')
            continue;
        const bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
        bool memory = false;
        std::stringstream list(controllers);
        for (std::string c; std::getline(list, c, ',');)
            memory = memory || c == "memory";
        if (!v2 && !memory)
            continue;
        const std::string base = root + (v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory");
        // The group and every group above it; the path may also name a group above the mounted
        // folder's own (a container that does not see its place in the host's tree), and the
        // walk then ends at the folder's own files.
        for (;;) {
            const std::string dir = base + (path == "/" ? std::string() : path);
            unsigned long long limit, usage;
            if (readNumber(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), limit) &&
                limit < kNoLimit &&
                readNumber(dir + (v2 ? "/memory.current" : "/memory.usage_in_bytes"), usage)) {
                const unsigned long long droppable = std::min(
                    usage, statValue(dir + "/memory.stat", v2 ? "inactive_file" : "total_inactive_file"));
                const unsigned long long held = usage - droppable;
                const std::size_t left = std::size_t(limit > held ? limit - held : 0);
                room = room ? std::min(*room, left) : left;
            }
            if (path == "/")
                break;
            const auto slash = path.rfind('/');
            path = slash == 0 ? std::string("/") : path.substr(0, slash);
        }
    }
    return room;
}

std::size_t availableMemoryBytes()
{
    std::size_t available = std::numeric_limits<std::size_t>::max();
    if (FILE* f = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        unsigned long long memAvailable = 0, swapFree = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long kb;
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                memAvailable = kb;
                found = true;
            } else if (std::sscanf(line, "SwapFree: %llu kB", &kb) == 1) {
                swapFree = kb;
            }
        }
        std::fclose(f);
        if (found)
            available = std::size_t((memAvailable + swapFree) * 1024);
    }
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        std::size_t used = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "re")) {
            unsigned long long pages = 0;
            if (std::fscanf(f, "%llu", &pages) == 1)
                used = std::size_t(pages) * std::size_t(sysconf(_SC_PAGESIZE));
            std::fclose(f);
        }
        const std::size_t room = limit.rlim_cur > used ? std::size_t(limit.rlim_cur - used) : 0;
        if (room < available)
            available = room;
    }
    if (const auto room = cgroupMemoryRoom())
        available = std::min(available, *room);
    return available;
}

} // namespace qm
