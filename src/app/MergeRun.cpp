// SPDX-License-Identifier: GPL-3.0-or-later
#include "MergeRun.h"

#include "Application.h"
#include "system/SystemMemory.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// A hand-over up to this size may wait in the queue while the one before it goes in.
constexpr std::size_t kQueuedAheadBytes = std::size_t(8) << 20;

// Puts the merged text into the replacement on a thread of its own, so that reading and
// decoding the next files goes on while the last ones are copied in: the two take about as long
// as each other.
class BlockSink
{
public:
    BlockSink(TMemo::Replacement& replacement, const std::atomic<bool>& stop)
        : replacement_(replacement), stop_(stop), thread_([this] { run(); })
    {}
    ~BlockSink()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    BlockSink(const BlockSink&) = delete;
    BlockSink& operator=(const BlockSink&) = delete;

    // On the merging thread: queues the blocks, and waits until those queued before them are
    // going in, so that no more than three hand-overs are held besides the text area's copy: the
    // one going in, these, and the next one being written meanwhile. One queued ahead lets a file
    // that is read faster make up for one that is decoded slower. A big hand-over waits until it
    // is going in itself, as before it only two are held, however big the files. Leaves emptied
    // blocks in their place, to be written again. False once the text area had no room.
    bool take(std::vector<qm::ByteBuffer>& blocks, std::size_t expectedBytes)
    {
        // Where the soft breaks go is found here, while the blocks before are still going in.
        std::vector<Piece> pieces(blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            replacement_.cut(blocks[i].data(), blocks[i].size(), pieces[i].breaks);
            pieces[i].block = std::move(blocks[i]);
        }
        blocks.clear();
        std::unique_lock<std::mutex> lock(mutex_);
        if (failed_)
            return false;
        expected_ = expectedBytes;
        std::size_t bytes = 0;
        for (const Piece& piece : pieces)
            bytes += piece.block.size();
        const std::size_t queued = bytes <= kQueuedAheadBytes ? pieces.size() : 0;
        for (Piece& piece : pieces)
            queue_.push_back(std::move(piece));
        lock.unlock();
        changed_.notify_all();
        lock.lock();
        changed_.wait(lock, [&] { return failed_ || queue_.size() <= queued || stop_.load(); });
        if (failed_)
            return false;
        for (qm::ByteBuffer& block : spare_)
            blocks.push_back(std::move(block));
        spare_.clear();
        return true;
    }

    // On the merging thread once the merge is done: waits until everything queued is in. False
    // when the text area had no room for it.
    bool finish()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || (queue_.empty() && !busy_) || stop_.load(); });
        return !failed_ && queue_.empty() && !busy_;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return ending_ || !queue_.empty() || roomDue(); });
            if (ending_ || failed_ || stop_.load()) {
                queue_.clear();
                changed_.notify_all();
                if (ending_)
                    return;
                continue;
            }
            if (queue_.empty()) {
                // The room, made while the first blocks are being written.
                const std::size_t expected = expected_;
                busy_ = true;
                lock.unlock();
                const bool in = guarded([&] { return replacement_.reserve(expected); });
                lock.lock();
                busy_ = false;
                reserved_ = true;
                if (!in)
                    failed_ = true;
                changed_.notify_all();
                continue;
            }
            Piece piece = std::move(queue_.front());
            queue_.pop_front();
            const std::size_t expected = expected_;
            qm::ByteBuffer& block = piece.block;
            const std::size_t size = block.size();
            busy_ = true;
            lock.unlock();
            changed_.notify_all(); // the queue has room again
            const bool in = guarded([&] {
                return replacement_.reserve(expected) &&
                       replacement_.appendCut(block.data(), size, piece.breaks);
            });
            block.clear();
            lock.lock();
            busy_ = false;
            reserved_ = true;
            if (!in)
                failed_ = true;
            if (spare_.empty())
                spare_.push_back(std::move(block));
            changed_.notify_all();
        }
    }

    // What the text area throws while it takes the text (no memory for its document or its
    // pieces) ends the merge as failed, as no room does: nothing leaves this thread.
    template <class F> static bool guarded(F&& put)
    {
        try {
            return put();
        } catch (...) {
            return false;
        }
    }

    bool roomDue() const { return expected_ > 0 && !reserved_ && !failed_ && !stop_.load(); }

    struct Piece
    {
        qm::ByteBuffer block;
        std::vector<std::size_t> breaks; // where soft breaks go in it
    };

    TMemo::Replacement& replacement_;
    const std::atomic<bool>& stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> queue_;
    std::vector<qm::ByteBuffer> spare_;
    std::size_t expected_ = 0;
    bool busy_ = false;
    bool reserved_ = false;
    bool failed_ = false;
    bool ending_ = false;
    std::thread thread_;
};

} // namespace

MergeRun::MergeRun(QWidget& window, TMemo& memo) : memo_(memo), progress_(window, stop_) {}

qm::MergeEnd MergeRun::run(const FileNameList& files, const qm::InputCodePages& codePages)
{
    std::vector<std::string> paths;
    paths.reserve(std::size_t(files.size()));
    for (const QByteArray& path : files)
        paths.emplace_back(path.constData(), std::size_t(path.size()));
    std::unique_ptr<TMemo::Replacement> replacement = memo_.beginReplacement();

    qm::MergeEnd end = qm::MergeEnd::Failed;
    const auto mergeAll = [&] {
        // An exception on the way (no memory for a buffer or a thread) ends the merge as a
        // failure, with the text area as it was.
        try {
            end = merge(paths, codePages, replacement);
        } catch (...) {
            end = qm::MergeEnd::Failed;
            replacement.reset();
        }
    };
    const auto bytesRead = [this] {
        const std::uint64_t total = total_.load(std::memory_order_relaxed);
        const std::uint64_t read = read_.load(std::memory_order_relaxed);
        return total > 0 ? int(read * RunProgress::kSteps / total) : -1;
    };
    // The loop also ends when the application quits (the window was closed): the merge is
    // stopped then.
    progress_.run(QStringLiteral("正在批量合并文本内容..."), progressDelay, progressShown, bytesRead,
                  mergeAll);

    if (stop_.load())
        end = qm::MergeEnd::Cancelled;
    if (end == qm::MergeEnd::Done) {
        // The window handles its events once between showing the text and painting it, the
        // two longest steps left on its thread.
        memo_.setUpdatesEnabled(false);
        memo_.finishReplacement(std::move(replacement));
        Application->ProcessMessages();
        memo_.setUpdatesEnabled(true);
    }
    // Input that came meanwhile goes to the controls while they still take none.
    Application->ProcessMessages();
    return end;
}

qm::MergeEnd MergeRun::merge(const std::vector<std::string>& paths, const qm::InputCodePages& codePages,
                             std::unique_ptr<TMemo::Replacement>& replacement)
{
    qm::MergeObserver observer;
    observer.stop = &stop_;
    observer.progress = [this](std::uint64_t read, std::uint64_t total) {
        total_.store(total, std::memory_order_relaxed);
        read_.store(read, std::memory_order_relaxed);
        if (progressTold)
            progressTold(read, total);
    };
    std::optional<BlockSink> sink;
    sink.emplace(*replacement, stop_);
    observer.takeBlocks = [&sink](std::vector<qm::ByteBuffer>& blocks, std::size_t expectedBytes) {
        return sink->take(blocks, expectedBytes);
    };
    if (beforeReading)
        beforeReading(stop_);
    const qm::MemoryRoom room = roomSeen ? roomSeen() : qm::memoryRoom();
    const qm::MergeLimits limits{TMemo::kMaxBytes, room.written, room.reserved};
    qm::MergeResult result = qm::mergeFiles(paths, codePages, limits, observer);
    qm::MergeEnd end = result.end;
    readAs_ = std::move(result.readAs);
    if (end == qm::MergeEnd::Done && !sink->finish())
        end = qm::MergeEnd::Failed;
    sink.reset();
    // What will not be shown is dropped here, so that the window's thread does not give its
    // memory back.
    if (end != qm::MergeEnd::Done || stop_.load())
        replacement.reset();
    return end;
}
