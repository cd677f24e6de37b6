// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bench.h"

#include "Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

using qm::test::putUtf8;

// Writes the program's name and the formatted message to stderr, then ends the process with status
// 2; std::exit flushes stdio, so lines already printed to stdout are kept.
void die(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::fputs("bench_quillmere: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::exit(2);
}

// Works on a copy, so sorting leaves the caller's list alone. An empty list gives 0, an odd count
// the middle value ({3, 1, 2} gives 2) and an even count the mean of the two middle values ({4, 1,
// 3, 2} gives 2.5).
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double mb(std::size_t bytes)
{
    // Decimal megabytes: 3,000,000 bytes give 3.0.
    return double(bytes) / 1e6;
}

std::size_t characterCount(std::string_view utf8)
{
    std::size_t n = 0;
    // Counts every byte that is not a continuation byte (10xxxxxx), which is one per code point in
    // valid UTF-8: a three-byte character followed by "a" counts 2.
    for (const char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

void writeWhole(const std::string& path, const char* data, std::size_t size)
{
    // O_TRUNC replaces any earlier file of that name; a failure to create, write or close ends the
    // program through die.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        die("cannot create %s: %s", path.c_str(), std::strerror(errno));
    while (size > 0) {
        // write may take only part of the buffer, so the loop advances by what it took. EINTR
        // retries, and a return of 0 is treated as a failure so the loop cannot spin.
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

std::string readWhole(const std::string& path)
{
    std::string s;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die("cannot open %s", path.c_str());
    // Reads in 64 KiB pieces until read returns 0; EINTR retries and any other error ends the
    // program.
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

long maxRssKb()
{
    // ru_maxrss is this process's peak resident size so far, in kilobytes on Linux; a peak never
    // falls, so a later reading includes every earlier one.
    struct rusage ru;
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// ---------------------------------------------------------------------------------------------

std::string Verdict::line() const
{
    char buf[256];
    // Figures named in milliseconds are times, those named in per cent shares, the others ratios.
    const bool ms = what.size() >= 2 && what.compare(what.size() - 2, 2, "ms") == 0;
    // A name ending in " %" is printed without that suffix, with ratio and target times 100: ratio
    // 0.123 against target 0.2 at most prints 12.3 % and the target as <= 20 %.
    if (what.size() >= 2 && what.compare(what.size() - 2, 2, " %") == 0) {
        std::snprintf(buf, sizeof buf, "%-58s %6.1f %%  (target %s %.0f %%)  %s",
                      what.substr(0, what.size() - 2).c_str(), 100 * ratio,
                      atMost ? "<=" : ">=", 100 * target, pass() ? "PASS" : "MISS");
        return buf;
    }
    // A name ending in "ms" prints bare numbers; any other name adds "x" to both. The name is
    // padded to 58 columns, and snprintf cuts a line longer than the buffer.
    std::snprintf(buf, sizeof buf, "%-58s %7.2f%s  (target %s %.1f%s)  %s", what.c_str(), ratio,
                  ms ? "" : "x", atMost ? "<=" : ">=", target, ms ? "" : "x", pass() ? "PASS" : "MISS");
    return buf;
}

namespace {
std::vector<Verdict>& allVerdicts()
{
    // A function-local static is built on its first call, so verdicts can be recorded from any
    // file without depending on the order in which namespace-scope objects start.
    static std::vector<Verdict> v;
    return v;
}
} // namespace

void verdict(std::string what, double ratio, double target, bool atMost)
{
    // Kept for the closing list and printed at once; the flush shows the line before the next,
    // possibly long, measurement begins.
    allVerdicts().push_back({std::move(what), ratio, target, atMost});
    std::printf("  %s\n", allVerdicts().back().line().c_str());
    std::fflush(stdout);
}

const std::vector<Verdict>& verdicts()
{
    return allVerdicts();
}

// ---------------------------------------------------------------------------------------------

std::size_t appendLine(std::string& s, Random& rng)
{
    // kind picks the line: 0 to 74 gives a Chinese line, 75 to 96 an ASCII line, and 97 to 99 an
    // empty line that is only CR LF and returns 2.
    const unsigned kind = rng.below(100);
    std::size_t chars = 0;
    if (kind < 75) {
        // The line has 8 to 57 characters. Each is a full-width comma (4 in 100), a full-width
        // full stop (2 in 100), an ASCII digit or lower-case letter (6 in 100), or else a code
        // point from 0x4E00 through 0x9FA5, which UTF-8 writes in three bytes.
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
        chars = n;
    } else if (kind < 97) {
        const std::size_t start = s.size();
        // Words of 1 to 9 letters are joined by ", " one time in ten and by " " otherwise, until
        // the line holds at least want bytes (10 to 79). The last word can pass that length, and a
        // full stop then ends the line.
        const std::size_t want = 10 + rng.below(70);
        while (s.size() - start < want) {
            if (s.size() > start)
                s += rng.below(10) == 0 ? ", " : " ";
            const unsigned len = 1 + rng.below(9);
            for (unsigned i = 0; i < len; ++i)
                s += char('a' + rng.below(26));
        }
        s += '.';
        chars = s.size() - start;
    }
    s += "\r\n";
    // The 2 counts the CR and the LF.
    return chars + 2;
}

Corpus makeCorpus(const std::string& folder, const char* prefix, std::size_t files, std::size_t bytesEach,
                  std::size_t charsEach, Form form, unsigned gbkEvery, std::uint64_t sequence,
                  const qm::CodePage& gbk)
{
    Corpus c;
    c.folder = folder;
    std::filesystem::create_directories(folder);
    // One generator runs across all the files, so the whole corpus, not each file, follows from
    // sequence; equal sequences give equal corpora.
    Random rng(sequence);
    std::string text;
    qm::ByteBuffer encoded;
    for (std::size_t f = 0; f < files; ++f) {
        // With gbkEvery 4, files 3, 7, 11 and so on are GBK and the rest UTF-8; Form::Gbk makes
        // every file GBK.
        const bool asGbk = form == Form::Gbk || (gbkEvery && f % gbkEvery == gbkEvery - 1);
        text.clear();
        std::size_t chars = 0;
        for (;;) {
            // The test comes before each line, so a file passes its limit by at most one line, and
            // a zero limit gives an empty file. Without charsEach, a GBK file's size is taken as
            // two thirds of its UTF-8 size, since the three-byte Chinese characters take two bytes
            // in GBK: for bytesEach 250 the UTF-8 text must reach 375 bytes.
            if (charsEach ? chars >= charsEach : text.size() * (asGbk ? 2 : 3) / 3 >= bytesEach)
                break;
            chars += appendLine(text, rng);
        }
        encoded.clear();
        if (asGbk) {
            gbk.encode(text.data(), text.size(), encoded);
        } else {
            // UTF-8 files begin with the three-byte UTF-8 mark; GBK files have none.
            encoded.append("\xEF\xBB\xBF", 3);
            encoded.append(text);
        }
        char name[64];
        // Each name is the prefix and a five-digit index, as "/p00003.txt", so name order follows
        // creation order.
        std::snprintf(name, sizeof name, "/%s%05zu.txt", prefix, f);
        c.paths.push_back(folder + name);
        writeWhole(c.paths.back(), encoded.data(), encoded.size());
        c.fileBytes += encoded.size();
        c.maxFileBytes = std::max(c.maxFileBytes, encoded.size());
    }
    return c;
}

} // namespace bench
