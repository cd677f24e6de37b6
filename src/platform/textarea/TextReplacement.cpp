// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextReplacement.h"

#include "ScintillaCalls.h"

#include <algorithm>
#include <new>

// The loading interface of a document that no editor shows, filled from any one thread, then
// shown: Scintilla's ILoader, declared as its own header declares it (QScintilla does not
// install that header). Global, as there: the dynamic type checks go by that name.
class ILoader
{
public:
    virtual int Release() = 0;
    virtual int AddData(const char* data, std::ptrdiff_t length) = 0;
    virtual void* ConvertToDocument() = 0;
};

namespace qm {

TextReplacement::~TextReplacement()
{
    if (loader_)
        loader_->Release();
}

bool TextReplacement::reserve(std::size_t bytes)
{
    if (loader_)
        return true;
    // Two bytes more: the document moves everything to make room when its gap is down to one
    // byte, and utf8Text() asks for one (the NUL after the text).
    bytes = std::min(bytes + bytes / std::size_t(kRowBytes), kMaxTextBytes) + 2;
    try {
        loader_ = static_cast<ILoader*>(ScintillaCalls(maker_).newLoader(bytes));
    } catch (const std::bad_alloc&) {
        loader_ = nullptr;
    }
    return loader_ != nullptr;
}

bool TextReplacement::append(const char* data, std::size_t size)
{
    std::vector<std::size_t> breaks;
    cut(data, size, breaks);
    return appendCut(data, size, breaks);
}

void TextReplacement::cut(const char* data, std::size_t size, std::vector<std::size_t>& breaks)
{
    breaks.clear();
    // Soft breaks only while the text with them stays within the limit.
    if (cutBytes_ + breaker_.breaks() + size + size / std::size_t(kRowBytes) + 1 > kMaxTextBytes)
        breaker_.stop();
    const std::size_t before = breaker_.breaks();
    const long writtenBefore = breaker_.written();
    breaker_.feed(data, size, [](const char*, std::size_t) { return true; });
    for (std::size_t i = before; i < breaker_.breaks(); ++i)
        breaks.push_back(std::size_t(breaker_.at(i) - writtenBefore) - (i - before));
    cutBytes_ += size;
}

bool TextReplacement::appendCut(const char* data, std::size_t size, const std::vector<std::size_t>& breaks)
{
    Q_ASSERT(data || size == 0);
    Q_ASSERT(std::is_sorted(breaks.begin(), breaks.end()) && (breaks.empty() || breaks.back() <= size));
    if (!reserve(size))
        return false;
    const auto add = [this](const char* piece, std::size_t length) {
        return length == 0 ||
               loader_->AddData(piece, std::ptrdiff_t(length)) == QsciScintillaBase::SC_STATUS_OK;
    };
    // Short pieces go in with their soft breaks a few hundred at a time, not in a call each: a
    // long line has one every half kilobyte.
    constexpr std::size_t kShortPiece = 4096;
    constexpr std::size_t kJoinedBytes = std::size_t(256) << 10;
    const auto flush = [&] {
        const bool in = add(joined_.data(), joined_.size());
        joined_.clear();
        return in;
    };
    std::size_t from = 0;
    for (const std::size_t at : breaks) {
        if (at - from > kShortPiece) {
            if (!flush() || !add(data + from, at - from))
                return false;
        } else {
            joined_.append(data + from, at - from);
        }
        joined_.push_back('\n');
        from = at;
        if (joined_.size() >= kJoinedBytes && !flush())
            return false;
    }
    if (!flush() || !add(data + from, size - from))
        return false;
    size_ += size;
    return true;
}

void* TextReplacement::takeDocument()
{
    return loader_ ? std::exchange(loader_, nullptr)->ConvertToDocument() : nullptr;
}

} // namespace qm
