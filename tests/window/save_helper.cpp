// SPDX-License-Identifier: GPL-3.0-or-later
// Saves a text the way the program does, in a process of its own, for the tests that need
// another user (run through setpriv) or a save that is killed halfway:
//   save_helper save <path> <text>          the text, in windows-1252
//   save_helper big <path> <MiB>            that much Chinese text in GBK; prints "started" first
//   save_helper pause <path> <MiB> <part>   the same, but once the given part (0 to 1) of the
//                                           save is done, prints "paused" and waits for a line
//                                           on its input (or a kill) before it goes on
// Exits 0 when saved; otherwise prints "create: <reason>" or "write: <reason>" and exits 1.
// Either way, its peak resident memory in KiB goes to the error output.
#include "text/encoding/CodePage.h"
#include "text/io/FileReplace.h"
#include "text/io/TextSave.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const std::string mode = argv[1];
    std::string text;
    std::unique_ptr<qm::CodePage> codePage;
    qm::ReplaceControl control;
    if (mode == "save" && argc == 4) {
        text = argv[3];
        codePage = qm::CodePage::open("windows-1252");
    } else if ((mode == "big" && argc == 4) || (mode == "pause" && argc == 5)) {
        const std::size_t size = std::size_t(std::atoi(argv[3])) << 20;
        const std::string line = "\xE5\x90\x88\xE5\xB9\xB6\xE7\xBB\x93\xE6\x9E\x9C text line\r\n";
        while (text.size() < size)
            text += line;
        codePage = qm::CodePage::open("GBK");
        if (mode == "pause") {
            const double part = std::atof(argv[4]);
            control.progress = [part, paused = false](double done) mutable {
                if (paused || done < part)
                    return;
                paused = true;
                std::printf("paused\n");
                std::fflush(stdout);
                char line[16];
                if (!std::fgets(line, sizeof line, stdin))
                    std::exit(3);
            };
        } else {
            std::printf("started\n");
            std::fflush(stdout);
        }
    } else {
        return 2;
    }
    int status = 0;
    try {
        qm::saveText(argv[2], text, *codePage, control);
    } catch (const qm::ReplaceError& error) {
        std::printf("%s: %s\n", error.kind() == qm::ReplaceError::Kind::Create ? "create" : "write",
                    error.reason().c_str());
        status = 1;
    }
    struct rusage usage;
    if (::getrusage(RUSAGE_SELF, &usage) == 0)
        std::fprintf(stderr, "%ld\n", usage.ru_maxrss);
    return status;
}
