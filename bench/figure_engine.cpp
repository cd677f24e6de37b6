// SPDX-License-Identifier: GPL-3.0-or-later
// 1 and 2: the merge engine over 20 big UTF-8 files, and over 10,000 small GBK files (in a GBK
// locale, and in a UTF-8 locale where the legacy page is found by the fallback), each vs. only
// reading the same files.
#include "Figures.h"

#include "text/lines/MergeEngine.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <tuple>
#include <unistd.h>

namespace bench {
namespace {

// Only reading: open, read to the end, close, every file after the other into one buffer. With
// `fresh` the buffer is new memory, as the engine's output is; else it is one that was used
// before, which leaves out the cost of new pages.
void readOnly(const Corpus& c, qm::ByteBuffer& buffer, bool fresh)
{
    if (fresh)
        qm::ByteBuffer().swap(buffer);
    buffer.clear();
    // Room for every read below, so that the buffer never moves.
    buffer.reserveMore(c.fileBytes + (1 << 16) + 1);
    for (const std::string& path : c.paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            die("cannot open %s", path.c_str());
        for (;;) {
            char* at = buffer.reserveMore(1 << 16);
            const ssize_t n = ::read(fd, at, buffer.capacity() - buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                die("cannot read %s", path.c_str());
            if (n == 0)
                break;
            buffer.commit(std::size_t(n));
        }
        ::close(fd);
    }
}

// The engine's merge of the folder, as the window runs it, with `readers` threads reading ahead
// (qm::MergeLimits::kMachineReaders: as many as the machine has processors for); the lines and
// bytes it came to.
std::pair<std::size_t, std::size_t> mergeAll(const Corpus& c, const qm::InputCodePages& codePages,
                                             std::size_t readers)
{
    qm::MergeLimits limits{kNoLimit, kNoLimit};
    limits.readers = readers;
    const qm::MergeResult result = qm::mergeFiles(c.paths, codePages, limits);
    if (result.end != qm::MergeEnd::Done)
        die("the engine failed on %s", c.folder.c_str());
    return {result.lines, result.bytes};
}

// The verdict is named by the first two characters of the title.
void compareEngine(const char* title, const Corpus& c, const qm::InputCodePages& codePages, int rounds,
                   double target)
{
    std::printf("%s\n", title);
    qm::ByteBuffer buffer;
    readOnly(c, buffer, false); // warms the page cache
    std::vector<double> reads, warmReads, merges, alone;
    std::size_t outBytes = 0, outLines = 0;
    for (int r = 0; r < rounds; ++r) {
        auto merge = [&] {
            std::pair<std::size_t, std::size_t> out;
            merges.push_back(timed([&] { out = mergeAll(c, codePages, qm::MergeLimits::kMachineReaders); }));
            alone.push_back(timed([&] { mergeAll(c, codePages, 0); }));
            std::tie(outLines, outBytes) = out;
        };
        auto read = [&] {
            {
                qm::ByteBuffer released;
                buffer.swap(released);
            }
            reads.push_back(timed([&] { readOnly(c, buffer, true); }));
            warmReads.push_back(timed([&] { readOnly(c, buffer, false); }));
        };
        if (r % 2) {
            merge();
            read();
        } else {
            read();
            merge();
        }
    }
    const double tr = median(reads), tw = median(warmReads), tm = median(merges), ta = median(alone);
    std::printf("  %zu files, %.1f MB in, %.1f MB / %zu lines out; median of %d rounds\n", c.paths.size(),
                mb(c.fileBytes), mb(outBytes), outLines, rounds);
    std::printf("  reading only, into new memory       %8.1f ms  (%7.1f MB/s)\n", tr * 1e3,
                mb(c.fileBytes) / tr);
    std::printf("  reading only, into memory used before %6.1f ms  (%7.1f MB/s; engine / this %.2fx)\n",
                tw * 1e3, mb(c.fileBytes) / tw, tm / tw);
    std::printf("  merge engine, no file read ahead    %8.1f ms  (%7.1f MB/s; / reading only %.2fx)\n",
                ta * 1e3, mb(c.fileBytes) / ta, ta / tr);
    std::printf("  merge engine, %zu reading ahead   %8.1f ms  (%7.1f MB/s)\n", qm::machineReaders(),
                tm * 1e3, mb(c.fileBytes) / tm);
    verdict(std::string(title).substr(0, 2) + " engine / reading only", tm / tr, target, true);
}

void runBigFiles(Run& run)
{
    const bool q = run.quick();
    const Corpus big = makeCorpus(run.root + "/big", "b", q ? 3 : 20, q ? 30000 : 3000000, 0,
                                  Form::Utf8WithMark, 0, 1, run.gbk);
    compareEngine("1. Big files: 20 x 3 MB UTF-8 with mark", big, run.gbk, q ? 1 : 7, 2.5);
    std::filesystem::remove_all(big.folder);
}

void runSmallFiles(Run& run)
{
    const bool q = run.quick();
    const Corpus small =
        makeCorpus(run.root + "/small", "s", q ? 100 : 10000, 250, 0, Form::Gbk, 0, 2, run.gbk);
    compareEngine("2. Many small files: 10,000 x 250 bytes GBK", small, run.gbk, q ? 1 : 7, 1.5);
    // The same files without a mark in a UTF-8 locale: each is found not to be UTF-8 before it is
    // read in the legacy page.
    compareEngine("2b. The same files in a UTF-8 locale, GBK the legacy page (fallback)", small,
                  qm::InputCodePages(run.utf8, &run.gbk), q ? 1 : 7, 1.6);
    std::filesystem::remove_all(small.folder);
}

} // namespace

QM_BENCH_FIGURE(1, Stage::Engine, false, runBigFiles);
QM_BENCH_FIGURE(2, Stage::Engine, false, runSmallFiles);

} // namespace bench
