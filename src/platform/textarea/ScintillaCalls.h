// SPDX-License-Identifier: GPL-3.0-or-later
// The messages the text area sends its Scintilla control, each a typed call: positions and
// lengths are byte positions of the control's document (soft breaks included), as longs; a
// document is Scintilla's opaque pointer. Every part of the text area talks to the control
// through this, never through SendScintilla() with a message number.
#pragma once

#include <Qsci/qsciscintillabase.h>

#include <cstddef>
#include <cstdint>

namespace qm {

class ScintillaCalls
{
public:
    using Sci = QsciScintillaBase;

    // SendScintilla() is const whatever the message does: what may change the control is told
    // by which of these are const.
    explicit ScintillaCalls(const QsciScintillaBase& control) : control_(control) {}

    const QsciScintillaBase& control() const { return control_; }

    // The document's bytes.
    long length() const { return get(Sci::SCI_GETLENGTH); }
    char charAt(long p) const { return char(get(Sci::SCI_GETCHARAT, u(p))); }
    // `size` bytes from `p`, read in place: valid until the document changes (or the next such
    // read, which may move the gap).
    const char* rangePointer(long p, long size) const
    {
        return reinterpret_cast<const char*>(get(Sci::SCI_GETRANGEPOINTER, u(p), size));
    }
    // The whole document, made contiguous; valid until it changes.
    const char* characterPointer() const
    {
        return static_cast<const char*>(control_.SendScintillaPtrResult(Sci::SCI_GETCHARACTERPOINTER));
    }
    // Copies [from, to) into `out`, which has room for to - from + 1 bytes (a NUL follows).
    void textRange(long from, long to, char* out) const
    {
        control_.SendScintilla(Sci::SCI_GETTEXTRANGE, from, to, out);
    }
    long positionBefore(long p) const { return get(Sci::SCI_POSITIONBEFORE, u(p)); }
    long positionAfter(long p) const { return get(Sci::SCI_POSITIONAFTER, u(p)); }
    long positionRelative(long p, long characters) const
    {
        return get(Sci::SCI_POSITIONRELATIVE, u(p), characters);
    }
    long wordStart(long p, bool onlyWordCharacters) const
    {
        return get(Sci::SCI_WORDSTARTPOSITION, u(p), onlyWordCharacters ? 1L : 0L);
    }
    long wordEnd(long p, bool onlyWordCharacters) const
    {
        return get(Sci::SCI_WORDENDPOSITION, u(p), onlyWordCharacters ? 1L : 0L);
    }

    // Lines, as the control counts them (a soft break ends one).
    long lineCount() const { return get(Sci::SCI_GETLINECOUNT); }
    long lineOf(long p) const { return get(Sci::SCI_LINEFROMPOSITION, u(p)); }
    long lineStart(long line) const { return get(Sci::SCI_POSITIONFROMLINE, u(line)); }
    long lineEnd(long line) const { return get(Sci::SCI_GETLINEENDPOSITION, u(line)); }
    long lineLength(long line) const { return get(Sci::SCI_LINELENGTH, u(line)); }

    // The selection: one run of text (the text area makes no other).
    long caret() const { return get(Sci::SCI_GETCURRENTPOS); }
    long anchor() const { return get(Sci::SCI_GETANCHOR); }
    long selectionStart() const { return get(Sci::SCI_GETSELECTIONSTART); }
    long selectionEnd() const { return get(Sci::SCI_GETSELECTIONEND); }
    bool selected() const { return selectionStart() != selectionEnd(); }
    long selections() const { return get(Sci::SCI_GETSELECTIONS); }
    bool rectangular() const { return get(Sci::SCI_SELECTIONISRECTANGLE) != 0; }
    void select(long anchor, long caret) { send(Sci::SCI_SETSEL, u(anchor), caret); }
    void selectNothingAt(long p) { send(Sci::SCI_SETEMPTYSELECTION, u(p)); }
    void moveCaretKeepingAnchor(long p) { send(Sci::SCI_SETCURRENTPOS, u(p)); }
    void goTo(long p) { send(Sci::SCI_GOTOPOS, u(p)); }
    void scrollCaret() { send(Sci::SCI_SCROLLCARET); }
    void scrollRange(long secondary, long primary) { send(Sci::SCI_SCROLLRANGE, u(secondary), primary); }

    // Where the view shows a position, and the position at a point of the view.
    long positionAt(int x, int y) const { return get(Sci::SCI_POSITIONFROMPOINT, u(x), y); }
    long positionCloseTo(int x, int y) const { return get(Sci::SCI_POSITIONFROMPOINTCLOSE, u(x), y); }
    int xOf(long p) const { return int(get(Sci::SCI_POINTXFROMPOSITION, 0UL, p)); }
    int yOf(long p) const { return int(get(Sci::SCI_POINTYFROMPOSITION, 0UL, p)); }

    // Changes, each heard by the text area before it is made (SCN_MODIFIED).
    void deleteRange(long p, long size) { send(Sci::SCI_DELETERANGE, u(p), size); }
    void insert(long p, const char* nulTerminated)
    {
        control_.SendScintilla(Sci::SCI_INSERTTEXT, u(p), nulTerminated);
    }
    void append(const char* bytes, std::size_t size)
    {
        control_.SendScintilla(Sci::SCI_APPENDTEXT, size, bytes);
    }
    void replace(long from, long to, const char* bytes, std::size_t size)
    {
        send(Sci::SCI_SETTARGETRANGE, u(from), to);
        control_.SendScintilla(Sci::SCI_REPLACETARGET, size, bytes);
    }
    void clearAll() { send(Sci::SCI_CLEARALL); }
    // While the document checks an insertion (SC_MOD_INSERTCHECK): what goes in instead.
    void changeInsertion(const char* bytes, std::size_t size)
    {
        control_.SendScintilla(Sci::SCI_CHANGEINSERTION, size, bytes);
    }
    bool readOnly() const { return get(Sci::SCI_GETREADONLY) != 0; }
    bool canPaste() const { return get(Sci::SCI_CANPASTE) != 0; }
    // A key command of the control's own (SCI_WORDLEFT, SCI_CLEAR ...), as its key map runs it.
    void command(unsigned int message) { send(message); }

    // The undo history.
    void beginUndoStep() { send(Sci::SCI_BEGINUNDOACTION); }
    void endUndoStep() { send(Sci::SCI_ENDUNDOACTION); }
    // An action of the text area's own, with `token`, heard as SC_MOD_CONTAINER when replayed.
    void addUndoAction(long token) { send(Sci::SCI_ADDUNDOACTION, u(token), 0); }
    void undo() { send(Sci::SCI_UNDO); }
    void redo() { send(Sci::SCI_REDO); }
    bool canUndo() const { return get(Sci::SCI_CANUNDO) != 0; }
    bool canRedo() const { return get(Sci::SCI_CANREDO) != 0; }
    bool recordingUndo() const { return get(Sci::SCI_GETUNDOCOLLECTION) != 0; }
    void recordUndo(bool on) { send(Sci::SCI_SETUNDOCOLLECTION, on ? 1UL : 0UL); }
    void forgetUndo() { send(Sci::SCI_EMPTYUNDOBUFFER); }

    // Documents: made without style bytes (there is no lexer), counted by reference.
    void* document() const { return control_.SendScintillaPtrResult(Sci::SCI_GETDOCPOINTER); }
    void* newDocument() { return reinterpret_cast<void*>(send(Sci::SCI_CREATEDOCUMENT, 0UL, kStyleless)); }
    // Scintilla's ILoader of a new document with room for `bytes`.
    void* newLoader(std::size_t bytes)
    {
        return reinterpret_cast<void*>(send(Sci::SCI_CREATELOADER, bytes, kStyleless));
    }
    void show(void* document) { control_.SendScintilla(Sci::SCI_SETDOCPOINTER, 0UL, document); }
    void addReference(void* document) { control_.SendScintilla(Sci::SCI_ADDREFDOCUMENT, 0UL, document); }
    void release(void* document) { control_.SendScintilla(Sci::SCI_RELEASEDOCUMENT, 0UL, document); }
    long lineCharacterIndex() const { return get(Sci::SCI_GETLINECHARACTERINDEX); }
    void allocateLineCharacterIndex(long kinds) { send(Sci::SCI_ALLOCATELINECHARACTERINDEX, u(kinds)); }
    void useUtf8() { send(Sci::SCI_SETCODEPAGE, u(Sci::SC_CP_UTF8)); }

    // What SCN_MODIFIED tells of.
    long modificationsTold() const { return get(Sci::SCI_GETMODEVENTMASK); }
    void tellModifications(long mask) { send(Sci::SCI_SETMODEVENTMASK, u(mask)); }

    // The key map.
    void unbindAllKeys() { send(Sci::SCI_CLEARALLCMDKEYS); }
    void bindKey(int keyAndModifiers, unsigned int command)
    {
        send(Sci::SCI_ASSIGNCMDKEY, u(keyAndModifiers), long(command));
    }
    void unbindKey(int keyAndModifiers) { send(Sci::SCI_CLEARCMDKEY, u(keyAndModifiers)); }

    // The view's settings.
    long margins() const { return get(Sci::SCI_GETMARGINS); }
    void showScrollBars(bool horizontal, bool vertical)
    {
        send(Sci::SCI_SETHSCROLLBAR, horizontal ? 1UL : 0UL);
        send(Sci::SCI_SETVSCROLLBAR, vertical ? 1UL : 0UL);
    }
    // The width scrolled over grows with the widest line shown, from `width` pixels.
    void trackScrollWidth(int width)
    {
        send(Sci::SCI_SETSCROLLWIDTHTRACKING, 1UL);
        send(Sci::SCI_SETSCROLLWIDTH, u(width));
    }
    void cacheLayoutOfPage() { send(Sci::SCI_SETLAYOUTCACHE, u(Sci::SC_CACHE_PAGE)); }
    // Selections: one run of text only, made by no modifier of the mouse.
    void singleSelectionOnly()
    {
        send(Sci::SCI_SETMULTIPLESELECTION, 0UL);
        send(Sci::SCI_SETADDITIONALSELECTIONTYPING, 0UL);
        send(Sci::SCI_SETMOUSESELECTIONRECTANGULARSWITCH, 0UL);
        send(Sci::SCI_SETRECTANGULARSELECTIONMODIFIER, u(Sci::SCMOD_SUPER));
    }
    void convertPastedLineEnds(bool on) { send(Sci::SCI_SETPASTECONVERTENDINGS, on ? 1UL : 0UL); }

private:
    static constexpr long kStyleless = Sci::SC_DOCUMENTOPTION_STYLES_NONE;
    static unsigned long u(long value) { return static_cast<unsigned long>(value); }
    long get(unsigned int message, unsigned long wParam = 0, long lParam = 0) const
    {
        return control_.SendScintilla(message, wParam, lParam);
    }
    long send(unsigned int message, unsigned long wParam = 0, long lParam = 0)
    {
        return control_.SendScintilla(message, wParam, lParam);
    }

    const QsciScintillaBase& control_;
};

} // namespace qm
