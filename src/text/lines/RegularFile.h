// SPDX-License-Identifier: GPL-3.0-or-later
// Opening and reading the files to merge: regular files only, never blocking on a FIFO or a
// device, read whole however they change meanwhile within a bound.
#pragma once

#include <cstddef>
#include <functional>

namespace qm {

class ByteBuffer;

// How reading a file and taking its lines ended.
enum class LoadStatus {
    Ok,
    CannotOpen,     // missing, unreadable, removed since it was listed
    NotRegularFile, // a FIFO, socket, device or directory, or a link to one
    TooLarge,       // larger than the most that may be read
    ReadFailed,
    BadEncoding, // a UTF-8 mark and ill-formed UTF-8, or a UTF-16 mark and one byte
    Stopped,     // the reader asked to stop
};

// Told the bytes read of the file so far, after every piece of it; false stops the reading.
using ReadProgress = std::function<bool(std::size_t bytesRead)>;

// Reads a whole regular file without ever blocking on a FIFO or device. `path` is the
// file's name as the file system holds it (raw bytes, not necessarily UTF-8). Never gives
// BadEncoding.
LoadStatus readRegularFile(const char* path, ByteBuffer& contents, std::size_t maxSize,
                           const ReadProgress& progress = {});

// A file opened for reading, closed when it goes; fd is -1 when it could not be opened.
// O_NONBLOCK keeps open() from waiting for a FIFO's writer.
struct OpenedFile
{
    int fd;
    explicit OpenedFile(const char* path);
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
};

} // namespace qm
