// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageBox.h"

#include "Application.h"

#include <QGuiApplication>
#include <QScreen>

namespace qm {

void MessageBox::show(const MessageRequest& request, QWidget* parent)
{
    // While a handler is set, it answers in place of the box, so nothing modal is shown and
    // nothing blocks.
    if (handler()) {
        handler()(request);
        return;
    }
    QMessageBox box(request.icon, request.caption, request.text, request.buttons, parent);
    if (request.centredOnScreen) {
        // The box is sized first so that box.rect() holds its final size before it is centred.
        box.adjustSize();
        // The parent's screen is used if there is a parent, else the primary screen; with no
        // screen, the box keeps its default place.
        QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            box.move(area.center() - box.rect().center());
        }
    }
    // An explicit position is applied after any centring, so it wins when both are set.
    if (request.position)
        box.move(*request.position);
    box.exec();
}

} // namespace qm

void ShowMessagePos(const QString& message, int x, int y)
{
    qm::MessageRequest request;
    // With no Application object, the caption is empty.
    request.caption = Application ? Application->Title : QString();
    request.text = message;
    request.buttons = QMessageBox::Ok;
    // Only both at -1 centres the box: (-1, 50) places it at x -1, y 50.
    request.centredOnScreen = x == -1 && y == -1;
    if (!request.centredOnScreen)
        request.position = QPoint(x, y);
    qm::MessageBox::show(request, QApplication::activeWindow());
}
