// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/encoding/CodePageTables_p.h"

#include "text/ByteBuffer.h"
#include "text/Simd_p.h"
#include "text/encoding/Utf8Units_p.h"

#include <unicode/ucnv.h>

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace qm {

using simd::copyAsciiWords;
using simd::hasAvx2;
using simd::mask64;

// Most of a text in a code page is characters that ICU converts the same way wherever they
// stand: in a stateless converter, a character that ICU turns into one code point (or a code
// point that it turns into a few bytes) without waiting for more input is converted alike in
// any text, as long as it starts where a character starts. Such characters are looked up in
// tables made from ICU's own answers, character by character, the first time a converter is
// used; everything else (ill-formed and unmapped input, characters outside the BMP, mappings of
// several characters) is handed to ICU itself in short slices, each started and ended where no
// character is pending in the converter, so the result is ICU's to the byte.

namespace {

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

// What ICU gives for a code point alone may also be a substitution for an unmapped character;
// those stay with ICU.
inline bool plainCodePoint(UChar u)
{
    return u != 0xFFFD && u != 0x1A && (u < 0xD800 || u > 0xDFFF);
}

} // namespace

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

namespace {

bool statelessConverter(UConverter* converter)
{
    switch (ucnv_getType(converter)) {
    case UCNV_SBCS:
    case UCNV_DBCS:
    case UCNV_MBCS:
    case UCNV_LATIN_1:
        return true;
    default:
        return false;
    }
}

// ICU's units for `n` bytes given alone, or nothing when it would wait for more bytes.
std::size_t unitsAlone(UConverter* converter, const char* bytes, std::size_t n, UChar (&units)[8],
                       bool& waits)
{
    ucnv_resetToUnicode(converter);
    UChar* target = units;
    const char* src = bytes;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, units + 8, &src, bytes + n, nullptr, false, &err);
    UErrorCode pendingErr = U_ZERO_ERROR;
    waits = ucnv_toUCountPending(converter, &pendingErr) != 0;
    if (U_FAILURE(err) || U_FAILURE(pendingErr) || src != bytes + n) {
        waits = false;
        return 8; // no use
    }
    return std::size_t(target - units);
}

std::unique_ptr<DecodeTable> makeDecodeTable(UConverter* converter)
{
    auto table = std::make_unique<DecodeTable>();
    table->pairs.assign(256, 0);
    bool lead[256] = {};
    UChar units[8];
    for (unsigned b = 0; b < 256; ++b) {
        const char byte = char(b);
        bool waits;
        const std::size_t n = unitsAlone(converter, &byte, 1, units, waits);
        if (n == 1 && !waits && plainCodePoint(units[0]))
            table->single[b] = packUtf8(units[0]);
        else if (n == 0 && waits)
            lead[b] = true;
        if (b < 0x80 && table->single[b] != packUtf8(b))
            table->asciiAsItself = false;
    }
    for (unsigned b = 0; b < 256; ++b) {
        if (!lead[b])
            continue;
        const std::size_t at = table->pairs.size();
        table->rowAt[b] = std::uint32_t(at);
        table->pairs.resize(at + 256);
        for (unsigned t = 0; t < 256; ++t) {
            const char bytes[2] = {char(b), char(t)};
            bool waits;
            const std::size_t n = unitsAlone(converter, bytes, 2, units, waits);
            if (n == 1 && !waits && plainCodePoint(units[0]))
                table->pairs[at + t] = packUtf8(units[0]);
        }
    }
    ucnv_resetToUnicode(converter);
    return table;
}

std::unique_ptr<EncodeTable> makeEncodeTable(UConverter* converter)
{
    auto table = std::make_unique<EncodeTable>();
    table->bmp.assign(0x10000, 0);
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        ucnv_resetFromUnicode(converter);
        const UChar unit = UChar(c);
        const UChar* src = &unit;
        char bytes[8];
        char* target = bytes;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_fromUnicode(converter, &target, bytes + sizeof bytes, &src, &unit + 1, nullptr, false, &err);
        UErrorCode pendingErr = U_ZERO_ERROR;
        const bool waits = ucnv_fromUCountPending(converter, &pendingErr) != 0;
        const std::size_t n = std::size_t(target - bytes);
        if (U_SUCCESS(err) && U_SUCCESS(pendingErr) && !waits && src == &unit + 1 && n >= 1 && n <= 3)
            table->bmp[c] = packBytes(bytes, n);
    }
    for (std::uint32_t c = 0; c < 0x80; ++c)
        if (table->bmp[c] != packBytes(reinterpret_cast<const char*>(&c), 1))
            table->asciiAsItself = false;
    if (table->asciiAsItself && (table->bmp[0x4E00] >> 24) == 2) {
        table->pairs.assign(0x10001, 0);
        for (std::uint32_t c = 0x800; c < 0x10000; ++c)
            if ((table->bmp[c] >> 24) == 2)
                table->pairs[c] = std::uint16_t(table->bmp[c] & 0xFFFF);
    }
    ucnv_resetFromUnicode(converter);
    return table;
}

// The tables of each converter, by its canonical name; every CodePage of one name has the same
// settings, so they serve all of them.
struct ConverterTables
{
    bool decodeMade = false;
    bool encodeMade = false;
    std::unique_ptr<DecodeTable> decode;
    std::unique_ptr<EncodeTable> encode;
};

std::mutex tablesMutex;

ConverterTables& tablesFor(const std::string& name)
{
    static std::map<std::string, ConverterTables> all;
    return all[name];
}

} // namespace

const DecodeTable* decodeTable(const std::string& name, UConverter* converter)
{
    // Many small files in a row are decoded in one code page.
    thread_local std::string lastName;
    thread_local const DecodeTable* lastTable = nullptr;
    if (lastTable && name == lastName)
        return lastTable;
    const std::lock_guard<std::mutex> lock(tablesMutex);
    ConverterTables& t = tablesFor(name);
    if (!t.decodeMade) {
        if (statelessConverter(converter))
            t.decode = makeDecodeTable(converter);
        t.decodeMade = true;
    }
    if (t.decode) {
        lastName = name;
        lastTable = t.decode.get();
    }
    return t.decode.get();
}

const EncodeTable* encodeTable(const std::string& name, UConverter* converter)
{
    const std::lock_guard<std::mutex> lock(tablesMutex);
    ConverterTables& t = tablesFor(name);
    if (!t.encodeMade) {
        if (statelessConverter(converter))
            t.encode = makeEncodeTable(converter);
        t.encodeMade = true;
    }
    return t.encode.get();
}

namespace {

constexpr std::size_t kSliceBytes = 32;      // handed to ICU at a time
constexpr std::size_t kChunkBytes = 1 << 20; // converted into one reservation of output

// Decodes characters from the tables, from p[i] on, up to the first one they do not hold or
// until `stop` is reached; returns where it stopped. `o` moves past what was written (at most
// three bytes for each byte read, and four bytes of slack).
std::size_t decodeFromTable(const DecodeTable& t, const unsigned char* p, std::size_t i, std::size_t stop,
                            std::size_t size, char*& out)
{
    char* o = out;
    const Packed* const single = t.single;
    const std::uint32_t* const rowAt = t.rowAt;
    const Packed* const pairs = t.pairs.data();
    const bool asciiAsItself = t.asciiAsItself;
    if (t.pairs.size() == 256) {
        // A page of single bytes only: a lookup for each byte, with no lead byte to look for.
        while (i < stop) {
            if (asciiAsItself && i + 8 <= stop && (simd::load64(p + i) & simd::kHighBits) == 0) {
                std::memcpy(o, p + i, 8);
                o += 8;
                i += 8;
                continue;
            }
            const Packed v = single[p[i]];
            if (!v)
                break;
            o = putPacked(o, v);
            ++i;
        }
        out = o;
        return i;
    }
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
    std::size_t end = std::min(size, i + kSliceBytes);
    const char* src = data + i;
    UChar units[4 * kSliceBytes];
    for (;;) {
        const bool flush = end == size;
        UErrorCode err;
        do {
            UChar* target = units;
            err = U_ZERO_ERROR;
            ucnv_toUnicode(converter, &target, units + std::size(units), &src, data + end, nullptr,
                           static_cast<UBool>(flush), &err);
            const std::size_t produced = std::size_t(target - units);
            char* o = utf8.reserveMore(produced * 3 + 3);
            char* e = putUtf16Units(reinterpret_cast<const char16_t*>(units), produced, o, pending);
            utf8.commit(std::size_t(e - o));
        } while (err == U_BUFFER_OVERFLOW_ERROR);
        if (flush || U_FAILURE(err))
            return size;
        UErrorCode pendingErr = U_ZERO_ERROR;
        if (ucnv_toUCountPending(converter, &pendingErr) == 0 || U_FAILURE(pendingErr))
            return end;
        ++end; // a character is still open: one byte more
    }
}

} // namespace

void decodeWithTable(const DecodeTable& table, UConverter* converter, const char* data, std::size_t size,
                     ByteBuffer& utf8)
{
    ucnv_resetToUnicode(converter);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    char16_t pending = 0; // a high surrogate from ICU, as in decodeWithIcu
    std::size_t i = 0;
    while (i < size) {
        const std::size_t stop = std::min(size, i + kChunkBytes);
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
        if (i < stop)
            i = decodeWithIcuSlices(converter, data, i, size, utf8, pending);
    }
    if (pending)
        utf8.append(kReplacementUtf8, 3);
}

namespace {

// What the block encoders below know of 32 bytes of UTF-8 that hold ASCII and well-formed
// three-byte characters only.
struct ThreeByteBlock
{
    __m256i next;           // the bytes one on
    __m256i after2;         // the bytes two on
    __m256i leads;          // 0xFF at each lead byte
    std::uint64_t ascii;    // a bit for each ASCII byte
    std::uint64_t lead3;    // a bit for each lead byte
    std::uint64_t expected; // the leads' continuation bytes, which may run into the next 32
};

// Whether the 32 bytes `a` at p, of which `nonAscii` is the top bits and after which 32 more
// may be read, start ASCII and three-byte characters only: every byte starts one or continues
// one, the continuation bytes are just the two after each lead, and there are no overlong forms
// (E0 80..9F) or surrogates (ED A0..BF).
__attribute__((target("avx2"))) inline bool readThreeByteBlock(const unsigned char* p, __m256i a,
                                                               std::uint32_t nonAscii, ThreeByteBlock& k)
{
    const __m256i top2 = _mm256_set1_epi8(char(0xC0));
    const __m256i contTag = _mm256_set1_epi8(char(0x80));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const std::uint64_t cont = mask64(_mm256_cmpeq_epi8(_mm256_and_si256(a, top2), contTag),
                                      _mm256_cmpeq_epi8(_mm256_and_si256(b, top2), contTag));
    k.leads =
        _mm256_cmpeq_epi8(_mm256_and_si256(a, _mm256_set1_epi8(char(0xF0))), _mm256_set1_epi8(char(0xE0)));
    k.lead3 = std::uint32_t(_mm256_movemask_epi8(k.leads));
    k.ascii = std::uint32_t(~nonAscii);
    k.expected = k.lead3 << 1 | k.lead3 << 2;
    if ((k.ascii | k.lead3 | (cont & 0xFFFFFFFF)) != 0xFFFFFFFF ||
        (cont & 0xFFFFFFFF) != (k.expected & 0xFFFFFFFF) || (k.expected & ~cont))
        return false;
    k.next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i nextLow = _mm256_cmpeq_epi8(_mm256_min_epu8(k.next, _mm256_set1_epi8(char(0x9F))), k.next);
    const __m256i bad =
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8(char(0xE0))), nextLow),
                        _mm256_andnot_si256(nextLow, _mm256_cmpeq_epi8(a, _mm256_set1_epi8(char(0xED)))));
    if (_mm256_movemask_epi8(bad))
        return false;
    k.after2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    return true;
}

// Encodes 32 bytes at a time of text made of ASCII and of three-byte characters only, which is
// most Chinese text. Where every character starts is known from the whole 32 bytes at once, so
// the characters are looked up one after the other without a branch on their kind. Stops, and
// returns where, at 32 bytes that hold anything else, or a character the table does not hold.
__attribute__((target("avx2"))) std::size_t encodeBlocksAvx2(const EncodeTable& t, const unsigned char* p,
                                                             std::size_t i, std::size_t stop,
                                                             std::size_t size, char*& out)
{
    const Packed* const bmp = t.bmp.data();
    char* o = out;
    while (i + 32 <= stop && i + 64 <= size) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const std::uint32_t nonAscii = std::uint32_t(_mm256_movemask_epi8(a));
        if (nonAscii == 0 && t.asciiAsItself) {
            std::memcpy(o, p + i, 32);
            o += 32;
            i += 32;
            continue;
        }
        ThreeByteBlock k;
        if (!readThreeByteBlock(p + i, a, nonAscii, k))
            break;
        // The code point that would start at each of the 32 bytes: the byte itself where it is
        // ASCII, else what it and the two bytes after it make as a three-byte sequence.
        alignas(32) std::uint16_t codePoints[32];
        for (int half = 0; half < 2; ++half) {
            const __m256i b0 =
                _mm256_cvtepu8_epi16(half ? _mm256_extracti128_si256(a, 1) : _mm256_castsi256_si128(a));
            const __m256i b1 = _mm256_cvtepu8_epi16(half ? _mm256_extracti128_si256(k.next, 1)
                                                         : _mm256_castsi256_si128(k.next));
            const __m256i b2 = _mm256_cvtepu8_epi16(half ? _mm256_extracti128_si256(k.after2, 1)
                                                         : _mm256_castsi256_si128(k.after2));
            const __m256i c3 = _mm256_or_si256(
                _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b0, _mm256_set1_epi16(0x0F)), 12),
                                _mm256_slli_epi16(_mm256_and_si256(b1, _mm256_set1_epi16(0x3F)), 6)),
                _mm256_and_si256(b2, _mm256_set1_epi16(0x3F)));
            const __m256i isAscii = _mm256_cmpgt_epi16(_mm256_set1_epi16(0x80), b0);
            _mm256_store_si256(reinterpret_cast<__m256i*>(codePoints + std::ptrdiff_t(16) * half),
                               _mm256_blendv_epi8(c3, b0, isAscii));
        }
        char* const blockOut = o;
        Packed missing = 0;
        for (std::uint64_t starts = k.ascii | k.lead3; starts; starts &= starts - 1) {
            const Packed v = bmp[codePoints[std::countr_zero(starts)]];
            missing |= v == 0;
            std::memcpy(o, &v, 4);
            o += v >> 24;
        }
        if (missing) {
            o = blockOut;
            break;
        }
        i += 32 + std::size_t(std::popcount(k.expected >> 32));
    }
    out = o;
    return i;
}

// For each of the 256 ways to keep some of 8 bytes: where the kept ones are, in order.
struct KeptBytes
{
    alignas(16) unsigned char at[256][16];
    constexpr KeptBytes() : at{}
    {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned n = 0;
            for (unsigned b = 0; b < 8; ++b)
                if (m >> b & 1)
                    at[m][n++] = static_cast<unsigned char>(b);
            while (n < 16)
                at[m][n++] = 0x80; // nothing
        }
    }
};
constexpr KeptBytes kKeptBytes;

// The 8 bytes of `x` that start at byte `from` (0 or 8) and whose bits are set in `keep`, to `o`
// in order; 8 bytes are written. Returns how many are kept.
__attribute__((target("avx2"))) inline unsigned putKept(__m128i x, unsigned from, unsigned keep, char* o)
{
    __m128i at = _mm_load_si128(reinterpret_cast<const __m128i*>(kKeptBytes.at[keep]));
    at = _mm_or_si128(at, _mm_and_si128(_mm_set1_epi8(char(from)), _mm_cmpgt_epi8(_mm_set1_epi8(0x10), at)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(x, at));
    return unsigned(std::popcount(keep));
}

// As encodeBlocksAvx2, for a double-byte page whose ASCII is itself (EncodeTable::pairs): the
// two bytes of every three-byte character of the 32 are fetched at once, and the bytes put out
// are what is left of the 32 when the third byte of each such character is dropped, the first
// two taking the two bytes of the page. A character the page has not as two bytes stops it.
__attribute__((target("avx2"))) std::size_t encodePairBlocksAvx2(const EncodeTable& t, const unsigned char* p,
                                                                 std::size_t i, std::size_t stop,
                                                                 std::size_t size, char*& out)
{
    const int* const pairs = reinterpret_cast<const int*>(t.pairs.data());
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    // Bytes 0 and 1 of each 32-bit lane to the lane's first and second four bytes.
    const __m256i split = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                                           12, 1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i firstsThenSeconds = _mm256_setr_epi32(0, 4, 1, 5, 2, 3, 6, 7);
    char* o = out;
    while (i + 32 <= stop && i + 64 <= size) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const std::uint32_t nonAscii = std::uint32_t(_mm256_movemask_epi8(a));
        if (nonAscii == 0) {
            std::memcpy(o, p + i, 32);
            o += 32;
            i += 32;
            continue;
        }
        ThreeByteBlock k;
        if (!readThreeByteBlock(p + i, a, nonAscii, k))
            break;
        const __m256i leads = k.leads;
        const std::uint64_t lead3 = k.lead3;
        // The page's two bytes for the character at each lead byte, by groups of 8 bytes; each
        // group's firsts and then seconds in the low 16 bytes.
        __m128i groups[4];
        __m256i missing = _mm256_setzero_si256();
        for (int half = 0; half < 2; ++half) {
            const __m128i a16 = half ? _mm256_extracti128_si256(a, 1) : _mm256_castsi256_si128(a);
            const __m128i n16 = half ? _mm256_extracti128_si256(k.next, 1) : _mm256_castsi256_si128(k.next);
            const __m128i f16 =
                half ? _mm256_extracti128_si256(k.after2, 1) : _mm256_castsi256_si128(k.after2);
            const __m128i l16 = half ? _mm256_extracti128_si256(leads, 1) : _mm256_castsi256_si128(leads);
            for (int g = 0; g < 2; ++g) {
                const __m128i a8 = g ? _mm_srli_si128(a16, 8) : a16;
                const __m128i n8 = g ? _mm_srli_si128(n16, 8) : n16;
                const __m128i f8 = g ? _mm_srli_si128(f16, 8) : f16;
                const __m256i b0 = _mm256_cvtepu8_epi32(a8);
                const __m256i b1 = _mm256_cvtepu8_epi32(n8);
                const __m256i b2 = _mm256_cvtepu8_epi32(f8);
                const __m256i c = _mm256_or_si256(
                    _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(b0, _mm256_set1_epi32(0x0F)), 12),
                                    _mm256_slli_epi32(_mm256_and_si256(b1, _mm256_set1_epi32(0x3F)), 6)),
                    _mm256_and_si256(b2, _mm256_set1_epi32(0x3F)));
                const __m256i lead = _mm256_cvtepi8_epi32(g ? _mm_srli_si128(l16, 8) : l16);
                const __m256i w = _mm256_and_si256(
                    _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), pairs, c, lead, 2), low16);
                missing = _mm256_or_si256(
                    missing, _mm256_and_si256(lead, _mm256_cmpeq_epi32(w, _mm256_setzero_si256())));
                groups[2 * half + g] = _mm256_castsi256_si128(
                    _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(w, split), firstsThenSeconds));
            }
        }
        if (_mm256_movemask_epi8(missing))
            break;
        const __m256i firsts = _mm256_setr_m128i(_mm_unpacklo_epi64(groups[0], groups[1]),
                                                 _mm_unpacklo_epi64(groups[2], groups[3]));
        const __m256i seconds = _mm256_setr_m128i(_mm_unpackhi_epi64(groups[0], groups[1]),
                                                  _mm_unpackhi_epi64(groups[2], groups[3]));
        // Each lead's second byte goes where the byte after the lead is.
        const __m256i secondsOn =
            _mm256_alignr_epi8(seconds, _mm256_permute2x128_si256(seconds, seconds, 0x08), 15);
        const __m256i isAscii = _mm256_cmpgt_epi8(a, _mm256_set1_epi8(-1));
        const __m256i x = _mm256_blendv_epi8(_mm256_blendv_epi8(secondsOn, firsts, leads), a, isAscii);
        const std::uint32_t keep = ~std::uint32_t(lead3 << 2);
        const __m128i x0 = _mm256_castsi256_si128(x);
        const __m128i x1 = _mm256_extracti128_si256(x, 1);
        o += putKept(x0, 0, keep & 0xFF, o);
        o += putKept(x0, 8, keep >> 8 & 0xFF, o);
        o += putKept(x1, 0, keep >> 16 & 0xFF, o);
        o += putKept(x1, 8, keep >> 24, o);
        // A lead in the last byte: its second byte is in the block's bytes no more.
        if (lead3 >> 31)
            *o++ = char(_mm256_extract_epi8(seconds, 31));
        i += 32 + std::size_t(std::popcount(k.expected >> 32));
    }
    out = o;
    return i;
}

// Encodes well-formed UTF-8 characters of the BMP from the table, from p[i] on, up to the
// first one it does not hold or until `stop`; at most three bytes for each byte read.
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
            i = t.pairs.empty() ? encodeBlocksAvx2(t, p, i, stop, size, o)
                                : encodePairBlocksAvx2(t, p, i, stop, size, o);
            oneByOneUntil = i + 32; // what made it stop is taken one character at a time
            if (i >= stop)
                break;
        }
        // Runs of three-byte characters that become two bytes, as ideographs do in a
        // double-byte code page; their lengths are known in advance (see decodeFromTable).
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
        if (asciiAsItself)
            i = copyAsciiWords(p, i, stop, o);
        if (i >= stop)
            break;
        const unsigned b0 = p[i];
        std::uint32_t c;
        std::size_t len;
        if (b0 < 0x80) {
            c = b0;
            len = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            if (i + 2 >= size)
                break;
            const unsigned b1 = p[i + 1], b2 = p[i + 2];
            const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
            if (b1 < lo || b1 > hi || (b2 & 0xC0) != 0x80)
                break;
            c = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
            len = 3;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            if (i + 1 >= size || (p[i + 1] & 0xC0) != 0x80)
                break;
            c = (b0 & 0x1F) << 6 | (p[i + 1] & 0x3F);
            len = 2;
        } else {
            break;
        }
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
    std::size_t end = std::min(size, i + kSliceBytes);
    const char* src = utf8 + i;
    for (;;) {
        const bool flush = end == size;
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
        if (flush || U_FAILURE(err))
            return size;
        UErrorCode pendingErr = U_ZERO_ERROR;
        const bool waits = ucnv_toUCountPending(source.converter, &pendingErr) != 0 ||
                           ucnv_fromUCountPending(converter, &pendingErr) != 0 || pivotSource != pivotTarget;
        if (!waits || U_FAILURE(pendingErr))
            return end;
        ++end;
    }
}

} // namespace

void encodeWithTable(const EncodeTable& table, UConverter* converter, const char* utf8, std::size_t size,
                     ByteBuffer& out)
{
    ucnv_resetFromUnicode(converter);
    Utf8Source source;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    std::size_t i = 0;
    while (i < size) {
        const std::size_t stop = std::min(size, i + kChunkBytes);
        char* const begin = out.reserveMore(3 * (stop - i) + 4);
        char* o = begin;
        i = encodeFromTable(table, p, i, stop, size, o);
        out.commit(std::size_t(o - begin));
        if (i < stop)
            i = encodeWithIcuSlices(converter, source, utf8, i, size, out);
    }
}

} // namespace qm
