// SPDX-License-Identifier: GPL-3.0-or-later
// The text area's UTF-16 offsets, as a screen reader counts, found from byte positions and back
// through checkpoints a step apart that follow every change. Counting from the start of the
// text once costs little (a pass over the bytes); keeping the checkpoints is a few operations
// per checkpoint and change. The control's own line index would cost about as much per line,
// on the window's thread, for every new text shown.
#pragma once

#include <cstddef>
#include <vector>

class QsciScintillaBase;

class TMemoOffsets
{
public:
    explicit TMemoOffsets(const QsciScintillaBase& memo) : memo_(memo) {}

    // The document shown was replaced: everything is counted again when asked.
    void reset();
    // Before the control inserts or deletes `length` bytes at `position`.
    void beforeInsert(long position, long length);
    void beforeDelete(long position, long length);

    // The UTF-16 offset of a byte position (a character's start, or the end of the text).
    long offsetOf(long position);
    // The byte position of a UTF-16 offset; the end of the text for an offset past it.
    long positionOf(long offset);
    // The UTF-16 length of the whole text.
    long length();

    // UTF-16 code units of UTF-8 bytes: one for each byte that starts a character, one more
    // for each that starts a character outside the BMP.
    static long unitsOf(const char* bytes, std::size_t size);

private:
    struct Checkpoint
    {
        long position;
        long units;
    };
    void flush();
    long documentLength() const;
    // Checkpoints laid up to `position` at least (or to the end of the text).
    void extendTo(long position);
    void extendToUnits(long offset);
    long units(long from, long to) const;
    const Checkpoint& before(long position) const;

    const QsciScintillaBase& memo_;
    std::vector<Checkpoint> checkpoints_;
    // An insertion not yet counted: its bytes are in once the next question or change comes.
    long pendingAt_ = -1;
    long pendingLength_ = 0;
};
