// SPDX-License-Identifier: GPL-3.0-or-later
// What the conversions through lookup tables share (CodePageTables_p.h): the tables' layout, the
// packed form of a character's bytes, and the hand-over of what the tables do not hold to ICU.
// Private to the library.
#pragma once

#include "text/encoding/Utf8Units_p.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qm {

// A conversion result of up to three bytes, in the order they are written, with their number
// in the top byte; 0 when the character goes through ICU.
using Packed = std::uint32_t;

inline Packed packBytes(const char* bytes, std::size_t n)
{
    Packed v = Packed(n) << 24;
    for (std::size_t k = 0; k < n; ++k)
        v |= Packed(static_cast<unsigned char>(bytes[k])) << (8 * k);
    return v;
}

inline char* putPacked(char* out, Packed v)
{
    std::memcpy(out, &v, 4); // the fourth byte is overwritten by what follows, or not counted
    return out + (v >> 24);
}

inline Packed packUtf8(std::uint32_t c)
{
    char bytes[4];
    return packBytes(bytes, std::size_t(putUtf8(bytes, c) - bytes));
}

struct DecodeTable
{
    bool asciiAsItself = true;     // bytes 00..7F are U+0000..U+007F
    Packed single[256] = {};       // UTF-8 of a byte that is a character by itself
    std::uint32_t rowAt[256] = {}; // where a lead byte's row of `pairs` starts; other bytes: row 0
    std::vector<Packed> pairs;     // UTF-8 of a lead byte and the byte after it, 256 a row; row 0
                                   // is all zeros
};

struct EncodeTable
{
    bool asciiAsItself = true;
    std::vector<Packed> bmp; // the code page bytes of U+0000..U+FFFF
    // In a double-byte page whose ASCII is itself: the two bytes (first byte low) of each
    // character of U+0800..U+FFFF that takes two, else 0; one more entry, so that four bytes
    // can be read at the last. Empty for other pages.
    std::vector<std::uint16_t> pairs;
};

namespace tables {

constexpr std::size_t kSliceBytes = 32;      // handed to ICU at a time
constexpr std::size_t kChunkBytes = 1 << 20; // converted into one reservation of output

// The loop both directions run: chunks of the input go through the tables (`fromTable(i, stop)`
// returns where they stopped), and from where they stop to where ICU has nothing pending the
// input goes to ICU (`withIcu(i)` returns where that is).
template <typename FromTable, typename WithIcu>
void convertInChunks(std::size_t size, FromTable fromTable, WithIcu withIcu)
{
    std::size_t i = 0;
    while (i < size) {
        const std::size_t stop = std::min(size, i + kChunkBytes);
        i = fromTable(i, stop);
        if (i < stop)
            i = withIcu(i);
    }
}

// Hands input from `i` on to ICU a slice at a time: `convert(end, flush)` converts up to `end`
// (flushing at the end of the input) and says whether ICU failed; `pending()` whether a
// character is still open in ICU (false when ICU cannot say). Returns where nothing is pending,
// or `size` once the input is used up or ICU failed.
template <typename Convert, typename Pending>
std::size_t untilNothingPending(std::size_t i, std::size_t size, Convert convert, Pending pending)
{
    std::size_t end = std::min(size, i + kSliceBytes);
    for (;;) {
        const bool flush = end == size;
        if (convert(end, flush) || flush)
            return size;
        if (!pending())
            return end;
        ++end; // a character is still open: one byte more
    }
}

// The encoders of 32 bytes at a time (TableEncodeAvx2.cpp), for a CPU that runs AVX2. Each
// encodes from p[i] on, up to `stop`, reading up to 64 bytes ahead but not past `size`; stops,
// and returns where, at 32 bytes it does not take, with `out` moved past what it wrote.
__attribute__((target("avx2"))) std::size_t encodeBlocksAvx2(const EncodeTable& t, const unsigned char* p,
                                                             std::size_t i, std::size_t stop,
                                                             std::size_t size, char*& out);
__attribute__((target("avx2"))) std::size_t encodePairBlocksAvx2(const EncodeTable& t, const unsigned char* p,
                                                                 std::size_t i, std::size_t stop,
                                                                 std::size_t size, char*& out);

} // namespace tables
} // namespace qm
