// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClickCount.h"

#include <QApplication>

namespace qm {

ClickCount::Unit ClickCount::pressed(QPoint globalPoint)
{
    // A press is a triple click only while the unit is Word, the timer that doubleClicked()
    // started still runs, and the press lies within the drag distance of the double click.
    const bool triple = unit_ == Unit::Word && tripleClick_.isActive() &&
                        (globalPoint - doubleClickAt_).manhattanLength() < QApplication::startDragDistance();
    // Stopping the timer ends the run, so a fourth press selects by characters again.
    tripleClick_.stop();
    unit_ = triple ? Unit::Line : Unit::Character;
    return unit_;
}

void ClickCount::doubleClicked(QPoint globalPoint)
{
    unit_ = Unit::Word;
    doubleClickAt_ = globalPoint;
    tripleClick_.setSingleShot(true);
    // The timer fires once, after one double-click interval.
    tripleClick_.start(QApplication::doubleClickInterval());
}

void ClickCount::otherButton()
{
    unit_ = Unit::Character;
    tripleClick_.stop();
}

} // namespace qm
