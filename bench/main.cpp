// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark. Every figure is a ratio of two things measured side by side in this one run,
// so that the machine's speed cancels out; each figure's file says what it compares.
// Usage: bench_quillmere [--quick] [--only 1,3,...] [--keep]
//   --quick  tiny corpora, one round: the same code paths, for the test suite
//   --only   run only the numbered comparisons
//   --keep   leave the generated corpora in the temporary folder
// The corpora are generated in a fresh folder under $TMPDIR (or /tmp).
#include "BenchWindow.h"
#include "Figures.h"

#include "Application.h"
#include "MessageBox.h"
#include "Unit1.h"
#include "Unit_Function.h"
#include "system/HugePages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace bench {

namespace {
// The list is a function-local static, built on its first call, so a figure registered while other
// files' statics are being initialized still finds it ready.
std::vector<Figure>& registry()
{
    static std::vector<Figure> all;
    return all;
}
} // namespace

// Keeps the list sorted by number. For example, with 3 and 12 registered, registering 7 makes
// lower_bound stop at 12, and 7 is inserted before it. A second figure with a number already in
// the list aborts the program. The result is always true.
bool registerFigure(const Figure& figure)
{
    auto& all = registry();
    const auto at = std::lower_bound(all.begin(), all.end(), figure.number,
                                     [](const Figure& f, int number) { return f.number < number; });
    if (at != all.end() && at->number == figure.number) {
        std::fprintf(stderr, "bench_quillmere: figure %d is registered twice\n", figure.number);
        std::abort();
    }
    all.insert(at, figure);
    return true;
}

// Sorted by number, so front() and back() give the lowest and highest numbers that parseOptions
// prints.
const std::vector<Figure>& figures()
{
    return registry();
}

// Presses the corpus at most once per run. It dereferences run.form, so it needs the window that
// main sets only while the Window stage runs.
void ensurePressed(Run& run)
{
    if (run.pressed)
        return;
    listCorpus(run.pressCorpus);
    press(*run.form);
    run.pressed = true;
}

namespace {

bool isFigure(long n)
{
    for (const Figure& f : figures())
        if (f.number == n)
            return true;
    return false;
}

// Numbers joined with commas in registry order, such as "1,3,12", for the usage line.
std::string figureList()
{
    std::string s;
    for (const Figure& f : figures()) {
        if (!s.empty())
            s += ',';
        s += std::to_string(f.number);
    }
    return s;
}

// An unknown argument, or --only with no value after it, prints the usage line and exits with
// status 2.
Options parseOptions(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            opt.quick = true;
        } else if (a == "--keep") {
            opt.keep = true;
        } else if (a == "--only" && i + 1 < argc) {
            // Each number must be followed by a comma or by the end of the value. For "3,12", 3
            // stops at the comma, which is skipped, and then 12 stops at the end. For "3x", the
            // next strtol starts at 'x', reads nothing, and the program dies.
            for (const char* p = argv[++i]; *p;) {
                char* end;
                const long n = std::strtol(p, &end, 10);
                if (end == p || !isFigure(n))
                    die("--only takes numbers %d to %d, separated by commas", figures().front().number,
                        figures().back().number);
                opt.only.insert(int(n));
                p = *end == ',' ? end + 1 : end;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--only %s] [--keep]\n", argv[0], figureList().c_str());
            std::exit(2);
        }
    }
    return opt;
}

// Figures run in ascending number order, and only those of this stage that the options select.
void runStage(Run& run, Stage stage)
{
    for (const Figure& f : figures())
        if (f.stage == stage && run.options.runs(f.number))
            f.run(run);
}

bool anyRuns(const Options& opt, bool (*which)(const Figure&))
{
    return std::any_of(figures().begin(), figures().end(),
                       [&](const Figure& f) { return opt.runs(f.number) && which(f); });
}

} // namespace
} // namespace bench

// The huge-pages call comes before anything else, unless QM_BENCH_PLAIN_PAGES is set. A "--child"
// call is sent to runChild before the options are parsed and before QT_QPA_PLATFORM is set.
int main(int argc, char** argv)
{
    using namespace bench;
    // As the program does; QM_BENCH_PLAIN_PAGES=1 measures without it.
    if (!std::getenv("QM_BENCH_PLAIN_PAGES"))
        qm::restartWithHugePages(argv);
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argv[2], argv[3], argc, argv);

    const Options opt = parseOptions(argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Line-buffered, so each figure's line appears at once even when the output goes to a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the XXXXXX in place, which is why root's own writable buffer is passed to
    // it.
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillmere-bench-XXXXXX";
    if (!::mkdtemp(root.data()))
        die("cannot create a folder under %s", tmp && *tmp ? tmp : "/tmp");

    const auto gbk = qm::CodePage::open("GBK");
    const auto utf8 = qm::CodePage::open("UTF-8");
    if (!gbk || !utf8)
        die("ICU knows no GBK");

    const bool q = opt.quick;
    std::printf("Quillmere benchmark%s (corpora in %s)\n", q ? ", quick" : "", root.c_str());

    Run run{opt, root, *gbk, *utf8, {}, nullptr, false};
    // The press corpus is generated only when some selected figure uses it.
    if (anyRuns(opt, [](const Figure& f) { return f.usesPressCorpus; }))
        run.pressCorpus = makeCorpus(root + "/press", "p", q ? 4 : 40, 0, q ? 20000 : 1000000,
                                     Form::Utf8WithMark, 4, 3, *gbk);

    // The stages run in a fixed order: Children, then Engine, then Window. The application and
    // window are built only when some selected figure needs them.
    runStage(run, Stage::Children);
    runStage(run, Stage::Engine);
    if (anyRuns(opt, [](const Figure& f) { return f.stage == Stage::Window; })) {
        TApplication app(argc, argv);
        setUpApplicationLook();
        auto form = makeWindow(*gbk);
        run.form = form.get();
        runStage(run, Stage::Window);
        // The pointer is cleared before the window is destroyed. The file list and the message box
        // handler are released before app is destroyed at the end of the block.
        run.form = nullptr;
        form.reset();
        FileList.reset();
        qm::MessageBox::setHandler(nullptr);
    }

    // Without --keep, the generated corpora are removed before the summary is printed.
    if (!opt.keep)
        std::filesystem::remove_all(root);

    std::printf("\nSummary%s\n", q ? " (quick: tiny corpora, the figures mean nothing)" : "");
    for (const Verdict& v : verdicts())
        std::printf("  %s\n", v.line().c_str());
    return 0;
}
