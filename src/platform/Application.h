// The application object: title, message pump, and the default report of an error that
// leaves an event handler. Also the message boxes, with a seam so tests never block on one.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPoint>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace qm {

// An error with a message meant for the user, as the default error report shows it.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// A file could not be created or opened for writing.
class EFCreateError : public Exception
{
public:
    using Exception::Exception;
};

// A write to an open file failed.
class EWriteError : public Exception
{
public:
    using Exception::Exception;
};

struct MessageRequest
{
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    bool centredOnScreen = false;
    std::optional<QPoint> position; // top-left corner on the screen, when given
};

class MessageBox
{
public:
    // Shows a modal box and returns when it is closed.
    static void show(const MessageRequest& request, QWidget* parent);

    // While a handler is set, boxes go to it instead of the screen (for tests).
    using Handler = std::function<void(const MessageRequest&)>;
    static void setHandler(Handler handler);
};

} // namespace qm

class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The caption of the program's message boxes and of the default error report.
    QString Title;
    // The main window carries the task-bar entry. A top-level window without a parent always
    // does under X11 and Wayland, so this only records the choice.
    bool MainFormOnTaskBar = false;

    // Handles every event waiting at this moment and returns when none is left.
    void ProcessMessages();

    // The default error report: a box captioned with the title, with the error icon and one
    // OK button, showing the message with a full stop added when it ends in a character above
    // ".". The program then goes on.
    void HandleException(std::exception_ptr error);
    void ShowException(const QString& message);
    static QString reportText(const QString& message);

    bool notify(QObject* receiver, QEvent* event) override;
};

// The one application object, as the program's units know it.
extern TApplication* Application;

// A box with the message, captioned with the application title and one OK button; at x, y, or
// centred on the screen when both are -1.
void ShowMessagePos(const QString& message, int x, int y);

// Runs a click handler, handing whatever it throws to the default error report.
template <typename Receiver, typename Handler>
void runGuarded(Receiver* receiver, Handler handler)
{
    try {
        (receiver->*handler)();
    } catch (...) {
        Application->HandleException(std::current_exception());
    }
}
