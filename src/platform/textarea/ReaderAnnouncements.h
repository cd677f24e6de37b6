// SPDX-License-Identifier: GPL-3.0-or-later
// The seam in front of the accessibility bridge, which the text area tells its changes.
#pragma once

#include "Seam.h"

class QAccessibleEvent;

namespace qm {

// While a handler is set (tests), the text area's announcements to a screen reader go to it, as
// if a reader listened, in place of the accessibility bridge.
class ReaderAnnouncements : public Seam<ReaderAnnouncements, QAccessibleEvent*, void>
{
public:
    static bool listening() { return bool(handler()); }
    static void tell(QAccessibleEvent* event) { handler()(event); }
};

} // namespace qm
