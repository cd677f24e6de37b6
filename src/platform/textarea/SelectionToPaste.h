// SPDX-License-Identifier: GPL-3.0-or-later
// The seam in front of the X selection, which the middle button pastes.
#pragma once

#include "Seam.h"

class QMimeData;

namespace qm {

// While a handler is set (tests), the middle button pastes what it gives, as the X selection of
// a window system that has one; nothing when it gives nothing.
class SelectionToPaste : public Seam<SelectionToPaste, int, const QMimeData*>
{
public:
    static bool set() { return bool(handler()); }
    static const QMimeData* get() { return handler()(0); }
};

} // namespace qm
