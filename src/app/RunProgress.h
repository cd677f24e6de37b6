// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side of a run on a thread of its own (the merge, the save): the window's controls
// take no input while it lasts and the focus goes back after; the window's thread turns its event
// loop meanwhile, and after a moment a window-modal progress dialog shows how far the run is. Its
// cancel button or Esc asks the run to stop.
#pragma once

#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

class QProgressDialog;
class QString;
class QWidget;

class RunProgress
{
public:
    static constexpr int kSteps = 1000; // the progress bar's range

    // The window's controls take no input from here until this is destroyed. `stop` is the
    // run's: set on a cancel, and read to tell whether one was asked.
    RunProgress(QWidget& window, std::atomic<bool>& stop);
    ~RunProgress();
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    // Runs `work` on a thread of its own and returns once it has ended; `work` lets nothing
    // escape. Meanwhile `progress` is asked every 40 ms for the bar's value (0 to kSteps; below
    // 0 leaves it as it is), and after `delay` the dialog saying `label` shows, unless a stop was
    // asked; `shown`, when set, is then called with it. When the loop ends before the work does
    // (the application quits), the run is asked to stop and waited for.
    void run(const QString& label, std::chrono::milliseconds delay,
             const std::function<void(QProgressDialog&)>& shown, const std::function<int()>& progress,
             const std::function<void()>& work);

private:
    QWidget& window_;
    std::atomic<bool>& stop_;
    std::vector<QPointer<QWidget>> blocked_;
    QPointer<QWidget> focus_;
};
