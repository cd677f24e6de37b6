// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding through the tables, with ICU for what they do not hold.
#include "text/ByteBuffer.h"
#include "text/Simd_p.h"
#include "text/encoding/CodePageTables_p.h"
#include "text/encoding/TableLayout_p.h"
#include "text/encoding/Utf8Units_p.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace qm {

using simd::copyAsciiWords;
using tables::kSliceBytes;

namespace {

// A page of single bytes only: a lookup for each byte, with no lead byte to look for.
std::size_t decodeSingleBytes(const DecodeTable& t, const unsigned char* p, std::size_t i, std::size_t stop,
                              char*& out)
{
    char* o = out;
    const Packed* const single = t.single;
    while (i < stop) {
        if (t.asciiAsItself)
            i = copyAsciiWords(p, i, stop, o);
        if (i >= stop)
            break;
        const Packed v = single[p[i]];
        if (!v)
            break;
        o = putPacked(o, v);
        ++i;
    }
    out = o;
    return i;
}

// Decodes characters from the tables, from p[i] on, up to the first one they do not hold or
// until `stop` is reached; returns where it stopped. `o` moves past what was written (at most
// three bytes for each byte read, and four bytes of slack).
std::size_t decodeFromTable(const DecodeTable& t, const unsigned char* p, std::size_t i, std::size_t stop,
                            std::size_t size, char*& out)
{
    if (t.pairs.size() == 256)
        return decodeSingleBytes(t, p, i, stop, out);
    char* o = out;
    const Packed* const single = t.single;
    const std::uint32_t* const rowAt = t.rowAt;
    const Packed* const pairs = t.pairs.data();
    const bool asciiAsItself = t.asciiAsItself;
    while (i < stop) {
        // Runs of two-byte characters that are three bytes in UTF-8, as a double-byte code
        // page's ideographs are. The lengths are known in advance, so that where one character
        // goes does not wait for the lookup of the one before.
        while (i + 1 < stop) {
            const Packed v = pairs[rowAt[p[i]] + p[i + 1]];
            if ((v >> 24) != 3)
                break;
            std::memcpy(o, &v, 4);
            o += 3;
            i += 2;
        }
        if (asciiAsItself)
            i = copyAsciiWords(p, i, stop, o);
        if (i >= stop)
            break;
        const unsigned char b = p[i];
        Packed v = single[b];
        if (v) {
            ++i;
        } else {
            if (i + 1 >= size)
                break;
            v = pairs[rowAt[b] + p[i + 1]];
            if (!v)
                break;
            i += 2;
        }
        o = putPacked(o, v);
    }
    out = o;
    return i;
}

// Hands bytes from p[i] on to ICU, a slice at a time, until no character is pending in the
// converter; returns where that is.
std::size_t decodeWithIcuSlices(UConverter* converter, const char* data, std::size_t i, std::size_t size,
                                ByteBuffer& utf8, char16_t& pending)
{
    const char* src = data + i;
    UChar units[4 * kSliceBytes];
    const auto convert = [&](std::size_t end, bool flush) {
        UErrorCode err;
        do {
            UChar* target = units;
            err = U_ZERO_ERROR;
            ucnv_toUnicode(converter, &target, units + std::size(units), &src, data + end, nullptr,
                           static_cast<UBool>(flush), &err);
            appendUtf16Units(reinterpret_cast<const char16_t*>(units), std::size_t(target - units), utf8,
                             pending);
        } while (err == U_BUFFER_OVERFLOW_ERROR);
        return U_FAILURE(err);
    };
    const auto stillPending = [&] {
        UErrorCode err = U_ZERO_ERROR;
        return ucnv_toUCountPending(converter, &err) != 0 && U_SUCCESS(err);
    };
    return tables::untilNothingPending(i, size, convert, stillPending);
}

} // namespace

void decodeWithTable(const DecodeTable& table, UConverter* converter, const char* data, std::size_t size,
                     ByteBuffer& utf8)
{
    ucnv_resetToUnicode(converter);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    char16_t pending = 0; // a high surrogate from ICU, as in decodeWithIcu
    const auto fromTable = [&](std::size_t i, std::size_t stop) {
        char* const begin = utf8.reserveMore(3 * (stop - i) + 4);
        char* o = begin;
        if (pending) {
            // What ICU left pending meets a character from the table: no pair.
            char* after = o + 3;
            const std::size_t next = decodeFromTable(table, p, i, std::min(stop, i + 2), size, after);
            if (next != i) {
                std::memcpy(o, kReplacementUtf8, 3);
                pending = 0;
                o = after;
                i = next;
            }
        }
        if (!pending)
            i = decodeFromTable(table, p, i, stop, size, o);
        utf8.commit(std::size_t(o - begin));
        return i;
    };
    const auto withIcu = [&](std::size_t i) {
        return decodeWithIcuSlices(converter, data, i, size, utf8, pending);
    };
    tables::convertInChunks(size, fromTable, withIcu);
    if (pending)
        utf8.append(kReplacementUtf8, 3);
}

} // namespace qm
