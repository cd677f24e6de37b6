#include "MergeRun.h"

#include "Application.h"
#include "SystemMemory.h"

#include <QEventLoop>
#include <QProgressBar>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>

#include <limits>
#include <thread>

namespace {

constexpr int kProgressSteps = 1000;
constexpr std::chrono::milliseconds kProgressTick{40};

} // namespace

MergeRun::MergeRun(QWidget& window, TMemo& memo)
    : window_(window), memo_(memo), focus_(QApplication::focusWidget())
{
    // The controls, not the window: a disabled window would disable its dialogs too. The status
    // bar takes no input and keeps its look.
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() || qobject_cast<QStatusBar*>(child) || !child->isEnabled())
            continue;
        child->setEnabled(false);
        blocked_.emplace_back(child);
    }
}

MergeRun::~MergeRun()
{
    for (const QPointer<QWidget>& child : blocked_)
        if (child)
            child->setEnabled(true);
    if (focus_ && focus_->isEnabled() && window_.isVisible())
        focus_->setFocus();
}

qm::MergeEnd MergeRun::run(const FileNameList& files, const qm::InputCodePages& codePages)
{
    std::vector<std::string> paths;
    paths.reserve(std::size_t(files.size()));
    for (const QByteArray& path : files)
        paths.emplace_back(path.constData(), std::size_t(path.size()));
    std::unique_ptr<TMemo::Replacement> replacement = memo_.beginReplacement();

    QProgressDialog progress(QStringLiteral("正在批量合并文本内容..."), QStringLiteral("取消"), 0,
                             kProgressSteps, &window_);
    // A bar of its own, set directly: the dialog's setValue() handles events when it is modal.
    auto* bar = new QProgressBar(&progress);
    bar->setRange(0, kProgressSteps);
    bar->setValue(0);
    progress.setBar(bar);
    progress.setWindowTitle(Application->Title);
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setMinimumDuration(std::numeric_limits<int>::max());
    QObject::connect(&progress, &QProgressDialog::canceled, [this] { stop(); });
    QObject::connect(&progress, &QDialog::rejected, [this] { stop(); });

    QTimer showProgress;
    showProgress.setSingleShot(true);
    QObject::connect(&showProgress, &QTimer::timeout, [&] {
        if (stop_.load())
            return;
        progress.show();
        if (progressShown)
            progressShown(progress);
    });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const std::uint64_t total = total_.load(std::memory_order_relaxed);
        const std::uint64_t read = read_.load(std::memory_order_relaxed);
        if (total > 0)
            bar->setValue(int(read * kProgressSteps / total));
    });

    QEventLoop loop;
    std::atomic<bool> ended{false};
    qm::MergeEnd end = qm::MergeEnd::Failed;
    std::thread worker([&] {
        end = merge(paths, codePages, replacement);
        ended.store(true);
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    showProgress.start(progressDelay);
    tick.start(kProgressTick);
    loop.exec();
    // The loop also ends when the application quits (the window was closed).
    if (!ended.load())
        stop();
    worker.join();
    tick.stop();
    progress.hide();

    if (stop_.load())
        end = qm::MergeEnd::Cancelled;
    if (end == qm::MergeEnd::Done)
        memo_.finishReplacement(std::move(replacement));
    // Input that came meanwhile goes to the controls while they still take none.
    Application->ProcessMessages();
    return end;
}

qm::MergeEnd MergeRun::merge(const std::vector<std::string>& paths, const qm::InputCodePages& codePages,
                             std::unique_ptr<TMemo::Replacement>& replacement)
{
    qm::MergeObserver observer;
    observer.stop = &stop_;
    observer.progress = [this](std::uint64_t read, std::uint64_t total) {
        total_.store(total, std::memory_order_relaxed);
        read_.store(read, std::memory_order_relaxed);
        if (progressTold)
            progressTold(read, total);
    };
    observer.takeBlocks = [&replacement](std::vector<qm::ByteBuffer>& blocks, std::size_t expectedBytes) {
        if (!replacement->reserve(expectedBytes))
            return false;
        for (qm::ByteBuffer& block : blocks) {
            if (!replacement->append(block.data(), block.size()))
                return false;
            block.clear();
        }
        return true;
    };
    if (beforeReading)
        beforeReading(stop_);
    const qm::MergeLimits limits{TMemo::kMaxBytes, qm::availableMemoryBytes()};
    const qm::MergeEnd end = qm::mergeFiles(paths, codePages, limits, observer).end;
    // What will not be shown is dropped here, so that the window's thread does not give its
    // memory back.
    if (end != qm::MergeEnd::Done || stop_.load())
        replacement.reset();
    return end;
}
