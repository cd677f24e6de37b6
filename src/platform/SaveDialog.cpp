// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaveDialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace qm {

std::optional<QString> SaveDialog::exec(const SaveDialogRequest& request)
{
    // A set handler's answer is returned as it is, and no dialog is built.
    if (handler())
        return handler()(request);
    QFileDialog dialog(request.owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.setNameFilter(request.filter);
    // Choosing an existing file is accepted without asking whether to overwrite it.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setWindowModality(Qt::ApplicationModal);
    // With no earlier name, the dialog opens where it would by default. Otherwise it opens in the
    // earlier name's folder, with that name proposed.
    if (!request.fileName.isEmpty()) {
        const QFileInfo last(request.fileName);
        dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }
    // A cancel, or an accept with no file selected, gives nothing; otherwise only the first
    // selected path is returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace qm

TSaveDialog::TSaveDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

bool TSaveDialog::Execute()
{
    const std::optional<QString> chosen = qm::SaveDialog::exec({DefaultExt, Filter, FileName, owner_});
    // An empty answer, for example from a handler, counts as a cancel, and FileName is left as it
    // was.
    if (!chosen || chosen->isEmpty())
        return false;
    QFileInfo info(*chosen);
    QString path = info.absoluteFilePath();
    // The suffix is added only to a name without one, and only when DefaultExt is set:
    // "/tmp/merged" becomes "/tmp/merged.txt", while "/tmp/a.csv" stays as it is.
    if (info.suffix().isEmpty() && !info.fileName().isEmpty() && !DefaultExt.isEmpty())
        path += u'.' + DefaultExt;
    FileName = path;
    return true;
}
