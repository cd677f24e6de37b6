// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchWindow.h"

#include <algorithm>

#include "Application.h"
#include "Memo.h"
#include "MessageBox.h"
#include "StyleManager.h"
#include "Unit1.h"
#include "Unit_Function.h"

#include <QAccessible>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {
// Holds each message box request caught by the handler that makeWindow sets. press empties it
// before the click and ends the run if the click added one.
std::vector<qm::MessageRequest> messagesShown;
} // namespace

void setUpApplicationLook()
{
    Application->Title = QStringLiteral("Quillmere");
    TStyleManager::TrySetStyle(QStringLiteral("Luna"), false);
}

void listCorpus(const Corpus& c)
{
    // Sets the program's globals FolderPath (with a trailing slash) and FileList, as choosing the
    // folder does, through the program's own scan for "*.txt".
    FolderPath = QFile::decodeName(QByteArray::fromStdString(c.folder)) + u'/';
    auto list = std::make_unique<FileNameList>();
    ScanFolderFiles(FolderPath, *list, QStringLiteral("*.txt"));
    // If the count differs from c.paths, for instance because the folder holds a file that is not
    // .txt, the run ends before any measurement.
    if (std::size_t(list->size()) != c.paths.size())
        die("the scan found %lld files, not %zu", (long long)list->size(), c.paths.size());
    FileList = std::move(list);
}

std::unique_ptr<TForm1> makeWindow(const qm::CodePage& codePage)
{
    // Message boxes go into messagesShown instead of being shown. The handler stays in place after
    // this function returns.
    qm::MessageBox::setHandler([](const qm::MessageRequest& r) { messagesShown.push_back(r); });
    auto form = std::make_unique<TForm1>(codePage);
    form->show();
    // Handles the events from showing the window, so they fall outside any later timing.
    Application->ProcessMessages();
    return form;
}

void press(TForm1& form)
{
    messagesShown.clear();
    form.批量读取Click();
    if (!messagesShown.empty())
        die("the press showed \"%s\"", qPrintable(messagesShown.front().text));
}

int runChild(const std::string& mode, const std::string& folder, int argc, char** argv)
{
    // Offscreen unless the caller chose the platform: figure 7 also presses in its X server.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto codePage = qm::CodePage::open("GBK");
    TApplication app(argc, argv);
    setUpApplicationLook();
    Corpus c;
    c.folder = folder;
    // Every entry of the folder is counted, so listCorpus ends the run if the folder holds
    // anything besides the corpus's .txt files.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        c.paths.push_back(e.path().string());
    auto form = makeWindow(*codePage);
    listCorpus(c);
    if (mode == "timed" || mode == "timed-reader") {
        // The press of the folder, as figure 7 compares it: the first press of this process, and
        // the median of the 3 after it.
        // With "timed-reader", as if a screen reader listened and had asked for the text's
        // length before the press and after it.
        const bool reader = mode == "timed-reader";
        // Announcements go to a handler that drops them; it is cleared again before the function
        // returns.
        if (reader)
            qm::ReaderAnnouncements::setHandler([](QAccessibleEvent*) {});
        QAccessibleTextInterface* text =
            reader ? QAccessible::queryAccessibleInterface(form->Memo_Txt)->textInterface() : nullptr;
        std::vector<double> ms;
        // There are four rounds, each starting from an emptied text area. ms[0] is the first
        // press, and sorting ms[1..3] puts their median at ms[2]: for 30, 12, 10 and 11 ms it
        // prints 11 ms and the first press as 30 ms.
        for (int round = 0; round < 4; ++round) {
            form->Memo_Txt->Clear();
            Application->ProcessMessages();
            if (text)
                text->characterCount();
            const double t = timed([&] {
                                 press(*form);
                                 if (text)
                                     text->characterCount();
                             }) *
                             1e3;
            ms.push_back(t);
        }
        const double first = ms[0];
        std::sort(ms.begin() + 1, ms.end());
        std::printf("press %.1f ms, %zu bytes; the first press %.1f ms\n", ms[2],
                    form->Memo_Txt->utf8Text().size(), first);
        qm::ReaderAnnouncements::setHandler(nullptr);
        return 0;
    }
    if (mode == "press") {
        press(*form);
        Application->ProcessMessages();
    }
    const long peak = maxRssKb(); // before anything else can add to it
    std::printf("%ld %zu\n", peak, form->Memo_Txt->utf8Text().size());
    return 0;
}

ChildFigures spawnChild(const char* mode, const std::string& folder)
{
    int out[2];
    // Both ends carry O_CLOEXEC. dup2 makes a copy without that flag, so the child's stdout
    // survives execv while the pipe's own descriptors close.
    if (::pipe2(out, O_CLOEXEC) != 0)
        die("pipe: %s", std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0)
        die("fork: %s", std::strerror(errno));
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        // /proc/self/exe runs this same program again. If execv fails, the child exits with 127,
        // which the parent reports as a failure.
        const char* args[] = {"bench_quillmere", "--child", mode, folder.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char**>(args));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string reply;
    char buf[256];
    ssize_t n;
    // The parent reads to end of file before waiting, so a child that writes more than the pipe
    // holds cannot block forever; EINTR retries the read.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            reply.append(buf, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildFigures f;
    // The child must exit normally with status 0 and print a long and a size. Anything else ends
    // the run, showing the raw status and what the child printed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(reply.c_str(), "%ld %zu", &f.maxRssKb, &f.textBytes) != 2)
        die("the %s child failed (status %d, said \"%s\")", mode, status, reply.c_str());
    return f;
}

} // namespace bench
