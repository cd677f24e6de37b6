// SPDX-License-Identifier: GPL-3.0-or-later
// What a file's text will come to, from a look at part of it (LineList::estimateFileText).
#include "text/lines/LineList.h"

#include "text/encoding/CodePage.h"
#include "text/encoding/Utf8.h"
#include "text/io/FileRead.h"
#include "text/lines/LineScan_p.h"

#include <string_view>
#include <sys/stat.h>

namespace qm {

namespace {

// Files up to this size are looked at whole, bigger ones in pieces spread over them.
constexpr std::size_t kEstimateWholeBytes = std::size_t(64) << 10;
constexpr std::size_t kEstimatePieceBytes = std::size_t(16) << 10;
constexpr std::size_t kEstimatePieces = 4;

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

// The pieces of a big file, read at even offsets, so that UTF-16 is cut between its code units;
// the first at the start, the last at the end.
struct Pieces
{
    const char* bytes = nullptr; // kEstimatePieces pieces of kEstimatePieceBytes, one after the other
    std::uint64_t offsets[kEstimatePieces] = {};

    const char* piece(std::size_t k) const { return bytes + k * kEstimatePieceBytes; }
};

bool readPieces(int fd, std::uint64_t size, ByteBuffer& into, Pieces& pieces)
{
    char* const at = into.reserveMore(kEstimatePieces * kEstimatePieceBytes);
    pieces.bytes = at;
    for (std::size_t k = 0; k < kEstimatePieces; ++k) {
        pieces.offsets[k] = (size - kEstimatePieceBytes) / (kEstimatePieces - 1) * k & ~std::uint64_t(1);
        if (!readAt(fd, at + k * kEstimatePieceBytes, kEstimatePieceBytes, pieces.offsets[k]))
            return false;
    }
    return true;
}

enum class PieceForm { Utf8, Utf16Le, Utf16Be, InPage };

// What the pieces are read as, told by the first one's mark, else by all of them being UTF-8;
// `mark` is set to the mark's length.
PieceForm formOfPieces(const Pieces& pieces, const InputCodePages& codePages, std::size_t& mark)
{
    const auto* p = reinterpret_cast<const unsigned char*>(pieces.bytes);
    mark = 0;
    if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        mark = 3;
        return PieceForm::Utf8;
    }
    if ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF)) {
        mark = 2;
        return p[0] == 0xFE ? PieceForm::Utf16Be : PieceForm::Utf16Le;
    }
    if (!codePages.system().isUtf8())
        return PieceForm::InPage;
    for (std::size_t k = 0; k < kEstimatePieces; ++k) {
        const std::string_view whole = wholeUtf8(pieces.piece(k), kEstimatePieceBytes);
        if (!isWellFormedUtf8(whole.data(), whole.size()))
            return PieceForm::InPage;
    }
    return PieceForm::Utf8;
}

// The text of the pieces at its rate over the whole file; up to a NUL, which ends it.
std::uint64_t textOfPieces(const Pieces& pieces, std::uint64_t size, PieceForm form, std::size_t mark,
                           const CodePage& page, ByteBuffer& scratch)
{
    std::uint64_t text = 0, read = 0;
    for (std::size_t k = 0; k < kEstimatePieces; ++k) {
        const std::size_t skip = k == 0 ? mark : 0;
        const char* const piece = pieces.piece(k) + skip;
        const std::size_t length = kEstimatePieceBytes - skip;
        std::string_view utf8;
        if (form == PieceForm::Utf8) {
            utf8 = wholeUtf8(piece, length);
        } else {
            scratch.clear();
            if (form == PieceForm::InPage)
                page.decode(piece, length, scratch);
            else
                appendUtf16AsUtf8(piece, length, form == PieceForm::Utf16Be, scratch);
            utf8 = scratch.view();
        }
        lines::LineCounter counter;
        lines::splitLinesInto(utf8.data(), utf8.size(), counter);
        if (counter.nul) {
            const long double before =
                read > 0 ? (long double)text * (long double)pieces.offsets[k] / (long double)read : 0.0L;
            return std::uint64_t(before) + counter.bytes;
        }
        text += counter.bytes;
        read += length;
    }
    return std::uint64_t((long double)text * (long double)size / (long double)read);
}

} // namespace

std::optional<std::uint64_t> LineList::measureWhole(int fd, std::size_t size, const InputCodePages& codePages)
{
    if (!readAt(fd, fileBytes_.reserveMore(size + 1), size, 0))
        return std::nullopt;
    fileBytes_.commit(size);
    const bool wasMeasuring = measuring_;
    const std::size_t bytesBefore = bytes_;
    measuring_ = true;
    bytes_ = 0;
    const bool decoded = appendBytes(fileBytes_.data(), fileBytes_.size(), codePages);
    const std::size_t text = bytes_;
    measuring_ = wasMeasuring;
    bytes_ = bytesBefore;
    return decoded ? text : 0;
}

std::optional<std::uint64_t> LineList::estimateFileText(const char* path, const InputCodePages& codePages,
                                                        bool& exact)
{
    exact = false;
    const OpenedFile file(path);
    if (file.fd < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return std::nullopt;
    const auto size = std::uint64_t(st.st_size);

    fileBytes_.clear();
    if (size <= kEstimateWholeBytes) {
        const std::optional<std::uint64_t> text = measureWhole(file.fd, std::size_t(size), codePages);
        exact = text.has_value();
        return text;
    }
    Pieces pieces;
    if (!readPieces(file.fd, size, fileBytes_, pieces))
        return std::nullopt;
    std::size_t mark = 0;
    const PieceForm form = formOfPieces(pieces, codePages, mark);
    const CodePage& page = codePages.pageForNonUtf8(pieces.bytes, kEstimatePieces * kEstimatePieceBytes);
    return textOfPieces(pieces, size, form, mark, page, decoded_);
}

} // namespace qm
