// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions of stateless code pages through lookup tables made from ICU's own answers, with
// ICU itself for whatever the tables do not hold. Private to the library.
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
