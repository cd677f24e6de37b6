// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader sees of the big text area: its text in pieces, offsets in UTF-16 code
// units found through the control's checkpoints (TMemoOffsets), so that no question costs the
// whole text.
#pragma once

#include "ScintillaCalls.h"

#include <QAccessibleWidget>
#include <QPointer>

class TMemo;

class TMemoAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface
{
public:
    explicit TMemoAccessible(TMemo* memo);
    ~TMemoAccessible() override;

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(QAccessible::Text t) const override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

    // The byte position of a UTF-16 offset, and back; -1 for an offset outside the text.
    long positionOf(int offset) const;
    int offsetOf(long position) const;

private:
    TMemo* memo() const;
    // The control's calls; only while memo() is there.
    qm::ScintillaCalls calls() const;
    // The same in the control's own offsets, which count soft breaks as characters.
    long indexPositionOf(long offset) const;
    long indexOffsetOf(long position) const;
    // The piece around `position` that `boundary` names, as byte positions; false for none.
    long askedPosition(int offset, int* startOffset, int* endOffset) const;
    bool pieceAt(long position, QAccessible::TextBoundaryType boundary, long* start, long* end) const;
    QString textOf(long start, long end, int* startOffset, int* endOffset) const;

    QPointer<TMemo> memo_;
};
