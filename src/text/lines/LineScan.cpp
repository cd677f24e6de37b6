// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/lines/LineScan_p.h"

#include "text/lines/LineList.h"

#include <immintrin.h>

namespace qm {

namespace lines {

// Passes over whole 64-byte windows and returns the start of the first one it cannot pass over,
// which the caller then scans byte by byte.
__attribute__((target("avx2"))) std::size_t skipCrLfText(const unsigned char* p, std::size_t i,
                                                         std::size_t size, std::size_t& lines,
                                                         std::size_t& lineStart)
{
    using simd::mask64;
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i nul = _mm256_setzero_si256();
    while (i + 64 <= size) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        // Bytes up to CR: min(x, CR) == x.
        if (!mask64(_mm256_cmpeq_epi8(_mm256_min_epu8(a, cr), a),
                    _mm256_cmpeq_epi8(_mm256_min_epu8(b, cr), b))) {
            i += 64;
            continue;
        }
        // A NUL anywhere in the window ends the text, so it is left for the byte scan.
        if (mask64(_mm256_cmpeq_epi8(a, nul), _mm256_cmpeq_epi8(b, nul)))
            break;
        const std::uint64_t crs = mask64(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(b, cr));
        const std::uint64_t lfs = mask64(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(b, lf));
        const std::uint64_t lastCr = crs >> 63;
        // Stops on an LF with no CR just before it, or a CR (except in byte 63) with no LF just
        // after it. For example, a CR at bit 5 and an LF at bit 6 pass both tests.
        if ((lfs & ~(crs << 1)) || ((crs & ~(std::uint64_t(1) << 63)) & ~(lfs >> 1)))
            break;
        if (lfs) {
            lines += std::size_t(std::popcount(lfs));
            // If the highest LF is at bit k, countl_zero is 63 - k, so lineStart = i + k + 1, just
            // past that LF.
            lineStart = i + 64 - std::size_t(std::countl_zero(lfs));
        }
        // A CR in byte 63 becomes byte 0 of the next window, where its LF is checked.
        i += 64 - lastCr;
    }
    return i;
}

} // namespace lines

std::size_t splitLines(const char* data, std::size_t size, char*& out)
{
    lines::LineWriter writer{out};
    const std::size_t count = lines::splitLinesInto(data, size, writer);
    out = writer.o;
    return count;
}

std::size_t splitLinesSize(const char* data, std::size_t size)
{
    lines::LineCounter counter;
    // Counting runs the same scan as writing, so the size matches exactly what splitLines writes.
    lines::splitLinesInto(data, size, counter);
    return counter.bytes;
}

} // namespace qm
