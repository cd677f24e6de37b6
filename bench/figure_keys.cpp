// SPDX-License-Identifier: GPL-3.0-or-later
// 6: keys in the merged text, near its end against the same keys near its start, offscreen.
// Each key is timed from its key event until the text area has painted what it did.
#include "Figures.h"

#include "Application.h"
#include "Memo.h"
#include "Unit1.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench {
namespace {

struct Key
{
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
};

const Key kCtrlEnd{Qt::Key_End, Qt::ControlModifier, {}};
const Key kCtrlHome{Qt::Key_Home, Qt::ControlModifier, {}};
const Key kPageUp{Qt::Key_PageUp, Qt::NoModifier, {}};
const Key kPageDown{Qt::Key_PageDown, Qt::NoModifier, {}};
const Key kCharacter{Qt::Key_A, Qt::NoModifier, QStringLiteral("a")};
const Key kReturn{Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")};
const Key kBackspace{Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b")};
const Key kSelectAll{Qt::Key_A, Qt::ControlModifier, {}};
const Key kDelete{Qt::Key_Delete, Qt::NoModifier, {}};
const Key kUndo{Qt::Key_Z, Qt::ControlModifier, {}};

// Milliseconds from the key's press until the text area has painted.
double keyMs(TMemo& memo, const Key& k)
{
    // The clock starts before the press is sent, so each time covers handling the press and the
    // release, a forced repaint and whatever events that left pending.
    const auto t0 = Clock::now();
    QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text);
    QApplication::sendEvent(&memo, &press);
    QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers, k.text);
    QApplication::sendEvent(&memo, &release);
    // repaint() paints at once rather than queuing a paint, so the painting falls inside the timed
    // span instead of after it.
    memo.viewport()->repaint();
    Application->ProcessMessages();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The process's resident size now, in bytes.
double residentBytes()
{
    // The second field of statm is the resident page count; it is read from just after the first
    // space, and stod stops at the next space. For example, "5000 1200 300 ..." with 4096-byte
    // pages gives 1200 × 4096 = 4,915,200 bytes.
    const std::string statm = readWhole("/proc/self/statm");
    const std::size_t space = statm.find(' ');
    return std::stod(statm.substr(space + 1)) * double(::sysconf(_SC_PAGESIZE));
}

// One table row: a time per round near the start and a time per round near the end, later reduced
// to medians.
struct Row
{
    const char* name;
    std::vector<double> start, end;
};

void goTo(TMemo& memo, long pos)
{
    // Processing events after the move keeps the scroll and paint it causes out of the next key's
    // time.
    memo.SendScintilla(TMemo::SCI_GOTOPOS, static_cast<unsigned long>(pos));
    Application->ProcessMessages();
}

// Where a page key near an end starts: a few pages inside the text.
long pageInside(TMemo& memo, bool atEnd)
{
    const long lines = memo.SendScintilla(TMemo::SCI_GETLINECOUNT);
    const long line = atEnd ? std::max(0L, lines - 200) : std::min(lines - 1, 200L);
    return memo.SendScintilla(TMemo::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
}

void compareKeys(TForm1& form, int rounds)
{
    TMemo& memo = *form.Memo_Txt;
    // A copy of the whole text, used both for the size printed and for the check after the rounds
    // that the keys left it unchanged.
    const std::string before(memo.utf8Text());
    std::printf("6. Keys in the merged text (%.1f MB), near its end vs. near its start, offscreen\n",
                double(before.size()) / (1024.0 * 1024.0));
    // The key events go to the text area directly, but it is given focus first so it handles them
    // as a focused editor would.
    memo.setFocus();
    Application->ProcessMessages();

    Row jump{"Ctrl+End / Ctrl+Home", {}, {}}, pageUp{"PageUp", {}, {}}, pageDown{"PageDown", {}, {}},
        character{"a typed character", {}, {}}, ret{"Return", {}, {}}, backspace{"Backspace", {}, {}},
        wipe{"select all + Delete", {}, {}}, undo{"Ctrl+Z after it", {}, {}};
    // Only the largest growth across all rounds and both ends is kept, not a median.
    double growth = 0; // the most that select all + Delete and Ctrl+Z left resident
    for (int r = 0; r < rounds; ++r) {
        // Each round measures near the start first, then near the end.
        for (const bool atEnd : {false, true}) {
            const long length = memo.SendScintilla(TMemo::SCI_GETLENGTH);
            // The caret is put at the far end from where the jump goes: at 0 before Ctrl+End, at
            // the length before Ctrl+Home. Each jump therefore crosses the whole text.
            goTo(memo, atEnd ? 0 : length);
            (atEnd ? jump.end : jump.start).push_back(keyMs(memo, atEnd ? kCtrlEnd : kCtrlHome));

            goTo(memo, pageInside(memo, atEnd));
            (atEnd ? pageUp.end : pageUp.start).push_back(keyMs(memo, kPageUp));
            (atEnd ? pageDown.end : pageDown.start).push_back(keyMs(memo, kPageDown));

            // The character, Return and Backspace are typed at the very end or the very start. The
            // Backspace takes back the line break. The untimed second Backspace below takes back
            // the "a", so the text returns to what it was.
            goTo(memo, atEnd ? length : 0);
            (atEnd ? character.end : character.start).push_back(keyMs(memo, kCharacter));
            (atEnd ? ret.end : ret.start).push_back(keyMs(memo, kReturn));
            (atEnd ? backspace.end : backspace.start).push_back(keyMs(memo, kBackspace));
            keyMs(memo, kBackspace);

            goTo(memo, atEnd ? length : 0);
            // Resident size is sampled before select all + Delete and again after the Ctrl+Z. The
            // difference is what undoing the wipe left held in memory.
            const double resident = residentBytes();
            (atEnd ? wipe.end : wipe.start).push_back(keyMs(memo, kSelectAll) + keyMs(memo, kDelete));
            (atEnd ? undo.end : undo.start).push_back(keyMs(memo, kUndo));
            growth = std::max(growth, residentBytes() - resident);
        }
    }
    if (memo.utf8Text() != before)
        std::printf("  the keys left other text than they found\n");
    // Dropping the undo history keeps what the keys recorded from lingering into later figures.
    memo.SendScintilla(TMemo::SCI_EMPTYUNDOBUFFER);

    std::printf("  median of %d rounds, ms      near the start   near the end\n", rounds);
    for (Row* row : {&jump, &pageUp, &pageDown, &character, &ret, &backspace, &wipe, &undo})
        std::printf("  %-28s %10.1f %14.1f\n", row->name, median(row->start), median(row->end));
    // Both medians are floored at 5 ms before the ratio is taken. For example, 1 ms at the start
    // and 8 ms at the end gives 8/5 = 1.6, not 8, against the limit of 2.0. A second verdict holds
    // the end's time to 50 ms.
    for (Row* row : {&jump, &pageUp, &pageDown, &character, &ret, &backspace, &wipe, &undo}) {
        const double s = median(row->start), e = median(row->end);
        verdict(std::string("6. ") + row->name + " at the end / at the start",
                std::max(e, 5.0) / std::max(s, 5.0), 2.0, true);
        verdict(std::string("6. ") + row->name + " at the end / 50 ms", e / 50.0, 1.0, true);
    }
    std::printf("  resident growth over select all + Delete and Ctrl+Z: %.1f MB (most of %d rounds)\n",
                growth / (1024.0 * 1024.0), rounds);
    // The growth is judged per byte of the merged text. For a 100 MB text, growth of up to 10 MB
    // meets the 0.1 limit.
    verdict("6. resident growth of select all + Delete, Ctrl+Z / text", growth / double(before.size()), 0.1,
            true);
}

void runKeys(Run& run)
{
    // ensurePressed runs first so the text area holds the merged text the keys work on. Quick runs
    // take one round; full runs take five.
    ensurePressed(run);
    compareKeys(*run.form, run.quick() ? 1 : 5);
}

} // namespace

QM_BENCH_FIGURE(6, Stage::Window, true, runKeys);

} // namespace bench
