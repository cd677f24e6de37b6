// SPDX-License-Identifier: GPL-3.0-or-later
#include "StartWarmUp.h"

#include "text/encoding/CodePage.h"

#include <QDBusConnection>
#include <QThreadPool>

#include <fontconfig/fontconfig.h>

#include <clocale>
#include <locale.h>

namespace {

std::string currentCtype()
{
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    return name ? name : "C";
}

} // namespace

StartWarmUp::StartWarmUp() : charset_(qm::CodePage::localeCharsetName()), ctype_(currentCtype())
{
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        // No thread: the window's thread does it all, as it would anyway.
    }
}

void StartWarmUp::openCodePages()
{
    std::optional<qm::LocaleCodePages> pages;
    std::exception_ptr error;
    try {
        pages.emplace(qm::LocaleCodePages::fromLocaleNames(charset_, ctype_));
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        codePages_ = std::move(pages);
        codePagesError_ = error;
        codePagesDone_ = true;
    }
    changed_.notify_all();
}

void StartWarmUp::run()
{
    try {
        // Meanwhile the application object sets the process's locale again (and under a locale
        // whose character set is not UTF-8 changes LC_CTYPE): this thread reads numbers and
        // letters in a locale of its own, which that does not touch, and the code pages by the
        // names read before.
        const locale_t plain = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        const locale_t before = plain ? ::uselocale(plain) : locale_t(nullptr);
        openCodePages();
        // Loads the configuration that every later fontconfig call of Qt's uses; thread-safe.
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
        // The painter's one helper thread (see TApplication), idle until the first picture
        // needs it.
        QThreadPool::globalInstance()->start([] {});
        // The connection stays open in Qt's bus manager for the bridge to find.
        QDBusConnection::sessionBus();
    } catch (...) {
        // What is not done here is done where it is needed.
    }
}

qm::LocaleCodePages StartWarmUp::codePages()
{
    if (!thread_.joinable())
        return qm::LocaleCodePages::fromLocaleNames(charset_, ctype_);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return codePagesDone_; });
    if (codePagesError_)
        std::rethrow_exception(codePagesError_);
    return std::move(*codePages_);
}

void StartWarmUp::applicationMade()
{
    {
        std::lock_guard lock(mutex_);
        applicationMade_ = true;
    }
    changed_.notify_all();
}

void StartWarmUp::finish()
{
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

StartWarmUp::~StartWarmUp()
{
    finish();
}
