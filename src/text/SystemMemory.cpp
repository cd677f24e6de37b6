#include "SystemMemory.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>

namespace qm {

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
    return available;
}

} // namespace qm
