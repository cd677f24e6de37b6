// SPDX-License-Identifier: GPL-3.0-or-later
// "保存内容" while the save runs: its progress dialog, a cancel before and while the new text
// is written (the file then as it was), the window handling events while the save is held up
// as on a stalled file system, closing the window meanwhile, and errors thrown on the saving
// thread. The save is held by seams until the test has done what it does, so nothing here waits
// on a clock.
#include "TestFiles.h"
#include "TestMain.h"

#include "Memo.h"
#include "MessageBox.h"
#include "SaveDialog.h"
#include "SaveRun.h"
#include "Unit1.h"
#include "text/encoding/CodePage.h"
#include "text/io/FileReplace.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

using qm::test::entries;
using qm::test::readAll;
using qm::test::writeFile;

QByteArray oldBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int k = 0; k < size; ++k)
        bytes[k] = char('A' + k % 23);
    return bytes;
}

void waitFor(const std::atomic<bool>& flag, const std::atomic<bool>& stop)
{
    while (!flag.load() && !stop.load())
        std::this_thread::yield();
}

} // namespace

class SaveRunTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void progressShowsWhileItRuns();
    void cancel_data();
    void cancel();
    void windowHandlesEventsWhileHeldUp();
    void closeDuringSave();
    void frozenFileSystem_data();
    void frozenFileSystem();
    void errorOnTheSavingThread();

private:
    void save(const QString& path)
    {
        nextName = path;
        form->Button1->click();
    }
    // The file to save over, with a second name when it is to be written in place.
    QString oldFile(bool inPlace, int size);

    QTemporaryDir dir;
    QList<qm::MessageRequest> shown;
    std::optional<QString> nextName;
    std::atomic<bool> released{false};
    std::unique_ptr<qm::CodePage> gbk = qm::CodePage::open("GBK");
    std::unique_ptr<TForm1> form;
};

void SaveRunTest::init()
{
    shown.clear();
    released.store(false);
    qm::MessageBox::setHandler([this](const qm::MessageRequest& r) { shown << r; });
    qm::SaveDialog::setHandler([this](const qm::SaveDialogRequest&) { return nextName; });
    SaveRun::progressDelay = std::chrono::milliseconds(0);
    form = std::make_unique<TForm1>(*gbk);
    form->show();
}

void SaveRunTest::cleanup()
{
    released.store(true);
    form.reset();
    SaveRun::progressDelay = std::chrono::milliseconds(500);
    SaveRun::beforeSaving = nullptr;
    SaveRun::progressShown = nullptr;
    SaveRun::progressTold = nullptr;
    qm::MessageBox::setHandler(nullptr);
    qm::SaveDialog::setHandler(nullptr);
    for (const QString& name : entries(dir.path()))
        QFile::remove(dir.path() + u'/' + name);
}

QString SaveRunTest::oldFile(bool inPlace, int size)
{
    const QString path = dir.path() + "/a.txt";
    writeFile(path, oldBytes(size));
    if (inPlace)
        ::link(QFile::encodeName(path).constData(), QFile::encodeName(dir.path() + "/b.txt").constData());
    return path;
}

void SaveRunTest::progressShowsWhileItRuns()
{
    const QString path = dir.path() + "/new.txt";
    bool sawProgress = false, controlsBlocked = false;
    SaveRun::beforeSaving = [this](const std::atomic<bool>& stop) { waitFor(released, stop); };
    SaveRun::progressShown = [&](QProgressDialog& progress) {
        sawProgress = progress.isVisible();
        QCOMPARE(progress.labelText(), QStringLiteral("正在保存文本内容..."));
        QCOMPARE(progress.windowTitle(), QStringLiteral("Quillmere"));
        QVERIFY(progress.findChild<QPushButton*>());
        controlsBlocked = !form->Memo_Txt->isEnabled() && !form->Button1->isEnabled();
        released.store(true);
    };
    form->Memo_Txt->setUtf8Text("saved text\r\n");
    save(path);
    QVERIFY(sawProgress);
    QVERIFY(controlsBlocked);
    QVERIFY(shown.isEmpty());
    QCOMPARE(readAll(path), QByteArray("saved text\r\n"));
    QVERIFY(form->Memo_Txt->isEnabled() && form->Button1->isEnabled());
}

void SaveRunTest::cancel_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<QString>("when"); // before the file is touched, while backing it up, writing
    QTest::addColumn<int>("oldMiB");
    QTest::addColumn<double>("heldFrom"); // of the whole, in place the backup first
    QTest::addColumn<double>("heldUntil");
    QTest::newRow("by rename, before") << false << "before" << 8 << 0.0 << 0.0;
    QTest::newRow("in place, before") << true << "before" << 8 << 0.0 << 0.0;
    // 64 MiB backed up in pieces of 32 MiB, then 32 MiB of text: the first piece is at a third.
    QTest::newRow("in place, while backing up") << true << "backup" << 64 << 0.0 << 0.6;
    QTest::newRow("by rename, while writing") << false << "writing" << 8 << 0.1 << 1.0;
    // 8 MiB backed up, then 32 MiB of text: the text from a fifth on.
    QTest::newRow("in place, while writing") << true << "writing" << 8 << 0.3 << 1.0;
}

// The cancel button is clicked once the bar shows the new text going in (or at once); the
// saving thread is held until then, and the file is as it was afterwards.
void SaveRunTest::cancel()
{
    QFETCH(bool, inPlace);
    QFETCH(QString, when);
    QFETCH(int, oldMiB);
    QFETCH(double, heldFrom);
    QFETCH(double, heldUntil);
    const int oldSize = oldMiB << 20;
    const QString path = oldFile(inPlace, oldSize);
    const QStringList listed = entries(dir.path());
    std::string text;
    while (text.size() < (32u << 20))
        text += "\xE5\x90\x88\xE5\xB9\xB6 line of text\r\n";
    form->Memo_Txt->setUtf8Text(text);

    // The saving thread waits for the cancel before the file is touched, or once the save has
    // come between the two parts.
    std::atomic<bool> held{false};
    if (when != "before")
        SaveRun::progressTold = [&](double done, const std::atomic<bool>& stop) {
            if (done > heldFrom && done < heldUntil && !held.load()) {
                held.store(true);
                waitFor(released, stop);
            }
        };
    else
        SaveRun::beforeSaving = [&](const std::atomic<bool>& stop) {
            held.store(true);
            waitFor(released, stop);
        };
    SaveRun::progressShown = [&](QProgressDialog& progress) {
        auto* poll = new QTimer(&progress);
        QObject::connect(poll, &QTimer::timeout, &progress, [&, poll] {
            if (held.load()) {
                poll->stop();
                progress.findChild<QPushButton*>()->click();
            }
        });
        poll->start(1);
    };
    save(path);
    QVERIFY(held.load());
    QVERIFY(shown.isEmpty());
    QVERIFY(readAll(path) == oldBytes(oldSize));
    QCOMPARE(entries(dir.path()), listed);
    QVERIFY(form->Memo_Txt->isEnabled());
}

void SaveRunTest::windowHandlesEventsWhileHeldUp()
{
    const QString path = oldFile(true, 1000);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 20)
            released.store(true);
    });
    // As on a frozen file system: the saving thread does not come back until let go.
    SaveRun::beforeSaving = [&](const std::atomic<bool>&) {
        while (!released.load())
            std::this_thread::yield();
    };
    timer.start(1);
    form->Memo_Txt->setUtf8Text("new");
    save(path);
    QVERIFY(ticks >= 20);
    QCOMPARE(readAll(path), QByteArray("new"));
}

void SaveRunTest::closeDuringSave()
{
    const QString path = oldFile(true, 5000);
    const QStringList listed = entries(dir.path());
    bool hiddenAtOnce = false;
    SaveRun::beforeSaving = [this](const std::atomic<bool>& stop) { waitFor(released, stop); };
    SaveRun::progressShown = [&](QProgressDialog&) {
        // The close is put off until the save has stopped; the window goes at once.
        QVERIFY(!form->close());
        hiddenAtOnce = !form->isVisible();
    };
    form->Memo_Txt->setUtf8Text("never saved");
    save(path);
    QVERIFY(hiddenAtOnce);
    QVERIFY(!form->isVisible());
    QVERIFY(shown.isEmpty());
    QVERIFY(readAll(path) == oldBytes(5000));
    QCOMPARE(entries(dir.path()), listed);
}

namespace {

bool runs(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A small ext4 file system of its own, mounted through a loop device, where the test may.
class LoopDisk
{
public:
    explicit LoopDisk(const QString& folder) : image_(folder + "/disk.img"), mount_(folder + "/mnt")
    {
        QFile image(image_);
        mounted_ = image.open(QIODevice::WriteOnly) && image.resize(qint64(64) << 20) &&
                   (image.close(), runs("mkfs.ext4", {"-q", image_})) && QDir(folder).mkdir("mnt") &&
                   runs("mount", {"-o", "loop", image_, mount_});
    }
    ~LoopDisk()
    {
        if (mounted_) {
            thaw();
            runs("umount", {mount_});
        }
    }
    bool mounted() const { return mounted_; }
    const QString& path() const { return mount_; }
    // With a thaw of its own 30 s on, should this test die before it thaws the file system.
    bool freeze()
    {
        return runs("fsfreeze", {"-f", mount_}) &&
               QProcess::startDetached("sh", {"-c", "sleep 30; fsfreeze -u \"$0\" 2>/dev/null", mount_});
    }
    void thaw() { runs("fsfreeze", {"-u", mount_}); }

private:
    QString image_, mount_;
    bool mounted_ = false;
};

} // namespace

// A file system that takes no write until it is thawed: the window goes on handling events, the
// window can be closed meanwhile, and once the file system thaws the save stops with the file
// as it was.
void SaveRunTest::frozenFileSystem_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("by rename") << false;
    QTest::newRow("in place") << true;
}

void SaveRunTest::frozenFileSystem()
{
    QFETCH(bool, inPlace);
#if defined(__SANITIZE_THREAD__)
    QSKIP("ThreadSanitizer cannot follow the processes that make and freeze the file system");
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    QSKIP("ThreadSanitizer cannot follow the processes that make and freeze the file system");
#endif
#endif
    if (::geteuid() != 0)
        QSKIP("only root mounts and freezes a file system");
    QTemporaryDir base;
    LoopDisk disk(base.path());
    if (!disk.mounted())
        QSKIP("no loop device or mkfs.ext4 here");
    const QString path = disk.path() + "/a.txt";
    writeFile(path, oldBytes(65536));
    if (inPlace)
        QCOMPARE(::link(QFile::encodeName(path).constData(),
                        QFile::encodeName(disk.path() + "/b.txt").constData()),
                 0);
    const QStringList listed = entries(disk.path());
    ::sync();
    QVERIFY(disk.freeze());
    int ticksWhileFrozen = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        if (++ticksWhileFrozen == 50) {
            QVERIFY(!form->close());
            QTimer::singleShot(20, [&] { disk.thaw(); });
        }
    });
    SaveRun::progressShown = [&](QProgressDialog&) { ticks.start(2); };
    form->Memo_Txt->setUtf8Text("never saved");
    save(path);
    disk.thaw();
    QVERIFY(ticksWhileFrozen >= 50);
    QVERIFY(!form->isVisible());
    QVERIFY(shown.isEmpty());
    QVERIFY(readAll(path) == oldBytes(65536));
    QCOMPARE(entries(disk.path()), listed);
}

void SaveRunTest::errorOnTheSavingThread()
{
    // Reported on the window's thread, through the default error report.
    SaveRun::beforeSaving = [](const std::atomic<bool>&) {
        throw std::runtime_error("no memory for a piece");
    };
    const QString path = oldFile(false, 100);
    form->Memo_Txt->setUtf8Text("x");
    save(path);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("no memory for a piece."));
    QVERIFY(readAll(path) == oldBytes(100));

    // A folder that is missing, as before.
    SaveRun::beforeSaving = nullptr;
    shown.clear();
    save(dir.path() + "/missing/a.txt");
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("Cannot create file \"%1\". No such file or directory.")
                                .arg(dir.path() + "/missing/a.txt"));
}

QM_TEST_MAIN(SaveRunTest)
#include "tst_save_run.moc"
