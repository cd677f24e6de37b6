// Start-up work that the window's thread would otherwise stop for, done ahead on a thread of its
// own while that thread connects to the X server and builds the window:
// - reading the font configuration (fontconfig's fifty-odd files and its caches), which the first
//   control that measures a caption would read;
// - connecting to the session bus, which Qt's screen-reader bridge does, waiting for the bus's
//   answers, when the first control gets an accessible name.
// Both are the work Qt would do itself, the same way: the window does not change. Whichever thread
// comes first does it; the bus connection is made once, the other thread waiting for it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class StartWarmUp
{
public:
    // Starts the thread, which reads the font configuration at once.
    StartWarmUp();
    // The application object exists: the thread connects to the session bus next.
    void applicationMade();
    // Waits for the thread; called before the application object goes.
    void finish();
    ~StartWarmUp();

    StartWarmUp(const StartWarmUp&) = delete;
    StartWarmUp& operator=(const StartWarmUp&) = delete;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    bool applicationMade_ = false;
    bool finishing_ = false;
    std::thread thread_;
};
