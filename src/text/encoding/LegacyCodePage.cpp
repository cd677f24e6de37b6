// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/encoding/LegacyCodePage.h"

#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"
#include "text/encoding/PageGuess.h"
#include "text/encoding/Utf8.h"

#include <algorithm>
#include <clocale>

namespace qm {

namespace {

// One row of kLegacyRules. Empty territories or an empty modifier match anything.
struct LegacyRule
{
    std::string_view language;
    std::string_view territories; // blank-separated; empty: any
    std::string_view modifier;    // empty: any
    std::string_view codePage;
};

// The first rule that fits the locale's language (and territory or modifier) names its page.
// The Western European languages, like every language not here, get windows-1252.
constexpr LegacyRule kLegacyRules[] = {
    {"zh", "TW HK MO", "", "Big5"},
    {"zh", "", "", "GBK"},
    {"ja", "", "", "windows-932"},
    {"ko", "", "", "windows-949"},
    {"sr", "", "latin", "windows-1250"},
    {"sr", "", "", "windows-1251"},
    {"cs", "", "", "windows-1250"},
    {"pl", "", "", "windows-1250"},
    {"hu", "", "", "windows-1250"},
    {"sk", "", "", "windows-1250"},
    {"sl", "", "", "windows-1250"},
    {"hr", "", "", "windows-1250"},
    {"ro", "", "", "windows-1250"},
    {"sq", "", "", "windows-1250"},
    {"bs", "", "", "windows-1250"},
    {"ru", "", "", "windows-1251"},
    {"uk", "", "", "windows-1251"},
    {"be", "", "", "windows-1251"},
    {"bg", "", "", "windows-1251"},
    {"mk", "", "", "windows-1251"},
    {"kk", "", "", "windows-1251"},
    {"ky", "", "", "windows-1251"},
    {"tt", "", "", "windows-1251"},
    {"el", "", "", "windows-1253"},
    {"tr", "", "", "windows-1254"},
    {"az", "IR", "", "windows-1256"}, // South Azerbaijani, written in Arabic script
    {"az", "", "", "windows-1254"},
    {"he", "", "", "windows-1255"},
    {"ar", "", "", "windows-1256"},
    {"fa", "", "", "windows-1256"},
    {"ur", "", "", "windows-1256"},
    {"et", "", "", "windows-1257"},
    {"lv", "", "", "windows-1257"},
    {"lt", "", "", "windows-1257"},
    {"vi", "", "", "windows-1258"},
    {"th", "", "", "windows-874"},
};

constexpr std::string_view kDefaultLegacyPage = "windows-1252";

// Splits on single blanks. listed("TW HK MO", "HK") fails on "TW", drops "TW ", then matches. An
// empty word never matches a non-empty list.
bool listed(std::string_view list, std::string_view word)
{
    while (!list.empty()) {
        const std::size_t blank = list.find(' ');
        if (list.substr(0, blank) == word)
            return true;
        if (blank == std::string_view::npos)
            break;
        list.remove_prefix(blank + 1);
    }
    return false;
}

} // namespace

// Worked example: "sr_RS.UTF-8@latin" gives modifier "latin", language "sr", territory "RS", so
// the latin rule yields windows-1250. A bare "C" finds no rule.
std::string_view legacyCodePageName(std::string_view localeName)
{
    // language[_territory][.codeset][@modifier]
    std::string_view modifier;
    if (const std::size_t at = localeName.find('@'); at != std::string_view::npos) {
        modifier = localeName.substr(at + 1);
        localeName = localeName.substr(0, at);
    }
    localeName = localeName.substr(0, localeName.find('.'));
    const std::size_t underscore = localeName.find('_');
    const std::string_view language = localeName.substr(0, underscore);
    const std::string_view territory =
        underscore == std::string_view::npos ? std::string_view() : localeName.substr(underscore + 1);
    // The first match wins, so the narrower rules ("zh" with TW HK MO, "az" with IR, "sr" with
    // latin) must come before the general rule for their language.
    for (const LegacyRule& rule : kLegacyRules) {
        if (rule.language != language)
            continue;
        if (!rule.territories.empty() && !listed(rule.territories, territory))
            continue;
        if (!rule.modifier.empty() && rule.modifier != modifier)
            continue;
        return rule.codePage;
    }
    return kDefaultLegacyPage;
}

// A legacy page given with a non-UTF-8 system page is dropped, so legacy() stays null.
InputCodePages::InputCodePages(const CodePage& system, const CodePage* legacy)
    : system_(&system), legacy_(system.isUtf8() ? legacy : nullptr)
{}

const CodePage& InputCodePages::pageForNonUtf8(const char* data, std::size_t size) const
{
    // When there is no legacy page, this is always the system page, whatever the data.
    return legacy_ && !isMostlyUtf8(data, size) ? *legacy_ : *system_;
}

void InputCodePages::decodeName(const char* name, std::size_t size, ByteBuffer& utf8) const
{
    // A well-formed UTF-8 name is copied unchanged, even when a legacy page exists.
    if (isWellFormedUtf8(name, size))
        utf8.append(name, size);
    else
        (legacy_ ? *legacy_ : *system_).decode(name, size, utf8);
}

std::vector<std::string> decodeNames(const std::vector<std::string_view>& names,
                                     const InputCodePages& codePages, std::string* pageLabel)
{
    // The names apart from one another by line ends, which no name holds.
    std::string foreign;
    // Only the names that are not UTF-8 are fed to the detector, each followed by '\n', so the
    // guess sees them as separate lines.
    for (const std::string_view name : names)
        if (!isWellFormedUtf8(name.data(), name.size())) {
            foreign.append(name);
            foreign.push_back('\n');
        }
    const CodePage* page = &codePages.desktop();
    // The chooser is declared outside the `if` so it stays alive through the decoding loop below,
    // in case the page it returns refers to it.
    PageChooser chooser;
    if (!foreign.empty() && codePages.guesses())
        page = &chooser.choose(*page, foreign.data(), foreign.size(), 4 * kGuessSampleBytes);
    if (pageLabel)
        *pageLabel = foreign.empty() ? std::string() : qm::pageLabel(*page);

    std::vector<std::string> decoded;
    decoded.reserve(names.size());
    ByteBuffer utf8;
    for (const std::string_view name : names) {
        // UTF-8 names bypass the chosen page, just as in decodeName.
        if (isWellFormedUtf8(name.data(), name.size())) {
            decoded.emplace_back(name);
            continue;
        }
        // One buffer is reused for every name; clearing it first keeps each name's bytes separate.
        utf8.clear();
        page->decode(name.data(), name.size(), utf8);
        decoded.emplace_back(utf8.view());
    }
    return decoded;
}

LocaleCodePages::LocaleCodePages(std::unique_ptr<CodePage> system, std::unique_ptr<CodePage> legacy)
    : system_(std::move(system)), legacy_(std::move(legacy))
{}

LocaleCodePages::LocaleCodePages(LocaleCodePages&&) noexcept = default;
LocaleCodePages& LocaleCodePages::operator=(LocaleCodePages&&) noexcept = default;
LocaleCodePages::~LocaleCodePages() = default;

LocaleCodePages LocaleCodePages::fromLocale()
{
    // With nullptr, setlocale only reports the current LC_CTYPE. A null result is read as "C",
    // which leads to windows-1252.
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    return fromLocaleNames(CodePage::localeCharsetName(), ctype ? ctype : "C");
}

LocaleCodePages LocaleCodePages::fromLocaleNames(const std::string& charset, const std::string& ctype)
{
    std::unique_ptr<CodePage> system = CodePage::fromLocaleCharset(charset);
    std::unique_ptr<CodePage> legacy;
    // Open fails for a name ICU does not know, and then legacy stays null. In that case pages()
    // reads all non-UTF-8 text in the system page.
    if (system->isUtf8())
        legacy = CodePage::open(legacyCodePageName(ctype));
    return LocaleCodePages(std::move(system), std::move(legacy));
}

} // namespace qm
