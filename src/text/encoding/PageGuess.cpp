// SPDX-License-Identifier: GPL-3.0-or-later
// The page chooser: the sample the detectors look at, the detectors, and the stages of choose().
#include "text/encoding/PageGuess.h"

#include "text/ByteBuffer.h"
#include "text/Simd_p.h"
#include "text/encoding/CodePage.h"
#include "text/encoding/PageGuess_p.h"

#include <uchardet/uchardet.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace qm {

using namespace guess;

namespace {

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

// Whether a windows-1258 guess has the tone marks that Vietnamese in windows-1258 writes apart
// (CC EC DE D2 F2): without them the guess is the detector's error on another Latin text.
bool vietnameseTones(const char* data, std::size_t size)
{
    std::size_t tones = 0, high = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        high += c >= 0x80;
        tones += c == 0xCC || c == 0xEC || c == 0xDE || c == 0xD2 || c == 0xF2;
    }
    return tones >= 2 || 3 * tones >= high;
}

std::size_t distinctHighBytes(const char* data, std::size_t size)
{
    bool seen[128] = {};
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < size; ++i)
        if (const auto c = static_cast<unsigned char>(data[i]); c >= 0x80 && !seen[c - 0x80]) {
            seen[c - 0x80] = true;
            ++distinct;
        }
    return distinct;
}

// Whether a sample has Hungarian's ő ű (õ û in the Western pages, where they are rare) and no ã,
// which Portuguese, the Western language with õ, writes as well.
bool readsHungarianBytes(const char* data, std::size_t size)
{
    return holdsAnyByte(data, size, "\xF5\xFB\xD5\xDB") && !holdsAnyByte(data, size, "\xE3\xC3");
}

// The same for a Central European guess.
bool readsHungarian(const PageInfo& guess, const char* data, std::size_t size)
{
    return guess.group == Group::Central && readsHungarianBytes(data, size);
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

// One call of choose(): the text, its sample, and the guess as the stages leave it.
struct PageChooser::Choice
{
    PageChooser& chooser;
    const CodePage& desktop;
    const PageInfo& d;
    const char* data; // the whole text
    std::size_t whole;
    const char* sample;
    std::size_t size;
    std::string guessName;
    const CodePage* guess = nullptr;
    const PageInfo* g = nullptr;
    bool shuffled = false; // the guess is no page the detector named, but one of its script's

    const CodePage* plainReading();
    bool detectorsGuess();
    bool twinPages();
    void greekTwin();
    bool openGuess();
    void caseReading();
    void cjkReading();
    const CodePage& guard();
    const CodePage& betweenCapitalScripts();
    const CodePage& betweenLatinPages();
};

// Strategy. The desktop's page stands unless the evidence for another is good; the stages, in
// order, each a function below:
//  0) plainReading: a sample that reads beyond doubt as prose in the desktop's page keeps it,
//     and one that reads so in exactly one of the pages tried first takes that page; neither
//     detector runs (they take nearly all the time, and a merge reads thousands of files);
//  1) detectorsGuess: uchardet's answer, as the page that reads such text; none keeps the
//     desktop's page;
//  2) twinPages: the pages the detectors confuse with their twins (GBK and GB18030,
//     windows-1253 and ISO-8859-7, windows-1250 and ISO-8859-2; windows-1258 without tone marks);
//  3) openGuess: a guess that does not decode the sample cleanly keeps the desktop's page;
//  4) caseReading: pages of scripts with capitals, told apart by their small letters;
//  5) cjkReading: a windows-1252 or windows-1256 guess gives way to a CJK page in which every
//     character of two bytes is a common one (uchardet's error on short Big5 and GBK);
//  6) guard: whether the guess overrules the desktop's page, which keeps it where the guess is
//     one of the detectors' known errors.
const CodePage& PageChooser::choose(const CodePage& desktop, const char* data, std::size_t whole,
                                    std::size_t sampleBytes)
{
    const GuessSample cut = guessSample(data, whole, sampleBytes);
    if (cut.size == 0) // ASCII reads alike in every page
        return desktop;
    static const PageInfo unknown{"", "", Script::Latin, Group::None};
    const PageInfo* d = infoOf(desktop);
    Choice c{*this, desktop, d ? *d : unknown, data, whole, data + cut.begin, cut.size, {}};
    if (const CodePage* plain = c.plainReading())
        return *plain;
    if (!c.detectorsGuess() || !c.twinPages() || !c.openGuess())
        return desktop;
    c.caseReading();
    c.cjkReading();
    return c.guard();
}

const CodePage* PageChooser::Choice::plainReading()
{
    const std::size_t n = std::min(size, kPlainSampleBytes);
    std::optional<HighBytes> high; // counted for the first single-byte page
    auto readsPlainly = [&](const CodePage& page, const PageInfo& info) {
        if (isCjk(info.group))
            return readsAsProseCjk(info.group, sample, n);
        if (info.script != Script::Cyrillic)
            return false;
        if (!high)
            high = countHighBytes(sample, n);
        return readsAsProse(chooser.lettersOf(page), *high);
    };
    if (d.group != Group::None && readsPlainly(desktop, d))
        return &desktop;
    // The CJK tests exclude one another (what one counts as its language's marks, another counts
    // as uncommon or ill-formed): after one page passes, the others need no look.
    const CodePage* found = nullptr;
    bool cjkFound = false;
    for (const char* name :
         {"GBK", "Big5", "windows-932", "EUC-JP", "windows-949", "windows-1251", "KOI8-R"}) {
        const CodePage* candidate = chooser.page(name);
        const PageInfo* info = candidate ? infoOf(*candidate) : nullptr;
        if (!info || info->group == d.group || (cjkFound && isCjk(info->group)) ||
            !readsPlainly(*candidate, *info))
            continue;
        if (found)
            return nullptr; // two pages read it: the detectors decide
        found = candidate;
        cjkFound = isCjk(info->group);
    }
    return found;
}

bool PageChooser::Choice::detectorsGuess()
{
    guessName = pageOfAnswer(chooser.uchardetAnswer(sample, size));
    return !guessName.empty();
}

bool PageChooser::Choice::twinPages()
{
    if (guessName == "GB18030") {
        if (const CodePage* gbk = chooser.page("GBK"); gbk && decodesCleanly(*gbk, sample, size))
            guessName = "GBK";
    } else if (guessName == "windows-1253") {
        greekTwin();
    } else if (guessName == "windows-1258") {
        if (!vietnameseTones(sample, size))
            return false;
    } else if ((guessName == "windows-1252" || guessName == "ISO-8859-15") &&
               readsHungarianBytes(sample, size) &&
               pageOfAnswer(chooser.icuAnswer(sample, size)) == "ISO-8859-2") {
        // uchardet takes Hungarian for Western text; ICU's detector knows it.
        guessName = "ISO-8859-2";
    }
    if (guessName == "windows-1250" || guessName == "ISO-8859-2") {
        // windows-1250 has letters in 80-9F, where ISO-8859-2 has controls; ISO-8859-2 has
        // Ą Ś Ź ą ś ź where windows-1250 has signs.
        if (holdsByteIn(data, whole, 0x80, 0x9F))
            guessName = "windows-1250";
        else if (holdsAnyByte(sample, size, "\xA1\xA6\xAC\xB1\xB6\xBC"))
            guessName = "ISO-8859-2";
    }
    return true;
}

void PageChooser::Choice::greekTwin()
{
    // Ά is A2 in windows-1253 and B6 (¶ there) in ISO-8859-7, whose 80-9F are controls: told by
    // the whole text, since one such letter may come late.
    const CodePage* windows = chooser.page(guessName);
    if (!windows || !decodesCleanly(*windows, sample, size) ||
        (!holdsByteIn(data, whole, 0x80, 0x9F) && isoGreekSigns(data, whole)))
        guessName = "ISO-8859-7";
}

bool PageChooser::Choice::openGuess()
{
    guess = chooser.page(guessName);
    if (!guess || !decodesCleanly(*guess, sample, size))
        return false;
    g = infoOf(*guess);
    return g != nullptr;
}

void PageChooser::Choice::caseReading()
{
    // A Cyrillic page the detector names stands unless it reads badly; its Greek guesses for
    // short texts are often KOI8-R.
    if (!hasCapitals(g->script))
        return;
    CaseCount named;
    long best = caseScore(*guess, sample, size, &named);
    if (g->script == Script::Cyrillic && best > 0)
        return;
    for (const char* other : {"windows-1251", "KOI8-R", "IBM866", "windows-1253"}) {
        const CodePage* candidate = chooser.page(other);
        const PageInfo* info = candidate ? infoOf(*candidate) : nullptr;
        // A twin reads the same letters (ISO-8859-7's ’ is windows-1253's Ά): the detector's
        // page stands against it.
        if (!info || info->group == g->group || !decodesCleanly(*candidate, sample, size))
            continue;
        CaseCount count;
        const long score = caseScore(*candidate, sample, size, &count);
        // Greek all in capitals (a title) reads in KOI8-R as Cyrillic all in small letters,
        // which prose is not: it begins its sentences with capitals.
        if (g->script == Script::Greek && named.small == 0 && count.capitals == 0)
            continue;
        if (score > best) {
            best = score;
            guess = candidate;
            g = infoOf(*candidate);
            shuffled = true;
        }
    }
}

void PageChooser::Choice::cjkReading()
{
    if (g->group != Group::Western && g->group != Group::Windows1256)
        return;
    const CodePage* best = nullptr;
    std::size_t bestCount = 2;
    for (const char* name : {"GBK", "Big5", "windows-932", "windows-949", "EUC-JP"}) {
        const CodePage* candidate = chooser.page(name);
        const PageInfo* info = candidate ? infoOf(*candidate) : nullptr;
        std::size_t common = 0, all = 0;
        if (!info || !plausibleCjk(*info, sample, size, &common, &all) || common != all ||
            !decodesCleanly(*candidate, sample, size))
            continue;
        if (common > bestCount || (common == bestCount && best && info->group == d.group)) {
            best = candidate;
            bestCount = common;
        }
    }
    if (best) {
        guess = best;
        g = infoOf(*best);
    }
}

const CodePage& PageChooser::Choice::guard()
{
    if (!decodesCleanly(desktop, sample, size))
        return *guess;
    if (d.group == g->group)
        return desktop;
    if (d.script == Script::Cjk)
        return g->script == Script::Cjk || !plausibleCjk(d, sample, size) ? *guess : desktop;
    if (hasCapitals(d.script) && hasCapitals(g->script))
        return betweenCapitalScripts();
    // A page of a script with capitals that reads no prose is no evidence against a Latin page,
    // nor is one byte above 0x7F over and over (uchardet names Greek for German whose only such
    // byte is …, which IBM866 reads as Е).
    if (d.script == Script::Latin && hasCapitals(g->script) &&
        (caseScore(*guess, sample, size) <= 0 || distinctHighBytes(sample, size) < 2))
        return desktop;
    if (g->script != d.script) {
        // Cyrillic that reads as such in the desktop's page (the test of the first stage, from
        // eight letters on, capitals or not) is not another script's text that the detector
        // found in a few of its letters.
        if (d.script == Script::Cyrillic && g->script != Script::Cjk &&
            readsAsProse(chooser.lettersOf(desktop), countHighBytes(sample, size), 8, false))
            return desktop;
        return *guess;
    }
    return d.script == Script::Latin ? betweenLatinPages() : desktop;
}

const CodePage& PageChooser::Choice::betweenCapitalScripts()
{
    // Where neither reads like prose (a few capitals, units), the desktop's page stays, and so
    // it does against another page of its script that the detector did not name. A dozen
    // letters tell too little: "ЭБ ГБ КБ" is as good Greek ("έΑ ΓΑ ΚΑ").
    CaseCount count;
    const long guessScore = caseScore(*guess, sample, size, &count);
    if (shuffled && d.script == g->script)
        return desktop;
    if (count.letters < 12 && d.script != g->script)
        return desktop;
    return guessScore > 0 && guessScore > caseScore(desktop, sample, size) ? *guess : desktop;
}

const CodePage& PageChooser::Choice::betweenLatinPages()
{
    // Where the desktop's page reads signs (³ ¹ ±) or Icelandic letters where the guess reads
    // letters of its own (ł ą ş ğ), or Hungarian's ő ű; else not where ICU's detector names the
    // desktop's group, since uchardet reads short French or German as Central European.
    if (readsOwnLetters(desktop, *guess, sample, size) || readsHungarian(*g, sample, size))
        return *guess;
    const std::string second = pageOfAnswer(chooser.icuAnswer(sample, size));
    const CodePage* other = second.empty() ? nullptr : chooser.page(second);
    const PageInfo* o = other ? infoOf(*other) : nullptr;
    if (o && o->group == g->group)
        return *guess;
    // A few words do not tell: "naïve" is no Czech "naďve".
    if (size >= 24 && (!o || o->group != d.group))
        return *guess;
    return desktop;
}

const LetterClasses& PageChooser::lettersOf(const CodePage& page)
{
    auto found = letters_.find(page.name());
    if (found == letters_.end())
        found = letters_.emplace(page.name(), std::make_unique<LetterClasses>(letterClasses(page))).first;
    return *found->second;
}

} // namespace qm
