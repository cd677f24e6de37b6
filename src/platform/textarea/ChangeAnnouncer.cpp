// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChangeAnnouncer.h"

#include <QAccessible>
#include <QMetaObject>
#include <QWidget>

#include <string_view>
#include <utility>

namespace qm {

namespace {

using Sci = QsciScintillaBase;

} // namespace

ChangeAnnouncer::ChangeAnnouncer(QWidget& widget, const ScintillaCalls& control, const EditTracker& edits,
                                 Notify notify)
    : widget_(widget), control_(control), edits_(edits), notify_(std::move(notify))
{}

ChangeAnnouncer::~ChangeAnnouncer() = default;

bool ChangeAnnouncer::readerListens()
{
    return ReaderAnnouncements::listening() || QAccessible::isActive();
}

void ChangeAnnouncer::told(QAccessibleEvent& event)
{
    if (ReaderAnnouncements::listening())
        ReaderAnnouncements::tell(&event);
    else
        QAccessible::updateAccessibility(&event);
}

TMemoOffsets& ChangeAnnouncer::offsets()
{
    if (!offsets_)
        offsets_ = std::make_unique<TMemoOffsets>(control_.control());
    return *offsets_;
}

void ChangeAnnouncer::forgetOffsets()
{
    if (offsets_)
        offsets_->reset();
}

int ChangeAnnouncer::readerOffsetOf(long position)
{
    return int(offsets().offsetOf(position) - long(edits_.softBreaks().before(position)));
}

void ChangeAnnouncer::changing(int position, int type, int length)
{
    // A quiet change is told once afterwards, and the offsets are counted afresh.
    if (!(type & (Sci::SC_MOD_BEFOREINSERT | Sci::SC_MOD_BEFOREDELETE)) || quiet_)
        return;
    tellPending();
    if (offsets_) {
        if (type & Sci::SC_MOD_BEFOREINSERT)
            offsets_->beforeInsert(position, length);
        else
            offsets_->beforeDelete(position, length);
    }
    if (!changePending_) {
        changePending_ = true;
        QMetaObject::invokeMethod(
            &widget_, [this] { changed(); }, Qt::QueuedConnection);
    }
    if (!readerListens() || length <= 0)
        return;
    if (length > kAnnouncedBytes) {
        largeChange_ = true;
    } else if (type & Sci::SC_MOD_BEFOREINSERT) {
        // The text is there to read once it is in, before anything else changes.
        pendingInsert_ = {position, length};
    } else {
        QAccessibleTextRemoveEvent removed(&widget_, readerOffsetOf(position),
                                           edits_.rangeText(position, position + length));
        told(removed);
    }
}

void ChangeAnnouncer::tellPending()
{
    if (pendingInsert_.length == 0)
        return;
    const PendingInsert insert = std::exchange(pendingInsert_, {});
    if (!readerListens())
        return;
    QAccessibleTextInsertEvent inserted(&widget_, readerOffsetOf(insert.position),
                                        edits_.rangeText(insert.position, insert.position + insert.length));
    told(inserted);
}

void ChangeAnnouncer::changed()
{
    changePending_ = false;
    tellPending();
    notify_.textChanged();
    tellLineCount();
    if (largeChange_) {
        largeChange_ = false;
        tellLargeChange();
    }
}

void ChangeAnnouncer::tellLineCount()
{
    const long lines = control_.lineCount();
    if (lines != lines_) {
        lines_ = lines;
        notify_.linesChanged();
    }
}

void ChangeAnnouncer::tellLargeChange()
{
    if (!readerListens())
        return;
    caretOffset_ = readerOffsetOf(control_.caret());
    QAccessibleTextCursorEvent moved(&widget_, caretOffset_);
    told(moved);
}

void ChangeAnnouncer::viewUpdated()
{
    tellPending();
    if (!readerListens())
        return;
    const int offset = readerOffsetOf(control_.caret());
    if (offset != caretOffset_) {
        caretOffset_ = offset;
        QAccessibleTextCursorEvent moved(&widget_, offset);
        told(moved);
    }
}

// Scintilla tells its container of every change with the text changed, and QScintilla then
// copies that text twice, once as a QString for the accessibility event, and counts the
// characters ahead of it. Put in piece by piece, a whole text of many megabytes costs seconds
// that way, most of them counting again what the earlier pieces already counted. So a whole
// text is replaced with the notifications held back, and what they would have told is told
// once afterwards: the text and its lines changed, and, to an active accessibility client,
// the text removed and the text inserted, or, when either is large, that much changed.
void ChangeAnnouncer::quietly(const std::function<void()>& change)
{
    const bool wasQuiet = quiet_;
    const long oldLength = control_.length();
    tellPending();
    QString oldText;
    if (readerListens() && oldLength > 0 && oldLength <= kAnnouncedBytes) {
        const std::string_view old = edits_.text();
        oldText = QString::fromUtf8(old.data(), qsizetype(old.size()));
    }
    // Every change is still heard by the soft breaks (and the document chain); only what is told
    // to a reader and the offsets wait.
    quiet_ = true;
    change();
    quiet_ = wasQuiet;
    forgetOffsets();
    const long length = control_.length();
    if (readerListens() && (oldLength > kAnnouncedBytes || length > kAnnouncedBytes)) {
        tellLargeChange();
    } else if (readerListens()) {
        if (oldLength > 0) {
            QAccessibleTextRemoveEvent removed(&widget_, 0, oldText);
            told(removed);
        }
        if (length > 0) {
            const std::string_view now = edits_.text();
            QAccessibleTextInsertEvent inserted(&widget_, 0,
                                                QString::fromUtf8(now.data(), qsizetype(now.size())));
            told(inserted);
        }
    }
    if (oldLength > 0 || length > 0)
        notify_.textChanged();
    tellLineCount();
}

} // namespace qm
