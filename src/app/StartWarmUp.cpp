#include "StartWarmUp.h"

#include <QDBusConnection>

#include <fontconfig/fontconfig.h>

#include <clocale>
#include <locale.h>

StartWarmUp::StartWarmUp()
{
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        // No thread: the window's thread does it all, as it would anyway.
    }
}

void StartWarmUp::run()
{
    try {
        // Loads the configuration that every later fontconfig call of Qt's uses; thread-safe.
        // Meanwhile the application object sets the process's locale again (and under a locale
        // whose character set is not UTF-8 changes LC_CTYPE): the reading parses numbers and
        // letters in a locale of this thread's own, which that does not touch.
        const locale_t plain = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        const locale_t before = plain ? ::uselocale(plain) : locale_t(nullptr);
        FcInit();
        if (plain) {
            ::uselocale(before);
            ::freelocale(plain);
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return applicationMade_ || finishing_; });
        if (finishing_)
            return;
        lock.unlock();
        // The connection stays open in Qt's bus manager for the bridge to find.
        QDBusConnection::sessionBus();
    } catch (...) {
        // What is not done here is done where it is needed.
    }
}

void StartWarmUp::applicationMade()
{
    {
        std::lock_guard lock(mutex_);
        applicationMade_ = true;
    }
    changed_.notify_one();
}

void StartWarmUp::finish()
{
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

StartWarmUp::~StartWarmUp()
{
    finish();
}
