// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the merge engine. The first byte picks the code page (UTF-8, GBK,
// windows-1252 by its value modulo 3; UTF-8 with 0x40 set reads with GBK as the legacy page),
// the rest is one file's bytes. LineList::appendBytes must agree with the plain
// decoder below on success, text and line count; the same bytes cut into two files just after
// a line end must merge to the same text as one file; and the same bytes behind 64 KiB less a
// few bytes of ASCII (so that CodePage::decode cuts its chunks inside them) must still agree.
//
// The decoder here is written to be obvious rather than fast: UTF-8 and UTF-16 are decoded one
// code point at a time by their textbook definitions, other code pages by ICU in one call, and
// lines are split on code points, not bytes.
#include "Utf8Text.h"
#include "text/encoding/CodePage.h"
#include "text/lines/LineList.h"

#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qm::test::putUtf8;

// Code points with the offset, within the decoded bytes, of the first byte each came from.
struct Decoded
{
    std::vector<char32_t> chars;
    std::vector<std::size_t> offsets;
    void add(char32_t c, std::size_t at)
    {
        chars.push_back(c);
        offsets.push_back(at);
    }
};

struct Expected
{
    bool ok = true;
    std::string text;
    std::size_t lines = 0;
    std::vector<std::size_t> lineStarts; // byte offsets (in the decoded bytes) of lines 2, 3, ...
};

// Length of the well-formed UTF-8 sequence at p[0], or 0: decode by the lead byte's pattern,
// then reject overlong forms, surrogates and anything above U+10FFFF.
std::size_t decodeUtf8Char(const unsigned char* p, std::size_t avail, char32_t& c)
{
    const unsigned char b = p[0];
    std::size_t len;
    char32_t least;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, c = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, c = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, c = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (avail < len)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[k] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return len;
}

// Whether p[0..k) can be continued into a well-formed sequence: try every second byte (when
// only the lead is given) and fill the rest with continuation bytes.
bool isSequencePrefix(const unsigned char* p, std::size_t k)
{
    for (std::size_t len = k + 1; len <= 4; ++len) {
        for (unsigned second = 0x80; second <= 0xBF; ++second) {
            unsigned char buf[4] = {0x80, 0x80, 0x80, 0x80};
            for (std::size_t i = 0; i < k; ++i)
                buf[i] = p[i];
            if (k == 1)
                buf[1] = static_cast<unsigned char>(second);
            char32_t c;
            if (decodeUtf8Char(buf, len, c) == len)
                return true;
            if (k > 1)
                break;
        }
    }
    return false;
}

bool decodeUtf8Strict(const unsigned char* p, std::size_t n, Decoded& out)
{
    for (std::size_t i = 0; i < n;) {
        char32_t c;
        const std::size_t len = decodeUtf8Char(p + i, n - i, c);
        if (len == 0)
            return false;
        out.add(c, i);
        i += len;
    }
    return true;
}

struct Utf8Counts
{
    std::size_t multiByte = 0; // well-formed sequences of two to four bytes
    std::size_t illFormed = 0; // maximal ill-formed subparts
};

// Each maximal ill-formed subpart (the longest prefix of a well-formed sequence, else one byte)
// becomes U+FFFD.
Utf8Counts decodeUtf8Lenient(const unsigned char* p, std::size_t n, Decoded& out)
{
    Utf8Counts counts;
    for (std::size_t i = 0; i < n;) {
        char32_t c;
        std::size_t len = decodeUtf8Char(p + i, n - i, c);
        counts.multiByte += len > 1;
        counts.illFormed += len == 0;
        if (len == 0) {
            c = 0xFFFD;
            len = 1;
            while (len < 3 && i + len < n && isSequencePrefix(p + i, len + 1))
                ++len;
        }
        out.add(c, i);
        i += len;
    }
    return counts;
}

void decodeUtf16(const char16_t* u, std::size_t n, const std::vector<std::size_t>& unitOffsets, Decoded& out)
{
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = u[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        const bool low = c >= 0xDC00 && c <= 0xDFFF;
        if (high && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            out.add(0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00), unitOffsets[i]);
            ++i;
            continue;
        }
        out.add(high || low ? 0xFFFD : c, unitOffsets[i]);
    }
}

void decodeUtf16Bytes(const unsigned char* p, std::size_t n, bool bigEndian, Decoded& out)
{
    std::vector<char16_t> units;
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        units.push_back(bigEndian ? char16_t(p[i] << 8 | p[i + 1]) : char16_t(p[i + 1] << 8 | p[i]));
        offsets.push_back(i);
    }
    decodeUtf16(units.data(), units.size(), offsets, out);
}

void decodeWithIcu(const char* name, const unsigned char* p, std::size_t n, Decoded& out)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &err);
    if (U_FAILURE(err))
        std::abort();
    std::vector<UChar> units(2 * n + 16);
    std::vector<int32_t> icuOffsets(units.size());
    UChar* target = units.data();
    const char* src = reinterpret_cast<const char*>(p);
    ucnv_toUnicode(cnv, &target, units.data() + units.size(), &src, src + n, icuOffsets.data(), true, &err);
    ucnv_close(cnv);
    if (U_FAILURE(err))
        std::abort();
    const std::size_t produced = std::size_t(target - units.data());
    std::vector<std::size_t> offsets(icuOffsets.begin(), icuOffsets.begin() + std::ptrdiff_t(produced));
    decodeUtf16(reinterpret_cast<const char16_t*>(units.data()), produced, offsets, out);
}

// Lines as the program splits them: up to the next CR, LF or NUL; then one CR, then one LF is
// skipped; the first NUL at a line start or inside a line ends the text.
void splitAndJoin(const Decoded& d, Expected& e)
{
    const std::vector<char32_t>& c = d.chars;
    std::size_t i = 0;
    while (i < c.size() && c[i] != 0) {
        if (i > 0)
            e.lineStarts.push_back(d.offsets[i]);
        std::size_t j = i;
        while (j < c.size() && c[j] != U'\r' && c[j] != U'\n' && c[j] != 0)
            putUtf8(e.text, c[j++]);
        e.text += "\r\n";
        ++e.lines;
        if (j < c.size() && c[j] == U'\r')
            ++j;
        if (j < c.size() && c[j] == U'\n')
            ++j;
        i = j;
    }
}

enum class Mark { None, Utf8, Utf16Le, Utf16Be };

Mark markOf(const unsigned char* p, std::size_t n)
{
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return Mark::Utf8;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
        return Mark::Utf16Le;
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
        return Mark::Utf16Be;
    return Mark::None;
}

std::size_t markLength(Mark m)
{
    return m == Mark::None ? 0 : m == Mark::Utf8 ? 3 : 2;
}

constexpr std::string_view kUtf8WithLegacyGbk = "UTF-8, legacy GBK";

Expected expect(const unsigned char* p, std::size_t n, const char* codePage)
{
    Expected e;
    Decoded d;
    const Mark mark = markOf(p, n);
    const unsigned char* body = p + markLength(mark);
    const std::size_t size = n - markLength(mark);
    switch (mark) {
    case Mark::Utf8:
        if (!decodeUtf8Strict(body, size, d)) {
            e.ok = false;
            return e;
        }
        break;
    case Mark::Utf16Le:
    case Mark::Utf16Be:
        if (size == 1) {
            e.ok = false;
            return e;
        }
        decodeUtf16Bytes(body, size, mark == Mark::Utf16Be, d);
        break;
    case Mark::None:
        if (std::string_view(codePage) == "UTF-8") {
            decodeUtf8Lenient(body, size, d);
        } else if (std::string_view(codePage) == kUtf8WithLegacyGbk) {
            // UTF-8 when it is well-formed or ten to one, else the legacy page.
            Decoded strict;
            if (decodeUtf8Strict(body, size, strict)) {
                d = strict;
            } else if (const Utf8Counts counts = decodeUtf8Lenient(body, size, d);
                       counts.multiByte < 10 * counts.illFormed) {
                d = Decoded();
                decodeWithIcu("GBK", body, size, d);
            }
        } else
            decodeWithIcu(codePage, body, size, d);
        break;
    }
    splitAndJoin(d, e);
    return e;
}

struct Result
{
    bool ok;
    std::string text;
    std::size_t lines;
};

std::string escaped(std::string_view s)
{
    std::string out;
    for (unsigned char c : s) {
        char buf[8];
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out += char(c);
        else
            std::snprintf(buf, sizeof buf, "\\x%02X", c), out += buf;
    }
    return out;
}

[[noreturn]] void mismatch(const char* what, const char* codePage, std::string_view input, const Result& got,
                           const Expected& want)
{
    std::fprintf(
        stderr,
        "%s (%s)\n  input: \"%s\"\n  got:      ok=%d lines=%zu \"%s\"\n  expected: ok=%d lines=%zu \"%s\"\n",
        what, codePage, escaped(input).c_str(), got.ok, got.lines, escaped(got.text).c_str(), want.ok,
        want.lines, escaped(want.text).c_str());
    std::abort();
}

void check(const char* what, const char* codePage, std::string_view input, const Result& got,
           const Expected& want)
{
    if (got.ok != want.ok || (want.ok && (got.text != want.text || got.lines != want.lines)))
        mismatch(what, codePage, input, got, want);
    if (!want.ok && (!got.text.empty() || got.lines != 0))
        mismatch("a failed file appended lines", codePage, input, got, want);
}

// The pages are given, not guessed: the expectation reads text without a mark in the page named,
// and the detector's choices have tests of their own.
qm::InputCodePages codePages(int which)
{
    static const std::unique_ptr<qm::CodePage> pages[] = {
        qm::CodePage::open("UTF-8"), qm::CodePage::open("GBK"), qm::CodePage::open("windows-1252")};
    if (which == 3)
        return qm::InputCodePages(*pages[0], pages[1].get()).withoutGuessing();
    return qm::InputCodePages(*pages[which]).withoutGuessing();
}

const char* const kCodePageNames[] = {"UTF-8", "GBK", "windows-1252", kUtf8WithLegacyGbk.data()};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int which = data[0] % 3 == 0 && (data[0] & 0x40) ? 3 : data[0] % 3;
    const char* const name = kCodePageNames[which];
    const qm::InputCodePages cp = codePages(which);
    const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());

    const Expected want = expect(bytes, file.size(), name);
    qm::LineList whole;
    const bool ok = whole.appendBytes(file.data(), file.size(), cp);
    check("one file", name, file, {ok, whole.text(), whole.lineCount()}, want);

    // Two files, cut at the start of a line: the first, the middle and the last such line. A
    // second file repeats the first one's mark, so that it is read in the same encoding; without
    // a mark it must not start with one. With a legacy page each file is judged on its own, so
    // the two need not be read alike.
    if (want.ok && !want.lineStarts.empty() && !cp.legacy()) {
        const Mark mark = markOf(bytes, file.size());
        const std::size_t markLen = markLength(mark);
        const std::size_t picks[] = {0, want.lineStarts.size() / 2, want.lineStarts.size() - 1};
        for (std::size_t pick : picks) {
            const std::size_t cut = markLen + want.lineStarts[pick];
            std::string second(file.substr(0, markLen));
            second += file.substr(cut);
            if (mark == Mark::None &&
                markOf(reinterpret_cast<const unsigned char*>(second.data()), second.size()) != Mark::None)
                continue;
            qm::LineList merged;
            const bool firstOk = merged.appendBytes(file.data(), cut, cp);
            const bool secondOk = merged.appendBytes(second.data(), second.size(), cp);
            check("the same bytes as two files", name, file,
                  {firstOk && secondOk, merged.text(), merged.lineCount()}, want);
        }
    }

    // Behind 64 KiB less one to four bytes of 'a', the file's first characters straddle the point
    // where CodePage::decode starts its second chunk. A run of 'a' only lengthens the first line,
    // so the expected result is that of the file behind a single 'a', with the rest of the run
    // put in front.
    if (data[0] & 0x80) {
        const std::size_t run = std::size_t(1 << 16) - 1 - ((data[0] >> 2) & 3);
        std::string padded(run, 'a');
        padded += file;
        const std::string_view shortPadded = std::string_view(padded).substr(run - 1);
        Expected paddedWant =
            expect(reinterpret_cast<const unsigned char*>(shortPadded.data()), shortPadded.size(), name);
        paddedWant.text.insert(0, run - 1, 'a');
        qm::LineList lines;
        const bool paddedOk = lines.appendBytes(padded.data(), padded.size(), cp);
        check("behind 64 KiB of ASCII", name, file, {paddedOk, lines.text(), lines.lineCount()}, paddedWant);
    }
    return 0;
}
