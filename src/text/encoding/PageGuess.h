// SPDX-License-Identifier: GPL-3.0-or-later
// Which legacy code page bytes without a mark are in, when the desktop's page may be wrong: a
// file from a Windows system of another language (GBK chapters on an English desktop, Big5 on
// a simplified-Chinese one, KOI8-R on a Russian one). A detector (uchardet, with ICU's as a
// second opinion where pages of one script compete) guesses; a guard keeps the desktop's page
// wherever the guess is one of the detectors' known errors.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qm {

class ByteBuffer;
class CodePage;
namespace guess {
struct LetterClasses;
}

// The most of a file's bytes that the detector looks at (see guessSample).
inline constexpr std::size_t kGuessSampleBytes = 1024;
// The most of those that the first, plain reading looks at (see PageChooser::choose).
inline constexpr std::size_t kPlainSampleBytes = 512;

// The name a user knows a page by ("GBK", "Big5", "Shift_JIS", "windows-1251", "KOI8-R" …).
std::string pageLabel(const CodePage& page);

// The length of the whole characters of the page at the start of the bytes: without a last
// sequence cut short.
std::size_t wholeCharacters(const CodePage& page, const char* data, std::size_t size);
// Whether the bytes decode in the page with neither an undefined byte nor a C1 control; a last
// sequence cut short is left out.
bool decodesCleanly(const CodePage& page, const char* data, std::size_t size);
// The same for text already decoded: no U+FFFD, no U+001A (ICU's stand-in for an undefined byte
// in some pages), no C1 control.
bool isCleanText(const char* utf8, std::size_t size);

// Chooses pages for one thread (one merge, or one folder's names). Keeps the pages it opens.
class PageChooser
{
public:
    PageChooser();
    ~PageChooser();
    PageChooser(const PageChooser&) = delete;
    PageChooser& operator=(const PageChooser&) = delete;

    // The page to read the text in: the desktop's page, unless the sample reads plainly in
    // another page or the guard lets the detector's guess overrule it (see the definition for
    // the stages). They look at the text's sample (guessSample); the few bytes that tell twin
    // pages apart are looked for in all of it.
    const CodePage& choose(const CodePage& desktop, const char* text, std::size_t size,
                           std::size_t sampleBytes = kGuessSampleBytes);

    // What uchardet answers, as it names pages ("" for nothing found).
    std::string uchardetAnswer(const char* sample, std::size_t size);
    // What ICU's detector answers first, as it names pages.
    std::string icuAnswer(const char* sample, std::size_t size);

    // A page by its ICU name, opened once; nullptr when ICU does not know it.
    const CodePage* page(const std::string& name);

private:
    struct Detectors;
    struct Choice;
    // What each byte above 0x7F is in a single-byte page, worked out once.
    const guess::LetterClasses& lettersOf(const CodePage& page);

    std::unique_ptr<Detectors> detectors_;
    std::map<std::string, std::unique_ptr<CodePage>> pages_;
    std::map<std::string, std::unique_ptr<guess::LetterClasses>> letters_;
};

// The part of a text that the detectors look at: from the start of the line that holds its first
// byte above 0x7F (no more than most / 4 before that byte), at most `most` bytes, ending after a
// line end in the second half of those, else after a byte below 0x30, which ends a character in
// every page. Empty (at the end) for ASCII. A text that has neither may be cut inside a
// character; whatever judges the sample in a page leaves that last sequence out.
struct GuessSample
{
    std::size_t begin = 0;
    std::size_t size = 0;
};
GuessSample guessSample(const char* data, std::size_t size, std::size_t most = kGuessSampleBytes);

} // namespace qm
