// SPDX-License-Identifier: GPL-3.0-or-later
// Started by tst_huge_pages: says each time it starts, restarts itself as the program does,
// then says what its environment holds and whether a big allocation asks for huge pages (the
// "hg" flag of its mapping in /proc/self/smaps).
#include "system/HugePages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QM_OWN_ALLOCATOR 1
#endif

int main(int, char** argv)
{
    std::printf("start\n");
    std::fflush(stdout);
    qm::restartWithHugePages(argv);
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    std::printf("GLIBC_TUNABLES=%s\n", tunables ? tunables : "(unset)");
    std::printf("marker=%s\n", std::getenv("QM_HUGEPAGES_RESTARTED") ? "set" : "unset");

#ifdef QM_OWN_ALLOCATOR
    // The sanitizer's allocator takes no allocator setting.
    std::printf("huge=n/a\n");
    return 0;
#endif
    const std::size_t size = std::size_t(64) << 20;
    char* block = static_cast<char*>(std::malloc(size));
    std::memset(block, 1, size);
    const auto at = reinterpret_cast<unsigned long>(block);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inBlock = false, advised = false;
    while (std::getline(smaps, line)) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(' ') < line.find(':'))
            inBlock = from <= at && at < to;
        else if (inBlock && line.rfind("VmFlags:", 0) == 0)
            advised = line.find(" hg") != std::string::npos;
    }
    std::printf("huge=%s\n", advised ? "yes" : "no");
    std::free(block);
    return 0;
}
