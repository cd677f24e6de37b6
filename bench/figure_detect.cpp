// SPDX-License-Identifier: GPL-3.0-or-later
// 15. What finding a legacy file's page costs: folders of real prose without a mark in
// windows-1251, GBK and Shift_JIS (the message catalogues' translations), 10,000 files of about
// 8 KB and 1,000 of about 64 KB, merged by the engine on their language's desktop and on
// en_US.UTF-8, against the same texts in UTF-8 in the same run.
#include "Corpora.h"
#include "Figures.h"

#include "text/encoding/LegacyCodePage.h"
#include "text/lines/MergeEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace bench {
namespace {

struct Kind
{
    const char* language; // under /usr/share/locale
    const char* page;
    const char* label;
    const char* desktop; // the language's desktop, and its legacy page
    const char* desktopPage;
};

constexpr Kind kKinds[] = {
    {"ru", "windows-1251", "windows-1251", "ru_RU.UTF-8", "windows-1251"},
    {"zh_CN", "GBK", "GBK", "zh_CN.UTF-8", "GBK"},
    {"ja", "windows-932", "Shift_JIS", "ja_JP.UTF-8", "windows-932"},
};

// The language's lines, in the page and in UTF-8 alike (a line the page cannot hold is left out).
void languageText(const Kind& kind, std::vector<std::string>& inPage, std::vector<std::string>& inUtf8)
{
    std::string encoded;
    for (const char* domain : {"glib20", "gtk20"})
        for (const std::string& line : catalogueLines(std::string("/usr/share/locale/") + kind.language +
                                                      "/LC_MESSAGES/" + domain + ".mo"))
            if (encodeExactly(line, kind.page, false, encoded)) {
                inPage.push_back(encoded + "\r\n");
                inUtf8.push_back(line + "\r\n");
            }
    if (inPage.empty())
        die("no catalogues for %s: is libglib2.0-data or libgtk2.0-common missing?", kind.language);
}

// `files` files of whole lines, about `bytes` each in the page, each from its own line on; the
// same lines in UTF-8 in a second folder.
void writeFolders(const std::vector<std::string>& inPage, const std::vector<std::string>& inUtf8,
                  std::size_t files, std::size_t bytes, Corpus& page, Corpus& utf8)
{
    std::filesystem::create_directories(page.folder);
    std::filesystem::create_directories(utf8.folder);
    std::size_t line = 0;
    for (std::size_t i = 0; i < files; ++i) {
        std::string a, b;
        line = (line + 7919) % inPage.size();
        for (std::size_t k = line; a.size() < bytes; k = (k + 1) % inPage.size()) {
            a += inPage[k];
            b += inUtf8[k];
        }
        char name[32];
        std::snprintf(name, sizeof name, "/%05zu.txt", i);
        page.paths.push_back(page.folder + name);
        utf8.paths.push_back(utf8.folder + name);
        writeWhole(page.paths.back(), a.data(), a.size());
        writeWhole(utf8.paths.back(), b.data(), b.size());
        page.fileBytes += a.size();
        utf8.fileBytes += b.size();
    }
}

// Seconds the engine takes for the folder, and what its first file was read as.
double mergeTime(const Corpus& c, const qm::InputCodePages& pages, std::string& readAs)
{
    qm::MergeResult result;
    const double t = timed([&] { result = qm::mergeFiles(c.paths, pages, {kNoLimit, kNoLimit}); });
    if (result.end != qm::MergeEnd::Done)
        die("the engine failed on %s", c.folder.c_str());
    readAs = result.readAs.empty() ? "" : result.readAs.front();
    std::size_t wrong = 0;
    for (const std::string& as : result.readAs)
        wrong += as != readAs;
    if (wrong)
        readAs += " (" + std::to_string(wrong) + " otherwise)";
    return t;
}

void runDetect(Run& run)
{
    const bool q = run.quick();
    const int rounds = q ? 1 : 5;
    std::printf(
        "15. Legacy folders vs. the same texts in UTF-8, merged by the engine (median of %d rounds)\n",
        rounds);
    const auto utf8 = qm::CodePage::open("UTF-8");
    const auto western = qm::CodePage::open("windows-1252");
    for (const Kind& kind : kKinds) {
        std::vector<std::string> inPage, inUtf8;
        languageText(kind, inPage, inUtf8);
        const auto own = qm::CodePage::open(kind.desktopPage);
        const auto known = qm::CodePage::open(kind.page);
        const struct
        {
            const char* locale;
            qm::InputCodePages pages;
        } desktops[] = {{kind.desktop, qm::InputCodePages(*utf8, own.get())},
                        {"en_US.UTF-8", qm::InputCodePages(*utf8, western.get())}};
        // QM_BENCH_DETECT_FILES: fewer files of 8 KB (and an eighth of that of 64 KB), to profile.
        const char* fewer = std::getenv("QM_BENCH_DETECT_FILES");
        const std::size_t small = q ? 40 : fewer ? std::size_t(std::atoi(fewer)) : 10000;
        for (const auto& [files, bytes] :
             {std::pair<std::size_t, std::size_t>{small, 8192},
              std::pair<std::size_t, std::size_t>{std::max<std::size_t>(small / 8, 1), 65536}}) {
            Corpus page, text;
            page.folder = run.root + "/detect-" + kind.language;
            text.folder = page.folder + "-utf8";
            writeFolders(inPage, inUtf8, files, bytes, page, text);
            for (const auto& desktop : desktops) {
                // The page found, the page given (the same decoding without finding it), and the
                // same texts in UTF-8, in turn.
                const qm::InputCodePages given = qm::InputCodePages(*utf8, known.get()).withoutGuessing();
                std::vector<double> found, pageGiven, reference;
                std::string readAs, givenAs, utf8As;
                mergeTime(page, desktop.pages, readAs); // warms the page cache
                mergeTime(text, desktop.pages, utf8As);
                for (int r = 0; r < rounds; ++r) {
                    const int first = r % 3;
                    for (int k = 0; k < 3; ++k) {
                        switch ((first + k) % 3) {
                        case 0:
                            found.push_back(mergeTime(page, desktop.pages, readAs));
                            break;
                        case 1:
                            pageGiven.push_back(mergeTime(page, given, givenAs));
                            break;
                        default:
                            reference.push_back(mergeTime(text, desktop.pages, utf8As));
                        }
                    }
                }
                const double tf = median(found), tk = median(pageGiven), tu = median(reference);
                std::printf("  %-12s %5zu x %2zu KB on %-11s found %7.1f ms (as %s), given %7.1f ms, "
                            "UTF-8 %7.1f ms: found / given %.2fx, found / UTF-8 %.2fx\n",
                            kind.label, files, bytes / 1024, desktop.locale, tf * 1e3, readAs.c_str(),
                            tk * 1e3, tu * 1e3, tf / tk, tf / tu);
                const std::string what = std::string("15. ") + kind.label + " " +
                                         std::to_string(bytes / 1024) + " KB on " + desktop.locale;
                verdict(what + ", page found / page given", tf / tk, 1.2, true);
                verdict(what + ", page found / UTF-8", tf / tu, 1.2, true);
                if (readAs != kind.label)
                    verdict(std::string("15. ") + kind.label + " files read as " + kind.label, 0.0, 1.0,
                            false);
            }
            std::filesystem::remove_all(page.folder);
            std::filesystem::remove_all(text.folder);
        }
    }
}

} // namespace

QM_BENCH_FIGURE(15, Stage::Engine, false, runDetect);

} // namespace bench
