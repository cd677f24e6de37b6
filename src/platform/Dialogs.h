// The folder and save dialogs, each behind a seam: while a test has set a handler, the handler
// answers in place of the modal dialog.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace qm {

struct FolderDialogRequest
{
    QString prompt;
    QString initialFolder; // empty: no preselection
    QWidget* owner = nullptr;
};

class FolderDialog
{
public:
    // The chosen folder, or nothing when the dialog was cancelled.
    static std::optional<QString> exec(const FolderDialogRequest& request);

    using Handler = std::function<std::optional<QString>(const FolderDialogRequest&)>;
    static void setHandler(Handler handler);
};

struct SaveDialogRequest
{
    QString defaultSuffix;
    QString filter;
    QString fileName; // proposed in the name field
    QWidget* owner = nullptr;
};

} // namespace qm

// The save dialog of the main window. It never asks before an existing file is chosen.
class TSaveDialog : public QObject
{
    Q_OBJECT
public:
    explicit TSaveDialog(QWidget* owner);

    QString DefaultExt = QStringLiteral("txt");
    QString Filter = QStringLiteral("TXT (*.txt)");
    // The last confirmed full path; proposed the next time the dialog opens.
    QString FileName;

    // True when a name was confirmed; FileName is then its absolute path, with DefaultExt
    // added when the typed name had no extension.
    bool Execute();

    using Handler = std::function<std::optional<QString>(const qm::SaveDialogRequest&)>;
    static void setHandler(Handler handler);

private:
    QWidget* owner_;
};
