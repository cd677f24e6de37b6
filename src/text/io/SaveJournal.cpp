// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/io/SaveJournal.h"

#include "text/io/FileRead.h"
#include "text/io/FileReplace.h"
#include "text/io/Transfer_p.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qm {

namespace {

// A record: its kind, whether what it names is complete, then the target's path and the
// backup's (or the temporary file's), each ended by a NUL.
constexpr char kBackupKind = 'b';
constexpr char kTemporaryKind = 't';
// A backup record is written with kIncomplete and flipped to kComplete in place, at byte 1, only
// once the backup is copied and synced; a temporary file's record is written complete at once.
constexpr char kIncomplete = '-';
constexpr char kComplete = '+';
// The most of a record that lookAtRecord reads; a longer one is cut there, misses its second NUL,
// and is left alone as not this program's.
constexpr std::size_t kMostRecordBytes = 2 * 4096 + 4;
// Of the same copy, the piece between two looks at the stop flag.
constexpr std::uint64_t kCopyPiece = std::uint64_t(32) << 20;

// Records are made under kNewRecordPrefix and ".new", then renamed to kRecordPrefix and
// kRecordSuffix once locked and written; findUnfinishedSaves looks only at names of these two
// shapes.
const char kRecordPrefix[] = "save-";
const char kRecordSuffix[] = ".record";
const char kNewRecordPrefix[] = ".save-";
const char kBackupBeside[] = ".quillmere-backup-";
const char kBackupInState[] = "backup-";

// Eight characters from the 36 letters and digits, freshly seeded on each call; a clash shows as
// EEXIST from the O_EXCL opens that use the tag.
std::string randomTag()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::mt19937 random(device());
    std::string tag;
    for (int k = 0; k < 8; ++k)
        tag += letters[random() % (sizeof letters - 1)];
    return tag;
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool startsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool endsWith(const std::string& s, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Makes the folder and those above it that are missing, as the state folder wants them.
bool makeFolders(const std::string& folder)
{
    // Recurses up to the first folder that exists, then makes each missing one with mode 0700. An
    // existing entry that is not a folder gives false, and EEXIST counts as success when another
    // process made the folder meanwhile.
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const auto slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash)))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

void syncFolderOf(const std::string& path)
{
    // The folder is derived as the part before the last slash: "/x" gives "/", and "x" gives ".".
    // A failed open or sync is ignored.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

bool writeAll(int fd, const std::string& bytes)
{
    // True only when transferWhole reports every byte of `bytes` written.
    return transferWhole(bytes.size(), [&](std::size_t done) {
               return ::write(fd, bytes.data() + done, bytes.size() - done);
           }) == bytes.size();
}

// The backup's name: recognisable, and the file's own name in it as far as it fits.
std::string backupName(const char* prefix, const std::string& target)
{
    std::string name = prefix + randomTag() + '-';
    const std::string base = baseName(target);
    // Example: the prefix ".quillmere-backup-" (18 characters), 8 tag letters and '-' make 27, so
    // at most 213 characters of the file's name follow and the whole name stays within 240.
    return name + base.substr(0, std::min(base.size(), std::size_t(240) - name.size()));
}

} // namespace

std::string saveStateFolder()
{
    std::string base;
    // Only an absolute XDG_STATE_HOME is used; otherwise an absolute HOME, then the password
    // entry's home, with .local/state under it. When none is absolute, the result is empty, and
    // callers take that as having no state folder.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const struct passwd* user = ::getpwuid(::geteuid());
            home = user ? user->pw_dir : nullptr;
        }
        if (!home || home[0] != '/')
            return {};
        base = std::string(home) + "/.local/state";
    }
    // Trailing slashes are dropped, but a lone "/" is kept, so "/s//" gives "/s/quillmere".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/quillmere";
}

int lockWhole(int fd)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    // An open file description lock belongs to this descriptor, not to the process: it is released
    // when the descriptor is closed, and it conflicts even with this process's other opens of the
    // file.
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return 0;
    // A conflicting lock may fail with either EACCES or EAGAIN; both are reported as EAGAIN, which
    // callers read as "held by another save".
    return errno == EACCES ? EAGAIN : errno;
}

namespace {

// One piece by hand, through a buffer: its size, or -1 with errno set (`done` then counts what
// went in of it).
ssize_t copyByHand(int from, int to, std::size_t piece, std::uint64_t at, std::vector<char>& buffer,
                   std::uint64_t& done)
{
    // Each call moves at most 1 MiB, whatever `piece` is; copyHead's loop comes back for the rest.
    buffer.resize(std::size_t(1) << 20);
    const std::size_t chunk = std::min(piece, buffer.size());
    // readAt fails with EIO when the source ends before `chunk` bytes.
    if (!readAt(from, buffer.data(), chunk, at))
        return -1;
    const std::size_t in = transferWhole(chunk, [&](std::size_t before) {
        return ::pwrite(to, buffer.data() + before, chunk - before, off_t(at + before));
    });
    // A short write adds the part that did go in to `done`, so the caller's count stays right on
    // failure.
    if (in < chunk) {
        done += in;
        return -1;
    }
    return ssize_t(chunk);
}

bool rangeCopyUnsupported(int error)
{
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EBADF;
}

} // namespace

bool copyHead(int from, int to, std::uint64_t size, std::uint64_t& done, const std::atomic<bool>* stop,
              const std::function<void(std::uint64_t)>& progress)
{
    // `done` counts the bytes copied from 0, and it still holds that count when false is returned.
    done = 0;
    bool ranged = true;
    std::vector<char> buffer;
    while (done < size) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            errno = ECANCELED;
            return false;
        }
        // At most kCopyPiece per step: for a 70 MiB copy whose range copies each move a whole
        // piece, the stop flag is checked before the steps at 0, 32 and 64 MiB.
        const std::size_t piece = std::size_t(std::min(size - done, kCopyPiece));
        ssize_t n;
        if (ranged) {
            // Explicit offsets copy at `done` in both files without moving either descriptor's own
            // offset.
            loff_t in = loff_t(done), out = loff_t(done);
            n = ::copy_file_range(from, &in, to, &out, piece, 0);
            // EINTR retries the same piece by range copy; an error in rangeCopyUnsupported
            // switches to copying by hand for the rest of the copy.
            if (n < 0 && (errno == EINTR || rangeCopyUnsupported(errno))) {
                ranged = errno == EINTR;
                continue;
            }
        } else {
            n = copyByHand(from, to, piece, done, buffer, done);
        }
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // the source ended early
            return false;
        }
        done += std::uint64_t(n);
        if (progress)
            progress(done);
    }
    return true;
}

SaveRecord::SaveRecord(SaveRecord&& other) noexcept
    : record_(std::move(other.record_)), recordFd_(std::exchange(other.recordFd_, -1)),
      path_(std::move(other.path_)), backupFd_(std::exchange(other.backupFd_, -1)), backup_(other.backup_)
{}

// This object's own descriptors are closed before it takes over the other's, which are set to -1
// there, so only one object ever closes them.
SaveRecord& SaveRecord::operator=(SaveRecord&& other) noexcept
{
    if (this != &other) {
        if (backupFd_ >= 0)
            ::close(backupFd_);
        if (recordFd_ >= 0)
            ::close(recordFd_);
        record_ = std::move(other.record_);
        recordFd_ = std::exchange(other.recordFd_, -1);
        path_ = std::move(other.path_);
        backupFd_ = std::exchange(other.backupFd_, -1);
        backup_ = other.backup_;
    }
    return *this;
}

SaveRecord::~SaveRecord()
{
    if (backupFd_ >= 0)
        ::close(backupFd_);
    if (recordFd_ >= 0)
        ::close(recordFd_);
}

// Without a usable state folder, or on any failure below, the record returned holds only `path`
// and records nothing: the save goes on unrecorded, and discard then has no record file to remove.
SaveRecord SaveRecord::make(char kind, const std::string& target, const std::string& path)
{
    SaveRecord record;
    record.path_ = path;
    const std::string folder = saveStateFolder();
    if (folder.empty() || !makeFolders(folder))
        return record;
    const std::string tag = randomTag();
    const std::string fresh = folder + '/' + kNewRecordPrefix + tag + ".new";
    const std::string final = folder + '/' + kRecordPrefix + tag + kRecordSuffix;
    const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return record;
    // Layout for a backup: "b-", the target, a NUL, the backup's path, a NUL.
    std::string bytes;
    bytes += kind;
    bytes += kind == kBackupKind ? kIncomplete : kComplete;
    bytes += target;
    bytes += '\0';
    bytes += path;
    bytes += '\0';
    // Synced only for a backup: a temporary file's name reaches the disk with the folder's sync
    // after its rename at the earliest.
    if (lockWhole(fd) != 0 || !writeAll(fd, bytes) || (kind == kBackupKind && ::fdatasync(fd) != 0) ||
        ::rename(fresh.c_str(), final.c_str()) != 0) {
        ::unlink(fresh.c_str());
        ::close(fd);
        return record;
    }
    // The descriptor stays open, and the lock with it, until discard or destruction. Because the
    // lock is taken before the rename, findUnfinishedSaves never finds a final record of a running
    // save unlocked.
    record.record_ = final;
    record.recordFd_ = fd;
    return record;
}

SaveRecord SaveRecord::forTemporary(const std::string& target, const std::string& temporary)
{
    return make(kTemporaryKind, target, temporary);
}

SaveRecord SaveRecord::backUp(const std::string& target, const std::string& folder, int fd,
                              std::uint64_t size, const std::atomic<bool>* stop,
                              const std::function<void(std::uint64_t)>& progress)
{
    const std::string state = saveStateFolder();
    // The first choice is a backup beside the target; the state folder, when there is one, comes
    // second.
    std::vector<std::string> paths{folder + (folder.back() == '/' ? "" : "/") +
                                   backupName(kBackupBeside, target)};
    if (!state.empty())
        paths.push_back(state + '/' + backupName(kBackupInState, target));
    int error = EACCES;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const std::string& path = paths[k];
        // When the state folder cannot be made, no further path is tried, and the error from the
        // first path is reported.
        if (k == 1 && !makeFolders(state))
            break;
        // Recorded first: a record of a backup that is not complete yet tells that the file has not
        // been touched, and what to remove.
        SaveRecord record = make(kBackupKind, target, path);
        const int backup = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (backup < 0) {
            error = errno;
            record.discard();
            continue;
        }
        // Set only after the O_EXCL open succeeded, so discard removes only a backup file that
        // this call made.
        record.backupFd_ = backup;
        record.backup_ = true;
        std::uint64_t done = 0;
        if (!copyHead(fd, backup, size, done, stop, progress) || ::fdatasync(backup) != 0) {
            error = errno;
            record.discard();
            // A stop ends the backup at once, with its file and record removed, instead of trying
            // the next path.
            if (error == ECANCELED)
                throw ReplaceError(ReplaceError::Kind::Cancelled, ECANCELED);
            continue;
        }
        // The backup's data and its name are synced before the record is marked complete, so a
        // record marked complete names a backup whose data was synced first.
        syncFolderOf(path);
        if (record.recordFd_ >= 0) {
            // Byte 1 is the completeness flag; the record's own sync and the state folder's sync
            // follow it. Without a record file, the backup is returned unrecorded.
            if (::pwrite(record.recordFd_, &kComplete, 1, 1) != 1 || ::fdatasync(record.recordFd_) != 0) {
                error = errno;
                record.discard();
                continue;
            }
            syncFolderOf(record.record_);
        }
        return record;
    }
    throw ReplaceError(ReplaceError::Kind::Create, error,
                       std::string("Its old content could not be backed up (") + std::strerror(error) + ")");
}

void SaveRecord::discard()
{
    // The file at path_ is removed only when backUp made it (backup_); a temporary file's path
    // belongs to Temporary, which unlinks it itself.
    if (backup_ && !path_.empty())
        ::unlink(path_.c_str());
    if (!record_.empty())
        ::unlink(record_.c_str());
    record_.clear();
    backup_ = false;
    if (backupFd_ >= 0)
        ::close(std::exchange(backupFd_, -1));
    // Closing the record's descriptor releases its lock, after both files are gone.
    if (recordFd_ >= 0)
        ::close(std::exchange(recordFd_, -1));
}

namespace {

// A record's two paths, or nothing when it is not one of this program's.
std::optional<UnfinishedSave> parseRecord(const std::string& bytes)
{
    // The target starts at byte 2, after the kind and the flag: "b+/a/f\0/b\0" has its first NUL
    // at 6 and gives target "/a/f" and backup "/b". Fewer than two bytes or a missing NUL give
    // nothing.
    const auto first = bytes.size() < 2 ? std::string::npos : bytes.find('\0', 2);
    const auto second = first == std::string::npos ? first : bytes.find('\0', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    return UnfinishedSave{bytes.substr(2, first - 2), bytes.substr(first + 1, second - first - 1)};
}

// Looks at a record that no save holds (open as `fd`): a complete backup goes to `found`; what
// is left of another kind of save, and the record, are removed.
void lookAtRecord(int fd, const std::string& record, const struct stat& st,
                  std::vector<UnfinishedSave>& found)
{
    std::string bytes(std::size_t(std::min<off_t>(st.st_size, off_t(kMostRecordBytes))), '\0');
    if (!readAt(fd, bytes.data(), bytes.size(), 0))
        return;
    std::optional<UnfinishedSave> save = parseRecord(bytes);
    if (!save)
        return; // not ours to judge
    const char kind = bytes[0];
    const bool complete = bytes[1] == kComplete;
    struct stat backup;
    const bool exists = ::lstat(save->backup.c_str(), &backup) == 0 && S_ISREG(backup.st_mode);
    // Only a complete backup that is still a regular file is reported, and its record is left in
    // place.
    if (kind == kBackupKind && complete && exists) {
        found.push_back(std::move(*save));
        return;
    }
    // Only what this program names so is removed.
    const std::string named = baseName(save->backup);
    // A temporary file's name must carry the prefix that shortName gives it; a backup's name must
    // carry either backup prefix.
    const bool ours = kind == kTemporaryKind
                          ? startsWith(named, ".quillmere-save-")
                          : startsWith(named, kBackupBeside) || startsWith(named, kBackupInState);
    // When the named file exists under a foreign name, both it and its record stay; when it is
    // missing or is ours, the record is removed.
    if (exists && !ours)
        return;
    if (exists)
        ::unlink(save->backup.c_str());
    ::unlink(record.c_str());
}

} // namespace

std::vector<UnfinishedSave> findUnfinishedSaves()
{
    std::vector<UnfinishedSave> found;
    const std::string folder = saveStateFolder();
    // When there is no state folder, or it cannot be opened, the list is empty.
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!dir)
        return found;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    // All names are read before any file is removed, and sorted so the order does not depend on
    // the directory.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + '/' + name;
        const bool fresh = startsWith(name, kNewRecordPrefix) && endsWith(name, ".new");
        if (!fresh && !(startsWith(name, kRecordPrefix) && endsWith(name, kRecordSuffix)))
            continue;
        // O_NONBLOCK keeps the open from waiting on a special file; the S_ISREG check below then
        // skips such a file.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        // The lock is taken only to test that no save holds the record, and it is given up by the
        // close below.
        struct stat st;
        // A record held by a save under way is left alone.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lockWhole(fd) == 0) {
            // One cut short while it was being made, before what it names was touched; one just
            // made is given time to be locked.
            if (fresh && std::time(nullptr) - st.st_mtime > 60)
                ::unlink(path.c_str());
            else if (!fresh)
                lookAtRecord(fd, path, st, found);
        }
        ::close(fd);
    }
    return found;
}

} // namespace qm
