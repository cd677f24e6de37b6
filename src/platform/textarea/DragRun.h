// SPDX-License-Identifier: GPL-3.0-or-later
// The seam in front of the window system's drag of the text area's selection.
#pragma once

#include "Seam.h"

#include <Qt>

class QMimeData;

namespace qm {

// How a drag of the text area's selection ended: the action the target took, and whether the
// target was the text area itself. While a handler is set (tests), it runs the drag in place of
// the window system and is given the data dragged.
struct DragOutcome
{
    Qt::DropAction action = Qt::IgnoreAction;
    bool ontoItself = false;
};
class DragRun : public Seam<DragRun, QMimeData*, DragOutcome>
{
public:
    static bool set() { return bool(handler()); }
    static DragOutcome run(QMimeData* data) { return handler()(data); }
};

} // namespace qm
