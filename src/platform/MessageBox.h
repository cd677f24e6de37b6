// SPDX-License-Identifier: GPL-3.0-or-later
// The program's message boxes, behind a seam so that tests never block on one.
#pragma once

#include "Seam.h"

#include <QMessageBox>
#include <QPoint>
#include <QString>

#include <optional>

namespace qm {

struct MessageRequest
{
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    bool centredOnScreen = false;
    std::optional<QPoint> position; // top-left corner on the screen, when given
};

class MessageBox : public Seam<MessageBox, MessageRequest, void>
{
public:
    // Shows a modal box and returns when it is closed.
    static void show(const MessageRequest& request, QWidget* parent);
};

} // namespace qm

// A box with the message, captioned with the application title and one OK button; at x, y, or
// centred on the screen when both are -1.
void ShowMessagePos(const QString& message, int x, int y);
