// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: title, message pump, and the default report of an error that
// leaves an event handler.
#pragma once

#include <QApplication>
#include <QString>

#include <exception>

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

// Runs a click handler, handing whatever it throws to the default error report.
template <typename Receiver, typename Handler> void runGuarded(Receiver* receiver, Handler handler)
{
    try {
        (receiver->*handler)();
    } catch (...) {
        Application->HandleException(std::current_exception());
    }
}
