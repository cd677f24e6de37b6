// SPDX-License-Identifier: GPL-3.0-or-later
// The window in a Chinese desktop's locales, built for this run (see tests/CMakeLists.txt): in
// zh_CN.UTF-8 files and names in GBK without a mark read right, beside UTF-8 ones; in zh_CN.GBK
// everything without a mark is read in GBK, as before. On an English desktop (en_US.UTF-8) a
// folder from a Chinese system reads right too, and each list item tells what its file was read as.
#include "TestMain.h"

#include "FolderDialog.h"
#include "Memo.h"
#include "MessageBox.h"
#include "SaveDialog.h"
#include "StatusBar.h"
#include "Unit1.h"
#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"
#include "text/encoding/LegacyCodePage.h"

#include <QAccessible>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

#include <clocale>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

QByteArray inGbk(const QString& text)
{
    static const auto gbk = qm::CodePage::open("GBK");
    const QByteArray utf8 = text.toUtf8();
    qm::ByteBuffer out;
    gbk->encode(utf8.constData(), std::size_t(utf8.size()), out);
    return QByteArray(out.data(), qsizetype(out.size()));
}

// Writes a file by the raw bytes of its name, which need not be UTF-8.
void writeFile(const QByteArray& path, const QByteArray& bytes)
{
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, bytes.constData(), std::size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);
}

const QString kChapter1 = QStringLiteral("第一章 天下大势\r\n话说天下大势，分久必合，合久必分。\r\n");
const QString kChapter2 = QStringLiteral("第二章\r\n");
const QString kChapter3 = QStringLiteral("第三章\r\n");

} // namespace

class LegacyWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void mergeInUtf8Locale();
    void legacyLocaleUnchanged();
    void savedNameInLegacyLocale();
    void foreignFolderOnEnglishDesktop();

private:
    // A folder with a GBK chapter, a UTF-8 one (neither with a mark) and a GBK chapter whose
    // name is GBK too, chosen through "设置路径" and merged.
    void chooseAndMerge(const qm::InputCodePages& codePages);
    QStringList listedNames() const;
    QString memoText() const { return QString::fromUtf8(form->Memo_Txt->utf8Text()); }

    QTemporaryDir dir;
    QByteArray gbkNamed;
    std::unique_ptr<TForm1> form;
    QList<qm::MessageRequest> shown;
};

void LegacyWindowTest::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("LOCPATH"),
             "run with LOCPATH naming the locales built for the test");
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    writeFile(root + "a.txt", inGbk(kChapter1));
    writeFile(root + "b.txt", kChapter2.toUtf8());
    gbkNamed = root + inGbk(QStringLiteral("第三章.txt"));
    writeFile(gbkNamed, inGbk(kChapter3));
}

void LegacyWindowTest::cleanupTestCase()
{
    ::unlink(gbkNamed.constData()); // QTemporaryDir cannot name it to remove it
}

void LegacyWindowTest::init()
{
    shown.clear();
    FolderPath.clear();
    FileList.reset();
    qm::MessageBox::setHandler([this](const qm::MessageRequest& r) { shown << r; });
    qm::FolderDialog::setHandler(
        [this](const qm::FolderDialogRequest&) { return std::optional<QString>(dir.path()); });
}

void LegacyWindowTest::cleanup()
{
    form.reset();
    qm::MessageBox::setHandler(nullptr);
    qm::FolderDialog::setHandler(nullptr);
    qm::SaveDialog::setHandler(nullptr);
    // Back to the locale of the environment.
    std::setlocale(LC_ALL, "");
}

void LegacyWindowTest::chooseAndMerge(const qm::InputCodePages& codePages)
{
    form = std::make_unique<TForm1>(codePages);
    form->show();
    form->Button2->click();
    form->批量读取->click();
    QVERIFY(shown.isEmpty());
    QCOMPARE(form->StatusBar1->panelText(0), QStringLiteral("共合并:3个TXT文件"));
}

namespace {

QStringList itemRoles(const QListWidget& list, int role)
{
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts << list.item(i)->data(role).toString();
    return texts;
}

} // namespace

QStringList LegacyWindowTest::listedNames() const
{
    QStringList names;
    for (int i = 0; i < form->ListBox1->count(); ++i)
        names << form->ListBox1->item(i)->text();
    return names;
}

void LegacyWindowTest::mergeInUtf8Locale()
{
    // The locale that the environment names, as the program reads it at start-up.
    QCOMPARE(QByteArray(std::setlocale(LC_CTYPE, nullptr)), QByteArray("zh_CN.UTF-8"));
    const qm::LocaleCodePages locale = qm::LocaleCodePages::fromLocale();
    QVERIFY(locale.pages().system().isUtf8());
    QVERIFY(locale.pages().legacy());

    chooseAndMerge(locale.pages());
    QCOMPARE(listedNames(), (QStringList{"a.txt", "b.txt", QStringLiteral("第三章.txt")}));
    QCOMPARE(FileList->at(2), gbkNamed); // opened by the bytes of its name
    QCOMPARE(memoText(), kChapter1 + kChapter2 + kChapter3);
    QCOMPARE(form->StatusBar1->panelText(1), QStringLiteral("共:4行"));

    // Saved as UTF-8 with its mark, so nothing read in GBK is lost on the way out.
    const QString saved = dir.path() + QStringLiteral("/saved.out");
    qm::SaveDialog::setHandler([&](const qm::SaveDialogRequest&) { return std::optional<QString>(saved); });
    form->Button1->click();
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "\xEF\xBB\xBF" + (kChapter1 + kChapter2 + kChapter3).toUtf8());
}

void LegacyWindowTest::legacyLocaleUnchanged()
{
    QVERIFY(std::setlocale(LC_ALL, "zh_CN.GBK"));
    const qm::LocaleCodePages locale = qm::LocaleCodePages::fromLocale();
    QVERIFY(!locale.pages().system().isUtf8());
    QVERIFY(!locale.pages().legacy());

    chooseAndMerge(locale.pages());
    QCOMPARE(listedNames(), (QStringList{"a.txt", "b.txt", QStringLiteral("第三章.txt")}));
    // The UTF-8 chapter without a mark is read in GBK, as every file without a mark is here.
    qm::ByteBuffer asGbk;
    const QByteArray chapter2 = kChapter2.toUtf8();
    locale.pages().system().decode(chapter2.constData(), std::size_t(chapter2.size()), asGbk);
    QCOMPARE(memoText(), kChapter1 + QString::fromUtf8(asGbk.data(), qsizetype(asGbk.size())) + kChapter3);
}

// In a GBK locale the saved file's name is written in GBK, as the folder's names are read: the
// folder, chosen again, lists it under the name it was saved as.
void LegacyWindowTest::savedNameInLegacyLocale()
{
    QVERIFY(std::setlocale(LC_ALL, "zh_CN.GBK"));
    const qm::LocaleCodePages locale = qm::LocaleCodePages::fromLocale();
    QTemporaryDir folder;
    const QString name = QStringLiteral("合并结果.txt");
    const QByteArray onDisk = QFile::encodeName(folder.path()) + '/' + inGbk(name);
    form = std::make_unique<TForm1>(locale.pages());
    form->Memo_Txt->setUtf8Text("第一章\r\n");
    qm::SaveDialog::setHandler(
        [&](const qm::SaveDialogRequest&) { return std::optional<QString>(folder.path() + u'/' + name); });
    form->Button1->click();
    QVERIFY(shown.isEmpty());
    QFile saved;
    const int fd = ::open(onDisk.constData(), O_RDONLY);
    QVERIFY2(fd >= 0, "no file under the name in GBK");
    QVERIFY(saved.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    QCOMPARE(saved.readAll(), inGbk(QStringLiteral("第一章\r\n")));
    saved.close();

    qm::FolderDialog::setHandler(
        [&](const qm::FolderDialogRequest&) { return std::optional<QString>(folder.path()); });
    form->Button2->click();
    QCOMPARE(listedNames(), QStringList{name});
    // Saved again, the same file.
    form->Button1->click();
    form->Button2->click();
    QCOMPARE(listedNames(), QStringList{name});
    ::unlink(onDisk.constData());
}

void LegacyWindowTest::foreignFolderOnEnglishDesktop()
{
    QVERIFY(std::setlocale(LC_ALL, "en_US.UTF-8"));
    const qm::LocaleCodePages locale = qm::LocaleCodePages::fromLocale();
    QCOMPARE(QString::fromStdString(locale.pages().legacy()->name()),
             QString::fromStdString(qm::CodePage::open("windows-1252")->name()));

    // Chapters named and written in GBK, the last of them too short to tell its page, and so
    // read in the desktop's page, as it would be alone; a UTF-16 file and a UTF-8 one; in the order of the
    // names as they read: the Latin names, then 序, 第一章, 第三章, 第二章 (by their code points).
    QTemporaryDir folder;
    const QByteArray root = QFile::encodeName(folder.path()) + '/';
    const QString chapter1 = QStringLiteral(
        "第一章 风起\r\n天色渐晚，山路上的行人越来越少。少年背着行囊，在一家小客栈前停下了脚步。\r\n");
    const QString chapter2 = QStringLiteral(
        "第二章 云涌\r\n店家笑着迎了出来，问他要不要住一晚。少年点了点头，跟着他走进了院子。\r\n");
    const QString chapter3 = QStringLiteral("第三章\r\n");
    QList<QByteArray> gbkNames;
    auto gbkFile = [&](const QString& name, const QString& text) {
        gbkNames << root + inGbk(name);
        writeFile(gbkNames.last(), inGbk(text));
    };
    gbkFile(QStringLiteral("第一章 风起.txt"), chapter1);
    gbkFile(QStringLiteral("第二章 云涌.txt"), chapter2);
    gbkFile(QStringLiteral("第三章.txt"), chapter3);
    gbkFile(QStringLiteral("序.txt"), chapter3);
    writeFile(root + "notes.txt", "\xFF\xFE" + QByteArray(reinterpret_cast<const char*>(u"Заметки\r\n"), 18));
    writeFile(root + "readme.txt", QStringLiteral("说明\r\n").toUtf8());

    qm::FolderDialog::setHandler(
        [&](const qm::FolderDialogRequest&) { return std::optional<QString>(folder.path()); });
    form = std::make_unique<TForm1>(locale.pages());
    form->show();
    form->Button2->click();
    const QStringList names = {QStringLiteral("notes.txt"),  QStringLiteral("readme.txt"),
                               QStringLiteral("序.txt"),     QStringLiteral("第一章 风起.txt"),
                               QStringLiteral("第三章.txt"), QStringLiteral("第二章 云涌.txt")};
    QCOMPARE(listedNames(), names);
    // Opened by the bytes of their names.
    QCOMPARE(FileList->at(2), gbkNames[3]);
    QCOMPARE(FileList->at(3), gbkNames[0]);
    // Nothing read yet, nothing told.
    QCOMPARE(itemRoles(*form->ListBox1, Qt::ToolTipRole), QStringList(6, QString()));

    form->批量读取->click();
    QVERIFY(shown.isEmpty());
    QCOMPARE(form->StatusBar1->panelText(0), QStringLiteral("共合并:6个TXT文件"));
    // Each file is judged by itself: the short one reads as it reads alone, whatever its folder.
    const QString shortAlone = QStringLiteral("µÚÈýÕÂ\r\n");
    QCOMPARE(memoText(),
             QStringLiteral("Заметки\r\n说明\r\n") + shortAlone + chapter1 + shortAlone + chapter2);
    const QStringList readAs = {"UTF-16 LE (mark)", "UTF-8", "windows-1252", "GBK", "windows-1252", "GBK"};
    QCOMPARE(itemRoles(*form->ListBox1, Qt::ToolTipRole), readAs);
    QCOMPARE(itemRoles(*form->ListBox1, Qt::AccessibleDescriptionRole), readAs);
    // What a screen reader is given for an item.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form->ListBox1);
    QVERIFY(list);
    QAccessibleInterface* first = list->child(0);
    QVERIFY(first);
    QCOMPARE(first->text(QAccessible::Name), names[0]);
    QCOMPARE(first->text(QAccessible::Description), QStringLiteral("UTF-16 LE (mark)"));

    // A merge that fails tells nothing of the files.
    ::unlink(gbkNames[1].constData());
    form->批量读取->click();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(itemRoles(*form->ListBox1, Qt::ToolTipRole), QStringList(6, QString()));
    for (const QByteArray& name : gbkNames)
        ::unlink(name.constData());
}

QM_TEST_MAIN(LegacyWindowTest)
#include "tst_legacy_window.moc"
