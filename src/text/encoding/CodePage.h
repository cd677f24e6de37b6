// SPDX-License-Identifier: GPL-3.0-or-later
// The system code page, through ICU. Raw bytes, no Qt.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct UConverter;

namespace qm {

class ByteBuffer;

// One character set, standing in for the Windows "ANSI" code page. Conversions never fail:
// bytes the code page does not define become what ICU makes of them (usually U+FFFD), and
// characters it cannot represent become its best-fit fallback or "?".
//
// A CodePage may be used on any thread, but by one thread at a time: each conversion resets
// and uses its own ICU converter. Threads that convert at the same time open a CodePage each
// (open() of the same name); the lookup tables behind them are shared, and safe to share.
class CodePage
{
public:
    // nullptr when ICU does not know the name.
    static std::unique_ptr<CodePage> open(std::string_view name);
    // The character set of the current locale (nl_langinfo(CODESET) after setlocale(LC_ALL, "")).
    // Plain ASCII (the C and POSIX locales) counts as UTF-8, as Qt assumes.
    static std::unique_ptr<CodePage> fromLocale();
    static std::string localeCharsetName();
    // The same for a character set's name read from the locale before (localeCharsetName()).
    static std::unique_ptr<CodePage> fromLocaleCharset(const std::string& charset);

    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    const std::string& name() const { return name_; }
    bool isUtf8() const { return utf8_; }

    // Whether text cut into pieces, each ending in a line end, converts (both ways) to the same
    // bytes piece by piece as in one go: a converter without state between characters and
    // without mappings of several characters at once. UTF-8 does.
    bool convertsPieceByPiece() const;

    // Appends the UTF-8 form of bytes in this code page.
    void decode(const char* data, std::size_t size, ByteBuffer& utf8) const;
    // Appends the bytes in this code page of well-formed UTF-8 text.
    void encode(const char* utf8, std::size_t size, ByteBuffer& out) const;

private:
    CodePage(std::string name, bool utf8, UConverter* converter);
    std::string name_;
    bool utf8_;
    UConverter* converter_; // reset before each use
};

} // namespace qm
