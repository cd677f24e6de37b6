// SPDX-License-Identifier: GPL-3.0-or-later
// What an input method types. QScintilla puts the pre-edit text into the document, to be shown,
// and takes it out again at the next event (its tentative undo), then puts in the committed
// text a character at a time. Each of them goes in with the soft breaks it needs (the insertion
// check), and nothing of them may leave a soft break next to a line end: neither what is
// deleted of a selection first, nor what goes in at the caret.
#include "Memo.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

#include <algorithm>
#include <deque>

namespace {

bool isLineEnd(QChar c)
{
    return qm::isLineEnd(char32_t(c.unicode()));
}

// Where QScintilla puts the caret in its pre-edit: the first cursor attribute's place, else at
// the start (UTF-16 units into the pre-edit).
int preeditCursor(const QInputMethodEvent* event)
{
    for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor)
            return attribute.start;
    }
    return 0;
}

bool isHangul(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x1100 && u <= 0x11FF) || (u >= 0x3130 && u <= 0x318F) || (u >= 0xA960 && u <= 0xA97F) ||
           (u >= 0xD7B0 && u <= 0xD7FF) || (u >= 0xAC00 && u <= 0xD7A3);
}

} // namespace

// The steps: a pre-edit shown is taken out; a selection is deleted or widened for what replaces
// it; a commit at a caret goes in as typed (commitTyped()); anything else goes in a character an
// insertion, as the control puts it in, and a pre-edit's caret is placed in text positions.
void TMemo::inputMethodEvent(QInputMethodEvent* event)
{
    if (isReadOnly()) {
        QsciScintilla::inputMethodEvent(event);
        return;
    }
    const QString commit = event->commitString(), preedit = event->preeditString();
    // A pre-edit shown is taken out first, on its own, as the control would at the start of
    // this event, so that the caret can be placed for what goes in next.
    if (composing_) {
        composing_ = false;
        QInputMethodEvent takeOut;
        QsciScintilla::inputMethodEvent(&takeOut);
    }
    // The control puts in the commit when there is one, else the pre-edit.
    const QString& goingIn = commit.isEmpty() ? preedit : commit;
    if (goingIn.isEmpty()) {
        QsciScintilla::inputMethodEvent(event);
        return;
    }
    // A selection of nothing but soft breaks is an empty one.
    if (sci_.caret() != sci_.anchor() && caretInText() == anchorInText())
        sci_.selectNothingAt(sci_.caret());
    if (sci_.selected())
        clearSelectionFor(commit);
    if (!commit.isEmpty() && !sci_.selected()) {
        commitTyped(commit);
        event->accept();
        return;
    }
    if (!sci_.selected())
        placeCaretFor(goingIn.front(), goingIn.back());
    const long textAt = caretInText();
    // A character an insertion, as the control puts them in.
    std::deque<QByteArray> characters;
    for (qsizetype i = 0; i < goingIn.size();) {
        const qsizetype width = goingIn[i].isHighSurrogate() ? 2 : 1;
        const QByteArray bytes = textAsBytes(goingIn.mid(i, width));
        if (!bytes.isEmpty())
            characters.push_back(bytes);
        i += width;
    }
    edits_.insertCharacters(std::move(characters), [this, event] { QsciScintilla::inputMethodEvent(event); });
    composing_ = commit.isEmpty();
    if (composing_)
        placePreeditCaret(event, textAt);
}

void TMemo::clearSelectionFor(const QString& commit)
{
    if (!commit.isEmpty()) {
        // The commit's first character replaces the selection, in one step with it.
        const QByteArray bytes = commit.toUtf8();
        widenSelectionFor(bytes.constData(), std::size_t(bytes.size()));
        return;
    }
    // A pre-edit replaces the selection, which stays deleted when the pre-edit is cancelled:
    // deleted on its own first, as one step to undo, as the control would (and by showing a new
    // document when it is nearly all of the text).
    widenSelectionFor(nullptr, 0);
    if (documentUndo_->replaceSelection({}))
        return;
    const long from = sci_.selectionStart(), to = sci_.selectionEnd();
    sci_.beginUndoStep();
    sci_.deleteRange(from, to - from);
    sci_.endUndoStep();
    sci_.selectNothingAt(from);
}

// The commit goes in as one typed insertion, as the control would put in its characters one
// after the other, each joining the one before: one step to undo with what was typed before it.
// What ends with a line feed at a soft break makes the soft break that line feed
// (joinLastInsertion()); what else meets one at a line end goes on its other side. (Over a
// selection the control makes the first character a step with the deletion, and the rest
// another: the characters go in one by one, as inputMethodEvent() puts them.)
void TMemo::commitTyped(const QString& commit)
{
    Q_ASSERT(!commit.isEmpty() && !sci_.selected());
    const QByteArray bytes = textAsBytes(commit);
    if (!(bytes.size() >= 2 && bytes.back() == '\n'))
        placeCaretFor(commit.front(), commit.back());
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("x"));
    typeAsGiven(&typed, bytes);
    composing_ = false;
}

void TMemo::placePreeditCaret(const QInputMethodEvent* event, long textAt)
{
    // QScintilla counts the way back to the pre-edit's cursor in UTF-16 units of the document,
    // soft breaks among them: the caret goes where the text puts it.
    const QString preedit = event->preeditString();
    const int cursor = std::clamp(preeditCursor(event), 0, int(preedit.size()));
    long at = textAt + preedit.left(cursor).toUtf8().size();
    if (isHangul(preedit.front()) && cursor > 0) {
        const qsizetype before = preedit[cursor - 1].isLowSurrogate() && cursor > 1 ? 2 : 1;
        at -= preedit.mid(cursor - before, before).toUtf8().size();
    }
    sci_.selectNothingAt(softBreaks().toDocument(at));
}

void TMemo::placeCaretFor(QChar first, QChar last)
{
    // Text that starts with a line end goes in after a soft break just ahead of the caret, text
    // that ends with one ahead of a soft break just after it: the caret goes to the soft
    // break's other side (the same place in the text), or, where both would meet a line end, the
    // soft break is selected for the text to take its place.
    const long caret = sci_.caret();
    long other = -1, breakAt = -1;
    if (isLineEnd(last) && softBreaks().isBreak(caret)) {
        breakAt = caret;
        other = caret + 1;
    } else if (isLineEnd(first) && caret > 0 && softBreaks().isBreak(caret - 1)) {
        breakAt = caret - 1;
        other = caret - 1;
    }
    if (breakAt < 0)
        return;
    if (isLineEnd(first) && isLineEnd(last))
        sci_.select(breakAt, breakAt + 1);
    else
        sci_.selectNothingAt(other);
}
