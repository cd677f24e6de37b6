// SPDX-License-Identifier: GPL-3.0-or-later
// How a sample reads in a page: the measures of plausibility that the page chooser weighs.
#include "text/encoding/PageGuess_p.h"

#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"

#include <array>
#include <string_view>
#include <utility>

namespace qm::guess {

namespace {

// The length of the character that starts at p[i], in a CJK page of the group.
std::size_t characterLength(Group group, const unsigned char* p, std::size_t i, std::size_t size)
{
    const unsigned char c = p[i];
    const bool lead = c >= 0x81 && c <= 0xFE;
    switch (group) {
    case Group::Gb: // GB18030's four bytes: a lead, a digit, a lead, a digit
        if (!lead)
            return 1;
        return i + 1 < size && p[i + 1] >= 0x30 && p[i + 1] <= 0x39 ? 4 : 2;
    case Group::ShiftJis:
        return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
    case Group::EucJp:
        if (c == 0x8F)
            return 3;
        return c == 0x8E || (c >= 0xA1 && c <= 0xFE) ? 2 : 1;
    default: // Big5, Korean
        return lead ? 2 : 1;
    }
}

} // namespace

std::size_t wholeCharacters(Group group, const char* data, std::size_t size)
{
    if (!isCjk(group))
        return size;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    while (i < size) {
        const std::size_t length = characterLength(group, p, i, size);
        if (length > size - i)
            break;
        i += length;
    }
    return i;
}

namespace {

// The small letter of a Cyrillic or Greek capital, and Greek's accented small vowels as their plain
// forms (which the common letters are); any other character as it is.
char32_t smallForm(char32_t c)
{
    if ((c >= 0x0410 && c <= 0x042F) || (c >= 0x0391 && c <= 0x03A9))
        return c + 0x20;
    if (c >= 0x0400 && c <= 0x040F)
        return c + 0x50;
    switch (c) {
    case 0x03AC:
        return U'α';
    case 0x03AD:
        return U'ε';
    case 0x03AE:
        return U'η';
    case 0x03AF:
        return U'ι';
    case 0x03CC:
        return U'ο';
    case 0x03CD:
        return U'υ';
    default:
        return c;
    }
}

} // namespace

namespace {

// The code point of the UTF-8 sequence at p[i], moving i past it.
char32_t nextCodePoint(const unsigned char* p, std::size_t& i, std::size_t n)
{
    const char32_t c = p[i];
    if (c >= 0xF0 && i + 3 < n) {
        i += 4;
        return (c & 0x07) << 18 | char32_t(p[i - 3] & 0x3F) << 12 | char32_t(p[i - 2] & 0x3F) << 6 |
               (p[i - 1] & 0x3F);
    }
    if (c >= 0xE0 && i + 2 < n) {
        i += 3;
        return (c & 0x0F) << 12 | char32_t(p[i - 2] & 0x3F) << 6 | (p[i - 1] & 0x3F);
    }
    if (c >= 0xC0 && i + 1 < n) {
        i += 2;
        return (c & 0x1F) << 6 | (p[i - 1] & 0x3F);
    }
    ++i;
    return c;
}

// What one character above U+007F adds to caseScore.
long caseScoreOf(char32_t c, CaseCount* count)
{
    static constexpr std::u32string_view kCommon = U"оеаинтсрвлкі"
                                                   U"αοειτνσςυρηκ";
    const char32_t small = smallForm(c);
    const bool letter = small != c || (c >= 0x0430 && c <= 0x045F) || (c >= 0x03B1 && c <= 0x03CE);
    if (!letter) // box drawing, Latin letters, controls, undefined bytes
        return (c >= 0x2500 && c <= 0x25FF) || (c >= 0x00C0 && c <= 0x024F) || c < 0xA0 || c == 0xFFFD ? -4
                                                                                                       : 0;
    if (count) {
        ++count->letters;
        ++(small == c ? count->small : count->capitals);
    }
    // Two for a common letter, less one for any: positive where common letters are more than
    // half; a small letter adds a little.
    return (kCommon.find(small) != std::u32string_view::npos ? 4 : 0) - 2 + (small == c ? 1 : 0);
}

} // namespace

long caseScore(const CodePage& page, const char* data, std::size_t size, CaseCount* count)
{
    ByteBuffer utf8;
    page.decode(data, size, utf8);
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    long score = 0;
    for (std::size_t i = 0; i < n;)
        if (const char32_t c = nextCodePoint(p, i, n); c >= 0x80)
            score += caseScoreOf(c, count);
    return score;
}

namespace {

// Whether a lead byte starts the rows of punctuation and signs of a CJK page.
bool punctuationLead(Group group, unsigned char lead)
{
    switch (group) {
    case Group::Big5:
        return lead >= 0xA1 && lead <= 0xA3;
    case Group::Gb:
        return lead >= 0xA1 && lead <= 0xA9;
    case Group::ShiftJis:
        return lead >= 0x81 && lead <= 0x84;
    case Group::Korean:
    case Group::EucJp:
        return lead >= 0xA1 && lead <= 0xA8;
    default:
        return false;
    }
}

// Whether a character of two bytes is one of the common ones in plausibleCjk's sense.
bool commonCharacter(Group group, unsigned char lead, unsigned char trail)
{
    auto in = [](unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; };
    switch (group) {
    case Group::ShiftJis:
        return in(lead, 0x81, 0x98);
    case Group::EucJp:
        return (in(lead, 0xA1, 0xA5) || in(lead, 0xB0, 0xCF)) && trail >= 0xA1;
    case Group::Gb:
        return (in(lead, 0xA1, 0xA3) || in(lead, 0xB0, 0xD7)) && trail >= 0xA1;
    case Group::Big5:
        return in(lead, 0xA1, 0xC6);
    default: // Korean
        return in(lead, 0xA1, 0xC8) && trail >= 0xA1;
    }
}

} // namespace

bool plausibleCjk(const PageInfo& page, const char* data, std::size_t size, std::size_t* commonCount,
                  std::size_t* allCount)
{
    const Group group = page.group;
    size = wholeCharacters(group, data, size);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t common = 0, all = 0;
    auto asciiLetter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    bool afterLetter = false; // the character before was an ASCII letter
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            afterLetter = asciiLetter(lead);
            ++i;
            continue;
        }
        const unsigned char trail = i + 1 < size ? p[i + 1] : 0;
        ++all;
        // A letter of Latin text: a byte between ASCII letters ("ołówek"); not where the two
        // bytes are one of the page's punctuation marks, which Big5 writes with ASCII trail
        // bytes ("【Leave" is A1 69 4C …).
        if (std::exchange(afterLetter, false) && asciiLetter(trail) && !punctuationLead(group, lead)) {
            i += 2;
            continue;
        }
        if (group == Group::ShiftJis && lead >= 0xA1 && lead <= 0xDF) { // half-width katakana
            ++i;
            continue;
        }
        common += commonCharacter(group, lead, trail);
        i += 2;
    }
    if (commonCount)
        *commonCount = common;
    if (allCount)
        *allCount = all;
    return 3 * common >= 2 * all;
}

char32_t codePointOf(const CodePage& page, unsigned char byte)
{
    ByteBuffer utf8;
    const char c = char(byte);
    page.decode(&c, 1, utf8);
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    if (utf8.size() == 2)
        return char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    if (utf8.size() == 3)
        return char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    return utf8.size() == 1 ? p[0] : 0xFFFD;
}

HighBytes countHighBytes(const char* data, std::size_t size)
{
    HighBytes high;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    static constexpr auto kLatin = [] {
        std::array<bool, 256> latin{};
        for (int c = 'A'; c <= 'Z'; ++c)
            latin[std::size_t(c)] = latin[std::size_t(c) + 0x20] = true;
        return latin;
    }();
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = p[i];
        if (c < 0x80)
            continue;
        ++high.count[c - 0x80];
        high.besideLatin[c - 0x80] += (i > 0 && kLatin[p[i - 1]]) || (i + 1 < size && kLatin[p[i + 1]]);
    }
    for (const std::uint32_t n : high.count)
        high.total += n;
    return high;
}

namespace {

// What one character is in a page of a script with capitals (see LetterClasses).
std::uint8_t letterClassOf(char32_t c)
{
    static constexpr std::u32string_view kCommon = U"оеаинтсрвлкі"
                                                   U"αοειτνσςυρηκ";
    static constexpr std::u32string_view kSigns = U"\u00A0«»°·–—‘’‚“”„…№•";
    // Vowels are two fifths of Cyrillic and Greek prose; these letters together a twentieth of
    // Russian's, and hardly more of the other languages' (ъ is Bulgarian's). Hebrew, Arabic or
    // Greek read in a Cyrillic page gives fewer vowels and many of these.
    static constexpr std::u32string_view kVowels = U"аеиоуыэюяіїє"
                                                   U"αεηιουω";
    static constexpr std::u32string_view kRare = U"ъщфцэюжш";
    // What Greek's α ι ο σ become in windows-1251: a twelfth of Cyrillic prose, a third of Greek.
    static constexpr std::u32string_view kGreekLike = U"бйпу";
    const char32_t small = smallForm(c);
    auto flag = [small](std::u32string_view letters, std::uint8_t bit) {
        return letters.find(small) != std::u32string_view::npos ? bit : std::uint8_t(0);
    };
    std::uint8_t k = LetterClasses::Other;
    if ((c >= 0x0400 && c <= 0x045F) || (c >= 0x0386 && c <= 0x03CE))
        k = small == c ? LetterClasses::Small : LetterClasses::Capital;
    else if (kSigns.find(c) != std::u32string_view::npos)
        k = LetterClasses::Sign;
    return std::uint8_t(k | flag(kCommon, LetterClasses::Common) | flag(kVowels, LetterClasses::Vowel) |
                        flag(kRare, LetterClasses::Rare) | flag(kGreekLike, LetterClasses::GreekLike));
}

} // namespace

LetterClasses letterClasses(const CodePage& page)
{
    LetterClasses classes;
    for (unsigned b = 0x80; b <= 0xFF; ++b)
        classes.of[b - 0x80] = letterClassOf(codePointOf(page, static_cast<unsigned char>(b)));
    return classes;
}

bool readsAsProse(const LetterClasses& classes, const HighBytes& high, std::size_t fewestLetters, bool cased)
{
    std::size_t small = 0, capitals = 0, common = 0, other = 0, vowels = 0, rare = 0, greekLike = 0;
    std::size_t besideLatin = 0, distinct = 0;
    for (std::size_t b = 0; b < 128; ++b) {
        const std::uint32_t n = high.count[b];
        if (!n)
            continue;
        const std::uint8_t k = classes.of[b];
        switch (k & LetterClasses::Kind) {
        case LetterClasses::Small:
            small += n;
            besideLatin += high.besideLatin[b];
            ++distinct;
            break;
        case LetterClasses::Capital:
            capitals += n;
            besideLatin += high.besideLatin[b];
            ++distinct;
            break;
        case LetterClasses::Other:
            other += n;
            break;
        default:
            break;
        }
        common += k & LetterClasses::Common ? n : 0;
        vowels += k & LetterClasses::Vowel ? n : 0;
        rare += k & LetterClasses::Rare ? n : 0;
        greekLike += k & LetterClasses::GreekLike ? n : 0;
    }
    const std::size_t letters = small + capitals;
    return letters >= fewestLetters && distinct >= 4 && 64 * other <= letters &&
           (!cased || small >= 2 * capitals) && 2 * common >= letters && 10 * vowels >= 3 * letters &&
           8 * rare <= letters && 5 * greekLike <= letters && 32 * besideLatin <= letters;
}

namespace {

// What a character of two bytes is in readsAsProseCjk's sense: no character of the page at all,
// or a character, common or not, one of the language's marks or not.
enum PairKind : unsigned { Invalid = 0, Character = 1, Common = 2, Mark = 4 };

bool in(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}

unsigned kindOf(bool valid, bool common, bool mark)
{
    return valid ? Character | (common ? Common : 0u) | (mark ? Mark : 0u) : Invalid;
}

unsigned gbKind(unsigned char lead, unsigned char trail)
{
    return kindOf(in(lead, 0x81, 0xFE) && in(trail, 0x40, 0xFE) && trail != 0x7F,
                  (in(lead, 0xA1, 0xA3) || in(lead, 0xB0, 0xD7)) && trail >= 0xA1,
                  in(lead, 0xC9, 0xD7) && trail >= 0xA1);
}

unsigned big5Kind(unsigned char lead, unsigned char trail)
{
    return kindOf(in(lead, 0xA1, 0xF9) && (in(trail, 0x40, 0x7E) || in(trail, 0xA1, 0xFE)),
                  in(lead, 0xA1, 0xC6), trail < 0x80);
}

unsigned shiftJisKind(unsigned char lead, unsigned char trail)
{
    return kindOf((in(lead, 0x81, 0x9F) || in(lead, 0xE0, 0xFC)) && in(trail, 0x40, 0xFC) && trail != 0x7F,
                  in(lead, 0x81, 0x9F), lead == 0x82 || lead == 0x83);
}

unsigned eucJpKind(unsigned char lead, unsigned char trail)
{
    return kindOf((lead == 0x8E || in(lead, 0xA1, 0xFE)) && trail >= 0xA1 && trail != 0xFF,
                  in(lead, 0xA1, 0xA5) || in(lead, 0xB0, 0xF4), lead == 0xA4 || lead == 0xA5);
}

unsigned koreanKind(unsigned char lead, unsigned char trail)
{
    return kindOf(in(lead, 0x81, 0xFE) &&
                      (in(trail, 0x41, 0x5A) || in(trail, 0x61, 0x7A) || in(trail, 0x81, 0xFE)),
                  (in(lead, 0xA1, 0xA3) || in(lead, 0xB0, 0xC8)) && trail >= 0xA1,
                  in(lead, 0xB0, 0xC8) && trail >= 0xA1);
}

unsigned pairKind(Group group, unsigned char lead, unsigned char trail)
{
    switch (group) {
    case Group::Gb:
        return gbKind(lead, trail);
    case Group::Big5:
        return big5Kind(lead, trail);
    case Group::ShiftJis:
        return shiftJisKind(lead, trail);
    case Group::EucJp:
        return eucJpKind(lead, trail);
    case Group::Korean:
        return koreanKind(lead, trail);
    default:
        return Invalid;
    }
}

} // namespace

bool readsAsProseCjk(Group group, const char* data, std::size_t size)
{
    // A last character cut short is left out, as the loop takes only whole ones.
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    // Characters of two bytes (or more), the common ones among them, and the language's marks:
    // for GBK the hanzi whose reading starts with s to z (rows C9-D7), which are most of Chinese
    // text and none of hangul read as GBK; for Big5 a trail byte below 0x80, which two fifths of
    // its hanzi have and no EUC page; for the Japanese pages kana; for Korean hangul.
    std::size_t all = 0, common = 0, marks = 0, halfWidth = 0;
    // Of at most size / 2 characters, one in twenty may be no common one, one in fifty half-width.
    const std::size_t mostUncommon = size / 40, mostHalfWidth = size / 100;
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (group == Group::ShiftJis && lead >= 0xA1 && lead <= 0xDF) {
            if (++halfWidth > mostHalfWidth)
                return false;
            ++i;
            continue;
        }
        if (i + 1 >= size)
            break;
        ++all;
        if (group == Group::EucJp && lead == 0x8F) { // JIS X 0212: a rare character of three bytes
            if (i + 2 >= size || p[i + 1] < 0xA1 || p[i + 2] < 0xA1)
                return false;
            i += 3;
            continue;
        }
        const unsigned kind = pairKind(group, lead, p[i + 1]);
        if (kind == Invalid)
            return false;
        common += (kind & Common) != 0;
        marks += (kind & Mark) != 0;
        if (all - common > mostUncommon)
            return false;
        i += 2;
    }
    // Hangul are most of Korean; the other languages' marks are fewer.
    const std::size_t markShare = group == Group::Korean ? 2 : 7; // at least 1 / this of all
    return all >= 24 && 20 * common >= 19 * all && markShare * marks >= all && 50 * halfWidth <= all;
}

} // namespace qm::guess
