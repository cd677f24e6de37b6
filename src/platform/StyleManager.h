// SPDX-License-Identifier: GPL-3.0-or-later
// Named looks carried inside the program, drawn in code (LunaStyle), found by name in any case.
#pragma once

#include <QString>
#include <QStringList>

class TStyleManager
{
public:
    // Applies the named look to the whole application. A name it cannot find leaves the look
    // as it is and, when `showErrorDialog` is set, shows the box captioned "Error" with
    // "Style '<name>' not found" and one Close button. Returns whether the look was applied.
    static bool TrySetStyle(const QString& name, bool showErrorDialog = true);
    static QStringList StyleNames();
    static QString ActiveStyleName();
};
