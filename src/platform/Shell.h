// SPDX-License-Identifier: GPL-3.0-or-later
// Opening an address with the desktop's default handler (the web browser for http).
#pragma once

#include <QString>

class QWidget;

// Hands the address over exactly as given; the outcome is not reported. `owner` is the window
// on whose behalf it is opened (the desktop decides where the browser appears).
void ShellOpenAddress(const QString& address, QWidget* owner);
