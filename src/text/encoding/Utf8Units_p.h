// SPDX-License-Identifier: GPL-3.0-or-later
// Writing UTF-8 from code points and from UTF-16 units, as the conversions of this library do.
// Private to the library.
#pragma once

#include "text/ByteBuffer.h"

#include <cstddef>
#include <cstdint>

namespace qm {

inline constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// Writes the UTF-8 form of code point c at out (up to four bytes); returns the end.
inline char* putUtf8(char* out, std::uint32_t c)
{
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xC0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = char(0xE0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xF0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3F));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
    return out;
}

// UTF-16 code units to UTF-8; a high surrogate at the very end is handed back through `pending`
// so that a pair split between two calls is still joined.
char* putUtf16Units(const char16_t* u, std::size_t n, char* out, char16_t& pending);

// The same, appended to `out`: what ICU gives a chunk at a time becomes UTF-8.
inline void appendUtf16Units(const char16_t* u, std::size_t n, ByteBuffer& out, char16_t& pending)
{
    char* const begin = out.reserveMore(n * 3 + 3);
    out.commit(std::size_t(putUtf16Units(u, n, begin, pending) - begin));
}

} // namespace qm
