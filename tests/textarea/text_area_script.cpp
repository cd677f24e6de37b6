// SPDX-License-Identifier: GPL-3.0-or-later
#include "text_area_script.h"

#include "Memo.h"

#include <Qsci/qsciscintilla.h>

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

namespace qm::test {

namespace {

using Sci = QsciScintillaBase;

// ---------------------------------------------------------------------------------------------
// Pieces of text

const char* const kPieceNames[] = {"words", "digits", "chinese", "astral",  "mixed", "lonecr", "lonelf",
                                   "lines", "longlf", "break",   "classes", "latin", "edges"};

std::string repeatTo(std::initializer_list<const char*> parts, long length)
{
    std::string s;
    for (std::size_t i = 0; long(s.size()) < length; ++i)
        s += *(parts.begin() + i % parts.size());
    return s;
}

// Where a line of no spaces is cut, every row is a whole number of characters this long: its
// soft break stands at the first character from there on.
long rowLength(bool first)
{
    return (first ? qm::longLineBytes() : std::min(qm::longLineBytes(), qm::kRowBytes)) + qm::kLongLineSlack;
}

// Rows of letters, each ending with the first of a pair of characters and the next row starting
// with the second, the pairs meeting where the control's word classes change (or stay) across a
// soft break: word and space (Zs, Cf, unassigned), space and punctuation, punctuation and word, a
// tab, two spaces of different kinds. The first pair depends on the length.
std::string edgesText(long n)
{
    static const std::pair<const char*, const char*> pairs[] = {
        {"中", "\xE3\x80\x80"},
        {"é", "\xC2\xA0"},
        {"\xE3\x80\x80", "！"},
        {"x", "\xE2\x80\x8B"},
        {"\xC2\xA0", "é"},
        {"！", "中"},
        {"\xF0\xB0\x80\x80", "x"},
        {"，", "\xE2\x80\x8D"},
        {"\t", "."},
        {"\xE2\x80\x8B", "\xF0\x9F\xAB\xB0"},
        {".", "\xE3\x80\x80"},
        {"中", "！"},
    };
    constexpr long kPairs = long(std::size(pairs));
    std::string s;
    const char* start = "";
    for (long i = n % kPairs; long(s.size()) < n; ++i) {
        const auto& [last, next] = pairs[i % kPairs];
        const std::size_t rowEnd = s.size() + std::size_t(rowLength(s.empty()));
        s += start;
        s.append(rowEnd - s.size() - std::strlen(last), 'x');
        s += last;
        start = next;
    }
    return s + start;
}

} // namespace

std::string textOf(const Piece& piece)
{
    const long n = std::max(piece.length, 1L);
    switch (piece.kind) {
    case Piece::Words:
        return repeatTo({"plain ", "words ", "go ", "on and on "}, n);
    case Piece::Digits:
        return repeatTo({"1234567890"}, n);
    case Piece::Chinese:
        return repeatTo({"中", "文", "没", "有", "空", "格"}, n);
    case Piece::Astral:
        return repeatTo({"\xF0\x9F\x98\x80", "\xF0\xA0\x80\x80"}, n);
    case Piece::Mixed:
        return repeatTo({"mixed ", "中文", "\xF0\x9F\x98\x80", "x", "12345"}, n);
    case Piece::LoneCr:
        return repeatTo({"a"}, n / 2) + "\r" + repeatTo({"b"}, n - n / 2);
    case Piece::LoneLf:
        return repeatTo({"c"}, n / 2) + "\n" + repeatTo({"d"}, n - n / 2);
    case Piece::Lines:
        return repeatTo({"one\r\n", "two\r\n", "中\r\n"}, n);
    case Piece::LongLf:
        return repeatTo({"long ", "中"}, n / 2) + "\n" + repeatTo({"7"}, n - n / 2);
    case Piece::Break:
        return n % 3 == 0 ? "\r\n" : n % 3 == 1 ? "\r" : "\n";
    case Piece::Classes:
        // U+00A0, U+3000 (Zs), a tab (Cc), U+200B, U+200D (Cf), U+30000 and U+1FAF0 (unassigned
        // to this control), punctuation of one and two widths, letters of one, two and three bytes.
        return repeatTo({"ab", "\xC2\xA0", "中文", "\xE3\x80\x80", "x\t", "y\xE2\x80\x8B", "z\xE2\x80\x8D",
                         "\xF0\xB0\x80\x80", "\xF0\x9F\xAB\xB0", ",.", "！，", "éñ", "文"},
                        n);
    case Piece::Latin:
        return repeatTo({"é", "ñ", "ß", "ж"}, n);
    case Piece::Edges:
        return edgesText(n);
    default:
        return "?";
    }
}

// The operations left out of the scripts until the text area gets them right, by the names the
// printed scripts give them (QM_TEXT_AREA_LEAVE_OUT=- takes none out): none at present.
std::vector<std::string> leftOutUntilFixed()
{
    return {};
}

const std::vector<Route>& routes()
{
    static const std::vector<Route> all = {
        {"keys", {"key", "type"}},
        {"mouse presses, with and without Shift, Ctrl and Alt", {"click", "rectangle"}},
        {"double clicks", {"double-click"}},
        {"triple clicks", {"triple-click"}},
        {"dragging a selection", {"drag"}},
        {"drags out to other programs", {"drag-out"}},
        {"drops in", {"drop"}},
        {"the context menu", {"menu"}},
        {"the middle-button paste", {"middle-paste"}},
        {"input methods", {"input-method"}},
        {"a screen reader's edits", {"reader-insert", "reader-delete", "reader-replace", "reader-select"}},
        // The commands the text area's own functions send on (paste, undo, redo, selections).
        {"Scintilla commands reaching the document", {"paste", "undo", "redo", "select"}},
    };
    return all;
}

std::string initialText(const Script& script)
{
    std::string text;
    for (const Piece& line : script.lines)
        text += (line.length == 0 ? std::string() : textOf(line)) + "\r\n";
    return text;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Keys

enum class KeyKind { Command, Row, Copy, Cut, Paste, Undo, Redo, Nothing };

struct KeyDef
{
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    KeyKind kind;
    int command; // the plain control's command, for KeyKind::Command
};

constexpr auto kShift = Qt::ShiftModifier;
constexpr auto kCtrl = Qt::ControlModifier;
constexpr auto kAlt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;

const KeyDef kKeys[] = {
    {"Return", Qt::Key_Return, kNone, KeyKind::Command, Sci::SCI_NEWLINE},
    {"Shift+Return", Qt::Key_Return, kShift, KeyKind::Command, Sci::SCI_NEWLINE},
    {"Backspace", Qt::Key_Backspace, kNone, KeyKind::Command, Sci::SCI_DELETEBACK},
    {"Shift+Backspace", Qt::Key_Backspace, kShift, KeyKind::Command, Sci::SCI_DELETEBACK},
    {"Ctrl+Backspace", Qt::Key_Backspace, kCtrl, KeyKind::Command, Sci::SCI_DELWORDLEFT},
    {"Delete", Qt::Key_Delete, kNone, KeyKind::Command, Sci::SCI_CLEAR},
    {"Ctrl+Delete", Qt::Key_Delete, kCtrl, KeyKind::Command, Sci::SCI_DELWORDRIGHT},
    {"Left", Qt::Key_Left, kNone, KeyKind::Command, Sci::SCI_CHARLEFT},
    {"Right", Qt::Key_Right, kNone, KeyKind::Command, Sci::SCI_CHARRIGHT},
    {"Shift+Left", Qt::Key_Left, kShift, KeyKind::Command, Sci::SCI_CHARLEFTEXTEND},
    {"Shift+Right", Qt::Key_Right, kShift, KeyKind::Command, Sci::SCI_CHARRIGHTEXTEND},
    {"Ctrl+Left", Qt::Key_Left, kCtrl, KeyKind::Command, Sci::SCI_WORDLEFT},
    {"Ctrl+Right", Qt::Key_Right, kCtrl, KeyKind::Command, Sci::SCI_WORDRIGHT},
    {"Ctrl+Shift+Left", Qt::Key_Left, kCtrl | kShift, KeyKind::Command, Sci::SCI_WORDLEFTEXTEND},
    {"Ctrl+Shift+Right", Qt::Key_Right, kCtrl | kShift, KeyKind::Command, Sci::SCI_WORDRIGHTEXTEND},
    {"Ctrl+Home", Qt::Key_Home, kCtrl, KeyKind::Command, Sci::SCI_DOCUMENTSTART},
    {"Ctrl+End", Qt::Key_End, kCtrl, KeyKind::Command, Sci::SCI_DOCUMENTEND},
    {"Ctrl+Shift+Home", Qt::Key_Home, kCtrl | kShift, KeyKind::Command, Sci::SCI_DOCUMENTSTARTEXTEND},
    {"Ctrl+Shift+End", Qt::Key_End, kCtrl | kShift, KeyKind::Command, Sci::SCI_DOCUMENTENDEXTEND},
    {"Ctrl+A", Qt::Key_A, kCtrl, KeyKind::Command, Sci::SCI_SELECTALL},
    {"Escape", Qt::Key_Escape, kNone, KeyKind::Command, Sci::SCI_CANCEL},
    // Shown rows: where these go depends on where the rows are cut, so the plain control is
    // put where the text area went (which must be a character's start in the text).
    {"Home", Qt::Key_Home, kNone, KeyKind::Row, 0},
    {"End", Qt::Key_End, kNone, KeyKind::Row, 0},
    {"Shift+Home", Qt::Key_Home, kShift, KeyKind::Row, 0},
    {"Shift+End", Qt::Key_End, kShift, KeyKind::Row, 0},
    {"Up", Qt::Key_Up, kNone, KeyKind::Row, 0},
    {"Down", Qt::Key_Down, kNone, KeyKind::Row, 0},
    {"Shift+Up", Qt::Key_Up, kShift, KeyKind::Row, 0},
    {"Shift+Down", Qt::Key_Down, kShift, KeyKind::Row, 0},
    {"PageUp", Qt::Key_PageUp, kNone, KeyKind::Row, 0},
    {"Shift+PageDown", Qt::Key_PageDown, kShift, KeyKind::Row, 0},
    {"Ctrl+C", Qt::Key_C, kCtrl, KeyKind::Copy, 0},
    {"Ctrl+Insert", Qt::Key_Insert, kCtrl, KeyKind::Copy, 0},
    {"Ctrl+X", Qt::Key_X, kCtrl, KeyKind::Cut, 0},
    {"Shift+Delete", Qt::Key_Delete, kShift, KeyKind::Cut, 0},
    {"Ctrl+V", Qt::Key_V, kCtrl, KeyKind::Paste, 0},
    {"Shift+Insert", Qt::Key_Insert, kShift, KeyKind::Paste, 0},
    {"Ctrl+Z", Qt::Key_Z, kCtrl, KeyKind::Undo, 0},
    {"Ctrl+Y", Qt::Key_Y, kCtrl, KeyKind::Redo, 0},
    // Keys that make rectangles or change the text in an editor, but not in a plain edit box.
    {"Alt+Shift+Down", Qt::Key_Down, kAlt | kShift, KeyKind::Nothing, 0},
    {"Alt+Shift+Right", Qt::Key_Right, kAlt | kShift, KeyKind::Nothing, 0},
    {"Insert", Qt::Key_Insert, kNone, KeyKind::Nothing, 0},
    {"Ctrl+D", Qt::Key_D, kCtrl, KeyKind::Nothing, 0},
    {"Ctrl+U", Qt::Key_U, kCtrl, KeyKind::Nothing, 0},
};
constexpr long kKeyCount = long(std::size(kKeys));

long keyNamed(std::string_view name)
{
    for (long k = 0; k < kKeyCount; ++k)
        if (name == kKeys[k].name)
            return k;
    std::abort();
}

const char* const kOpNames[] = {"key",           "type",          "undo",          "redo",
                                "select",        "paste",         "drop",          "drag",
                                "rectangle",     "reader-insert", "reader-delete", "reader-replace",
                                "reader-select", "input-method",  "click",         "double-click",
                                "triple-click",  "menu",          "drag-out",      "middle-paste"};
static_assert(std::size(kOpNames) == std::size_t(Op::Ops));

// The context menu's actions, as the menu names them (without their accelerators).
const char* const kMenuActions[] = {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All"};
constexpr long kMenuActionCount = long(std::size(kMenuActions));

// The modifiers a rectangle drag is tried with.
const Qt::KeyboardModifiers kDragModifiers[] = {kCtrl,         kAlt,          kCtrl | kAlt, Qt::MetaModifier,
                                                kAlt | kShift, kCtrl | kShift};
constexpr long kDragModifierCount = long(std::size(kDragModifiers));

// ---------------------------------------------------------------------------------------------
// Generator

class Random
{
public:
    explicit Random(std::uint64_t start) : state_(start) { state_ = next(); }
    std::uint64_t next()
    {
        // splitmix64: the same numbers with every compiler and library.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    long below(long n) { return n <= 0 ? 0 : long(next() % std::uint64_t(n)); }
    bool chance(int percent) { return below(100) < percent; }

private:
    std::uint64_t state_;
};

// Byte source for both the generator and the fuzz input.
class Source
{
public:
    virtual ~Source() = default;
    virtual long below(long n) = 0;
    virtual bool done() const { return false; }
    bool chance(int percent) { return below(100) < percent; }
};

class RandomSource : public Source
{
public:
    explicit RandomSource(std::uint64_t start) : random_(start) {}
    long below(long n) override { return random_.below(n); }

private:
    Random random_;
};

class BytesSource : public Source
{
public:
    BytesSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    long below(long n) override
    {
        if (n <= 1)
            return 0;
        std::uint64_t v = 0;
        for (long range = 1; range < n && at_ < size_; range <<= 8)
            v = v << 8 | data_[at_++];
        return long(v % std::uint64_t(n));
    }
    bool done() const override { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

Piece randomLine(Source& r)
{
    const int roll = int(r.below(10));
    if (roll < 3)
        return {Piece::Words, 1 + r.below(40)};
    if (roll == 3)
        return {Piece::Words, 0};
    // Long enough for soft breaks (a few of them), or just short of one.
    const long length = r.chance(20) ? qm::longLineBytes() - 8 + r.below(16) : 600 + r.below(1600);
    const int kinds[] = {Piece::Words,   Piece::Digits, Piece::Chinese, Piece::Astral, Piece::Mixed,
                         Piece::Classes, Piece::Latin,  Piece::Edges,   Piece::Edges};
    return {kinds[r.below(long(std::size(kinds)))], length};
}

Piece randomPiece(Source& r)
{
    const int kind = int(r.below(Piece::Kinds));
    const bool isLong = kind != Piece::Break && r.chance(30);
    return {kind, isLong ? 500 + r.below(3000) : 1 + r.below(12)};
}

Piece randomTyped(Source& r)
{
    const int kinds[] = {Piece::Words,   Piece::Words,  Piece::Digits,
                         Piece::Chinese, Piece::Astral, Piece::Latin};
    return {kinds[r.below(long(std::size(kinds)))], 1 + r.below(4)};
}

// Raw positions: the low two bits say where (anywhere, near the start, near the end, near a soft
// break), the rest how far; resolved against the text when the step runs.
long randomPosition(Source& r)
{
    const long how = r.below(4);
    return how | (r.below(1 << 20) << 2);
}

// A raw position `offset` bytes (-2 to 2) from one of the soft breaks there are when the step
// runs, which one chosen then.
long nearSoftBreak(Source& r, long offset)
{
    // One draw a statement: the order is the same with every compiler.
    const long which = r.below(3000);
    const long far = ((which * 5 + offset + 2) << 8) | r.below(256);
    return 3 | far << 2;
}

Step randomStep(Source& r, const Options& options)
{
    for (;;) {
        Step s;
        const int roll = int(r.below(112));
        if (roll >= 100) {
            // The mouse and the menu.
            const int which = roll - 100;
            if (which < 3) {
                s.op = Op::Click;
                s.a = randomPosition(r);
                s.b = r.below(8);
            } else if (which < 5) {
                s.op = Op::DoubleClick;
                s.a = randomPosition(r);
            } else if (which < 6) {
                s.op = Op::TripleClick;
                s.a = randomPosition(r);
            } else if (which < 9) {
                s.op = Op::Menu;
                s.a = r.below(kMenuActionCount);
            } else if (which < 11) {
                s.op = Op::DragOut;
                s.b = r.below(2);
            } else {
                s.op = Op::MiddlePaste;
                s.a = randomPosition(r);
                s.piece = randomPiece(r);
            }
        } else if (roll < 30) {
            s.op = Op::Key;
            // Half of them the keys that select to either end and change the selection.
            static const long ends[] = {keyNamed("Ctrl+Shift+Home"),
                                        keyNamed("Ctrl+Shift+End"),
                                        keyNamed("Ctrl+Home"),
                                        keyNamed("Ctrl+End"),
                                        keyNamed("Ctrl+A"),
                                        keyNamed("Return"),
                                        keyNamed("Backspace"),
                                        keyNamed("Delete"),
                                        keyNamed("End"),
                                        keyNamed("Home")};
            s.a = r.chance(40) ? ends[r.below(long(std::size(ends)))] : r.below(kKeyCount);
        } else if (roll < 42) {
            s.op = Op::Type;
            s.piece = randomTyped(r);
        } else if (roll < 50) {
            s.op = r.chance(50) ? Op::Undo : Op::Redo;
            s.a = 1 + r.below(r.chance(30) ? 12 : 3);
            s.b = r.below(2);
        } else if (roll < 60) {
            s.op = Op::Select;
            s.a = randomPosition(r) | (r.below(2) << 24);
            s.b = randomPosition(r) | (r.below(2) << 24);
        } else if (roll < 68) {
            s.op = Op::Paste;
            s.piece = randomPiece(r);
            s.b = r.below(options.noRectangles ? 4 : 3);
        } else if (roll < 72) {
            s.op = Op::Drop;
            s.a = randomPosition(r);
            s.piece = randomPiece(r);
        } else if (roll < 76) {
            s.op = Op::Drag;
            s.a = randomPosition(r);
            s.b = r.below(8);
        } else if (roll < 80) {
            s.op = Op::Rectangle;
            s.a = randomPosition(r);
            s.b = randomPosition(r) | (r.below(kDragModifierCount) << 24);
        } else if (roll < 85) {
            s.op = Op::ReaderInsert;
            s.a = randomPosition(r);
            s.piece = randomPiece(r);
        } else if (roll < 90) {
            s.op = Op::ReaderDelete;
            s.a = randomPosition(r);
            s.b = randomPosition(r);
        } else if (roll < 94) {
            s.op = Op::ReaderReplace;
            s.a = randomPosition(r);
            s.b = randomPosition(r);
            s.piece = randomPiece(r);
        } else if (roll < 96) {
            s.op = Op::ReaderSelect;
            s.a = randomPosition(r);
            s.b = randomPosition(r);
        } else {
            s.op = Op::InputMethod;
            s.a = r.below(8);
            s.b = r.below(64);
            // Mostly a few characters; some long enough for soft breaks in the pre-edit itself (few:
            // the plain control lays its long line out again for every character), some with line
            // ends.
            const int roll = int(r.below(20));
            const int kinds[] = {Piece::Words, Piece::Chinese, Piece::Astral, Piece::Mixed, Piece::Digits};
            if (roll < 17)
                s.piece = randomTyped(r);
            else if (roll < 18)
                s.piece = {kinds[r.below(5)], 100 + r.below(400)};
            else if (r.chance(50))
                s.piece = {r.chance(50) ? int(Piece::LoneLf) : int(Piece::Lines), 1 + r.below(8)};
            else
                // A line end alone (CR LF, CR or LF), or letters then a line end.
                s.piece = r.chance(50) ? Piece{int(Piece::Break), r.below(3)}
                                       : Piece{int(Piece::Classes), 1 + r.below(8)};
        }
        const std::string name = operationName(s);
        if (std::find(options.leftOut.begin(), options.leftOut.end(), name) == options.leftOut.end())
            return s;
    }
}

Script scriptFrom(Source& r, std::size_t steps, const Options& options)
{
    Script script;
    // Some texts of short lines only, where rectangles can be made; some long enough that
    // deleting all but one long line of them swaps documents.
    const bool shortOnly = r.chance(25);
    const long lines = 1 + r.below(r.chance(35) ? 40 : 8);
    for (long i = 0; i < lines; ++i)
        script.lines.push_back(shortOnly ? Piece{int(r.below(4)), r.below(30)} : randomLine(r));
    script.merged = r.chance(70);
    const auto allowed = [&](const Step& s) {
        const std::string name = s.op == Op::Key ? kKeys[s.a].name : kOpNames[int(s.op)];
        return std::find(options.leftOut.begin(), options.leftOut.end(), name) == options.leftOut.end();
    };
    const auto key = [](const char* name) { return Step{Op::Key, keyNamed(name), 0, {}}; };
    const auto add = [&](std::initializer_list<Step> some) {
        for (const Step& s : some)
            if (allowed(s))
                script.steps.push_back(s);
    };
    static const char* const wordKeys[] = {"Ctrl+Left",        "Ctrl+Right",  "Ctrl+Shift+Left",
                                           "Ctrl+Shift+Right", "Ctrl+Delete", "Ctrl+Backspace"};
    while (script.steps.size() < steps && !r.done()) {
        const int roll = int(r.below(100));
        if (roll < 8) {
            // The caret a character or so from a soft break, on either side of it, then a word key
            // or a double click there: where the word classes on both sides of it count.
            const long at = nearSoftBreak(r, r.below(5) - 2);
            if (r.chance(75))
                add({Step{Op::Select, at | r.below(2) << 24, at, {}},
                     key(wordKeys[r.below(long(std::size(wordKeys)))])});
            else
                add({Step{Op::DoubleClick, at, 0, {}}});
            continue;
        }
        if (roll < 14) {
            // A selection from a few characters back up to a soft break, ending on either side of
            // it (a Shift+click there), dragged to its own end, where the mouse can point at it
            // with the selection in view: on the soft break's near side.
            const long at = nearSoftBreak(r, 0);
            add({Step{Op::Select, at, at, {}}});
            // More than the drag distance back.
            for (long k = 2 + r.below(3); k > 0; --k)
                add({key("Left")});
            add({Step{Op::Click, at, 1 | r.below(2) << 2, {}}, Step{Op::Drag, 1 << 2, 2 | r.below(2), {}}});
            continue;
        }
        if (roll < 17) {
            // From a soft break to a few bytes before the end replaced (so that most of a long
            // text goes and the documents swap), undone and redone, then typed at: the redo into
            // the newer document places the caret.
            const long near = nearSoftBreak(r, r.below(5) - 2);
            const long at = near | r.below(2) << 24;
            add({Step{Op::Select, at, 2 | r.below(8) << 2, {}},
                 r.chance(50) ? key("Return") : Step{Op::Type, 0, 0, randomTyped(r)},
                 Step{Op::Undo, 1, r.below(2), {}}, Step{Op::Redo, 1, r.below(2), {}},
                 Step{Op::Type, 0, 0, randomTyped(r)}});
            continue;
        }
        const Step s = randomStep(r, options);
        script.steps.push_back(s);
        // What is made with the mouse is mostly copied or cut, and pasted elsewhere.
        if (s.op == Op::Rectangle && r.chance(60)) {
            for (const Step& then : {key(r.chance(70) ? "Ctrl+C" : "Ctrl+X"),
                                     Step{Op::Select, randomPosition(r), 0, {}}, key("Ctrl+V")}) {
                if (allowed(then))
                    script.steps.push_back(then);
            }
        }
    }
    for (Step& s : script.steps) {
        if (s.op == Op::Select && s.b == 0)
            s.b = s.a;
    }
    return script;
}

} // namespace

Script randomScript(std::uint64_t start, std::size_t steps, const Options& options)
{
    RandomSource r(start);
    return scriptFrom(r, steps, options);
}

std::string operationName(const Step& step)
{
    if (step.op == Op::Key)
        return kKeys[std::clamp(step.a, 0L, kKeyCount - 1)].name;
    return kOpNames[std::clamp(int(step.op), 0, int(Op::Ops) - 1)];
}

std::vector<std::string> operationNames()
{
    std::vector<std::string> names;
    for (const KeyDef& key : kKeys)
        names.push_back(key.name);
    for (int op = 1; op < int(Op::Ops); ++op)
        names.push_back(kOpNames[op]);
    return names;
}

Script scriptFromBytes(const std::uint8_t* data, std::size_t size, const Options& options)
{
    BytesSource r(data, size);
    return scriptFrom(r, 400, options);
}

// ---------------------------------------------------------------------------------------------
// Printing and reading back

namespace {

std::string pieceName(const Piece& p)
{
    return std::string(kPieceNames[std::clamp(p.kind, 0, int(Piece::Kinds) - 1)]) + ":" +
           std::to_string(p.length);
}

std::optional<Piece> readPiece(const std::string& word)
{
    const auto colon = word.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    for (int k = 0; k < Piece::Kinds; ++k) {
        if (word.compare(0, colon, kPieceNames[k]) == 0)
            return Piece{k, std::stol(word.substr(colon + 1))};
    }
    return std::nullopt;
}

} // namespace

std::string print(const Script& script)
{
    std::string out = script.merged ? "merge" : "text";
    for (const Piece& line : script.lines) {
        out += ' ';
        out += pieceName(line);
    }
    for (const Step& s : script.steps) {
        out += ";\n";
        out += kOpNames[int(s.op)];
        if (s.op == Op::Key) {
            out += std::string(" ") + kKeys[std::clamp(s.a, 0L, kKeyCount - 1)].name;
            continue;
        }
        out += ' ';
        out += std::to_string(s.a);
        out += ' ';
        out += std::to_string(s.b);
        if (s.op == Op::Type || s.op == Op::Paste || s.op == Op::Drop || s.op == Op::ReaderInsert ||
            s.op == Op::ReaderReplace || s.op == Op::InputMethod || s.op == Op::MiddlePaste) {
            out += ' ';
            out += pieceName(s.piece);
        }
    }
    return out;
}

std::optional<Script> parseScript(std::string_view text)
{
    Script script;
    std::vector<std::string> statements(1);
    for (const char c : text) {
        if (c == ';' || c == '\n') {
            statements.emplace_back();
        } else {
            statements.back() += c;
        }
    }
    bool first = true;
    for (const std::string& statement : statements) {
        std::istringstream in(statement);
        std::string word;
        if (!(in >> word))
            continue;
        if (first) {
            first = false;
            if (word != "merge" && word != "text")
                return std::nullopt;
            script.merged = word == "merge";
            while (in >> word) {
                const auto piece = readPiece(word);
                if (!piece)
                    return std::nullopt;
                script.lines.push_back(*piece);
            }
            continue;
        }
        Step s;
        const auto op = std::find(std::begin(kOpNames), std::end(kOpNames), word);
        if (op == std::end(kOpNames))
            return std::nullopt;
        s.op = Op(op - std::begin(kOpNames));
        if (s.op == Op::Key) {
            in >> word;
            const auto key = std::find_if(std::begin(kKeys), std::end(kKeys),
                                          [&](const KeyDef& k) { return word == k.name; });
            if (key == std::end(kKeys))
                return std::nullopt;
            s.a = long(key - std::begin(kKeys));
        } else {
            if (!(in >> s.a >> s.b))
                return std::nullopt;
            if (in >> word) {
                const auto piece = readPiece(word);
                if (!piece)
                    return std::nullopt;
                s.piece = *piece;
            }
        }
        script.steps.push_back(s);
    }
    if (first)
        return std::nullopt;
    return script;
}

// ---------------------------------------------------------------------------------------------
// Running

namespace {

std::string escaped(std::string_view s, std::size_t limit = 160)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (out.size() > limit) {
            out += "...(" + std::to_string(s.size()) + " bytes)";
            break;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else
            out += char(c);
    }
    return out;
}

// Where two texts first differ, with a little of each around it.
std::string difference(std::string_view want, std::string_view got)
{
    std::size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i])
        ++i;
    const std::size_t from = i > 24 ? i - 24 : 0;
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(want.size()) + "/" +
           std::to_string(got.size()) + ": plain \"" + escaped(want.substr(from, 64)) + "\" text area \"" +
           escaped(got.substr(from, 64)) + "\"";
}

std::string documentOf(const QsciScintillaBase& editor)
{
    const long length = editor.SendScintilla(Sci::SCI_GETLENGTH);
    std::string text(std::size_t(length) + 1, '\0');
    editor.SendScintilla(Sci::SCI_GETTEXT, static_cast<unsigned long>(length + 1), text.data());
    text.resize(std::size_t(length));
    return text;
}

long plainLineCount(const QsciScintillaBase& editor)
{
    const long count = editor.SendScintilla(Sci::SCI_GETLINECOUNT);
    const long last = editor.SendScintilla(Sci::SCI_LINELENGTH, static_cast<unsigned long>(count - 1));
    return last == 0 ? count - 1 : count;
}

long utf16Length(std::string_view s)
{
    long units = 0;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        units += (c & 0xC0) != 0x80;
        units += c >= 0xF0;
    }
    return units;
}

bool isBoundary(std::string_view text, long p)
{
    if (p <= 0 || p >= long(text.size()))
        return p == 0 || p == long(text.size());
    if ((static_cast<unsigned char>(text[std::size_t(p)]) & 0xC0) == 0x80)
        return false;
    return !(text[std::size_t(p - 1)] == '\r' && text[std::size_t(p)] == '\n');
}

// The text area's own positions of a text position (with a soft break there, before it or,
// `after`, past it), and back.
long memoPosition(const TMemo& memo, long t, bool after)
{
    const qm::SoftBreaks& soft = memo.softBreaks();
    std::size_t k = 0;
    while (k < soft.count() && soft.at(k) < t + long(k))
        ++k;
    long p = t + long(k);
    if (after && k < soft.count() && soft.at(k) == p)
        ++p;
    return p;
}

long textPosition(const TMemo& memo, long p)
{
    return p - long(memo.softBreaks().before(p));
}

// The text area's invariants: every soft break a line feed of its own, between two bytes that
// are neither CR nor LF, in strictly increasing order; the text given out is the document
// without them.
std::optional<std::string> brokenInvariant(const TMemo& memo)
{
    const std::string document = documentOf(memo);
    const qm::SoftBreaks& soft = memo.softBreaks();
    std::string plain;
    long from = 0;
    for (std::size_t i = 0; i < soft.count(); ++i) {
        const long at = soft.at(i);
        const auto where = "soft break " + std::to_string(i) + " at " + std::to_string(at);
        if (i > 0 && at <= soft.at(i - 1))
            return where + " is not after the one before";
        if (at <= 0 || at + 1 >= long(document.size()))
            return where + " is at an end of the document of " + std::to_string(document.size());
        if (document[std::size_t(at)] != '\n')
            return where + " is no line feed";
        const char before = document[std::size_t(at - 1)], next = document[std::size_t(at + 1)];
        if (before == '\r' || before == '\n' || next == '\r' || next == '\n')
            return where + " is next to a line end: \"" +
                   escaped(std::string_view(document).substr(std::size_t(at - 1), 3)) + "\"";
        plain.append(document, std::size_t(from), std::size_t(at - from));
        from = at + 1;
    }
    plain.append(document, std::size_t(from));
    if (plain != memo.utf8Text())
        return "the text given out is not the document without its soft breaks: " +
               difference(plain, memo.utf8Text());
    return std::nullopt;
}

// The text area, with a way into what a drag started from it carries while the drag runs.
class DraggedMemo : public TMemo
{
public:
    std::function<void(QMimeData*)> whileDragging;

    // As the viewport's events come to the control (sending them to the viewport would ask
    // for a drag under way).
    bool toViewport(QEvent* event) { return viewportEvent(event); }

protected:
    QMimeData* toMimeData(const QByteArray& text, bool rectangular) const override
    {
        QMimeData* data = TMemo::toMimeData(text, rectangular);
        if (whileDragging)
            std::exchange(const_cast<DraggedMemo*>(this)->whileDragging, nullptr)(data);
        return data;
    }
};

constexpr const char* kClipboardMark = "<clipboard not set>";

class Runner
{
public:
    Runner(const Script& script, const Options& options) : script_(script), options_(options)
    {
        TMemo::setSwapBytes(options.swapBytes);
        // The text area's own check would stop the program at a slip; here it runs after every
        // step, so that the script can be made smaller and printed.
        TMemo::setCheckEveryChange(false);
        // The plain control is only shown where it is given the same mouse drags (with
        // rectangles): laying out its long lines to paint them is most of what a script costs.
        memo_.resize(480, 360);
        memo_.show();
        plain_.resize(480, 360);
        if (!options.noRectangles)
            plain_.show();
        // The plain control as the text area sets itself up: UTF-8, CR LF, nothing in the margins.
        plain_.setUtf8(true);
        plain_.setEolMode(QsciScintilla::EolWindows);
        const int margins = int(plain_.SendScintilla(Sci::SCI_GETMARGINS));
        for (int m = 0; m < margins; ++m)
            plain_.setMarginWidth(m, 0);
        plain_.setFolding(QsciScintilla::NoFoldStyle);
        plain_.setWrapMode(QsciScintilla::WrapNone);
        plain_.setAutoIndent(false);
        plain_.setBraceMatching(QsciScintilla::NoBraceMatch);
        plain_.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        plain_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Its long lines laid out once, not on every key.
        plain_.SendScintilla(Sci::SCI_SETLAYOUTCACHE, static_cast<unsigned long>(Sci::SC_CACHE_DOCUMENT));
        plain_.SendScintilla(Sci::SCI_SETSCROLLWIDTHTRACKING, 1);
        plain_.SendScintilla(Sci::SCI_SETSCROLLWIDTH, 1);
        plain_.SendScintilla(Sci::SCI_SETRECTANGULARSELECTIONMODIFIER,
                             memo_.SendScintilla(Sci::SCI_GETRECTANGULARSELECTIONMODIFIER));
        // Each script starts with the same clipboard.
        QApplication::clipboard()->setText(QStringLiteral("clipboard"));
        plain_.SendScintilla(Sci::SCI_SETMODEVENTMASK,
                             static_cast<unsigned long>(plain_.SendScintilla(Sci::SCI_GETMODEVENTMASK) |
                                                        Sci::SC_MOD_INSERTCHECK));
        QObject::connect(&plain_, &QsciScintillaBase::SCN_MODIFIED, &plain_,
                         [this](int, int type, const char*, int, int, int, int, int, int, int) {
                             if ((type & Sci::SC_MOD_INSERTCHECK) && plainAsGiven_) {
                                 const QByteArray given = *std::exchange(plainAsGiven_, std::nullopt);
                                 plain_.SendScintilla(Sci::SCI_CHANGEINSERTION,
                                                      static_cast<unsigned long>(given.size()),
                                                      given.constData());
                             }
                         });
        memo_.activateWindow();
        memo_.setFocus();
        // A short double-click time, waited out after every double or triple click, so that the
        // next press is a press of its own.
        QApplication::setDoubleClickInterval(kDoubleClickMs);
    }
    ~Runner()
    {
        QApplication::setDoubleClickInterval(doubleClickMs_);
        TMemo::setSwapBytes(TMemo::kDefaultSwapBytes);
        TMemo::setCheckEveryChange(checkingEveryChange_);
    }

    std::optional<Failure> run()
    {
        const std::string initial = initialText(script_);
        load(initial);
        if (auto failed = compare("after the text was put in"))
            return Failure{0, *failed};
        for (std::size_t i = 0; i < script_.steps.size(); ++i) {
            step_ = i;
            if (auto failed = perform(script_.steps[i]))
                return Failure{i, *failed};
            // QM_TEXT_AREA_TRACE: the text after each step, both sides.
            static const bool trace = qEnvironmentVariableIsSet("QM_TEXT_AREA_TRACE");
            if (trace)
                std::fprintf(
                    stderr,
                    "step %zu: plain %zu bytes caret %ld \"%s\"\n  text area %zu bytes caret %ld \"%s\"\n", i,
                    plainText().size(), plain_.SendScintilla(Sci::SCI_GETCURRENTPOS),
                    escaped(plainText(), 2000).c_str(), memo_.utf8Text().size(),
                    textPosition(memo_, memo_.SendScintilla(Sci::SCI_GETCURRENTPOS)),
                    escaped(memo_.utf8Text(), 2000).c_str());
            if (auto failed = compare(""))
                return Failure{i, *failed};
        }
        step_ = script_.steps.size();
        return finalUndoRedo(initial);
    }

private:
    QsciScintillaBase& plainBase() { return plain_; }

    void load(const std::string& text)
    {
        if (script_.merged) {
            auto replacement = memo_.beginReplacement();
            replacement->reserve(text.size());
            // In pieces, as a merge hands them over.
            for (std::size_t at = 0; at < text.size(); at += 1000)
                replacement->append(text.data() + at, std::min<std::size_t>(1000, text.size() - at));
            memo_.finishReplacement(std::move(replacement));
        } else {
            memo_.setUtf8Text(text);
        }
        plain_.SendScintilla(Sci::SCI_SETUNDOCOLLECTION, 0UL);
        plain_.SendScintilla(Sci::SCI_CLEARALL);
        plain_.SendScintilla(Sci::SCI_APPENDTEXT, static_cast<unsigned long>(text.size()), text.data());
        plain_.SendScintilla(Sci::SCI_EMPTYUNDOBUFFER);
        plain_.SendScintilla(Sci::SCI_SETUNDOCOLLECTION, 1UL);
        plain_.SendScintilla(Sci::SCI_GOTOPOS, 0UL);
        QCoreApplication::processEvents();
    }

    std::string plainText() const { return documentOf(plain_); }

    // A text position of the plain control's text from a raw one.
    long resolve(long raw)
    {
        const std::string text = plainText();
        const long length = long(text.size());
        const long how = raw & 3, far = (raw >> 2) & 0x3FFFFF;
        long t;
        if (how == 0)
            t = far % (length + 1);
        else if (how == 1)
            t = far % 8;
        else if (how == 2)
            t = length - far % 8;
        else if (memo_.softBreaks().count() > 0) {
            const std::size_t k = std::size_t(far) % memo_.softBreaks().count();
            t = textPosition(memo_, memo_.softBreaks().at(k)) + (far >> 8) % 5 - 2;
        } else
            t = far % (length + 1);
        t = std::clamp(t, 0L, length);
        while (!isBoundary(text, t))
            --t;
        return t;
    }

    long utf16Of(long t) { return utf16Length(std::string_view(plainText()).substr(0, std::size_t(t))); }

    QAccessibleInterface* reader() { return QAccessible::queryAccessibleInterface(&memo_); }

    static void processEvents() { QCoreApplication::processEvents(); }

    void keyTo(QWidget* widget, const KeyDef& key)
    {
        QTest::keyClick(widget, Qt::Key(key.key), key.modifiers);
        processEvents();
    }

    void setPlainSelection(long anchor, long caret)
    {
        plain_.SendScintilla(Sci::SCI_SETSEL, static_cast<unsigned long>(anchor), caret);
    }

    // The plain control's selection made the text area's, in text positions.
    void followMemo()
    {
        setPlainSelection(textPosition(memo_, memo_.SendScintilla(Sci::SCI_GETANCHOR)),
                          textPosition(memo_, memo_.SendScintilla(Sci::SCI_GETCURRENTPOS)));
    }

    bool streamSelection(const QsciScintillaBase& editor) const
    {
        return editor.SendScintilla(Sci::SCI_GETSELECTIONS) == 1 &&
               !editor.SendScintilla(Sci::SCI_SELECTIONISRECTANGLE);
    }

    static QString clipboardText() { return QApplication::clipboard()->text(); }
    static void markClipboard() { QApplication::clipboard()->setText(QString::fromLatin1(kClipboardMark)); }

    // Copy or cut: the plain control's command first, then the text area's key; both must put
    // the same text on the clipboard.
    std::optional<std::string> copyOrCut(const KeyDef& key, bool cut)
    {
        markClipboard();
        plain_.SendScintilla(cut ? Sci::SCI_CUT : Sci::SCI_COPY);
        const QString want = clipboardText();
        markClipboard();
        keyTo(&memo_, key);
        const QString got = clipboardText();
        if (got != want)
            return std::string(cut ? "cut" : "copied") + " \"" + escaped(got.toStdString()) +
                   "\" in place of \"" + escaped(want.toStdString()) + "\"";
        return std::nullopt;
    }

    // The plain control pastes the clipboard's text as it is, line ends included: QScintilla
    // makes every line end CR LF, and a stream's one insertion is given its bytes back when the
    // document checks it. A rectangle's rows (copied from the text: CR LF already) go in as
    // they are.
    // Without rectangles, a rectangle from another program goes in as a plain run of text.
    void plainPaste()
    {
        const bool rectangular =
            QApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("text/x-qscintilla-rectangular"));
        if (rectangular && options_.noRectangles) {
            plain_.SendScintilla(Sci::SCI_REPLACESEL, 0UL, clipboardText().toUtf8().constData());
            return;
        }
        if (!rectangular)
            plainAsGiven_ = clipboardText().toUtf8();
        plain_.SendScintilla(Sci::SCI_PASTE);
        plainAsGiven_.reset();
    }

    std::optional<std::string> pressKey(const KeyDef& key)
    {
        switch (key.kind) {
        case KeyKind::Command:
            plain_.SendScintilla(static_cast<unsigned int>(key.command));
            keyTo(&memo_, key);
            break;
        case KeyKind::Row: {
            keyTo(&memo_, key);
            const long caret = memo_.SendScintilla(Sci::SCI_GETCURRENTPOS);
            const long t = textPosition(memo_, caret);
            if (!isBoundary(plainText(), t))
                return "the caret went to " + std::to_string(caret) + ", text position " + std::to_string(t) +
                       ", which is no character's start";
            if (key.modifiers & kShift)
                setPlainSelection(plain_.SendScintilla(Sci::SCI_GETANCHOR), t);
            else
                setPlainSelection(t, t);
            break;
        }
        case KeyKind::Copy:
            return copyOrCut(key, false);
        case KeyKind::Cut:
            return copyOrCut(key, true);
        case KeyKind::Paste:
            plainPaste();
            keyTo(&memo_, key);
            break;
        case KeyKind::Undo:
            plain_.SendScintilla(Sci::SCI_UNDO);
            keyTo(&memo_, key);
            break;
        case KeyKind::Redo:
            plain_.SendScintilla(Sci::SCI_REDO);
            keyTo(&memo_, key);
            break;
        case KeyKind::Nothing:
            keyTo(&memo_, key);
            break;
        }
        return std::nullopt;
    }

    void type(const std::string& text)
    {
        const QString chars = QString::fromStdString(text);
        for (qsizetype i = 0; i < chars.size();) {
            const qsizetype n = chars[i].isHighSurrogate() && i + 1 < chars.size() ? 2 : 1;
            const QString ch = chars.mid(i, n);
            i += n;
            const bool ascii = n == 1 && ch[0].unicode() < 0x80;
            for (QWidget* editor : {static_cast<QWidget*>(&plain_), static_cast<QWidget*>(&memo_)}) {
                if (ascii)
                    QTest::keyClick(editor, ch[0].toLatin1());
                else
                    QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, ch, Qt::NoModifier);
                processEvents();
            }
        }
    }

    // The visible point of a text area position, scrolled into view; nothing when it cannot be
    // shown where it can be pointed at.
    static std::optional<QPoint> pointOf(QsciScintillaBase& editor, long p, bool scroll = true,
                                         bool close = true)
    {
        if (scroll)
            editor.SendScintilla(Sci::SCI_SCROLLRANGE, static_cast<unsigned long>(p), p);
        const QPoint point(int(editor.SendScintilla(Sci::SCI_POINTXFROMPOSITION, 0UL, p)),
                           int(editor.SendScintilla(Sci::SCI_POINTYFROMPOSITION, 0UL, p)) + 2);
        if (!editor.viewport()->rect().adjusted(0, 2, -2, -2).contains(point))
            return std::nullopt;
        // A drop goes by the nearest position, a row's end included; a press needs a character.
        if (editor.SendScintilla(close ? Sci::SCI_POSITIONFROMPOINTCLOSE : Sci::SCI_POSITIONFROMPOINT,
                                 static_cast<unsigned long>(point.x()), long(point.y())) != p)
            return std::nullopt;
        return point;
    }

    // Pressed at `from`, moved to `to` in steps, released there. Each press far from the last in
    // time, so that none is taken for a double click.
    static void mouseDrag(QsciScintillaBase& editor, QPoint from, QPoint to, Qt::KeyboardModifiers pressed,
                          Qt::KeyboardModifiers released)
    {
        static ulong time = 1000000;
        time += 100000;
        QWidget* viewport = editor.viewport();
        const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
                              Qt::KeyboardModifiers modifiers) {
            QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), button, buttons,
                              modifiers);
            event.setTimestamp(time += 50);
            QApplication::sendEvent(viewport, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, pressed);
        for (int k = 1; k <= 4; ++k)
            send(QEvent::MouseMove, from + (to - from) * k / 4, Qt::NoButton, Qt::LeftButton, pressed);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, released);
    }

    static void dropAt(DraggedMemo& editor, QPoint point, QMimeData* data, Qt::DropAction action,
                       Qt::KeyboardModifiers modifiers)
    {
        // The one action offered is the one proposed.
        QDragMoveEvent move(point, action, data, Qt::LeftButton, modifiers);
        editor.toViewport(&move);
        QDropEvent drop(QPointF(point), action, data, Qt::LeftButton, modifiers);
        editor.toViewport(&drop);
    }

    // Text dropped from another program: put in at the point, and selected.
    std::optional<std::string> dropFromOutside(const Step& s)
    {
        // Dropped on a rectangle, the control makes the rectangle again around what was dropped.
        if (!streamSelection(memo_))
            return std::nullopt;
        const long t = resolve(s.a);
        const auto point = pointOf(memo_, memoPosition(memo_, t, false));
        if (!point)
            return std::nullopt;
        settle();
        const std::string text = textOf(s.piece);
        QMimeData data;
        data.setText(QString::fromStdString(text));
        dropAt(memo_, *point, &data, Qt::CopyAction, Qt::NoModifier);
        processEvents();
        plain_.SendScintilla(Sci::SCI_BEGINUNDOACTION);
        plain_.SendScintilla(Sci::SCI_INSERTTEXT, static_cast<unsigned long>(t), text.c_str());
        setPlainSelection(t, t + long(text.size()));
        plain_.SendScintilla(Sci::SCI_ENDUNDOACTION);
        return std::nullopt;
    }

    // The selection dragged to another place in the text, moved or (Ctrl) copied. As the
    // control drops it: nothing when dropped inside the selection (or, moved, at its edge), else
    // the dragged text taken out (when moved) and put in at the point, and selected.
    std::optional<std::string> dragSelection(const Step& s)
    {
        if (!streamSelection(memo_))
            return std::nullopt;
        const long anchor = memo_.SendScintilla(Sci::SCI_GETANCHOR),
                   caret = memo_.SendScintilla(Sci::SCI_GETCURRENTPOS);
        const long from = std::min(anchor, caret), to = std::max(anchor, caret);
        if (memo_.caretInText() == memo_.anchorInText())
            return std::nullopt;
        const bool copy = s.b & 1;
        // Mostly near the selection, where both can be seen at once.
        long t = resolve(s.a);
        if ((s.a & 3) == 0) {
            const std::string text = plainText();
            t = std::clamp(textPosition(memo_, from) + (s.a >> 2) % 161 - 80, 0L, long(text.size()));
            while (!isBoundary(text, t))
                --t;
        }
        // b's bit 1: at one of the selection's own edges; bit 2: from a soft break's far side.
        if (s.b & 2)
            t = textPosition(memo_, (s.a >> 2) & 1 ? to : from);
        const long target = memoPosition(memo_, t, s.b & 4);
        // Pressed inside the selection's first character (a character of one or more bytes).
        const long grip = memo_.softBreaks().isBreak(from) ? from + 1 : from;
        if (grip >= to)
            return std::nullopt;
        // Both in view, where they can be.
        memo_.SendScintilla(Sci::SCI_SCROLLRANGE, static_cast<unsigned long>(target), grip);
        auto gripPoint = pointOf(memo_, grip, false);
        if (gripPoint)
            *gripPoint += QPoint(1, 0);
        const auto targetPoint = pointOf(memo_, target, false, false);
        if (!gripPoint || !targetPoint)
            return std::nullopt;
        if ((*targetPoint - *gripPoint).manhattanLength() <= QApplication::startDragDistance() + 2)
            return std::nullopt;
        const long pFrom = textPosition(memo_, from), pTo = textPosition(memo_, to);
        const Qt::KeyboardModifiers modifiers = copy ? kCtrl : kNone;
        bool dropped = false;
        settle();
        memo_.whileDragging = [&](QMimeData* data) {
            dropped = true;
            dropAt(memo_, *targetPoint, data, copy ? Qt::CopyAction : Qt::MoveAction, modifiers);
        };
        mouseDrag(memo_, *gripPoint, *targetPoint, kNone, modifiers);
        memo_.whileDragging = nullptr;
        processEvents();
        if (!dropped)
            return "a drag from inside the selection did not start";

        const std::string text = plainText().substr(std::size_t(pFrom), std::size_t(pTo - pFrom));
        const bool inside = t >= pFrom && t <= pTo, onEdge = t == pFrom || t == pTo;
        if (inside && !(onEdge && copy)) {
            setPlainSelection(t, t);
            return std::nullopt;
        }
        plain_.SendScintilla(Sci::SCI_BEGINUNDOACTION);
        long at = t;
        if (!copy) {
            plain_.SendScintilla(Sci::SCI_SETTARGETRANGE, static_cast<unsigned long>(pFrom), pTo);
            plain_.SendScintilla(Sci::SCI_REPLACETARGET, 0UL, "");
            if (t > pFrom)
                at -= pTo - pFrom;
        }
        plain_.SendScintilla(Sci::SCI_INSERTTEXT, static_cast<unsigned long>(at), text.c_str());
        setPlainSelection(at, at + long(text.size()));
        plain_.SendScintilla(Sci::SCI_ENDUNDOACTION);
        return std::nullopt;
    }

    // A mouse drag with a modifier, on both controls alike; only where they lay the text out
    // alike (no soft breaks). Without rectangles, Ctrl and Alt make a plain drag (Shift still
    // extends the selection), and the plain control is given it so. Either control may scroll
    // while the caret follows the mouse, so the button may be let go over another position than
    // the one it was moved to: the text area must select what the plain control selects.
    std::optional<std::string> rectangle(const Step& s)
    {
        if (!memo_.softBreaks().empty())
            return std::nullopt;
        const Qt::KeyboardModifiers modifiers =
            kDragModifiers[std::clamp((s.b >> 24) & 0xFF, 0L, kDragModifierCount - 1)];
        const Qt::KeyboardModifiers plainModifiers =
            options_.noRectangles ? modifiers & ~(kCtrl | kAlt) : modifiers;
        const long a = resolve(s.a), b = resolve(s.b & 0xFFFFFF);
        for (QsciScintillaBase* editor : {static_cast<QsciScintillaBase*>(&memo_), &plainBase()}) {
            editor->SendScintilla(Sci::SCI_SETEMPTYSELECTION, static_cast<unsigned long>(a));
            editor->SendScintilla(Sci::SCI_SETFIRSTVISIBLELINE, 0UL);
            editor->SendScintilla(Sci::SCI_SETXOFFSET, 0UL);
        }
        std::optional<QPoint> points[2][2];
        for (int e = 0; e < 2; ++e) {
            QsciScintillaBase& editor = e == 0 ? static_cast<QsciScintillaBase&>(memo_) : plainBase();
            // Both in view at once: scrolled to the first, the second must be seen too.
            points[e][0] = pointOf(editor, a);
            points[e][1] = pointOf(editor, b, false);
        }
        if (!points[0][0] || !points[0][1] || points[0][0] != points[1][0] || points[0][1] != points[1][1] ||
            points[0][0] == points[0][1])
            return std::nullopt;
        settle();
        mouseDrag(memo_, *points[0][0], *points[0][1], modifiers, modifiers);
        processEvents();
        mouseDrag(plainBase(), *points[0][0], *points[0][1], plainModifiers, plainModifiers);
        processEvents();
        if (options_.noRectangles) {
            if (!streamSelection(memo_))
                return "a mouse drag made " + std::to_string(memo_.SendScintilla(Sci::SCI_GETSELECTIONS)) +
                       " selections, rectangular " +
                       std::to_string(memo_.SendScintilla(Sci::SCI_SELECTIONISRECTANGLE));
            const long anchor = textPosition(memo_, memo_.SendScintilla(Sci::SCI_GETANCHOR));
            const long caret = textPosition(memo_, memo_.SendScintilla(Sci::SCI_GETCURRENTPOS));
            const long plainAnchor = plain_.SendScintilla(Sci::SCI_GETANCHOR),
                       plainCaret = plain_.SendScintilla(Sci::SCI_GETCURRENTPOS);
            if (anchor != plainAnchor || caret != plainCaret)
                return "a mouse drag from " + std::to_string(a) + " to " + std::to_string(b) + " selected " +
                       std::to_string(anchor) + " to " + std::to_string(caret) + ", the plain control " +
                       std::to_string(plainAnchor) + " to " + std::to_string(plainCaret) + " (scrolled by " +
                       std::to_string(memo_.SendScintilla(Sci::SCI_GETXOFFSET)) + " and " +
                       std::to_string(plain_.SendScintilla(Sci::SCI_GETXOFFSET)) + " pixels)";
        }
        return std::nullopt;
    }

    static constexpr int kDoubleClickMs = 40;
    // (Both the text area and QScintilla tell a triple click by a timer started at the double
    // click: the presses of a triple click are sent with no event handled between them, and the
    // timers run out in settle().)

    // After a double or triple click, until a press is no longer taken for a further click.
    void settle()
    {
        if (!lastClicks_.isValid())
            return;
        // Events are handled once more after the wait: QTest::qWait may end after a sleep
        // without handling the timers that ran out meanwhile, as it does on a busy machine.
        while (lastClicks_.elapsed() < kDoubleClickMs + 15)
            QTest::qWait(5);
        QCoreApplication::processEvents();
        lastClicks_.invalidate();
    }

    // A mouse event to the text area's viewport, far in time from the last one unless `soon`.
    void mouseEvent(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
                    Qt::KeyboardModifiers modifiers, bool soon = false)
    {
        static ulong time = 5000000;
        time += soon ? 10 : 100000;
        QWidget* viewport = memo_.viewport();
        QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), button, buttons, modifiers);
        event.setTimestamp(time);
        QApplication::sendEvent(viewport, &event);
    }

    // A press and release at a text position (on a soft break's far side when asked): the caret
    // goes there, or with Shift the selection is extended to it; Ctrl and Alt make no rectangle.
    std::optional<std::string> click(const Step& s)
    {
        const long t = resolve(s.a);
        const Qt::KeyboardModifiers modifiers[] = {kNone, kShift, kCtrl, kAlt};
        const Qt::KeyboardModifiers held = modifiers[s.b & 3];
        const auto point = pointOf(memo_, memoPosition(memo_, t, s.b & 4));
        if (!point)
            return std::nullopt;
        settle();
        const long plainAnchor = plain_.SendScintilla(Sci::SCI_GETANCHOR);
        // A press inside the selection may start a drag; released where it was pressed, it puts
        // the caret there as any press does.
        mouseEvent(QEvent::MouseButtonPress, *point, Qt::LeftButton, Qt::LeftButton, held);
        mouseEvent(QEvent::MouseButtonRelease, *point, Qt::LeftButton, Qt::NoButton, held, true);
        processEvents();
        if (held & kShift)
            setPlainSelection(plainAnchor, t);
        else
            setPlainSelection(t, t);
        return std::nullopt;
    }

    // A double click selects the run of one class of characters around the character pressed
    // on, a triple click its whole line with the line end: as the control does it in the text.
    std::optional<std::string> clicks(const Step& s, int count)
    {
        const std::string text = plainText();
        const long t = resolve(s.a);
        if (t >= long(text.size()) || text[std::size_t(t)] == '\r' || text[std::size_t(t)] == '\n')
            return std::nullopt;
        const long p = memoPosition(memo_, t, true);
        const auto point = pointOf(memo_, p);
        if (!point)
            return std::nullopt;
        // Inside the character, on its left half.
        const QPoint at = *point + QPoint(1, 0);
        if (memo_.SendScintilla(Sci::SCI_POSITIONFROMPOINT, static_cast<unsigned long>(at.x()),
                                long(at.y())) != p)
            return std::nullopt;
        settle();
        mouseEvent(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, kNone);
        mouseEvent(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, kNone, true);
        mouseEvent(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton, kNone, true);
        mouseEvent(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, kNone, true);
        if (count == 3) {
            mouseEvent(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, kNone, true);
            mouseEvent(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, kNone, true);
        }
        lastClicks_.start();
        processEvents();
        if (count == 2) {
            const long after = plain_.SendScintilla(Sci::SCI_POSITIONAFTER, static_cast<unsigned long>(t));
            setPlainSelection(
                plain_.SendScintilla(Sci::SCI_WORDSTARTPOSITION, static_cast<unsigned long>(after), 0L),
                plain_.SendScintilla(Sci::SCI_WORDENDPOSITION, static_cast<unsigned long>(t), 0L));
        } else {
            const long line = plain_.SendScintilla(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(t));
            setPlainSelection(
                plain_.SendScintilla(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line)),
                plain_.SendScintilla(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line + 1)));
        }
        return std::nullopt;
    }

    // Which of the menu's actions are enabled, named and in order.
    static std::string enabledActions(QMenu& menu)
    {
        std::string on;
        for (QAction* action : menu.actions())
            if (!action->isSeparator() && action->isEnabled())
                on += action->text().remove(u'&').toStdString() + ",";
        return on;
    }

    // The context menu, against a plain control's: the same actions enabled; the one chosen
    // done in both.
    std::optional<std::string> menu(const Step& s)
    {
        const std::string name = kMenuActions[std::clamp(s.a, 0L, kMenuActionCount - 1)];
        const std::unique_ptr<QMenu> mine(memo_.createContextMenu());
        // As a plain control's menu enables them (asked of the control itself: the hidden plain
        // control's own menu goes by what it last painted).
        const bool selected = !plain_.SendScintilla(Sci::SCI_GETSELECTIONEMPTY);
        const bool enabled[] = {bool(plain_.SendScintilla(Sci::SCI_CANUNDO)),
                                bool(plain_.SendScintilla(Sci::SCI_CANREDO)),
                                selected,
                                selected,
                                bool(plain_.SendScintilla(Sci::SCI_CANPASTE)),
                                selected,
                                plain_.SendScintilla(Sci::SCI_GETLENGTH) != 0};
        std::string plainEnabled;
        for (long k = 0; k < kMenuActionCount; ++k)
            if (enabled[k])
                plainEnabled += std::string(kMenuActions[k]) + ",";
        if (enabledActions(*mine) != plainEnabled)
            return "the menu enables " + enabledActions(*mine) + " in place of " + plainEnabled;
        QAction* chosen = nullptr;
        for (QAction* action : mine->actions())
            if (action->text().remove(u'&').toStdString() == name)
                chosen = action;
        if (!chosen)
            return "the menu has no " + name;
        if (!chosen->isEnabled())
            return std::nullopt;
        const bool copies = name == "Cut" || name == "Copy";
        if (copies)
            markClipboard();
        if (name == "Undo")
            plain_.SendScintilla(Sci::SCI_UNDO);
        else if (name == "Redo")
            plain_.SendScintilla(Sci::SCI_REDO);
        else if (name == "Cut")
            plain_.SendScintilla(Sci::SCI_CUT);
        else if (name == "Copy")
            plain_.SendScintilla(Sci::SCI_COPY);
        else if (name == "Paste")
            plainPaste();
        else if (name == "Delete")
            plain_.SendScintilla(Sci::SCI_CLEAR);
        else
            plain_.SendScintilla(Sci::SCI_SELECTALL);
        const QString want = clipboardText();
        if (copies)
            markClipboard();
        chosen->trigger();
        processEvents();
        if (copies && clipboardText() != want)
            return "the menu's " + name + " put \"" + escaped(clipboardText().toStdString()) +
                   "\" in place of \"" + escaped(want.toStdString()) + "\"";
        return std::nullopt;
    }

    // The selection dragged out to another program: what is dragged is the selected text; moved,
    // it goes as Delete takes it.
    std::optional<std::string> dragOut(const Step& s)
    {
        if (!streamSelection(memo_))
            return std::nullopt;
        const long from = memo_.SendScintilla(Sci::SCI_GETSELECTIONSTART),
                   to = memo_.SendScintilla(Sci::SCI_GETSELECTIONEND);
        if (memo_.caretInText() == memo_.anchorInText())
            return std::nullopt;
        // Pressed on the selection's first character, inside it.
        const long grip = memo_.softBreaks().isBreak(from) ? from + 1 : from;
        if (grip >= to)
            return std::nullopt;
        const auto point = pointOf(memo_, grip);
        if (!point)
            return std::nullopt;
        const QPoint at = *point + QPoint(1, 0);
        const bool move = !(s.b & 1);
        settle();
        std::optional<QString> dragged;
        qm::DragRun::setHandler([&](QMimeData* data) {
            dragged = data->text();
            return qm::DragOutcome{move ? Qt::MoveAction : Qt::CopyAction, false};
        });
        mouseEvent(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, kNone);
        mouseEvent(QEvent::MouseMove, at + QPoint(QApplication::startDragDistance() + 8, 0), Qt::NoButton,
                   Qt::LeftButton, kNone, true);
        mouseEvent(QEvent::MouseButtonRelease, at + QPoint(QApplication::startDragDistance() + 8, 0),
                   Qt::LeftButton, Qt::NoButton, kNone, true);
        qm::DragRun::setHandler(nullptr);
        processEvents();
        const long a = plain_.SendScintilla(Sci::SCI_GETSELECTIONSTART),
                   b = plain_.SendScintilla(Sci::SCI_GETSELECTIONEND);
        const std::string want = plainText().substr(std::size_t(a), std::size_t(b - a));
        if (!dragged)
            return std::string("a press inside the selection and a move started no drag");
        if (dragged->toStdString() != want)
            return "dragged \"" + escaped(dragged->toStdString()) + "\" in place of \"" + escaped(want) +
                   "\"";
        if (move)
            plain_.SendScintilla(Sci::SCI_CLEAR);
        return std::nullopt;
    }

    // The middle button pastes the X selection where it is pressed. Where the window system has
    // none (offscreen), the text area's seam stands in for it; a plain control has no such seam,
    // so its side is made by hand, as its own press would make it.
    std::optional<std::string> middlePaste(const Step& s)
    {
        QClipboard* clipboard = QApplication::clipboard();
        const long t = resolve(s.a);
        const auto point = pointOf(memo_, memoPosition(memo_, t, false));
        if (!point)
            return std::nullopt;
        settle();
        const std::string text = textOf(s.piece);
        QMimeData selection;
        if (clipboard->supportsSelection()) {
            clipboard->setText(QString::fromStdString(text), QClipboard::Selection);
        } else {
            selection.setText(QString::fromStdString(text));
            qm::SelectionToPaste::setHandler(
                [&selection](const int&) -> const QMimeData* { return &selection; });
        }
        mouseEvent(QEvent::MouseButtonPress, *point, Qt::MiddleButton, Qt::MiddleButton, kNone);
        mouseEvent(QEvent::MouseButtonRelease, *point, Qt::MiddleButton, Qt::NoButton, kNone, true);
        qm::SelectionToPaste::setHandler(nullptr);
        processEvents();
        setPlainSelection(t, t);
        plainAsGiven_ = QByteArray::fromStdString(text);
        plain_.SendScintilla(Sci::SCI_REPLACESEL, 0UL, text.c_str());
        plainAsGiven_.reset();
        return std::nullopt;
    }

    QAccessibleEditableTextInterface* editable()
    {
        QAccessibleInterface* iface = reader();
        return iface ? iface->editableTextInterface() : nullptr;
    }

    void plainReplace(long from, long to, const std::string& text)
    {
        plain_.SendScintilla(Sci::SCI_SETTARGETRANGE, static_cast<unsigned long>(std::min(from, to)),
                             std::max(from, to));
        plain_.SendScintilla(Sci::SCI_REPLACETARGET, static_cast<unsigned long>(text.size()), text.c_str());
    }

    std::optional<std::string> perform(const Step& s)
    {
        switch (s.op) {
        case Op::Key:
            return pressKey(kKeys[std::clamp(s.a, 0L, kKeyCount - 1)]);
        case Op::Type:
            type(textOf(s.piece));
            return std::nullopt;
        case Op::Undo:
        case Op::Redo:
            for (long i = 0; i < std::clamp(s.a, 1L, 50L); ++i) {
                const bool undo = s.op == Op::Undo;
                plain_.SendScintilla(undo ? Sci::SCI_UNDO : Sci::SCI_REDO);
                if (s.b & 1)
                    undo ? memo_.undo() : memo_.redo();
                else
                    keyTo(&memo_, kKeys[keyNamed(undo ? "Ctrl+Z" : "Ctrl+Y")]);
                processEvents();
                if (i + 1 < s.a)
                    if (auto failed = compare(undo ? "within the undo burst" : "within the redo burst"))
                        return failed;
            }
            return std::nullopt;
        case Op::Select: {
            const long a = resolve(s.a & 0xFFFFFF), b = resolve(s.b & 0xFFFFFF);
            memo_.SendScintilla(Sci::SCI_SETSEL,
                                static_cast<unsigned long>(memoPosition(memo_, a, (s.a >> 24) & 1)),
                                memoPosition(memo_, b, (s.b >> 24) & 1));
            setPlainSelection(a, b);
            processEvents();
            return std::nullopt;
        }
        case Op::Paste: {
            auto* data = new QMimeData;
            data->setText(QString::fromStdString(textOf(s.piece)));
            // b 3: a rectangle copied in another editor.
            if (s.b == 3 && options_.noRectangles) {
                data->setData(QStringLiteral("text/x-qscintilla-rectangular"), QByteArray());
                data->setData(QStringLiteral("MSDEVColumnSelect"), QByteArray());
            }
            QApplication::clipboard()->setMimeData(data);
            plainPaste();
            if (s.b % 3 == 2)
                memo_.paste();
            else
                keyTo(&memo_, kKeys[keyNamed(s.b % 3 == 0 ? "Ctrl+V" : "Shift+Insert")]);
            processEvents();
            return std::nullopt;
        }
        case Op::Drop:
            return dropFromOutside(s);
        case Op::Drag:
            return dragSelection(s);
        case Op::Rectangle:
            return rectangle(s);
        case Op::ReaderInsert: {
            const long t = resolve(s.a);
            const std::string text = textOf(s.piece);
            if (auto* e = editable())
                e->insertText(int(utf16Of(t)), QString::fromStdString(text));
            else
                return std::string("the text area has no editable text interface");
            processEvents();
            // A reader's edit is a step of its own to undo: it joins neither typing nor another edit.
            plain_.SendScintilla(Sci::SCI_BEGINUNDOACTION);
            plain_.SendScintilla(Sci::SCI_INSERTTEXT, static_cast<unsigned long>(t), text.c_str());
            plain_.SendScintilla(Sci::SCI_ENDUNDOACTION);
            return std::nullopt;
        }
        case Op::ReaderDelete:
        case Op::ReaderReplace: {
            const long a = resolve(s.a), b = resolve(s.b);
            const std::string text = s.op == Op::ReaderReplace ? textOf(s.piece) : std::string();
            auto* e = editable();
            if (!e)
                return std::string("the text area has no editable text interface");
            if (s.op == Op::ReaderDelete)
                e->deleteText(int(utf16Of(a)), int(utf16Of(b)));
            else
                e->replaceText(int(utf16Of(a)), int(utf16Of(b)), QString::fromStdString(text));
            processEvents();
            plain_.SendScintilla(Sci::SCI_BEGINUNDOACTION);
            plainReplace(a, b, text);
            plain_.SendScintilla(Sci::SCI_ENDUNDOACTION);
            return std::nullopt;
        }
        case Op::ReaderSelect: {
            const long a = resolve(s.a), b = resolve(s.b);
            QAccessibleInterface* iface = reader();
            if (!iface || !iface->textInterface())
                return std::string("the text area has no text interface");
            iface->textInterface()->setSelection(0, int(utf16Of(a)), int(utf16Of(b)));
            processEvents();
            setPlainSelection(a, b);
            return std::nullopt;
        }
        case Op::InputMethod:
            return inputMethod(s);
        case Op::Click:
            return click(s);
        case Op::DoubleClick:
        case Op::TripleClick:
            return clicks(s, s.op == Op::DoubleClick ? 2 : 3);
        case Op::Menu:
            return menu(s);
        case Op::DragOut:
            return dragOut(s);
        case Op::MiddlePaste:
            return middlePaste(s);
        case Op::Ops:
            break;
        }
        return std::nullopt;
    }

    // The same input method events to both: the pre-edit text is put into the document to be
    // shown and taken out again at the next event; the committed text goes in a character at a
    // time. While a pre-edit is shown both must hold the same text too.
    std::optional<std::string> inputMethod(const Step& s)
    {
        const QString committed = QString::fromStdString(textOf(s.piece));
        QString letters;
        for (qsizetype i = 0; i < committed.size(); ++i)
            letters += QLatin1Char("zhongwen"[i % 8]);
        // A pre-edit that starts and ends with a line end, at a soft break, takes the soft break's
        // place as a step to undo of its own (the control deletes what is selected ahead of a
        // pre-edit for good): the text stays exact, the steps to undo do not. No input method
        // shows a line end in its pre-edit, so the scripts never make one.
        const auto firstHalf = [](const QString& text) {
            qsizetype half = std::max<qsizetype>(1, text.size() / 2);
            if (half < text.size() && text[half].isLowSurrogate())
                ++half;
            return text.left(half);
        };
        const auto endsBothWays = [](const QString& text) {
            const auto lineEnd = [](QChar c) { return c == u'\r' || c == u'\n'; };
            return lineEnd(text.front()) && lineEnd(text.back());
        };
        const bool lineEndPreedit = endsBothWays(committed) || endsBothWays(firstHalf(committed));
        const QString preedit = (s.a & 4) && !lineEndPreedit ? committed : letters;
        // Each control is given an event of its own, made alike.
        const auto send = [this](const QString& text, int cursor, const QString& commit) {
            for (QWidget* editor : {static_cast<QWidget*>(&plain_), static_cast<QWidget*>(&memo_)}) {
                QList<QInputMethodEvent::Attribute> attributes;
                if (!text.isEmpty())
                    attributes.push_back({QInputMethodEvent::Cursor, cursor, 1});
                QInputMethodEvent event(text, attributes);
                if (!commit.isEmpty())
                    event.setCommitString(commit);
                QApplication::sendEvent(editor, &event);
            }
            processEvents();
        };
        const auto show = [&](const QString& text) -> std::optional<std::string> {
            qsizetype cursor = qsizetype(s.b) % (text.size() + 1);
            if (cursor > 0 && cursor < text.size() && text[cursor].isLowSurrogate())
                --cursor;
            send(text, int(cursor), QString());
            return compare("while a pre-edit is shown");
        };
        const int how = int(s.a & 3);
        if (how == 3) {
            if (auto failed = show(firstHalf(preedit)))
                return failed;
        }
        if (how != 0) {
            if (auto failed = show(preedit))
                return failed;
        }
        send(QString(), 0, how == 2 ? QString() : committed);
        return std::nullopt;
    }

    std::optional<std::string> compare(const std::string& when)
    {
        const auto fail = [&](const std::string& what) -> std::optional<std::string> {
            return what + (when.empty() ? "" : " (" + when + ")");
        };
        if (const QString broken = memo_.checkPositions(); !broken.isEmpty())
            return fail("invariant: " + broken.toStdString());
        if (auto broken = brokenInvariant(memo_))
            return fail("invariant: " + *broken);
        const std::string want = plainText();
        const std::string_view got = memo_.utf8Text();
        if (got != want)
            return fail("text: " + difference(want, got));
        const long caret = textPosition(memo_, memo_.SendScintilla(Sci::SCI_GETCURRENTPOS));
        const long anchor = textPosition(memo_, memo_.SendScintilla(Sci::SCI_GETANCHOR));
        const long plainCaret = plain_.SendScintilla(Sci::SCI_GETCURRENTPOS);
        const long plainAnchor = plain_.SendScintilla(Sci::SCI_GETANCHOR);
        if (caret != memo_.caretInText() || anchor != memo_.anchorInText())
            return fail("the text area puts its caret at " + std::to_string(memo_.caretInText()) +
                        " and anchor at " + std::to_string(memo_.anchorInText()) + ", its soft breaks at " +
                        std::to_string(caret) + " and " + std::to_string(anchor));
        if (caret != plainCaret || anchor != plainAnchor)
            return fail("selection: anchor " + std::to_string(anchor) + " caret " + std::to_string(caret) +
                        " in place of anchor " + std::to_string(plainAnchor) + " caret " +
                        std::to_string(plainCaret) + " (text positions)");
        const long selections = memo_.SendScintilla(Sci::SCI_GETSELECTIONS);
        const long rectangular = memo_.SendScintilla(Sci::SCI_SELECTIONISRECTANGLE);
        if (selections != plain_.SendScintilla(Sci::SCI_GETSELECTIONS) ||
            rectangular != plain_.SendScintilla(Sci::SCI_SELECTIONISRECTANGLE))
            return fail("selections: " + std::to_string(selections) + " (rectangular " +
                        std::to_string(rectangular) + ") in place of " +
                        std::to_string(plain_.SendScintilla(Sci::SCI_GETSELECTIONS)));
        for (long n = 0; n < selections; ++n) {
            const auto un = static_cast<unsigned long>(n);
            const long c = textPosition(memo_, memo_.SendScintilla(Sci::SCI_GETSELECTIONNCARET, un));
            const long a = textPosition(memo_, memo_.SendScintilla(Sci::SCI_GETSELECTIONNANCHOR, un));
            if (c != plain_.SendScintilla(Sci::SCI_GETSELECTIONNCARET, un) ||
                a != plain_.SendScintilla(Sci::SCI_GETSELECTIONNANCHOR, un) ||
                memo_.SendScintilla(Sci::SCI_GETSELECTIONNCARETVIRTUALSPACE, un) !=
                    plain_.SendScintilla(Sci::SCI_GETSELECTIONNCARETVIRTUALSPACE, un))
                return fail("selection " + std::to_string(n) + " differs");
        }
        const long lines = long(memo_.lineCount()), plainLines = plainLineCount(plain_);
        if (lines != plainLines)
            return fail("line count " + std::to_string(lines) + " in place of " + std::to_string(plainLines));
        const bool canUndo = memo_.SendScintilla(Sci::SCI_CANUNDO),
                   canRedo = memo_.SendScintilla(Sci::SCI_CANREDO);
        if (canUndo != bool(plain_.SendScintilla(Sci::SCI_CANUNDO)) ||
            canRedo != bool(plain_.SendScintilla(Sci::SCI_CANREDO)))
            return fail(std::string("can undo ") + (canUndo ? "yes" : "no") + ", can redo " +
                        (canRedo ? "yes" : "no") + ", unlike the plain control");
        if (QAccessibleInterface* iface = reader(); iface && iface->textInterface()) {
            QAccessibleTextInterface* text = iface->textInterface();
            const long units = utf16Length(want);
            if (text->characterCount() != units)
                return fail("a reader counts " + std::to_string(text->characterCount()) +
                            " characters in place of " + std::to_string(units));
            if (text->cursorPosition() != utf16Of(plainCaret))
                return fail("a reader's caret is at " + std::to_string(text->cursorPosition()) +
                            " in place of " + std::to_string(utf16Of(plainCaret)));
            if (text->text(0, int(units)) != QString::fromStdString(want))
                return fail("a reader reads another text");
        }
        return std::nullopt;
    }

    std::optional<Failure> finalUndoRedo(const std::string& initial)
    {
        const std::string last = plainText();
        const bool redoable = plain_.SendScintilla(Sci::SCI_CANREDO);
        const auto failure = [&](const std::string& what) { return Failure{script_.steps.size(), what}; };
        for (int i = 0; i < 100000 && plain_.SendScintilla(Sci::SCI_CANUNDO); ++i) {
            plain_.SendScintilla(Sci::SCI_UNDO);
            memo_.undo();
            processEvents();
            if (auto failed = compare("undoing all, undo " + std::to_string(i + 1)))
                return failure(*failed);
        }
        if (memo_.utf8Text() != initial)
            return failure("undoing all did not give the text put in back: " +
                           difference(initial, memo_.utf8Text()));
        for (int i = 0; i < 100000 && plain_.SendScintilla(Sci::SCI_CANREDO); ++i) {
            plain_.SendScintilla(Sci::SCI_REDO);
            memo_.redo();
            processEvents();
            if (auto failed = compare("redoing all, redo " + std::to_string(i + 1)))
                return failure(*failed);
        }
        if (!redoable && memo_.utf8Text() != last)
            return failure("redoing all did not give the last text back: " +
                           difference(last, memo_.utf8Text()));
        return std::nullopt;
    }

    const Script& script_;
    const Options& options_;
    DraggedMemo memo_;
    QsciScintilla plain_;
    std::size_t step_ = 0;
    std::optional<QByteArray> plainAsGiven_;
    const bool checkingEveryChange_ = TMemo::checkingEveryChange();
    const int doubleClickMs_ = QApplication::doubleClickInterval();
    QElapsedTimer lastClicks_;
};

} // namespace

std::optional<Failure> runScript(const Script& script, const Options& options)
{
    Runner runner(script, options);
    return runner.run();
}

Script shrink(const Script& script, const Options& options, double seconds)
{
    QElapsedTimer timer;
    timer.start();
    Script best = script;
    // The same kind of failure: the words before the first colon.
    const auto kindOf = [](const std::optional<Failure>& f) {
        return f ? f->what.substr(0, f->what.find(':')) : "";
    };
    const std::string kind = kindOf(runScript(script, options));
    const auto fails = [&](const Script& s) { return kindOf(runScript(s, options)) == kind; };
    const auto inTime = [&] { return timer.elapsed() < qint64(seconds * 1000); };
    // Steps after the failing one play no part.
    if (const auto failure = runScript(best, options); failure && failure->step + 1 < best.steps.size())
        best.steps.resize(failure->step + 1);
    bool progress = true;
    while (progress && inTime()) {
        progress = false;
        // Leave out runs of steps, long ones first.
        for (std::size_t chunk = std::max<std::size_t>(1, best.steps.size() / 2); chunk >= 1 && inTime();
             chunk /= 2) {
            for (std::size_t at = 0; at < best.steps.size() && inTime();) {
                Script trial = best;
                trial.steps.erase(trial.steps.begin() + long(at),
                                  trial.steps.begin() + long(std::min(at + chunk, trial.steps.size())));
                if (fails(trial)) {
                    best = std::move(trial);
                    progress = true;
                } else {
                    at += chunk;
                }
            }
            if (chunk == 1)
                break;
        }
        // Leave out lines of the text.
        for (std::size_t at = 0; at < best.lines.size() && best.lines.size() > 1 && inTime();) {
            Script trial = best;
            trial.lines.erase(trial.lines.begin() + long(at));
            if (fails(trial)) {
                best = std::move(trial);
                progress = true;
            } else {
                ++at;
            }
        }
        // Shorter lines and pieces, fewer undos in a burst.
        const auto shorten = [&](const std::function<long*(Script&, std::size_t)>& get, std::size_t count) {
            for (std::size_t i = 0; i < count && inTime(); ++i) {
                for (;;) {
                    Script smaller = best;
                    long* v = get(smaller, i);
                    if (!v || *v <= 1)
                        break;
                    *v = *v > 600 ? std::max(600L, *v - (*v - 500) / 2) : *v / 2;
                    if (*v == *get(best, i) || !fails(smaller) || !inTime())
                        break;
                    best = std::move(smaller);
                    progress = true;
                }
            }
        };
        shorten([](Script& s, std::size_t i) { return &s.lines[i].length; }, best.lines.size());
        shorten(
            [](Script& s, std::size_t i) -> long* {
                Step& st = s.steps[i];
                if (st.op == Op::Undo || st.op == Op::Redo)
                    return &st.a;
                if (st.op == Op::Type || st.op == Op::Paste || st.op == Op::Drop ||
                    st.op == Op::ReaderInsert || st.op == Op::ReaderReplace || st.op == Op::InputMethod ||
                    st.op == Op::MiddlePaste)
                    return &st.piece.length;
                return nullptr;
            },
            best.steps.size());
    }
    return best;
}

} // namespace qm::test
