// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/lines/MergeEngine.h"

#include "text/lines/LineList.h"
#include "text/lines/ReadAhead_p.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace qm {

namespace {

// How much text gathers before it is handed over: enough to cost its taker little per block,
// little enough to be held besides the text area's copy.
constexpr std::size_t kHandOverBytes = std::size_t(2) << 20;
// How many files are looked at to tell what the text comes to.
constexpr std::size_t kSampledFiles = 64;
// How many files each reader may read ahead of the one the merge puts in.
constexpr std::size_t kAheadPerReader = 4;

// The size a file has now; 0 for what is no regular file or is gone, which reading it will
// tell.
std::uint64_t sizeNow(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return 0;
    return std::uint64_t(st.st_size);
}

class Merge
{
public:
    Merge(const std::vector<std::string>& files, const InputCodePages& codePages, const MergeLimits& limits,
          const MergeObserver& observer)
        : files_(files), codePages_(codePages), limits_(limits), rule_(limits.memoryRoom, limits.reserveRoom),
          observer_(observer)
    {}

    MergeResult run()
    {
        std::vector<std::uint64_t> sizes;
        sizes.reserve(files_.size());
        std::uint64_t folderBytes = 0, largest = 0, second = 0;
        for (const std::string& path : files_) {
            sizes.push_back(sizeNow(path));
            if (!rule_.mayFit(sizes.back()))
                return ended(MergeEnd::Failed);
            folderBytes += sizes.back();
            second = std::max(second, std::min(largest, sizes.back()));
            largest = std::max(largest, sizes.back());
        }
        total_ = folderBytes;
        if (observer_.takeBlocks) {
            const auto counted = [](std::uint64_t bytes) {
                return std::size_t(std::min<std::uint64_t>(bytes, SIZE_MAX));
            };
            rule_.setReadingReserve(LineList::reservedForReading(counted(largest), counted(second)));
            if (!rule_.reserveFits(0))
                return ended(MergeEnd::Failed);
        }
        startReadingAhead(sizes, largest);
        result_.readAs.reserve(files_.size());
        // What to make room for, before the first block: the taker may make it meanwhile.
        if (observer_.takeBlocks) {
            if (!sizes.empty()) {
                std::vector<std::uint64_t> sorted = sizes;
                std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2),
                                 sorted.end());
                const std::uint64_t median = sorted[sorted.size() / 2];
                list_.reserveForReading(std::size_t(*std::max_element(sizes.begin(), sizes.end())),
                                        std::size_t(median));
            }
            // No text that may be merged is longer than the limit or the memory room.
            expected_ = std::min(
                {expectedTextBytes(sample(sizes), folderBytes), limits_.maxTextBytes, limits_.memoryRoom});
            // The document's room is made with the first hand-over: a text that cannot have it
            // fails here, before any file is read.
            rule_.setExpectedText(expected_);
            if (!rule_.reserveFits(0) || !handOver())
                return ended(MergeEnd::Failed);
        }

        for (std::size_t i = 0; i < files_.size(); ++i) {
            std::uint64_t fileRead = 0;
            if (const auto end = readFile(i, result_.bytes + list_.byteSize(), fileRead))
                return ended(*end);
            if (result_.bytes + list_.byteSize() > limits_.maxTextBytes)
                return ended(MergeEnd::Failed);
            if (observer_.takeBlocks && list_.byteSize() >= kHandOverBytes && !handOver())
                return ended(MergeEnd::Failed);
        }
        // The last text goes over while the memory for reading is given back.
        list_.releaseBuffers();
        if (observer_.takeBlocks) {
            if (!handOver())
                return ended(MergeEnd::Failed);
        } else {
            result_.lines = list_.lineCount();
            result_.bytes = list_.byteSize();
            result_.blocks = list_.takeBlocks();
        }
        report(total_);
        return ended(MergeEnd::Done);
    }

private:
    // A look at some of the files, spread over the list, each read only in part. What cannot
    // be read is left out here; reading it tells.
    TextSample sample(const std::vector<std::uint64_t>& sizes)
    {
        TextSample s;
        const std::size_t n = files_.size();
        const std::size_t m = std::min(n, kSampledFiles);
        for (std::size_t k = 0; k < m && !stopped(); ++k) {
            const std::size_t i = k * n / m;
            bool exact = false;
            const std::optional<std::uint64_t> text =
                list_.estimateFileText(files_[i].c_str(), codePages_, exact);
            if (!text)
                continue;
            s.fileBytes += sizes[i];
            (exact ? s.exactText : s.estimatedText) += *text;
        }
        return s;
    }

    bool stopped() const { return observer_.stop && observer_.stop->load(std::memory_order_relaxed); }

    void report(std::uint64_t read)
    {
        read = std::min(read, total_);
        if (read < reported_)
            return;
        reported_ = read;
        if (observer_.progress)
            observer_.progress(read, total_);
    }

    // The files smaller than those that become blocks as they stand are read ahead, when there
    // are two of them at least and the memory rule has room for them besides the rest; else the
    // merge reads every file itself.
    void startReadingAhead(const std::vector<std::uint64_t>& sizes, std::uint64_t largest)
    {
        std::vector<std::string> paths;
        std::size_t most = 0;
        ahead_.assign(files_.size(), SIZE_MAX);
        for (std::size_t i = 0; i < files_.size(); ++i)
            if (sizes[i] < LineList::kTakenAsItStandsBytes) {
                ahead_[i] = paths.size();
                paths.push_back(files_[i]);
                most = std::max(most, std::size_t(sizes[i]));
            }
        const std::size_t readers =
            std::min(limits_.readers == MergeLimits::kMachineReaders ? machineReaders() : limits_.readers,
                     paths.size());
        const std::size_t depth = std::min(readers * kAheadPerReader, paths.size());
        if (readers == 0 || paths.size() < 2) {
            ahead_.clear();
            return;
        }
        rule_.setReadAhead(lines::ReadAhead::reserved(readers, depth, most));
        if (!rule_.reserveFits(0) || !rule_.mayFit(largest)) {
            rule_.setReadAhead(0);
            ahead_.clear();
            return;
        }
        try {
            pool_ = std::make_unique<lines::ReadAhead>(std::move(paths), codePages_, readers, depth, most,
                                                       observer_.stop);
        } catch (...) {
            // No memory for its buffers: the merge may still fit without them.
            pool_.reset();
        }
        if (!pool_ || pool_->readers() == 0) {
            pool_.reset();
            rule_.setReadAhead(0);
            ahead_.clear();
        }
    }

    // Appends the lines of file i, read ahead as its k-th; how the merge ends when it cannot go
    // on, or nothing with `byItself` set when the merge reads it itself after all.
    std::optional<MergeEnd> takeAhead(std::size_t k, std::size_t textBytes, bool& byItself)
    {
        lines::AheadFile& file = pool_->take(k);
        struct GiveBack
        {
            lines::ReadAhead& pool;
            std::size_t k;
            ~GiveBack() { pool.giveBack(k); }
        } const giveBack{*pool_, k};
        byItself = file.tooLarge;
        if (byItself)
            return std::nullopt;
        if (file.status == LoadStatus::Stopped)
            return MergeEnd::Cancelled;
        if (file.status != LoadStatus::Ok || file.bytesRead > rule_.maxFileBytes(textBytes))
            return MergeEnd::Failed;
        list_.appendLines(file.text.data(), file.text.size());
        result_.readAs.push_back(file.readAs);
        read_ += file.bytesRead;
        report(read_);
        return std::nullopt;
    }

    // Appends file i's lines; how the merge ends when it cannot go on.
    std::optional<MergeEnd> readFile(std::size_t i, std::size_t textBytes, std::uint64_t& fileRead)
    {
        if (stopped())
            return MergeEnd::Cancelled;
        if (i < ahead_.size() && ahead_[i] != SIZE_MAX) {
            bool byItself = false;
            if (const auto end = takeAhead(ahead_[i], textBytes, byItself); end || !byItself)
                return end;
        }
        const std::uint64_t before = read_;
        const LoadStatus status = list_.appendFile(files_[i].c_str(), codePages_,
                                                   rule_.maxFileBytes(textBytes), [&](std::size_t got) {
                                                       fileRead = got;
                                                       report(before + got);
                                                       return !stopped();
                                                   });
        read_ = before + fileRead;
        if (status == LoadStatus::Stopped)
            return MergeEnd::Cancelled;
        if (status != LoadStatus::Ok)
            return MergeEnd::Failed;
        result_.readAs.push_back(list_.readAs());
        report(read_);
        return std::nullopt;
    }

    bool handOver()
    {
        result_.lines += list_.lineCount();
        result_.bytes += list_.byteSize();
        std::vector<ByteBuffer> blocks = list_.takeBlocks();
        const bool taken = observer_.takeBlocks(blocks, std::max(expected_, result_.bytes));
        for (ByteBuffer& block : blocks)
            list_.recycle(std::move(block));
        return taken;
    }

    MergeResult ended(MergeEnd end)
    {
        result_.end = end;
        if (end != MergeEnd::Done) {
            result_.blocks.clear();
            result_.lines = result_.bytes = 0;
        }
        return std::move(result_);
    }

    const std::vector<std::string>& files_;
    const InputCodePages& codePages_;
    const MergeLimits limits_;
    MemoryRule rule_;
    const MergeObserver& observer_;
    LineList list_;
    // For each file, which of those read ahead it is (SIZE_MAX: one the merge reads itself);
    // empty when none is read ahead.
    std::vector<std::size_t> ahead_;
    std::unique_ptr<lines::ReadAhead> pool_;
    MergeResult result_;
    std::uint64_t total_ = 0;
    std::uint64_t read_ = 0;
    std::uint64_t reported_ = 0;
    std::size_t expected_ = 0;
};

} // namespace

std::size_t expectedTextBytes(const TextSample& sample, std::uint64_t totalBytes)
{
    const long double sampled = (long double)sample.exactText + (long double)sample.estimatedText;
    const long double rate = sample.fileBytes > 0 ? sampled / (long double)sample.fileBytes : 1.0L;
    const long double rest =
        totalBytes > sample.fileBytes ? (long double)(totalBytes - sample.fileBytes) : 0.0L;
    const long double whole =
        (long double)sample.exactText + ((long double)sample.estimatedText + rate * rest) * 17 / 16;
    return whole >= (long double)SIZE_MAX / 2 ? SIZE_MAX / 2 : std::size_t(whole);
}

std::size_t machineReaders()
{
    return lines::ReadAhead::machineReaders();
}

MergeResult mergeFiles(const std::vector<std::string>& files, const InputCodePages& codePages,
                       const MergeLimits& limits, const MergeObserver& observer)
{
    try {
        return Merge(files, codePages, limits, observer).run();
    } catch (...) {
        // No memory for a buffer, or an observer that threw: the merge failed, and its text
        // is gone with it.
        MergeResult failed;
        failed.end = MergeEnd::Failed;
        return failed;
    }
}

} // namespace qm
