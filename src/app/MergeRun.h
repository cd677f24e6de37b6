// SPDX-License-Identifier: GPL-3.0-or-later
// One merge of the listed files into the text area, on a thread of its own while the window goes
// on painting and moving. Its controls take no input until the merge ends; after a moment a
// window-modal progress dialog shows the bytes read, and its cancel button, Esc or closing the
// window stops the merge.
#pragma once

#include "RunProgress.h"
#include "Unit_Function.h"
#include "system/SystemMemory.h"
#include "text/lines/MergeEngine.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "Memo.h"

#include <memory>
#include <string>

class QProgressDialog;
class QWidget;

class MergeRun
{
public:
    // The window's controls take no input from here until the merge has ended.
    MergeRun(QWidget& window, TMemo& memo);
    MergeRun(const MergeRun&) = delete;
    MergeRun& operator=(const MergeRun&) = delete;

    // Merges the files into the text area and returns once the merge has ended: Done with the
    // text shown, else with the text area as it was (the merge's caller empties it first).
    qm::MergeEnd run(const FileNameList& files, const qm::InputCodePages& codePages);
    // On the window's thread while run() runs: the merge ends Cancelled soon after.
    void stop() { stop_.store(true); }
    // Once run() has returned: what each file read was read as ("GBK", "UTF-16 LE (mark)" …),
    // in the list's order.
    const std::vector<std::string>& readAs() const { return readAs_; }

    // Seams for tests.
    // How long a merge runs before its progress shows.
    static inline std::chrono::milliseconds progressDelay{500};
    // On the merging thread before any file is read; may wait, watching `stop`.
    static inline std::function<void(const std::atomic<bool>& stop)> beforeReading;
    // On the window's thread once the progress shows.
    static inline std::function<void(QProgressDialog& progress)> progressShown;
    // On the merging thread: the room the merge reckons with; the process's own when empty.
    static inline std::function<qm::MemoryRoom()> roomSeen;
    // On the merging thread, what the merge tells of its progress.
    static inline std::function<void(std::uint64_t read, std::uint64_t total)> progressTold;

private:
    qm::MergeEnd merge(const std::vector<std::string>& paths, const qm::InputCodePages& codePages,
                       std::unique_ptr<TMemo::Replacement>& replacement);

    TMemo& memo_;
    std::atomic<bool> stop_{false};
    std::vector<std::string> readAs_; // written on the merging thread, read once it has ended
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> total_{0};
    RunProgress progress_;
};
