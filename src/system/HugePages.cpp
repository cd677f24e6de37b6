// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/HugePages.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qm {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kSmallPage = 4096;
constexpr const char* kTunable = "glibc.malloc.hugetlb";
// Set in the restarted process: the earlier GLIBC_TUNABLES value after a '=', or empty when it
// was unset.
constexpr const char* kRestarted = "QM_HUGEPAGES_RESTARTED";

} // namespace

bool hugePagesAvailable(const std::string& root)
{
    // Read with the C library alone: the command that starts the program links no more.
    const int fd =
        ::open((root + "/sys/kernel/mm/transparent_hugepage/enabled").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf - 1)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (n <= 0)
        return false;
    const std::string_view mode(buf, std::size_t(n));
    const std::string_view line = mode.substr(0, mode.find('\n'));
    return line.find("[always]") != std::string_view::npos ||
           line.find("[madvise]") != std::string_view::npos;
}

namespace {

// Gives `advice` for the whole pages of `page` bytes inside [data, data + size); false when there
// are none or the kernel does not take it.
bool advise(void* data, std::size_t size, std::size_t page, int advice)
{
    const auto from = reinterpret_cast<std::uintptr_t>(data);
    if (size < page || from > UINTPTR_MAX - size)
        return false;
    const std::uintptr_t start = (from + page - 1) & ~(page - 1);
    const std::uintptr_t end = (from + size) & ~(page - 1);
    if (end <= start)
        return false;
    return ::madvise(reinterpret_cast<void*>(start), end - start, advice) == 0;
}

} // namespace

bool adviseHugePages(void* data, std::size_t size)
{
    return advise(data, size, kHugePage, MADV_HUGEPAGE);
}

bool adviseSmallPages(void* data, std::size_t size)
{
    return advise(data, size, kSmallPage, MADV_NOHUGEPAGE);
}

std::optional<std::string> tunablesWithHugePages(const char* current)
{
    const std::string setting = std::string(kTunable) + "=1";
    if (!current || !*current)
        return setting;
    // A value of the user's own for the same tunable is left as it is.
    const std::string value(current);
    std::size_t at = 0;
    while (at <= value.size()) {
        const std::size_t end = std::min(value.find(':', at), value.size());
        const std::string item = value.substr(at, end - at);
        if (item.compare(0, std::strlen(kTunable), kTunable) == 0 &&
            (item.size() == std::strlen(kTunable) || item[std::strlen(kTunable)] == '='))
            return std::nullopt;
        at = end + 1;
    }
    return value + ":" + setting;
}

namespace {

// The path /proc/self/exe names, without the " (deleted)" the kernel adds once the file is gone.
std::string ownFile()
{
    char buf[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (length <= 0)
        return {};
    std::string path(buf, std::size_t(length));
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0 &&
        ::access(path.c_str(), F_OK) != 0)
        path.resize(path.size() - deleted.size());
    return path;
}

bool sameFile(const char* a, const char* b)
{
    struct stat sa, sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Executes `file` with `args` in place of this process, through `route.loader` when it is set.
void execute(const StartRoute& route, const std::string& file, char** argv)
{
    std::vector<char*> args;
    if (!route.loader.empty()) {
        // The loader takes the program's name to show (argv[0]) apart from the file it runs.
        args = {const_cast<char*>(route.loader.c_str()), const_cast<char*>("--argv0"), argv[0],
                const_cast<char*>(file.c_str())};
        for (char** a = argv + 1; *a; ++a)
            args.push_back(*a);
        args.push_back(nullptr);
        ::execv(route.loader.c_str(), args.data());
    } else {
        ::execv(file.c_str(), argv);
    }
}

// The GLIBC_TUNABLES to start with and the marker for the started program, or nothing when the
// allocator's setting is not to be made.
struct Setting
{
    std::string tunables;
    std::string earlier; // the marker's value
};

std::optional<Setting> wantedSetting()
{
    if (!hugePagesAvailable())
        return std::nullopt;
    const char* current = std::getenv("GLIBC_TUNABLES");
    std::optional<std::string> tunables = tunablesWithHugePages(current);
    if (!tunables)
        return std::nullopt;
    return Setting{std::move(*tunables), current ? std::string("=") + current : std::string()};
}

bool applySetting(const Setting& setting)
{
    return ::setenv(kRestarted, setting.earlier.c_str(), 1) == 0 &&
           ::setenv("GLIBC_TUNABLES", setting.tunables.c_str(), 1) == 0;
}

// Puts the environment back as it was before applySetting, keeping errno.
void undoSetting(const Setting& setting)
{
    const int saved = errno;
    if (!setting.earlier.empty())
        ::setenv("GLIBC_TUNABLES", setting.earlier.c_str() + 1, 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
    ::unsetenv(kRestarted);
    errno = saved;
}

} // namespace

std::optional<StartRoute> startRoute()
{
    // The kernel gives a program its interpreter's base address; none when the loader itself was
    // executed, which then runs the program named after it. It puts that name where the kernel
    // puts the executed file's (AT_EXECFN).
    if (::getauxval(AT_BASE) == 0) {
        const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
        std::string loader = ownFile();
        if (!name || !*name || loader.empty())
            return std::nullopt;
        // The name as the loader was given it: through a symbolic link, or relative.
        char resolved[PATH_MAX];
        return StartRoute{::realpath(name, resolved) ? resolved : name, std::move(loader)};
    }
    std::string self = ownFile();
    if (self.empty())
        return std::nullopt;
    return StartRoute{std::move(self), {}};
}

void restartWithHugePages(char** argv)
{
    if (const char* restarted = std::getenv(kRestarted)) {
        if (*restarted == '=')
            ::setenv("GLIBC_TUNABLES", restarted + 1, 1);
        else
            ::unsetenv("GLIBC_TUNABLES");
        ::unsetenv(kRestarted);
        return;
    }
    if (!argv || !argv[0])
        return;
    const std::optional<Setting> setting = wantedSetting();
    if (!setting)
        return;
    // By its own path rather than /proc/self/exe, which would name the process "exe"; only while
    // that path still names this program (not once it was moved away, deleted or replaced).
    const std::optional<StartRoute> route = startRoute();
    if (!route)
        return;
    const bool stillThere = route->loader.empty() ? sameFile(route->self.c_str(), "/proc/self/exe")
                                                  : ::access(route->self.c_str(), R_OK) == 0;
    if (!stillThere || !applySetting(*setting))
        return;
    execute(*route, route->self, argv);
    // Not restarted: go on as it is, with the environment as it was.
    undoSetting(*setting);
}

std::string startWithHugePages(const std::string& program, char** argv)
{
    const std::optional<StartRoute> route = startRoute();
    if (!route || !argv || !argv[0]) {
        errno = ENOENT;
        return program;
    }
    std::string file = program;
    if (file.empty() || file[0] != '/') {
        const std::size_t slash = route->self.rfind('/');
        file = (slash == std::string::npos ? std::string() : route->self.substr(0, slash + 1)) + program;
    }
    const std::optional<Setting> setting = wantedSetting();
    if (setting && !applySetting(*setting))
        return file;
    execute(*route, file, argv);
    if (setting)
        undoSetting(*setting);
    return file;
}

} // namespace qm
