// SPDX-License-Identifier: GPL-3.0-or-later
// The big text area: a plain, editable text control that holds its text as UTF-8 byte for
// byte, so that what is saved is exactly what it shows.
#pragma once

#include "ChangeAnnouncer.h"
#include "ClickCount.h"
#include "DocumentChain.h"
#include "DocumentHost.h"
#include "DragRun.h"
#include "EditTracker.h"
#include "ScintillaCalls.h"
#include "SelectionToPaste.h"
#include "SoftBreaks.h"
#include "TextReplacement.h"
#include "WordMoves.h"

#include <Qsci/qsciscintilla.h>

#include <QByteArray>
#include <QPoint>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAccessibleEvent;
class QAccessibleInterface;
class QInputMethodEvent;
class QMenu;
class QMouseEvent;
class QMimeData;

// The text area is a QScintilla control and the parts that keep its state, each the one owner of
// what it keeps: the typed calls to the control (ScintillaCalls), the edit in flight and the soft
// breaks (EditTracker), word moves across soft breaks (WordMoves), what is told of changes
// (ChangeAnnouncer), the documents a deletion of nearly all the text leaves (DocumentChain), and
// the run of clicks (ClickCount). TMemo owns them, takes every input, and forwards to them.
class TMemo : public QsciScintilla, private qm::DocumentHost
{
    Q_OBJECT
public:
    // The longest text, in UTF-8 bytes, that the control takes.
    static constexpr std::size_t kMaxBytes = qm::kMaxTextBytes;

    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;

    // Empties the control, with nothing to undo, and gives back the memory its text took: the
    // window's Clear. QsciScintilla::clear() is another thing, a deletion of the whole text that
    // can be undone (heard like any other deletion); the two are kept apart, not overridden.
    void Clear(); // NOLINT(bugprone-virtual-near-miss)

    // A whole new text, put together on another thread while the control goes on showing and
    // painting what it holds, then shown in one step.
    using Replacement = qm::TextReplacement;
    // On the window's thread; the replacement may then be filled on any one thread at a time.
    std::unique_ptr<Replacement> beginReplacement();
    // On the window's thread: the replacement's text becomes the control's, with nothing to
    // undo. Dropping a replacement instead leaves the control as it is.
    void finishReplacement(std::unique_ptr<Replacement> replacement);
    void setUtf8Text(std::string_view text);
    // The whole text as the control holds it; valid until the text changes.
    std::string_view utf8Text() const { return edits_.text(); }
    // The number of lines, less one when the last is empty (after a final line break, and in
    // an empty control).
    std::size_t lineCount() const { return edits_.lineCount(); }
    // The text between two byte positions, copied out without making the whole text contiguous.
    QString rangeText(long from, long to) const { return edits_.rangeText(from, to); }
    // The line breaks the control shows in lines too long to lay out, which are no part of the
    // text (SoftBreaks.h). Byte positions above are the control's, soft breaks included.
    const qm::SoftBreaks& softBreaks() const { return edits_.softBreaks(); }

    // The caret and the selection's anchor as byte positions in utf8Text(), and setting them so.
    long caretInText() const { return edits_.caretInText(); }
    long anchorInText() const { return edits_.anchorInText(); }
    void selectInText(long anchor, long caret) { edits_.selectInText(anchor, caret); }
    // Replaces the control's bytes [from, to) by `bytes` as one step to undo, as a reader's edit
    // does (soft breaks on the edges that would stand next to a line end are taken too).
    void replaceRange(long from, long to, const QByteArray& bytes);

    // Empty when the soft breaks of the shown document and of every document put away agree
    // with their bytes and with the text given out (SoftBreaks::check()); else what is wrong.
    QString checkPositions() const;
    // While on (always in a debug build), the check runs after every insertion and removal and
    // every document shown, and a slip stops the program with what is wrong.
    static void setCheckEveryChange(bool on);
    static bool checkingEveryChange();

    // A deletion of at least this many bytes that leaves at most an eighth of the text is made
    // by showing a new document (DocumentChain.h); so is deleting the whole text. Tests lower it.
    static constexpr long kDefaultSwapBytes = qm::DocumentChain::kDefaultSwapBytes;
    static void setSwapBytes(long bytes) { qm::DocumentChain::setSwapBytes(bytes); }
    static long swapBytes() { return qm::DocumentChain::swapBytes(); }

    // Tells a screen reader that much of the text changed: the caret event after which it reads
    // the text around the caret, in place of events that carry the whole changed text.
    void announceLargeChange() { news_.tellLargeChange(); }
    // Announces text put in since the last change began, if not yet told.
    void announcePending() { news_.tellPending(); }
    // Emits linesChanged() when the number of lines is not the one last told.
    void announceLineCount() { news_.tellLineCount(); }
    // The UTF-16 offsets a screen reader counts in, made when a reader first asks.
    TMemoOffsets& offsets() { return news_.offsets(); }
    // After a change made without notifications: the offsets are counted again when asked.
    void forgetOffsets() { news_.forgetOffsets(); }

    // Changes of more bytes than this are announced by announceLargeChange().
    static constexpr long kAnnouncedBytes = qm::ChangeAnnouncer::kAnnouncedBytes;

    // Pastes the clipboard's text as it is, line ends included.
    void paste() override;
    // A selection of nothing but soft breaks copies and cuts nothing, as an empty one.
    void copy() override;
    void cut() override;
    void undo() override;
    void redo() override;
    // Deletes the selection, as Delete does with one; nothing when it holds no text.
    void deleteSelection();
    // The context menu: Undo, Redo, Cut, Copy, Paste, Delete and Select All, each the text
    // area's own, each enabled as in a plain control. The caller owns it.
    QMenu* createContextMenu();

protected:
    bool event(QEvent* event) override;
    // The text around the caret, as an input method asks for it: the caret's line, at most
    // a few thousand bytes of it, never the whole text.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    // Pre-edit and committed text from an input method, with the soft breaks they need and none
    // left next to a line end (InputMethod.cpp).
    void inputMethodEvent(QInputMethodEvent* event) override;

    void keyPressEvent(QKeyEvent* key) override;
    void dropEvent(QDropEvent* event) override;
    // What is copied, cut or dragged, without soft breaks.
    QMimeData* toMimeData(const QByteArray& text, bool rectangular) const override;
    // What is pasted or dropped, always as a run of text: the text area makes no rectangles.
    QByteArray fromMimeData(const QMimeData* source, bool& rectangular) const override;
    // The mouse makes runs of text only: Ctrl and Alt are taken off what QScintilla sees.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // What the document chain asks of the text area (DocumentHost.h).
    void* documentWithout(long from, long to, std::vector<long>& softBreaks) override;
    void documentShown() override;
    void changeQuietly(const std::function<void()>& change) override;
    void documentsChanged() override;

    // The check of checkPositions(), after a change, while checkingEveryChange().
    void positionsChecked() const;
    // Makes the text area's interface for screen readers (MemoAccessible.cpp).
    static QAccessibleInterface* makeReader(const QString& key, QObject* object);
    void showDocument(void* document);

    // Keys (PlainKeys.cpp): those of a plain multi-line edit box.
    void usePlainEditKeys();
    bool plainEditKey(QKeyEvent* key);
    // The key map's command for a key, 0 when none (then a printable text types itself).
    static int boundCommand(const QKeyEvent* key);
    // The steps of keyPressEvent(): each true when it handled the key.
    bool wordKey(int command);
    bool deletionKey(int command, bool selected);
    bool typingKey(QKeyEvent* key, int command);
    // A key that types `text`, which goes in with the soft breaks it needs.
    void typeAsGiven(QKeyEvent* key, const QByteArray& text);
    // What is about to be typed at the caret, and the caret, made to join the insertion before
    // it where a plain control joins them (typeAsGiven()), and how it meets the line feed after
    // it; where the caret goes after (a text position), or -1.
    long joinLastInsertion(QByteArray& text, qm::SoftBreaks::Edge& edge);
    // Widens the selection by the soft breaks on its edges that replacing it by `text` would
    // leave next to a line end or another soft break.
    void widenSelectionFor(const char* text, std::size_t size);
    // Moves the caret over a soft break ahead of a key that would otherwise stop at it or
    // remove it: the arrows, Backspace and Delete act as if it were not there.
    void stepOverSoftBreak(const QKeyEvent* key);

    // Deletions by keys (Deletions.cpp). A key that deletes without a selection, where what it
    // deletes would leave a soft break next to a line end: deletes that with the soft break;
    // true when done.
    bool deleteAcrossSoftBreak(int command);
    // Its steps: what the key takes, a soft break met right after the last removal, and the
    // removal made as the control would make a character's.
    bool deletionRange(int command, long& from, long& to);
    bool takeSoftBreakMet(int command, long& from, long& to) const;
    void removeAsCharacter(int command, long from, long to);
    // The soft breaks (positions after the deletion, each before the next goes in) that
    // deleting [from, to) calls for in the line it joins, if that is too long; none else.
    std::vector<long> joinedLineBreaks(long from, long to) const;

    // The text area's operations (Operations.cpp).
    // Runs `insert`, which puts in what `source` holds, as it is given.
    void insertFrom(const QMimeData* source, const std::function<void()>& insert);
    bool cutWhole();
    // The middle button's paste of the X selection at `point`; false when there is none.
    bool pasteSelectionAt(QPoint point);

    // The mouse (Mouse.cpp). Mouse selections by words and by lines stop at a soft break,
    // which the control takes for a line end: their edges are moved on across soft breaks.
    void extendClickSelection();
    bool pointInSelection(QPoint point) const;
    void startDrag();
    // The text position a drop at `point` goes in at.
    long dropPosition(QPoint point) const;

    // An input method's text (InputMethod.cpp). With an empty selection, ahead of text from
    // `first` to `last` going in at the caret: the caret put on the other side of a soft break
    // that the text would leave next to a line end, or the soft break selected where either
    // side would.
    void placeCaretFor(QChar first, QChar last);
    // The steps of inputMethodEvent().
    void clearSelectionFor(const QString& commit);
    void commitTyped(const QString& commit);
    void placePreeditCaret(const QInputMethodEvent* event, long textAt);

    // The parts, in the order they are made.
    qm::ScintillaCalls sci_;
    qm::EditTracker edits_;
    qm::WordMoves words_;
    qm::ChangeAnnouncer news_;
    qm::ClickCount clicks_;
    // A deletion of the whole text kept as a document of its own (DocumentChain.h).
    std::unique_ptr<qm::DocumentChain> documentUndo_;

    // A drag of the selection, the text area's own (Mouse.cpp): started from a press inside the
    // selection, dropped by dropEvent() when it comes back (DragRun for the outcome).
    struct SelectionDrag
    {
        bool pending = false;
        std::unique_ptr<QMouseEvent> press; // the press that may start it
        QPoint from;
        bool running = false;
        bool droppedOnItself = false;
    };
    SelectionDrag drag_;
    // An input method's pre-edit text is in the document, to be taken out at its next event
    // (InputMethod.cpp).
    bool composing_ = false;
    // A hidden editor of its own that makes a replacement's document away from the window's
    // thread: making one through the control would reset what the control paints from.
    std::unique_ptr<QsciScintillaBase> documentMaker_;
    // A hidden editor that the check reads the documents put away through.
    mutable std::unique_ptr<QsciScintillaBase> checker_;
};
