// SPDX-License-Identifier: GPL-3.0-or-later
// 4: the peak memory of the merge press above that of the idle window, each measured in a child
// process of its own, per merged UTF-8 byte.
#include "BenchWindow.h"
#include "Figures.h"

#include <cstdio>

namespace bench {
namespace {

void runPeakMemory(Run& run)
{
    const Corpus& c = run.pressCorpus;
    const int rounds = run.quick() ? 1 : 3;
    std::printf("4. Peak memory of the press (ru_maxrss of child processes)\n");
    std::printf("  this process before the children: %.1f MB\n", double(maxRssKb()) / 1024);
    std::vector<double> idle, pressed;
    std::size_t textBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        idle.push_back(double(spawnChild("idle", c.folder).maxRssKb) * 1024);
        const ChildFigures p = spawnChild("press", c.folder);
        pressed.push_back(double(p.maxRssKb) * 1024);
        textBytes = p.textBytes;
    }
    if (textBytes == 0)
        die("the press child merged nothing");
    const double i = median(idle), p = median(pressed);
    std::printf("  idle window %.1f MB, after the press %.1f MB, merged text %.1f MB; median of %d\n",
                i / 1e6, p / 1e6, mb(textBytes), rounds);
    std::printf("  (the text area's document keeps no style bytes and takes the text block by block as it\n"
                "  is merged, with room reserved for what a look at the files makes expected)\n");
    verdict("4. (peak after press - idle) / merged UTF-8 bytes", (p - i) / double(textBytes), 1.3, true);
}

} // namespace

QM_BENCH_FIGURE(4, Stage::Children, true, runPeakMemory);

} // namespace bench
