// SPDX-License-Identifier: GPL-3.0-or-later
// Saves a text the way the program does, in a process of its own, for the tests that need
// another user (run through setpriv) or a save that is killed halfway:
//   save_helper save <path> <text>      the text, in windows-1252
//   save_helper big <path> <MiB>        that much Chinese text in GBK; prints "started" first
// Exits 0 when saved; otherwise prints "create: <reason>" or "write: <reason>" and exits 1.
#include "CodePage.h"
#include "FileReplace.h"
#include "TextSave.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string mode = argv[1];
    std::string text;
    std::unique_ptr<qm::CodePage> codePage;
    if (mode == "save") {
        text = argv[3];
        codePage = qm::CodePage::open("windows-1252");
    } else if (mode == "big") {
        const std::size_t size = std::size_t(std::atoi(argv[3])) << 20;
        const std::string line = "\xE5\x90\x88\xE5\xB9\xB6\xE7\xBB\x93\xE6\x9E\x9C text line\r\n";
        while (text.size() < size)
            text += line;
        codePage = qm::CodePage::open("GBK");
        std::printf("started\n");
        std::fflush(stdout);
    } else {
        return 2;
    }
    try {
        qm::saveText(argv[2], text, *codePage);
    } catch (const qm::ReplaceError& error) {
        std::printf("%s: %s\n", error.kind() == qm::ReplaceError::Kind::Create ? "create" : "write",
                    error.reason().c_str());
        return 1;
    }
    return 0;
}
