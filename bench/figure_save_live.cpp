// SPDX-License-Identifier: GPL-3.0-or-later
// 16: a 1 GB save through the window, over a new file (by rename) and over a file with a second
// name (in place, its old gigabyte backed up first): the longest time the window's thread goes
// without handling events while it saves, in milliseconds against its target.
#include "BenchWindow.h"
#include "Figures.h"

#include "Application.h"
#include "Memo.h"
#include "MessageBox.h"
#include "SaveDialog.h"
#include "Unit1.h"

#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace bench {
namespace {

// The longest gap between ticks of a 5 ms timer, and the whole time, of one press of "保存内容".
std::pair<double, double> timedSave(TForm1& form)
{
    double longestGap = 0;
    Clock::time_point lastTick;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longestGap = std::max(longestGap, std::chrono::duration<double, std::milli>(now - lastTick).count());
        lastTick = now;
    });
    Application->ProcessMessages();
    const auto clicked = Clock::now();
    lastTick = clicked;
    ticks.start();
    form.Button1->click();
    ticks.stop();
    const auto now = Clock::now();
    longestGap = std::max(longestGap, std::chrono::duration<double, std::milli>(now - lastTick).count());
    return {longestGap, std::chrono::duration<double, std::milli>(now - clicked).count()};
}

void runLiveSave(Run& run)
{
    const std::size_t bytes = run.quick() ? std::size_t(4) << 20 : std::size_t(1) << 30;
    std::printf("16. A %.0f MB save through the window (offscreen), in GBK\n", mb(bytes));
    TForm1 form(run.gbk);
    form.show();
    {
        const std::string line = "\xE5\x90\x88\xE5\xB9\xB6\xE7\xBB\x93\xE6\x9E\x9C text line of the save\r\n";
        std::string text;
        text.reserve(bytes + line.size());
        while (text.size() < bytes)
            text += line;
        form.Memo_Txt->setUtf8Text(text);
    }
    const std::string target = run.root + "/saved-live.txt", second = run.root + "/saved-live-2.txt";
    qm::SaveDialog::setHandler([&](const qm::SaveDialogRequest&) {
        return std::optional<QString>(QFile::decodeName(target.c_str()));
    });
    std::vector<qm::MessageRequest> shown;
    qm::MessageBox::setHandler([&](const qm::MessageRequest& r) { shown.push_back(r); });

    ::unlink(target.c_str());
    const auto [renameGap, renameMs] = timedSave(form);
    if (::link(target.c_str(), second.c_str()) != 0)
        die("cannot link %s", second.c_str());
    const auto [inPlaceGap, inPlaceMs] = timedSave(form);
    qm::SaveDialog::setHandler(nullptr);
    qm::MessageBox::setHandler([](const qm::MessageRequest&) {});
    if (!shown.empty())
        die("the save showed: %s", qPrintable(shown.front().text));
    ::unlink(target.c_str());
    ::unlink(second.c_str());
    std::printf("  new file (by rename): the save %.0f ms, longest without events %.1f ms\n", renameMs,
                renameGap);
    std::printf(
        "  second name (in place, backed up first): the save %.0f ms, longest without events %.1f ms\n",
        inPlaceMs, inPlaceGap);
    verdict("16. longest time without handling events, save by rename, ms", renameGap, 50, true);
    verdict("16. longest time without handling events, save in place, ms", inPlaceGap, 50, true);
}

} // namespace

QM_BENCH_FIGURE(16, Stage::Window, false, runLiveSave);

} // namespace bench
