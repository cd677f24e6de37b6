// SPDX-License-Identifier: GPL-3.0-or-later
// Lines of text as the text area holds them: UTF-8, every line ended by CR LF. A file's bytes
// become lines by its byte-order mark (else as InputCodePages reads it); CR LF, a lone CR and a lone
// LF each end a line, and the first NUL ends the text.
#pragma once

#include "text/ByteBuffer.h"
#include "text/encoding/LegacyCodePage.h"
#include "text/lines/FileDecoder.h"
#include "text/lines/RegularFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// Appends the lines of UTF-8 text, each followed by CR LF, at `out`, which must have room
// for 2 * size + 2 bytes. Returns the number of lines; `out` is moved past what was written.
std::size_t splitLines(const char* data, std::size_t size, char*& out);
// The number of bytes that splitLines() writes for `data`.
std::size_t splitLinesSize(const char* data, std::size_t size);

class LineList
{
public:
    // A text at least this long that is already lines as the text area holds them becomes a
    // block of its own where it was read or decoded, rather than a copy.
    static constexpr std::size_t kTakenAsItStandsBytes = std::size_t(256) << 10;

    // Appends the lines of one file's bytes. Fails, appending nothing, on a UTF-8 mark followed
    // by ill-formed UTF-8 and on a UTF-16 mark followed by exactly one byte. Bytes without a mark
    // are read in `codePages.system()` when that is UTF-8 and they are well-formed UTF-8, else
    // in `codePages.pageForNonUtf8`.
    bool appendBytes(const char* data, std::size_t size, const InputCodePages& codePages);
    // Appends the lines of text already decoded: well-formed UTF-8 without a mark.
    void appendLines(const char* utf8, std::size_t size);
    // Reads one file and appends its lines; `maxFileSize` bounds what is read at all.
    LoadStatus appendFile(const char* path, const InputCodePages& codePages, std::size_t maxFileSize,
                          const ReadProgress& progress = {});

    // What the last file appended was read as: "UTF-8", "UTF-8 (mark)", "UTF-16 LE (mark)",
    // "UTF-16 BE (mark)" or the page's name ("GBK", "Big5" …).
    const std::string& readAs() const { return decoder_.readAs(); }
    std::size_t lineCount() const { return lines_; }
    std::size_t byteSize() const { return bytes_; }
    bool empty() const { return bytes_ == 0; }

    // Hands over the text so far in pieces, each ending at a line end; the list is then empty
    // and goes on with new pieces. A consumer may release each piece once it has taken it, so
    // the whole text need not be held twice.
    std::vector<ByteBuffer> takeBlocks();
    // Gives back a piece that was taken, so that its memory is written again rather than new
    // memory for the next piece.
    void recycle(ByteBuffer&& block);
    std::string text() const;
    void clear();
    // While measuring, what would be appended is only counted in byteSize(), with no lines and
    // no text kept: what a file's text takes is known without writing it. Switching empties
    // the list.
    void setMeasuring(bool measuring);
    // What the text of the file at `path` would most likely come to, from a look at part of it:
    // a file of up to 64 KiB is read whole and its text counted (`exact` is then set), a bigger
    // one in four pieces of 16 KiB spread over it. Nothing for a file that cannot be opened or
    // is no regular file; 0 for one whose text could not be decoded. The list's text is left as
    // it is.
    std::optional<std::uint64_t> estimateFileText(const char* path, const InputCodePages& codePages,
                                                  bool& exact);
    // For a list whose blocks are handed over and given back: makes room for reading files of
    // up to `fileBytes`, and for their decoded text, at once rather than as they come, in every
    // buffer that reads. `commonFileBytes` is what half the files come to at least (the
    // median), which the buffers are likely to be written up to.
    void reserveForReading(std::size_t fileBytes, std::size_t commonFileBytes = 0);
    // The most that reading files of up to `fileBytes` reserves in a list whose blocks are handed
    // over, once reserveForReading(fileBytes) made its room: the two reading buffers (the file's
    // bytes, their UTF-8 form), the block its lines are written to, and the block handed over
    // before, which may still be going in, from a file of up to `otherFileBytes` (the second
    // largest). A block holds twice its text: a line end may take two bytes for one.
    static std::size_t reservedForReading(std::size_t fileBytes, std::size_t otherFileBytes);
    // Gives back the memory kept for reading the next file, keeping the text.
    void releaseBuffers();

private:
    // What a file of `size` bytes open at `fd` comes to, read whole and counted.
    std::optional<std::uint64_t> measureWhole(int fd, std::size_t size, const InputCodePages& codePages);

    char* roomFor(std::size_t bytes);
    // `holder`, when given, is the list's own buffer that holds the data, which may become a block.
    void appendSplit(const char* data, std::size_t size, ByteBuffer* holder);
    ByteBuffer* holderOf(const char* data, std::size_t size);
    // Empties a reading buffer, with the room that reserveForReading() asked for; one that became
    // a block is replaced by one given back.
    void ensureBuffer(ByteBuffer& buffer);

    std::vector<ByteBuffer> blocks_;
    ByteBuffer spare_; // a piece given back, emptied
    std::size_t lines_ = 0;
    std::size_t bytes_ = 0;
    ByteBuffer fileBytes_; // the file being read
    ByteBuffer decoded_;   // its UTF-8 form, when it is not UTF-8 already
    bool measuring_ = false;
    std::size_t bufferBytes_ = 0; // what every reading buffer is made room for
    bool roomyBuffers_ = false;   // small files: room for their decoded text, in ordinary pages
    std::size_t hugeHead_ = 0;    // ...but for what the median file fills, in huge pages
    FileDecoder decoder_;
};

} // namespace qm
