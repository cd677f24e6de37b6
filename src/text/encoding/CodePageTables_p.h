// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions of stateless code pages through lookup tables made from ICU's own answers, with
// ICU itself for whatever the tables do not hold. Private to the library.
//
// Most of a text in a code page is characters that ICU converts the same way wherever they
// stand: in a stateless converter, a character that ICU turns into one code point (or a code
// point that it turns into a few bytes) without waiting for more input is converted alike in
// any text, as long as it starts where a character starts. Such characters are looked up in
// tables made from ICU's own answers, character by character, the first time a converter is
// used; everything else (ill-formed and unmapped input, characters outside the BMP, mappings of
// several characters) is handed to ICU itself in short slices, each started and ended where no
// character is pending in the converter, so the result is ICU's to the byte.
//
// CodePageTables.cpp builds the tables, TableDecode.cpp and TableEncode.cpp convert with them,
// TableEncodeAvx2.cpp holds the encoders of 32 bytes at a time.
#pragma once

#include <cstddef>
#include <string>

struct UConverter;

namespace qm {

class ByteBuffer;
struct DecodeTable;
struct EncodeTable;

// The tables of the converter named `name` (canonical), made the first time they are asked
// for; nullptr when the converter is not one the tables can serve. Any thread may ask.
const DecodeTable* decodeTable(const std::string& name, UConverter* converter);
const EncodeTable* encodeTable(const std::string& name, UConverter* converter);

// Appends the UTF-8 form of bytes in the converter's code page, as ICU converting them in one
// go would give.
void decodeWithTable(const DecodeTable& table, UConverter* converter, const char* data, std::size_t size,
                     ByteBuffer& utf8);
// Appends the code page bytes of well-formed UTF-8, as ICU converting it in one go would give.
void encodeWithTable(const EncodeTable& table, UConverter* converter, const char* utf8, std::size_t size,
                     ByteBuffer& out);

} // namespace qm
