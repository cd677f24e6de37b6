// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit1.h"

#include "Application.h"
#include "FormAccessible.h"
#include "Memo.h"
#include "MergeRun.h"
#include "MessageBox.h"
#include "QuillmereConfig.h"
#include "SaveDialog.h"
#include "SaveRun.h"
#include "Shell.h"
#include "StatusBar.h"
#include "TextFile.h"
#include "text/encoding/CodePage.h"
#include "text/io/SaveJournal.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QScopedValueRollback>
#include <QScreen>

#include <exception>

// Set by the constructor and cleared by the destructor only while it still points at that window.
TForm1* Form1 = nullptr;
QString FolderPath;
// Replaced whole by Button2Click, and only after a folder is confirmed and scanned.
std::unique_ptr<FileNameList> FileList;

namespace {

// Wraps each click in runGuarded, so anything a handler throws reaches
// Application->HandleException and does not leave the signal.
template <typename Handler> void connectClick(QAbstractButton* button, TForm1* form, Handler handler)
{
    // With the form as context object, Qt drops this connection when the form is destroyed.
    QObject::connect(button, &QAbstractButton::clicked, form, [form, handler] { runGuarded(form, handler); });
}

} // namespace

// The window's flags are given to the constructor: set after the controls are made, they would
// have every control's font and palette resolved once more.
TForm1::TForm1(qm::InputCodePages codePages, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      codePages_(codePages)
{
    Form1 = this;
    installFormAccessible();
    setupUi(this);

    setFixedSize(811, 555);
    // 8 points, 11 pixels at 96 dots per inch; fontconfig stands in for Tahoma where it is missing.
    const QFont windowFont(QStringLiteral("Tahoma"), 8);
    setFont(windowFont);
    // setFont on the window reaches every child, so the status bar is set back to the
    // application's font.
    StatusBar1->setFont(QApplication::font());
    Memo_Txt->setFont(windowFont);
    // Hidden, but its text is still read for the title and both web addresses.
    Edit_Softver->setVisible(false);

    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->DefaultExt = QStringLiteral("txt");
    SaveDialog1->Filter = QStringLiteral("TXT (*.txt)");

    connectClick(批量读取, this, &TForm1::批量读取Click);
    connectClick(Button1, this, &TForm1::Button1Click);
    connectClick(Button2, this, &TForm1::Button2Click);
    connectClick(Button3, this, &TForm1::Button3Click);
    connectClick(Button4, this, &TForm1::Button4Click);
    connectClick(Button5, this, &TForm1::Button5Click);

    // Centred on the primary screen's free area; with no screen the window stays where Qt placed
    // it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Runs after setupUi, so Edit_Softver already holds its text.
    FormCreate();
}

TForm1::~TForm1()
{
    // Only clears Form1 when it still names this window, so a newer window stays known.
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormCreate()
{
    // The designer's title with the hidden version text appended.
    setWindowTitle(windowTitle() + Edit_Softver->text());
}

void TForm1::reportUnfinishedSaves()
{
    QStringList told;
    // Each unfinished save adds one paragraph; its paths are file-system bytes decoded with
    // QFile::decodeName.
    for (const qm::UnfinishedSave& save : qm::findUnfinishedSaves())
        told << QStringLiteral("A save did not finish: \"%1\" may hold part of the new text. Its old text "
                               "is kept in \"%2\".")
                    .arg(QFile::decodeName(QByteArray::fromStdString(save.target)),
                         QFile::decodeName(QByteArray::fromStdString(save.backup)));
    // Nothing unfinished: no box at all.
    if (told.isEmpty())
        return;
    qm::MessageRequest request;
    request.caption = Application->Title;
    request.text = told.join(QStringLiteral("\n\n"));
    request.icon = QMessageBox::Warning;
    qm::MessageBox::show(request, this);
}

void TForm1::Button4Click()
{
    close();
}

QString TForm1::updatePageAddress(const QString& version)
{
    // The version is appended as it stands, e.g. prefix + "2.1".
    return QStringLiteral(QM_UPDATE_PAGE_PREFIX) + version;
}

QString TForm1::onlineToolsPageAddress(const QString& version)
{
    return QStringLiteral(QM_ONLINE_TOOLS_PAGE_PREFIX) + version;
}

void TForm1::Button3Click()
{
    ShellOpenAddress(updatePageAddress(Edit_Softver->text()), this);
}

void TForm1::Button5Click()
{
    ShellOpenAddress(onlineToolsPageAddress(Edit_Softver->text()), this);
}

void TForm1::Button2Click()
{
    // The list is replaced only once a folder is confirmed: after a cancel the merge still
    // merges the files that the list box shows.
    if (!ChooseFolder(QStringLiteral("选择存储目录"), FolderPath, this))
        return;
    // ChooseFolder gave native separators, so "/home/u/texts" becomes "/home/u/texts/".
    FolderPath += QDir::separator();
    QString caption = FolderPath;
    // A copy is changed so FolderPath keeps single ampersands; "a&b" is shown as "a&&b" so the
    // title prints the ampersand and does not make it a shortcut.
    GroupBox1->setTitle(caption.replace(u'&', QStringLiteral("&&")));
    // Scanned into a new list first; if the scan throws, FileList and the list box are left as
    // they were.
    auto found = std::make_unique<FileNameList>();
    QStringList names;
    ScanFolderFiles(FolderPath, *found, QStringLiteral("*.txt"), codePages_, names);
    FileList = std::move(found);
    // The list box shows bare names, trimmed of blanks and any trailing separator.
    for (QString& name : names)
        name = ExtractItemName(name);
    ListBox1->clear();
    ListBox1->addItems(names);
}

void TForm1::批量读取Click()
{
    // Built before the text area is cleared.
    MergeRun merge(*this, *Memo_Txt);
    Memo_Txt->Clear();
    qm::MergeEnd end = qm::MergeEnd::Failed;
    try {
        StatusBar1->setPanelText(0, QStringLiteral("请稍后正在批量合并文本内容."));
        // Lets the status text paint before the merge holds the thread.
        Application->ProcessMessages();
        // With no folder chosen yet, end stays Failed and the message below is shown.
        if (FileList) {
            // merge_ names the run only while it executes, so closeEvent can stop it; the rollback
            // puts back nullptr even when run throws.
            const QScopedValueRollback<MergeRun*> running(merge_, &merge);
            end = merge.run(*FileList, codePages_);
        }
    } catch (...) {
        // A throw leaves end at its last value and empties the text area.
        Memo_Txt->Clear();
    }
    if (end == qm::MergeEnd::Failed)
        ShowMessagePos(QStringLiteral("该目录下不存在txt文件"), -1, -1);
    // Only a finished merge labels the items; otherwise every tooltip is cleared.
    showReadAs(end == qm::MergeEnd::Done ? merge.readAs() : std::vector<std::string>());
    // Any end other than Done stops here, without counts.
    if (end != qm::MergeEnd::Done)
        return;
    // FileList is non-null here, since Done comes only from a run that took place.
    StatusBar1->setPanelText(0, QStringLiteral("共合并:%1个TXT文件").arg(FileList->size()));
    StatusBar1->setPanelText(1, QStringLiteral("共:%1行").arg(Memo_Txt->lineCount()));
    Application->ProcessMessages();
}

void TForm1::showReadAs(const std::vector<std::string>& readAs)
{
    for (int i = 0; i < ListBox1->count(); ++i) {
        QListWidgetItem* item = ListBox1->item(i);
        const QString as =
            std::size_t(i) < readAs.size() ? QString::fromStdString(readAs[std::size_t(i)]) : QString();
        item->setToolTip(as);
        item->setData(Qt::AccessibleDescriptionRole, as);
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A save is under way: the close is put off until Button1Click sees closeWhenSaved_ and closes
    // again.
    if (save_) {
        // The window goes now; the program once the save has stopped, with the file saved or as
        // it was, never between the two.
        save_->stop();
        closeWhenSaved_ = true;
        event->ignore();
        hide();
        return;
    }
    // The merge is asked to stop, and the close goes on at once.
    if (merge_)
        merge_->stop();
    QWidget::closeEvent(event);
}

void TForm1::Button1Click()
{
    // A cancelled dialog leaves everything as it was.
    if (!SaveDialog1->Execute())
        return;
    // Held so that the SaveRun and save_'s rollback are gone before the error is rethrown or
    // reported.
    std::exception_ptr error;
    {
        SaveRun save(*this);
        const QScopedValueRollback<SaveRun*> running(save_, &save);
        try {
            save.run(SaveDialog1->FileName, Memo_Txt->utf8Text(), codePages_.system());
        } catch (const qm::SaveCancelled&) {
            // The file is as it was, as asked.
        } catch (...) {
            error = std::current_exception();
        }
    }
    // Not closing: the error is rethrown, and runGuarded reports it.
    if (!closeWhenSaved_) {
        if (error)
            std::rethrow_exception(error);
        return;
    }
    // Closing: the error is reported here, then close() runs again and now finds no save.
    if (error)
        Application->HandleException(error);
    close();
}
