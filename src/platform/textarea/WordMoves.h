// SPDX-License-Identifier: GPL-3.0-or-later
// Word keys and word selections across soft breaks. The control's word logic stops at a soft
// break, which it takes for a line end; a plain control goes on where the text goes on. These
// go on from the soft break's other side while the text there goes on in the same class, the
// classes being the control's own (WordClasses.h).
#pragma once

#include "ScintillaCalls.h"
#include "SoftBreaks.h"
#include "WordClasses.h"

namespace qm {

class WordMoves
{
public:
    WordMoves(ScintillaCalls& control, const SoftBreaks& softBreaks)
        : control_(control), softBreaks_(softBreaks)
    {}

    // The class of the character at document position `p`, as the control's word logic sees it.
    WordClass classAt(long p) const;
    // Where a word key (Ctrl+Left or Ctrl+Right) takes the caret from `caret`, as in the text
    // without soft breaks. The selection is left as it was.
    long target(long caret, bool left);
    // A selection by words, [from, to) in document positions, made by the control within a
    // shown row: its edges moved on across soft breaks to where the words end in the text.
    void extendWords(long& from, long& to) const;

private:
    ScintillaCalls& control_;
    const SoftBreaks& softBreaks_;
};

} // namespace qm
