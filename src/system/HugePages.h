// SPDX-License-Identifier: GPL-3.0-or-later
// Fresh memory costs a page fault for every 4 KiB the first time it is written, which for the
// hundreds of megabytes of a big merged text is most of what showing it costs. Transparent huge
// pages take one fault for 2 MiB. Most systems give them only to memory that asks for them
// (madvise mode), so the program asks: for its own big blocks directly, and for the text area's
// buffer, which the editing component allocates, through the C library's allocator setting,
// which must be in the environment when the process starts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qm {

// Whether the kernel gives huge pages to memory that asks for them (the mode read from
// <root>/sys/kernel/mm/transparent_hugepage/enabled is "always" or "madvise").
bool hugePagesAvailable(const std::string& root = std::string());

// Asks for huge pages for the whole 2 MiB pages inside [data, data + size); nothing for
// smaller ranges. Only a hint: false when the kernel does not take it.
bool adviseHugePages(void* data, std::size_t size);

// Asks for ordinary pages only for the whole 4 KiB pages inside [data, data + size), whatever
// the allocator asked for. Only a hint: false when the kernel does not take it.
bool adviseSmallPages(void* data, std::size_t size);

// The GLIBC_TUNABLES value that also makes the allocator ask for huge pages, from the current
// value (null when unset); nothing when the current value already says how it should be.
std::optional<std::string> tunablesWithHugePages(const char* current);

// How this process was started, to start a program in its place: `self` is the file it runs
// (where it is now), `loader` the dynamic loader's path when the process was started through the
// loader (`ld-linux-x86-64.so.2 program ...`), which must then start the program again too (it
// may be on a file system that executes nothing); empty when it was not.
struct StartRoute
{
    std::string self;
    std::string loader;
};
std::optional<StartRoute> startRoute();

// Starts the program again, once, in place of this process, with the allocator asking for huge
// pages, when huge pages are available and the setting is not yet made; returns when it is not
// done (or cannot be: its file moved or deleted meanwhile). In the restarted process, or in a
// program started by startWithHugePages, it gives GLIBC_TUNABLES back its earlier value, so that
// programs started from it see the environment the user gave.
void restartWithHugePages(char** argv);

// Starts `program` (a path relative to the folder of this process's file, or absolute) in place
// of this process, with argv, with the allocator asking for huge pages as restartWithHugePages
// would, and by the same route this process took (through the loader if it was). Returns only
// when it cannot, with errno set and the file it tried.
std::string startWithHugePages(const std::string& program, char** argv);

} // namespace qm
