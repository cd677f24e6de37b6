// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shell.h"

#include <QDesktopServices>
#include <QUrl>

void ShellOpenAddress(const QString& address, QWidget* /*owner*/)
{
    // The result of openUrl is dropped, so a failure goes unreported.
    QDesktopServices::openUrl(QUrl(address));
}
