// SPDX-License-Identifier: GPL-3.0-or-later
#include "WordClasses.h"

#include "ScintillaCalls.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace qm {

namespace {

using Sci = QsciScintillaBase;

constexpr char32_t kLast = 0x10FFFF;
constexpr char32_t kBlock = 4096;
constexpr std::uint8_t kUnknown = 0xFF;

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

bool isSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

std::vector<std::uint8_t>& table()
{
    static std::vector<std::uint8_t> classes(std::size_t(kLast) + 1, kUnknown);
    return classes;
}

// Asks the hidden editor for the classes of the block that holds `codePoint`. Each character c
// goes in three times, after a letter, a full stop and a space, each run ended by a CR: where
// the control's word selection from the known character stops says whether c is of its class.
// One of none of them is a line end of its own (U+2028, U+2029).
void fillBlock(char32_t codePoint)
{
    static const std::unique_ptr<Sci> probe = [] {
        auto editor = std::make_unique<Sci>();
        ScintillaCalls calls(*editor);
        calls.useUtf8();
        calls.recordUndo(false);
        return editor;
    }();
    const char32_t first = codePoint / kBlock * kBlock;
    const char32_t last = std::min<char32_t>(kLast, first + kBlock - 1);
    static constexpr std::array<char, 3> kKnown = {'a', '.', ' '};
    static constexpr std::array<WordClass, 3> kKnownClass = {WordClass::Word, WordClass::Punctuation,
                                                             WordClass::Space};
    std::string text;
    std::vector<long> starts; // for each character and each known one, where the known one stands
    std::vector<long> widths;
    for (char32_t c = first; c <= last; ++c) {
        if (isSurrogate(c))
            continue;
        std::string bytes;
        appendUtf8(bytes, c);
        for (const char known : kKnown) {
            starts.push_back(long(text.size()));
            text.push_back(known);
            text += bytes;
            text.push_back('\r');
        }
        widths.push_back(long(bytes.size()));
    }
    // Appended with its length: U+0000 is among the characters.
    ScintillaCalls calls(*probe);
    calls.clearAll();
    calls.append(text.data(), text.size());
    std::vector<std::uint8_t>& classes = table();
    std::size_t k = 0;
    for (char32_t c = first; c <= last; ++c) {
        if (isSurrogate(c))
            continue;
        WordClass found = WordClass::NewLine;
        for (std::size_t i = 0; i < kKnown.size(); ++i) {
            const long at = starts[k * kKnown.size() + i];
            const long end = calls.wordEnd(at, false);
            if (end >= at + 1 + widths[k]) {
                found = kKnownClass[i];
                break;
            }
        }
        classes[c] = std::uint8_t(found);
        ++k;
    }
    calls.clearAll();
}

} // namespace

WordClass WordClasses::of(char32_t codePoint)
{
    Q_ASSERT(codePoint <= kLast && !isSurrogate(codePoint));
    if (codePoint > kLast || isSurrogate(codePoint))
        return WordClass::Space;
    std::vector<std::uint8_t>& classes = table();
    if (classes[codePoint] == kUnknown)
        fillBlock(codePoint);
    return WordClass(classes[codePoint]);
}

char32_t WordClasses::decode(const char* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80)
        return b0;
    const std::size_t width = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (width == 0 || width > size)
        return 0xFFFD;
    char32_t c = b0 & (0x7F >> width);
    for (std::size_t i = 1; i < width; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b & 0xC0) != 0x80)
            return 0xFFFD;
        c = c << 6 | (b & 0x3F);
    }
    if (c > kLast || isSurrogate(c))
        return 0xFFFD;
    return c;
}

WordClass WordClasses::ofUtf8(const char* bytes, std::size_t size)
{
    return of(decode(bytes, size));
}

} // namespace qm
