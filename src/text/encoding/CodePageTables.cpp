// SPDX-License-Identifier: GPL-3.0-or-later
// Building the tables: each from ICU's answers for every character alone, the first time a
// converter is used, and kept for every CodePage of its name.
#include "text/encoding/CodePageTables_p.h"

#include "text/encoding/TableLayout_p.h"

#include <unicode/ucnv.h>

#include <map>
#include <memory>
#include <mutex>

namespace qm {

namespace {

// What ICU gives for a code point alone may also be a substitution for an unmapped character;
// those stay with ICU.
inline bool plainCodePoint(UChar u)
{
    return u != 0xFFFD && u != 0x1A && (u < 0xD800 || u > 0xDFFF);
}

bool statelessConverter(UConverter* converter)
{
    switch (ucnv_getType(converter)) {
    case UCNV_SBCS:
    case UCNV_DBCS:
    case UCNV_MBCS:
    case UCNV_LATIN_1:
        return true;
    default:
        return false;
    }
}

// ICU's units for `n` bytes given alone, or nothing when it would wait for more bytes.
std::size_t unitsAlone(UConverter* converter, const char* bytes, std::size_t n, UChar (&units)[8],
                       bool& waits)
{
    ucnv_resetToUnicode(converter);
    UChar* target = units;
    const char* src = bytes;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, units + 8, &src, bytes + n, nullptr, false, &err);
    UErrorCode pendingErr = U_ZERO_ERROR;
    waits = ucnv_toUCountPending(converter, &pendingErr) != 0;
    if (U_FAILURE(err) || U_FAILURE(pendingErr) || src != bytes + n) {
        waits = false;
        return 8; // no use
    }
    return std::size_t(target - units);
}

std::unique_ptr<DecodeTable> makeDecodeTable(UConverter* converter)
{
    auto table = std::make_unique<DecodeTable>();
    table->pairs.assign(256, 0);
    bool lead[256] = {};
    UChar units[8];
    for (unsigned b = 0; b < 256; ++b) {
        const char byte = char(b);
        bool waits;
        const std::size_t n = unitsAlone(converter, &byte, 1, units, waits);
        if (n == 1 && !waits && plainCodePoint(units[0]))
            table->single[b] = packUtf8(units[0]);
        else if (n == 0 && waits)
            lead[b] = true;
        if (b < 0x80 && table->single[b] != packUtf8(b))
            table->asciiAsItself = false;
    }
    for (unsigned b = 0; b < 256; ++b) {
        if (!lead[b])
            continue;
        const std::size_t at = table->pairs.size();
        table->rowAt[b] = std::uint32_t(at);
        table->pairs.resize(at + 256);
        for (unsigned t = 0; t < 256; ++t) {
            const char bytes[2] = {char(b), char(t)};
            bool waits;
            const std::size_t n = unitsAlone(converter, bytes, 2, units, waits);
            if (n == 1 && !waits && plainCodePoint(units[0]))
                table->pairs[at + t] = packUtf8(units[0]);
        }
    }
    ucnv_resetToUnicode(converter);
    return table;
}

std::unique_ptr<EncodeTable> makeEncodeTable(UConverter* converter)
{
    auto table = std::make_unique<EncodeTable>();
    table->bmp.assign(0x10000, 0);
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        ucnv_resetFromUnicode(converter);
        const UChar unit = UChar(c);
        const UChar* src = &unit;
        char bytes[8];
        char* target = bytes;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_fromUnicode(converter, &target, bytes + sizeof bytes, &src, &unit + 1, nullptr, false, &err);
        UErrorCode pendingErr = U_ZERO_ERROR;
        const bool waits = ucnv_fromUCountPending(converter, &pendingErr) != 0;
        const std::size_t n = std::size_t(target - bytes);
        if (U_SUCCESS(err) && U_SUCCESS(pendingErr) && !waits && src == &unit + 1 && n >= 1 && n <= 3)
            table->bmp[c] = packBytes(bytes, n);
    }
    for (std::uint32_t c = 0; c < 0x80; ++c)
        if (table->bmp[c] != packBytes(reinterpret_cast<const char*>(&c), 1))
            table->asciiAsItself = false;
    if (table->asciiAsItself && (table->bmp[0x4E00] >> 24) == 2) {
        table->pairs.assign(0x10001, 0);
        for (std::uint32_t c = 0x800; c < 0x10000; ++c)
            if ((table->bmp[c] >> 24) == 2)
                table->pairs[c] = std::uint16_t(table->bmp[c] & 0xFFFF);
    }
    ucnv_resetFromUnicode(converter);
    return table;
}

// The tables of each converter, by its canonical name; every CodePage of one name has the same
// settings, so they serve all of them.
struct ConverterTables
{
    bool decodeMade = false;
    bool encodeMade = false;
    std::unique_ptr<DecodeTable> decode;
    std::unique_ptr<EncodeTable> encode;
};

std::mutex tablesMutex;

ConverterTables& tablesFor(const std::string& name)
{
    static std::map<std::string, ConverterTables> all;
    return all[name];
}

} // namespace

const DecodeTable* decodeTable(const std::string& name, UConverter* converter)
{
    // Many small files in a row are decoded in one code page.
    thread_local std::string lastName;
    thread_local const DecodeTable* lastTable = nullptr;
    if (lastTable && name == lastName)
        return lastTable;
    const std::lock_guard<std::mutex> lock(tablesMutex);
    ConverterTables& t = tablesFor(name);
    if (!t.decodeMade) {
        if (statelessConverter(converter))
            t.decode = makeDecodeTable(converter);
        t.decodeMade = true;
    }
    if (t.decode) {
        lastName = name;
        lastTable = t.decode.get();
    }
    return t.decode.get();
}

const EncodeTable* encodeTable(const std::string& name, UConverter* converter)
{
    const std::lock_guard<std::mutex> lock(tablesMutex);
    ConverterTables& t = tablesFor(name);
    if (!t.encodeMade) {
        if (statelessConverter(converter))
            t.encode = makeEncodeTable(converter);
        t.encodeMade = true;
    }
    return t.encode.get();
}

} // namespace qm
