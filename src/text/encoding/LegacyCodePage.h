// SPDX-License-Identifier: GPL-3.0-or-later
// How bytes without a byte-order mark are read: file contents and file names. In a locale whose
// character set is UTF-8 the files people merge still mostly come from Windows, in the ANSI code
// page of their language and without a mark; that "legacy" code page reads what is not UTF-8.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class ByteBuffer;
class CodePage;

// The ICU name of the Windows ANSI code page of a locale's language, from the locale's name as
// setlocale gives it ("zh_CN.UTF-8", "sr_RS.UTF-8@latin", "C"). Languages it does not know,
// C and POSIX included, get windows-1252.
std::string_view legacyCodePageName(std::string_view localeName);

// The code pages that bytes without a mark are read in. A view: the pages are owned elsewhere
// and outlive it.
class InputCodePages
{
public:
    // Every text without a mark in `system`, as in a locale whose character set is not UTF-8.
    InputCodePages(const CodePage& system) : system_(&system) {}
    // `legacy` (may be null) is used only when `system` is UTF-8.
    InputCodePages(const CodePage& system, const CodePage* legacy);

    // The same pages with no guessing: text without a mark is read in the desktop's page, as
    // when the page is given.
    InputCodePages withoutGuessing() const
    {
        InputCodePages given = *this;
        given.guess_ = false;
        return given;
    }

    // The locale's own character set; the text area is saved in it.
    const CodePage& system() const { return *system_; }
    // The desktop's page for text that is not UTF-8: the legacy page, else the system page.
    const CodePage& desktop() const { return legacy_ ? *legacy_ : *system_; }
    // Whether a detector may overrule the desktop's page (see PageChooser).
    bool guesses() const { return guess_; }
    // Null unless the system page is UTF-8 and a legacy page was given.
    const CodePage* legacy() const { return legacy_; }

    // The page for text without a mark that is not well-formed UTF-8 (or whatever it is, when the
    // system page is not UTF-8): the legacy page when there is one and the text is not mostly
    // UTF-8 (isMostlyUtf8), else the system page.
    const CodePage& pageForNonUtf8(const char* data, std::size_t size) const;

    // Appends the UTF-8 form of a file name: as it is when it is well-formed UTF-8, else decoded
    // in the legacy page, or in the system page when there is none.
    void decodeName(const char* name, std::size_t size, ByteBuffer& utf8) const;

private:
    const CodePage* system_;
    const CodePage* legacy_ = nullptr;
    bool guess_ = true;
};

// The UTF-8 forms of one folder's file names. The names that are not well-formed UTF-8 were
// made on one system: they are judged together, in one page, the desktop's unless the guard
// lets the detector's guess for all of them overrule it (see PageChooser). `pageLabel`, when
// given, is set to what those names were read as (empty when every name is UTF-8).
std::vector<std::string> decodeNames(const std::vector<std::string_view>& names,
                                     const InputCodePages& codePages, std::string* pageLabel = nullptr);

// The code pages of the current locale (setlocale(LC_ALL, "") has run): its character set, and
// the legacy page of its language when that character set is UTF-8.
class LocaleCodePages
{
public:
    static LocaleCodePages fromLocale();
    // The same from the names the locale gave before: its character set
    // (CodePage::localeCharsetName()) and its LC_CTYPE (setlocale(LC_CTYPE, nullptr)). A thread
    // of its own opens the pages so, as the locale may be set again meanwhile.
    static LocaleCodePages fromLocaleNames(const std::string& charset, const std::string& ctype);

    LocaleCodePages(LocaleCodePages&&) noexcept;
    LocaleCodePages& operator=(LocaleCodePages&&) noexcept;
    ~LocaleCodePages();

    InputCodePages pages() const { return InputCodePages(*system_, legacy_.get()); }

private:
    LocaleCodePages(std::unique_ptr<CodePage> system, std::unique_ptr<CodePage> legacy);
    std::unique_ptr<CodePage> system_;
    std::unique_ptr<CodePage> legacy_;
};

} // namespace qm
