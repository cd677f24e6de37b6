// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoftBreaks.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

namespace qm {

void SoftBreaks::reset(std::vector<long> positions)
{
    at_ = std::move(positions);
    history_.clear();
    done_ = 0;
    lost_.clear();
}

bool SoftBreaks::isBreak(long position) const
{
    return std::binary_search(at_.begin(), at_.end(), position);
}

std::size_t SoftBreaks::before(long position) const
{
    return std::size_t(std::lower_bound(at_.begin(), at_.end(), position) - at_.begin());
}

long SoftBreaks::toDocument(long textPosition) const
{
    // Soft break i stands at text position at_[i] - i; those strictly below come first.
    std::size_t lo = 0, hi = at_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (at_[mid] - long(mid) < textPosition)
            lo = mid + 1;
        else
            hi = mid;
    }
    return textPosition + long(lo);
}

void SoftBreaks::insertAt(long position, long length, const std::vector<long>& breaks)
{
    auto it = std::lower_bound(at_.begin(), at_.end(), position);
    for (auto i = it; i != at_.end(); ++i)
        *i += length;
    const auto index = it - at_.begin();
    at_.insert(it, breaks.size(), 0);
    for (std::size_t k = 0; k < breaks.size(); ++k)
        at_[std::size_t(index) + k] = position + breaks[k];
}

std::vector<long> SoftBreaks::removeAt(long position, long length)
{
    const auto from = std::lower_bound(at_.begin(), at_.end(), position);
    const auto to = std::lower_bound(from, at_.end(), position + length);
    std::vector<long> taken;
    taken.reserve(std::size_t(to - from));
    for (auto i = from; i != to; ++i)
        taken.push_back(*i - position);
    for (auto i = to; i != at_.end(); ++i)
        *i -= length;
    at_.erase(from, to);
    return taken;
}

void SoftBreaks::edgeMade(long position, long length, Edge edge)
{
    const long after = position + length;
    if (!edge.startsLate && edge.endsLate) {
        // The soft break after the insertion (moved along by it) is the text's line feed now.
        const auto it = std::lower_bound(at_.begin(), at_.end(), after);
        if (it != at_.end() && *it == after)
            at_.erase(it);
    } else if (edge.startsLate && !edge.endsLate) {
        at_.insert(std::lower_bound(at_.begin(), at_.end(), after), after);
    }
}

void SoftBreaks::edgeUndone(long position, Edge edge)
{
    // The insertion is out again: the line feed that followed it stands at `position`.
    if (!edge.startsLate && edge.endsLate) {
        at_.insert(std::lower_bound(at_.begin(), at_.end(), position), position);
    } else if (edge.startsLate && !edge.endsLate) {
        const auto it = std::lower_bound(at_.begin(), at_.end(), position);
        if (it != at_.end() && *it == position)
            at_.erase(it);
    }
}

SoftBreaks::Told SoftBreaks::inserting(long position, long length, By by, const std::vector<long>& breaks,
                                       Edge edge)
{
    assert(position >= 0 && length >= 0);
    assert(std::is_sorted(breaks.begin(), breaks.end()) && (breaks.empty() || breaks.back() < length));
    if (length <= 0)
        return {};
    Told told{length == 1 && breaks.size() == 1, edge};
    switch (by) {
    case By::Unrecorded:
        insertAt(position, length, breaks);
        edgeMade(position, length, edge);
        return told;
    case By::User:
        history_.resize(done_); // what could be redone is gone
        history_.push_back({true, position, length, breaks, edge});
        ++done_;
        insertAt(position, length, breaks);
        edgeMade(position, length, edge);
        return told;
    case By::Undo:
        // Undoing a removal: the bytes it took come back, soft breaks included.
        if (done_ > 0 && !history_[done_ - 1].insertion && history_[done_ - 1].position == position &&
            history_[done_ - 1].length == length) {
            --done_;
            insertAt(position, length, history_[done_].breaks);
            return {length == 1 && history_[done_].breaks.size() == 1, {}};
        }
        break;
    case By::Redo:
        if (done_ < history_.size() && history_[done_].insertion && history_[done_].position == position &&
            history_[done_].length == length) {
            const Change& change = history_[done_];
            insertAt(position, length, change.breaks);
            edgeMade(position, length, change.edge);
            ++done_;
            return {length == 1 && change.breaks.size() == 1, change.edge};
        }
        break;
    }
    if (lost_.empty())
        lost_ = "an undo or redo inserted " + std::to_string(length) + " bytes at " +
                std::to_string(position) + ", which the history does not hold";
    insertAt(position, length, {});
    return {};
}

SoftBreaks::Told SoftBreaks::removing(long position, long length, By by)
{
    assert(position >= 0 && length >= 0);
    if (length <= 0)
        return {};
    const bool alone = length == 1 && isBreak(position);
    switch (by) {
    case By::Unrecorded:
        removeAt(position, length);
        return {alone, {}};
    case By::User:
        history_.resize(done_);
        history_.push_back({false, position, length, removeAt(position, length), {}});
        ++done_;
        return {alone, {}};
    case By::Undo:
        // Undoing an insertion takes its bytes, soft breaks included, out again.
        if (done_ > 0 && history_[done_ - 1].insertion && history_[done_ - 1].position == position &&
            history_[done_ - 1].length == length) {
            --done_;
            removeAt(position, length);
            edgeUndone(position, history_[done_].edge);
            return {alone, history_[done_].edge};
        }
        break;
    case By::Redo:
        if (done_ < history_.size() && !history_[done_].insertion && history_[done_].position == position &&
            history_[done_].length == length) {
            ++done_;
            removeAt(position, length);
            return {alone, {}};
        }
        break;
    }
    if (lost_.empty())
        lost_ = "an undo or redo removed " + std::to_string(length) + " bytes at " +
                std::to_string(position) + ", which the history does not hold";
    removeAt(position, length);
    return {alone, {}};
}

long SoftBreaks::lateLineFeed() const
{
    return done_ > 0 && history_[done_ - 1].edge.endsLate ? lastInsertionEnd() : -1;
}

long SoftBreaks::lastRemovalAt() const
{
    return done_ > 0 && !history_[done_ - 1].insertion ? history_[done_ - 1].position : -1;
}

long SoftBreaks::lastInsertionEnd() const
{
    if (done_ == 0 || !history_[done_ - 1].insertion)
        return -1;
    return history_[done_ - 1].position + history_[done_ - 1].length;
}

void SoftBreaks::strip(const char* bytes, long from, long size, std::string& out) const
{
    auto it = std::lower_bound(at_.begin(), at_.end(), from);
    long done = 0;
    for (; it != at_.end() && *it < from + size; ++it) {
        out.append(bytes + done, std::size_t(*it - from - done));
        done = *it - from + 1;
    }
    out.append(bytes + done, std::size_t(size - done));
}

std::pair<long, long> SoftBreaks::widened(long from, long to, long length, char before, char after,
                                          const char* text, std::size_t size) const
{
    if (at_.empty())
        return {from, to};
    const bool breakBefore = from > 0 && isBreak(from - 1);
    const bool breakAfter = to < length && isBreak(to);
    if (size > 0) {
        // What is put in meets the bytes on either side.
        if (breakBefore && isLineEnd(text[0]))
            --from;
        if (breakAfter && isLineEnd(text[size - 1]))
            ++to;
        return {from, to};
    }
    // What is left on either side meets.
    if (breakBefore && breakAfter)
        return {from, to + 1};
    if (breakBefore && (to == length || isLineEnd(after)))
        return {from - 1, to};
    if (breakAfter && (from == 0 || isLineEnd(before)))
        return {from, to + 1};
    return {from, to};
}

std::string SoftBreaks::breakInsertion(const char* text, std::size_t size, long run, bool afterSpace,
                                       bool firstRow, std::vector<long>& breaks)
{
    std::string shown;
    SoftBreaker breaker(run, afterSpace, firstRow);
    breaker.feed(text, size, [&shown](const char* data, std::size_t n) {
        shown.append(data, n);
        return true;
    });
    breaks = breaker.take();
    return shown;
}

std::string SoftBreaks::check(const char* document, long length, const char* plain, long plainLength) const
{
    if (!lost_.empty())
        return lost_;
    if (done_ > history_.size())
        return "the history's count of done changes is past its end";
    for (std::size_t i = 0; i < at_.size(); ++i) {
        const long p = at_[i];
        const std::string where = "soft break " + std::to_string(i) + " at " + std::to_string(p);
        if (i > 0 && p <= at_[i - 1])
            return where + " is not after the one before it, at " + std::to_string(at_[i - 1]);
        if (p <= 0 || p >= length - 1)
            return where + " is at an end of the document of " + std::to_string(length) + " bytes";
        if (document[p] != '\n')
            return where + " is no line feed";
        if (isLineEnd(document[p - 1]) || isLineEnd(document[p + 1]))
            return where + " stands next to a line end or another soft break";
    }
    if (plainLength != length - long(at_.size()))
        return "the text given out has " + std::to_string(plainLength) + " bytes, the document " +
               std::to_string(length) + " with " + std::to_string(at_.size()) + " soft breaks";
    std::string stripped;
    stripped.reserve(std::size_t(plainLength));
    strip(document, 0, length, stripped);
    if (stripped.compare(0, std::string::npos, plain, std::size_t(plainLength)) != 0) {
        std::size_t k = 0;
        while (k < stripped.size() && stripped[k] == plain[k])
            ++k;
        return "the text given out differs from the document without soft breaks at text position " +
               std::to_string(k);
    }
    return {};
}

void SoftBreaks::swap(void* shown, void* next)
{
    SoftBreaks nextBreaks;
    const auto found = std::find_if(shelf_.begin(), shelf_.end(),
                                    [next](const auto& shelved) { return shelved.first == next; });
    if (found != shelf_.end()) {
        nextBreaks = std::move(found->second);
        shelf_.erase(found);
    }
    drop(shown);
    auto shelf = std::move(shelf_);
    nextBreaks.shelf_.clear();
    SoftBreaks current = std::move(*this);
    current.shelf_.clear();
    *this = std::move(nextBreaks);
    shelf_ = std::move(shelf);
    shelf_.emplace_back(shown, std::move(current));
}

void SoftBreaks::drop(void* document)
{
    std::erase_if(shelf_, [document](const auto& shelved) { return shelved.first == document; });
}

const SoftBreaks* SoftBreaks::shelved(void* document) const
{
    for (const auto& [doc, breaks] : shelf_)
        if (doc == document)
            return &breaks;
    return nullptr;
}

namespace {

std::atomic<long> lineLimit{kDefaultLongLineBytes};

// From `p`, where a line has at most limit - shortStretch bytes so far: past the last line feed
// that ends only lines shorter than the limit, or `p` itself when there is none. Where every
// stretch of shortStretch bytes (half the limit) holds a line feed, no line in them reaches the
// limit: such text is passed over a stretch at a time rather than a line at a time, which for
// short lines is most of the cost.
const char* pastShortLines(const char* p, const char* end, long shortStretch)
{
    while (end - p > shortStretch) {
        const void* lf = memrchr(p, '\n', std::size_t(shortStretch));
        if (!lf)
            break;
        p = static_cast<const char*>(lf) + 1;
    }
    return p;
}

} // namespace

long longLineBytes()
{
    return lineLimit.load(std::memory_order_relaxed);
}

void setLongLineBytes(long bytes)
{
    assert(bytes >= 2 && "a line of fewer than two bytes cannot be cut");
    lineLimit.store(std::max(2L, bytes), std::memory_order_relaxed);
}

long SoftBreaker::due() const
{
    // A line's first row is cut later than the rows after it.
    return firstRow_ ? limit_ : std::min(limit_, kRowBytes);
}

void SoftBreaker::lineEnded()
{
    run_ = 0;
    afterSpace_ = false;
    firstRow_ = true;
}

void SoftBreaker::passRest(const char* p, const char* end)
{
    // The state left is the one that looking at every byte leaves, so that where the pieces end
    // changes nothing.
    const void* cr = memrchr(p, '\r', std::size_t(end - p));
    if (cr)
        firstRow_ = true;
    run_ = cr ? long(end - static_cast<const char*>(cr) - 1) : run_ + long(end - p);
    afterSpace_ = end[-1] == ' ';
}

bool SoftBreaker::breakAt(const char* p, const char*& out, const Sink& sink)
{
    if (!sink(out, std::size_t(p - out)) || !sink("\n", 1))
        return false;
    written_ += long(p - out);
    at_.push_back(written_);
    ++written_;
    out = p;
    run_ = 0;
    firstRow_ = false;
    return true;
}

bool SoftBreaker::cutStretch(const char* p, const char* stretch, const char*& out, const Sink& sink)
{
    for (; p < stretch; ++p) {
        if (run_ < due()) {
            // No soft break is due before the row is that long: the bytes up to there are passed
            // over together, unless a CR among them starts the count again.
            const char* to = p + std::min(due() - run_, long(stretch - p));
            if (const void* cr = std::memchr(p, '\r', std::size_t(to - p))) {
                p = static_cast<const char*>(cr);
                lineEnded();
            } else {
                run_ += long(to - p);
                afterSpace_ = to[-1] == ' ';
                p = to - 1;
            }
            continue;
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\r') {
            lineEnded();
            continue;
        }
        // Ahead of a character's first byte, never next to a line end: the byte before is no CR
        // (run_ would be 0), the one here is neither CR nor LF.
        if ((c & 0xC0) != 0x80 && (afterSpace_ || run_ >= due() + kLongLineSlack) && !breakAt(p, out, sink))
            return false;
        ++run_;
        afterSpace_ = c == ' ';
    }
    return true;
}

// A line at a time, or a stretch of short lines at a time (pastShortLines()): a line, or the rest
// of the piece, in which no soft break is due is passed over whole (passRest() for the rest);
// else it is cut where soft breaks are due (cutStretch()).
bool SoftBreaker::feed(const char* data, std::size_t size, const Sink& sink)
{
    const char* const end = data + size;
    const char* p = data;
    const char* out = data; // handed on up to here
    while (p < end && !stopped_) {
        const long shortStretch = due() / 2;
        if (run_ <= due() - shortStretch) {
            const char* past = pastShortLines(p, end, shortStretch);
            if (past != p) {
                p = past;
                lineEnded();
                continue;
            }
        }
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        const char* stretch = lf ? lf : end;
        // Without a soft break due here, a CR in between only makes the row shorter, and starts a
        // line, whose first row is due no sooner.
        const bool breakDue = run_ + (stretch - p) >= due();
        if (breakDue && !cutStretch(p, stretch, out, sink))
            return false;
        if (!breakDue && !lf)
            passRest(p, end); // the line goes on in the next piece
        if (lf) {
            lineEnded();
            p = lf + 1;
        } else {
            p = end;
        }
    }
    written_ += long(end - out);
    return out == end || sink(out, std::size_t(end - out));
}

} // namespace qm
