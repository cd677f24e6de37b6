// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command, `quillmere`: starts the window's program in its place with the
// allocator asking for huge pages (see HugePages.h). It loads no Qt, so the setting, which must
// be in the environment when a process starts, costs the start of this small file instead of a
// second load of the window's libraries.
#include "system/HugePages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int, char** argv)
{
    const std::string tried = qm::startWithHugePages(QM_PROGRAM_FILE, argv);
    const int error = errno;
    std::fprintf(stderr, "quillmere: cannot start %s: %s\n", tried.c_str(), std::strerror(error));
    return 127;
}
