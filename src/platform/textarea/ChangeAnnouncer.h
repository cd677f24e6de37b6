// SPDX-License-Identifier: GPL-3.0-or-later
// What the text area tells of its changes: to a screen reader, the text put in and taken out
// and where the caret went, in the UTF-16 offsets it counts in (TMemoOffsets); to the window,
// that the text and the number of lines changed. QScintilla's own telling counts characters
// from the start of the text, which near the end of a big text costs a second a key: the text
// area is told of a change before it is made, where the position and the text are all that an
// announcement needs.
#pragma once

#include "EditTracker.h"
#include "ReaderAnnouncements.h"
#include "ReaderOffsets.h"
#include "ScintillaCalls.h"

#include <functional>
#include <memory>

class QAccessibleEvent;
class QWidget;

namespace qm {

class ChangeAnnouncer
{
public:
    // Changes of more bytes than this are told as a large change: the caret's place, after which
    // a reader reads the text around the caret, in place of events that carry the changed text.
    static constexpr long kAnnouncedBytes = 64L * 1024;

    struct Notify
    {
        std::function<void()> textChanged;
        std::function<void()> linesChanged;
    };
    ChangeAnnouncer(QWidget& widget, const ScintillaCalls& control, const EditTracker& edits, Notify notify);
    ~ChangeAnnouncer();
    ChangeAnnouncer(const ChangeAnnouncer&) = delete;
    ChangeAnnouncer& operator=(const ChangeAnnouncer&) = delete;

    // Whether a screen reader may be listening, so that changes are worth telling.
    static bool readerListens();

    // A change the control is about to make (SCN_MODIFIED), and the view updated (SCN_UPDATEUI).
    void changing(int position, int type, int length);
    void viewUpdated();
    // Tells of text put in since the last change began, if not yet told.
    void tellPending();
    // Tells the window when the number of lines is not the one last told.
    void tellLineCount();
    // Tells a reader that much of the text changed.
    void tellLargeChange();
    // Runs `change` (a whole new text, another document shown) with what it changed told once
    // afterwards: the notifications of its pieces would cost seconds for a big text.
    void quietly(const std::function<void()>& change);

    // The UTF-16 offsets a reader counts in, made when a reader first asks.
    TMemoOffsets& offsets();
    // After a change made without notifications: the offsets are counted again when asked.
    void forgetOffsets();

private:
    void told(QAccessibleEvent& event);
    int readerOffsetOf(long position);
    void changed();

    QWidget& widget_;
    const ScintillaCalls& control_;
    const EditTracker& edits_;
    Notify notify_;
    struct PendingInsert
    {
        long position = 0;
        long length = 0;
    };
    PendingInsert pendingInsert_;
    bool changePending_ = false;
    bool quiet_ = false;
    bool largeChange_ = false;
    long lines_ = 1;
    int caretOffset_ = -1;
    std::unique_ptr<TMemoOffsets> offsets_;
};

} // namespace qm
