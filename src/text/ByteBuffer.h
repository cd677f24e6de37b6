// SPDX-License-Identifier: GPL-3.0-or-later
// A growable byte buffer that does not zero what it reserves, so that reserving room for the
// worst case costs no memory until it is written. Growth throws std::bad_alloc.
#pragma once

#include "system/HugePages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace qm {

class ByteBuffer
{
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept { swap(other); }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept
    {
        ByteBuffer(std::move(other)).swap(*this);
        return *this;
    }
    ~ByteBuffer() { std::free(data_); }

    void swap(ByteBuffer& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(smallPages_, other.smallPages_);
        std::swap(hugeHead_, other.hugeHead_);
    }

    // Keeps the buffer in ordinary pages from now on, whatever its size, but for the whole huge
    // pages within its first `hugeHead` bytes: a buffer that is mostly written that far then
    // takes the cheaper first writing of huge pages without holding much it never writes. A
    // buffer not yet made for it then starts on a huge page's bound.
    void keepSmallPages(std::size_t hugeHead = 0)
    {
        if (smallPages_ && hugeHead_ == hugeHead)
            return;
        smallPages_ = true;
        hugeHead_ = hugeHead;
        if (data_)
            advisePages();
    }

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data_, size_}; }

    void clear() { size_ = 0; }
    void release()
    {
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

    // Makes room for `extra` more bytes and returns where they go; commit() then adds
    // what was written.
    char* reserveMore(std::size_t extra)
    {
        if (extra > capacity_ - size_)
            grow(extra);
        return data_ + size_;
    }
    void commit(std::size_t written) { size_ += written; }
    void resize(std::size_t size)
    {
        if (size > capacity_)
            grow(size - size_);
        size_ = size;
    }

    void append(const char* bytes, std::size_t count)
    {
        if (count == 0)
            return;
        std::memcpy(reserveMore(count), bytes, count);
        size_ += count;
    }
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    void push_back(char c)
    {
        *reserveMore(1) = c;
        ++size_;
    }

private:
    // Big blocks ask for huge pages for the part not yet written.
    static constexpr std::size_t kAdvisedBytes = std::size_t(4) << 20;
    static constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

    void grow(std::size_t extra)
    {
        if (extra > SIZE_MAX / 2 - size_)
            throw std::bad_alloc();
        std::size_t wanted = size_ + extra;
        std::size_t next = capacity_ + capacity_ / 2;
        if (next < wanted)
            next = wanted;
        if (next < 64)
            next = 64;
        void* p = nullptr;
        if (!data_ && smallPages_ && hugeHead_ >= kHugePageBytes) {
            if (::posix_memalign(&p, kHugePageBytes, next) != 0)
                p = nullptr;
        } else {
            // realloc moves large blocks by remapping pages, without copying them.
            p = std::realloc(data_, next);
        }
        if (!p)
            throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        capacity_ = next;
        if (smallPages_)
            advisePages();
        else if (next >= kAdvisedBytes)
            adviseHugePages(data_ + size_, next - size_);
    }

    void advisePages()
    {
        adviseSmallPages(data_, capacity_);
        if (hugeHead_ > 0)
            adviseHugePages(data_, hugeHead_ < capacity_ ? hugeHead_ : capacity_);
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool smallPages_ = false;
    std::size_t hugeHead_ = 0;
};

} // namespace qm
