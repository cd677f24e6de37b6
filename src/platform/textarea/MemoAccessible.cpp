// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoAccessible.h"

#include "Memo.h"
#include "ReaderOffsets.h"

#include <QFontMetrics>
#include <QScrollBar>

#include <algorithm>

// The factory Qt's accessibility layer calls for each object. It gives an interface only when the
// key is "TMemo" and the object really is a TMemo. Otherwise it returns nullptr, so Qt looks
// elsewhere.
QAccessibleInterface* TMemo::makeReader(const QString& key, QObject* object)
{
    if (key == QLatin1String("TMemo"))
        if (auto* memo = qobject_cast<TMemo*>(object))
            return new TMemoAccessible(memo);
    return nullptr;
}

// memo_ is a QPointer, so memo() turns null once the widget is gone. Each public method checks for
// that before touching the control.
TMemoAccessible::TMemoAccessible(TMemo* memo)
    : QAccessibleWidget(memo, QAccessible::EditableText), memo_(memo)
{}

TMemoAccessible::~TMemoAccessible() = default;

TMemo* TMemoAccessible::memo() const
{
    return memo_.data();
}

qm::ScintillaCalls TMemoAccessible::calls() const
{
    Q_ASSERT(memo());
    return qm::ScintillaCalls(*memo());
}

// Readers reach the text and editable-text interfaces through this cast. Any other kind goes to
// the widget's own answer.
void* TMemoAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TMemoAccessible::state() const
{
    QAccessible::State st = QAccessibleWidget::state();
    st.selectableText = true;
    st.multiLine = true;
    // Read-only comes from the control itself. Without a memo the state falls back to editable.
    if (memo() && calls().readOnly())
        st.readOnly = true;
    else
        st.editable = true;
    return st;
}

QString TMemoAccessible::text(QAccessible::Text t) const
{
    // The value of a text area is its text, which a reader asks for in pieces.
    if (t == QAccessible::Value)
        return {};
    return QAccessibleWidget::text(t);
}

// Offsets count the text's characters, which the control's line index counts with its soft
// breaks among them: an offset is that index's offset less the soft breaks before it.
long TMemoAccessible::positionOf(int offset) const
{
    // Any offset from 0 to characterCount() maps, the end of the text included. Negative or larger
    // offsets, or no memo, give -1.
    if (!memo() || offset < 0)
        return -1;
    if (offset > characterCount())
        return -1;
    const qm::SoftBreaks& soft = memo()->softBreaks();
    // The soft breaks ahead of the offset: those whose own offset is below it.
    std::size_t lo = 0, hi = soft.count();
    // Breaks found so far lie in [0, lo), and lo ends as the count of soft breaks whose text
    // offset is below `offset`. Say breaks sit at index offsets 5 and 11, which are text offsets 5
    // and 10. Offset 7 counts the first (5 < 7) but not the second (10 < 7 is false), so lo = 1
    // and the index offset is 8.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        // A break's text offset is its index offset less the mid breaks ahead of it. The search
        // relies on soft.at() giving positions in rising order.
        if (indexOffsetOf(soft.at(mid)) - long(mid) < offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    return indexPositionOf(offset + long(lo));
}

int TMemoAccessible::offsetOf(long position) const
{
    if (!memo() || position < 0)
        return -1;
    // Reverse of positionOf: the index offset less the soft breaks lying before the position.
    return int(indexOffsetOf(position) - long(memo()->softBreaks().before(position)));
}

long TMemoAccessible::indexPositionOf(long offset) const
{
    return memo()->offsets().positionOf(offset);
}

long TMemoAccessible::indexOffsetOf(long position) const
{
    return memo()->offsets().offsetOf(position);
}

int TMemoAccessible::characterCount() const
{
    TMemo* m = memo();
    if (!m)
        return 0;
    // Soft breaks are in the index's length but not in the text. An index length of 120 with 3
    // soft breaks gives 117.
    return int(m->offsets().length() - long(m->softBreaks().count()));
}

// The out offsets are filled before the memo check, so without a memo callers still get -1 from
// offsetOf.
QString TMemoAccessible::textOf(long start, long end, int* startOffset, int* endOffset) const
{
    if (startOffset)
        *startOffset = offsetOf(start);
    if (endOffset)
        *endOffset = offsetOf(end);
    if (!memo())
        return {};
    return memo()->rangeText(start, end);
}

QString TMemoAccessible::text(int startOffset, int endOffset) const
{
    // If either offset falls outside the text, the answer is an empty string rather than a partial
    // range.
    const long start = positionOf(startOffset), end = positionOf(endOffset);
    if (start < 0 || end < 0)
        return {};
    return textOf(start, end, nullptr, nullptr);
}

// The memo is dereferenced unchecked. The callers reach this only after positionOf has succeeded,
// which needs a memo.
bool TMemoAccessible::pieceAt(long position, QAccessible::TextBoundaryType boundary, long* start,
                              long* end) const
{
    const TMemo& m = *memo();
    const qm::ScintillaCalls sci = calls();
    const long length = sci.length();
    switch (boundary) {
    case QAccessible::CharBoundary:
        // One character, CR and LF each on their own, as a QString counts them.
        if (m.softBreaks().isBreak(position))
            ++position;
        *start = position;
        *end = sci.positionRelative(position, 1);
        return *end > *start;
    case QAccessible::WordBoundary:
        *start = sci.wordStart(position, true);
        *end = sci.wordEnd(position, true);
        // Off a word, both ends coincide. The piece then runs from there to the end of the next
        // word's leading space run.
        if (*start == *end) {
            // Between words: the spaces up to the next word.
            *end = sci.wordEnd(position, false);
        }
        return *end > *start;
    case QAccessible::LineBoundary: {
        const long line = sci.lineOf(position);
        *start = sci.lineStart(line);
        // A negative start for the next line means there is none, so the last line ends at the
        // document length.
        const long next = sci.lineStart(line + 1);
        *end = next < 0 ? length : next;
        return *end > *start;
    }
    case QAccessible::NoBoundary:
        *start = 0;
        *end = length;
        return true;
    // Sentences and paragraphs have no piece here. The false return makes callers answer with an
    // empty string.
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
        break;
    }
    return false;
}

// Presetting both outputs to -1 means every early return reports "nothing found".
long TMemoAccessible::askedPosition(int offset, int* startOffset, int* endOffset) const
{
    // Nothing found until found; -1 stands for the end of the text.
    *startOffset = *endOffset = -1;
    return positionOf(offset == -1 ? characterCount() : offset);
}

QString TMemoAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                      int* startOffset, int* endOffset) const
{
    const long position = askedPosition(offset, startOffset, endOffset);
    long start, end;
    if (position < 0 || !pieceAt(position, boundaryType, &start, &end))
        return {};
    return textOf(start, end, startOffset, endOffset);
}

QString TMemoAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                          int* startOffset, int* endOffset) const
{
    const long position = askedPosition(offset, startOffset, endOffset);
    long start, end;
    if (position < 0)
        return {};
    // When no piece surrounds the position, the position itself serves as the boundary to look
    // back from.
    if (!pieceAt(position, boundaryType, &start, &end))
        start = position;
    // A piece starting at 0 has nothing before it.
    if (start <= 0)
        return {};
    // The search steps one position back from the earlier of the piece start and the asked
    // position. If that lands on a soft break, it steps once more, so the piece found lies in the
    // text.
    long before = calls().positionBefore(std::min(start, position));
    if (memo()->softBreaks().isBreak(before) && before > 0)
        before = calls().positionBefore(before);
    long s, e;
    if (!pieceAt(before, boundaryType, &s, &e))
        return {};
    // The end is clipped so the piece before never runs into the current piece or past the asked
    // position.
    return textOf(s, std::min(e, std::min(start, position)), startOffset, endOffset);
}

QString TMemoAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const
{
    const long position = askedPosition(offset, startOffset, endOffset);
    long start, end;
    if (position < 0 || !pieceAt(position, boundaryType, &start, &end))
        return {};
    long s, e;
    // The following piece is looked up from where the current one ends. Its start is clamped to
    // that end so the two never overlap.
    if (!pieceAt(end, boundaryType, &s, &e))
        return {};
    return textOf(std::max(s, end), e, startOffset, endOffset);
}

void TMemoAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    // The control is treated as having a single selection, index 0. Anything else, or an empty
    // selection, reports 0 to 0.
    if (selectionIndex != 0 || !memo())
        return;
    const long start = calls().selectionStart();
    const long end = calls().selectionEnd();
    if (start == end)
        return;
    *startOffset = offsetOf(start);
    *endOffset = offsetOf(end);
}

int TMemoAccessible::selectionCount() const
{
    if (!memo())
        return 0;
    // At most one selection is ever reported.
    return calls().selected() ? 1 : 0;
}

void TMemoAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void TMemoAccessible::removeSelection(int selectionIndex)
{
    // Removing the selection leaves the caret where it is, with nothing selected.
    if (selectionIndex == 0 && memo())
        calls().selectNothingAt(calls().caret());
}

void TMemoAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    const long start = positionOf(startOffset), end = positionOf(endOffset);
    if (selectionIndex != 0 || start < 0 || end < 0)
        return;
    calls().select(start, end);
}

int TMemoAccessible::cursorPosition() const
{
    return memo() ? offsetOf(calls().caret()) : 0;
}

void TMemoAccessible::setCursorPosition(int position)
{
    const long pos = positionOf(position);
    if (pos >= 0)
        calls().goTo(pos);
}

QRect TMemoAccessible::characterRect(int offset) const
{
    const long position = positionOf(offset);
    if (position < 0)
        return {};
    const TMemo& m = *memo();
    const qm::ScintillaCalls sci = calls();
    // x and y come from the control in viewport coordinates. The width is the font's advance for
    // that one character and the height is one font line. The rectangle is then moved to screen
    // coordinates, as accessibility rectangles are given.
    const int x = sci.xOf(position);
    const int y = sci.yOf(position);
    const QFontMetrics metrics(m.font());
    int start, end;
    const QString ch = textOf(position, sci.positionAfter(position), &start, &end);
    QRect rect(x, y, metrics.horizontalAdvance(ch), metrics.height());
    rect.moveTo(m.viewport()->mapToGlobal(rect.topLeft()));
    return rect;
}

int TMemoAccessible::offsetAtPoint(const QPoint& point) const
{
    if (!memo())
        return -1;
    const QPoint p = memo()->viewport()->mapFromGlobal(point);
    // A negative position means no character is close to the point. That case is reported as -1.
    const long position = calls().positionCloseTo(p.x(), p.y());
    return position < 0 ? -1 : offsetOf(position);
}

void TMemoAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    const long start = positionOf(startIndex), end = positionOf(endIndex);
    if (start >= 0 && end >= 0)
        calls().scrollRange(end, start);
}

// The whole text is reported as one run from 0 to characterCount(), with no attributes.
QString TMemoAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // One style throughout.
    (void)offset;
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

void TMemoAccessible::deleteText(int startOffset, int endOffset)
{
    // Deleting is replacing with an empty string, so both share replaceText's offset checks.
    replaceText(startOffset, endOffset, QString());
}

void TMemoAccessible::insertText(int offset, const QString& text)
{
    const long pos = positionOf(offset);
    if (pos < 0)
        return;
    // As the control's own insertion does: the selection is emptied at the caret, which moves
    // along when it stood after the place.
    TMemo& m = *memo();
    // The caret and the place are both read in text positions before the replace, which moves the
    // document. With the caret at 10, the place at 4 and "é" (2 UTF-8 bytes) inserted, the caret
    // ends at 12. A caret at or before 4 stays put.
    const long caret = m.caretInText(), at = m.softBreaks().toText(pos);
    const QByteArray bytes = text.toUtf8();
    m.replaceRange(pos, pos, bytes);
    const long moved = caret > at ? caret + long(bytes.size()) : caret;
    m.selectInText(moved, moved);
}

void TMemoAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    // Both offsets must map, or nothing changes. The new text reaches replaceRange as UTF-8 bytes.
    const long start = positionOf(startOffset), end = positionOf(endOffset);
    if (start >= 0 && end >= 0)
        memo()->replaceRange(start, end, text.toUtf8());
}
