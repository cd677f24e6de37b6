// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/encoding/Utf8.h"

#include "text/ByteBuffer.h"
#include "text/Simd_p.h"
#include "text/encoding/Utf8Units_p.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace qm {

using simd::hasAvx2;
using simd::kHighBits;
using simd::load64;

namespace {

// Length of the well-formed sequence that starts at p[0] (1 to 4), or 0 when it is ill-formed;
// `subpart` then receives the length of its maximal ill-formed prefix (at least 1).
inline std::size_t sequenceLength(const unsigned char* p, std::size_t avail, std::size_t& subpart)
{
    const unsigned char b = p[0];
    unsigned char lo = 0x80, hi = 0xBF;
    std::size_t len;
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    } else {
        subpart = 1;
        return 0;
    }
    if (avail < 2 || p[1] < lo || p[1] > hi) {
        subpart = 1;
        return 0;
    }
    for (std::size_t k = 2; k < len; ++k) {
        if (k >= avail || (p[k] & 0xC0) != 0x80) {
            subpart = k;
            return 0;
        }
    }
    return len;
}

// Moves i past ASCII (a word at a time where it can); false when that reaches the end.
inline bool skipAscii(const unsigned char* p, std::size_t& i, std::size_t size)
{
    for (;;) {
        if (i + 8 <= size && (load64(p + i) & kHighBits) == 0)
            i += 8;
        else if (i < size && p[i] < 0x80)
            ++i;
        else
            return i < size;
    }
}

bool isWellFormedUtf8Scalar(const unsigned char* p, std::size_t size)
{
    std::size_t i = 0;
    while (skipAscii(p, i, size)) {
        std::size_t subpart;
        std::size_t len = sequenceLength(p + i, size - i, subpart);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

// The check of Keiser and Lemire ("Validating UTF-8 in less than one instruction per byte"):
// each byte and the one before it are looked up, by their nibbles, in three tables whose bits
// name the errors that the pair could show; what the three lookups have in common is an error,
// except that the second and third continuation bytes of a sequence are expected, not errors.
namespace utf8check {

constexpr std::uint8_t kTooShort = 1 << 0;  // a lead byte not followed by a continuation byte
constexpr std::uint8_t kTooLong = 1 << 1;   // a continuation byte after an ASCII byte
constexpr std::uint8_t kOverlong3 = 1 << 2; // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;  // F4 90..BF, F5..FF
constexpr std::uint8_t kSurrogate = 1 << 4; // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5; // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6; // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;  // a continuation byte after a continuation byte
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

#define QM_TABLE16(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)

__attribute__((target("avx2"))) inline __m256i previous(__m256i input, __m256i prior, int n)
{
    const __m256i spliced = _mm256_permute2x128_si256(prior, input, 0x21);
    switch (n) {
    case 1:
        return _mm256_alignr_epi8(input, spliced, 15);
    case 2:
        return _mm256_alignr_epi8(input, spliced, 14);
    default:
        return _mm256_alignr_epi8(input, spliced, 13);
    }
}

__attribute__((target("avx2"))) inline __m256i blockErrors(__m256i input, __m256i prior)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i byte1High = QM_TABLE16(
        char(kTooLong), char(kTooLong), char(kTooLong), char(kTooLong), char(kTooLong), char(kTooLong),
        char(kTooLong), char(kTooLong), char(kTwoConts), char(kTwoConts), char(kTwoConts), char(kTwoConts),
        char(kTooShort | kOverlong2), char(kTooShort), char(kTooShort | kOverlong3 | kSurrogate),
        char(kTooShort | kTooLarge | kTooLarge1000 | kOverlong4));
    const __m256i byte1Low = QM_TABLE16(
        char(kCarry | kOverlong3 | kOverlong2 | kOverlong4), char(kCarry | kOverlong2), char(kCarry),
        char(kCarry), char(kCarry | kTooLarge), char(kCarry | kTooLarge | kTooLarge1000),
        char(kCarry | kTooLarge | kTooLarge1000), char(kCarry | kTooLarge | kTooLarge1000),
        char(kCarry | kTooLarge | kTooLarge1000), char(kCarry | kTooLarge | kTooLarge1000),
        char(kCarry | kTooLarge | kTooLarge1000), char(kCarry | kTooLarge | kTooLarge1000),
        char(kCarry | kTooLarge | kTooLarge1000), char(kCarry | kTooLarge | kTooLarge1000 | kSurrogate),
        char(kCarry | kTooLarge | kTooLarge1000), char(kCarry | kTooLarge | kTooLarge1000));
    const __m256i byte2High =
        QM_TABLE16(char(kTooShort), char(kTooShort), char(kTooShort), char(kTooShort), char(kTooShort),
                   char(kTooShort), char(kTooShort), char(kTooShort),
                   char(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4),
                   char(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge),
                   char(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge),
                   char(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge), char(kTooShort),
                   char(kTooShort), char(kTooShort), char(kTooShort));

    const __m256i prev1 = previous(input, prior, 1);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(byte1High, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
            _mm256_shuffle_epi8(byte1Low, _mm256_and_si256(prev1, nibble))),
        _mm256_shuffle_epi8(byte2High, _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble)));
    // Bytes two and three after a lead byte of a three- or four-byte sequence must be
    // continuation bytes, which the tables mark as two continuations in a row.
    const __m256i third = _mm256_subs_epu8(previous(input, prior, 2), _mm256_set1_epi8(char(0xE0 - 1)));
    const __m256i fourth = _mm256_subs_epu8(previous(input, prior, 3), _mm256_set1_epi8(char(0xF0 - 1)));
    const __m256i expected =
        _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_or_si256(third, fourth), _mm256_setzero_si256()),
                         _mm256_set1_epi8(char(0x80)));
    return _mm256_xor_si256(expected, special);
}

#undef QM_TABLE16

// Non-zero where the block ends inside a sequence (a lead byte among its last three bytes that
// needs more bytes than are left).
__attribute__((target("avx2"))) inline __m256i endsIncomplete(__m256i input)
{
    const __m256i limits =
        _mm256_setr_epi8(char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                         char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                         char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                         char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                         char(0xFF), char(0xF0 - 1), char(0xE0 - 1), char(0xC0 - 1));
    return _mm256_subs_epu8(input, limits);
}

} // namespace utf8check

__attribute__((target("avx2"))) bool isWellFormedUtf8Avx2(const unsigned char* p, std::size_t size)
{
    using namespace utf8check;
    __m256i error = _mm256_setzero_si256();
    __m256i prior = _mm256_setzero_si256();
    __m256i priorIncomplete = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        if (_mm256_movemask_epi8(input) == 0) {
            // All ASCII: fine unless the block before ended inside a sequence.
            error = _mm256_or_si256(error, priorIncomplete);
            priorIncomplete = _mm256_setzero_si256();
        } else {
            error = _mm256_or_si256(error, blockErrors(input, prior));
            priorIncomplete = endsIncomplete(input);
        }
        prior = input;
        if ((i & 4095) == 4064 && !_mm256_testz_si256(error, error))
            return false;
    }
    // The rest, followed by zeros: a sequence cut short by the end meets a NUL, which is no
    // continuation byte.
    alignas(32) unsigned char tail[32] = {};
    if (size > i)
        std::memcpy(tail, p + i, size - i);
    const __m256i input = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
    error = _mm256_or_si256(error, blockErrors(input, prior));
    return _mm256_testz_si256(error, error);
}

} // namespace

char* putUtf16Units(const char16_t* u, std::size_t n, char* out, char16_t& pending)
{
    std::size_t i = 0;
    if (pending) {
        if (n > 0 && u[0] >= 0xDC00 && u[0] <= 0xDFFF) {
            out = putUtf8(out, 0x10000 + ((std::uint32_t(pending) - 0xD800) << 10) + (u[0] - 0xDC00));
            i = 1;
        } else if (n > 0) {
            out = putUtf8(out, 0xFFFD);
        }
        if (n > 0)
            pending = 0;
    }
    for (; i < n; ++i) {
        std::uint32_t c = u[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
                ++i;
            } else if (c <= 0xDBFF && i + 1 == n) {
                pending = char16_t(c);
                break;
            } else {
                c = 0xFFFD;
            }
        }
        out = putUtf8(out, c);
    }
    return out;
}

bool isWellFormedUtf8(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    return hasAvx2() ? isWellFormedUtf8Avx2(p, size) : isWellFormedUtf8Scalar(p, size);
}

namespace {

std::size_t utf16UnitsScalar(const unsigned char* p, std::size_t size)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i)
        n += std::size_t((p[i] & 0xC0) != 0x80) + std::size_t(p[i] >= 0xF0);
    return n;
}

__attribute__((target("avx2,popcnt"))) std::size_t utf16UnitsAvx2(const unsigned char* p, std::size_t size)
{
    const __m256i below = _mm256_set1_epi8(char(0xC0 - 0x100)); // continuation bytes are below, signed
    const __m256i four = _mm256_set1_epi8(char(0xF0 - 0x100));
    std::size_t n = 0, i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const auto continuation = unsigned(_mm256_movemask_epi8(_mm256_cmpgt_epi8(below, b)));
        const auto outside = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(b, four), b)));
        n += 32 - std::size_t(__builtin_popcount(continuation)) + std::size_t(__builtin_popcount(outside));
    }
    return n + utf16UnitsScalar(p + i, size - i);
}

} // namespace

std::size_t utf16Units(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    return hasAvx2() ? utf16UnitsAvx2(p, size) : utf16UnitsScalar(p, size);
}

bool isMostlyUtf8(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t wellFormed = 0, illFormed = 0, i = 0;
    while (skipAscii(p, i, size)) {
        std::size_t subpart = 0;
        const std::size_t len = sequenceLength(p + i, size - i, subpart);
        if (len != 0) {
            ++wellFormed;
            i += len;
            continue;
        }
        ++illFormed;
        i += subpart;
        // Each sequence still to come takes two bytes at least: once even all of them could not
        // make up for the ill-formed ones, the answer is known (text in another code page is
        // told after a few of its characters).
        if (10 * illFormed > wellFormed + (size - i) / 2)
            return false;
    }
    return wellFormed >= 10 * illFormed;
}

void appendUtf8Lenient(const char* data, std::size_t size, ByteBuffer& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    // Every ill-formed byte becomes at most three bytes.
    char* o = out.reserveMore(size * 3);
    char* const begin = o;
    std::size_t i = 0;
    while (i < size) {
        i = simd::copyAsciiWords(p, i, size, o);
        if (i >= size)
            break;
        if (p[i] < 0x80) {
            *o++ = char(p[i++]);
            continue;
        }
        std::size_t subpart = 0;
        std::size_t len = sequenceLength(p + i, size - i, subpart);
        if (len == 0) {
            std::memcpy(o, kReplacementUtf8, 3);
            o += 3;
            i += subpart;
        } else {
            std::memcpy(o, p + i, len);
            o += len;
            i += len;
        }
    }
    out.commit(std::size_t(o - begin));
}

void appendUtf16AsUtf8(const char* data, std::size_t size, bool bigEndian, ByteBuffer& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const std::size_t units = size / 2;
    char* o = out.reserveMore(units * 3);
    char* const begin = o;
    for (std::size_t i = 0; i < units; ++i) {
        const unsigned char* q = p + 2 * i;
        std::uint32_t c = bigEndian ? (std::uint32_t(q[0]) << 8 | q[1]) : (std::uint32_t(q[1]) << 8 | q[0]);
        if (c < 0x80) {
            *o++ = char(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            std::uint32_t next = 0;
            if (c <= 0xDBFF && i + 1 < units) {
                const unsigned char* r = q + 2;
                next = bigEndian ? (std::uint32_t(r[0]) << 8 | r[1]) : (std::uint32_t(r[1]) << 8 | r[0]);
            }
            if (next >= 0xDC00 && next <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        }
        o = putUtf8(o, c);
    }
    out.commit(std::size_t(o - begin));
}

} // namespace qm
