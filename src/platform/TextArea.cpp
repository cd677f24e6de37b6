#include "TextArea.h"

#include "LineList.h"

#include <QAccessible>
#include <QKeyEvent>

#include <vector>

TMemo::TMemo(QWidget* parent) : QsciScintilla(parent)
{
    // A document without style bytes: there is no lexer, everything is drawn in the default
    // style, and a style byte for every text byte would double what a huge merge costs.
    // (The document's own settings, the code page and the line ends among them, follow.)
    const long styleless = SendScintilla(SCI_CREATEDOCUMENT, 0UL, long(SC_DOCUMENTOPTION_STYLES_NONE));
    if (styleless) {
        SendScintilla(SCI_SETDOCPOINTER, 0UL, reinterpret_cast<void*>(styleless));
        SendScintilla(SCI_RELEASEDOCUMENT, 0UL, reinterpret_cast<void*>(styleless));
    }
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

namespace {

// Scintilla tells its container of every change with the text changed, and QScintilla then
// copies that text twice, once as a QString for the accessibility event, and counts the
// characters ahead of it. Put in piece by piece, a whole text of many megabytes costs seconds
// that way, most of them counting again what the earlier pieces already counted. So a whole
// text is replaced with the notifications held back, and what they would have told is told
// once afterwards: the text and its lines changed, and, to an active accessibility client,
// the text removed and the text inserted.
class QuietReplacement
{
public:
    explicit QuietReplacement(TMemo& memo)
        : memo_(memo), mask_(memo.SendScintilla(QsciScintillaBase::SCI_GETMODEVENTMASK)),
          oldLength_(memo.SendScintilla(QsciScintillaBase::SCI_GETLENGTH)),
          oldLines_(memo.SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT))
    {
        if (QAccessible::isActive() && oldLength_ > 0) {
            const std::string_view old = memo.utf8Text();
            oldText_ = QString::fromUtf8(old.data(), qsizetype(old.size()));
        }
        memo.SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, 0UL);
    }
    ~QuietReplacement()
    {
        memo_.SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, static_cast<unsigned long>(mask_));
        const long length = memo_.SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
        if (QAccessible::isActive()) {
            if (oldLength_ > 0) {
                QAccessibleTextRemoveEvent removed(&memo_, 0, oldText_);
                QAccessible::updateAccessibility(&removed);
            }
            if (length > 0) {
                const std::string_view now = memo_.utf8Text();
                QAccessibleTextInsertEvent inserted(&memo_, 0, QString::fromUtf8(now.data(), qsizetype(now.size())));
                QAccessible::updateAccessibility(&inserted);
            }
        }
        if (oldLength_ > 0 || length > 0) {
            emit memo_.textChanged();
            if (memo_.SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT) != oldLines_)
                emit memo_.linesChanged();
        }
    }
    QuietReplacement(const QuietReplacement&) = delete;
    QuietReplacement& operator=(const QuietReplacement&) = delete;

private:
    TMemo& memo_;
    const long mask_;
    const long oldLength_;
    const long oldLines_;
    QString oldText_;
};

} // namespace

void TMemo::Clear()
{
    SendScintilla(SCI_SETUNDOCOLLECTION, 0);
    {
        const QuietReplacement quiet(*this);
        SendScintilla(SCI_CLEARALL);
    }
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_SETUNDOCOLLECTION, 1);
}

bool TMemo::setLines(qm::LineList& lines)
{
    SendScintilla(SCI_SETUNDOCOLLECTION, 0);
    // The pieces are taken out first, so that clearing the list frees the buffers it read the
    // files into before the control takes room for the whole text.
    const std::size_t total = lines.byteSize();
    std::vector<qm::ByteBuffer> pieces;
    pieces.swap(lines.blocks());
    lines.clear();
    bool ok;
    {
        const QuietReplacement quiet(*this);
        SendScintilla(SCI_CLEARALL);
        SendScintilla(SCI_SETSTATUS, SC_STATUS_OK);
        // Room for the whole text at once, so that the pieces go in without moving it, and two
        // bytes more: the control moves everything to make room when its gap is down to one
        // byte, and utf8Text() asks for one (the NUL after the text).
        SendScintilla(SCI_ALLOCATE, static_cast<unsigned long>(total + 2));
        ok = SendScintilla(SCI_GETSTATUS) == SC_STATUS_OK;
        for (qm::ByteBuffer& piece : pieces) {
            if (ok && !piece.empty()) {
                SendScintilla(SCI_APPENDTEXT, static_cast<uintptr_t>(piece.size()), piece.data());
                ok = SendScintilla(SCI_GETSTATUS) == SC_STATUS_OK;
            }
            piece.release();
        }
        if (!ok)
            SendScintilla(SCI_CLEARALL);
    }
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
    const auto length = static_cast<std::size_t>(SendScintilla(SCI_GETLENGTH));
    if (length == 0)
        return {};
    // The control's own buffer, made contiguous; no copy is taken.
    const auto* text = static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    return {text, length};
}

std::size_t TMemo::lineCount() const
{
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
    }
    return QsciScintilla::event(event);
}
