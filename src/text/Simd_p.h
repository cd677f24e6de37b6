// SPDX-License-Identifier: GPL-3.0-or-later
// CPU dispatch and the small helpers that the vector and word-at-a-time code of this library
// shares. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>

namespace qm::simd {

// Whether this CPU runs AVX2; asked once. QM_NO_AVX2=1 in the environment says no, so that the
// plain paths can be tested on any machine.
inline bool hasAvx2()
{
    static const bool supported = [] {
        const char* off = std::getenv("QM_NO_AVX2");
        return !(off && *off && std::strcmp(off, "0") != 0) && __builtin_cpu_supports("avx2");
    }();
    return supported;
}

// The high bits of 64 bytes held in two vectors, the first in the low half.
__attribute__((target("avx2"))) inline std::uint64_t mask64(__m256i low, __m256i high)
{
    return std::uint64_t(std::uint32_t(_mm256_movemask_epi8(low))) |
           std::uint64_t(std::uint32_t(_mm256_movemask_epi8(high))) << 32;
}

// Eight bytes from anywhere, as one word.
inline std::uint64_t load64(const unsigned char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The high bit of each byte of a word: a word without them is ASCII.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Copies ASCII from p[i] to `out` eight bytes at a time, while eight bytes are left before
// `stop`; returns where it stopped, with `out` moved past what it wrote.
inline std::size_t copyAsciiWords(const unsigned char* p, std::size_t i, std::size_t stop, char*& out)
{
    char* o = out;
    while (i + 8 <= stop && (load64(p + i) & kHighBits) == 0) {
        std::memcpy(o, p + i, 8);
        o += 8;
        i += 8;
    }
    out = o;
    return i;
}

// Where the first byte above 0x7F at or after p[i] is, or `size` when there is none: a word at a
// time, then a byte at a time. The tail of the wide scan below too.
inline std::size_t firstHighByteFrom(const unsigned char* p, std::size_t i, std::size_t size)
{
    while (i + 8 <= size && (load64(p + i) & kHighBits) == 0)
        i += 8;
    for (; i < size; ++i)
        if (p[i] & 0x80)
            return i;
    return size;
}

// The same from p[0], 64 bytes at a time, as the line scan goes, where the CPU runs AVX2.
__attribute__((target("avx2"))) inline std::size_t firstHighByteWide(const unsigned char* p, std::size_t size)
{
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        if (const std::uint64_t high = mask64(a, b))
            return i + std::size_t(__builtin_ctzll(high));
    }
    return firstHighByteFrom(p, i, size);
}

inline std::size_t firstHighByte(const unsigned char* p, std::size_t size)
{
    return hasAvx2() ? firstHighByteWide(p, size) : firstHighByteFrom(p, 0, size);
}

} // namespace qm::simd
