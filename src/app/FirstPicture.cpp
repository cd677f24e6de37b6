// SPDX-License-Identifier: GPL-3.0-or-later
#include "FirstPicture.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

// Watches every paint until one is in the window's picture. Painting and handing the picture
// over happen in one pass of the event loop, so a call posted from a paint runs after it.
class FirstPaintWatch : public QObject
{
public:
    FirstPaintWatch(QWidget& window, std::function<void()> then)
        : QObject(&window), window_(&window), then_(std::move(then))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType() ||
            static_cast<QWidget*>(watched)->window() != window_)
            return false;
        qApp->removeEventFilter(this);
        QTimer::singleShot(0, window_, std::move(then_));
        deleteLater();
        return false;
    }

private:
    QPointer<QWidget> window_;
    std::function<void()> then_;
};

} // namespace

void afterFirstPicture(QWidget& window, std::function<void()> then)
{
    new FirstPaintWatch(window, std::move(then));
}
