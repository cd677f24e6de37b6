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

    // For tests: runs on a reader's thread before it reads each file, and may throw as an
    // allocation refused there would.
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
        std::size_t ready = SIZE_MAX; // which path the slot holds, read
    };

    void run(Reader& reader) noexcept;
    bool stopped() const;

    const std::vector<std::string> paths_;
    const std::size_t fileBytes_;
    const std::atomic<bool>* const stop_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable claimable_; // readers wait for a free slot
    std::condition_variable readied_;   // the merge waits for the file it takes
    std::size_t next_ = 0;              // the next path to claim
    std::size_t given_ = 0;             // the paths given back
    std::atomic<bool> quit_{false};
    std::vector<std::unique_ptr<Reader>> readers_;
    std::vector<std::thread> threads_;
};

} // namespace lines
} // namespace qm
