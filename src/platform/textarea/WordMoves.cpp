// SPDX-License-Identifier: GPL-3.0-or-later
#include "WordMoves.h"

#include <algorithm>

namespace qm {

WordClass WordMoves::classAt(long p) const
{
    const long length = control_.length();
    Q_ASSERT(p >= 0 && p <= length);
    if (p >= length)
        return WordClass::NewLine;
    const long size = std::min(4L, length - p);
    return WordClasses::ofUtf8(control_.rangePointer(p, size), std::size_t(size));
}

// The caret is moved by the control's own command, and on again from the soft break's other
// side for as long as the text there goes on as the word or the spaces it stopped in.
long WordMoves::target(long caret, bool left)
{
    Q_ASSERT(caret >= 0 && caret <= control_.length());
    // The start of the character that ends before `p` (a character of several bytes is classed
    // by its first).
    const auto charBefore = [this](long p) { return control_.positionBefore(p); };
    const long anchor = control_.anchor(), current = control_.caret();
    // A soft break right at the caret, on the side it goes to, is not there: the caret goes from
    // its other side (where the text position is the same).
    long at = caret;
    if (!left && softBreaks_.isBreak(caret))
        at = caret + 1;
    else if (left && caret > 0 && softBreaks_.isBreak(caret - 1))
        at = caret - 1;
    for (;;) {
        control_.selectNothingAt(at);
        control_.command(left ? QsciScintillaBase::SCI_WORDLEFT : QsciScintillaBase::SCI_WORDRIGHT);
        const long to = control_.caret();
        long from = -1; // where to move on from, if the text goes on
        if (left && to < at) {
            if (softBreaks_.isBreak(to) && to > 0)
                from = to; // stopped ahead of a soft break after spaces only: on over it
            else if (to > 0 && softBreaks_.isBreak(to - 1) && to - 1 > 0 &&
                     classAt(charBefore(to - 1)) == classAt(to) && classAt(to) != WordClass::Space)
                from = to - 1;
        } else if (!left && to > at && softBreaks_.isBreak(to) && to > 0 && to + 1 < control_.length()) {
            const WordClass next = classAt(to + 1);
            if (next == classAt(charBefore(to)) || next == WordClass::Space)
                from = to + 1;
        }
        if (from < 0) {
            control_.select(anchor, current);
            return to;
        }
        at = from;
    }
}

void WordMoves::extendWords(long& from, long& to) const
{
    Q_ASSERT(from <= to);
    if (from == to)
        return;
    const long length = control_.length();
    // On across a soft break while the text beyond it goes on in the class of the selected
    // run's edge, as the control's word selection goes on in a line.
    while (from > 1 && softBreaks_.isBreak(from - 1) &&
           classAt(control_.positionBefore(from - 1)) == classAt(from))
        from = control_.wordStart(from - 1, false);
    while (softBreaks_.isBreak(to) && to + 1 < length &&
           classAt(to + 1) == classAt(control_.positionBefore(to)))
        to = control_.wordEnd(to + 1, false);
}

} // namespace qm
