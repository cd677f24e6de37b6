// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"

#include "Errors.h"
#include "MessageBox.h"

#include <QThreadPool>

#include <new>

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    Application = this;
    // Qt's painter splits a fill of 96 rows or more over its shared thread pool, which starts a
    // thread for each processor the first time it is needed: the window's first picture waited
    // 2-4 ms for them, and each thread's own allocator arena reserves 64 MB of address space,
    // which an address-space limit counts against the merge (eight processors, 630 MB). One
    // thread does that work.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
}

TApplication::~TApplication()
{
    if (Application == this)
        Application = nullptr;
}

void TApplication::ProcessMessages()
{
    processEvents(QEventLoop::AllEvents);
}

QString TApplication::reportText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void TApplication::ShowException(const QString& message)
{
    qm::MessageRequest request;
    request.caption = Title;
    request.text = reportText(message);
    request.icon = QMessageBox::Critical;
    request.buttons = QMessageBox::Ok;
    qm::MessageBox::show(request, activeWindow());
}

void TApplication::HandleException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const qm::Exception& e) {
        ShowException(e.message());
    } catch (const std::bad_alloc&) {
        ShowException(QStringLiteral("Out of memory"));
    } catch (const std::exception& e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown error"));
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}
