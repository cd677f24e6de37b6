// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/lines/LineList.h"

#include "text/lines/LineScan_p.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qm {

namespace {

constexpr std::size_t kBlockBytes = std::size_t(8) << 20;

// Up to this file size, every reading buffer is made room for three bytes of text for each byte
// of the largest file: a file's bytes or its decoded text then fit whichever buffer comes back
// (a decoder asks for room for the most its input can make), and no buffer grows. That room
// costs no memory until it is written; for bigger files it may not be there to take. Such
// buffers also stay in ordinary pages: a huge page counts whole when it is written in part,
// which for a buffer of a few megabytes is much of it. Only the whole huge pages that the
// median file fills take them. Bigger buffers take huge pages throughout, whose first writing
// costs far less.
constexpr std::size_t kRoomyBufferFileBytes = std::size_t(32) << 20;

} // namespace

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
        lines::AsItStandsCheck check;
        const std::size_t lines = lines::splitLinesInto(data, size, check);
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
    const TextForm form = FileDecoder::formOf(data, size, codePages);
    if (form == TextForm::Ill)
        return false;
    const bool inPlace = FileDecoder::isUtf8(form);
    if (!inPlace)
        ensureBuffer(decoded_);
    const std::string_view text = decoder_.text(form, data, size, codePages, !measuring_, decoded_);
    appendSplit(text.data(), text.size(), inPlace ? holderOf(data, size) : &decoded_);
    return true;
}

void LineList::appendLines(const char* utf8, std::size_t size)
{
    appendSplit(utf8, size, nullptr);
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
    decoder_.forgetPage();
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
