// SPDX-License-Identifier: GPL-3.0-or-later
// The table encoders of 32 bytes of UTF-8 at a time, for a CPU that runs AVX2: text made of
// ASCII and three-byte characters, which is most Chinese text.
#include "text/Simd_p.h"
#include "text/encoding/TableLayout_p.h"

#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace qm::tables {

using simd::mask64;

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
} // namespace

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

namespace {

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

// The page's two bytes for the character at each lead byte of the block, by groups of 8 bytes;
// each group's firsts and then seconds in its low 16 bytes. False when the page has not every
// one of them as two bytes.
__attribute__((target("avx2"))) inline bool pagePairsOfBlock(const int* pairs, __m256i a,
                                                             const ThreeByteBlock& k, __m128i (&groups)[4])
{
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    // Bytes 0 and 1 of each 32-bit lane to the lane's first and second four bytes.
    const __m256i split = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                                           12, 1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i firstsThenSeconds = _mm256_setr_epi32(0, 4, 1, 5, 2, 3, 6, 7);
    __m256i missing = _mm256_setzero_si256();
    for (int half = 0; half < 2; ++half) {
        const __m128i a16 = half ? _mm256_extracti128_si256(a, 1) : _mm256_castsi256_si128(a);
        const __m128i n16 = half ? _mm256_extracti128_si256(k.next, 1) : _mm256_castsi256_si128(k.next);
        const __m128i f16 = half ? _mm256_extracti128_si256(k.after2, 1) : _mm256_castsi256_si128(k.after2);
        const __m128i l16 = half ? _mm256_extracti128_si256(k.leads, 1) : _mm256_castsi256_si128(k.leads);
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
            missing = _mm256_or_si256(missing,
                                      _mm256_and_si256(lead, _mm256_cmpeq_epi32(w, _mm256_setzero_si256())));
            groups[2 * half + g] = _mm256_castsi256_si128(
                _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(w, split), firstsThenSeconds));
        }
    }
    return _mm256_movemask_epi8(missing) == 0;
}

// The block's bytes in the page, from its pairs (pagePairsOfBlock): what is left of the 32 when
// the third byte of each three-byte character is dropped, the first two taking the two bytes of
// the page. Returns the end of what it wrote.
__attribute__((target("avx2"))) inline char* putPairBlock(__m256i a, const ThreeByteBlock& k,
                                                          const __m128i (&groups)[4], char* o)
{
    const __m256i firsts =
        _mm256_setr_m128i(_mm_unpacklo_epi64(groups[0], groups[1]), _mm_unpacklo_epi64(groups[2], groups[3]));
    const __m256i seconds =
        _mm256_setr_m128i(_mm_unpackhi_epi64(groups[0], groups[1]), _mm_unpackhi_epi64(groups[2], groups[3]));
    // Each lead's second byte goes where the byte after the lead is.
    const __m256i secondsOn =
        _mm256_alignr_epi8(seconds, _mm256_permute2x128_si256(seconds, seconds, 0x08), 15);
    const __m256i isAscii = _mm256_cmpgt_epi8(a, _mm256_set1_epi8(-1));
    const __m256i x = _mm256_blendv_epi8(_mm256_blendv_epi8(secondsOn, firsts, k.leads), a, isAscii);
    const std::uint32_t keep = ~std::uint32_t(k.lead3 << 2);
    const __m128i x0 = _mm256_castsi256_si128(x);
    const __m128i x1 = _mm256_extracti128_si256(x, 1);
    o += putKept(x0, 0, keep & 0xFF, o);
    o += putKept(x0, 8, keep >> 8 & 0xFF, o);
    o += putKept(x1, 0, keep >> 16 & 0xFF, o);
    o += putKept(x1, 8, keep >> 24, o);
    // A lead in the last byte: its second byte is in the block's bytes no more.
    if (k.lead3 >> 31)
        *o++ = char(_mm256_extract_epi8(seconds, 31));
    return o;
}

// As encodeBlocksAvx2, for a double-byte page whose ASCII is itself (EncodeTable::pairs): the
// two bytes of every three-byte character of the 32 are fetched at once. A character the page
// has not as two bytes stops it.
} // namespace

__attribute__((target("avx2"))) std::size_t encodePairBlocksAvx2(const EncodeTable& t, const unsigned char* p,
                                                                 std::size_t i, std::size_t stop,
                                                                 std::size_t size, char*& out)
{
    const int* const pairs = reinterpret_cast<const int*>(t.pairs.data());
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
        __m128i groups[4];
        if (!readThreeByteBlock(p + i, a, nonAscii, k) || !pagePairsOfBlock(pairs, a, k, groups))
            break;
        o = putPairBlock(a, k, groups, o);
        i += 32 + std::size_t(std::popcount(k.expected >> 32));
    }
    out = o;
    return i;
}

} // namespace qm::tables
