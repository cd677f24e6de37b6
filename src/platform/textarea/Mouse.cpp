// SPDX-License-Identifier: GPL-3.0-or-later
// What the mouse does in the text area: presses, double and triple clicks, the drag of the
// selection, drops and the middle button's paste (Operations.cpp). Each works in text positions, so that a
// soft break (SoftBreaks.h) is never taken for a line end nor left next to one; QScintilla is given only what
// it shows and the plain presses and moves it makes a selection from.
#include "Memo.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>
#include <memory>
#include <utility>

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

void TMemo::extendClickSelection()
{
    const qm::ClickCount::Unit unit = clicks_.unit();
    if (softBreaks().empty() || unit == qm::ClickCount::Unit::Character)
        return;
    const long anchor = sci_.anchor(), caret = sci_.caret();
    long from = std::min(anchor, caret), to = std::max(anchor, caret);
    if (unit == qm::ClickCount::Unit::Word) {
        words_.extendWords(from, to);
    } else {
        // The whole line of the text, with its line end, as the control selects a line.
        const long length = sci_.length();
        while (from > 0 && softBreaks().isBreak(from - 1))
            from = sci_.lineStart(sci_.lineOf(from - 1));
        while (to > 0 && to < length && softBreaks().isBreak(to - 1)) {
            const long line = sci_.lineOf(to);
            to = line + 1 < sci_.lineCount() ? sci_.lineStart(line + 1) : length;
        }
    }
    if (from == std::min(anchor, caret) && to == std::max(anchor, caret))
        return;
    if (anchor <= caret)
        sci_.select(from, to);
    else
        sci_.select(to, from);
}

bool TMemo::pointInSelection(QPoint point) const
{
    const long start = sci_.selectionStart(), end = sci_.selectionEnd();
    if (start == end || caretInText() == anchorInText())
        return false;
    const long p = sci_.positionAt(point.x(), point.y());
    if (p < start || p > end)
        return false;
    // At an edge only on the selected side of it, as the control tells.
    const int x = sci_.xOf(p);
    if (p == start && point.x() < x)
        return false;
    if (p == end && point.x() > x)
        return false;
    return true;
}

long TMemo::dropPosition(QPoint point) const
{
    long p = sci_.positionAt(point.x(), point.y());
    // Never between the CR and the LF of a line end.
    if (p > 0 && sci_.charAt(p - 1) == '\r' && sci_.charAt(p) == '\n')
        --p;
    return softBreaks().toText(p);
}

void TMemo::mousePressEvent(QMouseEvent* event)
{
    if (auto plain = plainMouse(event)) {
        mousePressEvent(plain.get());
        event->setAccepted(plain->isAccepted());
        return;
    }
    if (event->button() != Qt::LeftButton) {
        // Any other button ends a run of clicks, as in QScintilla.
        clicks_.otherButton();
        // The middle button pastes the X selection, in text positions.
        if (event->button() == Qt::MiddleButton && pasteSelectionAt(event->position().toPoint())) {
            event->accept();
            return;
        }
        QsciScintilla::mousePressEvent(event);
        return;
    }
    const bool triple = clicks_.pressed(event->globalPosition().toPoint()) == qm::ClickCount::Unit::Line;
    drag_.pending = false;
    if (!triple && !(event->modifiers() & Qt::ShiftModifier) &&
        pointInSelection(event->position().toPoint())) {
        // Perhaps the start of a drag of the selection; a release without one puts the caret there.
        drag_.pending = true;
        drag_.from = event->position().toPoint();
        drag_.press.reset(event->clone());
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
    drag_.pending = false;
    clicks_.doubleClicked(event->globalPosition().toPoint());
    extendClickSelection();
}

void TMemo::mouseMoveEvent(QMouseEvent* event)
{
    if (drag_.pending) {
        if ((event->buttons() & Qt::LeftButton) &&
            (event->position().toPoint() - drag_.from).manhattanLength() >=
                QApplication::startDragDistance()) {
            drag_.pending = false;
            drag_.press.reset();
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
    if (std::exchange(drag_.pending, false) && drag_.press) {
        // No drag: the control is given the press after all, and puts the caret where the
        // button is let go (and counts the press for a double click), as after any press inside
        // the selection.
        const std::unique_ptr<QMouseEvent> press = std::move(drag_.press);
        QsciScintilla::mousePressEvent(press.get());
    }
    drag_.press.reset();
    withPlainMouse(event, [this](QMouseEvent* e) { QsciScintilla::mouseReleaseEvent(e); });
    if (event->button() == Qt::LeftButton)
        extendClickSelection();
}

void TMemo::startDrag()
{
    const long from = sci_.selectionStart(), to = sci_.selectionEnd();
    QByteArray bytes(qsizetype(to - from) + 1, '\0');
    sci_.textRange(from, to, bytes.data());
    bytes.chop(1);
    // A drop may come while the data is made (a test's drag does).
    drag_.running = true;
    drag_.droppedOnItself = false;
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
    drag_.running = false;
    // Moved to another program: the dragged text goes, as Delete takes it.
    if (outcome.action == Qt::MoveAction && !outcome.ontoItself && !drag_.droppedOnItself)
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
    const bool own = drag_.running;
    if (own) {
        drag_.droppedOnItself = true;
        const long a = std::min(anchorInText(), caretInText()), b = std::max(anchorInText(), caretInText());
        const bool inside = at >= a && at <= b, onEdge = at == a || at == b;
        if (inside && !(onEdge && !moving)) {
            selectInText(at, at);
            positionsChecked();
            return;
        }
        if (text.isEmpty())
            return;
        sci_.beginUndoStep();
        if (moving) {
            replaceRange(softBreaks().toDocument(a), softBreaks().toDocument(b), QByteArray());
            if (at > a)
                at -= b - a;
        }
    } else {
        if (text.isEmpty())
            return;
        sci_.beginUndoStep();
    }
    const long p = softBreaks().toDocument(at);
    replaceRange(p, p, text);
    sci_.endUndoStep();
    selectInText(at, at + long(text.size()));
    positionsChecked();
}
