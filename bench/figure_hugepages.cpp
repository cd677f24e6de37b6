// SPDX-License-Identifier: GPL-3.0-or-later
// 11: what fresh memory costs, written the first time, in ordinary pages against huge pages
// asked for, side by side; and whether this process's allocator asks for them (as the
// program's does, restarted with the setting), which the text area's buffer then gets.
#include "Figures.h"

#include "system/HugePages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace bench {
namespace {

double freshMemoryMs(std::size_t bytes, bool huge)
{
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        die("cannot map %zu bytes", bytes);
    if (huge)
        qm::adviseHugePages(p, bytes);
    const double s = timed([&] { std::memset(p, 1, bytes); });
    ::munmap(p, bytes);
    return s * 1e3;
}

void runHugePages(Run& run)
{
    std::printf("11. Fresh memory, ordinary pages against huge pages\n");
    const bool available = qm::hugePagesAvailable();
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    std::printf("  huge pages %s; this process started with GLIBC_TUNABLES=%s\n",
                available ? "available" : "not available", tunables ? tunables : "(unset)");
    const std::size_t bytes = std::size_t(run.quick() ? 16 : 512) << 20;
    double plain = 1e30, huge = 1e30;
    for (int round = 0; round < (run.quick() ? 1 : 3); ++round) {
        plain = std::min(plain, freshMemoryMs(bytes, false));
        huge = std::min(huge, freshMemoryMs(bytes, true));
    }
    const double mbs = double(bytes) / double(1 << 20);
    std::printf(
        "  %.0f MB written once: ordinary pages %.1f ms (%.2f ms/MB), huge pages %.1f ms (%.2f ms/MB)\n", mbs,
        plain, plain / mbs, huge, huge / mbs);
    if (available)
        verdict("11. fresh memory, huge pages / ordinary pages", huge / plain, 0.5, true);
}

} // namespace

QM_BENCH_FIGURE(11, Stage::Engine, false, runHugePages);

} // namespace bench
