// SPDX-License-Identifier: GPL-3.0-or-later
#include "DocumentChain.h"

#include <QKeyEvent>

#include <algorithm>
#include <string>
#include <utility>

namespace {

using Sci = QsciScintillaBase;

// A deletion of part of the text is left to the document when it is smaller than
// TMemo::swapBytes(), or when more than an eighth of its size is left: copying what is left into a
// new document would then cost about as much as the deletion.
long swappedBytes = TMemo::kDefaultSwapBytes;

} // namespace

void TMemo::setSwapBytes(long bytes)
{
    Q_ASSERT(bytes > 0);
    swappedBytes = std::max(1L, bytes);
}

long TMemo::swapBytes()
{
    return swappedBytes;
}

TMemo::DocumentChain::DocumentChain(TMemo& memo) : memo_(memo)
{
    send(Sci::SCI_SETMODEVENTMASK,
         static_cast<unsigned long>(send(Sci::SCI_GETMODEVENTMASK) | Sci::SC_MOD_CONTAINER));
    QObject::connect(&memo, &QsciScintillaBase::SCN_MODIFIED, &memo,
                     [this](int, int type, const char*, int, int, int, int, int, int token, int) {
                         modified(type, token);
                     });
}

TMemo::DocumentChain::~DocumentChain()
{
    for (void* document : documents_)
        release(document);
}

void TMemo::DocumentChain::release(void* document)
{
    memo_.softBreaks_.drop(document);
    memo_.SendScintilla(Sci::SCI_RELEASEDOCUMENT, 0UL, document);
}

long TMemo::DocumentChain::send(unsigned int message, unsigned long wParam, long lParam) const
{
    return memo_.SendScintilla(message, wParam, lParam);
}

bool TMemo::DocumentChain::worthSwapping(long from, long to, long length)
{
    const long deleted = to - from;
    if (deleted <= 0)
        return false;
    if (deleted == length)
        return true;
    return deleted >= swappedBytes && length - deleted <= deleted / 8;
}

bool TMemo::DocumentChain::replaceSelection(const std::function<void()>& insert)
{
    if (memo_.isReadOnly() || send(Sci::SCI_GETSELECTIONS) != 1 || send(Sci::SCI_SELECTIONISRECTANGLE))
        return false;
    const long from = send(Sci::SCI_GETSELECTIONSTART), to = send(Sci::SCI_GETSELECTIONEND);
    const long length = send(Sci::SCI_GETLENGTH);
    if (!worthSwapping(from, to, length))
        return false;

    prune();
    const long textFrom = memo_.softBreaks_.toText(from), textTo = memo_.softBreaks_.toText(to);
    std::vector<long> softBreaks;
    void* const fresh = documentWithout(from, to, length, softBreaks);
    if (!fresh)
        return false;

    // The shown document's redo steps, and the documents they lead to, are left behind by this
    // change, as by any other.
    releaseAbove();
    if (documents_.empty()) {
        void* const shown = memo_.SendScintillaPtrResult(Sci::SCI_GETDOCPOINTER);
        memo_.SendScintilla(Sci::SCI_ADDREFDOCUMENT, 0UL, shown);
        documents_.push_back(shown);
        shown_ = 0;
    }
    // As a group, as the deletion would have been: what is typed next starts a step of its own.
    const long token = nextToken_++;
    send(Sci::SCI_BEGINUNDOACTION);
    send(Sci::SCI_ADDUNDOACTION, static_cast<unsigned long>(token), 0);
    send(Sci::SCI_ENDUNDOACTION);
    documents_.push_back(fresh);
    seams_.push_back({token, from, to, textFrom, textTo});
    ++shown_;
    memo_.changeQuietly([&] {
        attach(fresh);
        memo_.showSoftBreaks(std::move(softBreaks));
        send(Sci::SCI_SETUNDOCOLLECTION, 1);
        // The new document has soft breaks of its own: the caret goes where the deleted text
        // stood in the text, not at the old document's position.
        send(Sci::SCI_GOTOPOS, static_cast<unsigned long>(memo_.softBreaks_.toDocument(textFrom)));
    });
    memo_.positionsChecked();
    send(Sci::SCI_BEGINUNDOACTION);
    send(Sci::SCI_ADDUNDOACTION, static_cast<unsigned long>(token), 0);
    if (insert)
        insert();
    send(Sci::SCI_ENDUNDOACTION);
    return true;
}

// A new document with the shown text but its bytes [from, to), made as a merge makes its
// document: that costs much less than putting the text into the document shown. It gets soft
// breaks of its own, as a merge's text does.
void* TMemo::DocumentChain::documentWithout(long from, long to, long length, std::vector<long>& softBreaks)
{
    const std::unique_ptr<Replacement> replacement = memo_.beginReplacement();
    if (!replacement->reserve(std::size_t(length - (to - from))))
        return nullptr;
    constexpr long kPiece = 1024 * 1024;
    std::string piece(std::size_t(kPiece) + 1, '\0'), text;
    for (const auto& [start, end] : {std::pair{0L, from}, std::pair{to, length}}) {
        for (long at = start; at < end; at += kPiece) {
            const long size = std::min(kPiece, end - at);
            memo_.SendScintilla(Sci::SCI_GETTEXTRANGE, at, at + size, piece.data());
            text.clear();
            memo_.softBreaks().strip(piece.data(), at, size, text);
            if (!replacement->append(text.data(), text.size()))
                return nullptr;
        }
    }
    softBreaks = replacement->breaker_.take();
    return replacement->takeDocument();
}

// Shows `document` in place of the shown one, which stays in the chain. The line character
// index that a screen reader asked of the shown document is kept by the new one.
void TMemo::DocumentChain::attach(void* document)
{
    Q_ASSERT(document);
    const long characterIndex = send(Sci::SCI_GETLINECHARACTERINDEX);
    memo_.softBreaks_.swap(memo_.SendScintillaPtrResult(Sci::SCI_GETDOCPOINTER), document);
    memo_.plainText_.reset();
    memo_.SendScintilla(Sci::SCI_SETDOCPOINTER, 0UL, document);
    memo_.applyDocumentSettings();
    const long missing = characterIndex & ~send(Sci::SCI_GETLINECHARACTERINDEX);
    if (missing != Sci::SC_LINECHARACTERINDEX_NONE)
        send(Sci::SCI_ALLOCATELINECHARACTERINDEX, static_cast<unsigned long>(missing));
}

void TMemo::DocumentChain::modified(int type, int token)
{
    if (documents_.empty() || finishing_)
        return;
    if (type & Sci::SC_MOD_CONTAINER) {
        const bool undone = type & Sci::SC_PERFORMED_UNDO, redone = type & Sci::SC_PERFORMED_REDO;
        if (undone && shown_ > 0 && token == seams_[shown_ - 1].token)
            crossing_ = Crossing::Back;
        else if (redone && shown_ + 1 < documents_.size() && token == seams_[shown_].token)
            crossing_ = Crossing::Forward;
        else if (redone && shown_ > 0 && token == seams_[shown_ - 1].token)
            crossing_ = Crossing::None; // undone and redone before it was finished
        // Scintilla is still undoing: the document is shown once it has returned, right after
        // the key or the command, or else from the event loop.
        if (crossing_ != Crossing::None && !finishQueued_) {
            finishQueued_ = true;
            QMetaObject::invokeMethod(
                &memo_,
                [this] {
                    finishQueued_ = false;
                    finish();
                },
                Qt::QueuedConnection);
        }
    } else if ((type & Sci::SC_PERFORMED_USER) && !pruneQueued_) {
        pruneQueued_ = true;
        QMetaObject::invokeMethod(
            &memo_,
            [this] {
                pruneQueued_ = false;
                prune();
            },
            Qt::QueuedConnection);
    }
}

void TMemo::DocumentChain::finish()
{
    const Crossing crossing = std::exchange(crossing_, Crossing::None);
    if (crossing == Crossing::None)
        return;
    finishing_ = true;
    if (crossing == Crossing::Back) {
        const Seam seam = seams_[shown_ - 1];
        --shown_;
        memo_.changeQuietly([&] {
            attach(documents_[shown_]);
            send(Sci::SCI_UNDO);
            send(Sci::SCI_GOTOPOS, static_cast<unsigned long>(seam.to));
        });
        // The caret stands where the older document's deletion was; what the newer document's
        // undo would have placed is of no more use.
        memo_.replayCaret_ = -1;
        memo_.replayCaretMoved_ = false;
    } else if (crossing == Crossing::Forward) {
        const Seam seam = seams_[shown_];
        ++shown_;
        // The redo is heard like any other change: its insertion gets the soft breaks it was
        // made with, in the newer document's positions.
        memo_.changeQuietly([&] {
            attach(documents_[shown_]);
            send(Sci::SCI_GOTOPOS, static_cast<unsigned long>(memo_.softBreaks_.toDocument(seam.textFrom)));
            send(Sci::SCI_REDO);
        });
    }
    finishing_ = false;
    memo_.positionsChecked();
}

// Releases the documents that undo and redo can no longer reach.
void TMemo::DocumentChain::prune()
{
    if (documents_.empty())
        return;
    if (!send(Sci::SCI_CANREDO))
        releaseAbove();
    if (shown_ > 0 && !send(Sci::SCI_CANUNDO)) {
        for (std::size_t k = 0; k < shown_; ++k)
            release(documents_[k]);
        documents_.erase(documents_.begin(), documents_.begin() + long(shown_));
        seams_.erase(seams_.begin(), seams_.begin() + long(shown_));
        shown_ = 0;
    }
    if (documents_.size() == 1)
        forget();
}

void TMemo::DocumentChain::releaseAbove()
{
    if (documents_.empty())
        return;
    while (documents_.size() > shown_ + 1) {
        release(documents_.back());
        documents_.pop_back();
        seams_.pop_back();
    }
}

void TMemo::DocumentChain::forget()
{
    for (void* document : documents_)
        release(document);
    documents_.clear();
    seams_.clear();
    shown_ = 0;
    crossing_ = Crossing::None;
}

bool TMemo::cutWhole()
{
    const long from = SendScintilla(SCI_GETSELECTIONSTART), to = SendScintilla(SCI_GETSELECTIONEND);
    if (isReadOnly() || !DocumentChain::worthSwapping(from, to, SendScintilla(SCI_GETLENGTH)))
        return false;
    copy();
    return documentUndo_->replaceSelection({});
}

void TMemo::copy()
{
    if (caretInText() != anchorInText())
        QsciScintilla::copy();
}

void TMemo::cut()
{
    if (caretInText() == anchorInText())
        return;
    widenSelectionFor(nullptr, 0);
    if (!cutWhole())
        QsciScintilla::cut();
    positionsChecked();
}

void TMemo::undo()
{
    replayCaret_ = -1;
    QsciScintilla::undo();
    documentUndo_->finish();
    caretAfterReplay();
    positionsChecked();
}

void TMemo::redo()
{
    replayCaret_ = -1;
    QsciScintilla::redo();
    documentUndo_->finish();
    caretAfterReplay();
    positionsChecked();
}
