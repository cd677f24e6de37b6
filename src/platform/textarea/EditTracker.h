// SPDX-License-Identifier: GPL-3.0-or-later
// The edit in flight, and the soft breaks (SoftBreaks.h) it changes. The control tells of every
// change before it is made; this part hears each one, tells the soft breaks of it (it alone
// does), and puts into every insertion the soft breaks it needs. What goes in is known from
// whoever starts the insertion (a key, a paste, a drop, an input method, a reader's edit), who
// hands it over for the insertion's time: the control's own check of an insertion is given no
// text. It also gives out the text without soft breaks, and places the caret after an undo or
// a redo where the text's own change would have left it.
#pragma once

#include "ScintillaCalls.h"
#include "SoftBreaks.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class EditTracker
{
public:
    explicit EditTracker(ScintillaCalls& control) : control_(control) {}
    EditTracker(const EditTracker&) = delete;
    EditTracker& operator=(const EditTracker&) = delete;

    // Those of the document shown, and of every document put away to be shown again later with
    // its undo history: the one owner of positions.
    const SoftBreaks& softBreaks() const { return softBreaks_; }

    // The whole text without soft breaks; valid until the text changes.
    std::string_view text() const;
    // The text between two document positions, without soft breaks.
    QString rangeText(long from, long to) const;
    // The text's lines, less one when the last is empty (TMemo::lineCount()).
    std::size_t lineCount() const;
    // The caret and the anchor as text positions, and setting them so.
    long caretInText() const { return softBreaks_.toText(control_.caret()); }
    long anchorInText() const { return softBreaks_.toText(control_.anchor()); }
    void selectInText(long anchor, long caret);

    // What the control tells (SCN_MODIFIED): a change about to be made, and an insertion being
    // checked, with its text when the control passes it.
    void changing(int position, int type, int length);
    void insertionChecking(long position, const char* text, long length);

    // Runs `insert`, whose one insertion puts in `bytes` (its soft breaks added), meeting the
    // line feed after it as `edge` says.
    void insertGiven(const QByteArray& bytes, SoftBreaks::Edge edge, const std::function<void()>& insert);
    // Runs `insert`, which puts in `characters` one insertion each, as an input method's do.
    void insertCharacters(std::deque<QByteArray> characters, const std::function<void()>& insert);
    // Puts `text` in at the end; its soft breaks, at `breaks`, are in it already.
    void appendWithBreaks(const std::string& text, std::vector<long> breaks);
    // Puts a soft break in at document position `at`.
    void insertSoftBreak(long at);

    // The soft breaks of a document just shown (none for an ordinary text), with no history.
    void show(std::vector<long> positions);
    // A document put away takes its soft breaks with it: those of `next` are shown in place of
    // those of `shown` (SoftBreaks::swap()); `document` is given up.
    void swapShelved(void* shown, void* next);
    void dropShelved(void* document);

    // Around an undo or a redo: where the caret goes after it, when the replayed soft breaks
    // would leave it elsewhere than the text's own change would.
    void forgetReplayCaret();
    void caretAfterReplay();

    // `text` with the soft breaks a whole new text gets, their positions to `positions`.
    static std::string withSoftBreaks(std::string_view text, std::vector<long>& positions);

private:
    void replayed(SoftBreaks::By by, const SoftBreaks::Told& told, bool insertion, long position,
                  long length);
    // The soft breaks an insertion of `size` bytes at `position` needs, put into it.
    void breakInsertion(long position, const char* bytes, std::size_t size, bool given);

    ScintillaCalls& control_;
    SoftBreaks softBreaks_;
    mutable std::optional<std::string> plainText_; // the text without soft breaks, once asked for

    // The insertion under way: what it puts in, how it meets the line feed after it, or that it
    // holds its soft breaks already, or is a soft break.
    std::optional<QByteArray> given_;
    SoftBreaks::Edge edgeGoingIn_;
    std::deque<QByteArray> characters_;
    bool asIs_ = false;
    bool softBreakGoingIn_ = false;
    // The soft breaks of the insertion the control has just checked, and where it goes.
    std::vector<long> pendingBreaks_;
    long pendingBreaksAt_ = -1;
    SoftBreaks::Edge pendingEdge_;
    // The caret after the undo or redo under way, and whether it differs from the control's.
    long replayCaret_ = -1;
    bool replayCaretMoved_ = false;
};

} // namespace qm
