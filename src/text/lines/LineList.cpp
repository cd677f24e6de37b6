// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/lines/LineList.h"

#include "text/Simd_p.h"
#include "text/encoding/CodePage.h"
#include "text/encoding/Utf8.h"
#include "text/io/FileRead.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <immintrin.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

static_assert(std::endian::native == std::endian::little, "the line scanner reads words little-endian");

namespace qm {

using simd::hasAvx2;
using simd::mask64;

namespace {

constexpr std::size_t kBlockBytes = std::size_t(8) << 20;
constexpr std::size_t kReadPieceBytes = std::size_t(8) << 20;
constexpr std::size_t kGrowthBytes = std::size_t(8) << 20;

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

// Where splitLines() puts its text, and where only its size is counted. The line end after a
// last line that has none comes by lastLineEnd(); the text stops being split once enough()
// says so after a line end put in.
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
    void lastLineEnd() { lineEnd(); }
    void endedAtNul() {}
    bool enough() const { return false; }
};

struct LineCounter
{
    std::size_t bytes = 0;
    bool nul = false; // a NUL ended the text
    void copy(const unsigned char*, std::size_t n) { bytes += n; }
    void lineEnd() { bytes += 2; }
    void lastLineEnd() { lineEnd(); }
    void endedAtNul() { nul = true; }
    bool enough() const { return false; }
};

// Whether the text is its lines as they stand, but for a line end after the last line: stops
// at the first line end that it would have to put in before that.
struct AsItStandsCheck
{
    std::size_t bytes = 0;
    bool changed = false;
    void copy(const unsigned char*, std::size_t n) { bytes += n; }
    void lineEnd() { changed = true; }
    void lastLineEnd() { bytes += 2; }
    void endedAtNul() { changed = true; }
    bool enough() const { return changed; }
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
        if (c == '\r') {
            if (i + 1 < size && p[i + 1] == '\n') {
                ++lines;
                i += 2;
                lineStart = i;
            } else {
                flushRun(i);
                putBreak();
                runStart = lineStart = ++i;
                if (out.enough())
                    return lines;
            }
        } else if (c == '\n') {
            flushRun(i);
            putBreak();
            runStart = lineStart = ++i;
            if (out.enough())
                return lines;
        } else if (c == 0) {
            flushRun(i);
            if (i > lineStart)
                putBreak();
            out.endedAtNul();
            return lines;
        } else {
            ++i; // any other byte, the control bytes below CR among them
        }
    }
    flushRun(size);
    if (size > lineStart) {
        out.lastLineEnd();
        ++lines;
    }
    return lines;
}

// A file opened for reading, closed when it goes; fd is -1 when it could not be opened.
// O_NONBLOCK keeps open() from waiting for a FIFO's writer.
struct OpenedFile
{
    int fd;
    explicit OpenedFile(const char* path)
    {
        do {
            fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
    }
    ~OpenedFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
};

bool isContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The whole characters of a piece cut out of UTF-8 text: without the continuation bytes that it
// starts with, and without a character cut off at its end.
std::string_view wholeUtf8(const char* data, std::size_t size)
{
    std::size_t from = 0;
    while (from < size && from < 3 && isContinuation(data[from]))
        ++from;
    std::size_t to = size;
    for (std::size_t back = 1; back <= 4 && back <= to - from; ++back) {
        const auto c = static_cast<unsigned char>(data[to - back]);
        if (!isContinuation(char(c))) {
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (length > back)
                to -= back;
            break;
        }
    }
    return {data + from, to - from};
}

// A text at least this long that is already lines as the text area holds them becomes a block of
// its own where it was read or decoded, rather than a copy.
constexpr std::size_t kTakenAsItStandsBytes = std::size_t(256) << 10;

// Up to this file size, every reading buffer is made room for three bytes of text for each byte
// of the largest file: a file's bytes or its decoded text then fit whichever buffer comes back
// (a decoder asks for room for the most its input can make), and no buffer grows. That room
// costs no memory until it is written; for bigger files it may not be there to take. Such
// buffers also stay in ordinary pages: a huge page counts whole when it is written in part,
// which for a buffer of a few megabytes is much of it. Only the whole huge pages that the
// median file fills take them. Bigger buffers take huge pages throughout, whose first writing
// costs far less.
constexpr std::size_t kRoomyBufferFileBytes = std::size_t(32) << 20;

// Files up to this size are looked at whole, bigger ones in pieces spread over them.
constexpr std::size_t kEstimateWholeBytes = std::size_t(64) << 10;
constexpr std::size_t kEstimatePieceBytes = std::size_t(16) << 10;
constexpr std::size_t kEstimatePieces = 4;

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
    // O_NONBLOCK is cleared once the file is known to be a regular one.
    const OpenedFile file(path);
    const int fd = file.fd;
    if (fd < 0)
        return LoadStatus::CannotOpen;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return LoadStatus::CannotOpen;
    if (!S_ISREG(st.st_mode) || onPseudoFileSystem(fd))
        return LoadStatus::NotRegularFile;
    // Of the flags that F_SETFL sets, the file was opened with O_NONBLOCK alone.
    if (::fcntl(fd, F_SETFL, 0) != 0)
        return LoadStatus::ReadFailed;
    if (st.st_size < 0 || std::uint64_t(st.st_size) > maxSize)
        return LoadStatus::TooLarge;
    const auto expected = std::size_t(st.st_size);
    // A file may grow a little while it is read; one that goes on far past its size is no file
    // to merge, and is not read for seconds and gigabytes to find that out.
    maxSize = std::min(maxSize, expected + std::max(kGrowthBytes, expected / 16));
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

void LineList::appendSplit(const char* data, std::size_t size, ByteBuffer* holder)
{
    if (size == 0)
        return;
    if (measuring_) {
        bytes_ += splitLinesSize(data, size);
        return;
    }
    if (holder && size >= kTakenAsItStandsBytes) {
        AsItStandsCheck check;
        const std::size_t lines = splitLinesInto(data, size, check);
        if (!check.changed) {
            // The buffer becomes the block; the next file is read into one given back.
            if (data != holder->data())
                std::memmove(holder->data(), data, size);
            holder->resize(size);
            if (check.bytes > size)
                holder->append("\r\n", 2);
            blocks_.push_back(std::move(*holder));
            lines_ += lines;
            bytes_ += check.bytes;
            return;
        }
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
        readAs_ = "UTF-8 (mark)";
        appendSplit(data + 3, size - 3, holderOf(data, size));
        return true;
    }
    if (size >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        if (size == 3)
            return false;
        readAs_ = p[0] == 0xFE ? "UTF-16 BE (mark)" : "UTF-16 LE (mark)";
        ensureBuffer(decoded_);
        appendUtf16AsUtf8(data + 2, size - 2, p[0] == 0xFE, decoded_);
        appendSplit(decoded_.data(), decoded_.size(), &decoded_);
        return true;
    }
    if (codePages.system().isUtf8() && isWellFormedUtf8(data, size)) {
        readAs_ = "UTF-8";
        appendSplit(data, size, holderOf(data, size));
        return true;
    }
    ensureBuffer(decoded_);
    decodeInChosenPage(data, size, codePages);
    appendSplit(decoded_.data(), decoded_.size(), &decoded_);
    return true;
}

void LineList::decodeInChosenPage(const char* data, std::size_t size, const InputCodePages& codePages)
{
    const CodePage& desktop = codePages.pageForNonUtf8(data, size);
    // Sizes are told well enough by the desktop's page, with no detector's time.
    const CodePage* page = &desktop;
    if (!desktop.isUtf8() && codePages.guesses() && !measuring_) {
        if (!chooser_)
            chooser_ = std::make_unique<PageChooser>();
        page = &chooser_->choose(desktop, data, size);
    }
    page->decode(data, size, decoded_);
    // The names of the pages read in, found once.
    if (page != labelled_) {
        labelled_ = page;
        label_ = pageLabel(*page);
    }
    readAs_ = label_;
}

LoadStatus LineList::appendFile(const char* path, const InputCodePages& codePages, std::size_t maxFileSize,
                                const ReadProgress& progress)
{
    ensureBuffer(fileBytes_);
    const LoadStatus read = readRegularFile(path, fileBytes_, maxFileSize, progress);
    if (read != LoadStatus::Ok)
        return read;
    return appendBytes(fileBytes_.data(), fileBytes_.size(), codePages) ? LoadStatus::Ok
                                                                        : LoadStatus::BadEncoding;
}

ByteBuffer* LineList::holderOf(const char* data, std::size_t size)
{
    return data == fileBytes_.data() && size <= fileBytes_.size() ? &fileBytes_ : nullptr;
}

void LineList::ensureBuffer(ByteBuffer& buffer)
{
    buffer.clear();
    if (buffer.capacity() == 0)
        buffer.swap(spare_);
    if (roomyBuffers_)
        buffer.keepSmallPages(hugeHead_);
    buffer.reserveMore(bufferBytes_);
}

void LineList::reserveForReading(std::size_t fileBytes, std::size_t commonFileBytes)
{
    roomyBuffers_ = fileBytes <= kRoomyBufferFileBytes;
    hugeHead_ = std::min(commonFileBytes, fileBytes);
    bufferBytes_ = roomyBuffers_ ? 3 * fileBytes + 4 : fileBytes + 1;
    ensureBuffer(fileBytes_);
}

std::size_t LineList::reservedForReading(std::size_t fileBytes, std::size_t otherFileBytes)
{
    // Beyond this, the sum would not fit a size_t: no room is that big.
    constexpr std::size_t kMostCounted = SIZE_MAX / 32;
    if (fileBytes > kMostCounted || otherFileBytes > kMostCounted)
        return SIZE_MAX;
    // A decoder asks for room for three bytes of text for each byte it reads.
    const auto decoded = [](std::size_t bytes) { return 3 * bytes + 4; };
    const auto block = [&](std::size_t bytes) { return std::max(kBlockBytes, 2 * decoded(bytes) + 2); };
    const std::size_t buffers =
        fileBytes <= kRoomyBufferFileBytes ? 2 * decoded(fileBytes) : fileBytes + 1 + decoded(fileBytes);
    return buffers + block(fileBytes) + block(otherFileBytes);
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
    labelled_ = nullptr;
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

std::optional<std::uint64_t> LineList::estimateFileText(const char* path, const InputCodePages& codePages,
                                                        bool& exact)
{
    exact = false;
    const OpenedFile file(path);
    const int fd = file.fd;
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return std::nullopt;
    const auto size = std::uint64_t(st.st_size);

    fileBytes_.clear();
    if (size <= kEstimateWholeBytes) {
        if (!readAt(fd, fileBytes_.reserveMore(std::size_t(size) + 1), std::size_t(size), 0))
            return std::nullopt;
        fileBytes_.commit(std::size_t(size));
        const bool wasMeasuring = measuring_;
        const std::size_t bytesBefore = bytes_;
        measuring_ = true;
        bytes_ = 0;
        const bool decoded = appendBytes(fileBytes_.data(), fileBytes_.size(), codePages);
        const std::size_t text = bytes_;
        measuring_ = wasMeasuring;
        bytes_ = bytesBefore;
        exact = true;
        return decoded ? text : 0;
    }

    // Pieces at even offsets, so that UTF-16 is cut between its code units; the first at the
    // start, the last at the end.
    char* const pieces = fileBytes_.reserveMore(kEstimatePieces * kEstimatePieceBytes);
    std::uint64_t offsets[kEstimatePieces];
    for (std::size_t k = 0; k < kEstimatePieces; ++k) {
        offsets[k] = (size - kEstimatePieceBytes) / (kEstimatePieces - 1) * k & ~std::uint64_t(1);
        if (!readAt(fd, pieces + k * kEstimatePieceBytes, kEstimatePieceBytes, offsets[k]))
            return std::nullopt;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(pieces);
    enum class Form { Utf8, Utf16Le, Utf16Be, Page } form = Form::Page;
    std::size_t mark = 0;
    if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        form = Form::Utf8;
        mark = 3;
    } else if ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF)) {
        form = p[0] == 0xFE ? Form::Utf16Be : Form::Utf16Le;
        mark = 2;
    } else if (codePages.system().isUtf8()) {
        form = Form::Utf8;
        for (std::size_t k = 0; k < kEstimatePieces && form == Form::Utf8; ++k) {
            const std::string_view whole = wholeUtf8(pieces + k * kEstimatePieceBytes, kEstimatePieceBytes);
            if (!isWellFormedUtf8(whole.data(), whole.size()))
                form = Form::Page;
        }
    }
    const CodePage& page = codePages.pageForNonUtf8(pieces, kEstimatePieces * kEstimatePieceBytes);

    // The text of the pieces, at its rate over the whole file; up to a NUL, which ends it.
    std::uint64_t text = 0, read = 0;
    for (std::size_t k = 0; k < kEstimatePieces; ++k) {
        const std::size_t skip = k == 0 ? mark : 0;
        const char* const piece = pieces + k * kEstimatePieceBytes + skip;
        const std::size_t length = kEstimatePieceBytes - skip;
        std::string_view utf8;
        if (form == Form::Utf8) {
            utf8 = wholeUtf8(piece, length);
        } else {
            decoded_.clear();
            if (form == Form::Page)
                page.decode(piece, length, decoded_);
            else
                appendUtf16AsUtf8(piece, length, form == Form::Utf16Be, decoded_);
            utf8 = decoded_.view();
        }
        LineCounter counter;
        splitLinesInto(utf8.data(), utf8.size(), counter);
        if (counter.nul)
            return (read > 0 ? std::uint64_t((long double)text * (long double)offsets[k] / (long double)read)
                             : 0) +
                   counter.bytes;
        text += counter.bytes;
        read += length;
    }
    return std::uint64_t((long double)text * (long double)size / (long double)read);
}

void LineList::setMeasuring(bool measuring)
{
    for (ByteBuffer& block : takeBlocks())
        recycle(std::move(block));
    measuring_ = measuring;
}

} // namespace qm
