// SPDX-License-Identifier: GPL-3.0-or-later
// The save dialog of the main window, behind a seam: while a test has set a handler
// (qm::SaveDialog::setHandler), the handler answers in place of the modal dialog.
#pragma once

#include "Seam.h"

#include <QObject>
#include <QString>

#include <optional>

class QWidget;

namespace qm {

struct SaveDialogRequest
{
    QString defaultSuffix;
    QString filter;
    QString fileName; // proposed in the name field
    QWidget* owner = nullptr;
};

class SaveDialog : public Seam<SaveDialog, SaveDialogRequest, std::optional<QString>>
{
public:
    // The chosen path as typed, or nothing when the dialog was cancelled. It never asks before
    // an existing file is chosen.
    static std::optional<QString> exec(const SaveDialogRequest& request);
};

} // namespace qm

// The save dialog as the main window holds it.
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

private:
    QWidget* owner_;
};
