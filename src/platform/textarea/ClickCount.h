// SPDX-License-Identifier: GPL-3.0-or-later
// A run of clicks of the left button, told as QScintilla tells it: a double click selects by
// words, a press soon after it and close to it (a triple click) by lines, any other press or
// button ends the run.
#pragma once

#include <QPoint>
#include <QTimer>

namespace qm {

class ClickCount
{
public:
    enum class Unit { Character, Word, Line };

    // What the selection the mouse makes now goes by.
    Unit unit() const { return unit_; }
    // A press of the left button at `globalPoint`: Line when it is a triple click.
    Unit pressed(QPoint globalPoint);
    void doubleClicked(QPoint globalPoint);
    // Another button: the run ends.
    void otherButton();

private:
    Unit unit_ = Unit::Character;
    QPoint doubleClickAt_;
    QTimer tripleClick_; // running for as long as a press makes a triple click
};

} // namespace qm
