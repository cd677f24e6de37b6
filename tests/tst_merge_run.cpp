// The merge press while the merge runs: its progress dialog, cancelling it, input that comes
// meanwhile, a folder that fails by its sizes, and closing the window during a merge. The merge
// is held at its start by a seam until the test has done what it does, so nothing here waits on
// a clock.
#include "TestFiles.h"
#include "TestMain.h"

#include "CodePage.h"
#include "Memo.h"
#include "MergeRun.h"
#include "MessageBox.h"
#include "SaveDialog.h"
#include "StatusBar.h"
#include "SystemMemory.h"
#include "Unit1.h"

#include <QAccessible>
#include <QFile>
#include <QMouseEvent>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kWaiting = QStringLiteral("请稍后正在批量合并文本内容.");
const QString kFailure = QStringLiteral("该目录下不存在txt文件");

using qm::test::writeFile;

// Holds the merge at its start until released or stopped.
class Gate
{
public:
    void release() { open_.store(true); }
    void wait(const std::atomic<bool>& stop) const
    {
        while (!open_.load() && !stop.load())
            std::this_thread::yield();
    }

private:
    std::atomic<bool> open_{false};
};

void postClick(QWidget* button)
{
    const QPointF at = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(at);
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

} // namespace

class MergeRunTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void progressShowsWhileItRuns();
    void cancel_data();
    void cancel();
    void clickDuringMergeIsNotRun();
    void folderThatCannotFitFailsBeforeReading();
    void screenReaderFindsTheMergedText();
    void closeDuringMerge();
    void closeDuringMergeEndsTheProgram();

private:
    void press() { form->批量读取->click(); }
    std::string memoText() const { return std::string(form->Memo_Txt->utf8Text()); }
    QString panel(int i) const { return form->StatusBar1->panelText(i); }
    void listTwoFiles();

    QTemporaryDir dir;
    QList<qm::MessageRequest> shown;
    int saveDialogs = 0;
    Gate gate;
    std::unique_ptr<qm::CodePage> codePage = qm::CodePage::open("UTF-8");
    std::unique_ptr<TForm1> form;
};

void MergeRunTest::init()
{
    shown.clear();
    saveDialogs = 0;
    FolderPath.clear();
    FileList.reset();
    qm::MessageBox::setHandler([this](const qm::MessageRequest& r) { shown << r; });
    qm::SaveDialog::setHandler([this](const qm::SaveDialogRequest&) {
        ++saveDialogs;
        return std::optional<QString>();
    });
    MergeRun::progressDelay = std::chrono::milliseconds(0);
    MergeRun::beforeReading = [this](const std::atomic<bool>& stop) { gate.wait(stop); };
    form = std::make_unique<TForm1>(*codePage);
    form->show();
}

void MergeRunTest::cleanup()
{
    gate.release();
    form.reset();
    MergeRun::progressDelay = std::chrono::milliseconds(500);
    MergeRun::beforeReading = nullptr;
    MergeRun::progressShown = nullptr;
    MergeRun::progressTold = nullptr;
    qm::MessageBox::setHandler(nullptr);
    qm::SaveDialog::setHandler(nullptr);
}

void MergeRunTest::listTwoFiles()
{
    FileList = std::make_unique<FileNameList>(
        FileNameList{writeFile(dir, "A.txt", "a1\r\na2"), writeFile(dir, "B.txt", "b1\n")});
}

void MergeRunTest::progressShowsWhileItRuns()
{
    listTwoFiles();
    bool seen = false;
    MergeRun::progressShown = [&](QProgressDialog& progress) {
        seen = true;
        QVERIFY(progress.isVisible());
        QCOMPARE(progress.windowModality(), Qt::WindowModal);
        QCOMPARE(progress.parentWidget(), form.get());
        QCOMPARE(progress.labelText(), QStringLiteral("正在批量合并文本内容..."));
        const auto buttons = progress.findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons[0]->text(), QStringLiteral("取消"));
        // The window's controls take no input meanwhile; the window itself still paints.
        QVERIFY(!form->批量读取->isEnabled());
        QVERIFY(!form->Button1->isEnabled());
        QVERIFY(!form->Memo_Txt->isEnabled());
        QVERIFY(form->isEnabled());
        QCOMPARE(panel(0), kWaiting);
        gate.release();
    };
    press();
    QVERIFY(seen);
    QVERIFY(shown.isEmpty());
    QCOMPARE(memoText(), std::string("a1\r\na2\r\nb1\r\n"));
    QCOMPARE(panel(0), QStringLiteral("共合并:2个TXT文件"));
    QCOMPARE(panel(1), QStringLiteral("共:3行"));
    QVERIFY(form->批量读取->isEnabled());
    QVERIFY(form->Memo_Txt->isEnabled());
    // It paints again, the merged text.
    QVERIFY(form->Memo_Txt->updatesEnabled());
    QVERIFY(form->Memo_Txt->viewport()->updatesEnabled());
    // The dialog is gone with the merge.
    QVERIFY(form->findChildren<QProgressDialog*>().isEmpty());
}

void MergeRunTest::cancel_data()
{
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("cancel button") << false;
    QTest::newRow("Esc") << true;
}

void MergeRunTest::cancel()
{
    QFETCH(bool, byEscape);
    listTwoFiles();
    form->Memo_Txt->setUtf8Text("typed");
    form->StatusBar1->setPanelText(1, QStringLiteral("before"));
    MergeRun::progressShown = [&](QProgressDialog& progress) {
        if (byEscape)
            QTest::keyClick(&progress, Qt::Key_Escape);
        else
            QTest::mouseClick(progress.findChild<QPushButton*>(), Qt::LeftButton);
    };
    press();
    QVERIFY(shown.isEmpty());
    QCOMPARE(memoText(), std::string());
    QCOMPARE(panel(0), kWaiting);
    QCOMPARE(panel(1), QStringLiteral("before"));
    QVERIFY(form->批量读取->isEnabled());

    // The next press merges as ever.
    MergeRun::progressShown = [&](QProgressDialog&) { gate.release(); };
    press();
    QCOMPARE(memoText(), std::string("a1\r\na2\r\nb1\r\n"));
}

// Clicks on the window while it merges reach controls that take no input: neither the save nor
// another merge runs, then or afterwards.
void MergeRunTest::clickDuringMergeIsNotRun()
{
    listTwoFiles();
    int merges = 0;
    MergeRun::progressShown = [&](QProgressDialog&) {
        ++merges;
        postClick(form->Button1);
        postClick(form->批量读取);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        gate.release();
    };
    press();
    QCOMPARE(merges, 1);
    QCOMPARE(saveDialogs, 0);
    QCoreApplication::processEvents();
    QCOMPARE(merges, 1);
    QCOMPARE(saveDialogs, 0);
    QCOMPARE(memoText(), std::string("a1\r\na2\r\nb1\r\n"));
    // Once the merge has ended the button works again.
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(saveDialogs, 1);
}

void MergeRunTest::folderThatCannotFitFailsBeforeReading()
{
    // Sparse, so it takes no disk: a file that the memory rule refuses whatever comes before.
    const QByteArray huge = QFile::encodeName(dir.path() + "/huge.txt");
    const int fd = ::open(huge.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    const auto size =
        off_t(qm::availableMemoryBytes() / qm::MemoryRule::kFileFactor + (std::size_t(1) << 30));
    QCOMPARE(::ftruncate(fd, size), 0);
    ::close(fd);
    FileList = std::make_unique<FileNameList>(FileNameList{writeFile(dir, "A.txt", "a1\r\n"), huge});
    gate.release();
    std::atomic<int> told{0};
    MergeRun::progressTold = [&](std::uint64_t, std::uint64_t) { ++told; };
    form->StatusBar1->setPanelText(1, QStringLiteral("before"));
    press();
    QCOMPARE(told.load(), 0);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, kFailure);
    QCOMPARE(memoText(), std::string());
    QCOMPARE(panel(0), kWaiting);
    QCOMPARE(panel(1), QStringLiteral("before"));
    ::unlink(huge.constData());
}

// The merged text comes as a document of its own; what a screen reader asked of the old one
// holds for it.
void MergeRunTest::screenReaderFindsTheMergedText()
{
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(form->Memo_Txt);
    QVERIFY(reader && reader->textInterface());
    listTwoFiles();
    gate.release();
    press();
    QCOMPARE(reader->textInterface()->characterCount(), 12);
    QCOMPARE(reader->textInterface()->text(8, 10), QStringLiteral("b1"));
}

void MergeRunTest::closeDuringMerge()
{
    listTwoFiles();
    MergeRun::progressShown = [&](QProgressDialog&) { QVERIFY(form->close()); };
    press();
    // The press returned: the merge stopped and its thread was joined, with nothing shown.
    QVERIFY(!form->isVisible());
    QVERIFY(shown.isEmpty());
    QCOMPARE(memoText(), std::string());
    QVERIFY(form->findChildren<QProgressDialog*>().isEmpty());
}

// As the program runs: the window closed during a merge ends the application's loop.
void MergeRunTest::closeDuringMergeEndsTheProgram()
{
    listTwoFiles();
    MergeRun::progressShown = [&](QProgressDialog&) { form->close(); };
    QTimer::singleShot(0, form.get(), [this] { press(); });
    // Not a measure of time: a loop that never ends fails here rather than at the suite's end.
    QTimer::singleShot(std::chrono::seconds(60), [] { QCoreApplication::exit(2); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!form->isVisible());
    QVERIFY(shown.isEmpty());
    QCOMPARE(memoText(), std::string());
}

QM_TEST_MAIN(MergeRunTest)
#include "tst_merge_run.moc"
