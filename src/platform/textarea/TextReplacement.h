// SPDX-License-Identifier: GPL-3.0-or-later
// A whole new text for the text area (TMemo::Replacement), put together on another thread while
// the control goes on showing and painting what it holds, then shown in one step: a document of
// Scintilla's own, filled through its loading interface, with the soft breaks its long lines get.
#pragma once

#include "SoftBreaks.h"

#include <cstddef>
#include <string>
#include <vector>

class QsciScintillaBase;
class TMemo;
// Scintilla's document loader (TextReplacement.cpp), by the name its own header gives it.
class ILoader;

namespace qm {

// The longest text, in UTF-8 bytes, that the text area takes.
constexpr std::size_t kMaxTextBytes = 0x7FFFFFF0;

class TextReplacement
{
public:
    ~TextReplacement();
    TextReplacement(const TextReplacement&) = delete;
    TextReplacement& operator=(const TextReplacement&) = delete;

    // Room for `bytes`, taken before the first append; appends past it make more room (which
    // costs the text once more while it moves). False when there is no memory for it.
    bool reserve(std::size_t bytes);
    // False when there is no memory for the text; the replacement is then of no more use.
    bool append(const char* data, std::size_t size);
    // append() in two halves, for a text put in from two threads: cut() tells where the soft
    // breaks go in a piece (offsets into it), on one thread; appendCut() then puts the piece in,
    // on another. Both take the pieces in the same order.
    void cut(const char* data, std::size_t size, std::vector<std::size_t>& breaks);
    bool appendCut(const char* data, std::size_t size, const std::vector<std::size_t>& breaks);
    std::size_t size() const { return size_; }

private:
    friend class ::TMemo; // makes it (TMemo::beginReplacement()) and shows its document
    explicit TextReplacement(const QsciScintillaBase& maker) : maker_(maker) {}
    // The document made, with the reference to it; nothing when none was made.
    void* takeDocument();

    const QsciScintillaBase& maker_;
    ILoader* loader_ = nullptr;
    std::size_t size_ = 0;
    std::size_t cutBytes_ = 0;
    SoftBreaker breaker_;
    std::string joined_; // pieces and their soft breaks, gathered to go in together
};

} // namespace qm
