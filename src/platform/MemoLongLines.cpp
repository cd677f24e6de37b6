#include "MemoLongLines.h"

#include "Memo.h"

#include <QKeyEvent>

#include <algorithm>
#include <cstring>

namespace qm {

void SoftBreaks::reset(std::vector<long> positions)
{
    at_ = std::move(positions);
    removals_.clear();
    done_ = 0;
}

bool SoftBreaks::isBreak(long position) const
{
    return std::binary_search(at_.begin(), at_.end(), position);
}

std::size_t SoftBreaks::before(long position) const
{
    return std::size_t(std::lower_bound(at_.begin(), at_.end(), position) - at_.begin());
}

void SoftBreaks::inserting(long position, long length, By by)
{
    if (!tracking() || length <= 0)
        return;
    if (by == By::User)
        removals_.resize(done_); // what could be redone is gone
    auto it = std::lower_bound(at_.begin(), at_.end(), position);
    for (auto i = it; i != at_.end(); ++i)
        *i += length;
    if (by != By::Undo || done_ == 0)
        return;
    // Undoing a removal: the bytes it took come back where they were, soft breaks included.
    Removal& undone = removals_[done_ - 1];
    if (undone.position != position || undone.length != length)
        return;
    --done_;
    at_.insert(it, undone.breaks.begin(), undone.breaks.end());
}

void SoftBreaks::removing(long position, long length, By by)
{
    if (!tracking() || length <= 0)
        return;
    const auto from = std::lower_bound(at_.begin(), at_.end(), position);
    const auto to = std::lower_bound(from, at_.end(), position + length);
    if (by == By::User) {
        removals_.resize(done_);
        removals_.push_back({position, length, std::vector<long>(from, to)});
        ++done_;
    } else if (by == By::Redo && done_ < removals_.size() && removals_[done_].position == position &&
               removals_[done_].length == length) {
        ++done_;
    }
    for (auto i = to; i != at_.end(); ++i)
        *i -= length;
    at_.erase(from, to);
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

namespace {

// Where every stretch of this many bytes holds a line feed, no line in them reaches the limit:
// such text is passed over a stretch at a time rather than a line at a time, which for short
// lines is most of the cost.
constexpr long kShortStretch = kLongLineBytes / 2;

// From `p`, where a line has at most kLongLineBytes - kShortStretch bytes so far: past the last
// line feed that ends only lines shorter than the limit, or `p` itself when there is none.
const char* pastShortLines(const char* p, const char* end)
{
    while (end - p > kShortStretch) {
        const void* lf = memrchr(p, '\n', std::size_t(kShortStretch));
        if (!lf)
            break;
        p = static_cast<const char*>(lf) + 1;
    }
    return p;
}

} // namespace

bool SoftBreaker::feed(const char* data, std::size_t size, const Sink& sink)
{
    const char* const end = data + size;
    const char* p = data;
    const char* out = data; // handed on up to here
    while (p < end && !stopped_) {
        if (run_ <= kLongLineBytes - kShortStretch) {
            const char* past = pastShortLines(p, end);
            if (past != p) {
                p = past;
                run_ = 0;
                afterSpace_ = false;
                continue;
            }
        }
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        const char* stretch = lf ? lf : end;
        if (run_ + (stretch - p) < kLongLineBytes) {
            // No soft break due here (a CR in between only makes the line shorter).
            if (lf) {
                run_ = 0;
                afterSpace_ = false;
                p = lf + 1;
                continue;
            }
            // The line goes on in the next piece. The state left is the one that looking at
            // every byte leaves, so that where the pieces end changes nothing.
            const void* cr = memrchr(p, '\r', std::size_t(end - p));
            run_ = cr ? long(end - static_cast<const char*>(cr) - 1) : run_ + long(end - p);
            afterSpace_ = end[-1] == ' ';
            p = end;
            continue;
        }
        for (; p < stretch; ++p) {
            if (run_ < kLongLineBytes) {
                // No soft break is due before the line is kLongLineBytes long: the bytes up to
                // there are passed over together, unless a CR among them starts the count again.
                const char* to = p + std::min(kLongLineBytes - run_, long(stretch - p));
                if (const void* cr = std::memchr(p, '\r', std::size_t(to - p))) {
                    p = static_cast<const char*>(cr);
                    run_ = 0;
                    afterSpace_ = false;
                } else {
                    run_ += long(to - p);
                    afterSpace_ = to[-1] == ' ';
                    p = to - 1;
                }
                continue;
            }
            const auto c = static_cast<unsigned char>(*p);
            if (c == '\r') {
                run_ = 0;
                afterSpace_ = false;
                continue;
            }
            // Ahead of a character's first byte, never next to a line end: the byte before
            // is no CR (run_ would be 0), the one here is neither CR nor LF.
            if ((c & 0xC0) != 0x80 && (afterSpace_ || run_ >= kLongLineBytes + kLongLineSlack)) {
                if (!sink(out, std::size_t(p - out)) || !sink("\n", 1))
                    return false;
                written_ += long(p - out);
                at_.push_back(written_);
                ++written_;
                out = p;
                run_ = 0;
            }
            ++run_;
            afterSpace_ = c == ' ';
        }
        if (lf) {
            run_ = 0;
            afterSpace_ = false;
            p = lf + 1;
        }
    }
    written_ += long(end - out);
    return out == end || sink(out, std::size_t(end - out));
}

} // namespace qm

using qm::SoftBreaks;

void TMemo::softBreaksChanging(int position, int type, int length)
{
    const SoftBreaks::By by = (type & SC_PERFORMED_UNDO)   ? SoftBreaks::By::Undo
                              : (type & SC_PERFORMED_REDO) ? SoftBreaks::By::Redo
                                                           : SoftBreaks::By::User;
    if (type & SC_MOD_BEFOREINSERT)
        softBreaks_.inserting(position, length, by);
    else if (type & SC_MOD_BEFOREDELETE)
        softBreaks_.removing(position, length, by);
    plainText_.reset();
}

void TMemo::showSoftBreaks(std::vector<long> positions)
{
    softBreaks_.reset(std::move(positions));
    plainText_.reset();
}

std::string TMemo::withSoftBreaks(std::string_view text, std::vector<long>& positions)
{
    std::string shown;
    shown.reserve(text.size() + text.size() / qm::kLongLineBytes + 1);
    qm::SoftBreaker breaker;
    breaker.feed(text.data(), text.size(), [&shown](const char* data, std::size_t size) {
        shown.append(data, size);
        return true;
    });
    positions = breaker.take();
    return shown;
}

std::size_t TMemo::lineCountWithSoftBreaks() const
{
    // The control's line ends, less the soft breaks that end a line of their own (one after a
    // CR only makes that CR's line end two bytes long), and one more when the text does not
    // end with a line end.
    long ends = SendScintilla(SCI_GETLINECOUNT) - 1;
    for (std::size_t i = 0; i < softBreaks_.count(); ++i) {
        const long at = softBreaks_.at(i);
        if (at == 0 || SendScintilla(SCI_GETCHARAT, static_cast<unsigned long>(at - 1)) != '\r')
            --ends;
    }
    long last = SendScintilla(SCI_GETLENGTH);
    while (last > 0 && softBreaks_.isBreak(last - 1))
        --last;
    if (last == 0)
        return 0;
    const auto c = char(SendScintilla(SCI_GETCHARAT, static_cast<unsigned long>(last - 1)));
    return std::size_t(ends + (c == '\r' || c == '\n' ? 0 : 1));
}

void TMemo::swapSoftBreaks(void* shown, void* next)
{
    SoftBreaks nextBreaks;
    const auto found = std::find_if(shelvedSoftBreaks_.begin(), shelvedSoftBreaks_.end(),
                                    [next](const auto& shelved) { return shelved.first == next; });
    if (found != shelvedSoftBreaks_.end()) {
        nextBreaks = std::move(found->second);
        shelvedSoftBreaks_.erase(found);
    }
    dropSoftBreaks(shown);
    shelvedSoftBreaks_.emplace_back(shown, std::move(softBreaks_));
    softBreaks_ = std::move(nextBreaks);
    plainText_.reset();
}

void TMemo::dropSoftBreaks(void* document)
{
    std::erase_if(shelvedSoftBreaks_, [document](const auto& shelved) { return shelved.first == document; });
}

QMimeData* TMemo::toMimeData(const QByteArray& text, bool rectangular) const
{
    // Copied, cut or dragged: the selection's bytes. A rectangle's pieces lie within lines.
    const long from = SendScintilla(SCI_GETSELECTIONSTART), to = SendScintilla(SCI_GETSELECTIONEND);
    if (rectangular || softBreaks_.empty() || SendScintilla(SCI_GETSELECTIONS) != 1 ||
        to - from != text.size() || softBreaks_.before(from) == softBreaks_.before(to))
        return QsciScintilla::toMimeData(text, rectangular);
    std::string plain;
    softBreaks_.strip(text.constData(), from, long(text.size()), plain);
    return QsciScintilla::toMimeData(QByteArray(plain.data(), qsizetype(plain.size())), false);
}

void TMemo::stepOverSoftBreak(const QKeyEvent* key)
{
    if (softBreaks_.empty())
        return;
    // Plain, with Shift, with Ctrl (by words): the same.
    if (key->modifiers() & (Qt::AltModifier | Qt::MetaModifier))
        return;
    const long caret = SendScintilla(SCI_GETCURRENTPOS);
    const bool selected = caret != SendScintilla(SCI_GETANCHOR);
    const bool extend = key->modifiers() & Qt::ShiftModifier;
    long to = -1;
    switch (key->key()) {
    case Qt::Key_Left:
        if (!selected || extend)
            to = caret - 1;
        break;
    case Qt::Key_Backspace:
        if (!selected)
            to = caret - 1;
        break;
    case Qt::Key_Right:
        if (!selected || extend)
            to = caret + 1;
        break;
    case Qt::Key_Delete:
        if (!selected && !extend)
            to = caret + 1;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A line break typed at a soft break takes its place, in the same step to undo, rather
        // than showing an empty line next to it.
        if (!selected && !(key->modifiers() & Qt::ControlModifier)) {
            for (const long at : {caret, caret - 1}) {
                if (at >= 0 && softBreaks_.isBreak(at)) {
                    SendScintilla(SCI_SETSEL, static_cast<unsigned long>(at), at + 1);
                    return;
                }
            }
        }
        return;
    default:
        return;
    }
    // To the soft break's other side, where the key then does what it does as if it were
    // not there.
    const long breakAt = to < caret ? to : caret;
    if (to < 0 || !softBreaks_.isBreak(breakAt))
        return;
    if (extend)
        SendScintilla(SCI_SETCURRENTPOS, static_cast<unsigned long>(to));
    else
        SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(to));
}
