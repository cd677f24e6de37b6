// SPDX-License-Identifier: GPL-3.0-or-later
// The pages a guess may lead to, and what the detectors' answers name.
#include "text/encoding/CodePage.h"
#include "text/encoding/PageGuess.h"
#include "text/encoding/PageGuess_p.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace qm {

using namespace guess;

namespace {

// Each entry's name is what infoOf hands to CodePage::open, and its label is what pageLabel shows.
// Several pages share a group, for example windows-1252, ISO-8859-1 and ISO-8859-15. Every page
// that pageOfAnswer can return has an entry here.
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
    {"IBM855", "IBM855", Script::Cyrillic, Group::Ibm855},
    {"ISO-8859-5", "ISO-8859-5", Script::Cyrillic, Group::Iso88595},
    {"windows-1253", "windows-1253", Script::Greek, Group::Greek},
    {"ISO-8859-7", "ISO-8859-7", Script::Greek, Group::Greek},
    {"windows-1255", "windows-1255", Script::Hebrew, Group::Hebrew},
    {"ISO-8859-8", "ISO-8859-8", Script::Hebrew, Group::Hebrew},
    {"windows-1256", "windows-1256", Script::Arabic, Group::Windows1256},
    {"ISO-8859-6", "ISO-8859-6", Script::Arabic, Group::Iso88596},
    {"windows-874", "windows-874", Script::Thai, Group::Thai},
};

// Folds only ASCII a to z, so "iso-8859-1" matches "ISO-8859-1", while other bytes must be equal
// as they are. Strings of different sizes fail before any byte is compared.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
               return up(x) == up(y);
           });
}

} // namespace

// The page a detector's answer leads to; "" for none (nothing found, ASCII, the Unicode forms,
// the 7-bit and rare pages). Detectors name ISO pages for text from Windows, which is read in
// the Windows page that holds the ISO page's characters at the same bytes.
std::string guess::pageOfAnswer(std::string_view answer)
{
    // The keys are upper case but are matched ignoring case. Several answers can lead to one page:
    // "ISO-8859-1", "WINDOWS-1252" and "windows-1252" all give windows-1252. Each value is a name
    // listed in kPages.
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
        {"IBM855", "IBM855"},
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
    // A linear scan that returns on the first match. No key appears twice, so the order of the
    // entries does not change the result.
    for (const auto& [said, page] : kAnswers)
        if (equalsIgnoringCase(answer, said))
            return page;
    // An empty answer, or any answer not listed, gives the empty string.
    return {};
}

const PageInfo* guess::infoOf(const CodePage& page)
{
    // Built on the first call only. It is keyed by the name each opened page reports, so a page
    // named by an alias is found under that name. If two entries report the same name, emplace
    // keeps the first. Entries whose name does not open are left out.
    static const std::map<std::string, const PageInfo*> byCanonical = [] {
        std::map<std::string, const PageInfo*> known;
        for (const PageInfo& info : kPages)
            if (const auto opened = CodePage::open(info.name))
                known.emplace(opened->name(), &info);
        return known;
    }();
    // Any page that no kPages entry opens to gives nullptr.
    const auto found = byCanonical.find(page.name());
    return found == byCanonical.end() ? nullptr : found->second;
}

std::string pageLabel(const CodePage& page)
{
    // UTF-8 has no entry in kPages, so it is named here before the lookup.
    if (page.isUtf8())
        return "UTF-8";
    const PageInfo* info = infoOf(page);
    // A page with no entry shows its own name instead of a label.
    return info ? info->label : page.name();
}

} // namespace qm
