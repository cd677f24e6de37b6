// SPDX-License-Identifier: GPL-3.0-or-later
// What an input method types. QScintilla puts the pre-edit text into the document, to be shown,
// and takes it out again at the next event (its tentative undo), then puts in the committed
// text a character at a time. Each of them goes in with the soft breaks it needs (the insertion
// check), and nothing of them may leave a soft break next to a line end: neither what is
// deleted of a selection first, nor what goes in at the caret.
#include "DocumentChain.h"
#include "Memo.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

#include <algorithm>

namespace {

bool isLineEnd(QChar c)
{
    return c == u'\r' || c == u'\n';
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
    const long caret = SendScintilla(SCI_GETCURRENTPOS);
    if (caret != SendScintilla(SCI_GETANCHOR) && caretInText() == anchorInText())
        SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(caret));
    if (SendScintilla(SCI_GETSELECTIONSTART) != SendScintilla(SCI_GETSELECTIONEND)) {
        if (commit.isEmpty()) {
            // A pre-edit replaces the selection, which stays deleted when the pre-edit is
            // cancelled: deleted on its own first, as one step to undo, as the control would
            // (and by showing a new document when it is nearly all of the text).
            widenSelectionFor(nullptr, 0);
            if (!documentUndo_->replaceSelection({})) {
                const long from = SendScintilla(SCI_GETSELECTIONSTART),
                           to = SendScintilla(SCI_GETSELECTIONEND);
                SendScintilla(SCI_BEGINUNDOACTION);
                SendScintilla(SCI_DELETERANGE, static_cast<unsigned long>(from), to - from);
                SendScintilla(SCI_ENDUNDOACTION);
                SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(from));
            }
        } else {
            // The commit's first character replaces the selection, in one step with it.
            const QByteArray bytes = commit.toUtf8();
            widenSelectionFor(bytes.constData(), std::size_t(bytes.size()));
        }
    }
    if (!commit.isEmpty() && SendScintilla(SCI_GETSELECTIONSTART) == SendScintilla(SCI_GETSELECTIONEND)) {
        // The commit goes in as one typed insertion, as the control would put in its characters
        // one after the other, each joining the one before: one step to undo with what was typed
        // before it. What ends with a line feed at a soft break makes the soft break that line
        // feed (joinLastInsertion()); what else meets one at a line end goes on its other side.
        // (Over a selection the control makes the first character a step with the deletion, and
        // the rest another: the characters go in one by one, as below.)
        const QByteArray bytes = textAsBytes(commit);
        if (!(bytes.size() >= 2 && bytes.back() == '\n'))
            placeCaretFor(commit.front(), commit.back());
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("x"));
        typeAsGiven(&typed, bytes);
        edgeGoingIn_ = {};
        composing_ = false;
        event->accept();
        return;
    }
    if (SendScintilla(SCI_GETSELECTIONSTART) == SendScintilla(SCI_GETSELECTIONEND))
        placeCaretFor(goingIn.front(), goingIn.back());
    const long textAt = caretInText();
    // A character an insertion, as the control puts them in.
    for (qsizetype i = 0; i < goingIn.size();) {
        const qsizetype width = goingIn[i].isHighSurrogate() ? 2 : 1;
        const QByteArray bytes = textAsBytes(goingIn.mid(i, width));
        if (!bytes.isEmpty())
            inputCharacters_.push_back(bytes);
        i += width;
    }
    QsciScintilla::inputMethodEvent(event);
    inputCharacters_.clear();
    edgeGoingIn_ = {};
    composing_ = commit.isEmpty();
    if (composing_) {
        // QScintilla counts the way back to the pre-edit's cursor in UTF-16 units of the
        // document, soft breaks among them: the caret goes where the text puts it.
        const int cursor = std::clamp(preeditCursor(event), 0, int(preedit.size()));
        long at = textAt + preedit.left(cursor).toUtf8().size();
        if (isHangul(preedit.front()) && cursor > 0) {
            const qsizetype before = preedit[cursor - 1].isLowSurrogate() && cursor > 1 ? 2 : 1;
            at -= preedit.mid(cursor - before, before).toUtf8().size();
        }
        SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(softBreaks_.toDocument(at)));
    }
}

void TMemo::placeCaretFor(QChar first, QChar last)
{
    // Text that starts with a line end goes in after a soft break just ahead of the caret, text
    // that ends with one ahead of a soft break just after it: the caret goes to the soft
    // break's other side (the same place in the text), or, where both would meet a line end, the
    // soft break is selected for the text to take its place.
    const long caret = SendScintilla(SCI_GETCURRENTPOS);
    long other = -1, breakAt = -1;
    if (isLineEnd(last) && softBreaks_.isBreak(caret)) {
        breakAt = caret;
        other = caret + 1;
    } else if (isLineEnd(first) && caret > 0 && softBreaks_.isBreak(caret - 1)) {
        breakAt = caret - 1;
        other = caret - 1;
    }
    if (breakAt < 0)
        return;
    if (isLineEnd(first) && isLineEnd(last))
        SendScintilla(SCI_SETSEL, static_cast<unsigned long>(breakAt), breakAt + 1);
    else
        SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(other));
}
