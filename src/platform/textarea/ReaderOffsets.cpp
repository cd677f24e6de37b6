// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReaderOffsets.h"

#include "text/encoding/Utf8.h"

#include "ScintillaCalls.h"

#include <algorithm>

namespace {

// Bytes between checkpoints, and read from the control at once.
constexpr long kStep = 64L * 1024;

// A byte starts a character unless it is a UTF-8 continuation byte (10xxxxxx); ASCII bytes and
// lead bytes both count.
bool startsCharacter(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// Hands the text of [from, to) to `take` in pieces of at most kStep bytes, with each piece's
// position, until `take` returns false.
template <typename Take> void eachPiece(const QsciScintillaBase& memo, long from, long to, Take take)
{
    std::vector<char> piece;
    for (long at = from; at < to;) {
        const long end = std::min(to, at + kStep);
        // One byte more than the piece, since textRange() writes a NUL after the bytes it copies.
        piece.resize(std::size_t(end - at) + 1);
        qm::ScintillaCalls(memo).textRange(at, end, piece.data());
        if (!take(at, piece.data(), end - at))
            return;
        at = end;
    }
}

} // namespace

long TMemoOffsets::unitsOf(const char* bytes, std::size_t size)
{
    return long(qm::utf16Units(bytes, size));
}

void TMemoOffsets::reset()
{
    checkpoints_.clear();
    pendingAt_ = -1;
    pendingLength_ = 0;
}

long TMemoOffsets::documentLength() const
{
    return qm::ScintillaCalls(memo_).length();
}

long TMemoOffsets::units(long from, long to) const
{
    long n = 0;
    eachPiece(memo_, from, to, [&](long, const char* bytes, long size) {
        n += unitsOf(bytes, std::size_t(size));
        return true;
    });
    return n;
}

// Counts the insertion recorded by beforeInsert() once its bytes are in the document. Checkpoints
// past the insertion point move on by its bytes and units. A checkpoint at exactly `at` stays,
// because the inserted bytes follow it. For example, inserting "aé" (3 bytes, 2 units) at 100
// moves a checkpoint {65536, u} to {65539, u + 2}.
void TMemoOffsets::flush()
{
    if (pendingAt_ < 0)
        return;
    const long at = pendingAt_, length = pendingLength_;
    pendingAt_ = -1;
    pendingLength_ = 0;
    if (checkpoints_.empty() || checkpoints_.back().position <= at)
        return;
    const long added = units(at, at + length);
    for (Checkpoint& c : checkpoints_)
        if (c.position > at) {
            c.position += length;
            c.units += added;
        }
}

// Called before the bytes exist, so only where they go and how many are kept. Any earlier
// insertion is counted first, since only one waits at a time.
void TMemoOffsets::beforeInsert(long position, long length)
{
    flush();
    if (length > 0) {
        pendingAt_ = position;
        pendingLength_ = length;
    }
}

// Called before the bytes go, so their units can still be read.
void TMemoOffsets::beforeDelete(long position, long length)
{
    flush();
    if (length <= 0 || checkpoints_.empty() || checkpoints_.back().position <= position)
        return;
    const long end = position + length;
    // The checkpoints inside the deleted bytes go; those after it move back by what goes.
    auto firstInside = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), position,
                                        [](long p, const Checkpoint& c) { return p < c.position; });
    auto firstAfter = std::lower_bound(firstInside, checkpoints_.end(), end,
                                       [](const Checkpoint& c, long p) { return c.position < p; });
    // With no checkpoint at or past the deletion's end, there is nothing to move: everything after
    // `position` is dropped and laid again when asked.
    if (firstAfter == checkpoints_.end()) {
        checkpoints_.erase(firstInside, checkpoints_.end());
        return;
    }
    const long removed = units(position, end);
    for (auto c = firstAfter; c != checkpoints_.end(); ++c) {
        c->position -= length;
        c->units -= removed;
    }
    // One that lands on a checkpoint kept before the deletion says the same; it goes too.
    if (firstAfter->position == (firstInside - 1)->position)
        ++firstAfter;
    checkpoints_.erase(firstInside, firstAfter);
}

void TMemoOffsets::extendTo(long position)
{
    if (checkpoints_.empty())
        checkpoints_.push_back({0, 0});
    const long length = documentLength();
    position = std::min(position, length);
    // Each new checkpoint lies a step past the last, pushed on to a character's start so that no
    // checkpoint splits a UTF-8 sequence. Laying stops within a step of `position`, so a later
    // count from a checkpoint reads at most about kStep bytes.
    while (checkpoints_.back().position + kStep <= position) {
        const Checkpoint from = checkpoints_.back();
        // A step on, and then to the next character's start.
        long end = from.position + kStep;
        while (end < length && !startsCharacter(qm::ScintillaCalls(memo_).charAt(end)))
            ++end;
        checkpoints_.push_back({end, from.units + units(from.position, end)});
    }
}

void TMemoOffsets::extendToUnits(long offset)
{
    if (checkpoints_.empty())
        checkpoints_.push_back({0, 0});
    const long length = documentLength();
    // Lays checkpoints a step at a time until one reaches `offset` units or no whole step is left
    // in the text.
    while (checkpoints_.back().units < offset && checkpoints_.back().position + kStep <= length)
        extendTo(checkpoints_.back().position + kStep);
}

const TMemoOffsets::Checkpoint& TMemoOffsets::before(long position) const
{
    auto c = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), position,
                              [](long p, const Checkpoint& cp) { return p < cp.position; });
    // The last checkpoint at or before `position`; one always exists because the first is {0, 0}
    // and positions are not negative.
    return *(c - 1);
}

long TMemoOffsets::offsetOf(long position)
{
    flush();
    extendTo(position);
    const Checkpoint& c = before(position);
    return c.units + units(c.position, position);
}

long TMemoOffsets::positionOf(long offset)
{
    flush();
    extendToUnits(offset);
    auto c = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), offset,
                              [](long u, const Checkpoint& cp) { return u < cp.units; });
    const Checkpoint from = *(c - 1);
    const long length = documentLength();
    long units = from.units;
    long found = length;
    // Counts from the last checkpoint whose units do not exceed `offset`, stopping at the first
    // character start whose count has reached it. A lead byte of 0xF0 or above adds two units. For
    // "😀a" and offset 1, byte 0 brings the count to 2, so the answer is 4: an offset inside a
    // surrogate pair gives the next character's start.
    eachPiece(memo_, from.position, length, [&](long at, const char* bytes, long size) {
        for (long i = 0; i < size; ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if ((b & 0xC0) == 0x80)
                continue;
            if (units >= offset) {
                found = at + i;
                return false;
            }
            units += b >= 0xF0 ? 2 : 1;
        }
        return true;
    });
    return found;
}

long TMemoOffsets::length()
{
    const long all = documentLength();
    return offsetOf(all);
}
