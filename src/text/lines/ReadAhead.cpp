// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/lines/ReadAhead_p.h"

#include "text/encoding/CodePage.h"
#include "text/encoding/LegacyCodePage.h"
#include "text/lines/FileDecoder.h"

#include <algorithm>
#include <stdexcept>

namespace qm::lines {

namespace {

// Room that reading a file may take beyond its size, when it grew since it was listed.
constexpr std::size_t kGrowthRoom = std::size_t(64) << 10;
// A thread's stack and what it allocates besides.
constexpr std::size_t kThreadBytes = std::size_t(16) << 20;

std::atomic<void (*)(const std::string&)> gBeforeReading{nullptr};

std::unique_ptr<CodePage> openAgain(const CodePage& page)
{
    auto again = CodePage::open(page.name());
    if (!again)
        throw std::runtime_error("a code page cannot be opened twice");
    return again;
}

} // namespace

// One reader's own pages: a CodePage converts on one thread at a time.
class ReadAhead::Reader
{
public:
    explicit Reader(const InputCodePages& codePages)
        : system_(openAgain(codePages.system())),
          legacy_(codePages.legacy() ? openAgain(*codePages.legacy()) : nullptr),
          pages_(legacy_ ? InputCodePages(*system_, legacy_.get()) : InputCodePages(*system_))
    {
        if (!codePages.guesses())
            pages_ = pages_.withoutGuessing();
    }

    // Reads and decodes one file into `file`; tells its end in `file.status`.
    void read(const std::string& path, std::size_t most, AheadFile& file, const ReadAhead& pool)
    {
        const auto going = [&pool](std::size_t) { return !pool.stopped(); };
        file.status =
            pool.stopped() ? LoadStatus::Stopped : readRegularFile(path.c_str(), file.bytes, most, going);
        file.bytesRead = file.bytes.size();
        if (file.status == LoadStatus::TooLarge) {
            file.tooLarge = true;
            return;
        }
        if (file.status != LoadStatus::Ok)
            return;
        const TextForm form = FileDecoder::formOf(file.bytes.data(), file.bytes.size(), pages_);
        if (form == TextForm::Ill) {
            file.status = LoadStatus::BadEncoding;
            return;
        }
        file.text = decoder_.text(form, file.bytes.data(), file.bytes.size(), pages_, true, file.decoded);
        file.readAs = decoder_.readAs();
    }

private:
    std::unique_ptr<CodePage> system_;
    std::unique_ptr<CodePage> legacy_;
    InputCodePages pages_;
    FileDecoder decoder_;
};

void ReadAhead::setBeforeReading(void (*hook)(const std::string& path))
{
    gBeforeReading.store(hook, std::memory_order_relaxed);
}

std::size_t ReadAhead::machineReaders()
{
    const unsigned processors = std::thread::hardware_concurrency();
    return processors >= 2 ? std::min<std::size_t>(processors - 1, 4) : 0;
}

std::size_t ReadAhead::reserved(std::size_t readers, std::size_t depth, std::size_t fileBytes)
{
    constexpr std::size_t kMostCounted = SIZE_MAX / 64;
    if (readers > 1024 || depth > 1024 || fileBytes > kMostCounted / 1024 / 4)
        return SIZE_MAX;
    // The file's bytes, with room to tell that it grew; three bytes of text for each.
    const std::size_t perFile = fileBytes + kGrowthRoom + 1 + 3 * fileBytes + 4;
    return depth * perFile + readers * kThreadBytes;
}

ReadAhead::ReadAhead(std::vector<std::string> paths, const InputCodePages& codePages, std::size_t readers,
                     std::size_t depth, std::size_t fileBytes, const std::atomic<bool>* stop)
    : paths_(std::move(paths)), fileBytes_(fileBytes), stop_(stop), slots_(std::max<std::size_t>(depth, 1))
{
    // Every buffer has its room at once, so that none grows while it is read into.
    for (Slot& slot : slots_) {
        slot.file.bytes.reserveMore(fileBytes + kGrowthRoom + 1);
        slot.file.decoded.reserveMore(3 * fileBytes + 4);
    }
    own_ = std::make_unique<Reader>(codePages);
    readers = std::min(readers, paths_.size());
    readers_.reserve(readers);
    threads_.reserve(readers);
    try {
        for (std::size_t r = 0; r < readers; ++r) {
            readers_.push_back(std::make_unique<Reader>(codePages));
            threads_.emplace_back([this, reader = readers_.back().get()] { run(*reader); });
        }
    } catch (...) {
        // No thread or no memory for another reader: those started read on, and with none the
        // merge reads every file itself.
        if (readers_.size() > threads_.size())
            readers_.pop_back();
    }
}

ReadAhead::~ReadAhead()
{
    quit_.store(true);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
    }
    claimable_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

bool ReadAhead::stopped() const
{
    return quit_.load(std::memory_order_relaxed) || (stop_ && stop_->load(std::memory_order_relaxed));
}

// Strategy: a reader claims the next path once its slot is free (the file `depth` before it has
// been given back), reads it, and marks the slot ready. Claiming, marking, taking and giving
// back are atomic, with no lock while the readers keep ahead of the merge and have room. The
// merge, when the file it takes is not ready, claims and reads the next one itself while there
// is one, and sleeps only while every slot is being read; waiting readers sleep until half the
// slots are free, so that small files do not cost a wake-up each. Stopped, a reader still claims and marks
// every path, each Stopped, so that the merge never waits for a file that no reader will come to; only
// quitting ends the readers.
void ReadAhead::run(Reader& reader) noexcept
{
    std::size_t k;
    while (claim(k))
        readInto(k, reader);
}

void ReadAhead::readInto(std::size_t k, Reader& reader) noexcept
{
    AheadFile& file = slots_[k % slots_.size()].file;
    try {
        file.status = LoadStatus::Ok;
        file.tooLarge = file.threw = false;
        file.bytesRead = 0;
        file.text = {};
        file.readAs.clear();
        file.decoded.clear();
        if (const auto hook = gBeforeReading.load(std::memory_order_relaxed))
            hook(paths_[k]);
        reader.read(paths_[k], fileBytes_, file, *this);
    } catch (...) {
        file.status = LoadStatus::ReadFailed;
        file.threw = true;
    }
    slots_[k % slots_.size()].ready.store(k);
    if (mergeWaiting_.load() && k == awaited_.load()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
        }
        readied_.notify_one();
    }
}

bool ReadAhead::claimAtOnce(std::size_t& k)
{
    for (;;) {
        std::size_t n = next_.load();
        if (n >= paths_.size() || n >= given_.load() + slots_.size())
            return false;
        if (next_.compare_exchange_weak(n, n + 1)) {
            k = n;
            return true;
        }
    }
}

bool ReadAhead::roomToClaim() const
{
    const std::size_t n = next_.load();
    const std::size_t depth = slots_.size();
    return n >= paths_.size() || given_.load() + depth >= n + std::max<std::size_t>(1, depth / 2);
}

bool ReadAhead::claim(std::size_t& k)
{
    for (;;) {
        if (quit_.load() || next_.load() >= paths_.size())
            return false;
        if (claimAtOnce(k))
            return true;
        std::unique_lock<std::mutex> lock(mutex_);
        readersWaiting_.fetch_add(1);
        claimable_.wait(lock, [this] { return quit_.load() || roomToClaim(); });
        readersWaiting_.fetch_sub(1);
    }
}

AheadFile& ReadAhead::take(std::size_t k)
{
    Slot& slot = slots_[k % slots_.size()];
    while (slot.ready.load() != k) {
        // The merge reads a file itself rather than wait, while there is one to claim.
        if (std::size_t j; claimAtOnce(j)) {
            readInto(j, *own_);
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        awaited_.store(k);
        mergeWaiting_.store(true);
        readied_.wait(lock, [&] { return slot.ready.load() == k; });
        mergeWaiting_.store(false);
    }
    return slot.file;
}

void ReadAhead::giveBack(std::size_t k)
{
    slots_[k % slots_.size()].ready.store(SIZE_MAX);
    given_.store(k + 1);
    if (readersWaiting_.load() > 0 && roomToClaim()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
        }
        claimable_.notify_all();
    }
}

} // namespace qm::lines
