// SPDX-License-Identifier: GPL-3.0-or-later
#include "Memo.h"

#include <QAccessible>
#include <QKeyEvent>

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

TMemo::TMemo(QWidget* parent)
    : QsciScintilla(parent), sci_(*this), edits_(sci_), words_(sci_, edits_.softBreaks()),
      news_(*this, sci_, edits_, {[this] { emit textChanged(); }, [this] { emit linesChanged(); }})
{
    // A document without style bytes: there is no lexer, everything is drawn in the default
    // style, and a style byte for every text byte would double what a huge merge costs.
    // (The document's own settings, the code page and the line ends among them, follow.)
    if (void* styleless = sci_.newDocument())
        showDocument(styleless);
    else
        documentShown();
    const long margins = sci_.margins();
    for (int m = 0; m < margins; ++m)
        setMarginWidth(m, 0);
    setFolding(NoFoldStyle);
    setCaretLineVisible(false);
    setWrapMode(WrapNone);
    setEolVisibility(false);
    setAutoIndent(false);
    setBraceMatching(NoBraceMatch);
    setAutoCompletionSource(AcsNone);
    // No annotations are shown, and with them shown a new document costs a pass over every
    // line.
    setAnnotationDisplay(AnnotationHidden);
    setReadOnly(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sci_.showScrollBars(true, true);
    sci_.trackScrollWidth(1);
    // The lines on the page keep their layout while one of them is edited: laying one out
    // measures every character of it.
    sci_.cacheLayoutOfPage();

    // QScintilla answers a screen reader, and tells it of every change, by counting the
    // characters from the start of the text (ChangeAnnouncer.h): the text area answers through
    // an interface of its own.
    static const bool readerInstalled = [] {
        QAccessible::installFactory(&TMemo::makeReader);
        return true;
    }();
    (void)readerInstalled;
    sci_.tellModifications(SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE);
    // What is told reads the soft breaks as they stand before the change.
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int type, const char*, int length, int, int, int, int, int, int) {
                news_.changing(position, type, length);
                edits_.changing(position, type, length);
            });
    connect(this, &QsciScintillaBase::SCN_UPDATEUI, this, [this](int) { news_.viewUpdated(); });
    usePlainEditKeys();
    documentUndo_ = std::make_unique<qm::DocumentChain>(sci_, edits_, static_cast<qm::DocumentHost&>(*this));
}

TMemo::~TMemo()
{
    // Its documents go first, while what the control keeps of each is still there.
    documentUndo_.reset();
}

void TMemo::documentShown()
{
    setUtf8(true);
    setEolMode(EolWindows);
    forgetOffsets();
}

// Shows `document` in place of the current one, which is released, and takes over the
// reference that the caller held.
void TMemo::showDocument(void* document)
{
    Q_ASSERT(document);
    if (documentUndo_)
        documentUndo_->forget();
    sci_.show(document);
    sci_.release(document);
    documentShown();
    sci_.recordUndo(true);
    sci_.forgetUndo();
    edits_.show({});
}

void TMemo::changeQuietly(const std::function<void()>& change)
{
    news_.quietly(change);
}

void TMemo::documentsChanged()
{
    positionsChecked();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImSurroundingText:
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor:
    case Qt::ImCurrentSelection:
        break;
    default:
        return QsciScintilla::inputMethodQuery(query);
    }
    constexpr long kReach = 4096;
    const long caret = sci_.caret();
    const long anchor = sci_.anchor();
    const long line = sci_.lineOf(caret);
    long start = std::max(sci_.lineStart(line), caret - kReach);
    long end = std::min(sci_.lineEnd(line), caret + kReach);
    // Whole characters only.
    start = sci_.positionBefore(start + 1);
    end = sci_.positionAfter(std::max(end - 1, start));
    const auto piece = [&](long from, long to) { return rangeText(from, to); };
    switch (query) {
    case Qt::ImSurroundingText:
        return piece(start, end);
    case Qt::ImCursorPosition:
        return int(piece(start, caret).size());
    case Qt::ImAnchorPosition:
        return int(piece(start, std::clamp(anchor, start, end)).size());
    case Qt::ImTextBeforeCursor:
        return piece(start, caret);
    case Qt::ImTextAfterCursor:
        return piece(caret, end);
    default: {
        const long from = std::min(caret, anchor), to = std::max(caret, anchor);
        return to - from > kAnnouncedBytes ? QString() : piece(from, to);
    }
    }
}

void TMemo::Clear() // NOLINT(bugprone-virtual-near-miss): the window's Clear, not clear() (Memo.h)
{
    news_.quietly([this] {
        // A new empty document rather than the old one emptied, which would keep the room that
        // its text took.
        if (void* empty = sci_.newDocument()) {
            showDocument(empty);
            return;
        }
        sci_.recordUndo(false);
        sci_.clearAll();
        sci_.forgetUndo();
        sci_.recordUndo(true);
        edits_.show({});
    });
}

std::unique_ptr<TMemo::Replacement> TMemo::beginReplacement()
{
    if (!documentMaker_)
        documentMaker_ = std::make_unique<QsciScintillaBase>();
    return std::unique_ptr<Replacement>(new Replacement(*documentMaker_));
}

void TMemo::finishReplacement(std::unique_ptr<Replacement> replacement)
{
    Q_ASSERT(replacement);
    Q_ASSERT(&replacement->maker_ == documentMaker_.get());
    if (!replacement->loader_) {
        Clear();
        return;
    }
    void* document = replacement->takeDocument();
    news_.quietly([&] {
        showDocument(document);
        edits_.show(replacement->breaker_.take());
    });
    sci_.goTo(0);
    positionsChecked();
}

void TMemo::setUtf8Text(std::string_view text)
{
    Q_ASSERT(text.size() <= kMaxBytes);
    sci_.recordUndo(false);
    sci_.clearAll();
    edits_.show({});
    std::vector<long> breaks;
    const std::string shown = qm::EditTracker::withSoftBreaks(text, breaks);
    edits_.appendWithBreaks(shown, std::move(breaks));
    announcePending();
    sci_.forgetUndo();
    sci_.recordUndo(true);
    sci_.goTo(0);
    positionsChecked();
}

bool TMemo::event(QEvent* event)
{
    // Tab and Shift+Tab move the focus, as in a form's edit box; they never insert a tab.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // QWidget's own, past QScintilla's, which keeps the focus to type the tab.
            // NOLINTNEXTLINE(bugprone-parent-virtual-call)
            QWidget::focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        // A selection of nothing but soft breaks is an empty one to every key.
        if (!softBreaks().empty() && sci_.caret() != sci_.anchor() && caretInText() == anchorInText())
            sci_.selectNothingAt(sci_.caret());
        stepOverSoftBreak(key);
        if (plainEditKey(key)) {
            positionsChecked();
            return true;
        }
    }
    const bool handled = QsciScintilla::event(event);
    announcePending();
    positionsChecked();
    return handled;
}

// A new document with the shown text but its bytes [from, to), made as a merge makes its
// document: that costs much less than putting the text into the document shown. It gets soft
// breaks of its own, as a merge's text does.
void* TMemo::documentWithout(long from, long to, std::vector<long>& softBreaks)
{
    const long length = sci_.length();
    Q_ASSERT(0 <= from && from <= to && to <= length);
    const std::unique_ptr<Replacement> replacement = beginReplacement();
    if (!replacement->reserve(std::size_t(length - (to - from))))
        return nullptr;
    constexpr long kPiece = 1024L * 1024;
    std::string piece(std::size_t(kPiece) + 1, '\0'), text;
    for (const auto& [start, end] : {std::pair{0L, from}, std::pair{to, length}}) {
        for (long at = start; at < end; at += kPiece) {
            const long size = std::min(kPiece, end - at);
            sci_.textRange(at, at + size, piece.data());
            text.clear();
            edits_.softBreaks().strip(piece.data(), at, size, text);
            if (!replacement->append(text.data(), text.size()))
                return nullptr;
        }
    }
    softBreaks = replacement->breaker_.take();
    return replacement->takeDocument();
}
