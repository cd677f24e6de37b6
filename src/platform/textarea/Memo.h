// SPDX-License-Identifier: GPL-3.0-or-later
// The big text area: a plain, editable text control that holds its text as UTF-8 byte for
// byte, so that what is saved is exactly what it shows.
#pragma once

#include "Seam.h"
#include "SoftBreaks.h"
#include "WordClasses.h"

#include <Qsci/qsciscintilla.h>

#include <QByteArray>
#include <QPoint>
#include <QTimer>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QAccessibleEvent;
class QAccessibleInterface;
class QInputMethodEvent;
class QMenu;
class QMouseEvent;
class QMimeData;

namespace qm {

// How a drag of the text area's selection ended: the action the target took, and whether the
// target was the text area itself. While a handler is set (tests), it runs the drag in place of
// the window system and is given the data dragged.
struct DragOutcome
{
    Qt::DropAction action = Qt::IgnoreAction;
    bool ontoItself = false;
};
class DragRun : public Seam<DragRun, QMimeData*, DragOutcome>
{
public:
    static bool set() { return bool(handler()); }
    static DragOutcome run(QMimeData* data) { return handler()(data); }
};

// While a handler is set (tests), the text area's announcements to a screen reader go to it, as
// if a reader listened, in place of the accessibility bridge.
class ReaderAnnouncements : public Seam<ReaderAnnouncements, QAccessibleEvent*, void>
{
public:
    static bool listening() { return bool(handler()); }
    static void tell(QAccessibleEvent* event) { handler()(event); }
};
} // namespace qm

class ILoader;
class TMemoOffsets;

class TMemo : public QsciScintilla
{
    Q_OBJECT
public:
    // The longest text, in UTF-8 bytes, that the control takes.
    static constexpr std::size_t kMaxBytes = 0x7FFFFFF0;

    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;

    // Empties the control and gives back the memory its text took.
    void Clear();

    // A whole new text, put together on another thread while the control goes on showing and
    // painting what it holds, then shown in one step.
    class Replacement;
    // On the window's thread; the replacement may then be filled on any one thread at a time.
    std::unique_ptr<Replacement> beginReplacement();
    // On the window's thread: the replacement's text becomes the control's, with nothing to
    // undo. Dropping a replacement instead leaves the control as it is.
    void finishReplacement(std::unique_ptr<Replacement> replacement);
    void setUtf8Text(std::string_view text);
    // The whole text as the control holds it; valid until the text changes.
    std::string_view utf8Text() const;
    // The number of lines, less one when the last is empty (after a final line break, and in
    // an empty control).
    std::size_t lineCount() const;
    // The text between two byte positions, copied out without making the whole text contiguous.
    QString rangeText(long from, long to) const;
    // The line breaks the control shows in lines too long to lay out, which are no part of the
    // text (SoftBreaks.h). Byte positions above are the control's, soft breaks included.
    const qm::SoftBreaks& softBreaks() const { return softBreaks_; }

    // The caret and the selection's anchor as byte positions in utf8Text(), and setting them so.
    long caretInText() const;
    long anchorInText() const;
    void selectInText(long anchor, long caret);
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
    static constexpr long kDefaultSwapBytes = 4L * 1024 * 1024;
    static void setSwapBytes(long bytes);
    static long swapBytes();

    // Tells a screen reader that much of the text changed: the caret event after which it reads
    // the text around the caret, in place of events that carry the whole changed text.
    void announceLargeChange();
    // Announces text put in since the last change began, if not yet told.
    void announcePending();
    // Emits linesChanged() when the number of lines is not the one last told.
    void announceLineCount();
    // The UTF-16 offsets a screen reader counts in, made when a reader first asks.
    TMemoOffsets& offsets();
    // After a change made without notifications: the offsets are counted again when asked.
    void forgetOffsets();

    // Changes of more bytes than this are announced by announceLargeChange().
    static constexpr long kAnnouncedBytes = 64 * 1024;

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
    void modified(int position, int type, int length);
    // The check of checkPositions(), after a change, while checkingEveryChange().
    void positionsChecked() const;
    // A screen reader's UTF-16 offset of a byte position.
    int readerOffsetOf(long position);
    // Makes the text area's interface for screen readers (MemoAccessible.cpp).
    static QAccessibleInterface* makeReader(const QString& key, QObject* object);
    void uiUpdated();
    void announceChanged();
    // What every document the control shows is set to.
    void applyDocumentSettings();
    void showDocument(void* document);

    struct PendingInsert
    {
        long position = 0;
        long length = 0;
    };
    PendingInsert pendingInsert_;
    bool changePending_ = false;
    // A change told once afterwards.
    class QuietReplacement;
    bool quiet_ = false;
    bool largeChange_ = false;
    long lines_ = 1;
    int caretOffset_ = -1;
    // A hidden editor of its own that makes a replacement's document away from the window's
    // thread: making one through the control would reset what the control paints from.
    std::unique_ptr<QsciScintillaBase> documentMaker_;
    std::unique_ptr<TMemoOffsets> offsets_;
    // A hidden editor that the check reads the documents put away through.
    mutable std::unique_ptr<QsciScintillaBase> checker_;

    // The keys of a plain multi-line edit box, and pasted text kept as it is (MemoKeys.cpp).
    void usePlainEditKeys();
    bool plainEditKey(QKeyEvent* key);
    void insertAsGiven(const QMimeData* source, const std::function<void()>& insert);
    std::optional<QByteArray> asGiven_; // what the insertion under way is to put in
    // A key that types `text`, which goes in with the soft breaks it needs.
    void typeAsGiven(QKeyEvent* key, const QByteArray& text);
    // What is about to be typed at the caret, and the caret, made to join the insertion before
    // it where a plain control joins them (typeAsGiven()); where the caret goes after (a text
    // position), or -1.
    long joinLastInsertion(QByteArray& text);
    // Every insertion, as the document checks it: what was given, with the soft breaks it needs.
    void insertionChecking(long position, const char* text, long length);
    // Widens the selection by the soft breaks on its edges that replacing it by `text` would
    // leave next to a line end or another soft break.
    void widenSelectionFor(const char* text, std::size_t size);
    // A key that deletes without a selection, where what it deletes would leave a soft break
    // next to a line end: deletes that with the soft break; true when done.
    bool deleteAcrossSoftBreak(int command);
    // The soft breaks (positions after the deletion, each before the next goes in) that
    // deleting [from, to) calls for in the line it joins, if that is too long; none else.
    std::vector<long> joinedLineBreaks(long from, long to) const;
    // Where a word key (Ctrl+Left or Ctrl+Right) takes the caret from `caret`, as in the text
    // without soft breaks.
    long wordKeyTarget(long caret, bool left) const;
    // The class of the character at document position `p`, as the control's word logic sees it.
    qm::WordClass wordClassAt(long p) const;
    // Mouse selections by words (a double click) and by lines (a triple click) stop at a soft
    // break, which the control takes for a line end: their edges are moved on across soft
    // breaks to where the word or the line ends in the text.
    enum class ClickUnit { Character, Word, Line };
    ClickUnit clickUnit_ = ClickUnit::Character;
    QPoint doubleClickAt_;
    QTimer tripleClick_; // running for as long as a press makes a triple click, as QScintilla's
    void extendClickSelection();
    // A drag of the selection, the text area's own: started from a press inside the selection,
    // dropped by dropEvent() when it comes back (DragRun for the outcome).
    bool dragPending_ = false;
    std::unique_ptr<QMouseEvent> pendingPress_; // the press that may start the drag
    bool dragging_ = false;
    bool droppedOnItself_ = false;
    QPoint dragFrom_;
    bool pointInSelection(QPoint point) const;
    void startDrag();
    // The text position a drop at `point` goes in at.
    long dropPosition(QPoint point) const;
    bool softBreakGoingIn_ = false; // the line feed going in is a soft break
    // An input method's pre-edit text is in the document, to be taken out at its next event.
    bool composing_ = false;
    // What an input method's event is putting in, a character an insertion (the document's check
    // of an insertion is given no text).
    std::deque<QByteArray> inputCharacters_;
    // With an empty selection, ahead of text from `first` to `last` going in at the caret: the
    // caret put on the other side of a soft break that the text would leave next to a line end,
    // or the soft break selected where either side would.
    void placeCaretFor(QChar first, QChar last);
    // An undo or a redo whose last change is a soft break alone (one put into a joined line)
    // leaves the caret where the text's own last change would have.
    // So does one of an insertion whose text starts or ends past a line feed of the document.
    void replayed(qm::SoftBreaks::By by, const qm::SoftBreaks::Told& told, bool insertion, long position,
                  long length);
    void caretAfterReplay();
    long replayCaret_ = -1;
    bool replayCaretMoved_ = false;
    // The key map's command for a key, 0 when none (then a printable text types itself).
    static int boundCommand(const QKeyEvent* key);

    // A deletion of the whole text kept as a document of its own (DocumentChain.*).
    class DocumentChain;
    std::unique_ptr<DocumentChain> documentUndo_;
    // Runs `change`, which shows another document, with the change told once afterwards.
    void changeQuietly(const std::function<void()>& change);
    bool cutWhole();

    // Soft breaks (SoftBreakSync.cpp).
    void softBreaksChanging(int position, int type, int length);
    // The soft breaks of the insertion the document has just checked, and where it goes.
    std::vector<long> pendingBreaks_;
    long pendingBreaksAt_ = -1;
    qm::SoftBreaks::Edge pendingEdge_;
    qm::SoftBreaks::Edge edgeGoingIn_; // of the insertion a key is about to make (typeAsGiven())
    bool insertingAsIs_ = false;       // the text put in holds its soft breaks already
    void showSoftBreaks(std::vector<long> positions);
    // Runs `change` (a drop, a paste with the mouse: the control decides where it goes in) and
    // then takes out, in the same step to undo, every soft break it left next to a line end,
    // another soft break or an end of the text.
    void takeStrandedSoftBreaks(const std::function<void()>& change);
    void edgeChanging(long position, long length, bool insertion);
    std::optional<std::vector<long>> changedEdges_; // where the change under way changed bytes
    bool edgeStepOpen_ = false;
    static std::string withSoftBreaks(std::string_view text, std::vector<long>& positions);
    // Moves the caret over a soft break ahead of a key that would otherwise stop at it or
    // remove it: the arrows, Backspace and Delete act as if it were not there.
    void stepOverSoftBreak(const QKeyEvent* key);
    std::size_t lineCountWithSoftBreaks() const;
    // Those of the document shown, and of every document put away to be shown again later with
    // its undo history: the one owner of positions.
    qm::SoftBreaks softBreaks_;
    mutable std::optional<std::string> plainText_; // the text without soft breaks, once asked for
};

class TMemo::Replacement
{
public:
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Room for `bytes`, taken before the first append; appends past it make more room (which
    // costs the text once more while it moves). False when there is no memory for it.
    bool reserve(std::size_t bytes);
    // False when there is no memory for the text; the replacement is then of no more use.
    bool append(const char* data, std::size_t size);
    // append() in two halves, for a text put in from two threads: cut() tells where the soft
    // breaks go in a piece (offsets into it), on one thread; appendCut() then puts the piece in,
    // on another. Both take the pieces in the same order.
    void cut(const char* data, std::size_t size, std::vector<std::size_t>& breaks);
    bool appendCut(const char* data, std::size_t size, const std::vector<std::size_t>& breaks);
    std::size_t size() const { return size_; }

private:
    friend class TMemo;
    explicit Replacement(QsciScintillaBase& maker) : maker_(maker) {}
    // The document made, with the reference to it; nothing when none was made.
    void* takeDocument();

    QsciScintillaBase& maker_;
    ILoader* loader_ = nullptr;
    std::size_t size_ = 0;
    std::size_t cutBytes_ = 0;
    qm::SoftBreaker breaker_;
    std::string joined_; // pieces and their soft breaks, gathered to go in together
};
