// SPDX-License-Identifier: GPL-3.0-or-later
// 13 and 14: files without a mark from Windows systems of other languages. 13: real translated
// text (the message catalogues that Debian's GLib and GTK packages install), each language in
// its Windows page and in the other pages it is written in, cut at line ends near 40 B, 200 B,
// 1 KB and 8 KB, read on five desktops; the share read right, for the desktop's own page and for
// other pages, beside uchardet alone and ICU's detector alone. 14: one big GBK file read on an
// English UTF-8 desktop against the same file read with its page given.
#include "Corpora.h"
#include "Figures.h"

#include "text/encoding/PageGuess.h"
#include "text/lines/LineList.h"
#include "text/lines/MergeEngine.h"

#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

namespace bench {
namespace {

// A folder under /usr/share/locale and the pages its lines are encoded into. Each page yields a
// separate set of pieces.
struct Language
{
    const char* folder; // under /usr/share/locale
    std::vector<const char*> pages;
};

const std::vector<Language>& languages()
{
    // Built once, on first call, and shared by every later call.
    static const std::vector<Language> all = {
        {"zh_CN", {"GBK"}},
        {"zh_TW", {"Big5"}},
        {"ja", {"windows-932", "EUC-JP"}},
        {"ko", {"windows-949"}},
        {"ru", {"windows-1251", "KOI8-R"}},
        {"uk", {"windows-1251"}},
        {"el", {"windows-1253", "ISO-8859-7"}},
        {"cs", {"windows-1250", "ISO-8859-2"}},
        {"pl", {"windows-1250", "ISO-8859-2"}},
        {"tr", {"windows-1254"}},
        {"he", {"windows-1255"}},
        {"ar", {"windows-1256"}},
        {"th", {"windows-874"}},
        {"vi", {"windows-1258"}},
        {"fr", {"windows-1252"}},
        {"de", {"windows-1252"}},
    };
    return all;
}

// One test file: the language and page it was made from, the size class it was cut for, and its
// encoded bytes.
struct Piece
{
    std::string language;
    std::string page;
    std::size_t size; // the size class
    std::string bytes;
};

constexpr std::size_t kSizes[] = {40, 200, 1024, 8192};

// Runs of whole lines whose size is nearest the size class, one after the other.
std::vector<Piece> cutPieces(const std::string& language, const std::string& page, const std::string& text,
                             std::size_t sizeClass, std::size_t most)
{
    // Starting at `at`, whole lines are added one by one; line lengths include their '\n'. The run
    // length nearest the size class is kept, and the scan stops at the first run that reaches the
    // class. On a tie the earlier, shorter run wins because the test is strict.
    std::vector<Piece> pieces;
    std::size_t at = 0;
    while (at < text.size() && pieces.size() < most) {
        std::size_t best = std::string::npos, end = at;
        while (end < text.size()) {
            const std::size_t next = text.find('\n', end);
            end = next == std::string::npos ? text.size() : next + 1;
            const std::size_t length = end - at;
            if (best == std::string::npos || (length > sizeClass ? length - sizeClass : sizeClass - length) <
                                                 (best > sizeClass ? best - sizeClass : sizeClass - best))
                best = length;
            // The next piece starts after the last line scanned, even when that line was not kept.
            // For class 200 with lines of 150 and 120 bytes: runs of 150 (off by 50) and 270 (off
            // by 70), so the piece is the first 150 bytes. The 120-byte line is then passed over.
            if (length >= sizeClass)
                break;
        }
        // A run is kept only if it lies between half and twice the class. A single 1000-byte line
        // cut for class 40 yields nothing.
        if (best >= sizeClass / 2 && best <= 2 * sizeClass)
            pieces.push_back({language, page, sizeClass, text.substr(at, best)});
        at = end;
    }
    return pieces;
}

// The system page and an optional legacy page; legacy is null for the Big5 desktop. pages() builds
// the reading setup from them on each call.
struct Desktop
{
    const char* locale;
    std::unique_ptr<qm::CodePage> system, legacy;
    qm::InputCodePages pages() const { return qm::InputCodePages(*system, legacy.get()); }
};

// Any page ICU cannot open ends the run rather than leaving a null page to read with.
std::unique_ptr<qm::CodePage> mustOpen(const char* name)
{
    auto page = qm::CodePage::open(name);
    if (!page)
        die("ICU cannot open %s", name);
    return page;
}

// The list is cleared and reused. After this returns, list.readAs() describes this read, which
// callers rely on before the next call.
std::string linesOf(const std::string& bytes, const qm::InputCodePages& pages, qm::LineList& list)
{
    list.clear();
    list.appendBytes(bytes.data(), bytes.size(), pages);
    return list.text();
}

struct Tally
{
    std::size_t right = 0, all = 0;
    void add(bool r)
    {
        right += r;
        ++all;
    }
    // An empty tally reports a share of 1.0, counting as all right.
    double share() const { return all ? double(right) / double(all) : 1.0; }
};

// For example, 27 right of 30 prints " 90.0 % (27/30)".
std::string percent(const Tally& t)
{
    char s[64];
    std::snprintf(s, sizeof s, "%5.1f %% (%zu/%zu)", 100.0 * t.share(), t.right, t.all);
    return s;
}

// The pieces of a corpus: each language's lines in each of its pages, cut at every size.
std::vector<Piece> corpusPieces(const std::vector<Language>& languages,
                                const std::function<std::vector<std::string>(const Language&)>& linesOf,
                                std::size_t perClass, std::size_t& languageCount)
{
    std::vector<Piece> pieces;
    // The count is reset here and covers only languages that gave lines, so callers can pass the
    // same variable for each corpus.
    languageCount = 0;
    for (const Language& language : languages) {
        const std::vector<std::string> lines = linesOf(language);
        if (lines.empty()) {
            std::printf("  (no text for %s)\n", language.folder);
            continue;
        }
        ++languageCount;
        for (const char* page : language.pages) {
            std::string text, encoded;
            // Only lines that encodeExactly accepts for the page are kept, each followed by '\n'.
            // The flag is true only for the "vi" folder.
            for (const std::string& line : lines)
                if (encodeExactly(line, page, std::strcmp(language.folder, "vi") == 0, encoded)) {
                    text += encoded;
                    text += '\n';
                }
            // Each size class gets at most perClass pieces per language and page.
            for (const std::size_t size : kSizes) {
                auto cut = cutPieces(language.folder, page, text, size, perClass);
                pieces.insert(pieces.end(), cut.begin(), cut.end());
            }
        }
    }
    return pieces;
}

// How one arrangement read the files: the share right for the desktop's own page and for other
// pages, per size, and the files that read right alone but wrong here.
struct Shares
{
    // Tallies keyed by size class, and a count of pieces right when read alone on that desktop but
    // wrong in their folder.
    std::map<std::size_t, Tally> own, other;
    std::size_t turnedWrong = 0;
};

std::string sizeName(std::size_t size)
{
    // Any size other than 40, 200 or 1024 is named "8 KB".
    return size == 40 ? "40 B" : size == 200 ? "200 B" : size == 1024 ? "1 KB" : "8 KB";
}

// Folders of the pieces (indices into `pieces`) as a user arranges them: folders of one page,
// eight files each; or folders of two to five pages mixed, two files of each, the pages drawn at
// random (a fixed start value, the same folders in every run).
std::vector<std::vector<std::size_t>> arrange(const std::vector<Piece>& pieces, bool mixed)
{
    // Keys join language and page, for example "ja/EUC-JP", so the same page in two languages
    // stays in separate lists.
    std::map<std::string, std::vector<std::size_t>> byPage;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        byPage[pieces[i].language + "/" + pieces[i].page].push_back(i);
    Random rng(13);
    // A Fisher–Yates shuffle seeded with 13, so the same folders come out every run.
    for (auto& [page, list] : byPage) // the sizes mixed within a page too
        for (std::size_t i = list.size(); i > 1; --i)
            std::swap(list[i - 1], list[rng.below(unsigned(i))]);
    std::vector<std::vector<std::size_t>> folders;
    if (!mixed) {
        // Consecutive runs of eight from each list. Twenty pieces give folders of 8, 8 and 4.
        for (const auto& [page, list] : byPage)
            for (std::size_t at = 0; at < list.size(); at += 8)
                folders.emplace_back(list.begin() + long(at),
                                     list.begin() + long(std::min(list.size(), at + 8)));
        return folders;
    }
    // Pointers into the map's lists, which stay valid because std::map never moves its elements.
    std::vector<std::vector<std::size_t>*> open;
    for (auto& [page, list] : byPage)
        open.push_back(&list);
    while (open.size() >= 2) {
        // The folder's page count is capped by how many lists still hold pieces.
        const std::size_t k = std::min<std::size_t>(open.size(), 2 + rng.below(4));
        // A partial shuffle that brings k lists, drawn at random, to the front.
        for (std::size_t i = 0; i < k; ++i) // k pages at random to the front
            std::swap(open[i], open[i + rng.below(unsigned(open.size() - i))]);
        std::vector<std::size_t> folder;
        for (std::size_t i = 0; i < k; ++i)
            for (int n = 0; n < 2 && !open[i]->empty(); ++n) {
                folder.push_back(open[i]->back());
                open[i]->pop_back();
            }
        folders.push_back(std::move(folder));
        // Emptied lists drop out. The loop ends once fewer than two remain.
        open.erase(std::remove_if(open.begin(), open.end(), [](auto* list) { return list->empty(); }),
                   open.end());
    }
    // What is left of the last page joins the last folder.
    for (auto* list : open)
        if (!folders.empty())
            folders.back().insert(folders.back().end(), list->begin(), list->end());
    // If only one list existed from the start, no folder is made and its pieces are not placed
    // anywhere.
    return folders;
}

struct CorpusResult
{
    // Shares for each piece alone, in one-page folders and in mixed folders; each detector alone
    // per size; overall tallies for this program and for uchardet.
    Shares alone, onePage, mixed;
    std::map<std::size_t, Tally> uchardetAlone, icuAlone;
    Tally oursAll, uchardetAll;
};

void judgeCorpus(Run& run, const char* name, const std::vector<Piece>& pieces,
                 const std::vector<Desktop>& desktops, CorpusResult& r)
{
    std::map<std::string, std::unique_ptr<qm::CodePage>> opened;
    // Pages are opened on first use and cached in `opened`, which the label table below shares.
    auto pageNamed = [&](const std::string& n) -> const qm::CodePage& {
        auto& p = opened[n];
        if (!p)
            p = mustOpen(n.c_str());
        return *p;
    };
    // Every page a file may be read as, by the name the program tells.
    std::map<std::string, const qm::CodePage*> byLabel;
    // Maps each page's label to the page, so a label the merge reports can be turned back into a
    // page. Names ICU cannot open are skipped rather than fatal.
    for (const char* n :
         {"UTF-8",        "GBK",          "GB18030",      "Big5",         "windows-932",  "EUC-JP",
          "windows-949",  "windows-1252", "ISO-8859-1",   "ISO-8859-15",  "windows-1250", "ISO-8859-2",
          "windows-1254", "ISO-8859-9",   "windows-1257", "ISO-8859-13",  "ISO-8859-4",   "windows-1258",
          "ISO-8859-3",   "ISO-8859-10",  "ISO-8859-16",  "windows-1251", "KOI8-R",       "KOI8-U",
          "IBM866",       "IBM855",       "ISO-8859-5",   "windows-1253", "ISO-8859-7",   "windows-1255",
          "ISO-8859-8",   "windows-1256", "ISO-8859-6",   "windows-874"})
        if (auto& p = opened[n]; p || (p = qm::CodePage::open(n))) // ICU may lack one
            byLabel[qm::pageLabel(*p)] = p.get();

    qm::PageChooser alone;
    qm::LineList list;
    // When set, each wrong read is printed with both detectors' answers. Own-page failures are
    // also written as files under the folder this names.
    const char* why = std::getenv("QM_BENCH_PAGES_WHY");
    const std::string folder = run.root + "/pages";
    // Both arrangements are made once and reused for every desktop.
    const auto onePage = arrange(pieces, false), mixed = arrange(pieces, true);
    std::vector<std::string> expected(pieces.size()), aloneAs(pieces.size());
    std::vector<bool> aloneRight(pieces.size());
    for (const Desktop& desktop : desktops) {
        const qm::InputCodePages pages = desktop.pages();
        const std::string desktopPage = qm::pageLabel(pages.desktop());
        auto isOwn = [&](const Piece& piece) { return qm::pageLabel(pageNamed(piece.page)) == desktopPage; };
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const Piece& piece = pieces[i];
            // The reference text: the piece read with its own page and no guessing.
            expected[i] =
                linesOf(piece.bytes, qm::InputCodePages(pageNamed(piece.page)).withoutGuessing(), list);
            // The piece read alone the way this desktop would read it. Its label is saved before
            // the list is reused.
            aloneRight[i] = linesOf(piece.bytes, pages, list) == expected[i];
            aloneAs[i] = list.readAs();
            (isOwn(piece) ? r.alone.own : r.alone.other)[piece.size].add(aloneRight[i]);
            r.oursAll.add(aloneRight[i]);
            if (!aloneRight[i] && why)
                std::printf("    why: %s %s %s %s %zu: uchardet %s, ICU %s, read as %s\n", name,
                            desktop.locale, piece.language.c_str(), piece.page.c_str(), piece.size,
                            alone.uchardetAnswer(piece.bytes.data(), piece.bytes.size()).c_str(),
                            alone.icuAnswer(piece.bytes.data(), piece.bytes.size()).c_str(),
                            aloneAs[i].c_str());
            if (!aloneRight[i] && why && isOwn(piece))
                writeWhole(std::string(why) + "/own-" + name + "-" + piece.language + "-" + piece.page + "-" +
                               std::to_string(piece.size) + "-" + std::to_string(i),
                           piece.bytes.data(), piece.bytes.size());
            // A detector alone: its answer's page, the desktop's when it names none.
            auto readBy = [&](const std::string& answer) {
                const qm::CodePage* named =
                    answer.empty() || answer == "ASCII" ? nullptr : alone.page(answer);
                const qm::InputCodePages by = named ? qm::InputCodePages(*named).withoutGuessing()
                                                    : qm::InputCodePages(pages.desktop()).withoutGuessing();
                return linesOf(piece.bytes, by, list) == expected[i];
            };
            // uchardet also feeds the overall tally; ICU is tallied per size only.
            const bool u = readBy(alone.uchardetAnswer(piece.bytes.data(), piece.bytes.size()));
            r.uchardetAlone[piece.size].add(u);
            r.uchardetAll.add(u);
            r.icuAlone[piece.size].add(readBy(alone.icuAnswer(piece.bytes.data(), piece.bytes.size())));
        }
        // The same files in folders, merged: each read right when the page it was read as
        // gives its text.
        for (const auto& [folders, shares] : {std::pair{&onePage, &r.onePage}, std::pair{&mixed, &r.mixed}}) {
            for (const std::vector<std::size_t>& files : *folders) {
                // The folder is recreated for each group because it is removed after each merge.
                std::filesystem::create_directories(folder);
                std::vector<std::string> paths;
                for (const std::size_t i : files) {
                    // Files are named by position, so the k-th readAs label of the merge is taken
                    // as the page of files[k].
                    paths.push_back(folder + "/" + std::to_string(paths.size()) + ".txt");
                    writeWhole(paths.back(), pieces[i].bytes.data(), pieces[i].bytes.size());
                }
                const qm::MergeResult merged = qm::mergeFiles(paths, pages, {kNoLimit, kNoLimit});
                for (std::size_t k = 0; k < files.size(); ++k) {
                    const std::size_t i = files[k];
                    // A file counts right only if the merge ended Done, reported a label for it,
                    // that label is in the table, and reading with that page gives the reference
                    // text.
                    const auto as = merged.end == qm::MergeEnd::Done && k < merged.readAs.size()
                                        ? byLabel.find(merged.readAs[k])
                                        : byLabel.end();
                    const bool right =
                        as != byLabel.end() &&
                        linesOf(pieces[i].bytes, qm::InputCodePages(*as->second).withoutGuessing(), list) ==
                            expected[i];
                    (isOwn(pieces[i]) ? shares->own : shares->other)[pieces[i].size].add(right);
                    // turnedWrong counts only pieces that this same desktop read right when alone.
                    if (aloneRight[i] && !right) {
                        ++shares->turnedWrong;
                        if (why)
                            std::printf("    turned wrong: %s %s %s %s %zu: alone %s, in its folder %s\n",
                                        name, desktop.locale, pieces[i].language.c_str(),
                                        pieces[i].page.c_str(), pieces[i].size, aloneAs[i].c_str(),
                                        k < merged.readAs.size() ? merged.readAs[k].c_str() : "(failed)");
                    }
                }
                std::filesystem::remove_all(folder);
            }
        }
    }
}

// Each size prints as a row of percentages. A cell shows "-" where no piece of that size was
// tallied.
void printCorpus(const char* name, const CorpusResult& r)
{
    std::printf("  %s: share read right, (i) each file alone, (ii) in folders of one page, (iii) in folders "
                "of 2-5 pages mixed\n",
                name);
    std::printf("  %-6s %-20s %-20s %-20s %-20s %-20s %-20s %-20s %-20s\n", "size", "own (i)", "other (i)",
                "own (ii)", "other (ii)", "own (iii)", "other (iii)", "uchardet alone", "ICU alone");
    for (const std::size_t size : kSizes) {
        auto cell = [&](const std::map<std::size_t, Tally>& m) {
            const auto found = m.find(size);
            return found == m.end() ? std::string("-") : percent(found->second);
        };
        std::printf("  %-6s %-20s %-20s %-20s %-20s %-20s %-20s %-20s %-20s\n", sizeName(size).c_str(),
                    cell(r.alone.own).c_str(), cell(r.alone.other).c_str(), cell(r.onePage.own).c_str(),
                    cell(r.onePage.other).c_str(), cell(r.mixed.own).c_str(), cell(r.mixed.other).c_str(),
                    cell(r.uchardetAlone).c_str(), cell(r.icuAlone).c_str());
    }
    std::printf(
        "  overall (i): this program %s, uchardet alone %s; right alone, wrong in a folder: %zu (ii), %zu "
        "(iii)\n",
        percent(r.oursAll).c_str(), percent(r.uchardetAll).c_str(), r.onePage.turnedWrong,
        r.mixed.turnedWrong);
    for (const auto& [arrangement, shares] :
         {std::pair{"(i)", &r.alone}, std::pair{"(ii)", &r.onePage}, std::pair{"(iii)", &r.mixed}}) {
        for (const std::size_t size : kSizes) {
            const std::string what = std::string("13. ") + name + " " + arrangement + " " + sizeName(size);
            // Own-page shares are held to 1.0. Other-page shares are divided by uchardet's share,
            // floored at 1e-9 so a zero share cannot divide by zero.
            if (shares->own.count(size))
                verdict(what + ", own page read right %", shares->own.at(size).share(), 1.0, false);
            // The detector's answers are a share of all the files, own and other pages alike.
            if (shares->other.count(size) && r.uchardetAlone.count(size))
                verdict(what + ", other pages / uchardet alone",
                        shares->other.at(size).share() / std::max(r.uchardetAlone.at(size).share(), 1e-9),
                        1.0, false);
        }
    }
    // Any piece that turned wrong in a folder is held against a limit of zero.
    verdict(std::string("13. ") + name + ", right alone and wrong in a folder (ii)",
            double(r.onePage.turnedWrong), 0.0, true);
    verdict(std::string("13. ") + name + ", right alone and wrong in a folder (iii)",
            double(r.mixed.turnedWrong), 0.0, true);
}

void runPages(Run& run)
{
    const bool q = run.quick();
    // Quick runs take two pieces per class. Otherwise QM_BENCH_PAGES_FILES sets the count, parsed
    // with atoi, so a non-number gives 0 and no pieces. With neither, the count is 30.
    const std::size_t perClass = q ? 2
                                 : std::getenv("QM_BENCH_PAGES_FILES")
                                     ? std::size_t(std::atoi(std::getenv("QM_BENCH_PAGES_FILES")))
                                     : 30;
    std::printf("13. Files without a mark from other languages' systems: the share read right\n");

    std::vector<Desktop> desktops;
    auto add = [&](const char* locale, const char* system, const char* legacy) {
        // A null legacy name gives a desktop with no legacy page.
        desktops.push_back({locale, mustOpen(system), legacy ? mustOpen(legacy) : nullptr});
    };
    add("zh_CN.UTF-8", "UTF-8", "GBK");
    add("en_US.UTF-8", "UTF-8", "windows-1252");
    add("ru_RU.UTF-8", "UTF-8", "windows-1251");
    add("ja_JP.UTF-8", "UTF-8", "windows-932");
    add("zh_TW.BIG5", "Big5", nullptr);
    std::printf("  desktops zh_CN.UTF-8, en_US.UTF-8, ru_RU.UTF-8, ja_JP.UTF-8, zh_TW.BIG5\n");

    // Reused for both corpora; corpusPieces resets it.
    std::size_t count = 0;
    const std::vector<Piece> catalogues = corpusPieces(
        languages(),
        [](const Language& language) {
            std::vector<std::string> lines;
            // Each language's lines come from both its GLib and its GTK catalogue, one after the
            // other.
            for (const char* domain : {"glib20", "gtk20"}) {
                const auto found = catalogueLines(std::string("/usr/share/locale/") + language.folder +
                                                  "/LC_MESSAGES/" + domain + ".mo");
                lines.insert(lines.end(), found.begin(), found.end());
            }
            return lines;
        },
        perClass, count);
    std::printf("  A. message catalogues (libglib2.0-data, libgtk2.0-common): %zu languages, %zu files\n",
                count, catalogues.size());
    CorpusResult a;
    judgeCorpus(run, "A", catalogues, desktops, a);
    printCorpus("A", a);

    // Another genre, from other packages: the manual pages that man-db, dpkg, apt, passwd and
    // login translate. The program's rules were not tuned on it.
    static const std::vector<Language> manualLanguages = {
        {"zh_CN", {"GBK"}},
        {"zh_TW", {"Big5"}},
        {"ja", {"windows-932", "EUC-JP"}},
        {"ko", {"windows-949"}},
        {"ru", {"windows-1251", "KOI8-R"}},
        {"uk", {"windows-1251"}},
        {"cs", {"windows-1250", "ISO-8859-2"}},
        {"pl", {"windows-1250", "ISO-8859-2"}},
        {"hu", {"windows-1250", "ISO-8859-2"}},
        {"tr", {"windows-1254"}},
        {"fr", {"windows-1252"}},
        {"de", {"windows-1252"}},
    };
    const std::vector<Piece> manuals = corpusPieces(
        manualLanguages, [](const Language& language) { return manualLines(language.folder); }, perClass,
        count);
    std::printf("  B. manual pages (man-db, dpkg, apt, passwd, login): %zu languages, %zu files\n", count,
                manuals.size());
    CorpusResult b;
    judgeCorpus(run, "B", manuals, desktops, b);
    printCorpus("B", b);
}

void runBigForeignFile(Run& run)
{
    const bool q = run.quick();
    std::printf(
        "14. One big GBK file on an en_US.UTF-8 desktop vs. the same file read with its page given\n");
    // Real Chinese text: the simplified-Chinese catalogues' lines over and over, in GBK.
    std::string text, encoded;
    for (const char* domain : {"glib20", "gtk20"})
        for (const std::string& line :
             catalogueLines(std::string("/usr/share/locale/zh_CN/LC_MESSAGES/") + domain + ".mo"))
            if (encodeExactly(line, "GBK", false, encoded))
                text += encoded + "\r\n";
    if (text.empty())
        die("no simplified-Chinese catalogues: is libglib2.0-data installed?");
    // The text is repeated until the target is reached, so the file overshoots 1 MB or 100 MB by
    // at most one copy.
    const std::size_t want = q ? 1000000 : 100000000;
    std::string big;
    big.reserve(want + text.size());
    while (big.size() < want)
        big += text;
    Corpus c;
    c.folder = run.root + "/bigGbk";
    std::filesystem::create_directories(c.folder);
    c.paths.push_back(c.folder + "/chapters.txt");
    writeWhole(c.paths[0], big.data(), big.size());
    c.fileBytes = c.maxFileBytes = big.size();
    // Swapping with an empty string frees the big buffer before anything is timed.
    std::string().swap(big);
    const auto western = mustOpen("windows-1252");
    // The English desktop reads with UTF-8 and windows-1252 and must find the page. The given
    // setup is fixed to GBK with guessing off.
    const qm::InputCodePages english(run.utf8, western.get());
    const qm::InputCodePages given = qm::InputCodePages(run.utf8, &run.gbk).withoutGuessing();
    // Reading the file once beforehand puts it in the page cache, so the first timed read does not
    // also pay for the disk.
    std::string warm = readWhole(c.paths[0]);
    std::vector<double> guessed, known;
    std::string readAs;
    const int rounds = q ? 1 : 7;
    for (int r = 0; r < rounds; ++r) {
        auto one = [&](const qm::InputCodePages& pages, std::vector<double>& times) {
            // A fresh list for each read, so neither read starts from the other's contents.
            auto lines = std::make_unique<qm::LineList>();
            times.push_back(timed([&] {
                if (lines->appendFile(c.paths[0].c_str(), pages, kNoLimit) != qm::LoadStatus::Ok)
                    die("cannot read %s", c.paths[0].c_str());
            }));
            readAs = lines->readAs();
        };
        // The order alternates across rounds. Of seven rounds, the even ones (four) read with the
        // page given first; the odd ones (three) read with the page found first.
        if (r % 2) {
            one(english, guessed);
            one(given, known);
        } else {
            one(given, known);
            one(english, guessed);
        }
    }
    // One more read under the English setup, outside the timing, supplies the label printed and
    // checked.
    auto lines = std::make_unique<qm::LineList>();
    lines->appendFile(c.paths[0].c_str(), english, kNoLimit);
    const std::string label = lines->readAs();
    const double tg = median(guessed), tk = median(known);
    std::printf("  %.1f MB; read as %s; median of %d rounds\n", mb(c.fileBytes), label.c_str(), rounds);
    std::printf("  en_US.UTF-8, page found      %8.1f ms\n", tg * 1e3);
    std::printf("  GBK given                    %8.1f ms\n", tk * 1e3);
    // The guessing read's median is held to 1.1 times the read with GBK given.
    verdict("14. big GBK file, page found / page given", tg / tk, 1.1, true);
    // A label other than GBK records a verdict of 0.0 against 1.0.
    if (label != "GBK")
        verdict("14. big GBK file read as GBK", 0.0, 1.0, false);
    std::filesystem::remove_all(c.folder);
}

} // namespace

QM_BENCH_FIGURE(13, Stage::Engine, false, runPages);
QM_BENCH_FIGURE(14, Stage::Engine, false, runBigForeignFile);

} // namespace bench
