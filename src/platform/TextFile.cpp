#include "TextFile.h"

#include "ByteBuffer.h"
#include "CodePage.h"
#include "Errors.h"

#include <QFile>
#include <QFileInfo>

#include <unicode/ucnv.h>
#include <unicode/uset.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qm {

namespace {

QString reasonText(int error)
{
    QString reason = QString::fromLocal8Bit(std::strerror(error));
    while (!reason.isEmpty() && (reason.back().isSpace() || reason.back() == u'.'))
        reason.chop(1);
    return reason;
}

[[noreturn]] void throwCreateError(const QString& path, int error)
{
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reasonText(error)));
}

[[noreturn]] void throwWriteError()
{
    throw EWriteError(QStringLiteral("Stream write error"));
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size > (std::size_t(1) << 30) ? (std::size_t(1) << 30) : size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// The file that a path finally names, following symbolic links (a dangling one names the file
// it would point at).
std::string resolveLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0)
            return path;
        std::string next(target, std::size_t(n));
        if (next.empty() || next.front() != '/') {
            const auto slash = path.rfind('/');
            next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
        }
        path = std::move(next);
    }
    return path;
}

struct Fd
{
    int fd = -1;
    std::string unlinkOnFailure;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
        if (!unlinkOnFailure.empty())
            ::unlink(unlinkOnFailure.c_str());
    }
};

// A text is converted in pieces while the pieces before are being written, when it is at least
// two pieces long and the code page gives the same bytes for it piece by piece, each piece
// ending in a line end, as in one go.
constexpr std::size_t kPieceBytes = std::size_t(2) << 20;

// Whether that holds: a converter without state between characters, and without mappings of
// several characters at once (which ICU lists as strings among what it converts).
bool convertsLineByLine(const CodePage& codePage)
{
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = known.find(codePage.name());
    if (found != known.end())
        return found->second;
    bool apart = false;
    UErrorCode err = U_ZERO_ERROR;
    if (UConverter* converter = ucnv_open(codePage.name().c_str(), &err)) {
        switch (ucnv_getType(converter)) {
        case UCNV_SBCS:
        case UCNV_DBCS:
        case UCNV_MBCS:
        case UCNV_LATIN_1:
        case UCNV_US_ASCII:
            if (USet* set = uset_openEmpty()) {
                ucnv_getUnicodeSet(converter, set, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &err);
                apart = U_SUCCESS(err) && !uset_hasStrings(set);
                uset_close(set);
            }
            break;
        default:
            break;
        }
        ucnv_close(converter);
    }
    known.emplace(codePage.name(), apart);
    return apart;
}

// Where the piece that starts at `at` ends: after the first line end at least a piece's length on.
std::size_t pieceEnd(std::string_view text, std::size_t at)
{
    if (text.size() - at <= kPieceBytes)
        return text.size();
    const void* lf = std::memchr(text.data() + at + kPieceBytes, '\n', text.size() - at - kPieceBytes);
    return lf ? std::size_t(static_cast<const char*>(lf) - text.data()) + 1 : text.size();
}

// Converts the text piece by piece on threads of their own (two where the processor has two
// cores or more, each with a converter of its own) and writes each piece, in order, as it is
// ready, asking the system to start writing it to the disk at once. Returns the number of
// bytes written; throws EWriteError, or what a conversion threw.
std::size_t writeConvertedPieces(int fd, std::string_view text, const CodePage& codePage)
{
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < text.size(); at = ends.back())
        ends.push_back(pieceEnd(text, at));

    std::vector<std::unique_ptr<CodePage>> ownPages;
    std::vector<const CodePage*> pages{&codePage};
    if (std::thread::hardware_concurrency() > 1 && ends.size() > 1) {
        if (auto second = CodePage::open(codePage.name())) {
            pages.push_back(second.get());
            ownPages.push_back(std::move(second));
        }
    }

    struct Shared
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<ByteBuffer> spare;
        std::map<std::size_t, ByteBuffer> ready; // converted pieces by their number
        std::size_t claimed = 0;                 // pieces taken by a converter so far
        bool cancelled = false;
        std::exception_ptr error;
    } shared;
    shared.spare.resize(2 * pages.size());

    auto convert = [&shared, &ends, text](const CodePage* page) {
        try {
            for (;;) {
                std::size_t number;
                ByteBuffer piece;
                {
                    // A piece is claimed together with a buffer for it, so that the piece to be
                    // written next never waits for a buffer held by a later one.
                    std::unique_lock<std::mutex> lock(shared.mutex);
                    shared.changed.wait(lock, [&] { return shared.cancelled || !shared.spare.empty(); });
                    if (shared.cancelled || shared.error || shared.claimed == ends.size())
                        break;
                    number = shared.claimed++;
                    piece = std::move(shared.spare.back());
                    shared.spare.pop_back();
                }
                const std::size_t begin = number == 0 ? 0 : ends[number - 1];
                piece.clear();
                page->encode(text.data() + begin, ends[number] - begin, piece);
                {
                    const std::lock_guard<std::mutex> lock(shared.mutex);
                    shared.ready.emplace(number, std::move(piece));
                }
                shared.changed.notify_all();
            }
        } catch (...) {
            {
                const std::lock_guard<std::mutex> lock(shared.mutex);
                if (!shared.error)
                    shared.error = std::current_exception();
            }
            shared.changed.notify_all();
        }
    };

    std::vector<std::thread> converters;
    struct Joiner
    {
        Shared& shared;
        std::vector<std::thread>& threads;
        ~Joiner()
        {
            {
                const std::lock_guard<std::mutex> lock(shared.mutex);
                shared.cancelled = true;
            }
            shared.changed.notify_all();
            for (std::thread& t : threads)
                t.join();
        }
    } joiner{shared, converters};
    converters.emplace_back(convert, pages[0]);
    for (std::size_t k = 1; k < pages.size(); ++k) {
        try {
            converters.emplace_back(convert, pages[k]);
        } catch (const std::system_error&) {
            break; // one converter does it all
        }
    }

    std::size_t written = 0;
    for (std::size_t number = 0; number < ends.size(); ++number) {
        ByteBuffer piece;
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.changed.wait(lock, [&] { return shared.error || shared.ready.count(number) != 0; });
            if (shared.error)
                std::rethrow_exception(shared.error);
            const auto it = shared.ready.find(number);
            piece = std::move(it->second);
            shared.ready.erase(it);
        }
        if (!writeAll(fd, piece.data(), piece.size()))
            throwWriteError();
        // A head start for the disk; fdatasync() still waits for all of it, and a failure here
        // shows again there.
        if (!piece.empty())
            (void)::sync_file_range(fd, off_t(written), off_t(piece.size()), SYNC_FILE_RANGE_WRITE);
        written += piece.size();
        {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            shared.spare.push_back(std::move(piece));
        }
        shared.changed.notify_all();
    }
    return written;
}

} // namespace

void encodeTextFile(std::string_view utf8Text, const CodePage& codePage, ByteBuffer& out)
{
    if (codePage.isUtf8())
        out.append("\xEF\xBB\xBF", 3);
    codePage.encode(utf8Text.data(), utf8Text.size(), out);
}

void saveTextFile(const QString& path, std::string_view utf8Text, const CodePage& codePage)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const std::string target = resolveLinks(QFile::encodeName(absolute).toStdString());

    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throwCreateError(absolute, EISDIR);
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        throwCreateError(absolute, errno);

    // Converted before anything is touched, unless it is converted piece by piece into a
    // temporary file (see below); under UTF-8 the control's bytes are written as they stand.
    ByteBuffer converted;
    std::string_view preamble;
    std::string_view body = utf8Text;
    const bool inPieces =
        !codePage.isUtf8() && utf8Text.size() >= 2 * kPieceBytes && convertsLineByLine(codePage);
    if (codePage.isUtf8()) {
        preamble = "\xEF\xBB\xBF";
    } else if (!inPieces) {
        codePage.encode(utf8Text.data(), utf8Text.size(), converted);
        body = converted.view();
    }

    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = folder + (folder.back() == '/' ? "." : "/.") + name + ".XXXXXX";

    Fd file;
    bool inPlace = false;
    file.fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (file.fd >= 0) {
        file.unlinkOnFailure = temporary;
    } else {
        const int error = errno;
        if (!exists || (error != EACCES && error != EPERM))
            throwCreateError(absolute, error);
        // The folder takes no new file, but the file itself may be written.
        file.fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (file.fd < 0)
            throwCreateError(absolute, errno);
        inPlace = true;
    }

    std::size_t written;
    if (inPieces && !inPlace) {
        // A failure leaves the target as it was, so the text may be converted as it is written.
        written = writeConvertedPieces(file.fd, utf8Text, codePage);
    } else {
        if (inPieces) {
            // The file itself is rewritten: nothing of it may be touched before the conversion.
            codePage.encode(utf8Text.data(), utf8Text.size(), converted);
            body = converted.view();
        }
        if (!writeAll(file.fd, preamble.data(), preamble.size()) || !writeAll(file.fd, body.data(), body.size()))
            throwWriteError();
        written = preamble.size() + body.size();
    }
    if (inPlace && ::ftruncate(file.fd, off_t(written)) != 0)
        throwWriteError();
    if (!inPlace) {
        mode_t mode;
        if (exists) {
            mode = st.st_mode & 07777;
            if (::geteuid() == 0)
                (void)!::fchown(file.fd, st.st_uid, st.st_gid);
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(file.fd, mode) != 0)
            throwWriteError();
    }
    if (::fdatasync(file.fd) != 0)
        throwWriteError();
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0)
        throwWriteError();
    if (!inPlace) {
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            throwWriteError();
        file.unlinkOnFailure.clear();
    }
}

} // namespace qm
