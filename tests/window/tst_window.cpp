// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as the user meets it: its look and controls, choosing a folder, the file
// list, the web pages, the error report and the start-up look.
#include "TestMain.h"

#include "Errors.h"
#include "FirstPicture.h"
#include "FolderDialog.h"
#include "Memo.h"
#include "MessageBox.h"
#include "QuillmereConfig.h"
#include "SaveDialog.h"
#include "StatusBar.h"
#include "StyleManager.h"
#include "Unit1.h"
#include "Unit_Function.h"
#include "text/encoding/CodePage.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The schemes of the configured web addresses, whose opening the tests catch.
QStringList webSchemes()
{
    return {QUrl(QStringLiteral(QM_UPDATE_PAGE_PREFIX)).scheme(),
            QUrl(QStringLiteral(QM_ONLINE_TOOLS_PAGE_PREFIX)).scheme()};
}

// Writes the given bytes to path, one "x" if none are given. A failed open fails the test and
// returns from this helper only, so the calling test goes on. The file is closed when f goes out
// of scope.
void writeFile(const QString& path, const QByteArray& bytes = "x")
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

// An object whose every event handler throws, as a faulty handler would.
class ThrowingObject : public QObject
{
public:
    // Only a QEvent::User event throws; every other event goes to QObject::event, so the object
    // can still be built, destroyed and sent ordinary events.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw qm::Exception(QStringLiteral("Something broke"));
        return QObject::event(e);
    }
};

} // namespace

// Collects what the window asks for instead of showing it: message boxes, folder dialogs and web
// addresses are caught by handlers and checked afterwards.
class WindowTest : public QObject
{
    Q_OBJECT

public slots:
    // Must be a slot because QDesktopServices::setUrlHandler calls it by name. Each address is
    // kept in its fully encoded text, so it can be compared with the prefix followed by the
    // version.
    void openUrl(const QUrl& url) { openedUrls << url.toString(QUrl::FullyEncoded); }

private slots:
    void init();
    void cleanup();

    void captionSizeAndBorder();
    void controlsAndCaptions();
    void tabOrder();
    void typingInTheTextArea();
    void styleMissingShowsErrorBox();
    void lunaStyleIsCarried();
    void lunaLook_data();
    void lunaLook();
    void styleFoundInAnyCase_data();
    void styleFoundInAnyCase();

    void extractItemName_data();
    void extractItemName();
    void maskMatching_data();
    void maskMatching();
    void scanListsFilesOnly();
    void scanNonUtf8NameOpensSameFile();
    void scanFolderWithoutMatches();

    void chooseFolderPreselection_data();
    void chooseFolderPreselection();
    void confirmedChoiceListsFiles();
    void cancelKeepsFileList();
    void rootFolderGetsDoubleSeparator();

    void webPages_data();
    void webPages();
    void exitButtonCloses();

    void errorReportText_data();
    void errorReportText();
    void throwingHandlerIsReportedAndProgramGoesOn();
    void throwingEventIsReportedByNotify();
    void workAfterTheFirstPicture();

private:
    // Every message box request, in order. A test checks its size to prove that nothing was
    // reported.
    QList<qm::MessageRequest> shownMessages;
    QStringList openedUrls;
    // Every folder dialog request, with its prompt, owner and first folder.
    QList<qm::FolderDialogRequest> folderRequests;
    // The folder dialog's answer. An empty value is a cancel, which is what each test gets unless
    // it sets a folder.
    std::optional<QString> nextFolder;
    std::unique_ptr<qm::CodePage> codePage = qm::CodePage::open("UTF-8");
    std::unique_ptr<TForm1> form;
};

// FolderPath and FileList are globals that outlive the form, so they are cleared here. The
// handlers are set before the form is built, so anything it reports while being built is caught.
void WindowTest::init()
{
    shownMessages.clear();
    openedUrls.clear();
    folderRequests.clear();
    nextFolder.reset();
    FolderPath.clear();
    FileList.reset();
    qm::MessageBox::setHandler([this](const qm::MessageRequest& r) { shownMessages << r; });
    qm::FolderDialog::setHandler([this](const qm::FolderDialogRequest& r) {
        folderRequests << r;
        return nextFolder;
    });
    // A fresh window for each test, not yet shown. Tests that need it visible or focused show it
    // themselves.
    form = std::make_unique<TForm1>(*codePage);
}

// The form is destroyed while the test handlers are still in place, so anything reported as it
// closes is still caught.
void WindowTest::cleanup()
{
    form.reset();
    qm::MessageBox::setHandler(nullptr);
    qm::FolderDialog::setHandler(nullptr);
    // If both prefixes share a scheme, this loop only removes the same handler twice.
    for (const QString& scheme : webSchemes())
        QDesktopServices::unsetUrlHandler(scheme);
}

void WindowTest::captionSizeAndBorder()
{
    QCOMPARE(form->windowTitle(), QStringLiteral("Quillmere1.02.20200110"));
    QCOMPARE(Application->Title, QStringLiteral("Quillmere"));
    // Minimum, maximum and current size are all equal, so the window cannot be resized. This
    // matches the missing maximize button.
    QCOMPARE(form->size(), QSize(811, 555));
    QCOMPARE(form->minimumSize(), QSize(811, 555));
    QCOMPARE(form->maximumSize(), QSize(811, 555));
    const Qt::WindowFlags flags = form->windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QCOMPARE(form->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(form->font().pointSize(), 8);
    QCOMPARE(form->Memo_Txt->font().pointSize(), 8);
}

void WindowTest::controlsAndCaptions()
{
    // Each button with its caption. 批量读取 is a member named in Chinese, and its object name matches
    // (see below), so findChild can find it by that name.
    const QList<QPair<QAbstractButton*, QString>> buttons = {
        {form->Button2, QStringLiteral("设置路径")}, {form->批量读取, QStringLiteral("批量合并")},
        {form->Button1, QStringLiteral("保存内容")}, {form->Button3, QStringLiteral("软件更新")},
        {form->Button4, QStringLiteral("退出")},     {form->Button5, QStringLiteral("在线文本处理")},
    };
    for (const auto& [button, caption] : buttons)
        QCOMPARE(button->text(), caption);
    QCOMPARE(form->PageControl1->tabText(0), QStringLiteral("软件设置"));
    QCOMPARE(form->PageControl1->count(), 1);
    QCOMPARE(form->批量读取->objectName(), QStringLiteral("批量读取"));

    QCOMPARE(form->Edit_Softver->text(), QStringLiteral("1.02.20200110"));
    // The form is shown first because isVisible on a child is false for any widget whose window is
    // hidden.
    form->show();
    QVERIFY(!form->Edit_Softver->isVisible());
    QVERIFY(form->GroupBox1->title().isEmpty());
    QVERIFY(form->GroupBox2->title().isEmpty());
    QCOMPARE(form->ListBox1->count(), 0);
    QVERIFY(form->Memo_Txt->utf8Text().empty());
    QCOMPARE(form->StatusBar1->panelText(0), QString());
    QCOMPARE(form->StatusBar1->panelText(1), QString());
    QCOMPARE(form->StatusBar1->panel(0)->width(), 300);
    QVERIFY(!form->Memo_Txt->isReadOnly());
    QCOMPARE(form->Memo_Txt->wrapMode(), QsciScintilla::WrapNone);
    QCOMPARE(form->Memo_Txt->eolMode(), QsciScintilla::EolWindows);
    QCOMPARE(form->ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
    // Whatever code page the window was built with, the editor holds its text as UTF-8.
    QCOMPARE(form->Memo_Txt->SendScintilla(QsciScintillaBase::SCI_GETCODEPAGE),
             long(QsciScintillaBase::SC_CP_UTF8));
    // Only the STYLES_NONE bit is masked out, so other document options may be set without failing
    // this check.
    QCOMPARE(form->Memo_Txt->SendScintilla(QsciScintillaBase::SCI_GETDOCUMENTOPTIONS) &
                 QsciScintillaBase::SC_DOCUMENTOPTION_STYLES_NONE,
             long(QsciScintillaBase::SC_DOCUMENTOPTION_STYLES_NONE));

    // Rectangles are x, y, width, height in each widget's parent. The memo starts at x 161, right
    // where the list ends (2 + 159). GroupBox2 starts at 659, the width of GroupBox1. The three
    // buttons step down by 31 (22, 53, 84), and the status bar ends at the window's height (536 +
    // 19 = 555).
    const QList<QPair<QWidget*, QRect>> geometry = {
        {form->PageControl1, {0, 0, 811, 505}}, {form->GroupBox1, {0, 0, 659, 474}},
        {form->ListBox1, {2, 15, 159, 457}},    {form->Memo_Txt, {161, 15, 496, 457}},
        {form->GroupBox2, {659, 0, 144, 474}},  {form->Button2, {12, 22, 123, 25}},
        {form->批量读取, {12, 53, 123, 25}},    {form->Button1, {12, 84, 123, 25}},
        {form->Button5, {468, 508, 123, 25}},   {form->Button3, {618, 508, 75, 25}},
        {form->Button4, {717, 508, 75, 25}},    {form->StatusBar1, {0, 536, 811, 19}},
    };
    for (const auto& [widget, rect] : geometry)
        QCOMPARE(widget->geometry(), rect);
}

void WindowTest::tabOrder()
{
    form->show();
    // Keys reach the focus widget only once the window is exposed and active.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));

    const QList<QWidget*> controls = {form->PageControl1, form->Memo_Txt, form->ListBox1,
                                      form->批量读取,     form->Button1,  form->Button2,
                                      form->Button3,      form->Button4,  form->Button5};
    // Maps the widget that has focus to the control that owns it, walking up through its parents.
    // The page control's tab bar, for example, counts as PageControl1.
    auto controlOf = [&](QWidget* w) -> QWidget* {
        for (; w; w = w->parentWidget()) {
            if (controls.contains(w))
                return w;
        }
        return nullptr;
    };
    // Starts on the tab bar so the walk begins at the first control in the expected order.
    form->PageControl1->tabBar()->setFocus(Qt::TabFocusReason);
    QList<QWidget*> visited{controlOf(QApplication::focusWidget())};
    // One Tab for each of the nine controls. The last press must wrap back to PageControl1, so ten
    // entries are expected.
    for (int i = 0; i < controls.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << controlOf(QApplication::focusWidget());
    }
    QCOMPARE(visited, controls + QList<QWidget*>{form->PageControl1});
    QVERIFY(form->Memo_Txt->utf8Text().empty()); // Tab moved on, it typed nothing
}

void WindowTest::typingInTheTextArea()
{
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->Memo_Txt->setFocus();
    QTest::keyClicks(form->Memo_Txt, QStringLiteral("ab"));
    QTest::keyClick(form->Memo_Txt, Qt::Key_Return);
    QTest::keyClicks(form->Memo_Txt, QStringLiteral("c"));
    // Return ends a line with CR LF; no button is pressed by it.
    QCOMPARE(std::string(form->Memo_Txt->utf8Text()), std::string("ab\r\nc"));
    // "ab", Return, "c" gives the two lines ab and c.
    QCOMPARE(form->Memo_Txt->lineCount(), std::size_t(2));
    QVERIFY(shownMessages.isEmpty());
}

void WindowTest::styleMissingShowsErrorBox()
{
    // With the flag true, a missing style is reported in one box with a Close button. With it
    // false, the same failure shows nothing, as the unchanged count below checks.
    QVERIFY(!TStyleManager::TrySetStyle(QStringLiteral("Marble"), true));
    QCOMPARE(shownMessages.size(), 1);
    QCOMPARE(shownMessages[0].caption, QStringLiteral("Error"));
    QCOMPARE(shownMessages[0].text, QStringLiteral("Style 'Marble' not found"));
    QCOMPARE(shownMessages[0].buttons, QMessageBox::StandardButtons(QMessageBox::Close));

    QVERIFY(!TStyleManager::TrySetStyle(QStringLiteral("Marble"), false));
    QCOMPARE(shownMessages.size(), 1);
}

void WindowTest::lunaStyleIsCarried()
{
    QVERIFY(TStyleManager::StyleNames().contains(QStringLiteral("Luna")));
    QVERIFY(TStyleManager::TrySetStyle(QStringLiteral("Luna"), true));
    QVERIFY(shownMessages.isEmpty());
    QCOMPARE(TStyleManager::ActiveStyleName(), QStringLiteral("Luna"));
    QCOMPARE(QApplication::style()->objectName(), QStringLiteral("Luna"));
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0xEC, 0xE9, 0xD8));
}

namespace {
// The spot is stored in the test data as an int, so the column uses a type QMetaType already
// knows.
enum class Spot { TopMiddle, LeftMiddle, Inside, FirstTabTop };
}

void WindowTest::lunaLook_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("spot");
    QTest::addColumn<QColor>("expected");
    // Each row names a widget by object name, a place on it and the colour expected there once it
    // is drawn in Luna.
    const auto row = [](const char* name, const char* control, Spot spot, QColor color) {
        QTest::newRow(name) << QString::fromLatin1(control) << int(spot) << color;
    };
    row("the window's face", "TabSheet2", Spot::Inside, QColor(0xEC, 0xE9, 0xD8));
    row("a button's border", "Button1", Spot::TopMiddle, QColor(0x00, 0x3C, 0x74));
    row("the selected tab's border", "qt_tabwidget_tabbar", Spot::FirstTabTop, QColor(0xE5, 0xA0, 0x1A));
    row("a group box's frame", "GroupBox2", Spot::LeftMiddle, QColor(0xD0, 0xD0, 0xBF));
    row("the list's frame", "ListBox1", Spot::TopMiddle, QColor(0x7F, 0x9D, 0xB9));
    row("the list's field", "ListBox1", Spot::Inside, QColor(0xFF, 0xFF, 0xFF));
    row("the text area's frame", "Memo_Txt", Spot::LeftMiddle, QColor(0x7F, 0x9D, 0xB9));
    row("the status bar's top line", "StatusBar1", Spot::TopMiddle, QColor(0xD6, 0xD2, 0xC2));
}

// The window as drawn in the look: a pixel of each kind of control.
void WindowTest::lunaLook()
{
    QFETCH(QString, control);
    QFETCH(int, spot);
    QFETCH(QColor, expected);
    // The style is applied without an error box. The form is polished so the new style's look is
    // in place before it is drawn.
    QVERIFY(TStyleManager::TrySetStyle(QStringLiteral("Luna"), false));
    form->ensurePolished();
    QImage picture(form->size(), QImage::Format_RGB32);
    // Draws the form into the image in its own coordinates, whether or not the window is on
    // screen.
    form->render(&picture);
    auto* widget = form->findChild<QWidget*>(control);
    QVERIFY(widget);
    QPoint at;
    // TopMiddle is the middle of the top edge and LeftMiddle the middle of the left edge. Inside
    // is 3 pixels below the top at the middle; for ListBox1 (159 wide) that is (79, 3).
    // FirstTabTop is one pixel below the top of the first tab, on its centre line.
    switch (Spot(spot)) {
    case Spot::TopMiddle:
        at = QPoint(widget->width() / 2, 0);
        break;
    case Spot::LeftMiddle:
        at = QPoint(0, widget->height() / 2);
        break;
    case Spot::Inside:
        at = QPoint(widget->width() / 2, 3);
        break;
    case Spot::FirstTabTop: {
        auto* bar = qobject_cast<QTabBar*>(widget);
        QVERIFY(bar);
        const QRect tab = bar->tabRect(0);
        at = QPoint(tab.center().x(), tab.top() + 1);
        break;
    }
    }
    // The point is on the widget. mapTo moves it into the form's coordinates, where render put the
    // pixel.
    const QPoint inForm = widget->mapTo(form.get(), at);
    QCOMPARE(picture.pixelColor(inForm), expected);
}

void WindowTest::styleFoundInAnyCase_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");
    // The name is matched without regard to case. A path or an empty name finds nothing.
    QTest::newRow("its own name") << "Luna" << true;
    QTest::newRow("small letters") << "luna" << true;
    QTest::newRow("capitals") << "LUNA" << true;
    QTest::newRow("a path") << "../styles/Luna" << false;
    QTest::newRow("no name") << "" << false;
}

void WindowTest::styleFoundInAnyCase()
{
    QFETCH(QString, asked);
    QFETCH(bool, found);
    QCOMPARE(TStyleManager::TrySetStyle(asked, false), found);
    // Even a name that is not found shows no box, since the flag is false.
    QVERIFY(shownMessages.isEmpty());
    if (found) {
        QCOMPARE(TStyleManager::ActiveStyleName(), QStringLiteral("Luna"));
        QCOMPARE(QApplication::style()->objectName(), QStringLiteral("Luna"));
    }
}

void WindowTest::extractItemName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    // The data asks for blanks around the path to be trimmed. Only '/' separates. One trailing
    // separator is dropped, so "/docs/" gives docs, but two give an empty name.
    QTest::newRow("file") << "/docs/a.txt"
                          << "a.txt";
    QTest::newRow("blanks around") << "  \t/docs/a.txt \r\n"
                                   << "a.txt";
    QTest::newRow("folder with separator") << "/docs/"
                                           << "docs";
    QTest::newRow("two separators") << "/docs//"
                                    << "";
    QTest::newRow("bare name") << "a.txt"
                               << "a.txt";
    QTest::newRow("backslashes are ordinary") << "C:\\docs\\a.txt"
                                              << "C:\\docs\\a.txt";
    QTest::newRow("root") << "/"
                          << "";
    QTest::newRow("root doubled") << "//a.txt"
                                  << "a.txt";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("chinese") << "/资料/文本 一.txt"
                             << "文本 一.txt";
}

void WindowTest::extractItemName()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(ExtractItemName(path), name);
}

void WindowTest::maskMatching_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("matches");
    // The extension is matched without regard to case. '*' may match nothing or any bytes, dots
    // and bytes that are not UTF-8 included, but the name must end in exactly ".txt".
    QTest::newRow("plain") << QByteArray("a.txt") << true;
    QTest::newRow("upper case") << QByteArray("A.TXT") << true;
    QTest::newRow("mixed case") << QByteArray("Notes.TxT") << true;
    QTest::newRow("dots") << QByteArray("a.b.txt") << true;
    QTest::newRow("only extension") << QByteArray(".txt") << true;
    QTest::newRow("longer extension") << QByteArray("a.txtx") << false;
    QTest::newRow("other extension") << QByteArray("a.md") << false;
    QTest::newRow("no dot") << QByteArray("atxt") << false;
    QTest::newRow("non-UTF-8 bytes") << QByteArray("caf\xE9.txt") << true;
}

void WindowTest::maskMatching()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, matches);
    QCOMPARE(MatchesMask(name, "*.txt"), matches);
}

void WindowTest::scanListsFilesOnly()
{
    QTemporaryDir dir;
    const QString root = dir.path() + u'/';
    writeFile(root + "b.txt");
    writeFile(root + "a.txt");
    writeFile(root + "D.TXT");
    writeFile(root + ".hidden.txt");
    // Hidden and read-only files are listed. A folder named c.txt, a link to a folder, a fifo and
    // a link to a fifo are not, so only regular files and links to them count.
    writeFile(root + "readonly.txt");
    ::chmod(QFile::encodeName(root + "readonly.txt").constData(), 0444);
    writeFile(root + "notes.md");
    QVERIFY(QDir(root).mkdir("c.txt"));
    QVERIFY(QDir(root).mkdir("real"));
    QVERIFY(QFile::link(root + "real", root + "linkdir.txt"));
    QVERIFY(QFile::link(root + "a.txt", root + "linkfile.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(root + "pipe.txt").constData(), 0644), 0);
    QVERIFY(QFile::link(root + "pipe.txt", root + "linkpipe.txt"));

    // A scan appends after what the list already holds.
    FileNameList list{"kept-before"};
    ScanFolderFiles(root, list, QStringLiteral("*.txt"));
    const QByteArray r = QFile::encodeName(root);
    // The order ignores case: b.txt comes before D.TXT, which a byte order would reverse.
    // ".hidden.txt" sorts first because '.' is below every letter.
    const FileNameList expected{"kept-before", r + ".hidden.txt",  r + "a.txt",       r + "b.txt",
                                r + "D.TXT",   r + "linkfile.txt", r + "readonly.txt"};
    QCOMPARE(list, expected);

    // The folder without its separator gives the same paths.
    FileNameList again;
    // The folder without its separator gives the same paths.
    ScanFolderFiles(dir.path(), again, QStringLiteral("*.txt"));
    QCOMPARE(again, expected.mid(1));
}

void WindowTest::scanNonUtf8NameOpensSameFile()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    // "café.txt" in Latin-1 and "文本.txt" in GBK, as archives from other systems unpack them.
    const QByteArray latin1 = root + "caf\xE9.txt";
    const QByteArray gbk = root + "\xCE\xC4\xB1\xBE.txt";
    for (const QByteArray& path : {latin1, gbk}) {
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        // Each file holds its own path. Reading an entry back and finding that path proves the
        // listed bytes open the same file.
        QCOMPARE(::write(fd, path.constData(), size_t(path.size())), ssize_t(path.size()));
        ::close(fd);
    }
    FileNameList list;
    ScanFolderFiles(dir.path(), list, QStringLiteral("*.txt"));
    QCOMPARE(list.size(), 2);
    QVERIFY(list.contains(latin1));
    QVERIFY(list.contains(gbk));
    for (const QByteArray& entry : list) {
        const int fd = ::open(entry.constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        QCOMPARE(QByteArray(buf, int(n)), entry);
        // A name that is not UTF-8 still decodes to something ending in ".txt".
        QVERIFY(ExtractItemName(QFile::decodeName(entry)).endsWith(QStringLiteral(".txt")));
    }
    // QTemporaryDir cannot name these files to remove them.
    ::unlink(latin1.constData());
    ::unlink(gbk.constData());
}

void WindowTest::scanFolderWithoutMatches()
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/readme.md");
    FileNameList list;
    ScanFolderFiles(dir.path(), list, QStringLiteral("*.txt"));
    QVERIFY(list.isEmpty());
    // A missing folder leaves the list as it was, here empty, without a report.
    ScanFolderFiles(dir.path() + "/gone", list, QStringLiteral("*.txt"));
    QVERIFY(list.isEmpty());

    // Choosing a folder with no matches still makes a list, only an empty one. This tells "chosen,
    // nothing found" apart from "never chosen", where FileList is null.
    nextFolder = dir.path();
    form->Button2->click();
    QVERIFY(FileList);
    QVERIFY(FileList->isEmpty());
    QCOMPARE(form->ListBox1->count(), 0);
    QCOMPARE(form->GroupBox1->title(), dir.path() + u'/');
}

void WindowTest::chooseFolderPreselection_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("preselected");
    QTest::newRow("existing folder") << "folder" << true;
    QTest::newRow("removed folder") << "removed" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("nothing yet") << "empty" << false;
}

void WindowTest::chooseFolderPreselection()
{
    QFETCH(QString, kind);
    QFETCH(bool, preselected);
    QTemporaryDir dir;
    QString path;
    // Gives an existing folder with its separator, a folder that no longer exists, a file, or an
    // empty path for the "empty" kind.
    if (kind == "folder") {
        path = dir.path() + u'/';
    } else if (kind == "removed") {
        QVERIFY(QDir(dir.path()).mkdir("gone"));
        path = dir.path() + "/gone/";
        QVERIFY(QDir(dir.path()).rmdir("gone"));
    } else if (kind == "file") {
        path = dir.path() + "/a.txt";
        writeFile(path);
    }
    QString inOut = path;
    // The dialog answers with a cancel (nextFolder is empty), so ChooseFolder returns false. Only
    // an existing folder is offered as the starting folder and kept in inOut; every other path
    // comes back empty.
    QVERIFY(!ChooseFolder(QStringLiteral("选择存储目录"), inOut, form.get()));
    QCOMPARE(folderRequests.size(), 1);
    QCOMPARE(folderRequests[0].prompt, QStringLiteral("选择存储目录"));
    QCOMPARE(folderRequests[0].owner, form.get());
    QCOMPARE(folderRequests[0].initialFolder, preselected ? path : QString());
    QCOMPARE(inOut, preselected ? path : QString());
}

void WindowTest::confirmedChoiceListsFiles()
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/b.txt");
    writeFile(dir.path() + "/a.txt");
    nextFolder = dir.path();
    form->Button2->click();

    // The chosen folder is kept with a trailing separator. The list holds full encoded paths in
    // sorted order, and the list box shows only their names.
    QCOMPARE(FolderPath, dir.path() + u'/');
    QCOMPARE(form->GroupBox1->title(), dir.path() + u'/');
    QVERIFY(FileList);
    QCOMPARE(*FileList, (FileNameList{QFile::encodeName(dir.path() + "/a.txt"),
                                      QFile::encodeName(dir.path() + "/b.txt")}));
    QCOMPARE(form->ListBox1->count(), 2);
    QCOMPARE(form->ListBox1->item(0)->text(), QStringLiteral("a.txt"));
    QCOMPARE(form->ListBox1->item(1)->text(), QStringLiteral("b.txt"));

    // The next press opens on the chosen folder, its separator included.
    nextFolder.reset();
    form->Button2->click();
    QCOMPARE(folderRequests.last().initialFolder, dir.path() + u'/');
}

void WindowTest::cancelKeepsFileList()
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/a.txt");
    nextFolder = dir.path();
    form->Button2->click();
    const FileNameList before = *FileList;

    // A cancel after a choice keeps the list, the title and the folder.
    nextFolder.reset();
    form->Button2->click();
    QVERIFY(FileList);
    QCOMPARE(*FileList, before);
    QCOMPARE(form->ListBox1->count(), 1);
    QCOMPARE(form->GroupBox1->title(), dir.path() + u'/');
    QCOMPARE(FolderPath, dir.path() + u'/');

    // A cancel before any choice leaves no list at all.
    FileList.reset();
    form->Button2->click();
    QVERIFY(!FileList);
}

// The root "/" plus the separator that is always added gives "//". Each listed path is then "//"
// followed directly by a name, with no further '/' from index 2 on.
void WindowTest::rootFolderGetsDoubleSeparator()
{
    nextFolder = QStringLiteral("/");
    form->Button2->click();
    QCOMPARE(FolderPath, QStringLiteral("//"));
    QCOMPARE(form->GroupBox1->title(), QStringLiteral("//"));
    QVERIFY(FileList);
    for (const QByteArray& entry : *FileList)
        QVERIFY2(entry.startsWith("//") && entry.indexOf('/', 2) < 0, entry.constData());
}

void WindowTest::webPages_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("update") << "Button3" << QStringLiteral(QM_UPDATE_PAGE_PREFIX);
    QTest::newRow("online tools") << "Button5" << QStringLiteral(QM_ONLINE_TOOLS_PAGE_PREFIX);
}

void WindowTest::webPages()
{
    QFETCH(QString, button);
    QFETCH(QString, prefix);
    // The prefixes are the configured ones (QM_UPDATE_PAGE_PREFIX, QM_ONLINE_TOOLS_PAGE_PREFIX);
    // the two buttons can only be told apart when they differ.
    QVERIFY2(QStringLiteral(QM_UPDATE_PAGE_PREFIX) != QStringLiteral(QM_ONLINE_TOOLS_PAGE_PREFIX),
             "the build sets both web addresses alike");
    // Routes the configured schemes to openUrl so no browser opens.
    for (const QString& scheme : webSchemes())
        QDesktopServices::setUrlHandler(scheme, this, "openUrl");

    auto* pressed = form->findChild<QAbstractButton*>(button);
    QVERIFY(pressed);
    pressed->click();
    QCOMPARE(openedUrls, QStringList{prefix + QStringLiteral("1.02.20200110")});
    // The version joins the prefix's last query value; it adds no item of its own.
    QCOMPARE(QUrlQuery(QUrl(openedUrls[0])).queryItems().size(), QUrlQuery(QUrl(prefix)).queryItems().size());

    // The version is read at the click, and each click opens anew.
    form->Edit_Softver->setText(QStringLiteral("2.0"));
    pressed->click();
    pressed->click();
    QCOMPARE(openedUrls.size(), 3);
    QCOMPARE(openedUrls[1], prefix + QStringLiteral("2.0"));
    QCOMPARE(openedUrls[2], prefix + QStringLiteral("2.0"));
    QVERIFY(shownMessages.isEmpty());
}

void WindowTest::exitButtonCloses()
{
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Unsaved text does not stop the exit button or bring up a question.
    form->Memo_Txt->setUtf8Text("unsaved");
    form->Button4->click();
    QVERIFY(!form->isVisible());
    QVERIFY(shownMessages.isEmpty());
}

void WindowTest::errorReportText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The data asks for a full stop only when the last character's code is above '.' (0x2E). '!'
    // (0x21) and '-' (0x2D) are below it and stay as they are; '/' (0x2F) and Chinese characters
    // are above it and get one. An empty message stays empty.
    QTest::newRow("letter") << "Disk full"
                            << "Disk full.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("below the full stop") << "Really!"
                                         << "Really!";
    QTest::newRow("hyphen") << "a -"
                            << "a -";
    QTest::newRow("slash is above") << "path/"
                                    << "path/.";
    QTest::newRow("chinese") << QStringLiteral("出错了") << QStringLiteral("出错了.");
    QTest::newRow("empty") << ""
                           << "";
}

void WindowTest::errorReportText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(TApplication::reportText(message), shown);
}

void WindowTest::throwingHandlerIsReportedAndProgramGoesOn()
{
    // A save to a folder that does not exist throws from the click handler.
    qm::SaveDialog::setHandler(
        [](const qm::SaveDialogRequest&) { return QStringLiteral("/nonexistent-folder/x.txt"); });
    // The exception from the click handler is caught and shown as one critical box, captioned
    // Quillmere with an Ok button. The report adds the full stop.
    form->Button1->click();
    // Cleared at once, since cleanup does not reset the save dialog handler.
    qm::SaveDialog::setHandler(nullptr);
    QCOMPARE(shownMessages.size(), 1);
    QCOMPARE(shownMessages[0].caption, QStringLiteral("Quillmere"));
    QCOMPARE(shownMessages[0].icon, QMessageBox::Critical);
    QCOMPARE(shownMessages[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(shownMessages[0].text,
             QStringLiteral("Cannot create file \"/nonexistent-folder/x.txt\". No such file or directory."));

    // The window still works.
    for (const QString& scheme : webSchemes())
        QDesktopServices::setUrlHandler(scheme, this, "openUrl");
    form->Button3->click();
    QCOMPARE(openedUrls.size(), 1);
}

void WindowTest::throwingEventIsReportedByNotify()
{
    ThrowingObject object;
    QEvent event(QEvent::User);
    // The exception is caught and reported as the event is delivered, so sendEvent returns false.
    QCOMPARE(QCoreApplication::sendEvent(&object, &event), false);
    QCOMPARE(shownMessages.size(), 1);
    QCOMPARE(shownMessages[0].text, QStringLiteral("Something broke."));
    QCOMPARE(shownMessages[0].caption, QStringLiteral("Quillmere"));
    QEvent other(QEvent::User);
    // A second throw is reported again, so reporting works more than once.
    QCoreApplication::sendEvent(&object, &other);
    QCOMPARE(shownMessages.size(), 2);
}

// The window's icon waits for the window's first picture, and is given right after it; a window
// destroyed before it was painted runs nothing.
void WindowTest::workAfterTheFirstPicture()
{
    // Counts its own paints, so the test can see how many had happened when the work ran.
    struct PaintSeen : QWidget
    {
        using QWidget::QWidget;
        void paintEvent(QPaintEvent*) override { ++paints; }
        int paints = 0;
    };
    int ranAfterPaints = -1;
    auto window = std::make_unique<QWidget>();
    window->resize(200, 100);
    auto* inside = new PaintSeen(window.get());
    inside->setGeometry(10, 10, 50, 50);
    afterFirstPicture(*window, [&] { ranAfterPaints = inside->paints; });
    // Events run before the window is shown must not run the work.
    QCoreApplication::processEvents();
    QCOMPARE(ranAfterPaints, -1);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Once shown, the work runs after the inner widget has painted at least once.
    QTRY_VERIFY(ranAfterPaints >= 1);
    // A later repaint must not run the work again. After the repaint, the recorded count stays as
    // it was.
    inside->update();
    QTRY_VERIFY(inside->paints > ranAfterPaints);
    const int ranOnce = ranAfterPaints;
    QTest::qWait(20);
    QCOMPARE(ranAfterPaints, ranOnce);

    bool ran = false;
    auto unpainted = std::make_unique<QWidget>();
    // The work is registered on a window that is then destroyed unpainted. Updating another window
    // and waiting gives the work a chance to run, and it must not.
    afterFirstPicture(*unpainted, [&] { ran = true; });
    unpainted.reset();
    window->update();
    QTest::qWait(20);
    QVERIFY(!ran);
}

QM_TEST_MAIN(WindowTest)
#include "tst_window.moc"
