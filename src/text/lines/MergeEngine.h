// SPDX-License-Identifier: GPL-3.0-or-later
// The merge of a folder's files into one text, without any window: every file's lines, one file
// after the other, in blocks, within the limits of the text area and the memory, stoppable from
// another thread.
#pragma once

#include "text/ByteBuffer.h"
#include "text/encoding/LegacyCodePage.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qm {

struct MergeLimits
{
    std::size_t maxTextBytes; // the longest text that the text area takes
    std::size_t memoryRoom;   // the memory the process can still write (MemoryRoom::written)
    // What it can still reserve, written or not (MemoryRoom::reserved): the merge's buffers and
    // the document's room are reserved whole, at once.
    std::size_t reserveRoom = SIZE_MAX;
    // The most threads that read files ahead of the merge (see mergeFiles); by default
    // machineReaders().
    std::size_t readers = kMachineReaders;

    static constexpr std::size_t kMachineReaders = SIZE_MAX;
};

// What a merge needs against the room it has, in two ways.
//
// Written: the merged text is held once, its reader taking it block by block as it comes.
// Reading a file holds besides its bytes, their UTF-8 form and its lines, which are reckoned at
// four times the file's size together.
//
// Reserved: the document's room for the whole text (made before the first block; more when the
// text comes to more), the reading buffers and the blocks being written and going in, as
// LineList::reservedForReading tells for the largest files, and the two threads' stacks.
//
// Both: the files read ahead, each held in both its forms, and their readers' threads.
class MemoryRule
{
public:
    static constexpr std::size_t kFileFactor = 4;
    // The merge's and the taker's threads: their stacks and what they allocate besides.
    static constexpr std::size_t kThreadBytes = std::size_t(32) << 20;

    explicit MemoryRule(std::size_t room, std::size_t reserveRoom = SIZE_MAX)
        : room_(room), reserveRoom_(reserveRoom)
    {}

    // What reading reserves for the files to come (LineList::reservedForReading).
    void setReadingReserve(std::size_t bytes) { readingReserve_ = bytes; }
    // What reading files ahead reserves and may write (ReadAhead::reserved).
    void setReadAhead(std::size_t bytes) { readAhead_ = bytes; }
    // The room the document is made, for the text it is expected to come to.
    void setExpectedText(std::size_t bytes) { expectedText_ = bytes; }

    // What the document reserves for a text of `textBytes`: the text, and a position in its line
    // index for each line, reckoned at one for every eight bytes.
    static std::size_t documentReserve(std::size_t textBytes)
    {
        return textBytes > SIZE_MAX / 2 ? SIZE_MAX / 2 : textBytes + textBytes / 8;
    }

    // Whether what is reserved fits once `textBytes` of text are merged.
    bool reserveFits(std::size_t textBytes) const
    {
        const std::size_t document = documentReserve(std::max(textBytes, expectedText_));
        const std::size_t reading =
            readingReserve_ <= SIZE_MAX - readAhead_ ? readingReserve_ + readAhead_ : SIZE_MAX;
        return reading <= reserveRoom_ && kThreadBytes <= reserveRoom_ - reading &&
               document <= reserveRoom_ - reading - kThreadBytes;
    }

    // The largest file that may be read once `textBytes` of text are merged.
    std::size_t maxFileBytes(std::size_t textBytes) const
    {
        if (!reserveFits(textBytes) || textBytes > SIZE_MAX - readAhead_)
            return 0;
        const std::size_t written = textBytes + readAhead_;
        return written < room_ ? (room_ - written) / kFileFactor : 0;
    }

    // Before reading: whether a file of `fileBytes` could be read at all. A file's text may be
    // empty whatever its size (its first character may be NUL, in every encoding), so the
    // sizes bound nothing else: the only thing that certainly does not fit is a file that
    // this rule refuses even with no text merged before it.
    bool mayFit(std::uint64_t fileBytes) const { return fileBytes <= maxFileBytes(0); }

private:
    std::size_t room_;
    std::size_t reserveRoom_;
    std::size_t readingReserve_ = 0;
    std::size_t readAhead_ = 0;
    std::size_t expectedText_ = 0;
};

enum class MergeEnd { Done, Failed, Cancelled };

struct MergeResult
{
    MergeEnd end = MergeEnd::Done;
    std::size_t lines = 0;
    std::size_t bytes = 0;
    // The text, unless the observer took it as it came (see MergeObserver::takeBlocks).
    std::vector<ByteBuffer> blocks;
    // What each file read was read as, in the files' order (see LineList::readAs).
    std::vector<std::string> readAs;
};

// How a merge tells how far it is and hands over its text; every member may be left empty.
// The functions run on the merging thread.
struct MergeObserver
{
    // The bytes read so far of all that the merge reads (`total`, fixed from the start). Told
    // after every file and every piece of a big one; never less than before; `total` at the end
    // of a merge that is done.
    std::function<void(std::uint64_t read, std::uint64_t total)> progress;

    // Takes the text as it comes, in blocks, each ending at a line end. `expectedBytes` is
    // what the whole text will most likely come to: the first call comes only once it is known
    // well enough to reserve room for (see mergeFiles), and with no blocks, so that the room may
    // be made while the first ones are written. The taker empties or keeps the blocks
    // as it likes; those left in the vector are used again. False ends the merge as failed (no
    // room for the text).
    std::function<bool(std::vector<ByteBuffer>& blocks, std::size_t expectedBytes)> takeBlocks;

    // Set from any thread to stop the merge; it ends Cancelled soon after.
    const std::atomic<bool>* stop = nullptr;
};

// Merges the files, each decoded by its byte-order mark, else as `codePages` reads it, in the page
// that the guard chooses for it alone (see PageChooser). A file that cannot
// be read or decoded, a text longer than the limit, or a file that the memory rule refuses ends
// it Failed, and a file that the memory rule would refuse whatever comes before it fails the
// merge before any file is read. An exception on the way (no memory for a buffer, an observer
// that threw) ends it Failed too: nothing is thrown.
//
// With a block taker, up to 64 files spread over the list are first looked at in part (see
// LineList::estimateFileText), so that what the whole text comes to is known before its first
// block.
//
// Files smaller than LineList::kTakenAsItStandsBytes are read, judged and decoded ahead, in
// their order, by up to `limits.readers` threads, each with its own page chooser, when the
// memory rule leaves room for them; the text is the same as without them.
// How many threads read ahead where MergeLimits::readers leaves it to the machine: one for each
// processor but one, up to four; none on a machine of one processor.
std::size_t machineReaders();

MergeResult mergeFiles(const std::vector<std::string>& files, const InputCodePages& codePages,
                       const MergeLimits& limits, const MergeObserver& observer = {});

// What a look at some of a folder's files told of their text.
struct TextSample
{
    std::uint64_t fileBytes = 0;     // the sizes of the files looked at
    std::uint64_t exactText = 0;     // the text of those read whole
    std::uint64_t estimatedText = 0; // what the text of the others most likely comes to
};

// What the whole text most likely comes to: the text of the files read whole as it is, the
// files not looked at at the rate of those that were, and a sixteenth more of all that is
// estimated, so that files that differ a little from the parts looked at still fit.
std::size_t expectedTextBytes(const TextSample& sample, std::uint64_t totalBytes);

} // namespace qm
