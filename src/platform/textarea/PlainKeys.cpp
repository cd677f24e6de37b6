// SPDX-License-Identifier: GPL-3.0-or-later
// The text area's keys are those of a plain multi-line edit box, and what is pasted or dropped
// goes in as it is. QScintilla binds many editor commands that change the text (change case,
// cut, delete, swap or duplicate lines, overwrite mode), and turns the line ends of every paste
// and drop into the document's CR LF, whatever SCI_SETPASTECONVERTENDINGS says.
#include "DocumentChain.h"
#include "Memo.h"

#include <Qsci/qscicommandset.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>
#include <memory>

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
    SendScintilla(SCI_CLEARALLCMDKEYS);
    for (const Binding& b : kBindings)
        SendScintilla(SCI_ASSIGNCMDKEY, static_cast<unsigned long>(b.key + (b.modifiers << 16)),
                      long(b.command));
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
    SendScintilla(SCI_CLEARCMDKEY, static_cast<unsigned long>('V' + (SCMOD_CTRL << 16)));

    // A plain edit box makes no rectangular and no multiple selections: no mouse modifier makes
    // one (QScintilla never passes the Super key on), no key is bound to one, and a rectangle on
    // the clipboard is pasted as a run of text (fromMimeData()).
    SendScintilla(SCI_SETMULTIPLESELECTION, 0UL);
    SendScintilla(SCI_SETADDITIONALSELECTIONTYPING, 0UL);
    SendScintilla(SCI_SETMOUSESELECTIONRECTANGULARSWITCH, 0UL);
    SendScintilla(SCI_SETRECTANGULARSELECTIONMODIFIER, static_cast<unsigned long>(SCMOD_SUPER));

    SendScintilla(SCI_SETPASTECONVERTENDINGS, 0UL);
    // QScintilla converts what it pastes or drops before it goes in; the insertion is changed
    // back to what was given, at the moment the document checks it.
    SendScintilla(SCI_SETMODEVENTMASK,
                  static_cast<unsigned long>(SendScintilla(SCI_GETMODEVENTMASK) | SC_MOD_INSERTCHECK));
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int type, const char* text, int length, int, int, int, int, int, int) {
                if (type & SC_MOD_INSERTCHECK)
                    insertionChecking(position, text, length);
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

void TMemo::insertAsGiven(const QMimeData* source, const std::function<void()>& insert)
{
    if (source && canInsertFromMimeData(source)) {
        bool rectangular = false;
        asGiven_ = fromMimeData(source, rectangular);
    }
    insert();
    asGiven_.reset();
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

QByteArray TMemo::fromMimeData(const QMimeData* source, bool& rectangular) const
{
    QByteArray text = QsciScintilla::fromMimeData(source, rectangular);
    rectangular = false;
    return text;
}

void TMemo::paste()
{
    const QMimeData* source = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    const auto insert = [this, source] {
        insertAsGiven(source, [this] {
            if (asGiven_)
                widenSelectionFor(asGiven_->constData(), std::size_t(asGiven_->size()));
            QsciScintilla::paste();
        });
    };
    if (!(source && canInsertFromMimeData(source) && documentUndo_->replaceSelection(insert)))
        insert();
    positionsChecked();
}

void TMemo::keyPressEvent(QKeyEvent* key)
{
    const int command = boundCommand(key);
    const bool selected = SendScintilla(SCI_GETSELECTIONSTART) != SendScintilla(SCI_GETSELECTIONEND);
    bool replaced = false;
    // A selection of nothing but soft breaks is an empty one to copy and cut.
    if ((command == SCI_COPY || command == SCI_CUT) && selected && caretInText() == anchorInText()) {
        key->accept();
        return;
    }
    switch (command) {
    case SCI_WORDLEFT:
    case SCI_WORDRIGHT:
    case SCI_WORDLEFTEXTEND:
    case SCI_WORDRIGHTEXTEND: {
        if (softBreaks_.empty())
            break;
        const bool left = command == SCI_WORDLEFT || command == SCI_WORDLEFTEXTEND;
        const long target = wordKeyTarget(SendScintilla(SCI_GETCURRENTPOS), left);
        if (command == SCI_WORDLEFTEXTEND || command == SCI_WORDRIGHTEXTEND)
            SendScintilla(SCI_SETSEL, static_cast<unsigned long>(SendScintilla(SCI_GETANCHOR)), target);
        else
            SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(target));
        SendScintilla(SCI_SCROLLCARET);
        replaced = true;
        break;
    }
    case SCI_CLEAR:
    case SCI_DELETEBACK:
    case SCI_CUT:
        if (selected)
            widenSelectionFor(nullptr, 0);
        replaced = command == SCI_CUT ? cutWhole() : documentUndo_->replaceSelection({});
        if (!replaced && command != SCI_CUT)
            replaced = deleteAcrossSoftBreak(command);
        break;
    case SCI_DELWORDLEFT:
    case SCI_DELWORDRIGHT:
        // From the caret, whatever is selected, as the control's own word deletions.
        replaced = deleteAcrossSoftBreak(command);
        break;
    case SCI_NEWLINE: {
        // At a soft break without a selection, typeAsGiven() makes the soft break the line's end.
        const auto newline = [this, key] {
            if (SendScintilla(SCI_GETSELECTIONSTART) != SendScintilla(SCI_GETSELECTIONEND))
                widenSelectionFor("\r\n", 2);
            typeAsGiven(key, QByteArrayLiteral("\r\n"));
        };
        replaced = documentUndo_->replaceSelection(newline);
        if (!replaced) {
            newline();
            replaced = true;
        }
        break;
    }
    case 0:
        if (!key->text().isEmpty() && key->text()[0].isPrint()) {
            const auto type = [this, key] { typeAsGiven(key, key->text().toUtf8()); };
            replaced = documentUndo_->replaceSelection(type);
            if (!replaced) {
                type();
                replaced = true;
            }
        }
        break;
    default:
        break;
    }
    if (replaced) {
        key->accept();
        return;
    }
    replayCaret_ = -1;
    replayCaretMoved_ = false;
    QsciScintilla::keyPressEvent(key);
    // The redo into a newer document is made by finish(): the caret is placed after it.
    documentUndo_->finish();
    caretAfterReplay();
}

void TMemo::typeAsGiven(QKeyEvent* key, const QByteArray& text)
{
    QByteArray given = text;
    const long caretAfter = joinLastInsertion(given);
    asGiven_ = given;
    QsciScintilla::keyPressEvent(key);
    asGiven_.reset();
    edgeGoingIn_ = {};
    if (caretAfter >= 0) {
        SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(softBreaks_.toDocument(caretAfter)));
        SendScintilla(SCI_SCROLLCARET);
    }
}

long TMemo::joinLastInsertion(QByteArray& text)
{
    // A line break typed at a soft break goes in as one insertion, which joins what was typed
    // before it and what is typed after it in one step to undo, as in a plain control: a CR put
    // in ahead of the soft break, whose line feed becomes the text's. What is typed right after
    // it goes in ahead of that line feed too, with a line feed of its own first, so that the
    // insertions follow each other; the old line feed then stands after it, as a soft break
    // again (or, after another line break, as its line feed). Likewise what is typed on a soft
    // break's far side right where the last insertion ended, on its near side, goes in there.
    qm::SoftBreaks::Edge edge;
    long caretAfter = -1;
    const long caret = SendScintilla(SCI_GETCURRENTPOS), length = SendScintilla(SCI_GETLENGTH);
    const auto charAt = [this](long p) {
        return char(SendScintilla(SCI_GETCHARAT, static_cast<unsigned long>(p)));
    };
    const auto isEnd = [](char c) { return c == '\r' || c == '\n'; };
    const long late = softBreaks_.lateLineFeed();
    if (!isReadOnly() && caret == SendScintilla(SCI_GETANCHOR) && !text.isEmpty() &&
        (!softBreaks_.empty() || late >= 0)) {
        const bool lineBreak = text == QByteArrayLiteral("\r\n");
        const bool plainText = !isEnd(text.front()) && !isEnd(text.back());
        if (late >= 0 && late == caret - 1 && charAt(late) == '\n' && !softBreaks_.isBreak(late)) {
            if (lineBreak) {
                text = QByteArrayLiteral("\n\r");
                edge = {true, true};
                caretAfter = softBreaks_.toText(caret) + 2;
            } else if (caret < length && !isEnd(charAt(caret)) && plainText) {
                text.prepend('\n');
                edge = {true, false};
            }
            if (edge.startsLate)
                SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(late));
        } else if (plainText) {
            if (caret > 0 && softBreaks_.isBreak(caret - 1) && softBreaks_.lastInsertionEnd() == caret - 1)
                SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(caret - 1));
        } else if (text.size() >= 2 && text.back() == '\n') {
            // Text that ends with a line feed (a line break, an input method's commit) goes in
            // ahead of the soft break, which becomes that line feed.
            for (const long at : {caret, caret - 1}) {
                if (at >= 0 && softBreaks_.isBreak(at)) {
                    SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(at));
                    text.chop(1);
                    edge = {false, true};
                    // Soft breaks may go into the text ahead of its line feed.
                    caretAfter = softBreaks_.toText(at) + long(text.size()) + 1;
                    break;
                }
            }
        }
    }
    edgeGoingIn_ = edge;
    return caretAfter;
}

void TMemo::widenSelectionFor(const char* text, std::size_t size)
{
    if (softBreaks_.empty())
        return;
    const long anchor = SendScintilla(SCI_GETANCHOR), caret = SendScintilla(SCI_GETCURRENTPOS);
    const long from = std::min(anchor, caret), to = std::max(anchor, caret);
    const long length = SendScintilla(SCI_GETLENGTH);
    const char before =
        from > 0 ? char(SendScintilla(SCI_GETCHARAT, static_cast<unsigned long>(from - 1))) : '\0';
    const char after =
        to < length ? char(SendScintilla(SCI_GETCHARAT, static_cast<unsigned long>(to))) : '\0';
    const auto [wideFrom, wideTo] = softBreaks_.widened(from, to, length, before, after, text, size);
    if (wideFrom == from && wideTo == to)
        return;
    if (anchor <= caret)
        SendScintilla(SCI_SETSEL, static_cast<unsigned long>(wideFrom), wideTo);
    else
        SendScintilla(SCI_SETSEL, static_cast<unsigned long>(wideTo), wideFrom);
}

bool TMemo::deleteAcrossSoftBreak(int command)
{
    if (isReadOnly())
        return false;
    const long caret = SendScintilla(SCI_GETCURRENTPOS);
    long from = caret, to = caret;
    const long start = SendScintilla(SCI_GETSELECTIONSTART), end = SendScintilla(SCI_GETSELECTIONEND);
    const bool wordKey = command == SCI_DELWORDLEFT || command == SCI_DELWORDRIGHT;
    if (start != end && !wordKey) {
        if (command != SCI_CLEAR && command != SCI_DELETEBACK)
            return false;
        from = start;
        to = end;
    } else {
        switch (command) {
        case SCI_DELETEBACK:
            from = SendScintilla(SCI_POSITIONBEFORE, static_cast<unsigned long>(caret));
            break;
        case SCI_CLEAR:
            to = SendScintilla(SCI_POSITIONAFTER, static_cast<unsigned long>(caret));
            break;
        case SCI_DELWORDLEFT:
        case SCI_DELWORDRIGHT:
            // Where the word keys move the caret is where the word deletions delete to.
            (command == SCI_DELWORDLEFT ? from : to) = wordKeyTarget(caret, command == SCI_DELWORDLEFT);
            break;
        default:
            return false;
        }
    }
    if (from >= to)
        return false;
    // Right after a deletion on a soft break's other side (where stepOverSoftBreak() took the
    // caret from), Backspace or Delete takes the soft break too, so that the two deletions meet
    // as they do in the text and join one step to undo, as in a plain control.
    bool takesBreak = false;
    if (start == end && !wordKey) {
        const long last = softBreaks_.lastRemovalAt();
        if (command == SCI_CLEAR && from > 0 && softBreaks_.isBreak(from - 1) && last == from - 1) {
            --from;
            takesBreak = true;
        } else if (command == SCI_DELETEBACK && softBreaks_.isBreak(to) && last == to + 1) {
            ++to;
            takesBreak = true;
        }
    }
    const long length = SendScintilla(SCI_GETLENGTH);
    const auto charAt = [this](long p) {
        return char(SendScintilla(SCI_GETCHARAT, static_cast<unsigned long>(p)));
    };
    const char before = from > 0 ? charAt(from - 1) : '\0';
    const char after = to < length ? charAt(to) : '\0';
    const auto [wideFrom, wideTo] = softBreaks_.widened(from, to, length, before, after, nullptr, 0);
    // A deletion that joins two lines (or two pieces of one) into one too long to lay out puts
    // soft breaks into the joined line, in the same step to undo.
    const std::vector<long> breaks = joinedLineBreaks(wideFrom, wideTo);
    if (wideFrom == from && wideTo == to && breaks.empty() && !takesBreak &&
        !(wordKey && !softBreaks_.empty()))
        return false;
    const long textFrom = softBreaks_.toText(wideFrom), textTo = softBreaks_.toText(wideTo);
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
        SendScintilla(SCI_BEGINUNDOACTION);
    // The control joins a removal of one or two bytes to the one before it where they meet. A
    // character of up to two bytes taken with a soft break goes out in two removals, each meeting
    // the last as the character alone would in the text: Delete takes the left one first,
    // Backspace the right one.
    const long breakAt = wideTo - wideFrom <= 3 && start == end && !wordKey && !grouped
                             ? (softBreaks_.isBreak(wideFrom)     ? wideFrom
                                : softBreaks_.isBreak(wideTo - 1) ? wideTo - 1
                                                                  : -1)
                             : -1;
    if (breakAt >= 0 && wideTo - wideFrom >= 2 &&
        softBreaks_.before(wideTo) - softBreaks_.before(wideFrom) == 1) {
        const bool back = command == SCI_DELETEBACK;
        const long first = back ? (breakAt == wideFrom ? wideFrom + 1 : breakAt) : wideFrom;
        const long firstLength = back ? wideTo - first : (breakAt == wideFrom ? 1 : breakAt - wideFrom);
        SendScintilla(SCI_DELETERANGE, static_cast<unsigned long>(first), firstLength);
        SendScintilla(SCI_DELETERANGE, static_cast<unsigned long>(wideFrom), wideTo - wideFrom - firstLength);
    } else {
        SendScintilla(SCI_DELETERANGE, static_cast<unsigned long>(wideFrom), wideTo - wideFrom);
    }
    for (auto it = breaks.rbegin(); it != breaks.rend(); ++it) {
        softBreakGoingIn_ = true;
        SendScintilla(SCI_INSERTTEXT, static_cast<unsigned long>(*it), "\n");
        softBreakGoingIn_ = false;
    }
    if (grouped)
        SendScintilla(SCI_ENDUNDOACTION);
    const long caretAt = softBreaks_.toDocument(textFrom);
    if (anchor >= 0 && anchor != textFrom)
        SendScintilla(SCI_SETSEL, static_cast<unsigned long>(softBreaks_.toDocument(anchor)), caretAt);
    else
        SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(caretAt));
    return true;
}

std::vector<long> TMemo::joinedLineBreaks(long from, long to) const
{
    const long kLimit = 2 * (qm::longLineBytes() + qm::kLongLineSlack);
    const long length = SendScintilla(SCI_GETLENGTH);
    const auto isEnd = [](char c) { return c == '\r' || c == '\n'; };
    // Only a deletion that takes a line end or a soft break joins anything.
    if (SendScintilla(SCI_LINEFROMPOSITION, static_cast<unsigned long>(from)) ==
        SendScintilla(SCI_LINEFROMPOSITION, static_cast<unsigned long>(to)))
        return {};
    // The bytes around the deletion as far as they matter, read in place (each read is copied
    // before the next, which may move the document's gap).
    const auto bytes = [this](long at, long size) {
        return reinterpret_cast<const char*>(
            SendScintilla(SCI_GETRANGEPOINTER, static_cast<unsigned long>(at), size));
    };
    const long lo = std::max(0L, from - kLimit - 1);
    std::string joined(bytes(lo, from - lo), std::size_t(from - lo));
    long start = from;
    while (start > lo && from - start <= kLimit && !isEnd(joined[std::size_t(start - 1 - lo)]))
        --start;
    joined.erase(0, std::size_t(start - lo));
    const long hi = std::min(length, to + kLimit + 1);
    const char* after = bytes(to, hi - to);
    long end = to;
    while (end < hi && end - to <= kLimit && !isEnd(after[end - to]))
        ++end;
    if ((from - start) + (end - to) <= kLimit)
        return {};
    // The joined line from `start`, as far as it was looked at, cut as a merged line is; the
    // positions are those after the deletion.
    joined.append(after, std::size_t(end - to));
    std::vector<long> breaks;
    qm::SoftBreaks::breakInsertion(joined.data(), joined.size(), 0, false,
                                   start == 0 || !softBreaks_.isBreak(start - 1), breaks);
    for (std::size_t i = 0; i < breaks.size(); ++i)
        breaks[i] += start - long(i); // where each goes in, the ones before it not yet in
    return breaks;
}
