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
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_.store(true, std::memory_order_relaxed);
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
// been given back), reads it outside the lock, and marks the slot ready. Stopped, a reader still
// claims and marks every path, each Stopped, so that the merge never waits for a file that no
// reader will come to; only quitting ends the readers.
void ReadAhead::run(Reader& reader) noexcept
{
    for (;;) {
        std::size_t k;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            claimable_.wait(lock, [this] {
                return quit_.load(std::memory_order_relaxed) || next_ >= paths_.size() ||
                       next_ < given_ + slots_.size();
            });
            if (quit_.load(std::memory_order_relaxed) || next_ >= paths_.size())
                return;
            k = next_++;
        }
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
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            slots_[k % slots_.size()].ready = k;
        }
        readied_.notify_all();
    }
}

AheadFile& ReadAhead::take(std::size_t k)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[k % slots_.size()];
    readied_.wait(lock, [&] { return slot.ready == k; });
    return slot.file;
}

void ReadAhead::giveBack(std::size_t k)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        slots_[k % slots_.size()].ready = SIZE_MAX;
        given_ = k + 1;
    }
    claimable_.notify_all();
}

} // namespace qm::lines
