// SPDX-License-Identifier: GPL-3.0-or-later
// Text helpers shared by the test suites, the fuzz target and the benchmark.
#pragma once

#include <string>

namespace qm::test {

// Appends the UTF-8 form of `c` (which must be a code point: at most U+10FFFF, and the caller
// decides whether surrogates are wanted).
inline void putUtf8(std::string& s, char32_t c)
{
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
}

} // namespace qm::test
