// SPDX-License-Identifier: GPL-3.0-or-later
// 13 and 14: files without a mark from Windows systems of other languages. 13: real translated
// text (the message catalogues that Debian's GLib and GTK packages install), each language in
// its Windows page and in the other pages it is written in, cut at line ends near 40 B, 200 B,
// 1 KB and 8 KB, read on five desktops; the share read right, for the desktop's own page and for
// other pages, beside uchardet alone and ICU's detector alone. 14: one big GBK file read on an
// English UTF-8 desktop against the same file read with its page given.
#include "Corpora.h"
#include "Figures.h"

#include "LineList.h"
#include "MergeEngine.h"
#include "PageGuess.h"

#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

namespace bench {
namespace {

struct Language
{
    const char* folder; // under /usr/share/locale
    std::vector<const char*> pages;
};

const std::vector<Language>& languages()
{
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
            if (length >= sizeClass)
                break;
        }
        if (best >= sizeClass / 2 && best <= 2 * sizeClass)
            pieces.push_back({language, page, sizeClass, text.substr(at, best)});
        at = end;
    }
    return pieces;
}

struct Desktop
{
    const char* locale;
    std::unique_ptr<qm::CodePage> system, legacy;
    qm::InputCodePages pages() const { return qm::InputCodePages(*system, legacy.get()); }
};

std::unique_ptr<qm::CodePage> mustOpen(const char* name)
{
    auto page = qm::CodePage::open(name);
    if (!page)
        die("ICU cannot open %s", name);
    return page;
}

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
    double share() const { return all ? double(right) / double(all) : 1.0; }
};

std::string percent(const Tally& t)
{
    char s[64];
    std::snprintf(s, sizeof s, "%5.1f %% (%zu/%zu)", 100.0 * t.share(), t.right, t.all);
    return s;
}

void runPages(Run& run)
{
    const bool q = run.quick();
    const std::size_t perClass = q ? 2
                                 : std::getenv("QM_BENCH_PAGES_FILES")
                                     ? std::size_t(std::atoi(std::getenv("QM_BENCH_PAGES_FILES")))
                                     : 30;
    std::printf("13. Files without a mark from other languages' systems: the share read right\n");

    // The corpus.
    std::vector<Piece> pieces;
    std::map<std::string, std::vector<std::string>> chapters; // language/page: texts of ~8 KB
    std::size_t languageCount = 0;
    for (const Language& language : languages()) {
        std::vector<std::string> lines;
        for (const char* domain : {"glib20", "gtk20"}) {
            const auto found = catalogueLines(std::string("/usr/share/locale/") + language.folder +
                                              "/LC_MESSAGES/" + domain + ".mo");
            lines.insert(lines.end(), found.begin(), found.end());
        }
        if (lines.empty()) {
            std::printf("  (no catalogues for %s: is libglib2.0-data or libgtk2.0-common missing?)\n",
                        language.folder);
            continue;
        }
        ++languageCount;
        for (const char* page : language.pages) {
            std::string text, encoded;
            for (const std::string& line : lines)
                if (encodeExactly(line, page, std::strcmp(language.folder, "vi") == 0, encoded)) {
                    text += encoded;
                    text += '\n';
                }
            for (const std::size_t size : kSizes) {
                auto cut = cutPieces(language.folder, page, text, size, perClass);
                pieces.insert(pieces.end(), cut.begin(), cut.end());
            }
            const std::string key = std::string(language.folder) + "/" + page;
            for (auto& c : cutPieces(language.folder, page, text, 8192, 4))
                chapters[key].push_back(c.bytes);
        }
    }
    std::printf("  %zu languages, %zu files (the catalogues of libglib2.0-data and libgtk2.0-common)\n",
                languageCount, pieces.size());

    std::vector<Desktop> desktops;
    auto add = [&](const char* locale, const char* system, const char* legacy) {
        desktops.push_back({locale, mustOpen(system), legacy ? mustOpen(legacy) : nullptr});
    };
    add("zh_CN.UTF-8", "UTF-8", "GBK");
    add("en_US.UTF-8", "UTF-8", "windows-1252");
    add("ru_RU.UTF-8", "UTF-8", "windows-1251");
    add("ja_JP.UTF-8", "UTF-8", "windows-932");
    add("zh_TW.BIG5", "Big5", nullptr);

    std::map<std::string, std::unique_ptr<qm::CodePage>> truePages;
    auto truePage = [&](const std::string& name) -> const qm::CodePage& {
        auto& p = truePages[name];
        if (!p)
            p = mustOpen(name.c_str());
        return *p;
    };

    qm::PageChooser alone;
    qm::LineList list;
    std::map<std::size_t, Tally> own, other, uchardetAlone, icuAlone, withFolder;
    Tally oursAll, uchardetAll;
    std::map<std::string, Tally> missed; // "desktop page-of-file size"
    const std::string folder = run.root + "/pages";
    std::filesystem::create_directories(folder);
    for (const Desktop& desktop : desktops) {
        const qm::InputCodePages pages = desktop.pages();
        const std::string desktopPage = qm::pageLabel(pages.desktop());
        for (const Piece& piece : pieces) {
            const qm::CodePage& page = truePage(piece.page);
            const std::string expected =
                linesOf(piece.bytes, qm::InputCodePages(page).withoutGuessing(), list);
            const bool isOwn = qm::pageLabel(page) == desktopPage;
            const bool right = linesOf(piece.bytes, pages, list) == expected;
            (isOwn ? own : other)[piece.size].add(right);
            oursAll.add(right);
            if (!right && std::getenv("QM_BENCH_PAGES_WHY"))
                std::printf("    why: %s %s %s %zu: uchardet %s, ICU %s, read as %s\n", desktop.locale,
                            piece.language.c_str(), piece.page.c_str(), piece.size,
                            alone.uchardetAnswer(piece.bytes.data(), piece.bytes.size()).c_str(),
                            alone.icuAnswer(piece.bytes.data(), piece.bytes.size()).c_str(),
                            list.readAs().c_str());
            if (!right && isOwn && std::getenv("QM_BENCH_PAGES_WHY"))
                writeWhole(std::string(std::getenv("QM_BENCH_PAGES_WHY")) + "/own-" + piece.page + "-" +
                               std::to_string(piece.size),
                           piece.bytes.data(), piece.bytes.size());
            if (!right)
                missed[std::string(desktop.locale) + " " + piece.language + " " + piece.page + " " +
                       std::to_string(piece.size)]
                    .add(true);

            // A detector alone: its answer's page, the desktop's page when it names none.
            auto readBy = [&](const std::string& answer) {
                const qm::CodePage* named =
                    answer.empty() || answer == "ASCII" ? nullptr : alone.page(answer);
                const qm::InputCodePages by = named ? qm::InputCodePages(*named).withoutGuessing()
                                                    : qm::InputCodePages(pages.desktop()).withoutGuessing();
                return linesOf(piece.bytes, by, list) == expected;
            };
            const bool u = readBy(alone.uchardetAnswer(piece.bytes.data(), piece.bytes.size()));
            uchardetAlone[piece.size].add(u);
            uchardetAll.add(u);
            icuAlone[piece.size].add(readBy(alone.icuAnswer(piece.bytes.data(), piece.bytes.size())));

            // The 40-byte files of other pages once more, each in a folder of chapters in its page.
            if (isOwn || piece.size != 40)
                continue;
            const auto& theirs = chapters[piece.language + "/" + piece.page];
            std::vector<std::string> paths;
            std::string whole;
            for (std::size_t k = 0; k < theirs.size(); ++k) {
                paths.push_back(folder + "/chapter" + std::to_string(k) + ".txt");
                writeWhole(paths.back(), theirs[k].data(), theirs[k].size());
                whole += theirs[k];
            }
            paths.push_back(folder + "/short.txt");
            writeWhole(paths.back(), piece.bytes.data(), piece.bytes.size());
            const qm::MergeResult merged = qm::mergeFiles(paths, pages, {kNoLimit, kNoLimit});
            std::string text;
            for (const qm::ByteBuffer& b : merged.blocks)
                text.append(b.data(), b.size());
            std::string expectedWhole;
            for (std::size_t k = 0; k < theirs.size(); ++k)
                expectedWhole += linesOf(theirs[k], qm::InputCodePages(page).withoutGuessing(), list);
            expectedWhole += expected;
            const bool folderRight = merged.end == qm::MergeEnd::Done && text == expectedWhole;
            withFolder[piece.size].add(folderRight);
            if (!folderRight && std::getenv("QM_BENCH_PAGES_WHY")) {
                std::printf("    folder: %s %s %s:", desktop.locale, piece.language.c_str(),
                            piece.page.c_str());
                for (const std::string& as : merged.readAs)
                    std::printf(" %s", as.c_str());
                std::printf("\n");
            }
        }
    }
    std::filesystem::remove_all(folder);

    std::printf("  desktops zh_CN.UTF-8, en_US.UTF-8, ru_RU.UTF-8, ja_JP.UTF-8, zh_TW.BIG5\n");
    std::printf("  %-6s %-22s %-22s %-22s %-22s %-22s\n", "size", "own page", "other pages",
                "other, in its folder", "uchardet alone", "ICU alone");
    for (const std::size_t size : kSizes) {
        std::printf("  %-6s %-22s %-22s %-22s %-22s %-22s\n",
                    size == 40     ? "40 B"
                    : size == 200  ? "200 B"
                    : size == 1024 ? "1 KB"
                                   : "8 KB",
                    percent(own[size]).c_str(), percent(other[size]).c_str(),
                    size == 40 ? percent(withFolder[size]).c_str() : "", percent(uchardetAlone[size]).c_str(),
                    percent(icuAlone[size]).c_str());
    }
    std::printf("  overall: this program %s, uchardet alone %s\n", percent(oursAll).c_str(),
                percent(uchardetAll).c_str());
    std::size_t shown = 0;
    for (const auto& [what, t] : missed)
        if (shown++ < 400)
            std::printf("    missed: %s x%zu\n", what.c_str(), t.all);
    for (const std::size_t size : kSizes) {
        const std::string name = size == 40 ? "40 B" : size == 200 ? "200 B" : size == 1024 ? "1 KB" : "8 KB";
        verdict("13. own page read right, " + name + " %", own[size].share(), 1.0, false);
        verdict("13. other pages read right, " + name + " %", other[size].share(), size == 40 ? 0.95 : 0.99,
                false);
    }
    verdict("13. other pages read right, 40 B in its folder %", withFolder[40].share(), 1.0, false);
    verdict("13. read right overall, this program / uchardet alone", oursAll.share() / uchardetAll.share(),
            1.0, false);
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
    std::string().swap(big);
    const auto western = mustOpen("windows-1252");
    const qm::InputCodePages english(run.utf8, western.get());
    const qm::InputCodePages given = qm::InputCodePages(run.utf8, &run.gbk).withoutGuessing();
    std::string warm = readWhole(c.paths[0]);
    std::vector<double> guessed, known;
    std::string readAs;
    const int rounds = q ? 1 : 7;
    for (int r = 0; r < rounds; ++r) {
        auto one = [&](const qm::InputCodePages& pages, std::vector<double>& times) {
            auto lines = std::make_unique<qm::LineList>();
            times.push_back(timed([&] {
                if (lines->appendFile(c.paths[0].c_str(), pages, kNoLimit) != qm::LoadStatus::Ok)
                    die("cannot read %s", c.paths[0].c_str());
            }));
            readAs = lines->readAs();
        };
        if (r % 2) {
            one(english, guessed);
            one(given, known);
        } else {
            one(given, known);
            one(english, guessed);
        }
    }
    auto lines = std::make_unique<qm::LineList>();
    lines->appendFile(c.paths[0].c_str(), english, kNoLimit);
    const std::string label = lines->readAs();
    const double tg = median(guessed), tk = median(known);
    std::printf("  %.1f MB; read as %s; median of %d rounds\n", mb(c.fileBytes), label.c_str(), rounds);
    std::printf("  en_US.UTF-8, page found      %8.1f ms\n", tg * 1e3);
    std::printf("  GBK given                    %8.1f ms\n", tk * 1e3);
    verdict("14. big GBK file, page found / page given", tg / tk, 1.1, true);
    if (label != "GBK")
        verdict("14. big GBK file read as GBK", 0.0, 1.0, false);
    std::filesystem::remove_all(c.folder);
}

} // namespace

QM_BENCH_FIGURE(13, Stage::Engine, false, runPages);
QM_BENCH_FIGURE(14, Stage::Engine, false, runBigForeignFile);

} // namespace bench
