// SPDX-License-Identifier: GPL-3.0-or-later
// 17: what a key and the repaint after it cost in a plain QScintilla control, shown offscreen, on
// one line of n bytes of Chinese prose (the text area's settings: UTF-8, no wrapping, the page's
// layout kept): the line length at which that reaches about 10 ms is where the text area starts
// cutting lines with soft breaks (qm::kDefaultLongLineBytes). Each length is measured against
// the same key on a line of 100 bytes in the same run.
#include "Figures.h"

#include "SoftBreaks.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QKeyEvent>

#include <cstdio>
#include <string>
#include <vector>

namespace bench {
namespace {

using Sci = QsciScintillaBase;

// A line of Chinese prose: characters and full-width punctuation, no spaces, `bytes` long.
std::string prose(std::size_t bytes)
{
    static const char* const pieces[] = {"我们", "在",   "这里", "写", "一段", "很长的", "文字",
                                         "，",   "没有", "空格", "也", "没有", "换行",   "。"};
    std::string s;
    for (std::size_t i = 0; s.size() < bytes; i = (i * 7 + 3) % 14)
        s += pieces[i];
    return s;
}

double keyAndRepaintMs(QsciScintilla& plain)
{
    const auto t0 = Clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(&plain, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(&plain, &release);
    plain.viewport()->repaint();
    QApplication::processEvents();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The median cost of a key typed in the middle of a line of `bytes` bytes, the line laid out
// and shown once first.
double lineMs(QsciScintilla& plain, std::size_t bytes, int keys)
{
    const std::string text = prose(bytes) + "\r\n" + prose(100) + "\r\n";
    plain.SendScintilla(Sci::SCI_SETTEXT, 0UL, text.c_str());
    plain.SendScintilla(Sci::SCI_EMPTYUNDOBUFFER);
    long middle = long(bytes / 2);
    middle = plain.SendScintilla(Sci::SCI_POSITIONBEFORE, static_cast<unsigned long>(middle + 1));
    plain.SendScintilla(Sci::SCI_GOTOPOS, static_cast<unsigned long>(middle));
    plain.viewport()->repaint();
    QApplication::processEvents();
    std::vector<double> ms;
    for (int k = 0; k < keys; ++k)
        ms.push_back(keyAndRepaintMs(plain));
    return median(ms);
}

void runPlainLine(Run& run)
{
    std::printf("17. A key and its repaint in a plain control, on one line of n bytes, offscreen\n");
    QsciScintilla plain;
    plain.setUtf8(true);
    plain.setEolMode(QsciScintilla::EolWindows);
    plain.setWrapMode(QsciScintilla::WrapNone);
    for (int m = 0; m < int(plain.SendScintilla(Sci::SCI_GETMARGINS)); ++m)
        plain.setMarginWidth(m, 0);
    plain.SendScintilla(Sci::SCI_SETLAYOUTCACHE, static_cast<unsigned long>(Sci::SC_CACHE_PAGE));
    plain.resize(800, 600);
    plain.show();
    const int keys = run.quick() ? 2 : 9;
    const std::vector<std::size_t> lengths =
        run.quick() ? std::vector<std::size_t>{512, 4096}
                    : std::vector<std::size_t>{512, 2048, 8192, 16384, 32768, 65536, 131072, 262144};
    const double base = lineMs(plain, 100, keys);
    std::printf("  %10s %10s %10s\n", "bytes", "ms", "/ 100 B");
    std::printf("  %10d %10.2f %10.1f\n", 100, base, 1.0);
    std::size_t reached = 0;
    double reachedMs = 0, belowMs = base;
    std::size_t below = 100;
    for (const std::size_t n : lengths) {
        const double ms = lineMs(plain, n, keys);
        std::printf("  %10zu %10.2f %10.1f\n", n, ms, ms / base);
        if (!reached && ms >= 10.0) {
            reached = n;
            reachedMs = ms;
        } else if (!reached) {
            below = n;
            belowMs = ms;
        }
    }
    // Where the cost crosses 10 ms, between the last length below it and the first above.
    double crossing = 0;
    if (reached)
        crossing = double(below) + (10.0 - belowMs) / (reachedMs - belowMs) * double(reached - below);
    std::printf("  about 10 ms at %.0f bytes; the text area cuts lines from %ld bytes on\n", crossing,
                qm::kDefaultLongLineBytes);
    if (reached) {
        // The threshold stays about where a plain control's key costs 10 ms: not much above
        // (keys get slow), not much below (ordinary lines get soft breaks).
        const double ratio = double(qm::kDefaultLongLineBytes) / crossing;
        verdict("17. plain control: threshold / bytes at 10 ms a key", ratio, 1.5, true);
        verdict("17. plain control: threshold / bytes at 10 ms a key, from below", ratio, 0.5, false);
    }
}

} // namespace

QM_BENCH_FIGURE(17, Stage::Window, false, runPlainLine);

} // namespace bench
