// SPDX-License-Identifier: GPL-3.0-or-later
// What a save leaves on disk while it runs, so that a save cut short by a kill or a crash never
// loses the old text and leaves nothing unknown behind: the backup of a file written in place,
// the hidden new file of a save by rename, and for each a record in the program's state folder
// ($XDG_STATE_HOME/quillmere, else ~/.local/state/quillmere) that says what they belong to.
//
// A record is held under an exclusive open-file-description lock by the process whose save it
// belongs to, for as long as that save runs: a record whose lock is free belongs to a save that
// ended without removing it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qm {

// The folder where records (and backups that cannot go beside their file) are kept; empty
// when there is no home to put it in. Not created here.
std::string saveStateFolder();

// Takes an exclusive open-file-description lock on the whole of `fd` without waiting. 0, or
// EAGAIN when another open file holds one, or why it could not be taken.
int lockWhole(int fd);

// Copies `size` bytes from the start of `from` to the start of `to` (copy_file_range, else
// read and write). `stop`, when set, ends the copy early (errno ECANCELED); `progress` hears
// of the bytes copied so far. False on a failure, with errno set; `done` is what was copied.
bool copyHead(int from, int to, std::uint64_t size, std::uint64_t& done,
              const std::atomic<bool>* stop = nullptr,
              const std::function<void(std::uint64_t)>& progress = {});

// One record, removed with what it names when the save is done (discard()), or kept.
class SaveRecord
{
public:
    SaveRecord() = default;
    SaveRecord(SaveRecord&& other) noexcept;
    SaveRecord& operator=(SaveRecord&& other) noexcept;
    ~SaveRecord(); // closes the record, which stays on disk unless discard() ran
    SaveRecord(const SaveRecord&) = delete;
    SaveRecord& operator=(const SaveRecord&) = delete;

    // Records that a hidden new file is about to be made at `temporary` for `target`. No record
    // (and no error) when the state folder cannot be had.
    static SaveRecord forTemporary(const std::string& target, const std::string& temporary);

    // Makes the backup of the `size` bytes that `target` (open as `fd`) holds: beside it in
    // `folder` when that takes a new file, else in the state folder; copied, synced and recorded
    // before this returns. Throws ReplaceError (Create) when no backup could be made, or
    // (Cancelled) when `stop` was set meanwhile; the file is untouched then and nothing is
    // left behind.
    static SaveRecord backUp(const std::string& target, const std::string& folder, int fd, std::uint64_t size,
                             const std::atomic<bool>* stop,
                             const std::function<void(std::uint64_t)>& progress);

    // The backup's path, or the temporary file's.
    const std::string& path() const { return path_; }
    // The backup, open for reading (-1 for a temporary file's record).
    int backupFd() const { return backupFd_; }
    // Removes the backup (not the temporary file, which has been renamed or removed by its
    // owner) and then the record.
    void discard();

private:
    static SaveRecord make(char kind, const std::string& target, const std::string& path);

    std::string record_; // the record's own path
    int recordFd_ = -1;  // held locked
    std::string path_;
    int backupFd_ = -1;
    bool backup_ = false;
};

// A save that did not finish: `target` may hold part of the new text, and `backup` its old text.
struct UnfinishedSave
{
    std::string target;
    std::string backup;
};

// Looks at the records that no running save holds: returns the backups of saves that did not
// finish, which are left as they are for the user, and removes the rest (temporary files of
// saves by rename, backups not yet complete, whose file was never touched, records of nothing).
std::vector<UnfinishedSave> findUnfinishedSaves();

} // namespace qm
