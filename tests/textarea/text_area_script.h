// SPDX-License-Identifier: GPL-3.0-or-later
// Edit scripts for the text area, run against a plain editor control that is given the same
// operations: no soft breaks, no documents swapped, no help of the text area's own. After every
// step both must agree on the text given out, the caret and the selection (in the text's
// positions), the line count, what a screen reader counts and what can be undone; the text
// area's invariants must hold. Shared by the randomized suite and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::test {

// A piece of text made from its kind and length alone, so that a script stays short to print.
struct Piece
{
    enum Kind : int {
        Words,   // ASCII words and spaces
        Digits,  // no space at all: soft breaks fall inside the "word"
        Chinese, // three bytes a character, no spaces
        Astral,  // characters outside the BMP, four bytes (two UTF-16 units) each
        Mixed,   // all of the above
        LoneCr,  // short text around a lone CR
        LoneLf,  // short text around a lone LF
        Lines,   // short lines ended by CR LF
        LongLf,  // a long line, a lone LF, another long line
        Break,   // just a line end: CR LF, CR or LF by length % 3
        Classes, // every class of character the control's word keys tell apart: spaces of Zs, Cc
                 // and Cf, unassigned code points, punctuation of one and two widths, letters
        Latin,   // two bytes a character, no spaces
        Edges,   // a line of no spaces, its rows cut where a pair of classes the word keys tell apart
                 // meet (placed for the line's start)
        Kinds
    };
    int kind = Words;
    long length = 0; // in bytes, about
    bool operator==(const Piece&) const = default;
};
std::string textOf(const Piece& piece);

enum class Op : int {
    Key,           // a: which key (kKeys)
    Type,          // piece: what is typed, a character at a time
    Undo,          // a: how many times, b: 0 Ctrl+Z, 1 the undo command
    Redo,          // likewise with Ctrl+Y and the redo command
    Select,        // a, b: anchor and caret (text positions); b's bit 0 of a/b picks the side of a soft break
    Paste,         // piece, through the clipboard: b 0 Ctrl+V, 1 Shift+Insert, 2 the paste command,
                   // 3 Ctrl+V of the piece as a rectangle copied elsewhere (only without rectangles)
    Drop,          // piece dropped from outside at text position a
    Drag,          // the selection dragged to text position a: b 0 moved, 1 copied (Ctrl)
    Rectangle,     // a mouse drag with a modifier from text position a to b; what it selects
    ReaderInsert,  // piece, at UTF-16 offset a
    ReaderDelete,  // UTF-16 offsets a to b
    ReaderReplace, // UTF-16 offsets a to b, by piece
    ReaderSelect,  // UTF-16 offsets a to b (caret at b)
    InputMethod,   // piece committed by an input method: a 0 at once, 1 after a pre-edit, 2 a pre-edit
                   // cancelled, 3 after two pre-edits; a's bit 2: the pre-edit is the piece itself (else
                   // letters); b: where the pre-edit's cursor stands
    Click,         // a press and release at text position a (b 0 plain, 1 Shift, 2 Ctrl, 3 Alt; bit 2:
                   // on a soft break's far side)
    DoubleClick,   // a double click on the character at text position a
    TripleClick,   // a triple click on the character at text position a
    Menu,          // the context menu's action a (Undo, Redo, Cut, Copy, Paste, Delete, Select All)
    DragOut,       // the selection dragged out to another program, moved (b 0) or copied (b 1)
    MiddlePaste,   // the middle button at text position a, piece the X selection
    Ops
};

struct Step
{
    Op op = Op::Key;
    long a = 0;
    long b = 0;
    Piece piece;
    bool operator==(const Step&) const = default;
};

struct Script
{
    std::vector<Piece> lines; // the merged text: each piece a line ended by CR LF
    bool merged = true;       // put in as a merge puts it (else as one text given whole)
    std::vector<Step> steps;
};

// Which operations the scripts leave out (by the names print() gives them: "drag",
// "reader-insert", or a key's name such as "Ctrl+Right"), and whether a rectangle must fail to be
// made (every modifier then makes a plain selection).
struct Options
{
    std::vector<std::string> leftOut;
    bool noRectangles = true; // the text area makes none
    // Swaps for deletions of at least this many bytes (that leave an eighth of it or less).
    long swapBytes = 256;
};

// The operations the scripts leave out until the text area gets them right (text_area_script.cpp).
std::vector<std::string> leftOutUntilFixed();

// The ways into the text area, each with the operations (by their printed names) that reach it.
struct Route
{
    const char* name;
    std::vector<std::string> operations;
};
const std::vector<Route>& routes();
// The printed name of a step's operation ("key" steps by the key's name).
std::string operationName(const Step& step);
// Every operation name the scripts can print.
std::vector<std::string> operationNames();

std::string initialText(const Script& script);
Script randomScript(std::uint64_t start, std::size_t steps, const Options& options);
Script scriptFromBytes(const std::uint8_t* data, std::size_t size, const Options& options);

// One step a line, readable, and read back by parseScript (';' also ends a step).
std::string print(const Script& script);
std::optional<Script> parseScript(std::string_view text);

struct Failure
{
    std::size_t step; // the step after which the two differed; steps.size() for the final undo/redo
    std::string what;
};

// Runs the script on a fresh text area and a fresh plain control, in visible windows.
std::optional<Failure> runScript(const Script& script, const Options& options);
// A smaller script that still fails, found by leaving out steps and lines and shortening
// pieces, within about `seconds`.
Script shrink(const Script& script, const Options& options, double seconds);

} // namespace qm::test
