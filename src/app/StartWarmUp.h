// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up work that the window's thread would otherwise stop for, done ahead on a thread of its
// own while that thread connects to the X server and builds the window:
// - opening the locale's code pages (ICU's converters and their tables), which the window is
//   made with;
// - reading the font configuration (fontconfig's fifty-odd files and its caches), which the first
//   control that measures a caption would read;
// - starting the painter's helper thread, which the window's first picture would wait for;
// - connecting to the session bus, which Qt's screen-reader bridge does, waiting for the bus's
//   answers, when the first control gets an accessible name.
// The fonts and the bus are the work Qt would do itself, the same way: the window does not
// change. Whichever thread comes first does it; the bus connection is made once, the other
// thread waiting for it.
#pragma once

#include "text/encoding/LegacyCodePage.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

class StartWarmUp
{
public:
    // Starts the thread. Called after setlocale(LC_ALL, ""), before the application object
    // (which sets the locale again) is made.
    StartWarmUp();
    // The locale's code pages, as LocaleCodePages::fromLocale() gave them when this was made;
    // waits for them. Once.
    qm::LocaleCodePages codePages();
    // The application object exists: the thread starts the painter's helper thread and connects
    // to the session bus next.
    void applicationMade();
    // Waits for the thread; called before the application object goes.
    void finish();
    ~StartWarmUp();

    StartWarmUp(const StartWarmUp&) = delete;
    StartWarmUp& operator=(const StartWarmUp&) = delete;

private:
    void run();
    void openCodePages();

    const std::string charset_;
    const std::string ctype_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<qm::LocaleCodePages> codePages_;
    std::exception_ptr codePagesError_;
    bool codePagesDone_ = false;
    bool applicationMade_ = false;
    bool finishing_ = false;
    std::thread thread_;
};
