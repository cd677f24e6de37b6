// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunProgress.h"

#include "Application.h"

#include <QEventLoop>
#include <QProgressBar>
#include <QProgressDialog>
#include <QStatusBar>
#include <QString>
#include <QTimer>

#include <limits>
#include <thread>

namespace {

// About 25 polls of the progress per second.
constexpr std::chrono::milliseconds kProgressTick{40};

} // namespace

RunProgress::RunProgress(QWidget& window, std::atomic<bool>& stop)
    : window_(window), stop_(stop), focus_(QApplication::focusWidget())
{
    // The controls, not the window: a disabled window would disable its dialogs too. The status
    // bar takes no input and keeps its look.
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Already disabled controls are skipped, so the destructor does not enable what was
        // disabled before.
        if (child->isWindow() || qobject_cast<QStatusBar*>(child) || !child->isEnabled())
            continue;
        child->setEnabled(false);
        // Guarded pointers, so controls destroyed during the run are skipped on the way back.
        blocked_.emplace_back(child);
    }
}

RunProgress::~RunProgress()
{
    for (const QPointer<QWidget>& child : blocked_)
        if (child)
            child->setEnabled(true);
    // Focus returns only to a control that still exists and takes input, in a visible window.
    if (focus_ && focus_->isEnabled() && window_.isVisible())
        focus_->setFocus();
}

void RunProgress::run(const QString& label, std::chrono::milliseconds delay,
                      const std::function<void(QProgressDialog&)>& shown,
                      const std::function<int()>& progress, const std::function<void()>& work)
{
    QProgressDialog dialog(label, QStringLiteral("取消"), 0, kSteps, &window_);
    // A bar of its own, set directly: the dialog's setValue() handles events when it is modal.
    auto* bar = new QProgressBar(&dialog);
    bar->setRange(0, kSteps);
    bar->setValue(0);
    dialog.setBar(bar);
    dialog.setWindowTitle(Application->Title);
    dialog.setWindowModality(Qt::WindowModal);
    // Without these, reaching kSteps would reset or hide the dialog.
    dialog.setAutoReset(false);
    dialog.setAutoClose(false);
    // The dialog never shows itself; only the showDialog timer shows it.
    dialog.setMinimumDuration(std::numeric_limits<int>::max());
    QObject::connect(&dialog, &QProgressDialog::canceled, [this] { stop_.store(true); });
    // Rejected covers Esc and closing the dialog, besides the cancel button.
    QObject::connect(&dialog, &QDialog::rejected, [this] { stop_.store(true); });

    QTimer showDialog;
    showDialog.setSingleShot(true);
    QObject::connect(&showDialog, &QTimer::timeout, [&] {
        if (stop_.load())
            return;
        dialog.show();
        if (shown)
            shown(dialog);
    });
    QEventLoop loop;
    std::atomic<bool> ended{false};
    QTimer tick;
    // Besides moving the bar, ending the loop here covers a quit event that could not be posted.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (const int value = progress(); value >= 0)
            bar->setValue(value);
        if (ended.load())
            loop.quit();
    });

    // Captures locals by reference, which holds because the thread is joined before they go.
    std::thread worker([&] {
        work();
        ended.store(true);
        try {
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        } catch (...) {
            // No memory for the event: the next tick ends the loop.
        }
    });
    showDialog.start(delay);
    tick.start(kProgressTick);
    loop.exec();
    // The loop ended first, so the application is quitting: the work is asked to stop and then
    // waited for.
    if (!ended.load())
        stop_.store(true);
    worker.join();
    // Timers stop only after the join, so no tick runs once the worker's state is gone.
    tick.stop();
    showDialog.stop();
    dialog.hide();
}
