// SPDX-License-Identifier: GPL-3.0-or-later
// What the document chain (DocumentChain.h) asks of the text area it works for, and nothing
// more: the chain sees the control through its typed calls and the soft breaks through the
// edit tracker, and the text area through this.
#pragma once

#include <functional>
#include <vector>

namespace qm {

class DocumentHost
{
public:
    // A new document holding the shown document's text without its bytes [from, to), made as a
    // merge's is, and its soft breaks; nothing when there is no memory for it.
    virtual void* documentWithout(long from, long to, std::vector<long>& softBreaks) = 0;
    // Sets what every document the control shows is set to, once it shows another.
    virtual void documentShown() = 0;
    // Runs `change`, which shows another document, with what it changed told once afterwards.
    virtual void changeQuietly(const std::function<void()>& change) = 0;
    // After a change of documents: the check of positions, while it is on.
    virtual void documentsChanged() = 0;

protected:
    DocumentHost() = default;
    ~DocumentHost() = default;
    DocumentHost(const DocumentHost&) = default;
    DocumentHost& operator=(const DocumentHost&) = default;
};

} // namespace qm
