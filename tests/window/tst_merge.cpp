// SPDX-License-Identifier: GPL-3.0-or-later
// Pressing "批量合并" on the real window: what the text area and the two status panels show,
// and how every failure ends in the one message with the text area left empty.
#include "TestFiles.h"
#include "TestMain.h"

#include "FolderDialog.h"
#include "Memo.h"
#include "MessageBox.h"
#include "StatusBar.h"
#include "Unit1.h"
#include "text/encoding/CodePage.h"
#include "text/lines/LineList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives the window's merge button against files written into temporary folders and checks the
// text area, the two status panels and the message box. init resets the shared FolderPath and
// FileList, sends every message into shown and builds a fresh window on the UTF-8 code page. Each
// test then fills FileList, or scans a folder through Button2, before press. expectFailure holds
// the single shape every failure takes. cleanup destroys the window before it clears the dialog
// handlers.
const QString kWaiting = QStringLiteral("请稍后正在批量合并文本内容.");
// The only message text a failed merge shows, whatever went wrong, as expectFailure requires.
const QString kFailure = QStringLiteral("该目录下不存在txt文件");

using qm::test::writeFile;

// Keeps the literal's whole length less its final zero, so embedded NUL bytes stay in the data:
// "a\0b" gives N of 4 and three bytes, where a plain char pointer would stop at the zero.
template <std::size_t N> QByteArray bytes(const char (&literal)[N])
{
    return QByteArray(literal, qsizetype(N - 1));
}

} // namespace

class MergeTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noFolderChosenYet();
    void emptyFileList();
    void workedExample();
    void linesOfEveryKind();
    void emptyFilesAreCounted();
    void pressingAgainGivesSameText();
    void failingEntries_data();
    void failingEntries();
    void failureKeepsEarlierLineCount();
    void nonUtf8FileName();
    void codePageOfTheWindow();
    void scannedFolderMerges();

    void hugeFileUnderAddressLimit();

private:
    void press() { form->批量读取->click(); }
    std::string memoText() const { return std::string(form->Memo_Txt->utf8Text()); }
    QString panel(int i) const { return form->StatusBar1->panelText(i); }
    void expectFailure();

    QList<qm::MessageRequest> shown;
    // Declared before form, so it is destroyed after the window that was built from it.
    std::unique_ptr<qm::CodePage> codePage = qm::CodePage::open("UTF-8");
    std::unique_ptr<TForm1> form;
};

void MergeTest::init()
{
    shown.clear();
    FolderPath.clear();
    FileList.reset();
    qm::MessageBox::setHandler([this](const qm::MessageRequest& r) { shown << r; });
    form = std::make_unique<TForm1>(*codePage);
    form->show();
}

void MergeTest::cleanup()
{
    form.reset();
    qm::MessageBox::setHandler(nullptr);
    qm::FolderDialog::setHandler(nullptr);
}

// Panel 1 is not checked here; the tests that care about the earlier line count compare it
// themselves.
void MergeTest::expectFailure()
{
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, kFailure);
    QCOMPARE(shown[0].caption, QStringLiteral("Quillmere"));
    QCOMPARE(shown[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(shown[0].centredOnScreen);
    QCOMPARE(memoText(), std::string());
    // Panel 0 still shows the waiting text, so the file count is never written on a failure.
    QCOMPARE(panel(0), kWaiting);
}

void MergeTest::noFolderChosenYet()
{
    form->Memo_Txt->setUtf8Text("typed by the user");
    form->StatusBar1->setPanelText(1, QStringLiteral("before"));
    // FileList is null after init, so the press fails while the typed text is cleared and panel 1
    // is kept.
    press();
    expectFailure();
    QCOMPARE(panel(1), QStringLiteral("before"));
}

void MergeTest::emptyFileList()
{
    // An empty but present list is a success: the memo is cleared and both counts read 0.
    FileList = std::make_unique<FileNameList>();
    form->Memo_Txt->setUtf8Text("typed by the user");
    press();
    QVERIFY(shown.isEmpty());
    QCOMPARE(memoText(), std::string());
    QCOMPARE(panel(0), QStringLiteral("共合并:0个TXT文件"));
    QCOMPARE(panel(1), QStringLiteral("共:0行"));
}

void MergeTest::workedExample()
{
    QTemporaryDir dir;
    FileList = std::make_unique<FileNameList>(
        FileNameList{writeFile(dir, "A.txt", "a1\r\na2"), writeFile(dir, "B.txt", "b1\n")});
    press();
    QVERIFY(shown.isEmpty());
    // "a2" gets the line break it lacked and the LF after "b1" becomes CRLF, which gives three
    // lines.
    QCOMPARE(memoText(), std::string("a1\r\na2\r\nb1\r\n"));
    QCOMPARE(panel(0), QStringLiteral("共合并:2个TXT文件"));
    QCOMPARE(panel(1), QStringLiteral("共:3行"));
    // A whole text replaced leaves nothing to undo.
    QVERIFY(!form->Memo_Txt->isUndoAvailable());
}

void MergeTest::linesOfEveryKind()
{
    QTemporaryDir dir;
    FileList = std::make_unique<FileNameList>(FileNameList{
        writeFile(dir, "1.txt",
                  bytes("\xEF\xBB\xBF"
                        "中文\rx\n\ry\r\r\nz\0dropped")),
        writeFile(dir, "2.txt",
                  QByteArray("\xFF\xFE"
                             "a\0\r\0\n\0b\0",
                             10)),
        writeFile(dir, "3.txt", "same\r\n"),
        writeFile(dir, "4.txt", "same\r\n\r\n"),
    });
    press();
    QVERIFY(shown.isEmpty());
    // File 1 drops its mark, and each lone CR, each LF and each CRLF ends a line, which gives 中文,
    // x, an empty line, y, another empty line and z, with the NUL ending the text. That is 6
    // lines, plus a and b from the UTF-16 file, one "same", and "same" with an empty line: 11 in
    // all.
    const std::string expected = "中文\r\nx\r\n\r\ny\r\n\r\nz\r\na\r\nb\r\nsame\r\nsame\r\n\r\n";
    QCOMPARE(memoText(), expected);
    // The text area counts the same lines as the merge made.
    QCOMPARE(panel(1), QStringLiteral("共:11行"));
    QCOMPARE(panel(0), QStringLiteral("共合并:4个TXT文件"));
}

void MergeTest::emptyFilesAreCounted()
{
    QTemporaryDir dir;
    FileList = std::make_unique<FileNameList>(
        FileNameList{writeFile(dir, "empty.txt", ""), writeFile(dir, "mark.txt", "\xEF\xBB\xBF"),
                     writeFile(dir, "nul.txt", QByteArray("\0abc", 4)), writeFile(dir, "crlf.txt", "\r\n")});
    press();
    QVERIFY(shown.isEmpty());
    // The empty file, the file holding only a mark and the one starting with NUL add no text; only
    // crlf.txt adds its one empty line, yet all four count as merged.
    QCOMPARE(memoText(), std::string("\r\n"));
    QCOMPARE(panel(0), QStringLiteral("共合并:4个TXT文件"));
    QCOMPARE(panel(1), QStringLiteral("共:1行"));
}

void MergeTest::pressingAgainGivesSameText()
{
    QTemporaryDir dir;
    FileList = std::make_unique<FileNameList>(FileNameList{writeFile(dir, "a.txt", "one\ntwo")});
    press();
    const std::string first = memoText();
    // The second press merges again rather than keeping the edit.
    form->Memo_Txt->setUtf8Text("edited");
    press();
    QCOMPARE(memoText(), first);
    QCOMPARE(memoText(), std::string("one\r\ntwo\r\n"));
    QVERIFY(shown.isEmpty());

    // A file changed on disk is read again.
    writeFile(dir, "a.txt", "three");
    // The file is read from disk on each press, not cached from the first one.
    press();
    QCOMPARE(memoText(), std::string("three\r\n"));
    QCOMPARE(panel(1), QStringLiteral("共:1行"));
}

void MergeTest::failingEntries_data()
{
    QTest::addColumn<QString>("kind");
    // Each row makes the middle entry fail in a different way.
    QTest::newRow("removed after the scan") << "removed";
    QTest::newRow("FIFO in its place") << "fifo";
    QTest::newRow("link to a FIFO") << "linkfifo";
    QTest::newRow("folder in its place") << "folder";
    QTest::newRow("device") << "device";
    QTest::newRow("ill-formed UTF-8 after the mark") << "badutf8";
    QTest::newRow("UTF-16 mark and one byte") << "utf16odd";
    QTest::newRow("unreadable") << "unreadable";
    // Found through the folder's scan: a link to a file that tells a size of 0 and never ends.
    QTest::newRow("link to /proc/self/pagemap") << "proc";
}

void MergeTest::failingEntries()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QByteArray good = writeFile(dir, "a.txt", "first file\r\n");
    QByteArray bad = QFile::encodeName(dir.path() + "/b.txt");
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(bad.constData(), 0644), 0);
    } else if (kind == "linkfifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(dir.path() + "/pipe").constData(), 0644), 0);
        QVERIFY(QFile::link(dir.path() + "/pipe", QFile::decodeName(bad)));
    } else if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("b.txt"));
    } else if (kind == "device") {
        // A device outside the folder, named directly in the list.
        bad = "/dev/null";
    } else if (kind == "badutf8") {
        writeFile(dir, "b.txt",
                  "\xEF\xBB\xBF"
                  "ok\xC0\x80");
    } else if (kind == "utf16odd") {
        writeFile(dir, "b.txt", "\xFE\xFF\x41");
    } else if (kind == "unreadable") {
        // Permission bits do not stop root, so the unreadable case cannot fail there.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        writeFile(dir, "b.txt", "secret");
        ::chmod(bad.constData(), 0);
    } else if (kind == "proc") {
        QVERIFY(QFile::link("/proc/self/pagemap", QFile::decodeName(bad)));
        FileNameList scanned;
        // The folder scan itself lists the link, so the failure must come from reading it.
        ScanFolderFiles(dir.path(), scanned, QStringLiteral("*.txt"));
        QCOMPARE(scanned, (FileNameList{good, bad}));
    }
    // A good file comes before the bad one, so the check also shows that text already merged is
    // dropped.
    FileList = std::make_unique<FileNameList>(FileNameList{good, bad, good});
    form->Memo_Txt->setUtf8Text("typed");
    press();
    expectFailure();
}

void MergeTest::failureKeepsEarlierLineCount()
{
    QTemporaryDir dir;
    const QByteArray a = writeFile(dir, "a.txt", "x\ny\n");
    FileList = std::make_unique<FileNameList>(FileNameList{a});
    press();
    QCOMPARE(panel(1), QStringLiteral("共:2行"));
    // The file is removed after the first merge, so the second one fails.
    QVERIFY(QFile::remove(QFile::decodeName(a)));
    press();
    expectFailure();
    // The failed press leaves the line count from the success before it.
    QCOMPARE(panel(1), QStringLiteral("共:2行"));
}

void MergeTest::nonUtf8FileName()
{
    QTemporaryDir dir;
    // The name's bytes are not valid UTF-8; the merge must open the file by those raw bytes.
    const QByteArray path = QFile::encodeName(dir.path()) + "/\xCE\xC4\xB1\xBE.txt";
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "named in GBK", 12), ssize_t(12));
    ::close(fd);
    FileList = std::make_unique<FileNameList>(FileNameList{path});
    press();
    QVERIFY(shown.isEmpty());
    QCOMPARE(memoText(), std::string("named in GBK\r\n"));
    ::unlink(path.constData());
}

void MergeTest::codePageOfTheWindow()
{
    auto gbk = qm::CodePage::open("GBK");
    QVERIFY(gbk);
    // Replaces the UTF-8 window from init. Files without a mark decode in GBK, while a UTF-8 mark
    // overrides the window's page.
    form = std::make_unique<TForm1>(*gbk);
    QTemporaryDir dir;
    // "文本" in GBK without a mark, then the same word as UTF-8 with its mark.
    FileList = std::make_unique<FileNameList>(FileNameList{writeFile(dir, "gbk.txt", "\xCE\xC4\xB1\xBE\n"),
                                                           writeFile(dir, "utf8.txt", "\xEF\xBB\xBF文本")});
    press();
    QVERIFY(shown.isEmpty());
    QCOMPARE(memoText(), std::string("文本\r\n文本\r\n"));
}

void MergeTest::scannedFolderMerges()
{
    QTemporaryDir dir;
    // Written out of order and next to a .md file: the scan takes only *.txt, in name order.
    writeFile(dir, "b.txt", "from b");
    writeFile(dir, "a.txt", "from a");
    writeFile(dir, "skip.md", "not text");
    qm::FolderDialog::setHandler(
        [&](const qm::FolderDialogRequest&) { return std::optional<QString>(dir.path()); });
    form->Button2->click();
    press();
    QCOMPARE(memoText(), std::string("from a\r\nfrom b\r\n"));
    QCOMPARE(panel(0), QStringLiteral("共合并:2个TXT文件"));

    // After a cancel the list box and the merge still agree.
    qm::FolderDialog::setHandler([](const qm::FolderDialogRequest&) { return std::optional<QString>(); });
    form->Button2->click();
    press();
    QCOMPARE(form->ListBox1->count(), 2);
    QCOMPARE(panel(0), QStringLiteral("共合并:2个TXT文件"));
}

// Run under a lowered address-space limit (see tests/CMakeLists.txt): a file far larger than
// the process may hold ends in the message, and the window goes on working.
void MergeTest::hugeFileUnderAddressLimit()
{
    if (qEnvironmentVariableIsEmpty("QM_ADDRESS_LIMIT_TEST"))
        QSKIP("runs only under a lowered address-space limit");
    QTemporaryDir dir;
    const QByteArray huge = QFile::encodeName(dir.path() + "/huge.txt");
    const int fd = ::open(huge.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    // An 8 GiB size, off_t(8) << 30, which is far beyond the lowered limit.
    QCOMPARE(::ftruncate(fd, off_t(8) << 30), 0); // sparse: takes no disk
    ::close(fd);
    const QByteArray small = writeFile(dir, "small.txt", "still works\n");
    FileList = std::make_unique<FileNameList>(FileNameList{small, huge});
    press();
    expectFailure();

    // A big file that fits is read whole (its zero bytes end its text at once).
    const int fd2 = ::open(huge.constData(), O_WRONLY | O_TRUNC);
    QVERIFY(fd2 >= 0);
    // 64 MiB of zero bytes fit under the limit. The first zero ends the text, so the file is
    // counted but adds no lines.
    QCOMPARE(::ftruncate(fd2, off_t(64) << 20), 0);
    ::close(fd2);
    shown.clear();
    FileList = std::make_unique<FileNameList>(FileNameList{small, huge});
    press();
    QVERIFY(shown.isEmpty());
    QCOMPARE(memoText(), std::string("still works\r\n"));
    QCOMPARE(panel(0), QStringLiteral("共合并:2个TXT文件"));
}

QM_TEST_MAIN(MergeTest)
#include "tst_merge.moc"
