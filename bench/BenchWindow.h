// SPDX-License-Identifier: GPL-3.0-or-later
// The program's window as the benchmark drives it, in this process or in a child of its own.
#pragma once

#include "Bench.h"

#include <memory>
#include <string>

class TForm1;

namespace bench {

// The application's title and style, as the program sets them up.
void setUpApplicationLook();

// Lists the corpus's files in the window's file list, as choosing its folder does.
void listCorpus(const Corpus& c);

// The main window, shown, with message boxes caught (a press that shows one dies).
std::unique_ptr<TForm1> makeWindow(const qm::CodePage& codePage);

// The merge press, "批量合并".
void press(TForm1& form);

// What a child process measured of itself.
struct ChildFigures
{
    long maxRssKb = 0;
    std::size_t textBytes = 0;
};

// Runs this program again as `bench_quillmere --child <mode> <folder>` and reads its figures.
ChildFigures spawnChild(const char* mode, const std::string& folder);

// The child's side: the idle window (mode "idle") or the window after one press of the
// folder's files ("press"); prints its peak resident size and the text area's size. Mode
// "timed" prints the press's time instead (figure 7's in-process side).
int runChild(const std::string& mode, const std::string& folder, int argc, char** argv);

} // namespace bench
