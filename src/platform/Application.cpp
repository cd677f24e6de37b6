#include "Application.h"

#include <QGuiApplication>
#include <QScreen>

#include <new>

TApplication* Application = nullptr;

namespace qm {

namespace {
MessageBox::Handler& messageHandler()
{
    static MessageBox::Handler handler;
    return handler;
}
} // namespace

void MessageBox::setHandler(Handler handler)
{
    messageHandler() = std::move(handler);
}

void MessageBox::show(const MessageRequest& request, QWidget* parent)
{
    if (messageHandler()) {
        messageHandler()(request);
        return;
    }
    QMessageBox box(request.icon, request.caption, request.text, request.buttons, parent);
    if (request.centredOnScreen) {
        box.adjustSize();
        QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            box.move(area.center() - box.rect().center());
        }
    }
    if (request.position)
        box.move(*request.position);
    box.exec();
}

} // namespace qm

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    Application = this;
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

void ShowMessagePos(const QString& message, int x, int y)
{
    qm::MessageRequest request;
    request.caption = Application ? Application->Title : QString();
    request.text = message;
    request.buttons = QMessageBox::Ok;
    request.centredOnScreen = x == -1 && y == -1;
    if (!request.centredOnScreen)
        request.position = QPoint(x, y);
    qm::MessageBox::show(request, QApplication::activeWindow());
}
