// SPDX-License-Identifier: GPL-3.0-or-later
// What the mouse does in the text area: presses, double and triple clicks, the drag of the
// selection, drops and the context menu. Each works in text positions, so that a soft break
// (SoftBreaks.h) is never taken for a line end nor left next to one; QScintilla is given only what
// it shows and the plain presses and moves it makes a selection from.
#include "DocumentChain.h"
#include "Memo.h"

#include <Qsci/qscicommandset.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include <memory>

namespace {

// The same mouse event without Ctrl and Alt: QScintilla takes either for the rectangle modifier
// (and Ctrl for adding a selection).
std::unique_ptr<QMouseEvent> plainMouse(const QMouseEvent* event)
{
    const Qt::KeyboardModifiers held = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (!held)
        return nullptr;
    return std::make_unique<QMouseEvent>(event->type(), event->position(), event->scenePosition(),
                                         event->globalPosition(), event->button(), event->buttons(),
                                         event->modifiers() & ~held, event->pointingDevice());
}

// Hands `event` to `handle`, without Ctrl and Alt if it has them.
template <typename Handle> void withPlainMouse(QMouseEvent* event, Handle handle)
{
    if (auto plain = plainMouse(event)) {
        handle(plain.get());
        event->setAccepted(plain->isAccepted());
    } else {
        handle(event);
    }
}

} // namespace

qm::WordClass TMemo::wordClassAt(long p) const
{
    const long length = SendScintilla(SCI_GETLENGTH);
    Q_ASSERT(p >= 0 && p <= length);
    if (p >= length)
        return qm::WordClass::NewLine;
    const long size = std::min(4L, length - p);
    const auto* bytes = reinterpret_cast<const char*>(
        SendScintilla(SCI_GETRANGEPOINTER, static_cast<unsigned long>(p), size));
    return qm::WordClasses::ofUtf8(bytes, std::size_t(size));
}

void TMemo::extendClickSelection()
{
    if (softBreaks_.empty() || clickUnit_ == ClickUnit::Character)
        return;
    const long anchor = SendScintilla(SCI_GETANCHOR), caret = SendScintilla(SCI_GETCURRENTPOS);
    long from = std::min(anchor, caret), to = std::max(anchor, caret);
    const long length = SendScintilla(SCI_GETLENGTH);
    const auto before = [this](long p) {
        return SendScintilla(SCI_POSITIONBEFORE, static_cast<unsigned long>(p));
    };
    if (clickUnit_ == ClickUnit::Word && from < to) {
        // On across a soft break while the text beyond it goes on in the class of the selected
        // run's edge, as the control's word selection goes on in a line.
        while (from > 1 && softBreaks_.isBreak(from - 1) &&
               wordClassAt(before(from - 1)) == wordClassAt(from))
            from = SendScintilla(SCI_WORDSTARTPOSITION, static_cast<unsigned long>(from - 1), 0L);
        while (softBreaks_.isBreak(to) && to + 1 < length && wordClassAt(to + 1) == wordClassAt(before(to)))
            to = SendScintilla(SCI_WORDENDPOSITION, static_cast<unsigned long>(to + 1), 0L);
    } else if (clickUnit_ == ClickUnit::Line) {
        // The whole line of the text, with its line end, as the control selects a line.
        while (from > 0 && softBreaks_.isBreak(from - 1))
            from = SendScintilla(SCI_POSITIONFROMLINE,
                                 static_cast<unsigned long>(SendScintilla(
                                     SCI_LINEFROMPOSITION, static_cast<unsigned long>(from - 1))));
        while (to > 0 && to < length && softBreaks_.isBreak(to - 1)) {
            const long line = SendScintilla(SCI_LINEFROMPOSITION, static_cast<unsigned long>(to));
            to = line + 1 < SendScintilla(SCI_GETLINECOUNT)
                     ? SendScintilla(SCI_POSITIONFROMLINE, static_cast<unsigned long>(line + 1))
                     : length;
        }
    }
    if (from == std::min(anchor, caret) && to == std::max(anchor, caret))
        return;
    if (anchor <= caret)
        SendScintilla(SCI_SETSEL, static_cast<unsigned long>(from), to);
    else
        SendScintilla(SCI_SETSEL, static_cast<unsigned long>(to), from);
}

bool TMemo::pointInSelection(QPoint point) const
{
    const long start = SendScintilla(SCI_GETSELECTIONSTART), end = SendScintilla(SCI_GETSELECTIONEND);
    if (start == end || caretInText() == anchorInText())
        return false;
    const long p =
        SendScintilla(SCI_POSITIONFROMPOINT, static_cast<unsigned long>(point.x()), long(point.y()));
    if (p < start || p > end)
        return false;
    // At an edge only on the selected side of it, as the control tells.
    const long x = SendScintilla(SCI_POINTXFROMPOSITION, 0UL, p);
    if (p == start && point.x() < x)
        return false;
    if (p == end && point.x() > x)
        return false;
    return true;
}

long TMemo::dropPosition(QPoint point) const
{
    long p = SendScintilla(SCI_POSITIONFROMPOINT, static_cast<unsigned long>(point.x()), long(point.y()));
    if (p > 0 && char(SendScintilla(SCI_GETCHARAT, static_cast<unsigned long>(p - 1))) == '\r' &&
        char(SendScintilla(SCI_GETCHARAT, static_cast<unsigned long>(p))) == '\n')
        --p;
    return softBreaks_.toText(p);
}

void TMemo::mousePressEvent(QMouseEvent* event)
{
    if (auto plain = plainMouse(event)) {
        mousePressEvent(plain.get());
        event->setAccepted(plain->isAccepted());
        return;
    }
    // The middle button pastes the X selection.
    if (event->button() == Qt::MiddleButton && QApplication::clipboard()->supportsSelection()) {
        clickUnit_ = ClickUnit::Character;
        tripleClick_.stop();
        insertAsGiven(QApplication::clipboard()->mimeData(QClipboard::Selection), [this, event] {
            takeStrandedSoftBreaks([this, event] { QsciScintilla::mousePressEvent(event); });
        });
        positionsChecked();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        // Any other button ends a run of clicks, as in QScintilla.
        clickUnit_ = ClickUnit::Character;
        tripleClick_.stop();
        QsciScintilla::mousePressEvent(event);
        return;
    }
    // A press soon after a double click, close to it, is a triple click (as QScintilla tells).
    const bool triple = clickUnit_ == ClickUnit::Word && tripleClick_.isActive() &&
                        (event->globalPosition().toPoint() - doubleClickAt_).manhattanLength() <
                            QApplication::startDragDistance();
    tripleClick_.stop();
    clickUnit_ = triple ? ClickUnit::Line : ClickUnit::Character;
    dragPending_ = false;
    if (!triple && !(event->modifiers() & Qt::ShiftModifier) &&
        pointInSelection(event->position().toPoint())) {
        // Perhaps the start of a drag of the selection; a release without one puts the caret there.
        dragPending_ = true;
        dragFrom_ = event->position().toPoint();
        pendingPress_.reset(event->clone());
        setFocus();
        event->accept();
        return;
    }
    QsciScintilla::mousePressEvent(event);
    extendClickSelection();
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* event)
{
    withPlainMouse(event, [this](QMouseEvent* e) { QsciScintilla::mouseDoubleClickEvent(e); });
    if (event->button() != Qt::LeftButton)
        return;
    dragPending_ = false;
    clickUnit_ = ClickUnit::Word;
    doubleClickAt_ = event->globalPosition().toPoint();
    tripleClick_.setSingleShot(true);
    tripleClick_.start(QApplication::doubleClickInterval());
    extendClickSelection();
}

void TMemo::mouseMoveEvent(QMouseEvent* event)
{
    if (dragPending_) {
        if ((event->buttons() & Qt::LeftButton) &&
            (event->position().toPoint() - dragFrom_).manhattanLength() >=
                QApplication::startDragDistance()) {
            dragPending_ = false;
            pendingPress_.reset();
            startDrag();
        }
        return;
    }
    withPlainMouse(event, [this](QMouseEvent* e) { QsciScintilla::mouseMoveEvent(e); });
    if (event->buttons() & Qt::LeftButton)
        extendClickSelection();
}

void TMemo::mouseReleaseEvent(QMouseEvent* event)
{
    if (std::exchange(dragPending_, false) && pendingPress_) {
        // No drag: the control is given the press after all, and puts the caret where the
        // button is let go (and counts the press for a double click), as after any press inside
        // the selection.
        const std::unique_ptr<QMouseEvent> press = std::move(pendingPress_);
        QsciScintilla::mousePressEvent(press.get());
    }
    pendingPress_.reset();
    withPlainMouse(event, [this](QMouseEvent* e) { QsciScintilla::mouseReleaseEvent(e); });
    if (event->button() == Qt::LeftButton)
        extendClickSelection();
}

void TMemo::startDrag()
{
    const long from = SendScintilla(SCI_GETSELECTIONSTART), to = SendScintilla(SCI_GETSELECTIONEND);
    QByteArray bytes(qsizetype(to - from) + 1, '\0');
    SendScintilla(SCI_GETTEXTRANGE, from, to, bytes.data());
    bytes.chop(1);
    // A drop may come while the data is made (a test's drag does).
    dragging_ = true;
    droppedOnItself_ = false;
    QMimeData* data = toMimeData(bytes, false);
    qm::DragOutcome outcome;
    if (qm::DragRun::set()) {
        outcome = qm::DragRun::run(data);
        delete data;
    } else {
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        outcome.action = drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
        outcome.ontoItself = drag->target() == viewport() || drag->target() == this;
        drag->deleteLater();
    }
    dragging_ = false;
    // Moved to another program: the dragged text goes, as Delete takes it.
    if (outcome.action == Qt::MoveAction && !outcome.ontoItself && !droppedOnItself_)
        deleteSelection();
    positionsChecked();
}

void TMemo::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        QsciScintilla::dropEvent(event);
        return;
    }
    if (isReadOnly() || !canInsertFromMimeData(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    QDragLeaveEvent leave;
    QsciScintillaBase::dragLeaveEvent(&leave); // the drop caret goes
    long at = dropPosition(event->position().toPoint());
    bool rectangular = false;
    const QByteArray text = fromMimeData(event->mimeData(), rectangular);
    const bool moving = event->dropAction() == Qt::MoveAction;
    // As the control drops its own selection, in text positions: nothing but the caret put there
    // when dropped inside the selection or, moved, at its edge; else the text taken out (moved)
    // and put in at the drop, one step to undo, and selected.
    const bool own = dragging_;
    if (own) {
        droppedOnItself_ = true;
        const long a = std::min(anchorInText(), caretInText()), b = std::max(anchorInText(), caretInText());
        const bool inside = at >= a && at <= b, onEdge = at == a || at == b;
        if (inside && !(onEdge && !moving)) {
            selectInText(at, at);
            positionsChecked();
            return;
        }
        if (text.isEmpty())
            return;
        SendScintilla(SCI_BEGINUNDOACTION);
        if (moving) {
            replaceRange(softBreaks_.toDocument(a), softBreaks_.toDocument(b), QByteArray());
            if (at > a)
                at -= b - a;
        }
    } else {
        if (text.isEmpty())
            return;
        SendScintilla(SCI_BEGINUNDOACTION);
    }
    const long p = softBreaks_.toDocument(at);
    replaceRange(p, p, text);
    SendScintilla(SCI_ENDUNDOACTION);
    selectInText(at, at + long(text.size()));
    positionsChecked();
}

void TMemo::deleteSelection()
{
    if (isReadOnly() || caretInText() == anchorInText())
        return;
    widenSelectionFor(nullptr, 0);
    if (!documentUndo_->replaceSelection({}) && !deleteAcrossSoftBreak(SCI_CLEAR))
        SendScintilla(SCI_CLEAR);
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
        add("&Paste", QsciCommand::Paste, SendScintilla(SCI_CANPASTE) != 0, [this] { paste(); });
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
