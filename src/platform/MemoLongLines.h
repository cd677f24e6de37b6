// Lines too long for the text area to lay out on every key are shown cut into pieces: the
// control's document holds a line feed of its own (a soft break) every so many bytes of such a
// line, at a character's start. The soft breaks are display only: they are known by position,
// follow every edit, undo and redo, and are left out of everything the text area gives out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qm {

// A line grows a soft break once it is this many bytes long, at the first character after a
// space, and at the latest kLongLineBytes + kLongLineSlack bytes in.
constexpr long kLongLineBytes = 512;
constexpr long kLongLineSlack = 64;

class SoftBreaks
{
public:
    // Who changes the document: a user's edit, or the control undoing or redoing one.
    enum class By { User, Undo, Redo };

    // The soft breaks of a document just shown, ascending; none for an ordinary text.
    void reset(std::vector<long> positions = {});

    bool empty() const { return at_.empty(); }
    std::size_t count() const { return at_.size(); }
    // Whether a soft break stands at `position` (the byte there is one).
    bool isBreak(long position) const;
    // How many soft breaks stand before `position`.
    std::size_t before(long position) const;
    // The position of soft break `i`.
    long at(std::size_t i) const { return at_[i]; }

    // Told before the document changes. A removal the user makes is remembered with the soft
    // breaks it takes, so that undoing it, which puts the same bytes back, gives them back too.
    void inserting(long position, long length, By by);
    void removing(long position, long length, By by);

    // `bytes` are the document's bytes from `from` on, `size` of them: appends them to `out`
    // without the soft breaks among them.
    void strip(const char* bytes, long from, long size, std::string& out) const;

private:
    bool tracking() const { return !at_.empty() || !removals_.empty(); }

    std::vector<long> at_;
    struct Removal
    {
        long position;
        long length;
        std::vector<long> breaks;
    };
    // The removals of the control's undo history, in order; the first done_ are done (not
    // undone), the rest can be redone.
    std::vector<Removal> removals_;
    std::size_t done_ = 0;
};

// Puts soft breaks into a text that comes in pieces.
class SoftBreaker
{
public:
    using Sink = std::function<bool(const char* data, std::size_t size)>;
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
    long run_ = 0;     // bytes since the last line end or soft break
    long written_ = 0; // bytes handed on, soft breaks included
    bool afterSpace_ = false;
    bool stopped_ = false;
    std::vector<long> at_;
};

} // namespace qm
