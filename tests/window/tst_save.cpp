// SPDX-License-Identifier: GPL-3.0-or-later
// "保存内容": the bytes written for a text in each code page, the dialog, and failures that must
// leave the file being replaced exactly as it was.
#include "TestFiles.h"
#include "TestMain.h"

#include "Memo.h"
#include "MessageBox.h"
#include "SaveDialog.h"
#include "StatusBar.h"
#include "TextFile.h"
#include "Unit1.h"
#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"
#include "text/io/SaveJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qm::test::entries;
using qm::test::readAll;
using qm::test::writeFile;

// Effective user id zero is root, which passes permission checks, so the permission tests depend
// on this being true.
bool unprivileged()
{
    return ::geteuid() != 0;
}

// The names in a folder as the file system holds them.
QList<QByteArray> rawEntries(const QString& folder)
{
    QList<QByteArray> names;
    // A folder that cannot be opened yields an empty list, not an error.
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        // Names come back as raw bytes with no decoding, so a name that is not in the locale's
        // encoding can still be compared exactly.
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, ".."))
                names << QByteArray(entry->d_name);
        ::closedir(dir);
    }
    // readdir returns names in no set order, so they are sorted before comparing with an expected
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class SaveTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before each test function and cleanup after it, so every row starts with
    // empty lists and a new window.
    void init();
    void cleanup();

    void fileBytes_data();
    void fileBytes();
    void savedFileHoldsTheTextAreaExactly();
    void cancelWritesNothing();
    void dialogNames_data();
    void dialogNames();
    void secondSaveProposesFirstPath();
    void replacesLongerFileKeepingItsMode();
    void linkKeepsPointingAtReplacedFile();
    void createErrors_data();
    void createErrors();
    void writeErrorKeepsOldFile();
    void unfinishedSaveReportedAtStart();

    // Run as an unprivileged user (see tests/CMakeLists.txt); root may write anything.
    void readOnlyTargetIsRefused();
    void folderWithoutWritePermission();

private:
    // The dialog handler set in init returns nextName, so this makes the next dialog answer with
    // this path, as if the user had typed it.
    void saveAs(const QString& name)
    {
        nextName = name;
        form->Button1->click();
    }
    void expectCreateError(const QString& path, const QString& reason);

    // Every message box the window shows, recorded instead of being displayed.
    QList<qm::MessageRequest> shown;
    // Every save dialog the window opens, in order, with what it proposed.
    QList<qm::SaveDialogRequest> requests;
    // An empty value is returned as the dialog's answer; cancelWritesNothing relies on this to
    // stand for a cancelled dialog.
    std::optional<QString> nextName;
    std::unique_ptr<qm::CodePage> utf8 = qm::CodePage::open("UTF-8");
    std::unique_ptr<qm::CodePage> gbk = qm::CodePage::open("GBK");
    std::unique_ptr<TForm1> form;
};

void SaveTest::init()
{
    shown.clear();
    requests.clear();
    nextName.reset();
    // Both handlers capture this, so cleanup must clear them before the test object's lists go
    // away.
    qm::MessageBox::setHandler([this](const qm::MessageRequest& r) { shown << r; });
    qm::SaveDialog::setHandler([this](const qm::SaveDialogRequest& r) {
        requests << r;
        return nextName;
    });
    // Every test starts with a window that writes GBK; savedFileHoldsTheTextAreaExactly replaces
    // it with a UTF-8 one.
    form = std::make_unique<TForm1>(*gbk);
}

void SaveTest::cleanup()
{
    // The window is destroyed first, while the handlers it might call still point at live lists.
    form.reset();
    qm::MessageBox::setHandler(nullptr);
    qm::SaveDialog::setHandler(nullptr);
}

// Each row encodes the text both in memory and to a file; the UTF-8 rows expect a leading byte
// order mark, even for empty text, while the other pages add nothing.
void SaveTest::fileBytes_data()
{
    QTest::addColumn<QByteArray>("text"); // as the text area holds it, UTF-8
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("two lines, western") << QByteArray("a1\r\na2\r\n") << QByteArray("windows-1252")
                                        << QByteArray::fromHex("61310d0a61320d0a");
    QTest::newRow("two lines, UTF-8")
        << QByteArray("a1\r\na2\r\n") << QByteArray("UTF-8") << QByteArray::fromHex("efbbbf61310d0a61320d0a");
    QTest::newRow("empty, GBK") << QByteArray() << QByteArray("GBK") << QByteArray();
    QTest::newRow("empty, UTF-8") << QByteArray() << QByteArray("UTF-8") << QByteArray::fromHex("efbbbf");
    QTest::newRow("chinese, GBK") << QByteArray("文本\r\n") << QByteArray("GBK")
                                  << QByteArray::fromHex("cec4b1be0d0a");
    QTest::newRow("chinese, GB18030")
        << QByteArray("文本") << QByteArray("GB18030") << QByteArray::fromHex("cec4b1be");
    QTest::newRow("accents, western")
        << QByteArray("café über") << QByteArray("windows-1252") << QByteArray::fromHex("636166e920fc626572");
    // The two UTF-8 bytes of the no-break space must become the single byte a0, not two bytes or a
    // '?'.
    QTest::newRow("no-break space stays one") << QByteArray("a\xC2\xA0"
                                                            "b")
                                              << QByteArray("windows-1252") << QByteArray::fromHex("61a062");
    // A character the page cannot hold becomes one '?', so the four UTF-8 bytes of the emoji turn
    // into a single byte.
    QTest::newRow("emoji, GBK") << QByteArray("a😀b") << QByteArray("GBK") << QByteArray("a?b");
    QTest::newRow("emoji, western") << QByteArray("a😀b") << QByteArray("windows-1252") << QByteArray("a?b");
    QTest::newRow("chinese, western") << QByteArray("文") << QByteArray("windows-1252") << QByteArray("?");
    // Line breaks are written as they are: a lone LF or CR is not turned into CRLF.
    QTest::newRow("lone LF kept") << QByteArray("a\nb\rc") << QByteArray("GBK") << QByteArray("a\nb\rc");
    QTest::newRow("no final break") << QByteArray("x\r\ny") << QByteArray("windows-1252")
                                    << QByteArray("x\r\ny");
    QTest::newRow("emoji, UTF-8 as is")
        << QByteArray("😀") << QByteArray("UTF-8") << QByteArray::fromHex("efbbbff09f9880");
}

// The encoder and the file save are checked against the same bytes, so what goes to disk is
// exactly what encodeTextFile produces.
void SaveTest::fileBytes()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, codePage);
    QFETCH(QByteArray, bytes);
    auto cp = qm::CodePage::open(codePage.toStdString());
    QVERIFY(cp);
    qm::ByteBuffer out;
    qm::encodeTextFile({text.constData(), size_t(text.size())}, *cp, out);
    QCOMPARE(QByteArray(out.data(), qsizetype(out.size())), bytes);

    QTemporaryDir dir;
    const QString path = dir.path() + "/out.txt";
    qm::saveTextFile(path, {text.constData(), size_t(text.size())}, *cp);
    QCOMPARE(readAll(path), bytes);
}

void SaveTest::savedFileHoldsTheTextAreaExactly()
{
    QTemporaryDir dir;
    // A UTF-8 window, so the file should be the text area's bytes behind the byte order mark, with
    // nothing changed.
    form = std::make_unique<TForm1>(*utf8);
    // Typed or pasted text: a lone LF, a no-break space, a line without a break at the end.
    const std::string text = "merged\r\npasted\nline\xC2\xA0with nbsp\rlast";
    form->Memo_Txt->setUtf8Text(text);
    // The status bar panel is set beforehand to show that saving leaves it alone.
    form->StatusBar1->setPanelText(1, QStringLiteral("共:3行"));
    saveAs(dir.path() + "/out.txt");
    QVERIFY(shown.isEmpty());
    QCOMPARE(readAll(dir.path() + "/out.txt"), QByteArray("\xEF\xBB\xBF") + QByteArray::fromStdString(text));
    QCOMPARE(std::string(form->Memo_Txt->utf8Text()), text);
    QCOMPARE(form->StatusBar1->panelText(1), QStringLiteral("共:3行"));
    // Only the target is left in the folder, so no temporary or backup file remains after a
    // successful save.
    QCOMPARE(entries(dir.path()), QStringList{"out.txt"});
}

void SaveTest::cancelWritesNothing()
{
    QTemporaryDir dir;
    form->Memo_Txt->setUtf8Text("text");
    saveAs(dir.path() + "/first.txt");
    nextName.reset();
    // nextName is empty here, so this second dialog is cancelled; it is still counted in requests,
    // but nothing is written and the remembered file name is kept.
    form->Button1->click();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(entries(dir.path()), QStringList{"first.txt"});
    QVERIFY(shown.isEmpty());
    QCOMPARE(form->SaveDialog1->FileName, dir.path() + "/first.txt");
}

void SaveTest::dialogNames_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    // The GBK rows expect the name's bytes in that page, which only rawEntries can show as they
    // are.
    QTest::addColumn<QByteArray>("onDisk"); // the name's bytes, in the window's page (GBK)
    QTest::newRow("no extension") << "report"
                                  << "report.txt" << QByteArray("report.txt");
    QTest::newRow("other extension") << "report.log"
                                     << "report.log" << QByteArray("report.log");
    QTest::newRow("upper-case extension") << "X.TXT"
                                          << "X.TXT" << QByteArray("X.TXT");
    // The same name is expected as a QString in the dialog and as GBK bytes on disk.
    QTest::newRow("chinese name") << QStringLiteral("合并结果") << QStringLiteral("合并结果.txt")
                                  << QByteArray::fromHex("bacfb2a2bde1b9fb2e747874");
    // What GBK cannot write goes in UTF-8, as it is read back.
    QTest::newRow("emoji in the name")
        << QStringLiteral("合😀") << QStringLiteral("合😀.txt") << QByteArray("合😀.txt");
}

void SaveTest::dialogNames()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(QByteArray, onDisk);
    QTemporaryDir dir;
    form->Memo_Txt->setUtf8Text("abc");
    saveAs(dir.path() + u'/' + typed);
    QVERIFY(shown.isEmpty());
    QCOMPARE(rawEntries(dir.path()), QList<QByteArray>{onDisk});
    QFile saved;
    // The file is opened by its raw on-disk bytes, because QFile::encodeName would encode the
    // QString in the locale's encoding rather than in the window's page.
    const int fd = ::open((QFile::encodeName(dir.path()) + '/' + onDisk).constData(), O_RDONLY);
    QVERIFY(fd >= 0 && saved.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    QCOMPARE(saved.readAll(), QByteArray("abc"));
    // The remembered name includes the suffix that was added, e.g. "report" becomes
    // ".../report.txt".
    QCOMPARE(form->SaveDialog1->FileName, dir.path() + u'/' + written);
    QCOMPARE(requests[0].defaultSuffix, QStringLiteral("txt"));
    // Saved again under the same name: the same file.
    saveAs(dir.path() + u'/' + written);
    QCOMPARE(rawEntries(dir.path()), QList<QByteArray>{onDisk});
}

void SaveTest::secondSaveProposesFirstPath()
{
    QTemporaryDir dir;
    form->Memo_Txt->setUtf8Text("one");
    QCOMPARE(form->SaveDialog1->FileName, QString());
    // The first dialog proposes nothing; the name "a" is saved as a.txt, which is what the second
    // dialog proposes.
    saveAs(dir.path() + "/a");
    QCOMPARE(requests[0].fileName, QString());
    form->Memo_Txt->setUtf8Text("two");
    saveAs(dir.path() + "/a.txt");
    QCOMPARE(requests[1].fileName, dir.path() + "/a.txt");
    QCOMPARE(readAll(dir.path() + "/a.txt"), QByteArray("two"));
}

void SaveTest::replacesLongerFileKeepingItsMode()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/old.txt";
    // 10000 bytes are replaced by three, so a save that does not truncate would leave a tail of
    // 'o's behind "new".
    writeFile(path, QByteArray(10000, 'o'));
    // Owner read and write plus group read is mode 0640, the value checked after the save.
    QVERIFY(QFile::setPermissions(path,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    form->Memo_Txt->setUtf8Text("new");
    saveAs(path);
    QVERIFY(shown.isEmpty());
    QCOMPARE(readAll(path), QByteArray("new"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // 07777 keeps the permission, set-id and sticky bits and drops the file-type bits.
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    QCOMPARE(entries(dir.path()), QStringList{"old.txt"});
}

void SaveTest::linkKeepsPointingAtReplacedFile()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("real"));
    const QString target = dir.path() + "/real/data.txt";
    writeFile(target, "old content");
    const QString link = dir.path() + "/link.txt";
    // A relative link, resolved from link.txt's own folder to real/data.txt.
    QVERIFY(QFile::link("real/data.txt", link));
    form->Memo_Txt->setUtf8Text("through the link");
    saveAs(link);
    QVERIFY(shown.isEmpty());
    // The save writes through the link to its target rather than replacing the link with a plain
    // file.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(target), QByteArray("through the link"));
    QCOMPARE(entries(dir.path() + "/real"), QStringList{"data.txt"});
}

// Checks a single critical message in the window's format, and that the failed path is still
// remembered for the next dialog.
void SaveTest::expectCreateError(const QString& path, const QString& reason)
{
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].caption, QStringLiteral("Quillmere"));
    QCOMPARE(shown[0].icon, QMessageBox::Critical);
    QCOMPARE(shown[0].text, QStringLiteral("Cannot create file \"%1\". %2.").arg(path, reason));
    QCOMPARE(form->SaveDialog1->FileName, path);
}

void SaveTest::createErrors_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("reason");
    // Each row makes file creation fail in its own way; the reason is the system's error text,
    // which the message is expected to end with.
    QTest::newRow("missing folder") << "missing/out.txt"
                                    << "No such file or directory";
    QTest::newRow("a file as folder") << "plain.txt/out.txt"
                                      << "Not a directory";
    QTest::newRow("a folder as file") << "sub.txt"
                                      << "Is a directory";
}

void SaveTest::createErrors()
{
    QFETCH(QString, relative);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // plain.txt is a file used as if it were a folder, and sub.txt is a folder that looks like a
    // file name.
    writeFile(dir.path() + "/plain.txt", "plain");
    QVERIFY(QDir(dir.path()).mkdir("sub.txt"));
    form->Memo_Txt->setUtf8Text("kept");
    form->StatusBar1->setPanelText(0, QStringLiteral("共合并:1个TXT文件"));
    saveAs(dir.path() + u'/' + relative);
    expectCreateError(dir.path() + u'/' + relative, reason);
    QCOMPARE(std::string(form->Memo_Txt->utf8Text()), std::string("kept"));
    QCOMPARE(form->StatusBar1->panelText(0), QStringLiteral("共合并:1个TXT文件"));
    QCOMPARE(readAll(dir.path() + "/plain.txt"), QByteArray("plain"));
    // A failed save leaves the folder with only the two entries made above.
    QCOMPARE(entries(dir.path()), (QStringList{"plain.txt", "sub.txt"}));

    // The next dialog proposes the path that failed.
    nextName.reset();
    // With nextName empty the dialog is cancelled, but the request still shows which path it
    // proposed.
    form->Button1->click();
    QCOMPARE(requests.last().fileName, dir.path() + u'/' + relative);
}

void SaveTest::writeErrorKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/old.txt";
    // 10 KiB of old text and 20 KiB of new text, both above the 4 KiB limit, so the write of the
    // new text fails part way.
    const QByteArray old(10 * 1024, 'o');
    writeFile(path, old);
    form->Memo_Txt->setUtf8Text(std::string(20 * 1024, 'n'));

    // A file-size limit of 4 KiB makes the write fail part way.
    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that writing past the limit fails with an error instead of the
    // signal's default action ending the test process.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = saved;
    lowered.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    saveAs(path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("Stream write error."));
    QCOMPARE(shown[0].caption, QStringLiteral("Quillmere"));
    // The old 10 KiB are unchanged and no partial file is left in the folder.
    QCOMPARE(readAll(path), old);
    QCOMPARE(entries(dir.path()), QStringList{"old.txt"});
    QCOMPARE(form->SaveDialog1->FileName, path);
}

// A save in place that was killed once its backup was made: the window says so, and leaves both.
void SaveTest::unfinishedSaveReportedAtStart()
{
    QTemporaryDir dir, state;
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    // Save records are written under XDG_STATE_HOME, so a temporary folder keeps this test's
    // record apart from any others.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString path = dir.path() + "/a.txt";
    writeFile(path, "old text");
    QString backup;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The length 8 is the byte count of "old text". The block closes with the save never
        // finished, so the record stays behind for the report.
        const qm::SaveRecord record = qm::SaveRecord::backUp(QFile::encodeName(path).toStdString(),
                                                             QFile::encodeName(dir.path()).toStdString(),
                                                             file.handle(), 8, nullptr, {});
        backup = QFile::decodeName(QByteArray::fromStdString(record.path()));
    }
    form->reportUnfinishedSaves();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].caption, QStringLiteral("Quillmere"));
    QCOMPARE(shown[0].icon, QMessageBox::Warning);
    QCOMPARE(shown[0].text,
             QStringLiteral("A save did not finish: \"%1\" may hold part of the new text. Its old "
                            "text is kept in \"%2\".")
                 .arg(path, backup));
    // Both the backup and the file itself still hold the old text, because nothing new was
    // written.
    QCOMPARE(readAll(backup), QByteArray("old text"));
    QCOMPARE(readAll(path), QByteArray("old text"));
    // Nothing else is shown once it is gone.
    QVERIFY(QFile::remove(backup));
    shown.clear();
    form->reportUnfinishedSaves();
    QVERIFY(shown.isEmpty());
    QCOMPARE(entries(state.path() + "/quillmere"), QStringList());
    qputenv("XDG_STATE_HOME", saved);
}

void SaveTest::readOnlyTargetIsRefused()
{
    if (!unprivileged())
        QSKIP("root writes read-only files; this runs as an unprivileged user");
    QTemporaryDir dir;
    const QString path = dir.path() + "/readonly.txt";
    writeFile(path, "precious");
    // Mode 0400: the owner may read but not write, so the save must be refused with the errno
    // text.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    form->Memo_Txt->setUtf8Text("replacement");
    saveAs(path);
    expectCreateError(path, "Permission denied");
    QCOMPARE(readAll(path), QByteArray("precious"));
    // The refused save leaves no temporary or backup file next to the target.
    QCOMPARE(entries(dir.path()), QStringList{"readonly.txt"});
}

void SaveTest::folderWithoutWritePermission()
{
    if (!unprivileged())
        QSKIP("root writes into any folder; this runs as an unprivileged user");
    QTemporaryDir dir;
    const QString locked = dir.path() + "/locked";
    QVERIFY(QDir(dir.path()).mkdir("locked"));
    writeFile(locked + "/writable.txt", QByteArray(5000, 'o'));
    writeFile(locked + "/readonly.txt", "precious");
    QVERIFY(QFile::setPermissions(locked + "/readonly.txt", QFileDevice::ReadOwner));
    // Mode 0500 on the folder: files can be opened in it, but none can be created there.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    form->Memo_Txt->setUtf8Text("new text");
    // A new name would have to be created in the locked folder, so this fails.
    saveAs(locked + "/new.txt");
    expectCreateError(locked + "/new.txt", "Permission denied");

    shown.clear();
    saveAs(locked + "/readonly.txt");
    expectCreateError(locked + "/readonly.txt", "Permission denied");
    QCOMPARE(readAll(locked + "/readonly.txt"), QByteArray("precious"));

    // A writable file in such a folder is rewritten in place.
    shown.clear();
    // The file already exists and is writable, so it is overwritten in place; the expected entries
    // show that no extra file is created beside it.
    saveAs(locked + "/writable.txt");
    QVERIFY(shown.isEmpty());
    QCOMPARE(readAll(locked + "/writable.txt"), QByteArray("new text"));
    QCOMPARE(entries(locked), (QStringList{"readonly.txt", "writable.txt"}));

    // Write permission is given back so that QTemporaryDir can delete the folder's entries when it
    // cleans up.
    QVERIFY(QFile::setPermissions(locked,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

QM_TEST_MAIN(SaveTest)
#include "tst_save.moc"
