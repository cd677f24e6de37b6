// SPDX-License-Identifier: GPL-3.0-or-later
#include "PageGuess.h"

#include "ByteBuffer.h"
#include "CodePage.h"
#include "Simd.h"

#include <uchardet/uchardet.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace qm {

namespace {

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
    Iso88595,
    Greek,
    Hebrew,
    Windows1256,
    Iso88596,
    Thai,
    None, // a page not in the table
};

// The pages a guess may lead to.
struct PageInfo
{
    const char* name; // as ICU opens it
    const char* label;
    Script script;
    Group group;
};

constexpr PageInfo kPages[] = {
    {"GBK", "GBK", Script::Cjk, Group::Gb},
    {"GB18030", "GB18030", Script::Cjk, Group::Gb},
    {"Big5", "Big5", Script::Cjk, Group::Big5},
    {"windows-932", "Shift_JIS", Script::Cjk, Group::ShiftJis},
    {"EUC-JP", "EUC-JP", Script::Cjk, Group::EucJp},
    {"windows-949", "windows-949", Script::Cjk, Group::Korean},
    {"windows-1252", "windows-1252", Script::Latin, Group::Western},
    {"ISO-8859-1", "ISO-8859-1", Script::Latin, Group::Western},
    {"ISO-8859-15", "ISO-8859-15", Script::Latin, Group::Western},
    {"windows-1250", "windows-1250", Script::Latin, Group::Central},
    {"ISO-8859-2", "ISO-8859-2", Script::Latin, Group::Central},
    {"windows-1254", "windows-1254", Script::Latin, Group::Turkish},
    {"ISO-8859-9", "ISO-8859-9", Script::Latin, Group::Turkish},
    {"windows-1257", "windows-1257", Script::Latin, Group::Baltic},
    {"ISO-8859-13", "ISO-8859-13", Script::Latin, Group::Baltic},
    {"ISO-8859-4", "ISO-8859-4", Script::Latin, Group::Baltic},
    {"windows-1258", "windows-1258", Script::Vietnamese, Group::Vietnamese},
    {"ISO-8859-3", "ISO-8859-3", Script::Latin, Group::South},
    {"ISO-8859-10", "ISO-8859-10", Script::Latin, Group::Nordic},
    {"ISO-8859-16", "ISO-8859-16", Script::Latin, Group::Romanian},
    {"windows-1251", "windows-1251", Script::Cyrillic, Group::Windows1251},
    {"KOI8-R", "KOI8-R", Script::Cyrillic, Group::Koi8},
    {"KOI8-U", "KOI8-U", Script::Cyrillic, Group::Koi8},
    {"IBM866", "IBM866", Script::Cyrillic, Group::Ibm866},
    {"ISO-8859-5", "ISO-8859-5", Script::Cyrillic, Group::Iso88595},
    {"windows-1253", "windows-1253", Script::Greek, Group::Greek},
    {"ISO-8859-7", "ISO-8859-7", Script::Greek, Group::Greek},
    {"windows-1255", "windows-1255", Script::Hebrew, Group::Hebrew},
    {"ISO-8859-8", "ISO-8859-8", Script::Hebrew, Group::Hebrew},
    {"windows-1256", "windows-1256", Script::Arabic, Group::Windows1256},
    {"ISO-8859-6", "ISO-8859-6", Script::Arabic, Group::Iso88596},
    {"windows-874", "windows-874", Script::Thai, Group::Thai},
};

// A page's entry by its canonical ICU name, whatever name it was opened by ("GBK" and
// "windows-936-2000" alike).
const PageInfo* infoOf(const CodePage& page)
{
    static const std::map<std::string, const PageInfo*> byCanonical = [] {
        std::map<std::string, const PageInfo*> known;
        for (const PageInfo& info : kPages)
            if (const auto opened = CodePage::open(info.name))
                known.emplace(opened->name(), &info);
        return known;
    }();
    const auto found = byCanonical.find(page.name());
    return found == byCanonical.end() ? nullptr : found->second;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
               return up(x) == up(y);
           });
}

// The page a detector's answer leads to; "" for none (nothing found, ASCII, the Unicode forms,
// the 7-bit and rare pages). Detectors name ISO pages for text from Windows, which is read in
// the Windows page that holds the ISO page's characters at the same bytes.
std::string pageOfAnswer(std::string_view answer)
{
    static constexpr std::pair<const char*, const char*> kAnswers[] = {
        {"GB18030", "GB18030"},
        {"GB2312", "GBK"},
        {"BIG5", "Big5"},
        {"SHIFT_JIS", "windows-932"},
        {"EUC-JP", "EUC-JP"},
        {"EUC-KR", "windows-949"},
        {"UHC", "windows-949"},
        {"WINDOWS-1252", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"ISO-8859-15", "ISO-8859-15"},
        {"WINDOWS-1250", "windows-1250"},
        {"IBM852", "windows-1250"},
        {"MAC-CENTRALEUROPE", "windows-1250"},
        {"ISO-8859-2", "ISO-8859-2"},
        {"WINDOWS-1254", "windows-1254"},
        {"ISO-8859-9", "windows-1254"},
        {"WINDOWS-1257", "windows-1257"},
        {"ISO-8859-13", "windows-1257"},
        {"ISO-8859-4", "ISO-8859-4"},
        {"WINDOWS-1258", "windows-1258"},
        {"VISCII", "windows-1258"},
        {"ISO-8859-3", "ISO-8859-3"},
        {"ISO-8859-10", "ISO-8859-10"},
        {"ISO-8859-16", "ISO-8859-16"},
        {"WINDOWS-1251", "windows-1251"},
        {"MAC-CYRILLIC", "windows-1251"},
        {"IBM855", "windows-1251"},
        {"ISO-8859-5", "ISO-8859-5"},
        {"KOI8-R", "KOI8-R"},
        {"KOI8-U", "KOI8-U"},
        {"IBM866", "IBM866"},
        {"WINDOWS-1253", "windows-1253"},
        {"ISO-8859-7", "windows-1253"},
        {"WINDOWS-1255", "windows-1255"},
        {"ISO-8859-8", "windows-1255"},
        {"ISO-8859-8-I", "windows-1255"},
        {"WINDOWS-1256", "windows-1256"},
        {"ISO-8859-6", "ISO-8859-6"},
        {"TIS-620", "windows-874"},
        {"ISO-8859-11", "windows-874"},
    };
    for (const auto& [said, page] : kAnswers)
        if (equalsIgnoringCase(answer, said))
            return page;
    return {};
}

bool holdsAnyByte(const char* data, std::size_t size, std::string_view bytes)
{
    for (std::size_t i = 0; i < size; ++i)
        if (bytes.find(data[i]) != std::string_view::npos)
            return true;
    return false;
}

bool holdsByteIn(const char* data, std::size_t size, unsigned char low, unsigned char high)
{
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c >= low && c <= high)
            return true;
    }
    return false;
}

// The length of the whole characters at the start of bytes in a page of the group: without a
// last sequence that the end cuts short. Single-byte pages have no such thing.
std::size_t wholeCharacters(Group group, const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = p[i];
        std::size_t length = 1;
        switch (group) {
        case Group::Gb: // GB18030's four bytes: a lead, a digit, a lead, a digit
            if (c >= 0x81 && c <= 0xFE)
                length = i + 1 < size && p[i + 1] >= 0x30 && p[i + 1] <= 0x39 ? 4 : 2;
            break;
        case Group::Big5:
        case Group::Korean:
            if (c >= 0x81 && c <= 0xFE)
                length = 2;
            break;
        case Group::ShiftJis:
            if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC))
                length = 2;
            break;
        case Group::EucJp:
            if (c == 0x8F)
                length = 3;
            else if (c == 0x8E || (c >= 0xA1 && c <= 0xFE))
                length = 2;
            break;
        default:
            return size;
        }
        if (length > size - i)
            break;
        i += length;
    }
    return i;
}

// How much a decoding looks like prose of a script with capitals (Cyrillic, Greek): the ten or so
// letters that make up most of such text, in either case, and small letters outnumbering
// capitals. A page of the script read as another (KOI8-R as windows-1251) gives its letters
// shuffled, and Latin letters, box drawing or controls.
long caseScore(const CodePage& page, const char* data, std::size_t size, std::size_t* letters = nullptr)
{
    ByteBuffer utf8;
    page.decode(data, size, utf8);
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    static constexpr std::u32string_view kCommon = U"оеаинтсрвлкі"
                                                   U"αοειτνσςυρηκ";
    long score = 0;
    for (std::size_t i = 0; i < n;) {
        char32_t c = p[i];
        std::size_t len = 1;
        if (c >= 0xF0 && i + 3 < n) {
            c = (c & 0x07) << 18 | char32_t(p[i + 1] & 0x3F) << 12 | char32_t(p[i + 2] & 0x3F) << 6 |
                (p[i + 3] & 0x3F);
            len = 4;
        } else if (c >= 0xE0 && i + 2 < n) {
            c = (c & 0x0F) << 12 | char32_t(p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F);
            len = 3;
        } else if (c >= 0xC0 && i + 1 < n) {
            c = (c & 0x1F) << 6 | (p[i + 1] & 0x3F);
            len = 2;
        }
        i += len;
        if (c < 0x80)
            continue;
        char32_t small = c;
        bool letter = true;
        if (c >= 0x0410 && c <= 0x042F)
            small = c + 0x20;
        else if (c >= 0x0400 && c <= 0x040F)
            small = c + 0x50;
        else if (c >= 0x0391 && c <= 0x03A9)
            small = c + 0x20;
        else if (c == 0x03AC)
            small = U'α';
        else if (c == 0x03AD)
            small = U'ε';
        else if (c == 0x03AE)
            small = U'η';
        else if (c == 0x03AF)
            small = U'ι';
        else if (c == 0x03CC)
            small = U'ο';
        else if (c == 0x03CD)
            small = U'υ';
        else if (!((c >= 0x0430 && c <= 0x045F) || (c >= 0x03B1 && c <= 0x03CE)))
            letter = false;
        if (letter && letters)
            ++*letters;
        if (letter) {
            // Two for a common letter, less one for any: positive where common letters are more
            // than half; a small letter adds a little.
            score += (kCommon.find(small) != std::u32string_view::npos ? 4 : 0) - 2 + (small == c ? 1 : 0);
        } else if ((c >= 0x2500 && c <= 0x25FF) || (c >= 0x00C0 && c <= 0x024F) || c < 0xA0 || c == 0xFFFD) {
            score -= 4;
        }
    }
    return score;
}

// Whether bytes read in a CJK page look like text of its language: the characters most text is
// written with (the first level of hanzi or kanji, kana, hangul, the common punctuation) make up
// at least two thirds of the characters of two bytes. Latin or Thai text read in a CJK page
// gives mostly rare characters, and half-width katakana in Shift_JIS.
bool plausibleCjk(const PageInfo& page, const char* data, std::size_t size,
                  std::size_t* commonCount = nullptr, std::size_t* allCount = nullptr)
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
        // A letter of Latin text: a byte between ASCII letters ("ołówek").
        if (std::exchange(afterLetter, false) && asciiLetter(trail)) {
            i += 2;
            continue;
        }
        if (group == Group::ShiftJis) {
            if (lead >= 0xA1 && lead <= 0xDF) { // half-width katakana
                ++i;
                continue;
            }
            common += lead >= 0x81 && lead <= 0x98;
        } else if (group == Group::EucJp) {
            common += ((lead >= 0xA1 && lead <= 0xA5) || (lead >= 0xB0 && lead <= 0xCF)) && trail >= 0xA1;
        } else if (group == Group::Gb) {
            common += ((lead >= 0xA1 && lead <= 0xA3) || (lead >= 0xB0 && lead <= 0xD7)) && trail >= 0xA1;
        } else if (group == Group::Big5) {
            common += (lead >= 0xA1 && lead <= 0xC6);
        } else { // Korean
            common += lead >= 0xA1 && lead <= 0xC8 && trail >= 0xA1;
        }
        i += 2;
    }
    if (commonCount)
        *commonCount = common;
    if (allCount)
        *allCount = all;
    return 3 * common >= 2 * all;
}

// Whether ISO-8859-7 has more for it than windows-1253 in text with no byte of 80-9F: Ά at B6
// (¶ in windows-1253), and ‘ ’ at A1 A2, where windows-1253 has ΅ and Ά, which starts a word.
bool isoGreekSigns(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t iso = 0, windows = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (p[i] == 0xB6 || p[i] == 0xA1)
            ++iso;
        else if (p[i] == 0xA2)
            ++(i + 1 < size && p[i + 1] >= 0xC1 ? windows : iso);
    }
    return iso > windows;
}

// One byte in a single-byte page.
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

bool readsOwnLetters(const CodePage& desktop, const CodePage& guess, const char* data, std::size_t size)
{
    bool seen[256] = {};
    for (std::size_t i = 0; i < size; ++i)
        seen[static_cast<unsigned char>(data[i])] = true;
    for (unsigned b = 0xA1; b <= 0xFF; ++b) {
        if (!seen[b])
            continue;
        const char32_t d = codePointOf(desktop, static_cast<unsigned char>(b));
        const char32_t g = codePointOf(guess, static_cast<unsigned char>(b));
        const bool sign = (d >= 0xA1 && d <= 0xBF) || d == 0xD0 || d == 0xDD || d == 0xDE || d == 0xF0 ||
                          d == 0xFD || d == 0xFE;
        if (sign && g >= 0x0100 && g <= 0x024F)
            return true;
    }
    return false;
}

bool hasCapitals(Script s)
{
    return s == Script::Cyrillic || s == Script::Greek;
}

} // namespace

struct PageChooser::Detectors
{
    uchardet_t uchardet = nullptr;
    UCharsetDetector* icu = nullptr;

    ~Detectors()
    {
        if (uchardet)
            uchardet_delete(uchardet);
        if (icu)
            ucsdet_close(icu);
    }
};

std::string pageLabel(const CodePage& page)
{
    if (page.isUtf8())
        return "UTF-8";
    const PageInfo* info = infoOf(page);
    return info ? info->label : page.name();
}

bool isCleanText(const char* utf8, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = p[i];
        if (c == 0x1A)
            return false;
        if (c == 0xC2 && i + 1 < size && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F)
            return false;
        if (c == 0xEF && i + 2 < size && p[i + 1] == 0xBF && p[i + 2] == 0xBD)
            return false;
    }
    return true;
}

std::size_t wholeCharacters(const CodePage& page, const char* data, std::size_t size)
{
    const PageInfo* info = infoOf(page);
    return info ? wholeCharacters(info->group, data, size) : size;
}

bool decodesCleanly(const CodePage& page, const char* data, std::size_t size)
{
    if (page.isUtf8())
        return false;
    ByteBuffer utf8;
    page.decode(data, wholeCharacters(page, data, size), utf8);
    return isCleanText(utf8.data(), utf8.size());
}

GuessSample guessSample(const char* data, std::size_t size, std::size_t most)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const std::size_t high = simd::firstHighByte(p, size);
    if (high == size)
        return {size, 0};
    // Any byte before the first above 0x7F starts a character, in every page.
    std::size_t begin = high;
    const std::size_t farthest = high > most / 4 ? high - most / 4 : 0;
    while (begin > farthest && p[begin - 1] != '\n' && p[begin - 1] != '\r')
        --begin;
    if (size - begin <= most)
        return {begin, size - begin};
    // A byte below 0x30 is no part of a character of two or more bytes in any page: what follows
    // it starts one.
    std::size_t afterLow = 0;
    for (std::size_t end = most; end > most / 2; --end) {
        const unsigned char c = p[begin + end - 1];
        if (c == '\n')
            return {begin, end};
        if (c < 0x30 && !afterLow)
            afterLow = end;
    }
    return {begin, afterLow ? afterLow : most};
}

PageChooser::PageChooser() : detectors_(std::make_unique<Detectors>()) {}

PageChooser::~PageChooser() = default;

const CodePage* PageChooser::page(const std::string& name)
{
    auto found = pages_.find(name);
    if (found == pages_.end())
        found = pages_.emplace(name, CodePage::open(name)).first;
    return found->second.get();
}

std::string PageChooser::uchardetAnswer(const char* sample, std::size_t size)
{
    if (!detectors_->uchardet)
        detectors_->uchardet = uchardet_new();
    uchardet_t u = detectors_->uchardet;
    if (!u)
        return {};
    uchardet_reset(u);
    if (uchardet_handle_data(u, sample, size) != 0)
        return {};
    uchardet_data_end(u);
    const char* answer = uchardet_get_charset(u);
    return answer ? answer : "";
}

std::string PageChooser::icuAnswer(const char* sample, std::size_t size)
{
    UErrorCode err = U_ZERO_ERROR;
    if (!detectors_->icu)
        detectors_->icu = ucsdet_open(&err);
    if (!detectors_->icu || U_FAILURE(err))
        return {};
    ucsdet_setText(detectors_->icu, sample, int32_t(std::min<std::size_t>(size, INT32_MAX)), &err);
    const UCharsetMatch* match = ucsdet_detect(detectors_->icu, &err);
    if (!match || U_FAILURE(err))
        return {};
    const char* name = ucsdet_getName(match, &err);
    return U_SUCCESS(err) && name ? name : "";
}

const CodePage& PageChooser::choose(const CodePage& desktop, const char* data, std::size_t whole,
                                    std::size_t sampleBytes, bool* guessed_)
{
    if (guessed_)
        *guessed_ = true;
    const GuessSample cut = guessSample(data, whole, sampleBytes);
    const char* const sample = data + cut.begin;
    const std::size_t size = cut.size;
    if (size == 0) { // ASCII reads alike in every page
        if (guessed_)
            *guessed_ = false;
        return desktop;
    }
    std::string guess = pageOfAnswer(uchardetAnswer(sample, size));
    if (guess.empty() && guessed_)
        *guessed_ = false;
    if (guess.empty())
        return desktop;

    // Pages the detectors confuse with their twins: the Windows page where its letters are the
    // ISO page's, the ISO page where the bytes show it.
    if (guess == "GB18030") {
        if (const CodePage* gbk = page("GBK"); gbk && decodesCleanly(*gbk, sample, size))
            guess = "GBK";
    } else if (guess == "windows-1253") {
        // Ά is A2 in windows-1253 and B6 (¶ there) in ISO-8859-7, whose 80-9F are controls:
        // told by the whole text, since one such letter may come late.
        const CodePage* windows = page(guess);
        if (!windows || !decodesCleanly(*windows, sample, size) ||
            (!holdsByteIn(data, whole, 0x80, 0x9F) && isoGreekSigns(data, whole)))
            guess = "ISO-8859-7";
    } else if (guess == "windows-1258") {
        // Vietnamese in windows-1258 writes its tone marks apart (CC EC DE D2 F2): without
        // them the guess is the detector's error on another Latin text.
        std::size_t tones = 0, high = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const auto c = static_cast<unsigned char>(sample[i]);
            high += c >= 0x80;
            tones += c == 0xCC || c == 0xEC || c == 0xDE || c == 0xD2 || c == 0xF2;
        }
        if (tones < 2 && 3 * tones < high)
            return desktop;
    } else if (guess == "windows-1250" || guess == "ISO-8859-2") {
        // windows-1250 has letters in 80-9F, where ISO-8859-2 has controls; ISO-8859-2 has
        // Ą Ś Ź ą ś ź where windows-1250 has signs.
        if (holdsByteIn(data, whole, 0x80, 0x9F))
            guess = "windows-1250";
        else if (holdsAnyByte(sample, size, "\xA1\xA6\xAC\xB1\xB6\xBC"))
            guess = "ISO-8859-2";
    }

    const CodePage* guessed = page(guess);
    if (!guessed || !decodesCleanly(*guessed, sample, size)) {
        if (guessed_)
            *guessed_ = false;
        return desktop;
    }

    PageInfo unknown{"", "", Script::Latin, Group::None};
    const PageInfo* g = infoOf(*guessed);
    const PageInfo* d = infoOf(desktop);
    if (!g)
        return desktop;

    // The pages of scripts with capitals are told apart by their small letters.
    bool shuffled = false; // the page is not the one the detector named, but one of its script's
    // A Cyrillic page the detector names stands unless it reads badly; its Greek guesses for
    // short texts are often KOI8-R.
    if (hasCapitals(g->script) && (g->script == Script::Greek || caseScore(*guessed, sample, size) <= 0)) {
        long best = caseScore(*guessed, sample, size);
        for (const char* other : {"windows-1251", "KOI8-R", "IBM866", "windows-1253"}) {
            const CodePage* candidate = page(other);
            if (!candidate || candidate == guessed || !decodesCleanly(*candidate, sample, size))
                continue;
            if (const long score = caseScore(*candidate, sample, size); score > best) {
                best = score;
                guessed = candidate;
                g = infoOf(*candidate);
                shuffled = true;
            }
        }
    }

    // uchardet reads short Big5 or GBK as windows-1252 or windows-1256: a CJK page in which
    // every character of two bytes is a common one is the better reading.
    if (g->group == Group::Western || g->group == Group::Windows1256) {
        const CodePage* best = nullptr;
        std::size_t bestCount = 2;
        for (const char* name : {"GBK", "Big5", "windows-932", "windows-949", "EUC-JP"}) {
            const CodePage* candidate = page(name);
            const PageInfo* info = candidate ? infoOf(*candidate) : nullptr;
            std::size_t common = 0, all = 0;
            if (!info || !plausibleCjk(*info, sample, size, &common, &all) || common != all ||
                !decodesCleanly(*candidate, sample, size))
                continue;
            if (common > bestCount || (common == bestCount && best && d && info->group == d->group)) {
                best = candidate;
                bestCount = common;
            }
        }
        if (best) {
            guessed = best;
            g = infoOf(*best);
        }
    }

    const bool desktopClean = decodesCleanly(desktop, sample, size);
    if (!desktopClean)
        return *guessed;
    if (!d)
        d = &unknown;
    if (d->group == g->group)
        return desktop;
    if (d->script == Script::Cjk)
        return g->script == Script::Cjk || !plausibleCjk(*d, sample, size) ? *guessed : desktop;
    if (hasCapitals(d->script) && hasCapitals(g->script)) {
        // Where neither reads like prose (a few capitals, units), the desktop's page stays, and
        // so it does against another page of its script that the detector did not name.
        // A dozen letters tell too little: "ЭБ ГБ КБ" is as good Greek ("έΑ ΓΑ ΚΑ").
        std::size_t letters = 0;
        const long guessScore = caseScore(*guessed, sample, size, &letters);
        if (shuffled && d->script == g->script)
            return desktop;
        if (letters < 12 && d->script != g->script)
            return desktop;
        return guessScore > 0 && guessScore > caseScore(desktop, sample, size) ? *guessed : desktop;
    }
    if (g->script != d->script)
        return *guessed;
    // Latin pages of another group: where the desktop's page reads signs (³ ¹ ±) or Icelandic
    // letters where the guess reads letters of its own (ł ą ş ğ); else not where ICU's detector
    // names the desktop's group, since uchardet reads short French or German as Central European.
    if (d->script == Script::Latin) {
        if (readsOwnLetters(desktop, *guessed, sample, size))
            return *guessed;
        const std::string second = pageOfAnswer(icuAnswer(sample, size));
        const CodePage* other = second.empty() ? nullptr : page(second);
        const PageInfo* o = other ? infoOf(*other) : nullptr;
        if (o && o->group == g->group)
            return *guessed;
        // A few words do not tell: "naïve" is no Czech "naďve".
        if (size >= 24 && (!o || o->group != d->group))
            return *guessed;
    }
    return desktop;
}

} // namespace qm
