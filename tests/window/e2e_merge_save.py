#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""One session with the real program, used as a person uses it, from outside the program.

The program runs in the X server of $DISPLAY with Qt's accessibility bridge on; this script
reads and presses its controls through AT-SPI and types into the real file dialogs with
xdotool. It chooses a prepared folder, merges its files, reads the status panels and the text
area, saves the text under a typed name, compares the saved bytes and quits with "退出".
Every control that takes the focus must have a name a screen reader can say.

    e2e_merge_save.py --exe PROGRAM --work DIR [--screenshot PNG]

Run it inside tests/support/e2e_run.sh (Xvfb and a session bus). WORK_DIR gets the prepared folder,
the saved file and the program's output. --screenshot keeps a picture of the window right
after the merge. On a failure it prints the step, what it expected, what it saw, the controls
of the program's windows and the program's output, and leaves failure.png in WORK_DIR.
"""

import argparse
import hashlib
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

import pyatspi  # noqa: E402

CAPTION = "Quillmere1.02.20200110"
FOLDER_DIALOG_TITLE = "选择存储目录"
TIMEOUT = 60.0  # seconds for any one thing to happen; generous for the sanitizer build

# The prepared folder: three text files, one in each line-end convention, and a file that the
# "*.txt" mask leaves out.
FIXTURE = {
    "1-bom.txt": b"\xef\xbb\xbf" + "第一行\r\n第二行".encode(),  # UTF-8 mark, no break at the end
    "2-lf.txt": b"alpha\nbeta\n",  # lone LF
    "3-CRLF.TXT": b"gamma\r\n\r\ndelta\r\n",  # CR LF, an empty line; the mask ignores case
    "notes.md": b"not a text file of the merge\r\n",
}
EXPECTED_LIST = ["1-bom.txt", "2-lf.txt", "3-CRLF.TXT"]
# Every line of every file, one file after the other, each line ended by CR LF.
EXPECTED_TEXT = "第一行\r\n第二行\r\nalpha\r\nbeta\r\ngamma\r\n\r\ndelta\r\n"
EXPECTED_FILES_PANEL = "共合并:3个TXT文件"
EXPECTED_LINES_PANEL = "共:7行"
# Saved in the code page of LANG=C.UTF-8: the UTF-8 mark, then the text's UTF-8 bytes.
EXPECTED_SAVED = b"\xef\xbb\xbf" + EXPECTED_TEXT.encode("utf-8")

# The controls a screen reader finds in the main window, by role and name.
EXPECTED_CONTROLS = [
    (pyatspi.ROLE_PUSH_BUTTON, "设置路径"),
    (pyatspi.ROLE_PUSH_BUTTON, "批量合并"),
    (pyatspi.ROLE_PUSH_BUTTON, "保存内容"),
    (pyatspi.ROLE_PUSH_BUTTON, "在线文本处理"),
    (pyatspi.ROLE_PUSH_BUTTON, "软件更新"),
    (pyatspi.ROLE_PUSH_BUTTON, "退出"),
    (pyatspi.ROLE_LIST, "TXT文件列表"),
    (pyatspi.ROLE_TEXT, "合并内容"),
    (pyatspi.ROLE_LABEL, "合并文件数"),
    (pyatspi.ROLE_LABEL, "合并行数"),
]


class Failure(Exception):
    pass


class Session:
    def __init__(self, exe, work, environment=None):
        self.work = os.path.abspath(work)
        self.step = "start"
        self.log_path = os.path.join(self.work, "program.log")
        self.log = open(self.log_path, "wb")
        env = dict(os.environ)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_QPA_PLATFORM"] = "xcb"
        env["LANG"] = "C.UTF-8"
        env.pop("LC_ALL", None)
        env.update(environment or {})  # another desktop's locale, for one
        self.proc = subprocess.Popen([os.path.abspath(exe)], cwd=self.work, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.app = None

    # -- waiting -----------------------------------------------------------------------------

    def wait_for(self, what, probe, timeout=TIMEOUT):
        """Polls probe() until it returns (True, value); gives up with what it saw last."""
        deadline = time.monotonic() + timeout
        seen = None
        while True:
            try:
                done, seen = probe()
            except Exception as error:  # objects go away while windows open and close
                done, seen = False, f"{type(error).__name__}: {error}"
            if done:
                return seen
            if self.proc.poll() is not None and what != "the program to end":
                raise Failure(f"the program ended (status {self.proc.returncode}) while waiting for {what}; "
                              f"last seen: {seen!r}")
            if time.monotonic() > deadline:
                raise Failure(f"waited {timeout:.0f} s for {what}; last seen: {seen!r}")
            time.sleep(0.05)

    # -- the accessibility tree --------------------------------------------------------------

    def find_app(self):
        def probe():
            desktop = pyatspi.Registry.getDesktop(0)
            names = []
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is None:
                    continue
                names.append(app.name)
                if app.get_process_id() == self.proc.pid and app.childCount > 0:
                    return True, app
            return False, f"applications on the bus: {names}"

        self.app = self.wait_for("the program on the accessibility bus", probe)
        # Read every property afresh: the test polls for changes.
        self.app.set_cache_mask(Atspi.Cache.NONE)

    def windows(self):
        # A window that closes while the list is read leaves no object at its index.
        children = (self.app.getChildAtIndex(i) for i in range(self.app.childCount))
        return [w for w in children if w is not None]

    def window(self, name, role=None):
        def probe():
            seen = []
            for w in self.windows():
                seen.append((w.getRoleName(), w.name))
                if w.name == name and (role is None or w.getRole() == role) and showing(w):
                    return True, w
            return False, seen

        return self.wait_for(f"the window {name!r}", probe)

    def dialog_closed(self, dialog_name):
        def probe():
            names = [w.name for w in self.windows() if showing(w)]
            return dialog_name not in names, names

        self.wait_for(f"the dialog {dialog_name!r} to close", probe)

    def dump(self, out=sys.stdout):
        if self.app is None:
            print("  (the program never appeared on the accessibility bus)", file=out)
            return
        try:
            for w in self.windows():
                dump_tree(w, out, 1)
        except Exception as error:
            print(f"  (could not read the controls: {error})", file=out)

    # -- actions -----------------------------------------------------------------------------

    def press(self, button):
        action = button.queryAction()
        for i in range(action.nActions):
            if action.getName(i) == "Press":
                action.doAction(i)
                return
        raise Failure(f"the button {button.name!r} has no Press action")

    def type_into(self, dialog, text):
        """Types text into the dialog's focused name field, as a person would, and checks it."""
        def focused_field():
            field = pyatspi.findDescendant(
                dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT and has(a, pyatspi.STATE_FOCUSED))
            return field is not None, field

        field = self.wait_for(f"a focused name field in {dialog.name!r}", focused_field)

        def keyboard_focus():
            title = run(["xdotool", "getwindowfocus", "getwindowname"]).strip()
            return title == dialog.name, f"the keyboard is with the window {title!r}"

        self.wait_for(f"the keyboard focus in {dialog.name!r}", keyboard_focus)
        run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
        run(["xdotool", "type", "--delay", "15", text])
        self.wait_for(f"the name field to show {text!r}", lambda: field_text(field, text))
        run(["xdotool", "key", "Return"])

    # -- the X window ------------------------------------------------------------------------

    def x_window(self):
        def probe():
            found = subprocess.run(["xdotool", "search", "--name", f"^{CAPTION}$"],
                                   capture_output=True, text=True).stdout.split()
            return len(found) == 1, found

        return self.wait_for(f"one X window captioned {CAPTION}", probe)[0]

    def screenshot(self, path):
        """Saves the window once two pictures in a row are the same: the painting is done."""
        wid = self.x_window()
        previous = None

        def probe():
            nonlocal previous
            pixels = subprocess.run(["import", "-window", wid, "-depth", "8", "ppm:-"],
                                    capture_output=True, check=True).stdout
            digest = hashlib.sha256(pixels).hexdigest()
            stable = digest == previous
            previous = digest
            return (True, pixels) if stable else (False, f"a picture ({digest[:12]}) unlike the one before")

        pixels = self.wait_for("the window to be painted", probe)
        subprocess.run(["convert", "ppm:-", "-strip", path], input=pixels, check=True)
        size = run(["identify", "-format", "%wx%h", path])
        colours = int(run(["identify", "-format", "%k", path]))
        if size != "811x555" or colours < 16:
            raise Failure(f"the screenshot {path} is {size} with {colours} colours, "
                          "not a painted 811x555 window")

    def finish(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


# -- helpers -------------------------------------------------------------------------------------


def run(argv):
    return subprocess.run(argv, capture_output=True, text=True, check=True).stdout


def has(accessible, state):
    return accessible.getState().contains(state)


def showing(accessible):
    return has(accessible, pyatspi.STATE_SHOWING)


def text_of(accessible):
    text = accessible.queryText()
    return text.getText(0, text.characterCount)


def field_text(field, expected):
    seen = text_of(field)
    return seen == expected, seen


def descendants(root):
    out = []

    def walk(a):
        for i in range(a.childCount):
            child = a.getChildAtIndex(i)
            if child is not None:
                out.append(child)
                walk(child)

    walk(root)
    return out


STATE_NAMES = [(pyatspi.STATE_FOCUSABLE, "focusable"), (pyatspi.STATE_FOCUSED, "focused"),
               (pyatspi.STATE_SHOWING, "showing")]


def dump_tree(a, out, depth):
    line = f"{'  ' * depth}{a.getRoleName()} name={a.name!r}"
    if a.description:
        line += f" description={a.description!r}"
    if "Text" in pyatspi.listInterfaces(a):
        line += f" text={text_of(a)[:120]!r}"
    states = [name for state, name in STATE_NAMES if has(a, state)]
    if states:
        line += " [" + ", ".join(states) + "]"
    print(line, file=out)
    for i in range(a.childCount):
        child = a.getChildAtIndex(i)
        if child is not None:
            dump_tree(child, out, depth + 1)


def prepare(work):
    folder = os.path.join(work, "texts")
    target = os.path.join(work, "saved")
    os.makedirs(folder)
    os.makedirs(target)
    for name, data in FIXTURE.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return folder, target


# -- the scenario --------------------------------------------------------------------------------


def scenario(s, folder, target, screenshot):
    s.step = "the main window appears"
    s.find_app()
    main = s.window(CAPTION)

    s.step = "every control has a name for screen readers"
    controls = [a for a in descendants(main) if showing(a)]
    for role, name in EXPECTED_CONTROLS:
        matches = [a for a in controls if a.getRole() == role and a.name == name]
        if len(matches) != 1:
            raise Failure(f"expected one {role} named {name!r}, found {len(matches)}")
    unnamed = [a.getRoleName() for a in controls if has(a, pyatspi.STATE_FOCUSABLE) and not a.name]
    if unnamed:
        raise Failure(f"controls that take the focus but have no name: {unnamed}")

    def control(role, name):
        return next(a for a in descendants(main) if a.getRole() == role and a.name == name)

    file_list = control(pyatspi.ROLE_LIST, "TXT文件列表")
    text_area = control(pyatspi.ROLE_TEXT, "合并内容")
    files_panel = control(pyatspi.ROLE_LABEL, "合并文件数")
    lines_panel = control(pyatspi.ROLE_LABEL, "合并行数")

    s.step = "the window has its icon"
    wid = s.x_window()
    icon = run(["xprop", "-id", wid, "-notype", "_NET_WM_ICON"])
    if not icon.startswith("_NET_WM_ICON = "):
        raise Failure(f"the window has no icon: {icon.strip()!r}")

    s.step = "设置路径: choose the prepared folder in the folder dialog"
    s.press(control(pyatspi.ROLE_PUSH_BUTTON, "设置路径"))
    dialog = s.window(FOLDER_DIALOG_TITLE, pyatspi.ROLE_DIALOG)
    s.type_into(dialog, folder)
    s.dialog_closed(FOLDER_DIALOG_TITLE)

    s.step = "the list shows the folder's text files"

    def listed():
        names = [file_list.getChildAtIndex(i).name for i in range(file_list.childCount)]
        return names == EXPECTED_LIST, names

    s.wait_for(f"the list to show {EXPECTED_LIST}", listed)
    folder_caption = folder + "/"
    s.wait_for(f"a group captioned {folder_caption!r}",
               lambda: (any(a.getRole() == pyatspi.ROLE_PANEL and a.name == folder_caption for a in descendants(main)),
                        [a.name for a in descendants(main) if a.getRole() == pyatspi.ROLE_PANEL]))

    s.step = "批量合并: merge, then read the status panels and the text area"
    s.press(control(pyatspi.ROLE_PUSH_BUTTON, "批量合并"))
    s.wait_for(f"the files panel to say {EXPECTED_FILES_PANEL!r}",
               lambda: (files_panel.description == EXPECTED_FILES_PANEL, files_panel.description))
    s.wait_for(f"the lines panel to say {EXPECTED_LINES_PANEL!r}",
               lambda: (lines_panel.description == EXPECTED_LINES_PANEL, lines_panel.description))
    s.wait_for("the text area to hold the merged lines", lambda: field_text(text_area, EXPECTED_TEXT))

    if screenshot:
        s.step = "a picture of the window after the merge"
        s.screenshot(screenshot)

    s.step = "保存内容: save under a typed name in the save dialog"
    before = {w.name for w in s.windows()}
    s.press(control(pyatspi.ROLE_PUSH_BUTTON, "保存内容"))

    def save_dialog():
        new = [w for w in s.windows() if w.getRole() == pyatspi.ROLE_DIALOG and showing(w) and w.name not in before]
        if len(new) == 1:
            return True, new[0]
        return False, [(w.getRoleName(), w.name) for w in s.windows()]

    dialog = s.wait_for("the save dialog", save_dialog)
    dialog_name = dialog.name
    # No extension typed: the dialog adds ".txt".
    s.type_into(dialog, os.path.join(target, "merged"))
    s.dialog_closed(dialog_name)

    s.step = "the saved file holds exactly the expected bytes"
    saved_path = os.path.join(target, "merged.txt")

    def saved():
        names = sorted(os.listdir(target))
        if names != ["merged.txt"]:
            return False, names
        with open(saved_path, "rb") as f:
            data = f.read()
        return data == EXPECTED_SAVED, data

    s.wait_for(f"{saved_path} to hold {EXPECTED_SAVED!r}", saved)

    s.step = "退出: the program ends"
    s.press(control(pyatspi.ROLE_PUSH_BUTTON, "退出"))
    s.wait_for("the program to end", lambda: (s.proc.poll() is not None, "still running"))
    if s.proc.returncode != 0:
        raise Failure(f"the program ended with status {s.proc.returncode}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshot")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    folder, target = prepare(args.work)
    if args.screenshot:
        os.makedirs(os.path.dirname(os.path.abspath(args.screenshot)), exist_ok=True)
    s = Session(args.exe, args.work)
    try:
        scenario(s, folder, target, args.screenshot)
    except Exception as error:
        print(f"FAILED at step: {s.step}")
        print(f"  {type(error).__name__}: {error}")
        print("What the program showed through the accessibility interface:")
        s.dump()
        failure_png = os.path.join(s.work, "failure.png")
        subprocess.run(["import", "-window", "root", failure_png], capture_output=True)
        print(f"A picture of the screen: {failure_png}")
        s.finish()
        with open(s.log_path, "rb") as f:
            print("The program's output:\n" + f.read().decode("utf-8", "replace")[-4000:])
        return 1
    s.finish()
    print(f"e2e_merge_save: {len(EXPECTED_LIST)} files merged into {EXPECTED_LINES_PANEL}, saved "
          f"{len(EXPECTED_SAVED)} bytes as expected, quit by 退出")
    return 0


if __name__ == "__main__":
    sys.exit(main())
