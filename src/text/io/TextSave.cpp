// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/io/TextSave.h"

#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"
#include "text/io/FileReplace.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qm {

namespace {

// A text is converted in pieces while the pieces before are being written, when it is at least
// two pieces long and the code page gives the same bytes for it piece by piece, each piece
// ending in a line end, as in one go.
constexpr std::size_t kPieceBytes = std::size_t(2) << 20;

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
// ready. Throws what the sink or a conversion threw.
void writeConvertedPieces(FileSink& sink, std::string_view text, const CodePage& codePage)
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
        sink.write(piece.data(), piece.size());
        {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            shared.spare.push_back(std::move(piece));
        }
        shared.changed.notify_all();
    }
}

} // namespace

void encodeTextFile(std::string_view utf8Text, const CodePage& codePage, ByteBuffer& out)
{
    if (codePage.isUtf8())
        out.append("\xEF\xBB\xBF", 3);
    codePage.encode(utf8Text.data(), utf8Text.size(), out);
}

void saveText(const std::string& path, std::string_view utf8Text, const CodePage& codePage)
{
    saveText(path, utf8Text, codePage, ReplaceControl{});
}

void saveText(const std::string& path, std::string_view utf8Text, const CodePage& codePage,
              const ReplaceControl& given)
{
    ReplaceControl control = given;
    control.contentBytes = utf8Text.size();
    // Converted before anything is touched, unless it is converted piece by piece as it is
    // written; under UTF-8 the text area's bytes are written as they stand.
    ByteBuffer converted;
    std::string_view preamble;
    std::string_view body = utf8Text;
    const bool inPieces =
        !codePage.isUtf8() && utf8Text.size() >= 2 * kPieceBytes && codePage.convertsPieceByPiece();
    if (codePage.isUtf8()) {
        preamble = "\xEF\xBB\xBF";
    } else if (!inPieces) {
        codePage.encode(utf8Text.data(), utf8Text.size(), converted);
        body = converted.view();
    }
    replaceFile(
        path,
        [&](FileSink& sink) {
            // In pieces, the bytes are reckoned at the text's own length.
            sink.expect(inPieces ? utf8Text.size() : preamble.size() + body.size());
            if (inPieces) {
                writeConvertedPieces(sink, utf8Text, codePage);
            } else {
                sink.write(preamble.data(), preamble.size());
                sink.write(body.data(), body.size());
            }
        },
        control);
}

} // namespace qm
