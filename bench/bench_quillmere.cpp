// The benchmark. Every figure is a ratio of two things measured side by side in this one run,
// so that the machine's speed cancels out:
//   1. the merge engine over 20 big UTF-8 files vs. only reading them;
//   2. the merge engine over 10,000 small GBK files vs. only reading them;
//   3. the merge press on the real window vs. the text area's own SCI_SETTEXT of the same
//      text, and vs. QPlainTextEdit::setPlainText of it;
//   4. the peak memory of the press above that of the idle window (each in a child process);
//   5. saving the text area vs. writing the same bytes with write() and fdatasync().
// Usage: bench_quillmere [--quick] [--only 1,3,...] [--keep]
//   --quick  tiny corpora, one round: the same code paths, for the test suite
//   --only   run only the numbered comparisons
//   --keep   leave the generated corpora in the temporary folder
// The corpora are generated in a fresh folder under $TMPDIR (or /tmp).
#include "Application.h"
#include "ByteBuffer.h"
#include "LineList.h"
#include "StatusBar.h"
#include "StyleManager.h"
#include "TextArea.h"
#include "TextEncoding.h"
#include "TextFile.h"
#include "Unit1.h"
#include "Unit_Function.h"

#include <QFile>
#include <QPlainTextEdit>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Small helpers

[[noreturn]] void die(const char* format, ...)
{
    // Writes the program's name and the formatted message to stderr and exits with status 2, the
    // same status main returns for a bad argument; exit still flushes stdout.
    std::va_list args;
    va_start(args, format);
    std::fputs("bench_quillmere: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::exit(2);
}

using Clock = std::chrono::steady_clock;

// Times one call of f on the steady clock, which changes to the wall clock do not move. The result
// is in seconds; callers multiply by 1e3 to print milliseconds.
template <typename F>
double timed(F&& f)
{
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Sorts a copy. Odd counts give the middle value and even counts the mean of the two middle ones:
// rounds of 7, 9, 8, 6 and 10 ms give 8, and an empty list gives 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Bytes in millions, the unit of every printed MB and MB/s.
double mb(std::size_t bytes)
{
    return double(bytes) / 1e6;
}

// One count per byte that starts a UTF-8 sequence, that is every byte not of the form 10xxxxxx;
// for valid UTF-8 this is the number of code points.
std::size_t characterCount(std::string_view utf8)
{
    std::size_t n = 0;
    for (const char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Creates or truncates the file and writes every byte; any failure ends the run.
void writeWhole(const std::string& path, const char* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        die("cannot create %s: %s", path.c_str(), std::strerror(errno));
    while (size > 0) {
        // A partial write moves the pointer forward and loops; EINTR retries, and a zero return
        // counts as a failure.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            die("cannot write %s: %s", path.c_str(), std::strerror(errno));
        data += n;
        size -= std::size_t(n);
    }
    if (::close(fd) != 0)
        die("cannot close %s", path.c_str());
}

// Reads the file whole in 64 KiB pieces. comparePress uses it to pull files into the page cache,
// and compareSave uses it to check the saved bytes.
std::string readWhole(const std::string& path)
{
    std::string s;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die("cannot open %s", path.c_str());
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            die("cannot read %s", path.c_str());
        if (n == 0)
            break;
        s.append(buf, std::size_t(n));
    }
    ::close(fd);
    return s;
}

// This process's peak resident size in kilobytes on Linux; the peak only grows.
long maxRssKb()
{
    struct rusage ru;
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// ---------------------------------------------------------------------------------------------
// Verdicts, printed as they are measured and again together at the end

struct Verdict
{
    std::string what;
    double ratio;
    double target;
    bool atMost; // the ratio must be at most the target (else at least)
    // A ratio equal to the target passes in either direction.
    bool pass() const { return atMost ? ratio <= target : ratio >= target; }
    std::string line() const
    {
        // Pads the name to 58 columns: ratio 1.234 against 1.3 at most prints 1.23x, target <=
        // 1.3x and PASS.
        char buf[256];
        std::snprintf(buf, sizeof buf, "%-58s %6.2fx  (target %s %.1fx)  %s", what.c_str(), ratio,
                      atMost ? "<=" : ">=", target, pass() ? "PASS" : "MISS");
        return buf;
    }
};

// Every verdict in the order it was measured; main prints them all again in its summary.
std::vector<Verdict> verdicts;

// Keeps the verdict and prints it flushed as soon as the figure is known, so progress shows during
// long runs.
void verdict(std::string what, double ratio, double target, bool atMost)
{
    verdicts.push_back({std::move(what), ratio, target, atMost});
    std::printf("  %s\n", verdicts.back().line().c_str());
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------
// Corpora: lines of Chinese and of ASCII text, CR LF, from a fixed pseudo-random sequence

class Random
{
public:
    // Each call adds a fixed odd step to the state and mixes the result, so one seed always gives
    // the same sequence and the corpora stay the same between runs.
    explicit Random(std::uint64_t state) : state_(state) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives a number from 0 to n - 1; n must not be 0.
    unsigned below(unsigned n) { return unsigned(next() % n); }

private:
    std::uint64_t state_;
};

// Writes one byte below 0x80, two below 0x800, and three otherwise. Every caller passes a code
// point below 0x10000.
void putUtf8(std::string& s, char32_t c)
{
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
}

// Appends one line and its CR LF; returns the number of characters appended.
std::size_t appendLine(std::string& s, Random& rng)
{
    // kind picks the line: below 75 a Chinese line of 8 to 57 characters, 75 to 96 a line of ASCII
    // words, and 97 to 99 a line that is only CR LF.
    const unsigned kind = rng.below(100);
    std::size_t chars = 0;
    if (kind < 75) {
        const unsigned n = 8 + rng.below(50);
        for (unsigned i = 0; i < n; ++i) {
            const unsigned r = rng.below(100);
            if (r < 4)
                putUtf8(s, U'，');
            else if (r < 6)
                putUtf8(s, U'。');
            else if (r < 12)
                putUtf8(s, char32_t("0123456789abcdefghijklmnopqrstuvwxyz"[rng.below(36)]));
            else
                putUtf8(s, char32_t(0x4E00 + rng.below(0x9FA5 - 0x4E00 + 1)));
        }
        // Counts characters, not bytes: most of them take three bytes.
        chars = n;
    } else if (kind < 97) {
        const std::size_t start = s.size();
        const std::size_t want = 10 + rng.below(70);
        while (s.size() - start < want) {
            if (s.size() > start)
                s += rng.below(10) == 0 ? ", " : " ";
            const unsigned len = 1 + rng.below(9);
            for (unsigned i = 0; i < len; ++i)
                s += char('a' + rng.below(26));
        }
        s += '.';
        // Every byte of the word line is ASCII, so the byte count is the character count.
        chars = s.size() - start;
    }
    s += "\r\n";
    return chars + 2;
}

// Utf8WithMark files are UTF-8 with the mark unless gbkEvery picks them for GBK; Gbk makes every
// file GBK.
enum class Form { Utf8WithMark, Gbk };

struct Corpus
{
    std::string folder;
    // In creation order, which is also their name order.
    std::vector<std::string> paths;
    // Total encoded bytes on disk, mark included; readOnly reserves this much before reading.
    std::size_t fileBytes = 0;
    // The largest single file's encoded size.
    std::size_t maxFileBytes = 0;
};

// Writes `files` files of about `bytesEach` bytes (or, when `charsEach` is set, of about that
// many characters); `gbkEvery` makes every n-th file GBK without mark (0: none is).
Corpus makeCorpus(const std::string& folder, const char* prefix, std::size_t files, std::size_t bytesEach,
                  std::size_t charsEach, Form form, unsigned gbkEvery, std::uint64_t sequence, const qm::CodePage& gbk)
{
    Corpus c;
    c.folder = folder;
    std::filesystem::create_directories(folder);
    Random rng(sequence);
    std::string text;
    qm::ByteBuffer encoded;
    for (std::size_t f = 0; f < files; ++f) {
        // Every gbkEvery-th file is GBK, counting from 1: with 4, files 3, 7 and 11 are GBK.
        const bool asGbk = form == Form::Gbk || (gbkEvery && f % gbkEvery == gbkEvery - 1);
        text.clear();
        std::size_t chars = 0;
        for (;;) {
            // Checked before each line, so a file passes its limit by at most one line. A GBK
            // file's size is estimated as two thirds of its UTF-8 size, since Chinese takes two
            // bytes in GBK instead of three.
            if (charsEach ? chars >= charsEach : text.size() * (asGbk ? 2 : 3) / 3 >= bytesEach)
                break;
            chars += appendLine(text, rng);
        }
        encoded.clear();
        if (asGbk) {
            gbk.encode(text.data(), text.size(), encoded);
        } else {
            encoded.append("\xEF\xBB\xBF", 3);
            encoded.append(text);
        }
        char name[64];
        std::snprintf(name, sizeof name, "/%s%05zu.txt", prefix, f);
        c.paths.push_back(folder + name);
        writeWhole(c.paths.back(), encoded.data(), encoded.size());
        // Adds up what lies on disk, so the read figures can be given in MB/s.
        c.fileBytes += encoded.size();
        c.maxFileBytes = std::max(c.maxFileBytes, encoded.size());
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// 1 and 2: the merge engine vs. only reading the files

constexpr std::size_t kNoLimit = std::size_t(1) << 40;

// Only reading: open, read to the end, close, every file after the other into one buffer. With
// `fresh` the buffer is new memory, as the engine's output is; else it is one that was used
// before, which leaves out the cost of new pages.
void readOnly(const Corpus& c, qm::ByteBuffer& buffer, bool fresh)
{
    // With fresh, the old buffer is swapped into a temporary that frees it, so the reads below pay
    // for new pages, as the engine's output does.
    if (fresh)
        qm::ByteBuffer().swap(buffer);
    buffer.clear();
    // Reserves room for every file in advance, so reading does not grow the buffer again as long
    // as the sizes are unchanged.
    buffer.reserveMore(c.fileBytes + 4096);
    for (const std::string& path : c.paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            die("cannot open %s", path.c_str());
        for (;;) {
            // Asks for 64 KiB of room and lets read fill all the free space after the data; commit
            // then adds what arrived.
            char* at = buffer.reserveMore(1 << 16);
            const ssize_t n = ::read(fd, at, buffer.capacity() - buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                die("cannot read %s", path.c_str());
            if (n == 0)
                break;
            buffer.commit(std::size_t(n));
        }
        ::close(fd);
    }
}

// Appends each file in path order to lines, decoding with codePage and with no size limit; any
// status other than Ok ends the run.
void mergeAll(const Corpus& c, const qm::CodePage& codePage, qm::LineList& lines)
{
    for (const std::string& path : c.paths)
        if (lines.appendFile(path.c_str(), codePage, kNoLimit) != qm::LineList::LoadStatus::Ok)
            die("the engine failed on %s", path.c_str());
}

void compareEngine(const char* title, const Corpus& c, const qm::CodePage& codePage, int rounds, double target)
{
    // One read first warms the page cache, so no timing pays for the disk. Each round then times a
    // merge into a new LineList, a read into fresh memory and a read into the buffer used before.
    // Even rounds read first and odd rounds merge first, so neither side always follows the other.
    std::printf("%s\n", title);
    qm::ByteBuffer buffer;
    readOnly(c, buffer, false); // warms the page cache
    std::vector<double> reads, warmReads, merges;
    std::size_t outBytes = 0, outLines = 0;
    for (int r = 0; r < rounds; ++r) {
        auto merge = [&] {
            // The LineList is freed when the lambda returns, outside the timing.
            auto lines = std::make_unique<qm::LineList>();
            merges.push_back(timed([&] { mergeAll(c, codePage, *lines); }));
            outBytes = lines->byteSize();
            outLines = lines->lineCount();
        };
        auto read = [&] {
            {
                // Leaving the block frees the old buffer, so the fresh read must get new memory.
                qm::ByteBuffer released;
                buffer.swap(released);
            }
            reads.push_back(timed([&] { readOnly(c, buffer, true); }));
            warmReads.push_back(timed([&] { readOnly(c, buffer, false); }));
        };
        if (r % 2) {
            merge();
            read();
        } else {
            read();
            merge();
        }
    }
    // Each figure is the median of its rounds. The verdict compares the merge with the fresh read,
    // since both write into new memory; the warm read is printed only for reference. With target
    // 2.5, a 250 ms merge against a 120 ms read gives 2.08x and passes.
    const double tr = median(reads), tw = median(warmReads), tm = median(merges);
    std::printf("  %zu files, %.1f MB in, %.1f MB / %zu lines out; median of %d rounds\n", c.paths.size(),
                mb(c.fileBytes), mb(outBytes), outLines, rounds);
    std::printf("  reading only, into new memory       %8.1f ms  (%7.1f MB/s)\n", tr * 1e3, mb(c.fileBytes) / tr);
    std::printf("  reading only, into memory used before %6.1f ms  (%7.1f MB/s; engine / this %.2fx)\n", tw * 1e3,
                mb(c.fileBytes) / tw, tm / tw);
    std::printf("  merge engine                        %8.1f ms  (%7.1f MB/s)\n", tm * 1e3, mb(c.fileBytes) / tm);
    // The title's first two characters, "1." or "2.", number the verdict.
    verdict(std::string(title).substr(0, 2) + " engine / reading only", tm / tr, target, true);
}

// ---------------------------------------------------------------------------------------------
// The window, as the program sets it up

void setUpApplicationLook()
{
    Application->Title = QStringLiteral("Quillmere");
    TStyleManager::TrySetStyle(QStringLiteral("Luna"), false);
}

void listCorpus(const Corpus& c)
{
    // Sets the program's globals FolderPath and FileList through its own "*.txt" scan, as choosing
    // the folder does.
    FolderPath = QFile::decodeName(QByteArray::fromStdString(c.folder)) + u'/';
    auto list = std::make_unique<FileNameList>();
    ScanFolderFiles(FolderPath, *list, QStringLiteral("*.txt"));
    // A folder whose scan disagrees with the corpus's own list ends the run.
    if (std::size_t(list->size()) != c.paths.size())
        die("the scan found %lld files, not %zu", (long long)list->size(), c.paths.size());
    FileList = std::move(list);
}

// Message box requests caught by the handler that makeWindow sets; press checks it after each
// click.
std::vector<qm::MessageRequest> messagesShown;

std::unique_ptr<TForm1> makeWindow(const qm::CodePage& codePage)
{
    // Message boxes are caught instead of shown. Showing the window and handling its events happen
    // here, outside any timing.
    qm::MessageBox::setHandler([](const qm::MessageRequest& r) { messagesShown.push_back(r); });
    auto form = std::make_unique<TForm1>(codePage);
    form->show();
    Application->ProcessMessages();
    return form;
}

void press(TForm1& form)
{
    // Any message box during the click ends the run, with that message's text.
    messagesShown.clear();
    form.批量读取Click();
    if (!messagesShown.empty())
        die("the press showed \"%s\"", qPrintable(messagesShown.front().text));
}

// ---------------------------------------------------------------------------------------------
// 4: peak memory, each figure from a child process of its own

struct ChildFigures
{
    // Peak resident size in kilobytes, as the child printed it.
    long maxRssKb = 0;
    // Byte size of the child's text area, which is 0 for an idle child.
    std::size_t textBytes = 0;
};

// Child mode: the idle window, or the window after one press, then its peak resident size.
int runChild(const std::string& mode, const std::string& folder, int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QT_QPA_PLATFORM was overwritten just above, so the child always runs offscreen. Its window
    // gets the GBK page, like the parent's window.
    auto codePage = qm::CodePage::open("GBK");
    TApplication app(argc, argv);
    setUpApplicationLook();
    Corpus c;
    c.folder = folder;
    // c.paths lists every folder entry, only so that listCorpus can check its scan count.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        c.paths.push_back(e.path().string());
    auto form = makeWindow(*codePage);
    listCorpus(c);
    // Any mode other than "press" leaves the window idle.
    if (mode == "press") {
        press(*form);
        Application->ProcessMessages();
    }
    const long peak = maxRssKb(); // before anything else can add to it
    // One line, the peak and the byte count, which spawnChild parses with "%ld %zu".
    std::printf("%ld %zu\n", peak, form->Memo_Txt->utf8Text().size());
    return 0;
}

ChildFigures spawnChild(const char* mode, const std::string& folder)
{
    // Both pipe ends close at exec. The child's dup2 copy on stdout has no such flag, so the new
    // program writes into the pipe.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        die("pipe: %s", std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0)
        die("fork: %s", std::strerror(errno));
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        // Runs this same program again in child mode; if execv fails, exit status 127 makes the
        // parent report the failure.
        const char* args[] = {"bench_quillmere", "--child", mode, folder.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char**>(args));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string reply;
    char buf[256];
    ssize_t n;
    // Reads to end of file before waiting, so a child can never block on a full pipe; EINTR
    // retries the read.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            reply.append(buf, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildFigures f;
    // Anything but a normal exit with 0 and two parsed numbers ends the run, showing the status
    // and the raw reply.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(reply.c_str(), "%ld %zu", &f.maxRssKb, &f.textBytes) != 2)
        die("the %s child failed (status %d, said \"%s\")", mode, status, reply.c_str());
    return f;
}

void comparePeakMemory(const Corpus& c, int rounds)
{
    std::printf("4. Peak memory of the press (ru_maxrss of child processes)\n");
    // This process's own peak, shown because every child is forked from it.
    std::printf("  this process before the children: %.1f MB\n", double(maxRssKb()) / 1024);
    std::vector<double> idle, pressed;
    std::size_t textBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        // Each round starts an idle child and then a press child; their kilobyte peaks are turned
        // into bytes.
        idle.push_back(double(spawnChild("idle", c.folder).maxRssKb) * 1024);
        const ChildFigures p = spawnChild("press", c.folder);
        pressed.push_back(double(p.maxRssKb) * 1024);
        textBytes = p.textBytes;
    }
    // The text size comes from the last press child, and 0 means it merged nothing.
    if (textBytes == 0)
        die("the press child merged nothing");
    const double i = median(idle), p = median(pressed);
    std::printf("  idle window %.1f MB, after the press %.1f MB, merged text %.1f MB; median of %d\n", i / 1e6,
                p / 1e6, mb(textBytes), rounds);
    std::printf("  (the text area's document keeps no style bytes; while it takes the text, the merged\n"
                "  lines are still held, so the floor is 2x the text)\n");
    // Idle at 80 MB, 200 MB after the press and 50 MB of text give (200 - 80) / 50 = 2.4, under
    // the target of 3.
    verdict("4. (peak after press - idle) / merged UTF-8 bytes", (p - i) / double(textBytes), 3.0, true);
}

// ---------------------------------------------------------------------------------------------
// 3: the whole press vs. the text area's own set-text, and vs. QPlainTextEdit

void comparePress(TForm1& form, const Corpus& c, const qm::CodePage& codePage, int rounds, bool withPlainText)
{
    std::printf("3. The merge press on the window (offscreen), click to counts shown\n");
    listCorpus(c);
    // Reading each listed file pulls it into the page cache, so no press pays for the disk.
    for (const QByteArray& path : *FileList) // warms the page cache
        (void)readWhole(path.toStdString());

    // What the press has to show, by the engine alone.
    std::string expected;
    {
        // The engine alone builds the text the press must show, outside the window; each press is
        // checked against it byte for byte.
        qm::LineList lines;
        for (const QByteArray& path : *FileList)
            if (lines.appendFile(path.constData(), codePage, kNoLimit) != qm::LineList::LoadStatus::Ok)
                die("the engine failed on %s", path.constData());
        expected = lines.text();
    }
    // Converted once, outside every timing, and only when setPlainText is to be compared.
    const QString plain = withPlainText ? QString::fromUtf8(expected.data(), qsizetype(expected.size())) : QString();

    // A second text area with the window's font and size, so SCI_SETTEXT is timed on a widget like
    // the window's without touching the window.
    TMemo memo;
    memo.setFont(form.Memo_Txt->font());
    memo.resize(form.Memo_Txt->size());
    memo.show();

    std::vector<double> presses, setTexts, plainTexts;
    for (int r = 0; r < rounds; ++r) {
        // Each press starts from an emptied text area, with the events of emptying it already
        // handled.
        form.Memo_Txt->Clear();
        Application->ProcessMessages();
        presses.push_back(timed([&] { press(form); }));
        if (form.Memo_Txt->utf8Text() != expected)
            die("the press showed other text than the engine made");
        // Status bar panel 1 must show "共:N行", with N equal to the text area's line count.
        if (form.StatusBar1->panelText(1) != QStringLiteral("共:%1行").arg(form.Memo_Txt->lineCount()))
            die("the press showed no line count");
        form.Memo_Txt->Clear();
        Application->ProcessMessages();

        memo.Clear();
        Application->ProcessMessages();
        // The set-text timing includes handling the events it caused.
        setTexts.push_back(timed([&] {
            memo.SendScintilla(TMemo::SCI_SETTEXT, expected.c_str());
            Application->ProcessMessages();
        }));
        // Only the byte count of the text is compared here.
        if (memo.utf8Text().size() != expected.size())
            die("SCI_SETTEXT took %zu bytes of %zu", memo.utf8Text().size(), expected.size());
        memo.Clear();
        Application->ProcessMessages();

        if (withPlainText) {
            // A new QPlainTextEdit each round, shown before its timing and destroyed after it, so
            // each setPlainText starts from an empty widget.
            auto edit = std::make_unique<QPlainTextEdit>();
            edit->setFont(form.Memo_Txt->font());
            edit->resize(form.Memo_Txt->size());
            edit->show();
            Application->ProcessMessages();
            plainTexts.push_back(timed([&] {
                edit->setPlainText(plain);
                Application->ProcessMessages();
            }));
            edit.reset();
            Application->ProcessMessages();
        }
    }
    // The text area keeps the press's text for the save.
    press(form);
    // Handles the events of the last press before the figures are printed.
    Application->ProcessMessages();

    // The press may take at most 1.3 times SCI_SETTEXT, and setPlainText must take at least 3
    // times the press (atMost false).
    const double tp = median(presses), ts = median(setTexts);
    std::printf("  %zu files, %.1f MB merged, %zu characters, %s; median of %d rounds\n", c.paths.size(),
                mb(expected.size()), characterCount(expected), qPrintable(form.StatusBar1->panelText(1)), rounds);
    std::printf("  press                       %8.1f ms\n", tp * 1e3);
    std::printf("  SCI_SETTEXT (undo on)       %8.1f ms\n", ts * 1e3);
    if (withPlainText)
        std::printf("  QPlainTextEdit::setPlainText %7.1f ms\n", median(plainTexts) * 1e3);
    verdict("3. press / SCI_SETTEXT of the same bytes", tp / ts, 1.3, true);
    if (withPlainText)
        verdict("3. QPlainTextEdit::setPlainText / press", median(plainTexts) / tp, 3.0, false);
}

// ---------------------------------------------------------------------------------------------
// 5: the save vs. write() + fdatasync() of the same bytes

void plainWrite(const std::string& path, const qm::ByteBuffer& bytes)
{
    // O_EXCL requires the file to be absent; compareSave unlinks it before every write.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        die("cannot create %s: %s", path.c_str(), std::strerror(errno));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            die("cannot write %s", path.c_str());
        p += n;
        left -= std::size_t(n);
    }
    // fdatasync pushes the data to disk before close, so the comparison includes the flush.
    if (::fdatasync(fd) != 0 || ::close(fd) != 0)
        die("cannot flush %s", path.c_str());
}

void compareSave(const std::string& folder, std::string_view text, const qm::CodePage& codePage, const char* label,
                 int rounds)
{
    // Encodes once, timed on its own. The bytes feed plainWrite and serve as the check for the
    // save.
    const std::string target = folder + "/saved.txt", plain = folder + "/plain.txt";
    qm::ByteBuffer bytes;
    const double encodeOnly = timed([&] { qm::encodeTextFile(text, codePage, bytes); });
    std::vector<double> saves, writes;
    for (int r = 0; r < rounds; ++r) {
        // Unlinking and then sync flush earlier dirty pages before the timing starts, so neither
        // side pays for the other's data.
        auto save = [&] {
            ::unlink(target.c_str());
            ::sync();
            saves.push_back(timed([&] { qm::saveTextFile(QFile::decodeName(target.c_str()), text, codePage); }));
            // Only the first round compares the saved file with the encoded bytes.
            if (r == 0 && readWhole(target) != bytes.view())
                die("the saved file is not what the code page makes of the text");
        };
        auto write = [&] {
            ::unlink(plain.c_str());
            ::sync();
            writes.push_back(timed([&] { plainWrite(plain, bytes); }));
        };
        // Odd rounds save first and even rounds write first, so neither side always runs second.
        if (r % 2) {
            save();
            write();
        } else {
            write();
            save();
        }
    }
    ::unlink(target.c_str());
    ::unlink(plain.c_str());
    const double ts = median(saves), tw = median(writes);
    // The label alone when it matches the code page's name, else the label with the name in
    // brackets.
    const std::string shown = codePage.name() == label ? label : std::string(label) + " (" + codePage.name() + ")";
    std::printf("  %s: %.1f MB of text, %.1f MB written; converting alone %.1f ms\n", shown.c_str(), mb(text.size()),
                mb(bytes.size()), encodeOnly * 1e3);
    std::printf("    write() + fdatasync()   %8.1f ms\n", tw * 1e3);
    std::printf("    qm::saveTextFile        %8.1f ms\n", ts * 1e3);
    // The save may take at most 1.5 times the plain write and flush.
    verdict(std::string("5. save / write+fdatasync, ") + label, ts / tw, 1.5, true);
}

// ---------------------------------------------------------------------------------------------

struct Options
{
    bool quick = false;
    bool keep = false;
    std::set<int> only;
    // True for every figure when only is empty.
    bool runs(int part) const { return only.empty() || only.count(part); }
};

} // namespace

int main(int argc, char** argv)
{
    // Child mode is checked before the options, so a child's arguments never reach the parser.
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argv[2], argv[3], argc, argv);

    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            opt.quick = true;
        } else if (a == "--keep") {
            opt.keep = true;
        } else if (a == "--only" && i + 1 < argc) {
            // "1,3" gives {1, 3}. A number outside 1 to 5, or an empty piece as in "1,,2", ends
            // the run; a trailing comma is accepted.
            for (const char* p = argv[++i]; *p;) {
                char* end;
                const long n = std::strtol(p, &end, 10);
                if (end == p || n < 1 || n > 5)
                    die("--only takes numbers 1 to 5, separated by commas");
                opt.only.insert(int(n));
                p = *end == ',' ? end + 1 : end;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--only 1,2,3,4,5] [--keep]\n", argv[0]);
            return 2;
        }
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Line buffering prints each line as it is completed, even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp replaces the Xs in place and creates the folder.
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillmere-bench-XXXXXX";
    if (!::mkdtemp(root.data()))
        die("cannot create a folder under %s", tmp && *tmp ? tmp : "/tmp");

    const auto gbk = qm::CodePage::open("GBK");
    const auto utf8 = qm::CodePage::open("UTF-8");
    if (!gbk || !utf8)
        die("ICU knows no GBK");

    const bool q = opt.quick;
    // Seven rounds, or one with --quick.
    const int rounds = q ? 1 : 7;
    std::printf("Quillmere benchmark%s (corpora in %s)\n", q ? ", quick" : "", root.c_str());

    // The press corpus: about 40 million characters in 40 files, every fourth in GBK.
    Corpus pressCorpus;
    // 40 files of 1,000,000 characters each (4 of 20,000 with --quick), from sequence 3, with
    // files 3, 7 and so on in GBK. Figures 3, 4 and 5 all use this corpus.
    if (opt.runs(3) || opt.runs(4) || opt.runs(5))
        pressCorpus = makeCorpus(root + "/press", "p", q ? 4 : 40, 0, q ? 20000 : 1000000, Form::Utf8WithMark, 4, 3,
                                 *gbk);

    // The children start while this process is still small, since a child's peak can be no
    // less than what it was forked with.
    if (opt.runs(4))
        comparePeakMemory(pressCorpus, q ? 1 : 3);

    if (opt.runs(1)) {
        // 20 UTF-8 files of about 3,000,000 bytes from sequence 1, removed as soon as figure 1
        // ends.
        const Corpus big = makeCorpus(root + "/big", "b", q ? 3 : 20, q ? 30000 : 3000000, 0, Form::Utf8WithMark, 0,
                                      1, *gbk);
        compareEngine("1. Big files: 20 x 3 MB UTF-8 with mark", big, *gbk, rounds, 2.5);
        std::filesystem::remove_all(big.folder);
    }
    if (opt.runs(2)) {
        // 10,000 GBK files of about 250 bytes from sequence 2, removed after figure 2.
        const Corpus small =
            makeCorpus(root + "/small", "s", q ? 100 : 10000, 250, 0, Form::Gbk, 0, 2, *gbk);
        compareEngine("2. Many small files: 10,000 x 250 bytes GBK", small, *gbk, rounds, 1.5);
        std::filesystem::remove_all(small.folder);
    }

    if (opt.runs(3) || opt.runs(5)) {
        // The application and the window exist only for figures 3 and 5, after the children and
        // the engine figures.
        TApplication app(argc, argv);
        setUpApplicationLook();
        auto form = makeWindow(*gbk);
        if (opt.runs(3)) {
            comparePress(*form, pressCorpus, *gbk, q ? 1 : 3, true);
        } else {
            // Without figure 3, one press still fills the text area for the saves.
            listCorpus(pressCorpus);
            press(*form);
        }
        if (opt.runs(5)) {
            std::printf("5. Saving the text area's %zu characters\n", characterCount(form->Memo_Txt->utf8Text()));
            // Both saves write the same text: once as UTF-8 and once as GBK.
            compareSave(root, form->Memo_Txt->utf8Text(), *utf8, "UTF-8", q ? 1 : 5);
            compareSave(root, form->Memo_Txt->utf8Text(), *gbk, "GBK", q ? 1 : 5);
        }
        // The window goes before the application, which ends with this block; the file list and
        // the message handler are cleared too.
        form.reset();
        FileList.reset();
        qm::MessageBox::setHandler(nullptr);
    }

    if (!opt.keep)
        std::filesystem::remove_all(root);

    std::printf("\nSummary%s\n", q ? " (quick: tiny corpora, the figures mean nothing)" : "");
    // Every verdict again, in the order measured.
    for (const Verdict& v : verdicts)
        std::printf("  %s\n", v.line().c_str());
    return 0;
}
