// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file's content without ever destroying, splicing or silently swapping the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace qm {

// Why a file could not be replaced: it could not be created or opened for writing (nothing of
// it has been changed), writing failed, or the save was stopped (it has been put back as it
// was, unless restored() says otherwise).
class ReplaceError : public std::exception
{
public:
    enum class Kind { Create, Write, Cancelled };
    // What a file written in place was left as when writing failed. Whole: as it was. Else
    // putting it back failed too, and `error` is that failure:
    enum class Restored {
        Whole,
        Partly,    // only its first restoredBytes() are the old ones again; after them, as far as
                   // the new content was written, the file holds that, or nothing where it had
                   // been cut shorter; then its old bytes
        NotCut,    // the old bytes are back, but the file could not be cut to its old length:
                   // the end of the new content follows them
        NotSynced, // the old bytes are back, but may not have reached the disk
    };
    // `error` is the errno value; a reason text, when given, says more than errno could.
    ReplaceError(Kind kind, int error, std::string reason = {});

    Restored restored() const { return restored_; }
    std::uint64_t restoredBytes() const { return restoredBytes_; }
    void setRestored(Restored restored, std::uint64_t bytes)
    {
        restored_ = restored;
        restoredBytes_ = bytes;
    }

    // Where the old content is kept when the file could not be put back whole.
    const std::string& backup() const { return backup_; }
    void setBackup(std::string path) { backup_ = std::move(path); }

    Kind kind() const { return kind_; }
    int error() const { return error_; }
    // The reason in words: the given text, else the system's text for `error`.
    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    Kind kind_;
    int error_;
    std::string reason_;
    Restored restored_ = Restored::Whole;
    std::uint64_t restoredBytes_ = 0;
    std::string backup_;
};

// What a replacement is told from outside while it runs, from another thread.
struct ReplaceControl
{
    // Once set, the replacement ends with a ReplaceError (Cancelled) and the file as it was,
    // unless the new content is in place already.
    const std::atomic<bool>* stop = nullptr;
    // How far it is, as a part of the whole from 0 to 1: the old content's backup and the new
    // content, as far as the writer tells their size (FileSink::expect).
    std::function<void(double done)> progress;
    // The new content's likely size, for the progress before the writer tells it.
    std::uint64_t contentBytes = 0;
};

// Where the new content goes, from its first byte on, in order.
class FileSink
{
public:
    // Throws ReplaceError (Write) when the system refuses the bytes, (Cancelled) once the
    // replacement is stopped.
    void write(const char* data, std::size_t size);
    std::uint64_t written() const { return written_; }
    // How many bytes the content is likely to come to, for the progress.
    void expect(std::uint64_t bytes) { expected_ = bytes; }

private:
    friend class FileReplacement;
    FileSink(int fd, const ReplaceControl& control, std::uint64_t before)
        : fd_(fd), control_(control), before_(before)
    {}
    void tell() const;

    int fd_;
    const ReplaceControl& control_;
    std::uint64_t before_; // what was done before the content: the backup
    std::uint64_t expected_ = 0;
    std::uint64_t written_ = 0;
};

// Writes the whole new content into the sink; may be called more than once (each call starts
// afresh). Anything it throws ends the replacement, which then leaves the file as it was.
using ContentWriter = std::function<void(FileSink&)>;

// Gives the file that `path` names (through symbolic links) the content that `write` produces,
// or creates it. Only a regular file is ever written: a directory, FIFO, socket or device, a
// file of the kernel's pseudo file systems, or a name whose links form a loop, is refused before
// anything is opened. In a sticky folder that anyone may write, a link is followed only when
// it belongs to this user or to the folder's owner, and a file there that belongs to neither is
// not written ("Permission denied"), as the kernel's protected_symlinks and protected_regular
// rules would have it whatever they are set to. One save at a time: while another program holds
// the file's lock (see lockWhole), it is refused and left alone.
//
// Where a new file beside it can take its place as the same file (a single name, an owner and
// a group that the new file can be given, and its mode, ACL and extended attributes copied),
// the content goes to an unnamed new file (a named one where the file system has none), is
// synced, and is renamed over the old one. Otherwise, and when the rename is refused for a
// reason that does not hinder writing (a mount point, a sticky folder, another file system), the
// file is rewritten in place: its old content is first copied to a backup (see SaveRecord),
// which is removed only once the new content is written and synced. On any failure, a stop
// included, the old content is copied back from it, the file is cut to its old length and synced
// before the error is reported (a ReplaceError whose restored() tells how far that went, and
// backup() where the old content is, when it did not go all the way). A new file gets the mode
// 0666 less the umask (or the folder's default ACL).
//
// Throws ReplaceError, or what `write` threw.
void replaceFile(const std::string& path, const ContentWriter& write, const ReplaceControl& control = {});

} // namespace qm
