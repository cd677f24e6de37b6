// SPDX-License-Identifier: GPL-3.0-or-later
#include "Memo.h"

#include "DocumentChain.h"
#include "ReaderOffsets.h"

#include <QAccessible>
#include <QKeyEvent>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace {

// Whether a screen reader may be listening, so that changes are worth announcing.
bool readerListens()
{
    return qm::ReaderAnnouncements::listening() || QAccessible::isActive();
}

} // namespace

TMemo::TMemo(QWidget* parent) : QsciScintilla(parent)
{
    // A document without style bytes: there is no lexer, everything is drawn in the default
    // style, and a style byte for every text byte would double what a huge merge costs.
    // (The document's own settings, the code page and the line ends among them, follow.)
    const long styleless = SendScintilla(SCI_CREATEDOCUMENT, 0UL, long(SC_DOCUMENTOPTION_STYLES_NONE));
    if (styleless)
        showDocument(reinterpret_cast<void*>(styleless));
    else
        applyDocumentSettings();
    const int margins = int(SendScintilla(SCI_GETMARGINS));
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
    SendScintilla(SCI_SETHSCROLLBAR, 1);
    SendScintilla(SCI_SETVSCROLLBAR, 1);
    SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 1);
    SendScintilla(SCI_SETSCROLLWIDTH, 1);
    // The lines on the page keep their layout while one of them is edited: laying one out
    // measures every character of it.
    SendScintilla(SCI_SETLAYOUTCACHE, static_cast<unsigned long>(SC_CACHE_PAGE));

    // QScintilla answers a screen reader, and tells it of every change, by counting the
    // characters from the start of the text, which near the end of a big text costs a second
    // a key. The text area answers through an interface of its own, and is told of a change
    // before it is made, where the position and the text are all that an announcement needs.
    static const bool readerInstalled = [] {
        QAccessible::installFactory(&TMemo::makeReader);
        return true;
    }();
    (void)readerInstalled;
    SendScintilla(SCI_SETMODEVENTMASK, static_cast<unsigned long>(SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE));
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int type, const char*, int length, int, int, int, int, int, int) {
                modified(position, type, length);
                softBreaksChanging(position, type, length);
            });
    connect(this, &QsciScintillaBase::SCN_UPDATEUI, this, [this](int) { uiUpdated(); });
    usePlainEditKeys();
    documentUndo_ = std::make_unique<DocumentChain>(*this);
}

TMemo::~TMemo()
{
    // Its documents go first, while what the control keeps of each is still there.
    documentUndo_.reset();
}

void TMemo::applyDocumentSettings()
{
    setUtf8(true);
    setEolMode(EolWindows);
    forgetOffsets();
}

TMemoOffsets& TMemo::offsets()
{
    if (!offsets_)
        offsets_ = std::make_unique<TMemoOffsets>(*this);
    return *offsets_;
}

void TMemo::forgetOffsets()
{
    if (offsets_)
        offsets_->reset();
}

// Shows `document` in place of the current one, which is released, and takes over the
// reference that the caller held.
void TMemo::showDocument(void* document)
{
    if (documentUndo_)
        documentUndo_->forget();
    SendScintilla(SCI_SETDOCPOINTER, 0UL, document);
    SendScintilla(SCI_RELEASEDOCUMENT, 0UL, document);
    applyDocumentSettings();
    SendScintilla(SCI_SETUNDOCOLLECTION, 1);
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    showSoftBreaks({});
}

namespace {

void announce(QAccessibleEvent& event)
{
    if (qm::ReaderAnnouncements::listening())
        qm::ReaderAnnouncements::tell(&event);
    else
        QAccessible::updateAccessibility(&event);
}

} // namespace

int TMemo::readerOffsetOf(long position)
{
    return int(offsets().offsetOf(position) - long(softBreaks_.before(position)));
}

void TMemo::modified(int position, int type, int length)
{
    // A quiet change is told once afterwards, and the offsets are counted afresh.
    if (!(type & (SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE)) || quiet_)
        return;
    announcePending();
    if (offsets_) {
        if (type & SC_MOD_BEFOREINSERT)
            offsets_->beforeInsert(position, length);
        else
            offsets_->beforeDelete(position, length);
    }
    if (!changePending_) {
        changePending_ = true;
        QMetaObject::invokeMethod(this, &TMemo::announceChanged, Qt::QueuedConnection);
    }
    if (!readerListens() || length <= 0)
        return;
    if (length > kAnnouncedBytes) {
        largeChange_ = true;
    } else if (type & SC_MOD_BEFOREINSERT) {
        // The text is there to read once it is in, before anything else changes.
        pendingInsert_ = {position, length};
    } else {
        QAccessibleTextRemoveEvent removed(this, readerOffsetOf(position),
                                           rangeText(position, position + length));
        announce(removed);
    }
}

void TMemo::announcePending()
{
    if (pendingInsert_.length == 0)
        return;
    const PendingInsert insert = std::exchange(pendingInsert_, {});
    if (!readerListens())
        return;
    QAccessibleTextInsertEvent inserted(this, readerOffsetOf(insert.position),
                                        rangeText(insert.position, insert.position + insert.length));
    announce(inserted);
}

void TMemo::announceChanged()
{
    changePending_ = false;
    announcePending();
    emit textChanged();
    announceLineCount();
    if (largeChange_) {
        largeChange_ = false;
        announceLargeChange();
    }
}

void TMemo::announceLineCount()
{
    const long lines = SendScintilla(SCI_GETLINECOUNT);
    if (lines != lines_) {
        lines_ = lines;
        emit linesChanged();
    }
}

void TMemo::announceLargeChange()
{
    if (!readerListens())
        return;
    caretOffset_ = readerOffsetOf(SendScintilla(SCI_GETCURRENTPOS));
    QAccessibleTextCursorEvent moved(this, caretOffset_);
    announce(moved);
}

void TMemo::uiUpdated()
{
    announcePending();
    if (!readerListens())
        return;
    const int offset = readerOffsetOf(SendScintilla(SCI_GETCURRENTPOS));
    if (offset != caretOffset_) {
        caretOffset_ = offset;
        QAccessibleTextCursorEvent moved(this, offset);
        announce(moved);
    }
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
    const long caret = SendScintilla(SCI_GETCURRENTPOS);
    const long anchor = SendScintilla(SCI_GETANCHOR);
    const long line = SendScintilla(SCI_LINEFROMPOSITION, static_cast<unsigned long>(caret));
    long start =
        std::max(SendScintilla(SCI_POSITIONFROMLINE, static_cast<unsigned long>(line)), caret - kReach);
    long end =
        std::min(SendScintilla(SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line)), caret + kReach);
    // Whole characters only.
    start = SendScintilla(SCI_POSITIONBEFORE, static_cast<unsigned long>(start + 1));
    end = SendScintilla(SCI_POSITIONAFTER, static_cast<unsigned long>(std::max(end - 1, start)));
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

namespace {

// Scintilla tells its container of every change with the text changed, and QScintilla then
// copies that text twice, once as a QString for the accessibility event, and counts the
// characters ahead of it. Put in piece by piece, a whole text of many megabytes costs seconds
// that way, most of them counting again what the earlier pieces already counted. So a whole
// text is replaced with the notifications held back, and what they would have told is told
// once afterwards: the text and its lines changed, and, to an active accessibility client,
// the text removed and the text inserted, or, when either is large, that much changed.

} // namespace

class TMemo::QuietReplacement
{
public:
    explicit QuietReplacement(TMemo& memo)
        : memo_(memo), wasQuiet_(memo.quiet_),
          oldLength_(memo.SendScintilla(QsciScintillaBase::SCI_GETLENGTH))
    {
        memo.announcePending();
        if (readerListens() && oldLength_ > 0 && oldLength_ <= TMemo::kAnnouncedBytes) {
            const std::string_view old = memo.utf8Text();
            oldText_ = QString::fromUtf8(old.data(), qsizetype(old.size()));
        }
        // Every change is still heard by the soft breaks (and the document chain); only what
        // is told to a reader and the offsets wait.
        memo.quiet_ = true;
    }
    ~QuietReplacement()
    {
        memo_.quiet_ = wasQuiet_;
        memo_.forgetOffsets();
        const long length = memo_.SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
        if (readerListens() && (oldLength_ > TMemo::kAnnouncedBytes || length > TMemo::kAnnouncedBytes)) {
            memo_.announceLargeChange();
        } else if (readerListens()) {
            if (oldLength_ > 0) {
                QAccessibleTextRemoveEvent removed(&memo_, 0, oldText_);
                announce(removed);
            }
            if (length > 0) {
                const std::string_view now = memo_.utf8Text();
                QAccessibleTextInsertEvent inserted(&memo_, 0,
                                                    QString::fromUtf8(now.data(), qsizetype(now.size())));
                announce(inserted);
            }
        }
        if (oldLength_ > 0 || length > 0)
            emit memo_.textChanged();
        memo_.announceLineCount();
    }
    QuietReplacement(const QuietReplacement&) = delete;
    QuietReplacement& operator=(const QuietReplacement&) = delete;

private:
    TMemo& memo_;
    const bool wasQuiet_;
    const long oldLength_;
    QString oldText_;
};

void TMemo::changeQuietly(const std::function<void()>& change)
{
    const QuietReplacement quiet(*this);
    change();
}

void TMemo::Clear()
{
    const QuietReplacement quiet(*this);
    // A new empty document rather than the old one emptied, which would keep the room that
    // its text took.
    const long empty = SendScintilla(SCI_CREATEDOCUMENT, 0UL, long(SC_DOCUMENTOPTION_STYLES_NONE));
    if (empty) {
        showDocument(reinterpret_cast<void*>(empty));
        return;
    }
    SendScintilla(SCI_SETUNDOCOLLECTION, 0);
    SendScintilla(SCI_CLEARALL);
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_SETUNDOCOLLECTION, 1);
    showSoftBreaks({});
}

// The loading interface of a document that no editor shows, filled from any one thread, then
// shown: Scintilla's ILoader, declared as its own header declares it (QScintilla does not
// install that header).
class ILoader
{
public:
    virtual int Release() = 0;
    virtual int AddData(const char* data, std::ptrdiff_t length) = 0;
    virtual void* ConvertToDocument() = 0;
};

TMemo::Replacement::~Replacement()
{
    if (loader_)
        loader_->Release();
}

bool TMemo::Replacement::reserve(std::size_t bytes)
{
    if (loader_)
        return true;
    // Two bytes more: the document moves everything to make room when its gap is down to one
    // byte, and utf8Text() asks for one (the NUL after the text).
    bytes = std::min(bytes + bytes / std::size_t(qm::kRowBytes), kMaxBytes) + 2;
    try {
        loader_ = reinterpret_cast<ILoader*>(maker_.SendScintilla(
            SCI_CREATELOADER, static_cast<unsigned long>(bytes), long(SC_DOCUMENTOPTION_STYLES_NONE)));
    } catch (const std::bad_alloc&) {
        loader_ = nullptr;
    }
    return loader_ != nullptr;
}

bool TMemo::Replacement::append(const char* data, std::size_t size)
{
    std::vector<std::size_t> breaks;
    cut(data, size, breaks);
    return appendCut(data, size, breaks);
}

void TMemo::Replacement::cut(const char* data, std::size_t size, std::vector<std::size_t>& breaks)
{
    breaks.clear();
    // Soft breaks only while the text with them stays within the limit.
    if (cutBytes_ + breaker_.breaks() + size + size / std::size_t(qm::kRowBytes) + 1 > kMaxBytes)
        breaker_.stop();
    const std::size_t before = breaker_.breaks();
    const long writtenBefore = breaker_.written();
    breaker_.feed(data, size, [](const char*, std::size_t) { return true; });
    for (std::size_t i = before; i < breaker_.breaks(); ++i)
        breaks.push_back(std::size_t(breaker_.at(i) - writtenBefore) - (i - before));
    cutBytes_ += size;
}

bool TMemo::Replacement::appendCut(const char* data, std::size_t size, const std::vector<std::size_t>& breaks)
{
    Q_ASSERT(data || size == 0);
    Q_ASSERT(std::is_sorted(breaks.begin(), breaks.end()) && (breaks.empty() || breaks.back() <= size));
    if (!reserve(size))
        return false;
    const auto add = [this](const char* piece, std::size_t length) {
        return length == 0 || loader_->AddData(piece, std::ptrdiff_t(length)) == SC_STATUS_OK;
    };
    // Short pieces go in with their soft breaks a few hundred at a time, not in a call each: a
    // long line has one every half kilobyte.
    constexpr std::size_t kShortPiece = 4096;
    constexpr std::size_t kJoinedBytes = std::size_t(256) << 10;
    const auto flush = [&] {
        const bool in = add(joined_.data(), joined_.size());
        joined_.clear();
        return in;
    };
    std::size_t from = 0;
    for (const std::size_t at : breaks) {
        if (at - from > kShortPiece) {
            if (!flush() || !add(data + from, at - from))
                return false;
        } else {
            joined_.append(data + from, at - from);
        }
        joined_.push_back('\n');
        from = at;
        if (joined_.size() >= kJoinedBytes && !flush())
            return false;
    }
    if (!flush() || !add(data + from, size - from))
        return false;
    size_ += size;
    return true;
}

void* TMemo::Replacement::takeDocument()
{
    return loader_ ? std::exchange(loader_, nullptr)->ConvertToDocument() : nullptr;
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
    {
        const QuietReplacement quiet(*this);
        showDocument(document);
        showSoftBreaks(replacement->breaker_.take());
    }
    SendScintilla(SCI_GOTOPOS, 0);
    positionsChecked();
}

void TMemo::setUtf8Text(std::string_view text)
{
    Q_ASSERT(text.size() <= kMaxBytes);
    SendScintilla(SCI_SETUNDOCOLLECTION, 0);
    SendScintilla(SCI_CLEARALL);
    showSoftBreaks({});
    std::vector<long> breaks;
    const std::string shown = withSoftBreaks(text, breaks);
    if (!shown.empty()) {
        insertingAsIs_ = true;
        SendScintilla(SCI_APPENDTEXT, static_cast<uintptr_t>(shown.size()), shown.data());
        insertingAsIs_ = false;
    }
    showSoftBreaks(std::move(breaks));
    announcePending();
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_SETUNDOCOLLECTION, 1);
    SendScintilla(SCI_GOTOPOS, 0);
    positionsChecked();
}

std::string_view TMemo::utf8Text() const
{
    const auto length = static_cast<std::size_t>(SendScintilla(SCI_GETLENGTH));
    if (length == 0)
        return {};
    // The control's own buffer, made contiguous; no copy is taken.
    const auto* text = static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    if (softBreaks_.empty())
        return {text, length};
    if (!plainText_) {
        plainText_.emplace();
        plainText_->reserve(length - softBreaks_.count());
        softBreaks_.strip(text, 0, long(length), *plainText_);
    }
    return *plainText_;
}

QString TMemo::rangeText(long from, long to) const
{
    if (to <= from)
        return {};
    std::vector<char> bytes(std::size_t(to - from) + 1);
    SendScintilla(SCI_GETTEXTRANGE, from, to, bytes.data());
    if (softBreaks_.before(from) != softBreaks_.before(to)) {
        std::string plain;
        softBreaks_.strip(bytes.data(), from, to - from, plain);
        return QString::fromUtf8(plain.data(), qsizetype(plain.size()));
    }
    return QString::fromUtf8(bytes.data(), qsizetype(to - from));
}

std::size_t TMemo::lineCount() const
{
    if (!softBreaks_.empty())
        return lineCountWithSoftBreaks();
    const long count = SendScintilla(SCI_GETLINECOUNT);
    if (count <= 0)
        return 0;
    const long lastLength = SendScintilla(SCI_LINELENGTH, static_cast<unsigned long>(count - 1));
    return std::size_t(lastLength == 0 ? count - 1 : count);
}

bool TMemo::event(QEvent* event)
{
    // Tab and Shift+Tab move the focus, as in a form's edit box; they never insert a tab.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            QWidget::focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        // A selection of nothing but soft breaks is an empty one to every key.
        if (!softBreaks_.empty() && SendScintilla(SCI_GETCURRENTPOS) != SendScintilla(SCI_GETANCHOR) &&
            caretInText() == anchorInText())
            SendScintilla(SCI_SETEMPTYSELECTION,
                          static_cast<unsigned long>(SendScintilla(SCI_GETCURRENTPOS)));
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
