// SPDX-License-Identifier: GPL-3.0-or-later
// 8: a long merge through the window: the click to the first paint of the progress (after its
// half-second delay), the longest time the window's thread goes without handling events while
// it merges, and the cancel to the empty text area. 9: a folder whose files cannot fit fails
// before it is read. Times in milliseconds against their targets.
#include "BenchWindow.h"
#include "Figures.h"

#include "Application.h"
#include "Memo.h"
#include "MergeRun.h"
#include "MessageBox.h"
#include "Unit1.h"
#include "Unit_Function.h"
#include "system/SystemMemory.h"
#include "text/lines/MergeEngine.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace bench {
namespace {

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Records when an object first gets a paint event.
class FirstPaint : public QObject
{
public:
    Clock::time_point at{};
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && at == Clock::time_point{})
            at = Clock::now();
        return false;
    }
};

void runLiveMerge(Run& run)
{
    std::printf("8. A long merge through the window (offscreen)\n");
    const Corpus c = makeCorpus(run.root + "/live", "l", run.quick() ? 20 : 200,
                                run.quick() ? 20000 : 2500000, 0, Form::Utf8WithMark, 4, 5, run.gbk);
    listCorpus(c);
    TForm1& form = *run.form;

    // The window's thread: the longest gap between ticks of a 5 ms timer while it merges.
    double longestGap = 0;
    Clock::time_point lastTick;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longestGap = std::max(longestGap, std::chrono::duration<double, std::milli>(now - lastTick).count());
        lastTick = now;
    });

    FirstPaint paint;
    MergeRun::progressShown = [&](QProgressDialog& progress) { progress.installEventFilter(&paint); };
    form.Memo_Txt->Clear();
    Application->ProcessMessages();
    const auto clicked = Clock::now();
    lastTick = clicked;
    ticks.start();
    press(form);
    ticks.stop();
    const double pressMs = msSince(clicked);
    const double toPaint = paint.at == Clock::time_point{}
                               ? pressMs
                               : std::chrono::duration<double, std::milli>(paint.at - clicked).count();
    std::printf("  %zu files, %.1f MB; the press %.0f ms; the progress painted %.1f ms after the click\n",
                c.paths.size(), mb(c.fileBytes), pressMs, toPaint);
    form.Memo_Txt->Clear();
    Application->ProcessMessages();

    // Cancel a while after the progress shows, which here it does early: well before the merge
    // could end, however fast it is.
    Clock::time_point cancelled{};
    const auto delay = MergeRun::progressDelay;
    MergeRun::progressDelay = std::chrono::milliseconds(100);
    MergeRun::progressShown = [&](QProgressDialog& progress) {
        QTimer::singleShot(run.quick() ? 0 : 50, &progress, [&] {
            cancelled = Clock::now();
            progress.findChild<QPushButton*>()->click();
        });
    };
    press(form);
    MergeRun::progressDelay = delay;
    MergeRun::progressShown = nullptr;
    const double cancelMs = cancelled == Clock::time_point{} ? 0 : msSince(cancelled);
    if (!run.quick() && cancelled == Clock::time_point{})
        die("the merge ended before it was cancelled");
    if (!run.quick() && !form.Memo_Txt->utf8Text().empty())
        die("the text area is not empty after the cancel");
    std::printf("  cancel to the empty text area %.1f ms\n", cancelMs);
    std::filesystem::remove_all(c.folder);
    run.pressed = false;

    verdict("8. click to progress painted, past the 500 ms delay, ms", toPaint - 500, 100, true);
    verdict("8. longest time without handling events, ms", longestGap, 50, true);
    verdict("8. cancel to the empty text area, ms", cancelMs, 200, true);
}

// Sparse files that the memory rule refuses whatever comes before them.
void runFailFast(Run& run)
{
    std::printf("9. A folder whose files cannot fit in memory (sparse files)\n");
    const std::string folder = run.root + "/huge";
    std::filesystem::create_directories(folder);
    // Half as large again as the room allows, so that memory freed meanwhile by other programs
    // of a busy machine cannot make them fit.
    const std::size_t fits = qm::availableMemoryBytes() / qm::MemoryRule::kFileFactor;
    const std::size_t each = fits + fits / 2 + (std::size_t(1) << 20);
    for (int i = 0; i < 2; ++i) {
        const std::string path = folder + "/h" + std::to_string(i) + ".txt";
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, off_t(each)) != 0)
            die("cannot make the sparse file %s", path.c_str());
        ::close(fd);
    }
    Corpus c;
    c.folder = folder;
    c.paths = {folder + "/h0.txt", folder + "/h1.txt"};
    listCorpus(c);
    std::vector<qm::MessageRequest> shown;
    qm::MessageBox::setHandler([&](const qm::MessageRequest& r) { shown.push_back(r); });
    const double ms = timed([&] { run.form->批量读取Click(); }) * 1e3;
    qm::MessageBox::setHandler([](const qm::MessageRequest&) {});
    if (shown.size() != 1)
        die("the folder that cannot fit showed %zu messages", shown.size());
    std::printf("  2 files of %.1f GB each (the room %.1f GB); failed after %.1f ms\n", double(each) / 1e9,
                double(qm::availableMemoryBytes()) / 1e9, ms);
    std::filesystem::remove_all(folder);
    run.pressed = false;
    verdict("9. a folder that cannot fit fails, ms", ms, 100, true);
}

} // namespace

QM_BENCH_FIGURE(8, Stage::Window, false, runLiveMerge);
QM_BENCH_FIGURE(9, Stage::Window, false, runFailFast);

} // namespace bench
