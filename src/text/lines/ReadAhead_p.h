// SPDX-License-Identifier: GPL-3.0-or-later
// A few threads that read a merge's smaller files ahead of it, in the files' order: each reads
// a file whole, tells what it is read as and decodes it, so that a folder's files are judged in
// parallel; the merge takes them one after the other and puts their lines in. Private to the
// library.
#pragma once

#include "text/ByteBuffer.h"
#include "text/lines/RegularFile.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qm {

class InputCodePages;

namespace lines {

// One file as a reader left it.
struct AheadFile
{
    LoadStatus status = LoadStatus::Ok;
    bool tooLarge = false; // larger than files read ahead are (it grew since it was listed)
    bool threw = false;    // no memory for it, or any other exception
    std::size_t bytesRead = 0;
    std::string_view text; // its UTF-8 text, in one of the buffers below
    std::string readAs;
    ByteBuffer bytes;   // the file
    ByteBuffer decoded; // its UTF-8 form, when it is not UTF-8 already
};

class ReadAhead
{
public:
    // How many readers a merge has by default (qm::machineReaders).
    static std::size_t machineReaders();
    // What reading ahead reserves, and may write, for `depth` files of up to `fileBytes` each
    // with `readers` threads: both buffers of every file held, and the threads.
    static std::size_t reserved(std::size_t readers, std::size_t depth, std::size_t fileBytes);

    // Starts up to `readers` threads (fewer when some cannot be started: readers() tells) that
    // read `paths` in turn, no more than `depth` ahead of the one taken, each file of up to
    // `fileBytes` (a bigger one is left to the merge: tooLarge). Each reader has its own code
    // pages, opened by the names of those in `codePages`, and its own page chooser. `stop`, when
    // set, makes every file not yet read end Stopped.
    ReadAhead(std::vector<std::string> paths, const InputCodePages& codePages, std::size_t readers,
              std::size_t depth, std::size_t fileBytes, const std::atomic<bool>* stop);
    // Stops the readers and waits for them.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    std::size_t readers() const { return threads_.size(); }

    // For tests: runs before each file is read ahead, on the thread that reads it, and may throw
    // as an allocation refused there would.
    static void setBeforeReading(void (*hook)(const std::string& path));

    // Waits for the k-th of the paths, taken in order (k is one more than the last one given
    // back), and gives it as its reader left it, until giveBack(k).
    AheadFile& take(std::size_t k);
    void giveBack(std::size_t k);

private:
    class Reader;
    struct Slot
    {
        AheadFile file;
        std::atomic<std::size_t> ready{SIZE_MAX}; // which path the slot holds, read
    };

    void run(Reader& reader) noexcept;
    // Claims the next path for a reader, waiting for a free slot; false once there is none or
    // the readers quit.
    bool claim(std::size_t& k);
    // Claims the next path if its slot is free, with no waiting.
    bool claimAtOnce(std::size_t& k);
    // Reads path k into its slot with `reader`'s pages, and marks it ready.
    void readInto(std::size_t k, Reader& reader) noexcept;
    // Whether a waiting reader has work: half the slots free, or no path left to claim.
    bool roomToClaim() const;
    bool stopped() const;

    const std::vector<std::string> paths_;
    const std::size_t fileBytes_;
    const std::atomic<bool>* const stop_;
    std::vector<Slot> slots_;
    std::mutex mutex_;                  // only for sleeping and waking
    std::condition_variable claimable_; // readers wait for free slots
    std::condition_variable readied_;   // the merge waits for the files it takes
    std::atomic<std::size_t> next_{0};  // the next path to claim
    std::atomic<std::size_t> given_{0}; // the paths given back
    std::atomic<std::size_t> readersWaiting_{0};
    std::atomic<bool> mergeWaiting_{false};
    std::atomic<std::size_t> awaited_{SIZE_MAX}; // what the merge waits for
    std::atomic<bool> quit_{false};
    std::unique_ptr<Reader> own_; // the merge's own, for the files it reads rather than wait
    std::vector<std::unique_ptr<Reader>> readers_;
    std::vector<std::thread> threads_;
};

} // namespace lines
} // namespace qm
