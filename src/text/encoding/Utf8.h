// SPDX-License-Identifier: GPL-3.0-or-later
// Strict and lenient UTF-8, and UTF-16 to UTF-8. Raw bytes, no Qt.
#pragma once

#include <cstddef>

namespace qm {

class ByteBuffer;

// Whether the bytes are well-formed UTF-8 by the Unicode standard (no overlong forms, no
// encoded surrogates, nothing above U+10FFFF, no truncated or stray bytes).
bool isWellFormedUtf8(const char* data, std::size_t size);

// The UTF-16 code units that UTF-8 bytes make: one for each byte that starts a character (each
// byte that is not 10xxxxxx), one more for each that starts a character outside the BMP
// (11110xxx and above).
std::size_t utf16Units(const char* data, std::size_t size);

// Whether bytes that are not well-formed UTF-8 are still UTF-8 text with a few stray bytes: their
// well-formed multi-byte sequences outnumber their maximal ill-formed subparts ten to one or more.
bool isMostlyUtf8(const char* data, std::size_t size);

// Appends UTF-8 bytes, replacing each maximal ill-formed subpart by U+FFFD (as ICU does).
void appendUtf8Lenient(const char* data, std::size_t size, ByteBuffer& out);

// Appends the UTF-8 form of UTF-16 code units; an odd last byte is ignored and a lone
// surrogate, which UTF-8 cannot hold, becomes U+FFFD.
void appendUtf16AsUtf8(const char* data, std::size_t size, bool bigEndian, ByteBuffer& out);

} // namespace qm
