#include "LineList.h"

#include "CodePage.h"
#include "Simd.h"
#include "Utf8.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <immintrin.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(std::endian::native == std::endian::little, "the line scanner reads words little-endian");

namespace qm {

using simd::hasAvx2;
using simd::mask64;

namespace {

constexpr std::size_t kBlockBytes = std::size_t(8) << 20;
constexpr std::size_t kReadPieceBytes = std::size_t(8) << 20;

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
// split between two.
__attribute__((target("avx2"))) std::size_t skipCrLfText(const unsigned char* p, std::size_t i,
                                                         std::size_t size, std::size_t& lines,
                                                         std::size_t& lineStart)
{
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
        if (mask64(_mm256_cmpeq_epi8(a, nul), _mm256_cmpeq_epi8(b, nul)))
            break;
        const std::uint64_t crs = mask64(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(b, cr));
        const std::uint64_t lfs = mask64(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(b, lf));
        const std::uint64_t lastCr = crs >> 63;
        if ((lfs & ~(crs << 1)) || ((crs & ~(std::uint64_t(1) << 63)) & ~(lfs >> 1)))
            break;
        if (lfs) {
            lines += std::size_t(std::popcount(lfs));
            lineStart = i + 64 - std::size_t(std::countl_zero(lfs));
        }
        i += 64 - lastCr;
    }
    return i;
}

// Where splitLines() puts its text, and where only its size is counted.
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
};

struct LineCounter
{
    std::size_t bytes = 0;
    void copy(const unsigned char*, std::size_t n) { bytes += n; }
    void lineEnd() { bytes += 2; }
};

template <class Out> std::size_t splitLinesInto(const char* data, std::size_t size, Out& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0, runStart = 0, lineStart = 0, lines = 0;
    // Runs of lines already ended by CR LF are copied as they stand.
    auto flushRun = [&](std::size_t upTo) { out.copy(p + runStart, upTo - runStart); };
    auto putBreak = [&] {
        out.lineEnd();
        ++lines;
    };
    const bool wide = hasAvx2();
    std::size_t byteByByteUntil = 0;
    while (i < size) {
        if (wide && i >= byteByByteUntil && i + 64 <= size) {
            i = skipCrLfText(p, i, size, lines, lineStart);
            // What made it stop is taken byte by byte.
            byteByByteUntil = i + 64;
            continue;
        }
        if (i + 8 <= size) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            const std::uint64_t marks = controlBytes(w);
            if (!marks) {
                i += 8;
                continue;
            }
            i += std::size_t(std::countr_zero(marks)) >> 3;
        }
        const unsigned char c = p[i];
        if (c > '\r') {
            ++i;
        } else if (c == '\r') {
            if (i + 1 < size && p[i + 1] == '\n') {
                ++lines;
                i += 2;
                lineStart = i;
            } else {
                flushRun(i);
                putBreak();
                runStart = lineStart = ++i;
            }
        } else if (c == '\n') {
            flushRun(i);
            putBreak();
            runStart = lineStart = ++i;
        } else if (c == 0) {
            flushRun(i);
            if (i > lineStart)
                putBreak();
            return lines;
        } else {
            ++i;
        }
    }
    flushRun(size);
    if (size > lineStart)
        putBreak();
    return lines;
}

} // namespace

std::size_t splitLines(const char* data, std::size_t size, char*& out)
{
    LineWriter writer{out};
    const std::size_t lines = splitLinesInto(data, size, writer);
    out = writer.o;
    return lines;
}

std::size_t splitLinesSize(const char* data, std::size_t size)
{
    LineCounter counter;
    splitLinesInto(data, size, counter);
    return counter.bytes;
}

LoadStatus readRegularFile(const char* path, ByteBuffer& contents, std::size_t maxSize,
                           const ReadProgress& progress)
{
    contents.clear();
    // O_NONBLOCK keeps open() from waiting for a FIFO's writer; it is cleared once the file is
    // known to be a regular one.
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return LoadStatus::CannotOpen;
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return LoadStatus::CannotOpen;
    if (!S_ISREG(st.st_mode))
        return LoadStatus::NotRegularFile;
    // Of the flags that F_SETFL sets, the file was opened with O_NONBLOCK alone.
    if (::fcntl(fd, F_SETFL, 0) != 0)
        return LoadStatus::ReadFailed;
    if (st.st_size < 0 || std::uint64_t(st.st_size) > maxSize)
        return LoadStatus::TooLarge;
    const auto expected = std::size_t(st.st_size);
    contents.reserveMore(expected + 1);
    for (;;) {
        // One byte more than fstat tells, so that the end shows without another read; a big
        // file in pieces, so that its reader hears of the progress and may stop.
        const std::size_t room = contents.size() < expected
                                     ? std::min(expected - contents.size() + 1, kReadPieceBytes)
                                     : std::size_t(1) << 16;
        char* at = contents.reserveMore(room);
        ssize_t got = ::read(fd, at, room);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return LoadStatus::ReadFailed;
        }
        if (got == 0)
            break;
        contents.commit(std::size_t(got));
        if (contents.size() > maxSize)
            return LoadStatus::TooLarge; // grew while being read
        if (progress && !progress(contents.size()))
            return LoadStatus::Stopped;
        // Less than was asked for, and just what fstat told: the end, without another read.
        if (std::size_t(got) < room && contents.size() == expected)
            break;
    }
    return LoadStatus::Ok;
}

char* LineList::roomFor(std::size_t bytes)
{
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < bytes) {
        ByteBuffer block;
        if (spare_.capacity() >= bytes)
            block.swap(spare_);
        block.reserveMore(std::max(bytes, kBlockBytes));
        blocks_.push_back(std::move(block));
    }
    return blocks_.back().data() + blocks_.back().size();
}

void LineList::appendSplit(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    if (measuring_) {
        bytes_ += splitLinesSize(data, size);
        return;
    }
    char* const begin = roomFor(2 * size + 2);
    char* end = begin;
    lines_ += splitLines(data, size, end);
    blocks_.back().commit(std::size_t(end - begin));
    bytes_ += std::size_t(end - begin);
}

bool LineList::appendBytes(const char* data, std::size_t size, const InputCodePages& codePages)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        if (!isWellFormedUtf8(data + 3, size - 3))
            return false;
        appendSplit(data + 3, size - 3);
        return true;
    }
    if (size >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        if (size == 3)
            return false;
        decoded_.clear();
        appendUtf16AsUtf8(data + 2, size - 2, p[0] == 0xFE, decoded_);
        appendSplit(decoded_.data(), decoded_.size());
        return true;
    }
    if (codePages.system().isUtf8() && isWellFormedUtf8(data, size)) {
        appendSplit(data, size);
        return true;
    }
    decoded_.clear();
    codePages.pageForNonUtf8(data, size).decode(data, size, decoded_);
    appendSplit(decoded_.data(), decoded_.size());
    return true;
}

LoadStatus LineList::appendFile(const char* path, const InputCodePages& codePages, std::size_t maxFileSize,
                                const ReadProgress& progress)
{
    const LoadStatus read = readRegularFile(path, fileBytes_, maxFileSize, progress);
    if (read != LoadStatus::Ok)
        return read;
    return appendBytes(fileBytes_.data(), fileBytes_.size(), codePages) ? LoadStatus::Ok
                                                                        : LoadStatus::BadEncoding;
}

std::vector<ByteBuffer> LineList::takeBlocks()
{
    std::vector<ByteBuffer> taken;
    taken.swap(blocks_);
    lines_ = bytes_ = 0;
    return taken;
}

void LineList::recycle(ByteBuffer&& block)
{
    if (block.capacity() > spare_.capacity()) {
        spare_ = std::move(block);
        spare_.clear();
    }
}

std::string LineList::text() const
{
    std::string all;
    all.reserve(bytes_);
    for (const ByteBuffer& b : blocks_)
        all.append(b.data(), b.size());
    return all;
}

void LineList::clear()
{
    blocks_.clear();
    lines_ = bytes_ = 0;
    releaseBuffers();
}

void LineList::releaseBuffers()
{
    spare_.release();
    fileBytes_.release();
    decoded_.release();
}

void LineList::setMeasuring(bool measuring)
{
    for (ByteBuffer& block : takeBlocks())
        recycle(std::move(block));
    measuring_ = measuring;
}

} // namespace qm
