// SPDX-License-Identifier: GPL-3.0-or-later
// 10: a file of one long line without a break, about 100 MB: the merge press on the window
// (offscreen), click to the text painted, and a key typed into that line, each against the same
// bytes split into lines of ordinary length, pressed and typed into in the same run.
#include "BenchWindow.h"
#include "Figures.h"

#include "Application.h"
#include "Memo.h"
#include "Unit1.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {
namespace {

struct Sample
{
    std::string text; // what the file holds after its mark
    Corpus corpus;
};

Sample writeSample(const std::string& folder, const std::string& text)
{
    Sample s;
    s.text = text;
    s.corpus.folder = folder;
    std::filesystem::create_directories(folder);
    s.corpus.paths.push_back(folder + "/text.txt");
    const std::string bytes = "\xEF\xBB\xBF" + text;
    writeWhole(s.corpus.paths.back(), bytes.data(), bytes.size());
    s.corpus.fileBytes = s.corpus.maxFileBytes = bytes.size();
    return s;
}

double keyMs(TMemo& memo, int key, const QString& text)
{
    const auto t0 = Clock::now();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&memo, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(&memo, &release);
    memo.viewport()->repaint();
    Application->ProcessMessages();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Timings
{
    std::vector<double> press, typed, backspace;
};

// Presses the sample's folder, then types a character into the middle of its text and takes it
// back with Backspace.
void measure(TForm1& form, const Sample& s, int rounds, int keys, Timings& t)
{
    TMemo& memo = *form.Memo_Txt;
    listCorpus(s.corpus);
    (void)readWhole(s.corpus.paths.front()); // warms the page cache
    const std::string expected = s.text.ends_with("\r\n") ? s.text : s.text + "\r\n";
    for (int r = 0; r < rounds; ++r) {
        memo.Clear();
        Application->ProcessMessages();
        t.press.push_back(timed([&] {
                              press(form);
                              memo.viewport()->repaint();
                              Application->ProcessMessages();
                          }) *
                          1e3);
        if (memo.utf8Text() != expected)
            die("the press showed other text than the file holds");
    }
    memo.setFocus();
    Application->ProcessMessages();
    for (int k = 0; k < keys; ++k) {
        // Near the middle, on a character's first byte.
        const long middle = long(expected.size() / 2 + std::size_t(k) * 997);
        memo.SendScintilla(TMemo::SCI_GOTOPOS,
                           static_cast<unsigned long>(memo.SendScintilla(
                               TMemo::SCI_POSITIONBEFORE, static_cast<unsigned long>(middle + 1))));
        Application->ProcessMessages();
        t.typed.push_back(keyMs(memo, Qt::Key_A, QStringLiteral("a")));
        t.backspace.push_back(keyMs(memo, Qt::Key_Backspace, QStringLiteral("\b")));
    }
    if (memo.utf8Text() != expected)
        die("typing and taking it back left other text than the file holds");
    memo.Clear();
    Application->ProcessMessages();
}

void runLongLine(Run& run)
{
    const std::size_t bytes = run.quick() ? 256 * 1024 : 100 * 1024 * 1024;
    std::string lines;
    Random rng(10);
    while (lines.size() < bytes)
        appendLine(lines, rng);
    std::string line;
    line.reserve(lines.size());
    for (char c : lines)
        if (c != '\r' && c != '\n')
            line += c;
    std::printf("10. One line of %.1f MB without a break: press and a typed key, offscreen\n",
                mb(line.size()));

    const Sample longLine = writeSample(run.root + "/longline", line);
    const Sample split = writeSample(run.root + "/splitlines", lines);
    const int rounds = run.quick() ? 1 : 3, keys = run.quick() ? 2 : 5;
    Timings l, s;
    measure(*run.form, split, rounds, keys, s);
    measure(*run.form, longLine, rounds, keys, l);
    run.pressed = false; // the window no longer shows the press corpus

    std::printf("  one line of %zu bytes vs. the same text in %zu lines; medians, ms\n", line.size() + 2,
                std::size_t(std::count(lines.begin(), lines.end(), '\n')));
    std::printf("                                 one line     in lines\n");
    std::printf("  press, click to painted     %12.1f %12.1f\n", median(l.press), median(s.press));
    std::printf("  a typed character           %12.1f %12.1f\n", median(l.typed), median(s.typed));
    std::printf("  Backspace                   %12.1f %12.1f\n", median(l.backspace), median(s.backspace));
    verdict("10. long line: press / 5 s", median(l.press) / 5000.0, 1.0, true);
    // The same in a ratio, which a busy machine leaves standing.
    verdict("10. long line: press / press of the text in lines", median(l.press) / median(s.press), 1.5,
            true);
    verdict("10. long line: a typed character / 200 ms", median(l.typed) / 200.0, 1.0, true);
    verdict("10. long line: Backspace / 200 ms", median(l.backspace) / 200.0, 1.0, true);
}

} // namespace

QM_BENCH_FIGURE(10, Stage::Window, false, runLongLine);

} // namespace bench
