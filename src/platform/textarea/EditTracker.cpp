// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditTracker.h"

#include <algorithm>
#include <utility>

namespace qm {

namespace {

using Sci = QsciScintillaBase;

} // namespace

void EditTracker::changing(int position, int type, int length)
{
    if (!(type & (Sci::SC_MOD_BEFOREINSERT | Sci::SC_MOD_BEFOREDELETE)))
        return;
    Q_ASSERT(position >= 0 && length >= 0);
    SoftBreaks::By by = (type & Sci::SC_PERFORMED_UNDO)   ? SoftBreaks::By::Undo
                        : (type & Sci::SC_PERFORMED_REDO) ? SoftBreaks::By::Redo
                                                          : SoftBreaks::By::User;
    if (by == SoftBreaks::By::User && !control_.recordingUndo())
        by = SoftBreaks::By::Unrecorded;
    if (type & Sci::SC_MOD_BEFOREINSERT) {
        std::vector<long> breaks;
        SoftBreaks::Edge edge;
        if (pendingBreaksAt_ == position && by != SoftBreaks::By::Undo && by != SoftBreaks::By::Redo) {
            breaks = std::move(pendingBreaks_);
            edge = pendingEdge_;
        }
        pendingBreaks_.clear();
        pendingBreaksAt_ = -1;
        pendingEdge_ = {};
        replayed(by, softBreaks_.inserting(position, length, by, breaks, edge), true, position, length);
    } else {
        replayed(by, softBreaks_.removing(position, length, by), false, position, length);
    }
    plainText_.reset();
}

void EditTracker::replayed(SoftBreaks::By by, const SoftBreaks::Told& told, bool insertion, long position,
                           long length)
{
    if (by != SoftBreaks::By::Undo && by != SoftBreaks::By::Redo)
        return;
    // Where the control would leave the caret had it replayed the text's changes alone: after
    // the last of them, moved along by the soft breaks that go in or out after it. An insertion
    // whose text starts or ends past a line feed of the document leaves it there.
    if (!told.softBreakAlone) {
        replayCaret_ = insertion ? position + length : position;
        const bool late = insertion ? told.edge.endsLate : told.edge.startsLate;
        replayCaret_ += late ? 1 : 0;
        replayCaretMoved_ = late;
        return;
    }
    replayCaretMoved_ = true;
    if (replayCaret_ < 0)
        return;
    if (insertion && position <= replayCaret_)
        ++replayCaret_;
    else if (!insertion && position < replayCaret_)
        --replayCaret_;
}

void EditTracker::forgetReplayCaret()
{
    replayCaret_ = -1;
    replayCaretMoved_ = false;
}

void EditTracker::caretAfterReplay()
{
    if (replayCaretMoved_ && replayCaret_ >= 0)
        control_.selectNothingAt(replayCaret_);
    forgetReplayCaret();
}

void EditTracker::insertGiven(const QByteArray& bytes, SoftBreaks::Edge edge,
                              const std::function<void()>& insert)
{
    Q_ASSERT(!given_ && characters_.empty());
    given_ = bytes;
    edgeGoingIn_ = edge;
    insert();
    given_.reset();
    edgeGoingIn_ = {};
}

void EditTracker::insertCharacters(std::deque<QByteArray> characters, const std::function<void()>& insert)
{
    Q_ASSERT(!given_ && characters_.empty());
    characters_ = std::move(characters);
    insert();
    characters_.clear();
}

void EditTracker::appendWithBreaks(const std::string& text, std::vector<long> breaks)
{
    Q_ASSERT(softBreaks_.empty() && control_.length() == 0);
    if (!text.empty()) {
        asIs_ = true;
        control_.append(text.data(), text.size());
        asIs_ = false;
    }
    show(std::move(breaks));
}

void EditTracker::insertSoftBreak(long at)
{
    Q_ASSERT(at > 0 && at < control_.length());
    softBreakGoingIn_ = true;
    control_.insert(at, "\n");
    softBreakGoingIn_ = false;
}

void EditTracker::insertionChecking(long position, const char* text, long length)
{
    pendingBreaks_.clear();
    pendingBreaksAt_ = -1;
    pendingEdge_ = {};
    std::optional<QByteArray> given = std::exchange(given_, std::nullopt);
    if (!given && !characters_.empty()) {
        given = std::move(characters_.front());
        characters_.pop_front();
    }
    // What goes in is known from the key, the paste, the drop or the reader's edit that makes it
    // (given_), else it goes in as it is.
    if (softBreakGoingIn_) {
        pendingBreaks_ = {0};
        pendingBreaksAt_ = position;
        return;
    }
    if (asIs_ || (!given && !text))
        return;
    if (given)
        breakInsertion(position, given->constData(), std::size_t(given->size()), true);
    else
        breakInsertion(position, text, std::size_t(std::max(length, 0L)), false);
}

void EditTracker::breakInsertion(long position, const char* bytes, std::size_t size, bool given)
{
    // How much of its line stands ahead of the insertion, up to where a soft break is due anyway.
    const long kReach = longLineBytes() + kLongLineSlack;
    const long from = std::max(0L, position - kReach);
    long run = position - from;
    bool afterSpace = false, firstRow = true;
    if (position > from) {
        const char* ahead = control_.rangePointer(from, position - from);
        for (long i = position - from; i > 0; --i) {
            if (isLineEnd(ahead[i - 1])) {
                run = position - from - i;
                firstRow = !softBreaks_.isBreak(from + i - 1);
                break;
            }
        }
        afterSpace = ahead[position - from - 1] == ' ';
    }
    std::vector<long> breaks;
    const std::string shown = SoftBreaks::breakInsertion(bytes, size, run, afterSpace, firstRow, breaks);
    if (!breaks.empty() || given)
        control_.changeInsertion(shown.data(), shown.size());
    pendingBreaks_ = std::move(breaks);
    pendingBreaksAt_ = position;
    pendingEdge_ = std::exchange(edgeGoingIn_, {});
}

void EditTracker::show(std::vector<long> positions)
{
    softBreaks_.reset(std::move(positions));
    plainText_.reset();
}

void EditTracker::swapShelved(void* shown, void* next)
{
    softBreaks_.swap(shown, next);
    plainText_.reset();
}

void EditTracker::dropShelved(void* document)
{
    softBreaks_.drop(document);
}

std::string EditTracker::withSoftBreaks(std::string_view text, std::vector<long>& positions)
{
    return SoftBreaks::breakInsertion(text.data(), text.size(), 0, false, true, positions);
}

std::string_view EditTracker::text() const
{
    const auto length = static_cast<std::size_t>(control_.length());
    if (length == 0)
        return {};
    // The control's own buffer, made contiguous; no copy is taken.
    const char* text = control_.characterPointer();
    if (softBreaks_.empty())
        return {text, length};
    if (!plainText_) {
        plainText_.emplace();
        plainText_->reserve(length - softBreaks_.count());
        softBreaks_.strip(text, 0, long(length), *plainText_);
    }
    return *plainText_;
}

QString EditTracker::rangeText(long from, long to) const
{
    if (to <= from)
        return {};
    std::vector<char> bytes(std::size_t(to - from) + 1);
    control_.textRange(from, to, bytes.data());
    if (softBreaks_.before(from) != softBreaks_.before(to)) {
        std::string plain;
        softBreaks_.strip(bytes.data(), from, to - from, plain);
        return QString::fromUtf8(plain.data(), qsizetype(plain.size()));
    }
    return QString::fromUtf8(bytes.data(), qsizetype(to - from));
}

std::size_t EditTracker::lineCount() const
{
    if (softBreaks_.empty()) {
        const long count = control_.lineCount();
        if (count <= 0)
            return 0;
        return std::size_t(control_.lineLength(count - 1) == 0 ? count - 1 : count);
    }
    // The control's line ends, less the soft breaks that end a line of their own (one after a
    // CR only makes that CR's line end two bytes long), and one more when the text does not
    // end with a line end.
    long ends = control_.lineCount() - 1;
    for (std::size_t i = 0; i < softBreaks_.count(); ++i) {
        const long at = softBreaks_.at(i);
        if (at == 0 || control_.charAt(at - 1) != '\r')
            --ends;
    }
    long last = control_.length();
    while (last > 0 && softBreaks_.isBreak(last - 1))
        --last;
    if (last == 0)
        return 0;
    return std::size_t(ends + (isLineEnd(control_.charAt(last - 1)) ? 0 : 1));
}

void EditTracker::selectInText(long anchor, long caret)
{
    Q_ASSERT(anchor >= 0 && caret >= 0);
    Q_ASSERT(std::max(anchor, caret) <= control_.length() - long(softBreaks_.count()));
    control_.select(softBreaks_.toDocument(anchor), softBreaks_.toDocument(caret));
}

} // namespace qm
