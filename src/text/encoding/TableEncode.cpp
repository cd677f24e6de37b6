// SPDX-License-Identifier: GPL-3.0-or-later
// Encoding through the tables, a character at a time or (TableEncodeAvx2.cpp) 32 bytes at a
// time, with ICU for what they do not hold.
#include "text/ByteBuffer.h"
#include "text/Simd_p.h"
#include "text/encoding/CodePageTables_p.h"
#include "text/encoding/TableLayout_p.h"

#include <unicode/ucnv.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

namespace qm {

using simd::copyAsciiWords;
using simd::hasAvx2;
using tables::kSliceBytes;

namespace {

// Runs of three-byte characters that become two bytes, as ideographs do in a double-byte code
// page; their lengths are known in advance (see decodeFromTable). Returns where the run ends.
inline std::size_t encodeTwoByteRun(const Packed* bmp, const unsigned char* p, std::size_t i,
                                    std::size_t stop, std::size_t size, char*& out)
{
    char* o = out;
    while (i < stop && i + 4 <= size) {
        std::uint32_t w;
        std::memcpy(&w, p + i, 4);
        if ((w & 0xC0C0F0) != 0x8080E0)
            break;
        const std::uint32_t c = (w & 0x0F) << 12 | (w & 0x3F00) >> 2 | (w & 0x3F0000) >> 16;
        if (c < 0x800)
            break; // overlong; surrogates have no entry
        const Packed v = bmp[c];
        if ((v >> 24) != 2)
            break;
        std::memcpy(o, &v, 4);
        o += 2;
        i += 3;
    }
    out = o;
    return i;
}

// The well-formed UTF-8 character of the BMP at p[i] (one to three bytes, all before `size`):
// its code point and length; 0 when there is none.
inline std::size_t bmpCharacterAt(const unsigned char* p, std::size_t i, std::size_t size, std::uint32_t& c)
{
    const unsigned b0 = p[i];
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (i + 2 >= size)
            return 0;
        const unsigned b1 = p[i + 1], b2 = p[i + 2];
        const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
        if (b1 < lo || b1 > hi || (b2 & 0xC0) != 0x80)
            return 0;
        c = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
        return 3;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (i + 1 >= size || (p[i + 1] & 0xC0) != 0x80)
            return 0;
        c = (b0 & 0x1F) << 6 | (p[i + 1] & 0x3F);
        return 2;
    }
    return 0;
}

// Encodes well-formed UTF-8 characters of the BMP from the table, from p[i] on, up to the
// first one it does not hold or until `stop`; at most three bytes for each byte read. Where the
// CPU runs AVX2, blocks of 32 bytes go first; what stops a block goes a character at a time:
// runs of two-byte characters, ASCII a word at a time, then one character from the table.
std::size_t encodeFromTable(const EncodeTable& t, const unsigned char* p, std::size_t i, std::size_t stop,
                            std::size_t size, char*& out)
{
    char* o = out;
    const Packed* const bmp = t.bmp.data();
    const bool asciiAsItself = t.asciiAsItself;
    const bool wide = hasAvx2();
    std::size_t oneByOneUntil = 0;
    while (i < stop) {
        if (wide && i >= oneByOneUntil) {
            i = t.pairs.empty() ? tables::encodeBlocksAvx2(t, p, i, stop, size, o)
                                : tables::encodePairBlocksAvx2(t, p, i, stop, size, o);
            oneByOneUntil = i + 32; // what made it stop is taken one character at a time
            if (i >= stop)
                break;
        }
        i = encodeTwoByteRun(bmp, p, i, stop, size, o);
        if (asciiAsItself)
            i = copyAsciiWords(p, i, stop, o);
        if (i >= stop)
            break;
        std::uint32_t c;
        const std::size_t len = bmpCharacterAt(p, i, size, c);
        if (len == 0)
            break;
        const Packed v = bmp[c];
        if (!v)
            break;
        o = putPacked(o, v);
        i += len;
    }
    out = o;
    return i;
}

struct Utf8Source
{
    UConverter* converter = nullptr;
    ~Utf8Source()
    {
        if (converter)
            ucnv_close(converter);
    }
};

// Hands UTF-8 from p[i] on to ICU, a slice at a time, until nothing is pending in either
// converter; returns where that is.
std::size_t encodeWithIcuSlices(UConverter* converter, Utf8Source& source, const char* utf8, std::size_t i,
                                std::size_t size, ByteBuffer& out)
{
    if (!source.converter) {
        UErrorCode err = U_ZERO_ERROR;
        source.converter = ucnv_open("UTF-8", &err);
        if (U_FAILURE(err))
            throw std::bad_alloc();
    }
    UChar pivot[4 * kSliceBytes];
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    const char* src = utf8 + i;
    const auto convert = [&](std::size_t end, bool flush) {
        UErrorCode err;
        std::size_t room = 4 * kSliceBytes + 16;
        do {
            char* const begin = out.reserveMore(room);
            char* target = begin;
            err = U_ZERO_ERROR;
            ucnv_convertEx(converter, source.converter, &target, begin + room, &src, utf8 + end, pivot,
                           &pivotSource, &pivotTarget, pivot + std::size(pivot), false,
                           static_cast<UBool>(flush), &err);
            out.commit(std::size_t(target - begin));
            room *= 2;
        } while (err == U_BUFFER_OVERFLOW_ERROR);
        return U_FAILURE(err);
    };
    const auto stillPending = [&] {
        UErrorCode err = U_ZERO_ERROR;
        const bool waits = ucnv_toUCountPending(source.converter, &err) != 0 ||
                           ucnv_fromUCountPending(converter, &err) != 0 || pivotSource != pivotTarget;
        return waits && U_SUCCESS(err);
    };
    return tables::untilNothingPending(i, size, convert, stillPending);
}

} // namespace

void encodeWithTable(const EncodeTable& table, UConverter* converter, const char* utf8, std::size_t size,
                     ByteBuffer& out)
{
    ucnv_resetFromUnicode(converter);
    Utf8Source source;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    const auto fromTable = [&](std::size_t i, std::size_t stop) {
        char* const begin = out.reserveMore(3 * (stop - i) + 4);
        char* o = begin;
        i = encodeFromTable(table, p, i, stop, size, o);
        out.commit(std::size_t(o - begin));
        return i;
    };
    const auto withIcu = [&](std::size_t i) {
        return encodeWithIcuSlices(converter, source, utf8, i, size, out);
    };
    tables::convertInChunks(size, fromTable, withIcu);
}

} // namespace qm
