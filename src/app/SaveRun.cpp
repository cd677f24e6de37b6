// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaveRun.h"

#include "Application.h"
#include "TextFile.h"
#include "text/io/FileReplace.h"

#include <QEventLoop>
#include <QProgressBar>
#include <QProgressDialog>
#include <QStatusBar>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>

namespace {

constexpr int kProgressSteps = 1000;
constexpr std::chrono::milliseconds kProgressTick{40};

} // namespace

SaveRun::SaveRun(QWidget& window) : window_(window), focus_(QApplication::focusWidget())
{
    // The controls, not the window: a disabled window would disable its dialogs too. The status
    // bar takes no input and keeps its look.
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() || qobject_cast<QStatusBar*>(child) || !child->isEnabled())
            continue;
        child->setEnabled(false);
        blocked_.emplace_back(child);
    }
}

SaveRun::~SaveRun()
{
    for (const QPointer<QWidget>& child : blocked_)
        if (child)
            child->setEnabled(true);
    if (focus_ && focus_->isEnabled() && window_.isVisible())
        focus_->setFocus();
}

void SaveRun::run(const QString& path, std::string_view utf8Text, const qm::CodePage& codePage)
{
    QProgressDialog progress(QStringLiteral("正在保存文本内容..."), QStringLiteral("取消"), 0, kProgressSteps,
                             &window_);
    // A bar of its own, set directly: the dialog's setValue() handles events when it is modal.
    auto* bar = new QProgressBar(&progress);
    bar->setRange(0, kProgressSteps);
    bar->setValue(0);
    progress.setBar(bar);
    progress.setWindowTitle(Application->Title);
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setMinimumDuration(std::numeric_limits<int>::max());
    QObject::connect(&progress, &QProgressDialog::canceled, [this] { stop(); });
    QObject::connect(&progress, &QDialog::rejected, [this] { stop(); });

    QTimer showProgress;
    showProgress.setSingleShot(true);
    QObject::connect(&showProgress, &QTimer::timeout, [&] {
        if (stop_.load())
            return;
        progress.show();
        if (progressShown)
            progressShown(progress);
    });
    QEventLoop loop;
    std::atomic<bool> ended{false};
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        bar->setValue(done_.load(std::memory_order_relaxed));
        if (ended.load())
            loop.quit();
    });

    qm::ReplaceControl control;
    control.stop = &stop_;
    control.progress = [this](double done) {
        done_.store(int(std::clamp(done, 0.0, 1.0) * kProgressSteps), std::memory_order_relaxed);
        if (progressTold)
            progressTold(done, stop_);
    };
    std::exception_ptr error;
    std::thread worker([&] {
        // Whatever the save throws goes to the window's thread.
        try {
            if (beforeSaving)
                beforeSaving(stop_);
            if (stop_.load())
                throw qm::SaveCancelled();
            qm::saveTextFile(path, utf8Text, codePage, control);
        } catch (...) {
            error = std::current_exception();
        }
        ended.store(true);
        try {
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        } catch (...) {
            // No memory for the event: the next tick ends the loop.
        }
    });
    showProgress.start(progressDelay);
    tick.start(kProgressTick);
    loop.exec();
    // The loop also ends when the application quits: the save is stopped, and waited for, so
    // that the file is either saved or as it was.
    if (!ended.load())
        stop();
    worker.join();
    tick.stop();
    showProgress.stop();
    progress.hide();
    // Input that came meanwhile goes to the controls while they still take none.
    Application->ProcessMessages();
    if (error)
        std::rethrow_exception(error);
}
