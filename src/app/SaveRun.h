// SPDX-License-Identifier: GPL-3.0-or-later
// One save of the text area, on a thread of its own while the window goes on painting and
// moving. Its controls take no input until the save ends; after a moment a window-modal progress
// dialog shows how far it is, and its cancel button or Esc stops the save, which then leaves the
// file as it was unless the new text is in place already.
#pragma once

#include "RunProgress.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>

class QProgressDialog;
class QString;
class QWidget;

namespace qm {
class CodePage;
}

class SaveRun
{
public:
    // The window's controls take no input from here until the save has ended.
    explicit SaveRun(QWidget& window);
    SaveRun(const SaveRun&) = delete;
    SaveRun& operator=(const SaveRun&) = delete;

    // Saves the text as qm::saveTextFile does and returns once the save has ended, throwing on
    // the window's thread what the save threw (qm::SaveCancelled after a stop). The text must not
    // change meanwhile.
    void run(const QString& path, std::string_view utf8Text, const qm::CodePage& codePage);
    // On the window's thread while run() runs: the save stops soon after, unless the new text is
    // in place already.
    void stop() { stop_.store(true); }

    // Seams for tests.
    // How long a save runs before its progress shows.
    static inline std::chrono::milliseconds progressDelay{500};
    // On the saving thread before the file is touched; may wait, watching `stop`.
    static inline std::function<void(const std::atomic<bool>& stop)> beforeSaving;
    // On the saving thread, how far it is (0 to 1); may wait, watching `stop`.
    static inline std::function<void(double done, const std::atomic<bool>& stop)> progressTold;
    // On the window's thread once the progress shows.
    static inline std::function<void(QProgressDialog& progress)> progressShown;

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> done_{0}; // in steps of the progress bar
    RunProgress progress_;
};
