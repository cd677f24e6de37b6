// SPDX-License-Identifier: GPL-3.0-or-later
// The merge press while the merge runs: its progress dialog, cancelling it, input that comes
// meanwhile, a folder that fails by its sizes, and closing the window during a merge. The merge
// is held at its start by a seam until the test has done what it does, so nothing here waits on
// a clock.
#include "TestFiles.h"
#include "TestMain.h"

#include "Memo.h"
#include "MergeRun.h"
#include "MessageBox.h"
#include "SaveDialog.h"
#include "StatusBar.h"
#include "Unit1.h"
#include "system/SystemMemory.h"
#include "text/encoding/CodePage.h"

#include <QAccessible>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/resource.h>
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
    void exceptionOnTheMergingThread_data();
    void exceptionOnTheMergingThread();
    void mergeUnderAddressSpaceLimit_data();
    void mergeUnderAddressSpaceLimit();
    void addressSpaceLimitChild();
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
    MergeRun::roomSeen = nullptr;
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

void MergeRunTest::exceptionOnTheMergingThread_data()
{
    QTest::addColumn<bool>("whileReading");
    QTest::newRow("no memory before reading") << false;
    QTest::newRow("an error while reading") << true;
}

// What a merge throws on its thread ends it as a failure: the merge's message, the text area
// empty, and the program goes on.
void MergeRunTest::exceptionOnTheMergingThread()
{
    QFETCH(bool, whileReading);
    listTwoFiles();
    form->Memo_Txt->setUtf8Text("typed");
    form->StatusBar1->setPanelText(1, QStringLiteral("before"));
    gate.release();
    if (whileReading)
        MergeRun::progressTold = [](std::uint64_t, std::uint64_t) { throw std::runtime_error("told"); };
    else
        MergeRun::beforeReading = [](const std::atomic<bool>&) { throw std::bad_alloc(); };
    press();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, kFailure);
    QCOMPARE(memoText(), std::string());
    QCOMPARE(panel(1), QStringLiteral("before"));
    QVERIFY(form->批量读取->isEnabled());

    MergeRun::progressTold = nullptr;
    MergeRun::beforeReading = nullptr;
    press();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(memoText(), std::string("a1\r\na2\r\nb1\r\n"));
}

void MergeRunTest::mergeUnderAddressSpaceLimit_data()
{
    QTest::addColumn<int>("roomMiB");
    QTest::addColumn<bool>("limitSeen");
    QTest::addColumn<bool>("merges");
    // 400 MiB let the file through by its size alone (four times it), though reading it
    // reserves more than that; with the limit unseen, what the merge reserves fails on the way.
    QTest::newRow("mapped + 200 MiB") << 200 << true << false;
    QTest::newRow("mapped + 400 MiB") << 400 << true << false;
    QTest::newRow("mapped + 400 MiB, the limit unseen") << 400 << false << false;
    QTest::newRow("mapped + 1 GiB") << 1024 << true << true;
}

// A 30 MB file without a mark, in the legacy code page, under an address-space limit of what the
// process has mapped and some room: the program merges it or shows the merge's message with the
// text area empty, and lives on. In a child process, which sets the limit on itself.
void MergeRunTest::mergeUnderAddressSpaceLimit()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers map terabytes of shadow memory: no address-space limit can hold them");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    QSKIP("the sanitizers map terabytes of shadow memory: no address-space limit can hold them");
#endif
#endif
    QFETCH(int, roomMiB);
    QFETCH(bool, limitSeen);
    QFETCH(bool, merges);
    const QString path = dir.path() + QStringLiteral("/legacy.txt");
    {
        // Lines of windows-1252 text: ill-formed as UTF-8, so it is decoded.
        QByteArray line("caf\xE9 na\xEF"
                        "ve \xFC"
                        "ber stra\xDF"
                        "e, 0123456789 abcdefghij\r\n");
        QByteArray bytes;
        bytes.reserve(30 << 20);
        while (bytes.size() + line.size() <= (30 << 20))
            bytes += line;
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QM_TEST_LIMIT_FILE"), path);
    env.insert(QStringLiteral("QM_TEST_LIMIT_ROOM_MIB"), QString::number(roomMiB));
    env.insert(QStringLiteral("QM_TEST_LIMIT_MERGES"), merges ? QStringLiteral("1") : QStringLiteral("0"));
    env.insert(QStringLiteral("QM_TEST_LIMIT_SEEN"), limitSeen ? QStringLiteral("1") : QStringLiteral("0"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("addressSpaceLimitChild")});
    QVERIFY(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, output.constData());
    QVERIFY2(child.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("PASS   : MergeRunTest::addressSpaceLimitChild()"), output.constData());
    QFile::remove(path);
}

// The child of mergeUnderAddressSpaceLimit.
void MergeRunTest::addressSpaceLimitChild()
{
    const QString path = qEnvironmentVariable("QM_TEST_LIMIT_FILE");
    if (path.isEmpty())
        QSKIP("run by mergeUnderAddressSpaceLimit in a process of its own");
    const bool merges = qEnvironmentVariable("QM_TEST_LIMIT_MERGES") == QStringLiteral("1");
    if (qEnvironmentVariable("QM_TEST_LIMIT_SEEN") != QStringLiteral("1")) {
        // The room as if no limit were set: only the exception from the allocation that the
        // limit refuses tells of it.
        MergeRun::roomSeen = [] { return qm::memoryRoom(std::string(), qm::ProcessLimits()); };
    }
    FileList = std::make_unique<FileNameList>(FileNameList{QFile::encodeName(path)});
    gate.release();
    std::size_t lines = 0;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        lines = std::size_t(f.readAll().count('\n'));
    }
    QFile status(QStringLiteral("/proc/self/status"));
    QVERIFY(status.open(QIODevice::ReadOnly));
    qint64 mappedKiB = -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            mappedKiB = line.mid(7).trimmed().split(' ').value(0).toLongLong();
    QVERIFY(mappedKiB > 0);
    struct rlimit limit;
    QCOMPARE(getrlimit(RLIMIT_AS, &limit), 0);
    limit.rlim_cur = rlim_t(mappedKiB) * 1024 +
                     rlim_t(qEnvironmentVariableIntValue("QM_TEST_LIMIT_ROOM_MIB")) * 1024 * 1024;
    QCOMPARE(setrlimit(RLIMIT_AS, &limit), 0);
    press();
    if (merges) {
        QVERIFY(shown.isEmpty());
        QCOMPARE(form->Memo_Txt->lineCount(), lines);
        QCOMPARE(panel(1), QStringLiteral("共:%1行").arg(lines));
    } else {
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, kFailure);
        QCOMPARE(memoText(), std::string());
    }
    // The program goes on: the window still takes a click.
    QVERIFY(form->批量读取->isEnabled());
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
