// CPU dispatch and the small helpers that the vector and word-at-a-time code of this library
// shares. Private to the library.
#pragma once

#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace qm::simd {

// Whether this CPU runs AVX2; asked once.
inline bool hasAvx2()
{
    static const bool supported = __builtin_cpu_supports("avx2");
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

} // namespace qm::simd
