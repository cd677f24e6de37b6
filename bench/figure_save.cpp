// SPDX-License-Identifier: GPL-3.0-or-later
// 5: saving the text area (after the merge press) in UTF-8 and in GBK vs. write() and
// fdatasync() of the same bytes.
#include "BenchWindow.h"
#include "Figures.h"

#include "Memo.h"
#include "TextFile.h"
#include "Unit1.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace bench {
namespace {

// Writes the whole buffer to a file that must not exist yet, looping over partial writes, then
// flushes the data to storage and closes it, so the time it takes includes the flush.
void plainWrite(const std::string& path, const qm::ByteBuffer& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        die("cannot create %s: %s", path.c_str(), std::strerror(errno));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        // An interrupted write has written nothing, so the same remainder is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            die("cannot write %s", path.c_str());
        p += n;
        left -= std::size_t(n);
    }
    if (::fdatasync(fd) != 0 || ::close(fd) != 0)
        die("cannot flush %s", path.c_str());
}

// Encodes the text once, which gives both the time of converting alone and the bytes that the
// plain write writes and the first save must match.
void compareSave(const std::string& folder, std::string_view text, const qm::CodePage& codePage,
                 const char* label, int rounds)
{
    const std::string target = folder + "/saved.txt", plain = folder + "/plain.txt";
    qm::ByteBuffer bytes;
    const double encodeOnly = timed([&] { qm::encodeTextFile(text, codePage, bytes); });
    std::vector<double> saves, writes;
    for (int r = 0; r < rounds; ++r) {
        // Each timed run starts from a removed file and a sync, so it creates the file anew and no
        // earlier dirty pages are flushed within its timing.
        auto save = [&] {
            ::unlink(target.c_str());
            ::sync();
            saves.push_back(
                timed([&] { qm::saveTextFile(QFile::decodeName(target.c_str()), text, codePage); }));
            // Only the first round's file is read back and checked, to keep later rounds short.
            if (r == 0 && readWhole(target) != bytes.view())
                die("the saved file is not what the code page makes of the text");
        };
        auto write = [&] {
            ::unlink(plain.c_str());
            ::sync();
            writes.push_back(timed([&] { plainWrite(plain, bytes); }));
        };
        // Odd rounds save first and even rounds write first, so neither always runs right after
        // the other.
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
    // When the code page's own name differs from the label, both are shown, as in "GBK (name)".
    const std::string shown =
        codePage.name() == label ? label : std::string(label) + " (" + codePage.name() + ")";
    std::printf("  %s: %.1f MB of text, %.1f MB written; converting alone %.1f ms\n", shown.c_str(),
                mb(text.size()), mb(bytes.size()), encodeOnly * 1e3);
    std::printf("    write() + fdatasync()   %8.1f ms\n", tw * 1e3);
    std::printf("    qm::saveTextFile        %8.1f ms\n", ts * 1e3);
    verdict(std::string("5. save / write+fdatasync, ") + label, ts / tw, 1.5, true);
}

void runSave(Run& run)
{
    ensurePressed(run);
    // A view into the text area's contents, so it stays valid only while the text area is left
    // unchanged during both saves.
    const std::string_view text = run.form->Memo_Txt->utf8Text();
    const int rounds = run.quick() ? 1 : 5;
    std::printf("5. Saving the text area's %zu characters\n", characterCount(text));
    compareSave(run.root, text, run.utf8, "UTF-8", rounds);
    compareSave(run.root, text, run.gbk, "GBK", rounds);
}

} // namespace

QM_BENCH_FIGURE(5, Stage::Window, true, runSave);

} // namespace bench
