// SPDX-License-Identifier: GPL-3.0-or-later
// Deleting the whole text, or nearly all of it, copies the deleted text into the document's
// undo history, and undoing it puts it back byte by byte: each costs the text once more, in time
// and in memory. The text area shows a new document instead, holding only what is left, and
// keeps the old one as it was, to be shown again when the deletion is undone.
//
// The documents form a chain, oldest first. At each seam both documents carry an undo action of
// the text area's own with the same token: the older one as its last step, the newer one as its
// first (together with what was typed in place of the deleted text). Undoing the newer one's
// shows the older document and undoes its action; redoing the older one's shows the newer
// document and redoes its action. Each document keeps its own undo history on either side.
#pragma once

#include "DocumentHost.h"
#include "EditTracker.h"
#include "ScintillaCalls.h"

#include <QObject>

#include <cstddef>
#include <functional>
#include <vector>

namespace qm {

class DocumentChain
{
public:
    // A deletion of at least this many bytes that leaves at most an eighth of the text is made
    // by showing a new document; so is deleting the whole text. Tests lower it.
    static constexpr long kDefaultSwapBytes = 4L * 1024 * 1024;
    static void setSwapBytes(long bytes);
    static long swapBytes();

    DocumentChain(ScintillaCalls& control, EditTracker& edits, DocumentHost& host);
    ~DocumentChain();
    DocumentChain(const DocumentChain&) = delete;
    DocumentChain& operator=(const DocumentChain&) = delete;

    // Whether deleting the bytes [from, to) of a text of `length` bytes is done by showing a new
    // document: always when it is the whole text, else when it is large and little is left.
    static bool worthSwapping(long from, long to, long length);

    // When the selection is worth it, deletes it by showing a new document, then runs `insert`
    // (which may be empty) in the new document as one undo step with the deletion, and returns
    // true; otherwise changes nothing and returns false.
    bool replaceSelection(const std::function<void()>& insert);

    // Shows the document that an undo or a redo that just returned has reached.
    void finish();
    // Drops every document but the shown one, before another document is shown.
    void forget();
    // The documents of the chain, the shown one among them; none while there is no seam.
    const std::vector<void*>& documents() const { return documents_; }

private:
    struct Seam
    {
        long token;
        long from, to;         // the bytes the older document has and the newer one does not
        long textFrom, textTo; // the same in text positions
    };
    enum class Crossing { None, Back, Forward };

    void modified(int type, int token);
    void prune();
    void releaseAbove();
    void attach(void* document);
    void release(void* document);
    // Runs `call` from the event loop, once, unless the chain has gone.
    void later(bool& queued, void (DocumentChain::*call)());

    ScintillaCalls& control_;
    EditTracker& edits_;
    DocumentHost& host_;
    QObject context_;              // of what the control tells and of the calls queued; goes with the chain
    std::vector<void*> documents_; // one reference of ours each; empty while no seam exists
    std::vector<Seam> seams_;      // seams_[k] joins documents_[k] and documents_[k + 1]
    std::size_t shown_ = 0;
    Crossing crossing_ = Crossing::None;
    bool finishQueued_ = false;
    bool pruneQueued_ = false;
    bool finishing_ = false; // showing the document a crossing reached
    long nextToken_ = 0x51DE0001;
};

} // namespace qm
