#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the window as a user sees it after merging the chapters of a novel.

The real program runs in the X server of $DISPLAY (run this inside tests/support/e2e_run.sh); the
chapters of packaging/screenshots/corpus are written into FOLDER, each in an encoding a user
meets (UTF-8 with and without a mark, UTF-16 with a mark, GBK without one), and the folder is
chosen through the real folder dialog and merged through the accessibility interface, as the
end-to-end test does. The picture is taken once the counts are in the status bar and the text
area holds the merged text.

    screenshot.py --exe PROGRAM --work DIR --corpus DIR --folder FOLDER --out PNG
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
import e2e_merge_save as e2e  # noqa: E402
import pyatspi  # noqa: E402

# How each chapter is stored: its encoding, a byte-order mark or not, its line ends.
STORAGE = [
    ("utf-8", b"\xef\xbb\xbf", "\r\n"),
    ("gbk", b"", "\r\n"),
    ("utf-16-le", b"\xff\xfe", "\r\n"),
    ("utf-8", b"", "\n"),
    ("utf-8", b"\xef\xbb\xbf", "\r\n"),
]


def write_chapters(corpus, folder):
    """Writes the chapters under names a reader gives them; returns the merged text expected."""
    os.makedirs(folder, exist_ok=True)
    chapters = sorted(name for name in os.listdir(corpus) if name.endswith(".txt"))
    if len(chapters) != len(STORAGE):
        raise SystemExit(f"{corpus} holds {len(chapters)} chapters, expected {len(STORAGE)}")
    merged = []
    for number, (name, (encoding, mark, line_end)) in enumerate(zip(chapters, STORAGE), 1):
        with open(os.path.join(corpus, name), encoding="utf-8") as f:
            lines = f.read().splitlines()
        title = re.sub(r"^第.章\u3000", "", lines[0])
        file_name = f"第{number:02d}章 {title}.txt"
        with open(os.path.join(folder, file_name), "wb") as f:
            f.write(mark + "".join(line + line_end for line in lines).encode(encoding))
        merged += lines
    return len(chapters), len(merged), "".join(line + "\r\n" for line in merged)


def type_path(s, dialog, path):
    """Types the path into the dialog's focused name field and presses Return. xdotool types a
    character outside the keyboard's map by remapping a key for it, which a busy X server can
    miss; the field is read back, and typed again until it shows the whole path."""
    def focused_field():
        field = pyatspi.findDescendant(
            dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT and e2e.has(a, pyatspi.STATE_FOCUSED))
        return field is not None, field

    field = s.wait_for(f"a focused name field in {dialog.name!r}", focused_field)

    def keyboard_focus():
        title = e2e.run(["xdotool", "getwindowfocus", "getwindowname"]).strip()
        return title == dialog.name, f"the keyboard is with the window {title!r}"

    s.wait_for(f"the keyboard focus in {dialog.name!r}", keyboard_focus)
    for attempt in range(5):
        e2e.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
        e2e.run(["xdotool", "type", "--delay", str(30 + 30 * attempt), path])
        try:
            s.wait_for(f"the name field to show {path!r}", lambda: e2e.field_text(field, path), timeout=5)
            break
        except e2e.Failure:
            if attempt == 4:
                raise
    e2e.run(["xdotool", "key", "Return"])


def draw(s, folder, files, lines, text, out):
    s.step = "the main window appears"
    s.find_app()
    main = s.window(e2e.CAPTION)

    def control(role, name):
        return next(a for a in e2e.descendants(main) if a.getRole() == role and a.name == name)

    s.step = "设置路径: choose the novel's folder"
    s.press(control(pyatspi.ROLE_PUSH_BUTTON, "设置路径"))
    dialog = s.window(e2e.FOLDER_DIALOG_TITLE, pyatspi.ROLE_DIALOG)
    type_path(s, dialog, folder)
    s.dialog_closed(e2e.FOLDER_DIALOG_TITLE)

    s.step = "批量合并: merge the chapters"
    file_list = control(pyatspi.ROLE_LIST, "TXT文件列表")
    s.wait_for(f"the list to show {files} chapters", lambda: (file_list.childCount == files, file_list.childCount))
    s.press(control(pyatspi.ROLE_PUSH_BUTTON, "批量合并"))
    files_panel = control(pyatspi.ROLE_LABEL, "合并文件数")
    lines_panel = control(pyatspi.ROLE_LABEL, "合并行数")
    want_files, want_lines = f"共合并:{files}个TXT文件", f"共:{lines}行"
    s.wait_for(f"the files panel to say {want_files!r}", lambda: (files_panel.description == want_files, files_panel.description))
    s.wait_for(f"the lines panel to say {want_lines!r}", lambda: (lines_panel.description == want_lines, lines_panel.description))
    s.wait_for("the text area to hold every chapter, each read right",
               lambda: e2e.field_text(control(pyatspi.ROLE_TEXT, "合并内容"), text))

    s.step = "the picture"
    s.screenshot(out)
    s.press(control(pyatspi.ROLE_PUSH_BUTTON, "退出"))
    s.wait_for("the program to end", lambda: (s.proc.poll() is not None, "still running"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--exe", "--work", "--corpus", "--folder", "--out"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    files, lines, text = write_chapters(args.corpus, args.folder)
    os.makedirs(args.work, exist_ok=True)
    s = e2e.Session(args.exe, args.work)
    try:
        draw(s, args.folder, files, lines, text, args.out)
    except Exception as error:
        print(f"screenshot: FAILED at step: {s.step}\n  {type(error).__name__}: {error}")
        s.dump()
        s.finish()
        return 1
    s.finish()
    print(f"screenshot: {files} chapters, {lines} lines merged from {args.folder}; {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
