// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/lines/RegularFile.h"

#include "text/ByteBuffer.h"
#include "text/io/FileRead.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

constexpr std::size_t kReadPieceBytes = std::size_t(8) << 20;
constexpr std::size_t kGrowthBytes = std::size_t(8) << 20;

} // namespace

OpenedFile::OpenedFile(const char* path)
{
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
}

OpenedFile::~OpenedFile()
{
    if (fd >= 0)
        ::close(fd);
}

LoadStatus readRegularFile(const char* path, ByteBuffer& contents, std::size_t maxSize,
                           const ReadProgress& progress)
{
    contents.clear();
    // O_NONBLOCK is cleared once the file is known to be a regular one.
    const OpenedFile file(path);
    const int fd = file.fd;
    if (fd < 0)
        return LoadStatus::CannotOpen;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return LoadStatus::CannotOpen;
    if (!S_ISREG(st.st_mode) || onPseudoFileSystem(fd))
        return LoadStatus::NotRegularFile;
    // Of the flags that F_SETFL sets, the file was opened with O_NONBLOCK alone.
    if (::fcntl(fd, F_SETFL, 0) != 0)
        return LoadStatus::ReadFailed;
    if (st.st_size < 0 || std::uint64_t(st.st_size) > maxSize)
        return LoadStatus::TooLarge;
    const auto expected = std::size_t(st.st_size);
    // A file may grow a little while it is read; one that goes on far past its size is no file
    // to merge, and is not read for seconds and gigabytes to find that out.
    maxSize = std::min(maxSize, expected + std::max(kGrowthBytes, expected / 16));
    contents.reserveMore(expected + 1);
    for (;;) {
        // One byte more than fstat tells, so that the end shows without another read; a big
        // file in pieces, so that its reader hears of the progress and may stop.
        const std::size_t room = contents.size() < expected
                                     ? std::min(expected - contents.size() + 1, kReadPieceBytes)
                                     : std::size_t(1) << 16;
        char* at = contents.reserveMore(room);
        ssize_t got = ::read(fd, at, room);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return LoadStatus::ReadFailed;
        }
        if (got == 0)
            break;
        contents.commit(std::size_t(got));
        if (contents.size() > maxSize)
            return LoadStatus::TooLarge; // grew while being read
        if (progress && !progress(contents.size()))
            return LoadStatus::Stopped;
        // Less than was asked for, and just what fstat told: the end, without another read.
        if (std::size_t(got) < room && contents.size() == expected)
            break;
    }
    return LoadStatus::Ok;
}

} // namespace qm
