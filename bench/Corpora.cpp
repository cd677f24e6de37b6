// SPDX-License-Identifier: GPL-3.0-or-later
#include "Corpora.h"

#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace bench {

// Reads the whole file. word gives 0 for any offset past the end, so tables that run past the end
// give empty entries, which are skipped, and nothing is read out of range. Words are read in this
// machine's byte order.
std::vector<std::string> catalogueLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string mo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    auto word = [&](std::size_t at) {
        std::uint32_t w = 0;
        if (at + 4 <= mo.size())
            std::memcpy(&w, mo.data() + at, 4);
        return w;
    };
    // A missing file, or one whose first word is not the catalogue mark, gives an empty list.
    if (word(0) != 0x950412de)
        return lines;
    // The entry count sits at offset 8, and the offsets of the originals' and translations' tables
    // sit at 12 and 16. Each table entry is a length followed by an offset, 8 bytes per entry.
    const std::uint32_t count = word(8), originals = word(12), translations = word(16);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t olen = word(originals + 8 * i), ooff = word(originals + 8 * i + 4);
        const std::uint32_t tlen = word(translations + 8 * i), toff = word(translations + 8 * i + 4);
        // An entry is skipped if its original is empty or either of its strings runs past the
        // file's end.
        if (olen == 0 || std::size_t(ooff) + olen > mo.size() || std::size_t(toff) + tlen > mo.size())
            continue;
        const std::string original = mo.substr(ooff, olen), translation = mo.substr(toff, tlen);
        // Untranslated entries, whose text equals the original, add nothing.
        if (translation == original)
            continue;
        std::size_t from = 0;
        // Splits the translation at line ends and at NULs, which separate plural forms. The loop
        // runs one step past the end, so the last piece is taken too: "a\nb" gives "a" and "b".
        for (std::size_t i2 = 0; i2 <= translation.size(); ++i2)
            if (i2 == translation.size() || translation[i2] == '\n' || translation[i2] == '\0') {
                std::string line = translation.substr(from, i2 - from);
                from = i2 + 1;
                bool foreign = false;
                for (const char c : line)
                    foreign = foreign || static_cast<unsigned char>(c) >= 0x80;
                // Only pieces with a byte of 0x80 or above are kept, so ASCII-only lines and empty
                // pieces drop out.
                if (foreign)
                    lines.push_back(std::move(line));
            }
    }
    return lines;
}

namespace {

// Vietnamese as windows-1258 writes it: the vowel letters whole, the tone marks apart.
std::u16string vietnameseForm(const std::u16string& text)
{
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&err);
    const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
    // Decomposing can lengthen the text, so three units per input unit plus 8 are allowed. If
    // normalizing fails, the text is returned unchanged.
    std::u16string decomposed(text.size() * 3 + 8, u'\0');
    const int32_t n = unorm2_normalize(nfd, text.data(), int32_t(text.size()), decomposed.data(),
                                       int32_t(decomposed.size()), &err);
    if (U_FAILURE(err))
        return text;
    decomposed.resize(std::size_t(n));
    auto tone = [](char16_t c) { return c == 0x300 || c == 0x301 || c == 0x303 || c == 0x309 || c == 0x323; };
    std::u16string out;
    // Each base is followed by its combining marks (U+0300 to U+036F). The marks that tone accepts
    // stay separate after the letter. Any other mark joins the letter when NFC has a 16-bit
    // composition for the pair; without one, it stays separate too. For ệ, NFD gives e, U+0323,
    // U+0302: U+0302 turns e into ê, and U+0323 follows it.
    for (std::size_t i = 0; i < decomposed.size();) {
        UChar32 base = decomposed[i++];
        std::u16string tones;
        while (i < decomposed.size() && decomposed[i] >= 0x300 && decomposed[i] <= 0x36F) {
            const char16_t mark = decomposed[i++];
            if (tone(mark)) {
                tones.push_back(mark);
                continue;
            }
            const UChar32 composed = unorm2_composePair(nfc, base, mark);
            if (composed >= 0 && composed <= 0xFFFF)
                base = composed;
            else
                tones.push_back(mark);
        }
        out.push_back(char16_t(base));
        out += tones;
    }
    return out;
}

} // namespace

bool encodeExactly(const std::string& utf8Line, const char* page, bool vietnamese, std::string& out)
{
    UErrorCode err = U_ZERO_ERROR;
    // UTF-16 never needs more units than the UTF-8 has bytes, so size plus one holds any line.
    // Ill-formed UTF-8 makes the conversion fail, and the result is false.
    std::u16string u16(utf8Line.size() + 1, u'\0');
    int32_t n = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(u16.data()), int32_t(u16.size()), &n, utf8Line.data(),
                  int32_t(utf8Line.size()), &err);
    if (U_FAILURE(err))
        return false;
    u16.resize(std::size_t(n));
    if (vietnamese)
        u16 = vietnameseForm(u16);
    UConverter* cnv = ucnv_open(page, &err);
    if (U_FAILURE(err))
        return false;
    // The stop callback turns any character the page lacks into an error, so ucnv_fromUChars fails
    // and false is returned instead of a substitute being written.
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    // Room for four bytes per UTF-16 unit, plus 8.
    out.assign(u16.size() * 4 + 8, '\0');
    const int32_t m = ucnv_fromUChars(cnv, out.data(), int32_t(out.size()),
                                      reinterpret_cast<UChar*>(u16.data()), int32_t(u16.size()), &err);
    ucnv_close(cnv);
    if (U_FAILURE(err))
        return false;
    out.resize(std::size_t(m));
    return true;
}

namespace {

std::string gunzipped(const std::string& path)
{
    std::string out;
    // A file that cannot be opened gives an empty string; gzread also passes through data that is
    // not compressed.
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in)
        return out;
    char buffer[1 << 15];
    int got = 0;
    while ((got = gzread(in, buffer, sizeof buffer)) > 0)
        out.append(buffer, std::size_t(got));
    gzclose(in);
    return out;
}

// roff's names of the accented letters and signs that translations write with them (\(:u ü,
// \('e é, \(Fo «); what it names otherwise comes to nothing.
std::string specialCharacter(const std::string& name)
{
    static const std::pair<const char*, const char*> kNamed[] = {
        {"ss", "ß"}, {"Fo", "«"}, {"Fc", "»"}, {"lq", "“"},  {"rq", "”"}, {"Bq", "„"},
        {"em", "—"}, {"en", "–"}, {"aq", "'"}, {"dq", "\""}, {"bu", "•"}, {"de", "°"},
        {"co", "©"}, {"oq", "‘"}, {"cq", "’"}, {"hy", "-"}};
    // The two-letter names are looked up first: "Fo" gives «, and "em" gives the em dash.
    for (const auto& [n, character] : kNamed)
        if (name == n)
            return character;
    // An accent and a letter: \(:a ä, \('e é, \(`a à, \(^o ô, \(,c ç, \(~n ñ.
    static const std::pair<char, UChar32> kAccents[] = {{':', 0x308}, {'\'', 0x301}, {'`', 0x300},
                                                        {'^', 0x302}, {',', 0x327},  {'~', 0x303}};
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
    // Otherwise the first character picks a combining mark and NFC composes it with the second
    // character: "'e" gives é, written in UTF-8 by U8_APPEND. A pair with no precomposed form
    // gives an empty string.
    for (const auto& [accent, mark] : kAccents)
        if (name[0] == accent && U_SUCCESS(err)) {
            const UChar32 c = unorm2_composePair(nfc, UChar32(static_cast<unsigned char>(name[1])), mark);
            if (c < 0)
                return {};
            char utf8[4];
            int32_t length = 0;
            UBool error = false;
            U8_APPEND(utf8, length, 4, c, error);
            return error ? std::string() : std::string(utf8, std::size_t(length));
        }
    return {};
}

// The text of one roff line: a macro's words for the macros that set text in a font, nothing for
// other requests; the escapes of fonts, sizes and spacing left out, a few of characters made.
std::string roffText(const std::string& line)
{
    static const char* const kTextMacros[] = {"SH", "SS", "B", "I", "BR", "RB", "IR", "RI", "BI", "IB", "TP"};
    std::string text = line;
    // A line starting with . or ' is a request. The macro name comes after any spaces, and only
    // the macros in kTextMacros keep their arguments, with every double quote removed: .B "foo
    // bar" gives foo bar, while .TH gives nothing.
    if (!text.empty() && (text[0] == '.' || text[0] == '\'')) {
        std::size_t name = 1;
        while (name < text.size() && text[name] == ' ')
            ++name;
        std::size_t end = name;
        while (end < text.size() && text[end] != ' ')
            ++end;
        const std::string macro = text.substr(name, end - name);
        if (std::none_of(std::begin(kTextMacros), std::end(kTextMacros),
                         [&](const char* m) { return macro == m; }))
            return {};
        text = end < text.size() ? text.substr(end + 1) : std::string();
        text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size())
            break;
        const char e = text[i];
        if (e == '"')
            break;                  // a comment to the line's end
        if (e == 'f' || e == 's') { // \fB \f(CW \f[B] \s-1
            // \f(CW skips the parenthesis and two letters, and \f[B] skips to the closing bracket.
            // Otherwise one character is skipped, and for \s also the digits after it, so \s-12
            // and \s12 both drop out.
            if (i + 1 < text.size() && text[i + 1] == '(')
                i += 3;
            else if (i + 1 < text.size() && text[i + 1] == '[')
                i = std::min(text.size(), text.find(']', i));
            else {
                ++i;
                while (e == 's' && i + 1 < text.size() &&
                       std::isdigit(static_cast<unsigned char>(text[i + 1])))
                    ++i;
            }
        } else if (e == '(') { // a special character of two letters
            // \(xx becomes whatever specialCharacter makes of xx, which is nothing for names it
            // does not know; the two letters are skipped either way.
            if (i + 2 < text.size())
                out += specialCharacter(text.substr(i + 1, 2));
            i += 2;
        } else if (e == '[') {
            i = std::min(text.size(), text.find(']', i));
        } else if (e == '-' || e == 'e' || e == '\\') {
            out += e == '-' ? '-' : '\\';
        } else if (e == ' ' || e == '~') {
            out += ' ';
        } // \& \| \^ \c and the rest: nothing
    }
    return out;
}

bool holdsHighByte(const std::string& line)
{
    return std::any_of(line.begin(), line.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

} // namespace

std::vector<std::string> manualLines(const std::string& folder)
{
    std::vector<std::string> paths;
    std::error_code error;
    // An error from the iterator, such as a missing folder, ends the walk quietly with the files
    // found so far.
    const std::filesystem::path root = "/usr/share/man/" + folder;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file() && it->path().extension() == ".gz")
            paths.push_back(it->path().string());
    // Sorting keeps both the file order and the order of the lines the same on every run.
    std::sort(paths.begin(), paths.end()); // the same order on every run
    std::vector<std::string> lines;
    for (const std::string& path : paths) {
        const std::string roff = gunzipped(path);
        std::size_t from = 0;
        while (from < roff.size()) {
            // A last line without a newline runs to the end of the text, since find then returns
            // npos.
            const std::size_t end = std::min(roff.find('\n', from), roff.size());
            std::string line = roffText(roff.substr(from, end - from));
            from = end + 1;
            // Trailing spaces and CRs are cut after the escapes are removed, so a line that held
            // only font escapes ends up empty and is dropped.
            while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
                line.pop_back();
            if (holdsHighByte(line))
                lines.push_back(std::move(line));
        }
    }
    return lines;
}

} // namespace bench
