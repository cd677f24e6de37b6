// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaveRun.h"

#include "Application.h"
#include "TextFile.h"
#include "text/io/FileReplace.h"

#include <QString>

#include <algorithm>
#include <exception>

SaveRun::SaveRun(QWidget& window) : progress_(window, stop_) {}

void SaveRun::run(const QString& path, std::string_view utf8Text, const qm::CodePage& codePage)
{
    qm::ReplaceControl control;
    control.stop = &stop_;
    control.progress = [this](double done) {
        done_.store(int(std::clamp(done, 0.0, 1.0) * RunProgress::kSteps), std::memory_order_relaxed);
        if (progressTold)
            progressTold(done, stop_);
    };
    std::exception_ptr error;
    const auto save = [&] {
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
    };
    // When the application quits meanwhile, the save is stopped and waited for, so that the file
    // is either saved or as it was.
    progress_.run(
        QStringLiteral("正在保存文本内容..."), progressDelay, progressShown,
        [this] { return done_.load(std::memory_order_relaxed); }, save);
    // Input that came meanwhile goes to the controls while they still take none.
    Application->ProcessMessages();
    if (error)
        std::rethrow_exception(error);
}
