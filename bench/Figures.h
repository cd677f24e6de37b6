// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark's figures. Each lives in a file of its own (figure_*.cpp, a source of the
// benchmark executable) and registers itself with QM_BENCH_FIGURE; main() runs the chosen ones
// stage by stage, in the order of their numbers within a stage.
#pragma once

#include "Bench.h"

#include <set>
#include <string>
#include <vector>

class TForm1;

namespace bench {

struct Options
{
    bool quick = false; // tiny corpora, one round: the same code paths, for the test suite
    bool keep = false;  // leave the generated corpora in the temporary folder
    std::set<int> only; // run only these figures (all when empty)
    bool runs(int figure) const { return only.empty() || only.count(figure); }
};

// What the figures of one run share.
struct Run
{
    const Options& options;
    std::string root; // the run's temporary folder, removed at the end unless --keep
    const qm::CodePage& gbk;
    const qm::CodePage& utf8;
    // About 40 million characters in 40 files, every fourth in GBK, made before the first stage
    // when a figure that uses it runs.
    Corpus pressCorpus;
    // The main window, during the window stage.
    TForm1* form = nullptr;
    // Whether the window shows the press corpus merged (see ensurePressed).
    bool pressed = false;

    bool quick() const { return options.quick; }
};

enum class Stage {
    // Child processes, started while this process is still small, since a child's peak can be
    // no less than what it was forked with.
    Children,
    // No window.
    Engine,
    // With the application object and the main window.
    Window,
};

struct Figure
{
    int number;
    Stage stage;
    bool usesPressCorpus;
    void (*run)(Run&);
};

bool registerFigure(const Figure& figure);
// Every registered figure, by number.
const std::vector<Figure>& figures();

// Lists the press corpus and presses, unless the window already shows it merged.
void ensurePressed(Run& run);

} // namespace bench

#define QM_BENCH_FIGURE_CAT2(a, b) a##b
#define QM_BENCH_FIGURE_CAT(a, b) QM_BENCH_FIGURE_CAT2(a, b)
// At namespace scope in a figure's file: QM_BENCH_FIGURE(3, Stage::Window, true, runPress);
#define QM_BENCH_FIGURE(number, stage, usesPressCorpus, run)                                                 \
    [[maybe_unused]] static const bool QM_BENCH_FIGURE_CAT(registeredFigure, __LINE__) =                     \
        ::bench::registerFigure({number, ::bench::stage, usesPressCorpus, run})
