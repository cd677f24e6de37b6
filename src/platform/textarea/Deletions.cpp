// SPDX-License-Identifier: GPL-3.0-or-later
// The keys that delete (Delete, Backspace, their word forms) where a soft break is near: what
// they take is counted in the text, and what they would leave next to a line end goes with it,
// each deletion joining the step to undo before it as in a plain control.
#include "Memo.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool isWordDeletion(int command)
{
    return command == QsciScintillaBase::SCI_DELWORDLEFT || command == QsciScintillaBase::SCI_DELWORDRIGHT;
}

} // namespace

// What a deletion key takes, in document positions, before any soft break goes with it; false
// when it takes nothing the text area handles.
bool TMemo::deletionRange(int command, long& from, long& to)
{
    const long caret = sci_.caret();
    const long start = sci_.selectionStart(), end = sci_.selectionEnd();
    from = to = caret;
    if (start != end && !isWordDeletion(command)) {
        if (command != SCI_CLEAR && command != SCI_DELETEBACK)
            return false;
        from = start;
        to = end;
        return from < to;
    }
    switch (command) {
    case SCI_DELETEBACK:
        from = sci_.positionBefore(caret);
        break;
    case SCI_CLEAR:
        to = sci_.positionAfter(caret);
        break;
    case SCI_DELWORDLEFT:
        // Where the word keys move the caret is where the word deletions delete to.
        from = words_.target(caret, true);
        break;
    case SCI_DELWORDRIGHT:
        to = words_.target(caret, false);
        break;
    default:
        return false;
    }
    return from < to;
}

// Right after a deletion on a soft break's other side (where stepOverSoftBreak() took the caret
// from), Backspace or Delete takes the soft break too, so that the two deletions meet as they do
// in the text and join one step to undo, as in a plain control.
bool TMemo::takeSoftBreakMet(int command, long& from, long& to) const
{
    const qm::SoftBreaks& soft = softBreaks();
    const long last = soft.lastRemovalAt();
    if (command == SCI_CLEAR && from > 0 && soft.isBreak(from - 1) && last == from - 1) {
        --from;
        return true;
    }
    if (command == SCI_DELETEBACK && soft.isBreak(to) && last == to + 1) {
        ++to;
        return true;
    }
    return false;
}

// The control joins a removal of one or two bytes to the one before it where they meet. A
// character of up to two bytes taken with a soft break goes out in two removals, each meeting the
// last as the character alone would in the text: Delete takes the left one first, Backspace the
// right one. Anything else goes out in one.
void TMemo::removeAsCharacter(int command, long from, long to)
{
    const qm::SoftBreaks& soft = softBreaks();
    const long breakAt = soft.isBreak(from) ? from : soft.isBreak(to - 1) ? to - 1 : -1;
    if (breakAt < 0 || to - from < 2 || to - from > 3 || soft.before(to) - soft.before(from) != 1) {
        sci_.deleteRange(from, to - from);
        return;
    }
    const bool back = command == SCI_DELETEBACK;
    const long first = back ? (breakAt == from ? from + 1 : breakAt) : from;
    const long firstLength = back ? to - first : (breakAt == from ? 1 : breakAt - from);
    sci_.deleteRange(first, firstLength);
    sci_.deleteRange(from, to - from - firstLength);
}

bool TMemo::deleteAcrossSoftBreak(int command)
{
    long from = 0, to = 0;
    if (isReadOnly() || !deletionRange(command, from, to))
        return false;
    const bool wordKey = isWordDeletion(command);
    const bool alone = sci_.selectionStart() == sci_.selectionEnd() && !wordKey; // no selection
    const bool takesBreak = alone && takeSoftBreakMet(command, from, to);
    const long length = sci_.length();
    const char before = from > 0 ? sci_.charAt(from - 1) : '\0';
    const char after = to < length ? sci_.charAt(to) : '\0';
    const qm::SoftBreaks& soft = softBreaks();
    const auto [wideFrom, wideTo] = soft.widened(from, to, length, before, after, nullptr, 0);
    // A deletion that joins two lines (or two pieces of one) into one too long to lay out puts
    // soft breaks into the joined line, in the same step to undo.
    const std::vector<long> breaks = joinedLineBreaks(wideFrom, wideTo);
    if (wideFrom == from && wideTo == to && breaks.empty() && !takesBreak && !(wordKey && !soft.empty()))
        return false;
    const long textFrom = soft.toText(wideFrom), textTo = soft.toText(wideTo);
    // As the control's own word deletions: Ctrl+Backspace keeps the anchor (moved along by what
    // goes), Ctrl+Delete leaves no selection and is a step to undo of its own, never joined with
    // the deletions around it.
    long anchor = -1;
    if (command == SCI_DELWORDLEFT) {
        const long at = anchorInText();
        anchor = at <= textFrom ? at : at >= textTo ? at - (textTo - textFrom) : textFrom;
    }
    const bool grouped = !breaks.empty() || command == SCI_DELWORDRIGHT;
    if (grouped)
        sci_.beginUndoStep();
    if (alone && !grouped)
        removeAsCharacter(command, wideFrom, wideTo);
    else
        sci_.deleteRange(wideFrom, wideTo - wideFrom);
    for (auto it = breaks.rbegin(); it != breaks.rend(); ++it)
        edits_.insertSoftBreak(*it);
    if (grouped)
        sci_.endUndoStep();
    const long caretAt = softBreaks().toDocument(textFrom);
    if (anchor >= 0 && anchor != textFrom)
        sci_.select(softBreaks().toDocument(anchor), caretAt);
    else
        sci_.selectNothingAt(caretAt);
    return true;
}

std::vector<long> TMemo::joinedLineBreaks(long from, long to) const
{
    const long kLimit = 2 * (qm::longLineBytes() + qm::kLongLineSlack);
    const long length = sci_.length();
    // Only a deletion that takes a line end or a soft break joins anything.
    if (sci_.lineOf(from) == sci_.lineOf(to))
        return {};
    // The bytes around the deletion as far as they matter, read in place (each read is copied
    // before the next, which may move the document's gap).
    const auto bytes = [this](long at, long size) { return sci_.rangePointer(at, size); };
    const long lo = std::max(0L, from - kLimit - 1);
    std::string joined(bytes(lo, from - lo), std::size_t(from - lo));
    long start = from;
    while (start > lo && from - start <= kLimit && !qm::isLineEnd(joined[std::size_t(start - 1 - lo)]))
        --start;
    joined.erase(0, std::size_t(start - lo));
    const long hi = std::min(length, to + kLimit + 1);
    const char* after = bytes(to, hi - to);
    long end = to;
    while (end < hi && end - to <= kLimit && !qm::isLineEnd(after[end - to]))
        ++end;
    if ((from - start) + (end - to) <= kLimit)
        return {};
    // The joined line from `start`, as far as it was looked at, cut as a merged line is; the
    // positions are those after the deletion.
    joined.append(after, std::size_t(end - to));
    std::vector<long> breaks;
    qm::SoftBreaks::breakInsertion(joined.data(), joined.size(), 0, false,
                                   start == 0 || !softBreaks().isBreak(start - 1), breaks);
    for (std::size_t i = 0; i < breaks.size(); ++i)
        breaks[i] += start - long(i); // where each goes in, the ones before it not yet in
    return breaks;
}
