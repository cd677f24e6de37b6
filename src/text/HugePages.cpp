#include "HugePages.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/mman.h>
#include <unistd.h>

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
    std::ifstream in(root + "/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    if (!std::getline(in, mode))
        return false;
    return mode.find("[always]") != std::string::npos || mode.find("[madvise]") != std::string::npos;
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
    if (!argv || !argv[0] || !hugePagesAvailable())
        return;
    const char* current = std::getenv("GLIBC_TUNABLES");
    const std::optional<std::string> tunables = tunablesWithHugePages(current);
    if (!tunables)
        return;
    const std::string earlier = current ? std::string("=") + current : std::string();
    if (::setenv(kRestarted, earlier.c_str(), 1) != 0)
        return;
    // By its own path rather than /proc/self/exe, which would name the process "exe".
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0 && ::setenv("GLIBC_TUNABLES", tunables->c_str(), 1) == 0) {
        self[length] = '\0';
        ::execv(self, argv);
    }
    // Not restarted: go on as it is, with the environment as it was.
    const int saved = errno;
    if (current)
        ::setenv("GLIBC_TUNABLES", earlier.c_str() + 1, 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
    ::unsetenv(kRestarted);
    errno = saved;
}

} // namespace qm
