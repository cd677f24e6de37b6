// SPDX-License-Identifier: GPL-3.0-or-later
// The text area's side of the soft breaks (SoftBreaks.h): it tells the owner of every change
// before it is made, puts soft breaks into what is inserted, and converts positions for what it
// gives out.
#include "Memo.h"

#include "DocumentChain.h"

#include <QKeyEvent>

#include <algorithm>
#include <cstring>
#include <utility>

using qm::SoftBreaks;

namespace {

#ifdef NDEBUG
bool checkEveryChange = false;
#else
bool checkEveryChange = true;
#endif

// Above this size the check after every change looks at the soft breaks and their neighbours
// only, not at the whole text.
constexpr long kWholeCheckBytes = 4L * 1024 * 1024;

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

void TMemo::softBreaksChanging(int position, int type, int length)
{
    if (!(type & (SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE)))
        return;
    SoftBreaks::By by = (type & SC_PERFORMED_UNDO)   ? SoftBreaks::By::Undo
                        : (type & SC_PERFORMED_REDO) ? SoftBreaks::By::Redo
                                                     : SoftBreaks::By::User;
    if (by == SoftBreaks::By::User && !SendScintilla(SCI_GETUNDOCOLLECTION))
        by = SoftBreaks::By::Unrecorded;
    if (changedEdges_ && by == SoftBreaks::By::User)
        edgeChanging(position, length, type & SC_MOD_BEFOREINSERT);
    if (type & SC_MOD_BEFOREINSERT) {
        std::vector<long> breaks;
        SoftBreaks::Edge edge;
        if (pendingBreaksAt_ == position && by != SoftBreaks::By::Undo && by != SoftBreaks::By::Redo) {
            breaks = std::move(pendingBreaks_);
            edge = pendingEdge_;
        }
        pendingBreaks_.clear();
        pendingBreaksAt_ = -1;
        pendingEdge_ = {};
        replayed(by, softBreaks_.inserting(position, length, by, breaks, edge), true, position, length);
    } else {
        replayed(by, softBreaks_.removing(position, length, by), false, position, length);
    }
    plainText_.reset();
}

void TMemo::edgeChanging(long position, long length, bool insertion)
{
    // The change's own step to undo, opened inside the control's (which its change is in).
    if (!edgeStepOpen_) {
        SendScintilla(SCI_BEGINUNDOACTION);
        edgeStepOpen_ = true;
    }
    std::vector<long>& edges = *changedEdges_;
    for (long& e : edges) {
        if (insertion && e > position)
            e += length;
        else if (!insertion && e >= position + length)
            e -= length;
        else if (!insertion && e > position)
            e = position;
    }
    edges.push_back(position);
    if (insertion)
        edges.push_back(position + length);
}

void TMemo::takeStrandedSoftBreaks(const std::function<void()>& change)
{
    changedEdges_.emplace();
    edgeStepOpen_ = false;
    change();
    std::vector<long> edges = std::move(*changedEdges_);
    changedEdges_.reset();
    if (!std::exchange(edgeStepOpen_, false))
        return;
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    const auto charAt = [this](long p) {
        return char(SendScintilla(SCI_GETCHARAT, static_cast<unsigned long>(p)));
    };
    // From the last edge back, so that each removal moves only what has been looked at.
    for (auto it = edges.rbegin(); it != edges.rend(); ++it) {
        long e = *it;
        for (bool again = true; again;) {
            again = false;
            const long length = SendScintilla(SCI_GETLENGTH);
            for (const long b : {e - 1, e}) {
                if (b < 0 || !softBreaks_.isBreak(b))
                    continue;
                if (b == 0 || b >= length - 1 || isLineEnd(charAt(b - 1)) || isLineEnd(charAt(b + 1))) {
                    SendScintilla(SCI_DELETERANGE, static_cast<unsigned long>(b), 1L);
                    if (b < e)
                        --e;
                    again = true;
                    break;
                }
            }
        }
    }
    SendScintilla(SCI_ENDUNDOACTION);
}

void TMemo::replayed(qm::SoftBreaks::By by, const qm::SoftBreaks::Told& told, bool insertion, long position,
                     long length)
{
    if (by != SoftBreaks::By::Undo && by != SoftBreaks::By::Redo)
        return;
    // Where the control would leave the caret had it replayed the text's changes alone: after
    // the last of them, moved along by the soft breaks that go in or out after it. An insertion
    // whose text starts or ends past a line feed of the document leaves it there.
    if (!told.softBreakAlone) {
        replayCaret_ = insertion ? position + length : position;
        const bool late = insertion ? told.edge.endsLate : told.edge.startsLate;
        replayCaret_ += late ? 1 : 0;
        replayCaretMoved_ = late;
        return;
    }
    replayCaretMoved_ = true;
    if (replayCaret_ < 0)
        return;
    if (insertion && position <= replayCaret_)
        ++replayCaret_;
    else if (!insertion && position < replayCaret_)
        --replayCaret_;
}

void TMemo::caretAfterReplay()
{
    if (replayCaretMoved_ && replayCaret_ >= 0)
        SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(replayCaret_));
    replayCaret_ = -1;
    replayCaretMoved_ = false;
}

void TMemo::insertionChecking(long position, const char* text, long length)
{
    pendingBreaks_.clear();
    pendingBreaksAt_ = -1;
    pendingEdge_ = {};
    std::optional<QByteArray> given = std::move(asGiven_);
    asGiven_.reset();
    if (!given && !inputCharacters_.empty()) {
        given = std::move(inputCharacters_.front());
        inputCharacters_.pop_front();
    }
    // QScintilla passes no text with the check: what goes in is known from the key, the paste,
    // the drop or the reader's edit that makes it (asGiven_), else it goes in as it is.
    if (softBreakGoingIn_) {
        pendingBreaks_ = {0};
        pendingBreaksAt_ = position;
        return;
    }
    if (insertingAsIs_ || (!given && !text))
        return;
    const char* bytes = given ? given->constData() : text;
    const std::size_t size = given ? std::size_t(given->size()) : std::size_t(std::max(length, 0L));
    // How much of its line stands ahead of the insertion, up to where a soft break is due anyway.
    const long kReach = qm::longLineBytes() + qm::kLongLineSlack;
    const long from = std::max(0L, position - kReach);
    long run = position - from;
    bool afterSpace = false, firstRow = true;
    if (position > from) {
        const auto* ahead = reinterpret_cast<const char*>(
            SendScintilla(SCI_GETRANGEPOINTER, static_cast<unsigned long>(from), position - from));
        for (long i = position - from; i > 0; --i) {
            if (isLineEnd(ahead[i - 1])) {
                run = position - from - i;
                firstRow = !softBreaks_.isBreak(from + i - 1);
                break;
            }
        }
        afterSpace = ahead[position - from - 1] == ' ';
    }
    std::vector<long> breaks;
    std::string shown = SoftBreaks::breakInsertion(bytes, size, run, afterSpace, firstRow, breaks);
    if (!breaks.empty() || given)
        SendScintilla(SCI_CHANGEINSERTION, static_cast<uintptr_t>(shown.size()), shown.data());
    pendingBreaks_ = std::move(breaks);
    pendingBreaksAt_ = position;
    pendingEdge_ = std::exchange(edgeGoingIn_, {});
}

void TMemo::showSoftBreaks(std::vector<long> positions)
{
    softBreaks_.reset(std::move(positions));
    plainText_.reset();
}

std::string TMemo::withSoftBreaks(std::string_view text, std::vector<long>& positions)
{
    return SoftBreaks::breakInsertion(text.data(), text.size(), 0, false, true, positions);
}

long TMemo::caretInText() const
{
    return softBreaks_.toText(SendScintilla(SCI_GETCURRENTPOS));
}

long TMemo::anchorInText() const
{
    return softBreaks_.toText(SendScintilla(SCI_GETANCHOR));
}

void TMemo::selectInText(long anchor, long caret)
{
    Q_ASSERT(anchor >= 0 && caret >= 0);
    Q_ASSERT(std::max(anchor, caret) <= SendScintilla(SCI_GETLENGTH) - long(softBreaks_.count()));
    SendScintilla(SCI_SETSEL, static_cast<unsigned long>(softBreaks_.toDocument(anchor)),
                  softBreaks_.toDocument(caret));
}

void TMemo::replaceRange(long from, long to, const QByteArray& bytes)
{
    Q_ASSERT(std::min(from, to) >= 0 && std::max(from, to) <= SendScintilla(SCI_GETLENGTH));
    if (from > to)
        std::swap(from, to);
    const long length = SendScintilla(SCI_GETLENGTH);
    const char before =
        from > 0 ? char(SendScintilla(SCI_GETCHARAT, static_cast<unsigned long>(from - 1))) : '\0';
    const char after =
        to < length ? char(SendScintilla(SCI_GETCHARAT, static_cast<unsigned long>(to))) : '\0';
    const auto [wideFrom, wideTo] =
        softBreaks_.widened(from, to, length, before, after, bytes.constData(), std::size_t(bytes.size()));
    // A caret or anchor at the same text position as the start or the end, on a soft break's far
    // side, stays ahead of what goes in, as it would in the text (where one at the end of what is
    // replaced goes back to its start).
    const long caret = SendScintilla(SCI_GETCURRENTPOS), anchor = SendScintilla(SCI_GETANCHOR);
    const long start = wideFrom, textFrom = softBreaks_.toText(wideFrom);
    const long end = wideTo, textTo = softBreaks_.toText(wideTo);
    const auto ahead = [&](long p) {
        if (p > start && softBreaks_.toText(p) == textFrom)
            return start;
        return p > end && softBreaks_.toText(p) == textTo ? end : p;
    };
    if (ahead(caret) != caret || ahead(anchor) != anchor)
        SendScintilla(SCI_SETSEL, static_cast<unsigned long>(ahead(anchor)), ahead(caret));
    SendScintilla(SCI_SETTARGETRANGE, static_cast<unsigned long>(wideFrom), wideTo);
    asGiven_ = bytes;
    SendScintilla(SCI_REPLACETARGET, static_cast<uintptr_t>(bytes.size()), bytes.constData());
    asGiven_.reset();
    positionsChecked();
}

void TMemo::setCheckEveryChange(bool on)
{
    checkEveryChange = on;
}

bool TMemo::checkingEveryChange()
{
    return checkEveryChange;
}

QString TMemo::checkPositions() const
{
    const long length = SendScintilla(SCI_GETLENGTH);
    const auto* document = static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    const std::string_view plain = utf8Text();
    std::string problem = softBreaks_.check(length ? document : "", length, plain.data(), long(plain.size()));
    if (!problem.empty())
        return QString::fromStdString("shown document: " + problem);
    // The documents put away, each read through the hidden editor.
    {
        for (void* shelvedDocument : documentUndo_->documents()) {
            const SoftBreaks* shelved = softBreaks_.shelved(shelvedDocument);
            if (!shelved)
                continue;
            if (!checker_)
                checker_ = std::make_unique<QsciScintillaBase>();
            checker_->SendScintilla(SCI_SETDOCPOINTER, 0UL, shelvedDocument);
            const long size = checker_->SendScintilla(SCI_GETLENGTH);
            const auto* bytes =
                static_cast<const char*>(checker_->SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
            std::string stripped;
            shelved->strip(bytes, 0, size, stripped);
            problem = shelved->check(size ? bytes : "", size, stripped.data(), long(stripped.size()));
            checker_->SendScintilla(SCI_SETDOCPOINTER, 0UL, static_cast<void*>(nullptr));
            if (!problem.empty())
                return QString::fromStdString("a document put away: " + problem);
        }
    }
    return {};
}

void TMemo::positionsChecked() const
{
    if (!checkEveryChange)
        return;
    const long length = SendScintilla(SCI_GETLENGTH);
    QString problem;
    if (length <= kWholeCheckBytes) {
        problem = checkPositions();
    } else {
        for (std::size_t i = 0; i < softBreaks_.count() && problem.isEmpty(); ++i) {
            const long p = softBreaks_.at(i);
            const auto at = [this](long q) {
                return char(SendScintilla(SCI_GETCHARAT, static_cast<unsigned long>(q)));
            };
            if ((i > 0 && p <= softBreaks_.at(i - 1)) || p <= 0 || p >= length - 1 || at(p) != '\n' ||
                isLineEnd(at(p - 1)) || isLineEnd(at(p + 1)))
                problem = QStringLiteral("soft break %1 at %2 is out of place").arg(i).arg(p);
        }
    }
    if (!problem.isEmpty())
        qFatal("The text area's positions slipped: %s", qPrintable(problem));
}

std::size_t TMemo::lineCountWithSoftBreaks() const
{
    // The control's line ends, less the soft breaks that end a line of their own (one after a
    // CR only makes that CR's line end two bytes long), and one more when the text does not
    // end with a line end.
    long ends = SendScintilla(SCI_GETLINECOUNT) - 1;
    for (std::size_t i = 0; i < softBreaks_.count(); ++i) {
        const long at = softBreaks_.at(i);
        if (at == 0 || SendScintilla(SCI_GETCHARAT, static_cast<unsigned long>(at - 1)) != '\r')
            --ends;
    }
    long last = SendScintilla(SCI_GETLENGTH);
    while (last > 0 && softBreaks_.isBreak(last - 1))
        --last;
    if (last == 0)
        return 0;
    const auto c = char(SendScintilla(SCI_GETCHARAT, static_cast<unsigned long>(last - 1)));
    return std::size_t(ends + (c == '\r' || c == '\n' ? 0 : 1));
}

QMimeData* TMemo::toMimeData(const QByteArray& text, bool rectangular) const
{
    // Copied, cut or dragged: the selection's bytes. A rectangle's pieces lie within lines.
    const long from = SendScintilla(SCI_GETSELECTIONSTART), to = SendScintilla(SCI_GETSELECTIONEND);
    if (rectangular || softBreaks_.empty() || SendScintilla(SCI_GETSELECTIONS) != 1 ||
        to - from != text.size() || softBreaks_.before(from) == softBreaks_.before(to))
        return QsciScintilla::toMimeData(text, rectangular);
    std::string plain;
    softBreaks_.strip(text.constData(), from, long(text.size()), plain);
    return QsciScintilla::toMimeData(QByteArray(plain.data(), qsizetype(plain.size())), false);
}

void TMemo::stepOverSoftBreak(const QKeyEvent* key)
{
    if (softBreaks_.empty())
        return;
    // Plain, with Shift, with Ctrl (by words): the same.
    if (key->modifiers() & (Qt::AltModifier | Qt::MetaModifier))
        return;
    const long caret = SendScintilla(SCI_GETCURRENTPOS);
    const bool selected = caret != SendScintilla(SCI_GETANCHOR);
    const bool extend = key->modifiers() & Qt::ShiftModifier;
    long to = -1;
    switch (key->key()) {
    case Qt::Key_Left:
        if (!selected || extend)
            to = caret - 1;
        break;
    case Qt::Key_Backspace:
        if (!selected)
            to = caret - 1;
        break;
    case Qt::Key_Right:
        if (!selected || extend)
            to = caret + 1;
        break;
    case Qt::Key_Delete:
        if (!selected && !extend)
            to = caret + 1;
        break;
    default:
        return;
    }
    // To the soft break's other side, where the key then does what it does as if it were
    // not there.
    const long breakAt = to < caret ? to : caret;
    if (to < 0 || !softBreaks_.isBreak(breakAt))
        return;
    // Shift with Backspace deletes as Backspace does: it selects nothing.
    if (extend && key->key() != Qt::Key_Backspace)
        SendScintilla(SCI_SETCURRENTPOS, static_cast<unsigned long>(to));
    else
        SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(to));
}

// Scintilla's word keys stop at a soft break, which they take for a line end; a plain control
// goes on where the text goes on. The caret is moved by the control's own command, and on again
// from the soft break's other side for as long as the text there goes on as the word or the
// spaces it stopped in. Characters are classed as the control classes them (WordClasses.h).
long TMemo::wordKeyTarget(long caret, bool left) const
{
    using qm::WordClass;
    const auto classOf = [this](long p) { return wordClassAt(p); };
    // The start of the character that ends before `p` (a character of several bytes is classed
    // by its first).
    const auto charBefore = [this](long p) {
        return SendScintilla(SCI_POSITIONBEFORE, static_cast<unsigned long>(p));
    };
    auto* self = const_cast<TMemo*>(this);
    const long anchor = SendScintilla(SCI_GETANCHOR), current = SendScintilla(SCI_GETCURRENTPOS);
    // A soft break right at the caret, on the side it goes to, is not there: the caret goes from
    // its other side (where the text position is the same).
    long at = caret;
    if (!left && softBreaks_.isBreak(caret))
        at = caret + 1;
    else if (left && caret > 0 && softBreaks_.isBreak(caret - 1))
        at = caret - 1;
    for (;;) {
        self->SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(at));
        self->SendScintilla(left ? SCI_WORDLEFT : SCI_WORDRIGHT);
        const long to = SendScintilla(SCI_GETCURRENTPOS);
        long from = -1; // where to move on from, if the text goes on
        if (left && to < at) {
            if (softBreaks_.isBreak(to) && to > 0)
                from = to; // stopped ahead of a soft break after spaces only: on over it
            else if (to > 0 && softBreaks_.isBreak(to - 1) && to - 1 > 0 &&
                     classOf(charBefore(to - 1)) == classOf(to) && classOf(to) != WordClass::Space)
                from = to - 1;
        } else if (!left && to > at && softBreaks_.isBreak(to) && to > 0) {
            const long length = SendScintilla(SCI_GETLENGTH);
            if (to + 1 < length) {
                const WordClass next = classOf(to + 1);
                if (next == classOf(charBefore(to)) || next == WordClass::Space)
                    from = to + 1;
            }
        }
        if (from < 0) {
            self->SendScintilla(SCI_SETSEL, static_cast<unsigned long>(anchor), current);
            return to;
        }
        at = from;
    }
}
