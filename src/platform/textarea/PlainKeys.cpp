// SPDX-License-Identifier: GPL-3.0-or-later
// The text area's keys are those of a plain multi-line edit box. QScintilla binds many editor
// commands that change the text (change case, cut, delete, swap or duplicate lines, overwrite
// mode); the text area binds only a plain edit box's keys, and handles those that change the
// text or move across a soft break itself.
#include "Memo.h"

#include <Qsci/qscicommandset.h>

#include <QKeyEvent>

#include <algorithm>

namespace {

using Sci = QsciScintillaBase;

struct Binding
{
    int key;
    int modifiers;
    int command;
};

constexpr int kShift = Sci::SCMOD_SHIFT;
constexpr int kCtrl = Sci::SCMOD_CTRL;

// Paste (Ctrl+V, Shift+Insert) is not among them: TMemo::paste() does it.
const Binding kBindings[] = {
    {Sci::SCK_LEFT, 0, Sci::SCI_CHARLEFT},
    {Sci::SCK_LEFT, kShift, Sci::SCI_CHARLEFTEXTEND},
    {Sci::SCK_LEFT, kCtrl, Sci::SCI_WORDLEFT},
    {Sci::SCK_LEFT, kCtrl | kShift, Sci::SCI_WORDLEFTEXTEND},
    {Sci::SCK_RIGHT, 0, Sci::SCI_CHARRIGHT},
    {Sci::SCK_RIGHT, kShift, Sci::SCI_CHARRIGHTEXTEND},
    {Sci::SCK_RIGHT, kCtrl, Sci::SCI_WORDRIGHT},
    {Sci::SCK_RIGHT, kCtrl | kShift, Sci::SCI_WORDRIGHTEXTEND},
    {Sci::SCK_UP, 0, Sci::SCI_LINEUP},
    {Sci::SCK_UP, kShift, Sci::SCI_LINEUPEXTEND},
    {Sci::SCK_DOWN, 0, Sci::SCI_LINEDOWN},
    {Sci::SCK_DOWN, kShift, Sci::SCI_LINEDOWNEXTEND},
    {Sci::SCK_HOME, 0, Sci::SCI_HOME},
    {Sci::SCK_HOME, kShift, Sci::SCI_HOMEEXTEND},
    {Sci::SCK_HOME, kCtrl, Sci::SCI_DOCUMENTSTART},
    {Sci::SCK_HOME, kCtrl | kShift, Sci::SCI_DOCUMENTSTARTEXTEND},
    {Sci::SCK_END, 0, Sci::SCI_LINEEND},
    {Sci::SCK_END, kShift, Sci::SCI_LINEENDEXTEND},
    {Sci::SCK_END, kCtrl, Sci::SCI_DOCUMENTEND},
    {Sci::SCK_END, kCtrl | kShift, Sci::SCI_DOCUMENTENDEXTEND},
    {Sci::SCK_PRIOR, 0, Sci::SCI_PAGEUP},
    {Sci::SCK_PRIOR, kShift, Sci::SCI_PAGEUPEXTEND},
    {Sci::SCK_NEXT, 0, Sci::SCI_PAGEDOWN},
    {Sci::SCK_NEXT, kShift, Sci::SCI_PAGEDOWNEXTEND},
    {Sci::SCK_BACK, 0, Sci::SCI_DELETEBACK},
    {Sci::SCK_BACK, kShift, Sci::SCI_DELETEBACK},
    {Sci::SCK_BACK, kCtrl, Sci::SCI_DELWORDLEFT},
    {Sci::SCK_DELETE, 0, Sci::SCI_CLEAR},
    {Sci::SCK_DELETE, kCtrl, Sci::SCI_DELWORDRIGHT},
    {Sci::SCK_DELETE, kShift, Sci::SCI_CUT},
    {Sci::SCK_INSERT, kCtrl, Sci::SCI_COPY},
    {Sci::SCK_RETURN, 0, Sci::SCI_NEWLINE},
    {Sci::SCK_RETURN, kShift, Sci::SCI_NEWLINE},
    {Sci::SCK_ESCAPE, 0, Sci::SCI_CANCEL},
    {'A', kCtrl, Sci::SCI_SELECTALL},
    {'C', kCtrl, Sci::SCI_COPY},
    {'X', kCtrl, Sci::SCI_CUT},
    {'Z', kCtrl, Sci::SCI_UNDO},
    {'Y', kCtrl, Sci::SCI_REDO},
};

bool isPasteKey(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers mods =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return (key->key() == Qt::Key_V && mods == Qt::ControlModifier) ||
           (key->key() == Qt::Key_Insert && mods == Qt::ShiftModifier);
}

} // namespace

void TMemo::usePlainEditKeys()
{
    // The command set first, so that it agrees with the key map (the context menu shows its
    // keys), then whatever else the key map holds.
    for (QsciCommand* command : standardCommands()->commands()) {
        command->setKey(0);
        command->setAlternateKey(0);
    }
    sci_.unbindAllKeys();
    for (const Binding& b : kBindings)
        sci_.bindKey(b.key + (b.modifiers << 16), unsigned(b.command));
    const struct
    {
        QsciCommand::Command command;
        int key;
    } shown[] = {{QsciCommand::Undo, (Qt::CTRL | Qt::Key_Z).toCombined()},
                 {QsciCommand::Redo, (Qt::CTRL | Qt::Key_Y).toCombined()},
                 {QsciCommand::SelectionCut, (Qt::CTRL | Qt::Key_X).toCombined()},
                 {QsciCommand::SelectionCopy, (Qt::CTRL | Qt::Key_C).toCombined()},
                 {QsciCommand::Paste, (Qt::CTRL | Qt::Key_V).toCombined()},
                 {QsciCommand::SelectAll, (Qt::CTRL | Qt::Key_A).toCombined()}};
    for (const auto& s : shown) {
        if (QsciCommand* command = standardCommands()->find(s.command))
            command->setKey(s.key);
    }
    // Bound for the menu's sake only; the key itself never reaches the key map.
    sci_.unbindKey('V' + (SCMOD_CTRL << 16));

    // A plain edit box makes no rectangular and no multiple selections: no mouse modifier makes
    // one (QScintilla never passes the Super key on), no key is bound to one, and a rectangle on
    // the clipboard is pasted as a run of text (fromMimeData()).
    sci_.singleSelectionOnly();

    sci_.convertPastedLineEnds(false);
    // QScintilla converts what it pastes or drops before it goes in; the insertion is changed
    // back to what was given, at the moment the document checks it (EditTracker).
    sci_.tellModifications(sci_.modificationsTold() | SC_MOD_INSERTCHECK);
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int type, const char* text, int length, int, int, int, int, int, int) {
                if (type & SC_MOD_INSERTCHECK)
                    edits_.insertionChecking(position, text, length);
            });
}

int TMemo::boundCommand(const QKeyEvent* key)
{
    // As QsciScintillaBase::keyPressEvent() looks the key up.
    int modifiers = 0;
    if (key->modifiers() & Qt::ShiftModifier)
        modifiers |= SCMOD_SHIFT;
    if (key->modifiers() & Qt::ControlModifier)
        modifiers |= SCMOD_CTRL;
    if (key->modifiers() & Qt::AltModifier)
        modifiers |= SCMOD_ALT;
    if (key->modifiers() & Qt::MetaModifier)
        modifiers |= SCMOD_META;
    const int code = commandKey(key->key(), modifiers);
    if (code == 0)
        return 0;
    for (const Binding& b : kBindings) {
        if (b.key == code && b.modifiers == modifiers)
            return b.command;
    }
    return 0;
}

bool TMemo::plainEditKey(QKeyEvent* key)
{
    if (isPasteKey(key)) {
        if (!isReadOnly())
            paste();
        key->accept();
        return true;
    }
    // Ctrl with a letter types nothing, bound or not (Ctrl+Alt may be AltGr, which types).
    if ((key->modifiers() & Qt::ControlModifier) && !(key->modifiers() & Qt::AltModifier) &&
        !key->text().isEmpty()) {
        QKeyEvent bare(key->type(), key->key(), key->modifiers(), QString(), key->isAutoRepeat(),
                       ushort(key->count()));
        keyPressEvent(&bare);
        key->setAccepted(bare.isAccepted());
        return true;
    }
    return false;
}

// A key that changes the text, or moves by words across a soft break, is the text area's own
// (wordKey(), deletionKey(), typingKey()); any other goes to the control, and what an undo or a
// redo it runs reaches is finished after it.
void TMemo::keyPressEvent(QKeyEvent* key)
{
    const int command = boundCommand(key);
    const bool selected = sci_.selected();
    // A selection of nothing but soft breaks is an empty one to copy and cut.
    if ((command == SCI_COPY || command == SCI_CUT) && selected && caretInText() == anchorInText()) {
        key->accept();
        return;
    }
    if (wordKey(command) || deletionKey(command, selected) || typingKey(key, command)) {
        key->accept();
        return;
    }
    edits_.forgetReplayCaret();
    QsciScintilla::keyPressEvent(key);
    // The redo into a newer document is made by finish(): the caret is placed after it.
    documentUndo_->finish();
    edits_.caretAfterReplay();
}

bool TMemo::wordKey(int command)
{
    const bool extend = command == SCI_WORDLEFTEXTEND || command == SCI_WORDRIGHTEXTEND;
    const bool left = command == SCI_WORDLEFT || command == SCI_WORDLEFTEXTEND;
    if (softBreaks().empty() || !(extend || left || command == SCI_WORDRIGHT))
        return false;
    const long target = words_.target(sci_.caret(), left);
    if (extend)
        sci_.select(sci_.anchor(), target);
    else
        sci_.selectNothingAt(target);
    sci_.scrollCaret();
    return true;
}

bool TMemo::deletionKey(int command, bool selected)
{
    switch (command) {
    case SCI_CLEAR:
    case SCI_DELETEBACK:
    case SCI_CUT: {
        if (selected)
            widenSelectionFor(nullptr, 0);
        const bool replaced = command == SCI_CUT ? cutWhole() : documentUndo_->replaceSelection({});
        return replaced || (command != SCI_CUT && deleteAcrossSoftBreak(command));
    }
    case SCI_DELWORDLEFT:
    case SCI_DELWORDRIGHT:
        // From the caret, whatever is selected, as the control's own word deletions.
        return deleteAcrossSoftBreak(command);
    default:
        return false;
    }
}

bool TMemo::typingKey(QKeyEvent* key, int command)
{
    QByteArray text;
    if (command == SCI_NEWLINE)
        text = QByteArrayLiteral("\r\n");
    else if (command == 0 && !key->text().isEmpty() && key->text()[0].isPrint())
        text = key->text().toUtf8();
    else
        return false;
    const auto type = [this, key, &text, command] {
        // At a soft break without a selection, typeAsGiven() makes the soft break the line's end.
        if (command == SCI_NEWLINE && sci_.selected())
            widenSelectionFor("\r\n", 2);
        typeAsGiven(key, text);
    };
    if (!documentUndo_->replaceSelection(type))
        type();
    return true;
}

void TMemo::typeAsGiven(QKeyEvent* key, const QByteArray& text)
{
    QByteArray given = text;
    qm::SoftBreaks::Edge edge;
    const long caretAfter = joinLastInsertion(given, edge);
    edits_.insertGiven(given, edge, [this, key] { QsciScintilla::keyPressEvent(key); });
    if (caretAfter >= 0) {
        sci_.selectNothingAt(softBreaks().toDocument(caretAfter));
        sci_.scrollCaret();
    }
}

long TMemo::joinLastInsertion(QByteArray& text, qm::SoftBreaks::Edge& edge)
{
    // A line break typed at a soft break goes in as one insertion, which joins what was typed
    // before it and what is typed after it in one step to undo, as in a plain control: a CR put
    // in ahead of the soft break, whose line feed becomes the text's. What is typed right after
    // it goes in ahead of that line feed too, with a line feed of its own first, so that the
    // insertions follow each other; the old line feed then stands after it, as a soft break
    // again (or, after another line break, as its line feed). Likewise what is typed on a soft
    // break's far side right where the last insertion ended, on its near side, goes in there.
    edge = {};
    long caretAfter = -1;
    const long caret = sci_.caret(), length = sci_.length();
    const qm::SoftBreaks& soft = softBreaks();
    const long late = soft.lateLineFeed();
    if (isReadOnly() || caret != sci_.anchor() || text.isEmpty() || (soft.empty() && late < 0))
        return -1;
    const bool lineBreak = text == QByteArrayLiteral("\r\n");
    const bool plainText = !qm::isLineEnd(text.front()) && !qm::isLineEnd(text.back());
    if (late >= 0 && late == caret - 1 && sci_.charAt(late) == '\n' && !soft.isBreak(late)) {
        if (lineBreak) {
            text = QByteArrayLiteral("\n\r");
            edge = {true, true};
            caretAfter = soft.toText(caret) + 2;
        } else if (caret < length && !qm::isLineEnd(sci_.charAt(caret)) && plainText) {
            text.prepend('\n');
            edge = {true, false};
        }
        if (edge.startsLate)
            sci_.selectNothingAt(late);
    } else if (plainText) {
        if (caret > 0 && soft.isBreak(caret - 1) && soft.lastInsertionEnd() == caret - 1)
            sci_.selectNothingAt(caret - 1);
    } else if (text.size() >= 2 && text.back() == '\n') {
        // Text that ends with a line feed (a line break, an input method's commit) goes in
        // ahead of the soft break, which becomes that line feed.
        for (const long at : {caret, caret - 1}) {
            if (at >= 0 && soft.isBreak(at)) {
                sci_.selectNothingAt(at);
                text.chop(1);
                edge = {false, true};
                // Soft breaks may go into the text ahead of its line feed.
                caretAfter = soft.toText(at) + long(text.size()) + 1;
                break;
            }
        }
    }
    return caretAfter;
}

void TMemo::widenSelectionFor(const char* text, std::size_t size)
{
    const qm::SoftBreaks& soft = softBreaks();
    if (soft.empty())
        return;
    const long anchor = sci_.anchor(), caret = sci_.caret();
    const long from = std::min(anchor, caret), to = std::max(anchor, caret);
    const long length = sci_.length();
    const char before = from > 0 ? sci_.charAt(from - 1) : '\0';
    const char after = to < length ? sci_.charAt(to) : '\0';
    const auto [wideFrom, wideTo] = soft.widened(from, to, length, before, after, text, size);
    if (wideFrom == from && wideTo == to)
        return;
    if (anchor <= caret)
        sci_.select(wideFrom, wideTo);
    else
        sci_.select(wideTo, wideFrom);
}

void TMemo::stepOverSoftBreak(const QKeyEvent* key)
{
    const qm::SoftBreaks& soft = softBreaks();
    if (soft.empty())
        return;
    // Plain, with Shift, with Ctrl (by words): the same.
    if (key->modifiers() & (Qt::AltModifier | Qt::MetaModifier))
        return;
    const long caret = sci_.caret();
    const bool selected = caret != sci_.anchor();
    const bool extend = key->modifiers() & Qt::ShiftModifier;
    long to = -1;
    switch (key->key()) {
    case Qt::Key_Left:
        if (!selected || extend)
            to = caret - 1;
        break;
    case Qt::Key_Backspace:
        if (!selected)
            to = caret - 1;
        break;
    case Qt::Key_Right:
        if (!selected || extend)
            to = caret + 1;
        break;
    case Qt::Key_Delete:
        if (!selected && !extend)
            to = caret + 1;
        break;
    default:
        return;
    }
    // To the soft break's other side, where the key then does what it does as if it were
    // not there.
    const long breakAt = to < caret ? to : caret;
    if (to < 0 || !soft.isBreak(breakAt))
        return;
    // Shift with Backspace deletes as Backspace does: it selects nothing.
    if (extend && key->key() != Qt::Key_Backspace)
        sci_.moveCaretKeepingAnchor(to);
    else
        sci_.selectNothingAt(to);
}
