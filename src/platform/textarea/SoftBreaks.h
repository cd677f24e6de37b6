// SPDX-License-Identifier: GPL-3.0-or-later
// Lines too long for the text area to lay out on every key are shown cut into pieces: the
// control's document holds a line feed of its own (a soft break) every so many bytes of such a
// line, at a character's start. The soft breaks are display only, and left out of everything the
// text area gives out.
//
// SoftBreaks is the one owner of where they are, in the document shown and in every document put
// away to be shown again (with its undo history). Every change to a document is reported to it
// before it is made, and it converts between the document's positions and the text's. It keeps a
// record of every change the document's undo history holds, with the soft breaks each put in or
// took away, so that an undo or a redo, which replays the same change, gives the same soft breaks.
// No Qt: it knows positions and bytes only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// CR and LF: the bytes a line ends with, in the text and in the control (a soft break is an LF).
// One check for every part of the text area, whether it looks at bytes or at UTF-16 units.
constexpr bool isLineEnd(char32_t c)
{
    return c == U'\r' || c == U'\n';
}
constexpr bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// A line is cut once it is longLineBytes() long: its first shown row ends at the first character
// after a space from there on, at the latest kLongLineSlack bytes further; every row after it is
// cut the same way from kRowBytes on. By default longLineBytes() is where a key and the repaint
// after it cost a plain control about 10 ms on one line (the benchmark's figure 17): shorter
// lines are shown as a plain control shows them, and of a longer one only the first row costs
// that much, the rows after it being short. Tests lower it, so that small texts have soft breaks
// too; a SoftBreaker takes the value it finds when made.
constexpr long kDefaultLongLineBytes = 48L * 1024;
constexpr long kRowBytes = 512;
constexpr long kLongLineSlack = 64;
long longLineBytes();
void setLongLineBytes(long bytes);

// How an insertion meets the line feed that follows it in the document, where that line feed
// stands for the text's (so that a line break typed at a soft break is one insertion, joined
// with what is typed before and after it in one step to undo, as in a plain control):
// - `startsLate`: the insertion goes in just ahead of a line feed that is text, and in the text
//   it comes after that line feed: its bytes start with a line feed that takes the old one's
//   place, and the old one follows them;
// - `endsLate`: in the text the insertion ends with the line feed that follows its bytes (which
//   end with a CR).
// So an insertion that ends late but does not start late makes the soft break after it the
// text's line feed; one that starts late but does not end late makes the line feed after it a
// soft break.
struct SoftBreakEdge
{
    bool startsLate = false;
    bool endsLate = false;
};
// What a change told below was, for where the caret goes after an undo or a redo.
struct SoftBreakChange
{
    bool softBreakAlone = false; // what goes in or out is a soft break alone
    SoftBreakEdge edge;          // of the insertion made, undone or redone
};

class SoftBreaks
{
public:
    // Who changes the document: a user's edit (recorded in the undo history), the control
    // undoing or redoing one, or a change the history does not keep (its collection off).
    enum class By { User, Undo, Redo, Unrecorded };

    // The soft breaks of a document just shown, ascending, with no history; none for an
    // ordinary text.
    void reset(std::vector<long> positions = {});

    bool empty() const { return at_.empty(); }
    std::size_t count() const { return at_.size(); }
    // Whether a soft break stands at `position` (the byte there is one).
    bool isBreak(long position) const;
    // How many soft breaks stand before `position`.
    std::size_t before(long position) const;
    // The position of soft break `i`.
    long at(std::size_t i) const { return at_[i]; }

    // A document position as a position in the text (a soft break counts as the text position
    // of the byte after it), and back: a text position's place in the document, ahead of any
    // soft break that stands there.
    long toText(long position) const { return position - long(before(position)); }
    long toDocument(long textPosition) const;

    using Edge = SoftBreakEdge;
    using Told = SoftBreakChange;

    // Told before the document changes. `breaks` are the offsets, within an insertion a user's
    // edit makes, of the soft breaks it holds (from breakInsertion()).
    Told inserting(long position, long length, By by, const std::vector<long>& breaks = {}, Edge edge = {});
    Told removing(long position, long length, By by);
    // Where the line feed stands that the last change done (an insertion whose text ends late)
    // ends with, or -1: what is typed right there goes in ahead of it, to join that insertion.
    long lateLineFeed() const;
    // Where the last change done ends, when it is an insertion; else -1.
    long lastInsertionEnd() const;
    // Where the last change done took bytes out, when it is a removal; else -1.
    long lastRemovalAt() const;

    // `bytes` are the document's bytes from `from` on, `size` of them: appends them to `out`
    // without the soft breaks among them.
    void strip(const char* bytes, long from, long size, std::string& out) const;

    // The document bytes [from, to) that replacing [from, to) by `text` must replace so that no
    // soft break is left next to a line end or another soft break, or at either end of the text:
    // widened by the soft breaks on its edges that would be. `before` and `after` are the
    // document's bytes ahead of `from` and at `to` (0 at either end).
    std::pair<long, long> widened(long from, long to, long length, char before, char after, const char* text,
                                  std::size_t size) const;

    // `text`, to be inserted where `run` bytes of its line stand ahead of it (since a line end,
    // or a soft break when not `firstRow`; the last of them a space when `afterSpace`), with the
    // soft breaks it needs put in; their offsets in the result go to `breaks`.
    static std::string breakInsertion(const char* text, std::size_t size, long run, bool afterSpace,
                                      bool firstRow, std::vector<long>& breaks);

    // Empty when `document` (the control's bytes, `length` of them) and the text `plain` agree
    // with the soft breaks: each a line feed, none at either end or next to a CR, an LF or
    // another soft break, all in strictly increasing order, the document without them equal to
    // `plain`, and the history in step. Else what is wrong.
    std::string check(const char* document, long length, const char* plain, long plainLength) const;

    // A document put away to be shown again later takes its soft breaks and their history with
    // it: shows those of `next` (none if it has none shelved) in place of those of `shown`.
    void swap(void* shown, void* next);
    // Forgets what is shelved for `document`, which is given up.
    void drop(void* document);
    // The shelved soft breaks of a document, or nothing.
    const SoftBreaks* shelved(void* document) const;

private:
    bool tracking() const { return !at_.empty() || !history_.empty(); }
    void insertAt(long position, long length, const std::vector<long>& breaks);
    std::vector<long> removeAt(long position, long length);

    std::vector<long> at_;
    // A change kept in the control's undo history, with the soft breaks it put in or took away
    // (offsets from its position). The first done_ are done, the rest can be redone.
    struct Change
    {
        bool insertion;
        long position;
        long length;
        std::vector<long> breaks;
        Edge edge;
    };
    // What an insertion of `length` bytes at `position` with `edge` makes of the line feed after
    // it (just put in at position + length), and the reverse once it is taken out again.
    void edgeMade(long position, long length, Edge edge);
    void edgeUndone(long position, Edge edge);
    std::vector<Change> history_;
    std::size_t done_ = 0;
    // Set when an undo or a redo did not replay the change the history expected.
    std::string lost_;
    std::vector<std::pair<void*, SoftBreaks>> shelf_;
};

// Puts soft breaks into a text that comes in pieces.
class SoftBreaker
{
public:
    using Sink = std::function<bool(const char* data, std::size_t size)>;
    SoftBreaker() = default;
    // Starting inside a line: `run` bytes of it stand ahead, since its start (`firstRow`) or a
    // soft break.
    SoftBreaker(long run, bool afterSpace, bool firstRow = true)
        : run_(run), afterSpace_(afterSpace), firstRow_(firstRow)
    {}
    // The line length it puts soft breaks in from.
    long limit() const { return limit_; }
    // Hands `data` on to `sink`, with a soft break wherever one is due; false when `sink` failed.
    bool feed(const char* data, std::size_t size, const Sink& sink);
    // The positions of the soft breaks put in so far, in the text as it was handed on.
    std::vector<long> take() { return std::move(at_); }
    std::size_t breaks() const { return at_.size(); }
    long at(std::size_t i) const { return at_[i]; }
    // The bytes handed on so far, soft breaks included.
    long written() const { return written_; }
    // Puts no more soft breaks in (the text must stay within a limit).
    void stop() { stopped_ = true; }

private:
    // Where the row under way is due to be cut.
    long due() const;
    void lineEnded();
    // The rest of a piece, [p, end), in which no soft break is due and no line ends.
    void passRest(const char* p, const char* end);
    // Hands on what is left ahead of `p`, then a soft break; false when `sink` failed.
    bool breakAt(const char* p, const char*& out, const Sink& sink);
    // Puts soft breaks where they are due in [p, stretch), a piece of one line.
    bool cutStretch(const char* p, const char* stretch, const char*& out, const Sink& sink);

    long limit_ = longLineBytes();
    long run_ = 0;     // bytes since the last line end or soft break
    long written_ = 0; // bytes handed on, soft breaks included
    bool afterSpace_ = false;
    bool firstRow_ = true; // no soft break since the last line end
    bool stopped_ = false;
    std::vector<long> at_;
};

} // namespace qm
