// SPDX-License-Identifier: GPL-3.0-or-later
// The classes the control's word keys, word deletions and double clicks tell characters apart
// by, asked of the control's own word logic rather than listed here: a hidden editor in UTF-8
// is given each character between characters of known classes, and where its word selection
// stops tells the class. A block of code points is asked at once, the first time one of them
// is needed, and kept for the process.
#pragma once

#include <cstdint>
#include <string_view>

namespace qm {

enum class WordClass : std::uint8_t { Space, NewLine, Word, Punctuation };

class WordClasses
{
public:
    // The class of a code point (U+0000..U+10FFFF, no surrogate), as the control sees it in a
    // UTF-8 document. On the window's thread.
    static WordClass of(char32_t codePoint);
    // The class of the character that starts at `bytes[0]` (at most `size` bytes of it).
    static WordClass ofUtf8(const char* bytes, std::size_t size);
    // The code point that starts at `bytes[0]`, or U+FFFD where the bytes are not UTF-8.
    static char32_t decode(const char* bytes, std::size_t size);
};

} // namespace qm
