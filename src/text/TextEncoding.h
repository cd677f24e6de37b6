// Text encodings: the system code page (through ICU), strict and lenient UTF-8, UTF-16.
// Everything here works on raw bytes and needs no Qt, so it can be tested and measured alone.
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
class CodePage
{
public:
    // nullptr when ICU does not know the name.
    static std::unique_ptr<CodePage> open(std::string_view name);
    // The character set of the current locale (nl_langinfo(CODESET) after setlocale(LC_ALL, "")).
    // Plain ASCII (the C and POSIX locales) counts as UTF-8, as Qt assumes.
    static std::unique_ptr<CodePage> fromLocale();
    static std::string localeCharsetName();

    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    const std::string& name() const { return name_; }
    bool isUtf8() const { return utf8_; }

    // Appends the UTF-8 form of bytes in this code page.
    void decode(const char* data, std::size_t size, ByteBuffer& utf8) const;
    // Appends the bytes in this code page of well-formed UTF-8 text.
    void encode(const char* utf8, std::size_t size, ByteBuffer& out) const;

private:
    CodePage(std::string name, bool utf8, UConverter* converter);
    std::string name_;
    bool utf8_;
    UConverter* converter_; // reset before each use; the program has one thread
};

// Whether the bytes are well-formed UTF-8 by the Unicode standard (no overlong forms, no
// encoded surrogates, nothing above U+10FFFF, no truncated or stray bytes).
bool isWellFormedUtf8(const char* data, std::size_t size);

// Whether bytes that are not well-formed UTF-8 are still UTF-8 text with a few stray bytes: their
// well-formed multi-byte sequences outnumber their maximal ill-formed subparts ten to one or more.
bool isMostlyUtf8(const char* data, std::size_t size);

// Appends UTF-8 bytes, replacing each maximal ill-formed subpart by U+FFFD (as ICU does).
void appendUtf8Lenient(const char* data, std::size_t size, ByteBuffer& out);

// Appends the UTF-8 form of UTF-16 code units; an odd last byte is ignored and a lone
// surrogate, which UTF-8 cannot hold, becomes U+FFFD.
void appendUtf16AsUtf8(const char* data, std::size_t size, bool bigEndian, ByteBuffer& out);

} // namespace qm
