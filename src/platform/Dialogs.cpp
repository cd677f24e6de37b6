/*
 * Answers the folder dialog and the save dialog. Each first asks a handler that setHandler has
 * stored and, when none is stored, runs a modal QFileDialog of its own. The two handlers are
 * function-local statics, built the first time they are asked for and empty until setHandler fills
 * them. FolderDialog::exec gives the chosen folder or nothing. TSaveDialog::Execute writes an
 * absolute path, with DefaultExt added when the name has no suffix, into FileName and tells
 * whether a file was chosen.
 */
#include "Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace qm {

namespace {
// Empty until setHandler stores one; an empty std::function tests false in exec below.
FolderDialog::Handler& folderHandler()
{
    static FolderDialog::Handler handler;
    return handler;
}
TSaveDialog::Handler& saveHandler()
{
    static TSaveDialog::Handler handler;
    return handler;
}
} // namespace

void FolderDialog::setHandler(Handler handler)
{
    folderHandler() = std::move(handler);
}

// A stored handler answers alone, with no dialog shown.
std::optional<QString> FolderDialog::exec(const FolderDialogRequest& request)
{
    if (folderHandler())
        return folderHandler()(request);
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
    // path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace qm

// The owner is also the QObject parent, so the dialog object is deleted with the window.
TSaveDialog::TSaveDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

void TSaveDialog::setHandler(Handler handler)
{
    qm::saveHandler() = std::move(handler);
}

bool TSaveDialog::Execute()
{
    std::optional<QString> chosen;
    // The handler gets the same four fields the real dialog would use: suffix, filter, last name
    // and owner.
    if (qm::saveHandler()) {
        chosen = qm::saveHandler()({DefaultExt, Filter, FileName, owner_});
    } else {
        QFileDialog dialog(owner_);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(DefaultExt);
        dialog.setNameFilter(Filter);
        // The dialog itself never asks about an existing file; whatever is chosen is returned.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setOption(QFileDialog::HideNameFilterDetails, true);
        dialog.setWindowModality(Qt::ApplicationModal);
        // A previous FileName reopens the dialog in its folder with its name filled in.
        if (!FileName.isEmpty()) {
            const QFileInfo last(FileName);
            dialog.setDirectory(last.absolutePath());
            dialog.selectFile(last.fileName());
        }
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().constFirst();
    }
    // An empty answer counts as a cancel, and FileName keeps its old value.
    if (!chosen || chosen->isEmpty())
        return false;
    QFileInfo info(*chosen);
    QString path = info.absoluteFilePath();
    // Chosen "out" in /tmp with DefaultExt "txt" gives "/tmp/out.txt"; "out.log" keeps its own
    // suffix.
    if (info.suffix().isEmpty() && !info.fileName().isEmpty() && !DefaultExt.isEmpty())
        path += u'.' + DefaultExt;
    FileName = path;
    return true;
}
