// SPDX-License-Identifier: GPL-3.0-or-later
// The line scan: a text's lines found 64 bytes at a time where the CPU runs AVX2, else a word at
// a time, each put out with CR LF as its end. One scan serves writing the lines, counting what
// they come to, and telling whether a text is its lines as it stands. Private to the library.
#pragma once

#include "text/Simd_p.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the line scanner reads words little-endian");

namespace qm::lines {

// Marks (in the high bit of each byte) the bytes of `w` below 14, which takes in CR (13),
// LF (10) and NUL. The lowest mark is always exact; marks above it may be borrows.
inline std::uint64_t controlBytes(std::uint64_t w)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    return (w - ones * 14) & ~w & (ones * 0x80);
}

// Skips, 64 bytes at a time, text whose lines all end in CR LF already: no NUL, no CR or LF on
// its own. Counts their lines, moves `lineStart` past the last of them and returns where it
// stopped: at the first 64 bytes that need a closer look, or fewer than 64 bytes before the
// end. A CR in the last of the 64 bytes is left for the next ones, so that a CR LF is never
// split between two. Only where the CPU runs AVX2.
std::size_t skipCrLfText(const unsigned char* p, std::size_t i, std::size_t size, std::size_t& lines,
                         std::size_t& lineStart);

// Where the lines are put: their text, and where only its size is counted. The line end after a
// last line that has none comes by lastLineEnd(); the text stops being split once enough()
// says so after a line end put in.
struct LineWriter
{
    char* o;
    void copy(const unsigned char* from, std::size_t n)
    {
        std::memcpy(o, from, n);
        o += n;
    }
    void lineEnd()
    {
        o[0] = '\r';
        o[1] = '\n';
        o += 2;
    }
    void lastLineEnd() { lineEnd(); }
    void endedAtNul() {}
    bool enough() const { return false; }
};

struct LineCounter
{
    std::size_t bytes = 0;
    bool nul = false; // a NUL ended the text
    void copy(const unsigned char*, std::size_t n) { bytes += n; }
    void lineEnd() { bytes += 2; }
    void lastLineEnd() { lineEnd(); }
    void endedAtNul() { nul = true; }
    bool enough() const { return false; }
};

// Whether the text is its lines as they stand, but for a line end after the last line: stops
// at the first line end that it would have to put in before that.
struct AsItStandsCheck
{
    std::size_t bytes = 0;
    bool changed = false;
    void copy(const unsigned char*, std::size_t n) { bytes += n; }
    void lineEnd() { changed = true; }
    void lastLineEnd() { bytes += 2; }
    void endedAtNul() { changed = true; }
    bool enough() const { return changed; }
};

// One scan of a text into `Out`. Strategy: runs of lines already ended by CR LF are passed over
// (64 bytes, else a word, at a time) and copied as they stand; the scan stops only at a byte
// below 14, and there a lone CR or LF becomes CR LF, and a NUL ends the text.
template <class Out> class LineScan
{
public:
    LineScan(const char* data, std::size_t size, Out& out)
        : p_(reinterpret_cast<const unsigned char*>(data)), size_(size), out_(out), wide_(simd::hasAvx2())
    {}

    // The number of lines put out.
    std::size_t run()
    {
        while (i_ < size_) {
            if (!skipToControl())
                continue;
            const unsigned char c = p_[i_];
            if (c == '\r' || c == '\n') {
                if (!lineEnd(c) && out_.enough())
                    return lines_;
            } else if (c == 0) {
                endAtNul();
                return lines_;
            } else {
                ++i_; // any other byte, the control bytes below CR among them
            }
        }
        finish();
        return lines_;
    }

private:
    // Moves past text that holds no byte below 14; false when it moved and should be asked again.
    bool skipToControl()
    {
        if (wide_ && i_ >= byteByByteUntil_ && i_ + 64 <= size_) {
            i_ = skipCrLfText(p_, i_, size_, lines_, lineStart_);
            // What made it stop is taken byte by byte.
            byteByByteUntil_ = i_ + 64;
            return false;
        }
        if (i_ + 8 <= size_) {
            const std::uint64_t marks = controlBytes(simd::load64(p_ + i_));
            if (!marks) {
                i_ += 8;
                return false;
            }
            i_ += std::size_t(std::countr_zero(marks)) >> 3;
        }
        return true;
    }

    // A CR or LF at i_; true when it was a CR LF, which stays as it stands.
    bool lineEnd(unsigned char c)
    {
        if (c == '\r' && i_ + 1 < size_ && p_[i_ + 1] == '\n') {
            ++lines_;
            i_ += 2;
            lineStart_ = i_;
            return true;
        }
        flushRun(i_);
        putBreak();
        runStart_ = lineStart_ = ++i_;
        return false;
    }

    void endAtNul()
    {
        flushRun(i_);
        if (i_ > lineStart_)
            putBreak();
        out_.endedAtNul();
    }

    void finish()
    {
        flushRun(size_);
        if (size_ > lineStart_) {
            out_.lastLineEnd();
            ++lines_;
        }
    }

    void flushRun(std::size_t upTo) { out_.copy(p_ + runStart_, upTo - runStart_); }
    void putBreak()
    {
        out_.lineEnd();
        ++lines_;
    }

    const unsigned char* const p_;
    const std::size_t size_;
    Out& out_;
    const bool wide_;
    std::size_t i_ = 0, runStart_ = 0, lineStart_ = 0, lines_ = 0;
    std::size_t byteByByteUntil_ = 0;
};

template <class Out> std::size_t splitLinesInto(const char* data, std::size_t size, Out& out)
{
    return LineScan<Out>(data, size, out).run();
}

} // namespace qm::lines
