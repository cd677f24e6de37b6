// SPDX-License-Identifier: GPL-3.0-or-later
// The text area's own operations, in text positions: cut, copy, paste, undo, redo, delete, a
// reader's edits, the middle button's paste and the context menu that offers them. What is
// pasted or dropped goes in as it is given: QScintilla turns the line ends of every paste and
// drop into the document's CR LF, whatever SCI_SETPASTECONVERTENDINGS says.
#include "Memo.h"

#include <Qsci/qscicommandset.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMimeData>

#include <algorithm>
#include <string>
#include <utility>

bool TMemo::cutWhole()
{
    const long from = sci_.selectionStart(), to = sci_.selectionEnd();
    if (isReadOnly() || !qm::DocumentChain::worthSwapping(from, to, sci_.length()))
        return false;
    copy();
    return documentUndo_->replaceSelection({});
}

void TMemo::copy()
{
    if (caretInText() != anchorInText())
        QsciScintilla::copy();
}

void TMemo::cut()
{
    if (caretInText() == anchorInText())
        return;
    widenSelectionFor(nullptr, 0);
    if (!cutWhole())
        QsciScintilla::cut();
    positionsChecked();
}

void TMemo::undo()
{
    edits_.forgetReplayCaret();
    QsciScintilla::undo();
    documentUndo_->finish();
    edits_.caretAfterReplay();
    positionsChecked();
}

void TMemo::redo()
{
    edits_.forgetReplayCaret();
    QsciScintilla::redo();
    documentUndo_->finish();
    edits_.caretAfterReplay();
    positionsChecked();
}

QMimeData* TMemo::toMimeData(const QByteArray& text, bool rectangular) const
{
    // Copied, cut or dragged: the selection's bytes. A rectangle's pieces lie within lines.
    const long from = sci_.selectionStart(), to = sci_.selectionEnd();
    const qm::SoftBreaks& soft = softBreaks();
    if (rectangular || soft.empty() || sci_.selections() != 1 || to - from != text.size() ||
        soft.before(from) == soft.before(to))
        return QsciScintilla::toMimeData(text, rectangular);
    std::string plain;
    soft.strip(text.constData(), from, long(text.size()), plain);
    return QsciScintilla::toMimeData(QByteArray(plain.data(), qsizetype(plain.size())), false);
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
    const bool given = source && canInsertFromMimeData(source);
    bool rectangular = false;
    const QByteArray bytes = given ? fromMimeData(source, rectangular) : QByteArray();
    const auto insert = [this, given, &bytes] {
        if (!given) {
            QsciScintilla::paste();
            return;
        }
        widenSelectionFor(bytes.constData(), std::size_t(bytes.size()));
        edits_.insertGiven(bytes, {}, [this] { QsciScintilla::paste(); });
    };
    if (!(given && documentUndo_->replaceSelection(insert)))
        insert();
    positionsChecked();
}

void TMemo::replaceRange(long from, long to, const QByteArray& bytes)
{
    Q_ASSERT(std::min(from, to) >= 0 && std::max(from, to) <= sci_.length());
    if (from > to)
        std::swap(from, to);
    const long length = sci_.length();
    const char before = from > 0 ? sci_.charAt(from - 1) : '\0';
    const char after = to < length ? sci_.charAt(to) : '\0';
    const qm::SoftBreaks& soft = softBreaks();
    const auto [wideFrom, wideTo] =
        soft.widened(from, to, length, before, after, bytes.constData(), std::size_t(bytes.size()));
    // A caret or anchor at the same text position as the start or the end, on a soft break's far
    // side, stays ahead of what goes in, as it would in the text (where one at the end of what is
    // replaced goes back to its start).
    const long caret = sci_.caret(), anchor = sci_.anchor();
    const long textFrom = soft.toText(wideFrom), textTo = soft.toText(wideTo);
    const auto ahead = [&, wideFrom = wideFrom, wideTo = wideTo](long p) {
        if (p > wideFrom && soft.toText(p) == textFrom)
            return wideFrom;
        return p > wideTo && soft.toText(p) == textTo ? wideTo : p;
    };
    if (ahead(caret) != caret || ahead(anchor) != anchor)
        sci_.select(ahead(anchor), ahead(caret));
    edits_.insertGiven(bytes, {}, [&, wideFrom = wideFrom, wideTo = wideTo] {
        sci_.replace(wideFrom, wideTo, bytes.constData(), std::size_t(bytes.size()));
    });
    positionsChecked();
}

bool TMemo::pasteSelectionAt(QPoint point)
{
    QClipboard* clipboard = QApplication::clipboard();
    if (!qm::SelectionToPaste::set() && !clipboard->supportsSelection())
        return false; // no X selection: the press does nothing, as the control's
    const QMimeData* source = qm::SelectionToPaste::set() ? qm::SelectionToPaste::get()
                                                          : clipboard->mimeData(QClipboard::Selection);
    // As the control's own: the caret goes where the button is pressed, and what the selection
    // holds goes in there as one step to undo, the caret after it.
    setFocus();
    const long at = dropPosition(point);
    selectInText(at, at);
    if (isReadOnly() || !source || !canInsertFromMimeData(source))
        return true;
    bool rectangular = false;
    const QByteArray text = fromMimeData(source, rectangular);
    if (text.isEmpty())
        return true;
    const long p = softBreaks().toDocument(at);
    replaceRange(p, p, text);
    const long end = at + long(text.size());
    selectInText(end, end);
    sci_.scrollCaret();
    positionsChecked();
    return true;
}

void TMemo::deleteSelection()
{
    if (isReadOnly() || caretInText() == anchorInText())
        return;
    widenSelectionFor(nullptr, 0);
    if (!documentUndo_->replaceSelection({}) && !deleteAcrossSoftBreak(SCI_CLEAR))
        sci_.command(SCI_CLEAR);
    positionsChecked();
}

QMenu* TMemo::createContextMenu()
{
    const bool writable = !isReadOnly();
    const bool selected = caretInText() != anchorInText();
    auto* menu = new QMenu(this);
    const auto add = [this, menu](const char* label, QsciCommand::Command shown, bool enabled, auto run) {
        QAction* action = menu->addAction(QCoreApplication::translate("QsciScintilla", label));
        if (QsciCommand* command = standardCommands()->find(shown); command && command->key())
            action->setShortcut(QKeySequence(command->key()));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, run);
        return action;
    };
    constexpr auto none = QsciCommand::Command(0);
    if (writable) {
        add("&Undo", QsciCommand::Undo, isUndoAvailable(), [this] { undo(); });
        add("&Redo", QsciCommand::Redo, isRedoAvailable(), [this] { redo(); });
        menu->addSeparator();
        add("Cu&t", QsciCommand::SelectionCut, selected, [this] { cut(); });
    }
    add("&Copy", QsciCommand::SelectionCopy, selected, [this] { copy(); });
    if (writable) {
        add("&Paste", QsciCommand::Paste, sci_.canPaste(), [this] { paste(); });
        add("Delete", none, selected, [this] { deleteSelection(); });
    }
    menu->addSeparator();
    add("Select All", QsciCommand::SelectAll, !utf8Text().empty(), [this] { selectAll(); });
    return menu;
}

void TMemo::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
