// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/io/TextSave.h"

#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"
#include "text/io/FileReplace.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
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

// Where each piece of the text ends.
std::vector<std::size_t> pieceEnds(std::string_view text)
{
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < text.size(); at = ends.back())
        ends.push_back(pieceEnd(text, at));
    return ends;
}

// The converters of the pieces: the code page given and, where the processor has two cores or
// more and there are two pieces or more, a second converter of the same page (kept in `own`).
std::vector<const CodePage*> convertersFor(const CodePage& codePage, std::size_t pieces,
                                           std::vector<std::unique_ptr<CodePage>>& own)
{
    std::vector<const CodePage*> pages{&codePage};
    if (std::thread::hardware_concurrency() > 1 && pieces > 1) {
        if (auto second = CodePage::open(codePage.name())) {
            pages.push_back(second.get());
            own.push_back(std::move(second));
        }
    }
    return pages;
}

// What the converting threads and the writing one share: the pieces converted and not yet
// written, the buffers free for the next ones, and how far the converters have got.
class ConvertedPieces
{
public:
    ConvertedPieces(std::size_t pieces, std::size_t buffers) : pieces_(pieces) { spare_.resize(buffers); }

    // The next piece to convert and a buffer for it, claimed together, so that the piece to be
    // written next never waits for a buffer held by a later one. False when there is none.
    bool claim(std::size_t& number, ByteBuffer& piece)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || !spare_.empty(); });
        if (cancelled_ || error_ || claimed_ == pieces_)
            return false;
        number = claimed_++;
        piece = std::move(spare_.back());
        spare_.pop_back();
        return true;
    }

    void converted(std::size_t number, ByteBuffer piece)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ready_.emplace(number, std::move(piece));
        }
        changed_.notify_all();
    }

    // Keeps the first failure of a converter; the writer throws it.
    void failed(std::exception_ptr error)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!error_)
                error_ = std::move(error);
        }
        changed_.notify_all();
    }

    // Piece `number` once it is converted; throws what a converter threw.
    ByteBuffer take(std::size_t number)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return error_ || ready_.count(number) != 0; });
        if (error_)
            std::rethrow_exception(error_);
        const auto it = ready_.find(number);
        ByteBuffer piece = std::move(it->second);
        ready_.erase(it);
        return piece;
    }

    // A written piece's buffer, free for a later piece.
    void giveBack(ByteBuffer piece)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            spare_.push_back(std::move(piece));
        }
        changed_.notify_all();
    }

    void cancel()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
    }

private:
    const std::size_t pieces_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ByteBuffer> spare_;
    std::map<std::size_t, ByteBuffer> ready_; // converted pieces by their number
    std::size_t claimed_ = 0;                 // pieces taken by a converter so far
    bool cancelled_ = false;
    std::exception_ptr error_;
};

// One converting thread: claims pieces and converts them with `page` until none is left, the
// writer stops or a converter fails. Nothing it throws leaves the thread.
void convertPieces(ConvertedPieces& shared, const std::vector<std::size_t>& ends, std::string_view text,
                   const CodePage* page) noexcept
{
    try {
        std::size_t number;
        ByteBuffer piece;
        while (shared.claim(number, piece)) {
            const std::size_t begin = number == 0 ? 0 : ends[number - 1];
            piece.clear();
            page->encode(text.data() + begin, ends[number] - begin, piece);
            shared.converted(number, std::move(piece));
        }
    } catch (...) {
        shared.failed(std::current_exception());
    }
}

// The converting threads, one for each converter that a thread can be started for (one at
// least); stopped and joined when the writing ends, however it ends.
class ConverterThreads
{
public:
    ConverterThreads(ConvertedPieces& shared, const std::vector<const CodePage*>& pages,
                     const std::vector<std::size_t>& ends, std::string_view text)
        : shared_(shared)
    {
        threads_.reserve(pages.size());
        try {
            threads_.emplace_back(convertPieces, std::ref(shared), std::cref(ends), text, pages[0]);
            for (std::size_t k = 1; k < pages.size(); ++k) {
                try {
                    threads_.emplace_back(convertPieces, std::ref(shared), std::cref(ends), text, pages[k]);
                } catch (const std::system_error&) {
                    break; // one converter does it all
                }
            }
        } catch (...) {
            stop();
            throw;
        }
    }
    ConverterThreads(const ConverterThreads&) = delete;
    ConverterThreads& operator=(const ConverterThreads&) = delete;
    ~ConverterThreads() { stop(); }

private:
    void stop()
    {
        shared_.cancel();
        for (std::thread& t : threads_)
            t.join();
    }

    ConvertedPieces& shared_;
    std::vector<std::thread> threads_;
};

// Converts the text piece by piece on threads of their own (two where the processor has two
// cores or more, each with a converter of its own) and writes each piece, in order, as it is
// ready. Throws what the sink or a conversion threw.
void writeConvertedPieces(FileSink& sink, std::string_view text, const CodePage& codePage)
{
    const std::vector<std::size_t> ends = pieceEnds(text);
    std::vector<std::unique_ptr<CodePage>> ownPages;
    const std::vector<const CodePage*> pages = convertersFor(codePage, ends.size(), ownPages);
    ConvertedPieces shared(ends.size(), 2 * pages.size());
    const ConverterThreads converters(shared, pages, ends, text);
    for (std::size_t number = 0; number < ends.size(); ++number) {
        ByteBuffer piece = shared.take(number);
        sink.write(piece.data(), piece.size());
        shared.giveBack(std::move(piece));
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
