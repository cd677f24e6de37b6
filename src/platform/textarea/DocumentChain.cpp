// SPDX-License-Identifier: GPL-3.0-or-later
#include "DocumentChain.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace qm {

namespace {

using Sci = QsciScintillaBase;

// A deletion of part of the text is left to the document when it is smaller than
// DocumentChain::swapBytes(), or when more than an eighth of its size is left: copying what is left into a
// new document would then cost about as much as the deletion.
long swappedBytes = DocumentChain::kDefaultSwapBytes;

} // namespace

void DocumentChain::setSwapBytes(long bytes)
{
    Q_ASSERT(bytes > 0);
    swappedBytes = std::max(1L, bytes);
}

long DocumentChain::swapBytes()
{
    return swappedBytes;
}

DocumentChain::DocumentChain(ScintillaCalls& control, EditTracker& edits, DocumentHost& host)
    : control_(control), edits_(edits), host_(host)
{
    control_.tellModifications(control_.modificationsTold() | Sci::SC_MOD_CONTAINER);
    QObject::connect(&control_.control(), &QsciScintillaBase::SCN_MODIFIED, &context_,
                     [this](int, int type, const char*, int, int, int, int, int, int token, int) {
                         modified(type, token);
                     });
}

DocumentChain::~DocumentChain()
{
    for (void* document : documents_)
        release(document);
}

void DocumentChain::release(void* document)
{
    edits_.dropShelved(document);
    control_.release(document);
}

bool DocumentChain::worthSwapping(long from, long to, long length)
{
    const long deleted = to - from;
    if (deleted <= 0)
        return false;
    if (deleted == length)
        return true;
    return deleted >= swappedBytes && length - deleted <= deleted / 8;
}

bool DocumentChain::replaceSelection(const std::function<void()>& insert)
{
    if (control_.readOnly() || control_.selections() != 1 || control_.rectangular())
        return false;
    const long from = control_.selectionStart(), to = control_.selectionEnd();
    if (!worthSwapping(from, to, control_.length()))
        return false;

    prune();
    const long textFrom = edits_.softBreaks().toText(from), textTo = edits_.softBreaks().toText(to);
    std::vector<long> softBreaks;
    void* const fresh = host_.documentWithout(from, to, softBreaks);
    if (!fresh)
        return false;

    // The shown document's redo steps, and the documents they lead to, are left behind by this
    // change, as by any other.
    releaseAbove();
    if (documents_.empty()) {
        void* const shown = control_.document();
        control_.addReference(shown);
        documents_.push_back(shown);
        shown_ = 0;
    }
    // As a group, as the deletion would have been: what is typed next starts a step of its own.
    const long token = nextToken_++;
    control_.beginUndoStep();
    control_.addUndoAction(token);
    control_.endUndoStep();
    documents_.push_back(fresh);
    seams_.push_back({token, from, to, textFrom, textTo});
    ++shown_;
    host_.changeQuietly([&] {
        attach(fresh);
        edits_.show(std::move(softBreaks));
        control_.recordUndo(true);
        // The new document has soft breaks of its own: the caret goes where the deleted text
        // stood in the text, not at the old document's position.
        control_.goTo(edits_.softBreaks().toDocument(textFrom));
    });
    host_.documentsChanged();
    control_.beginUndoStep();
    control_.addUndoAction(token);
    if (insert)
        insert();
    control_.endUndoStep();
    return true;
}

// Shows `document` in place of the shown one, which stays in the chain. The line character
// index that a screen reader asked of the shown document is kept by the new one.
void DocumentChain::attach(void* document)
{
    Q_ASSERT(document);
    const long characterIndex = control_.lineCharacterIndex();
    edits_.swapShelved(control_.document(), document);
    control_.show(document);
    host_.documentShown();
    const long missing = characterIndex & ~control_.lineCharacterIndex();
    if (missing != Sci::SC_LINECHARACTERINDEX_NONE)
        control_.allocateLineCharacterIndex(missing);
}

void DocumentChain::later(bool& queued, void (DocumentChain::*call)())
{
    if (queued)
        return;
    queued = true;
    QMetaObject::invokeMethod(
        &context_,
        [this, &queued, call] {
            queued = false;
            (this->*call)();
        },
        Qt::QueuedConnection);
}

void DocumentChain::modified(int type, int token)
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
        if (crossing_ != Crossing::None)
            later(finishQueued_, &DocumentChain::finish);
    } else if (type & Sci::SC_PERFORMED_USER) {
        later(pruneQueued_, &DocumentChain::prune);
    }
}

void DocumentChain::finish()
{
    const Crossing crossing = std::exchange(crossing_, Crossing::None);
    if (crossing == Crossing::None)
        return;
    finishing_ = true;
    if (crossing == Crossing::Back) {
        const Seam seam = seams_[shown_ - 1];
        --shown_;
        host_.changeQuietly([&] {
            attach(documents_[shown_]);
            control_.undo();
            control_.goTo(seam.to);
        });
        // The caret stands where the older document's deletion was; what the newer document's
        // undo would have placed is of no more use.
        edits_.forgetReplayCaret();
    } else if (crossing == Crossing::Forward) {
        const Seam seam = seams_[shown_];
        ++shown_;
        // The redo is heard like any other change: its insertion gets the soft breaks it was
        // made with, in the newer document's positions.
        host_.changeQuietly([&] {
            attach(documents_[shown_]);
            control_.goTo(edits_.softBreaks().toDocument(seam.textFrom));
            control_.redo();
        });
    }
    finishing_ = false;
    host_.documentsChanged();
}

// Releases the documents that undo and redo can no longer reach.
void DocumentChain::prune()
{
    if (documents_.empty())
        return;
    if (!control_.canRedo())
        releaseAbove();
    if (shown_ > 0 && !control_.canUndo()) {
        for (std::size_t k = 0; k < shown_; ++k)
            release(documents_[k]);
        documents_.erase(documents_.begin(), documents_.begin() + long(shown_));
        seams_.erase(seams_.begin(), seams_.begin() + long(shown_));
        shown_ = 0;
    }
    if (documents_.size() == 1)
        forget();
}

void DocumentChain::releaseAbove()
{
    if (documents_.empty())
        return;
    while (documents_.size() > shown_ + 1) {
        release(documents_.back());
        documents_.pop_back();
        seams_.pop_back();
    }
}

void DocumentChain::forget()
{
    for (void* document : documents_)
        release(document);
    documents_.clear();
    seams_.clear();
    shown_ = 0;
    crossing_ = Crossing::None;
}

} // namespace qm
