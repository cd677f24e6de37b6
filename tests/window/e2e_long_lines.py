#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Edits at the edges of a long line's rows through the real window, down to the saved bytes.

A line longer than the text area's threshold (48 KiB) is shown cut into rows. Each sequence
below merges a folder of one prepared file, edits where the first row ends with the keyboard,
the mouse and the context menu (keys typed and the mouse moved by xdotool), saves under a new name and compares the saved bytes with what a plain editor
control gives for the same steps, written down here. Each line is measured so that the cut
falls right where the sequence needs it: a line of no spaces is cut at the first character
from 49,216 bytes on (the threshold and 64 bytes of slack), a line of words after the first
space from 49,152 bytes on.

    e2e_long_lines.py --exe PROGRAM --work DIR [--only NAME]

Run it inside tests/support/e2e_run.sh (Xvfb and a session bus). On a failure it prints the
sequence, the step, what it saw and the program's output, and leaves failure.png in WORK_DIR.
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pyatspi  # noqa: E402

from e2e_merge_save import CAPTION, FOLDER_DIALOG_TITLE, Failure, Session, descendants, run, showing  # noqa: E402

BOM = b"\xef\xbb\xbf"
CUT = 49216  # where a line of no spaces is first cut, in bytes
DIGITS = ("1234567890" * (CUT // 10 + 100)).encode()
WIDE = b"W" * (CUT - 16)
IDEOGRAPHIC_SPACE = "\u3000"
NO_BREAK_SPACE = "\u00a0"


def long_words_text():
    """A line of words cut at 49,155 bytes (after its first space from 49,152 on), then lines
    of words up to 5 MB: replacing all but a few bytes swaps the text area's documents."""
    first = "long " * 12000
    rest = ("plain words " * 300 + "\r\n") * 1390
    return (first + "\r\n" + rest).encode()


LONG_WORDS = long_words_text()
LONG_WORDS_CUT = 49155


def keys(*names):
    return ("keys", names)


def type_text(text):
    return ("type", text)


# Each sequence: its name, the file's bytes (a merge ends every line with CR LF), the steps, and
# the bytes a plain control leaves (the saved file: the UTF-8 mark, then the text).
SEQUENCES = [
    # Ctrl+Delete at the start of a run of word characters that fills the first row: the space
    # after the cut is one to the control's word keys, and goes with the word.
    ("Ctrl+Delete, ideographic space after the cut",
     ("中" * 16406 + IDEOGRAPHIC_SPACE + "文" * 10).encode(),
     [keys("ctrl+Home", "ctrl+Delete")],
     ("文" * 10 + "\r\n").encode()),
    ("Ctrl+Delete, no-break space after the cut",
     ("é" * 24608 + NO_BREAK_SPACE + "ñ" * 10).encode(),
     [keys("ctrl+Home", "ctrl+Delete")],
     ("ñ" * 10 + "\r\n").encode()),
    # End puts the caret where the first row ends, Right over the full-width mark after it, and
    # Ctrl+Backspace deletes that mark alone: it is punctuation, the space before it a space.
    ("Ctrl+Backspace after punctuation past the cut",
     ("中" * 16405 + IDEOGRAPHIC_SPACE + "！文文").encode(),
     [keys("ctrl+Home", "End", "Right", "ctrl+BackSpace")],
     ("中" * 16405 + IDEOGRAPHIC_SPACE + "文文\r\n").encode()),
    # From the cut (its near side: the first row's end; its far side: the second row's start) to
    # a few bytes before the end of 5 MB, replaced by a line break, undone, redone, typed after.
    ("Return over all but the end from the cut's near side, undone, redone, typed after",
     LONG_WORDS,
     [keys("ctrl+Home", "End", "ctrl+shift+End", "shift+Left", "shift+Left", "shift+Left", "Return",
           "ctrl+z", "ctrl+y"), type_text("x")],
     LONG_WORDS[:LONG_WORDS_CUT] + b"\r\nxs \r\n"),
    ("Return over all but the end from the cut's far side, undone, redone, typed after",
     LONG_WORDS,
     [keys("ctrl+Home", "Down", "ctrl+shift+End", "shift+Left", "shift+Left", "shift+Left", "shift+Left",
           "shift+Left", "Return", "ctrl+z", "ctrl+y"), type_text("x")],
     LONG_WORDS[:LONG_WORDS_CUT] + b"\r\nxrds \r\n"),
    # A double click on a digit selects the whole run of 70,000, however it is cut.
    ("double click in a run of 70,000 digits, Delete",
     DIGITS[:70000],
     [("double-click", 2), keys("Delete")],
     b"\r\n"),
    # A triple click selects the whole line with its line end.
    ("triple click on a line of 60,000 bytes of words, Delete",
     ("plain words " * 5000 + "\r\nafter").encode(),
     [("triple-click", 2), keys("Delete")],
     b"after\r\n"),
    # From the second row's start to the line's end, deleted by the context menu's Delete: the
    # row is gone with its cut, and Down from the first row goes on to the next line. The menu ends with Delete and Select All.
    ("the menu's Delete from the cut to the line's end, then Down and a typed character",
     DIGITS[:CUT + 100] + b"\r\ntail",
     [keys("ctrl+Home", "Down", "shift+End"), ("menu", 2), keys("ctrl+Home", "Down"), type_text("E")],
     DIGITS[:CUT] + b"\r\nEtail\r\n"),
    # The last three characters of the first row selected from the second row's start (the
    # selection ends past the cut), copied with Ctrl held to where the first row ends: the
    # selection's own end, where a plain control puts the copy. A wider line after it (not cut:
    # no space, and shorter than the cut) lets the view scroll the first row's end into sight.
    ("Ctrl+drag of a selection ending past the cut to the first row's end",
     DIGITS[:CUT + 100] + b"\r\n" + WIDE,
     [keys("ctrl+Home", "Down", "shift+Left", "shift+Left", "shift+Left"), ("copy-drag-to-end", 3)],
     DIGITS[:CUT] + DIGITS[CUT - 3:CUT + 100] + b"\r\n" + WIDE + b"\r\n"),
    # The first three characters of the second row selected from the first row's end (the
    # selection starts ahead of the cut), copied with Ctrl held to the second row's start: the
    # selection's own start.
    ("Ctrl+drag of a selection starting ahead of the cut to the second row's start",
     DIGITS[:CUT + 100],
     [keys("ctrl+Home", "End", "shift+Right", "shift+Right", "shift+Right"), ("copy-drag-to-start", 3)],
     DIGITS[:CUT] + DIGITS[CUT:CUT + 3] + DIGITS[CUT:CUT + 100] + b"\r\n"),
]


class LongLines:
    def __init__(self, session, work):
        self.s = session
        self.work = work
        self.count = 0

    def control(self, role, name):
        main = self.s.window(CAPTION)
        return next(a for a in descendants(main) if a.getRole() == role and a.name == name)

    def button(self, name):
        return self.control(pyatspi.ROLE_PUSH_BUTTON, name)

    def text_area(self):
        return self.control(pyatspi.ROLE_TEXT, "合并内容")

    def focus_main(self):
        """The keyboard on the main window's text area (no window manager gives it)."""
        wid = self.s.x_window()
        area = self.text_area()
        focused = lambda: (area.getState().contains(pyatspi.STATE_FOCUSED), "not focused")  # noqa: E731
        for attempt in range(10):
            run(["xdotool", "windowfocus", "--sync", wid])
            area.queryComponent().grabFocus()
            try:
                self.s.wait_for("the text area to take the focus", focused, timeout=2)
                # And the keyboard's keys reach it: Ctrl+End puts the caret at the end.
                run(["xdotool", "key", "--clearmodifiers", "ctrl+End"])
                text = area.queryText()
                self.s.wait_for("Ctrl+End to reach the text area",
                                lambda: (text.caretOffset == text.characterCount, text.caretOffset), timeout=2)
                return
            except Failure:
                # A click inside it, as a person would (every edit places its caret itself).
                ax, ay, aw, ah = area.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                run(["xdotool", "mousemove", str(ax + aw // 2 + attempt), str(ay + ah - 30), "click", "1"])
                time.sleep(0.6)
        self.s.wait_for("the text area to take the focus", focused, timeout=5)

    def merge(self, name, data):
        folder = os.path.join(self.work, f"texts-{self.count}")
        os.makedirs(folder)
        with open(os.path.join(folder, "long.txt"), "wb") as f:
            f.write(data)
        self.s.step = f"{name}: 设置路径, then 批量合并"
        self.s.press(self.button("设置路径"))
        dialog = self.s.window(FOLDER_DIALOG_TITLE, pyatspi.ROLE_DIALOG)
        self.s.type_into(dialog, folder)
        self.s.dialog_closed(FOLDER_DIALOG_TITLE)
        self.s.press(self.button("批量合并"))
        lines = data.count(b"\n") + (not data.endswith(b"\n"))
        panel = self.control(pyatspi.ROLE_LABEL, "合并行数")
        self.s.wait_for(f"the lines panel to say {lines} lines",
                        lambda: (panel.description == f"共:{lines}行", panel.description))

    def save(self, name):
        target = os.path.join(self.work, f"saved-{self.count}")
        os.makedirs(target)
        self.s.step = f"{name}: 保存内容"
        before = {w.name for w in self.s.windows()}
        self.s.press(self.button("保存内容"))

        def save_dialog():
            new = [w for w in self.s.windows()
                   if w.getRole() == pyatspi.ROLE_DIALOG and showing(w) and w.name not in before]
            return (True, new[0]) if len(new) == 1 else (False, [w.name for w in self.s.windows()])

        dialog = self.s.wait_for("the save dialog", save_dialog)
        dialog_name = dialog.name
        self.s.type_into(dialog, os.path.join(target, "saved"))
        self.s.dialog_closed(dialog_name)
        return os.path.join(target, "saved.txt")

    def extents(self, offset):
        """The screen rectangle of the character at a text offset."""
        text = self.text_area().queryText()
        x, y, w, h = text.getCharacterExtents(offset, pyatspi.DESKTOP_COORDS)
        if w <= 0 or h <= 0:
            raise Failure(f"the character at offset {offset} has no place on the screen: {(x, y, w, h)}")
        return x, y, w, h

    def caret(self):
        return self.text_area().queryText().caretOffset

    def selection(self):
        text = self.text_area().queryText()
        return text.getSelection(0) if text.getNSelections() else (self.caret(), self.caret())

    def selection_of(self, length):
        """The selection once the keys sent before have made it `length` characters long: the X
        server hands the keys on while this reads, so the first look may come too early."""
        def probe():
            start, end = sorted(self.selection())
            return end - start == length, (start, end)

        try:
            return self.s.wait_for(f"a selection of {length} characters", probe, timeout=5)
        except Failure:
            start, end = sorted(self.selection())
            raise Failure(f"the selection is {start}..{end}, not {length} characters")

    def clicks(self, offset, count):
        x, y, w, h = self.extents(offset)
        time.sleep(0.6)  # no click before counts with these
        run(["xdotool", "mousemove", str(x + w // 3), str(y + h // 2),
             "click", "--repeat", str(count), "--delay", "60", "1"])
        time.sleep(0.6)

    def copy_drag(self, grip, to):
        """Ctrl held, pressed on `grip`, moved away and back to `to`, let go there."""
        gx, gy = grip
        tx, ty = to
        run(["xdotool", "mousemove", str(gx), str(gy)])
        run(["xdotool", "keydown", "ctrl", "mousedown", "1"])
        for k in range(1, 6):
            run(["xdotool", "mousemove", str(gx + 6 * k), str(gy + 4 * k)])
            time.sleep(0.03)
        for k in range(1, 6):
            run(["xdotool", "mousemove", str(tx + (gx + 30 - tx) * (5 - k) // 5), str(ty + 20 * (5 - k) // 5)])
            time.sleep(0.03)
        time.sleep(0.2)
        run(["xdotool", "mouseup", "1", "keyup", "ctrl"])

    def menu(self, ups):
        """The text area's context menu, opened with the Menu key; the item `ups` places up from
        its end chosen with the arrow keys (keys skip a disabled item) and Return."""
        run(["xdotool", "key", "--clearmodifiers", "Menu"])
        time.sleep(0.5)
        for _ in range(ups):
            run(["xdotool", "key", "Up"])
            time.sleep(0.1)
        run(["xdotool", "key", "Return"])

    def step(self, name, what, arg):
        if what == "keys":
            # One xdotool for all of them, 150 ms apart, so that no key's modifiers are read while another
            # client's releases are still on their way to the server.
            run(["xdotool", "key", "--clearmodifiers", "--delay", "150", *arg])
        elif what == "type":
            run(["xdotool", "type", "--delay", "30", arg])
        elif what == "double-click":
            self.clicks(arg, 2)
        elif what == "triple-click":
            self.clicks(arg, 3)
        elif what == "menu":
            self.menu(arg)
        elif what == "copy-drag-to-end":
            # The selection is the first row's last `arg` characters; its end is the row's end.
            start, end = self.selection_of(arg)
            x, y, w, h = self.extents(start)
            lx, ly, lw, lh = self.extents(end - 1)
            # The caret is kept just inside the view, the row's end past it: scrolled on to the
            # right (the wheel moves no caret), so that both show.
            ax, ay, aw, ah = self.text_area().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            for _ in range(20):
                if lx + lw < ax + aw - 40:
                    break
                run(["xdotool", "mousemove", str(ax + aw // 2), str(ay + ah // 2), "click", "7"])
                time.sleep(0.1)
                x, y, w, h = self.extents(start)
                lx, ly, lw, lh = self.extents(end - 1)
            else:
                raise Failure(f"the first row's end does not come into view: it is at {lx + lw}, the text "
                              f"area ends at {ax + aw}")
            # The right half of the last character is nearest the row's end (the row's end itself
            # is at the view's right edge, next to the scroll bar).
            self.copy_drag((x + w // 2, y + h // 2), (lx + lw - 2, ly + lh // 2))
        elif what == "copy-drag-to-start":
            # The selection is the second row's first `arg` characters; its start is the row's
            # start, at the text area's left edge.
            start, end = self.selection_of(arg)
            x, y, w, h = self.extents(start + 1)
            ax, ay, aw, ah = self.text_area().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            for _ in range(20):
                if x - w >= ax:
                    break
                # Scrolled to the left edge (the wheel moves no caret).
                run(["xdotool", "mousemove", str(ax + aw // 2), str(ay + ah // 2), "click", "6"])
                time.sleep(0.1)
                x, y, w, h = self.extents(start + 1)
            else:
                raise Failure(f"the second row's start does not come into view: it is at {x - w}, the text "
                              f"area starts at {ax}")
            left = x - w
            self.copy_drag((left + w + w // 2, y + h // 2), (left + 1, y + h // 2))
        else:
            raise ValueError(what)
        time.sleep(0.15)

    def sequence(self, name, data, steps, expected):
        self.count += 1
        self.merge(name, data)
        self.s.step = f"{name}: the edit"
        self.focus_main()
        for what, arg in steps:
            self.step(name, what, arg)
        saved = self.save(name)
        self.s.step = f"{name}: the saved bytes"
        want = BOM + expected

        def probe():
            if not os.path.exists(saved):
                return False, "no file yet"
            with open(saved, "rb") as f:
                got = f.read()
            return got == want, got

        try:
            self.s.wait_for(f"{saved} to hold a plain control's {len(want)} bytes", probe, timeout=10)
        except Failure:
            with open(saved, "rb") as f:
                got = f.read()
            at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            raise Failure(f"saved {len(got)} bytes, a plain control {len(want)}; first difference at byte {at}: "
                          f"saved {got[max(0, at - 12):at + 24]!r}, plain {want[max(0, at - 12):at + 24]!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", help="run the sequences whose name holds this")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    s = Session(args.exe, args.work)
    started = time.monotonic()
    done = 0
    try:
        s.step = "the main window appears"
        s.find_app()
        s.window(CAPTION)
        lines = LongLines(s, s.work)
        for name, data, steps, expected in SEQUENCES:
            if args.only and args.only not in name:
                continue
            lines.sequence(name, data, steps, expected)
            done += 1
            print(f"e2e_long_lines: {name}: the saved bytes are a plain control's ({time.monotonic() - started:.1f} s)",
                  flush=True)
        s.step = "退出: the program ends"
        s.press(lines.button("退出"))
        s.wait_for("the program to end", lambda: (s.proc.poll() is not None, "still running"))
        if s.proc.returncode != 0:
            raise Failure(f"the program ended with status {s.proc.returncode}")
    except Exception as error:
        print(f"FAILED at step: {s.step}")
        print(f"  {type(error).__name__}: {error}")
        failure_png = os.path.join(s.work, "failure.png")
        subprocess.run(["import", "-window", "root", failure_png], capture_output=True)
        print(f"A picture of the screen: {failure_png}")
        s.finish()
        with open(s.log_path, "rb") as f:
            print("The program's output:\n" + f.read().decode("utf-8", "replace")[-4000:])
        return 1
    s.finish()
    print(f"e2e_long_lines: {done} sequences, each saved as a plain control leaves it, in "
          f"{time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
