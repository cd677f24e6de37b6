// SPDX-License-Identifier: GPL-3.0-or-later
#include "FolderDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace qm {

// When the seam holds a handler, it alone answers and no dialog is shown.
std::optional<QString> FolderDialog::exec(const FolderDialogRequest& request)
{
    if (handler())
        return handler()(request);
    QFileDialog dialog(request.owner, request.prompt);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::ApplicationModal);
    // An empty initial folder leaves the dialog where QFileDialog opens by default.
    if (!request.initialFolder.isEmpty()) {
        // Open in the folder's parent with the folder itself selected.
        const QFileInfo folder(QDir::cleanPath(request.initialFolder));
        dialog.setDirectory(folder.absolutePath());
        dialog.selectFile(folder.absoluteFilePath());
    }
    // A cancel, or an accept with nothing selected, gives nothing; otherwise the first selected
    // path as the dialog spells it.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace qm
