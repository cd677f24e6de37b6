// SPDX-License-Identifier: GPL-3.0-or-later
// What the page chooser knows of its pages, and how it measures the way a sample reads in one of
// them. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

class CodePage;

namespace guess {

enum class Script { Cjk, Latin, Vietnamese, Cyrillic, Greek, Hebrew, Arabic, Thai };

// Pages that read the same text alike, as far as the guard is concerned: switching inside a
// group gains nothing. The first five are the CJK pages of two bytes.
enum class Group {
    Gb,
    Big5,
    ShiftJis,
    EucJp,
    Korean,
    Western,
    Central,
    Turkish,
    Baltic,
    Vietnamese,
    South,
    Nordic,
    Romanian,
    Windows1251,
    Koi8,
    Ibm866,
    Ibm855,
    Iso88595,
    Greek,
    Hebrew,
    Windows1256,
    Iso88596,
    Thai,
    None, // a page not in the table
};

inline bool isCjk(Group group)
{
    return group <= Group::Korean;
}

inline bool hasCapitals(Script s)
{
    return s == Script::Cyrillic || s == Script::Greek;
}

// The pages a guess may lead to.
struct PageInfo
{
    const char* name; // as ICU opens it
    const char* label;
    Script script;
    Group group;
};

// A page's entry by its canonical ICU name, whatever name it was opened by; nullptr for a page
// not in the table.
const PageInfo* infoOf(const CodePage& page);

// The page a detector's answer leads to, by its ICU name; "" for none.
std::string pageOfAnswer(std::string_view answer);

// The length of the whole characters at the start of bytes in a page of the group: without a
// last sequence that the end cuts short. Single-byte pages have no such thing.
std::size_t wholeCharacters(Group group, const char* data, std::size_t size);

// How much a decoding looks like prose of a script with capitals (Cyrillic, Greek): the ten or so
// letters that make up most of such text, in either case, and small letters outnumbering
// capitals. A page of the script read as another (KOI8-R as windows-1251) gives its letters
// shuffled, and Latin letters, box drawing or controls. `count`, when given, counts the letters.
struct CaseCount
{
    std::size_t letters = 0;
    std::size_t small = 0;
    std::size_t capitals = 0;
};
long caseScore(const CodePage& page, const char* data, std::size_t size, CaseCount* count = nullptr);

// Whether bytes read in a CJK page look like text of its language: the characters most text is
// written with (the first level of hanzi or kanji, kana, hangul, the common punctuation) make up
// at least two thirds of the characters of two bytes. Latin or Thai text read in a CJK page
// gives mostly rare characters, and half-width katakana in Shift_JIS.
bool plausibleCjk(const PageInfo& page, const char* data, std::size_t size,
                  std::size_t* commonCount = nullptr, std::size_t* allCount = nullptr);

// One byte in a single-byte page; U+FFFD where it defines none.
char32_t codePointOf(const CodePage& page, unsigned char byte);

// A sample's bytes above 0x7F, counted once for every single-byte page that judges it.
struct HighBytes
{
    std::uint32_t count[128] = {};
    std::size_t total = 0;
    std::uint32_t besideLatin[128] = {}; // of those, next to an ASCII letter, as Latin text's accents are
};
HighBytes countHighBytes(const char* data, std::size_t size);

// What each byte above 0x7F is in a single-byte page of a script with capitals.
struct LetterClasses
{
    enum : std::uint8_t {
        Other,
        Sign,
        Small,
        Capital,
        Kind = 3,
        Common = 4,
        Vowel = 8,
        Rare = 16,
        GreekLike = 32
    };
    std::uint8_t of[128] = {};
};
LetterClasses letterClasses(const CodePage& page);

// Whether a sample reads, beyond doubt, as prose in the page: the tests of the first stage, which
// no detector needs to confirm, strict enough that a text of another page fails them.
// Cyrillic (and Greek): `fewestLetters` letters or more, four of them different at least, hardly a byte that
// is no letter or common sign, small letters twice the capitals (when `cased`; text all in capitals is no
// prose, but Cyrillic still), the common letters half, vowels three tenths, the rare letters no more than an
// eighth, the letters that Greek's commonest become no more than a fifth, and no letter beside an ASCII one.
bool readsAsProse(const LetterClasses& classes, const HighBytes& high, std::size_t fewestLetters = 48,
                  bool cased = true);
// CJK: two dozen characters of two bytes or more, every one well-formed in the page, nineteen in
// twenty of them common ones, and enough of what marks the language in its page (see the
// definition).
bool readsAsProseCjk(Group group, const char* data, std::size_t size);

} // namespace guess
} // namespace qm
