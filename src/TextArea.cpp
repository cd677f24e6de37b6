/*
 * TMemo sets up a QScintilla editor as a plain multi-line edit box: no margins, folding, wrapping
 * or auto-completion, Windows line ends, and both scroll bars always shown. Each method that loads
 * text turns undo collection off, fills the control, then empties the undo buffer, so a load can
 * never be undone. setLines moves a LineList's blocks into the control and leaves the list empty,
 * and utf8Text reads the control's own buffer without copying it.
 */
#include "TextArea.h"

#include "LineList.h"

#include <QKeyEvent>

// Every margin width is set to 0. The scroll width starts at 1 and tracking is on, so the
// horizontal scroll range grows to fit the widest line shown.
TMemo::TMemo(QWidget* parent) : QsciScintilla(parent)
{
    setUtf8(true);
    const int margins = int(SendScintilla(SCI_GETMARGINS));
    for (int m = 0; m < margins; ++m)
        setMarginWidth(m, 0);
    setFolding(NoFoldStyle);
    setCaretLineVisible(false);
    setWrapMode(WrapNone);
    setEolMode(EolWindows);
    setEolVisibility(false);
    setAutoIndent(false);
    setBraceMatching(NoBraceMatch);
    setAutoCompletionSource(AcsNone);
    setReadOnly(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SendScintilla(SCI_SETHSCROLLBAR, 1);
    SendScintilla(SCI_SETVSCROLLBAR, 1);
    SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 1);
    SendScintilla(SCI_SETSCROLLWIDTH, 1);
}

// Undo collection is off during the clear and the buffer is emptied afterwards, so clearing is not
// an undoable step.
void TMemo::Clear()
{
    SendScintilla(SCI_SETUNDOCOLLECTION, 0);
    SendScintilla(SCI_CLEARALL);
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_SETUNDOCOLLECTION, 1);
}

// The status is reset first so that an earlier error does not count. Each block is released after
// it is appended, and the list is cleared, whether or not the load succeeded. If any append fails,
// the control is emptied, the status is reset, and false is returned.
bool TMemo::setLines(qm::LineList& lines)
{
    SendScintilla(SCI_SETUNDOCOLLECTION, 0);
    SendScintilla(SCI_CLEARALL);
    SendScintilla(SCI_SETSTATUS, SC_STATUS_OK);
    // Room for the whole text at once, so that the pieces go in without moving it.
    SendScintilla(SCI_ALLOCATE, static_cast<unsigned long>(lines.byteSize() + 1));
    bool ok = SendScintilla(SCI_GETSTATUS) == SC_STATUS_OK;
    for (qm::ByteBuffer& piece : lines.blocks()) {
        if (ok && !piece.empty()) {
            SendScintilla(SCI_APPENDTEXT, static_cast<uintptr_t>(piece.size()), piece.data());
            ok = SendScintilla(SCI_GETSTATUS) == SC_STATUS_OK;
        }
        piece.release();
    }
    lines.clear();
    if (!ok)
        SendScintilla(SCI_CLEARALL);
    SendScintilla(SCI_SETSTATUS, SC_STATUS_OK);
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_SETUNDOCOLLECTION, 1);
    SendScintilla(SCI_GOTOPOS, 0);
    return ok;
}

void TMemo::setUtf8Text(std::string_view text)
{
    SendScintilla(SCI_SETUNDOCOLLECTION, 0);
    SendScintilla(SCI_CLEARALL);
    if (!text.empty())
        SendScintilla(SCI_APPENDTEXT, static_cast<uintptr_t>(text.size()), text.data());
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_SETUNDOCOLLECTION, 1);
    SendScintilla(SCI_GOTOPOS, 0);
}

std::string_view TMemo::utf8Text() const
{
    // The pointer into Scintilla's buffer stays valid only until the text next changes.
    const auto length = static_cast<std::size_t>(SendScintilla(SCI_GETLENGTH));
    if (length == 0)
        return {};
    // The control's own buffer, made contiguous; no copy is taken.
    const auto* text = static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    return {text, length};
}

std::size_t TMemo::lineCount() const
{
    // Scintilla counts an empty line after a final line end. "a\r\nb\r\n" gives 3 lines with an
    // empty last one, so this returns 2. Empty text gives 1 line of length 0, so this returns 0.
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
        // Ctrl+Tab and Alt+Tab pass through to the editor. Shift+Tab usually arrives as
        // Key_Backtab, so the focus moves forward only for Key_Tab without Shift.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            QWidget::focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QsciScintilla::event(event);
}
