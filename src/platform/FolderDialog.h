// SPDX-License-Identifier: GPL-3.0-or-later
// The folder dialog, behind a seam: while a test has set a handler, the handler answers in place
// of the modal dialog.
#pragma once

#include "Seam.h"

#include <QString>

#include <optional>

class QWidget;

namespace qm {

struct FolderDialogRequest
{
    QString prompt;
    QString initialFolder; // empty: no preselection
    QWidget* owner = nullptr;
};

class FolderDialog : public Seam<FolderDialog, FolderDialogRequest, std::optional<QString>>
{
public:
    // The chosen folder, or nothing when the dialog was cancelled.
    static std::optional<QString> exec(const FolderDialogRequest& request);
};

} // namespace qm
