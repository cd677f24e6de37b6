#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""7: the merge press and keys in a real X server with the accessibility bridge on, from outside.

Generates a folder of text files, starts the program with Qt's accessibility bridge on, chooses
the folder through the folder dialog, clicks "批量合并" (xdotool, at the button's place) and times
the press from the click until
the status panels' counts are readable through AT-SPI. Then, in the first of these windows, it
focuses the text area and times Ctrl+End, a typed character, Return, BackSpace and PageUp at
the end, each from `xdotool key` until its effect is readable through the text area's Text interface (medians of 3). Then, in a
new process each, one file of a single line of 5 MB and of 100 MB is merged, copied whole (Ctrl+A,
Ctrl+C) and pasted as a new line at the end (Ctrl+V), timed until the character count shows it,
with a typed character and BackSpace at the pasted line's end after it.

The press is the first of a new process, set against the first in-process press of the same
folder in a new process (`bench_quillmere --child timed`, offscreen). A first press alone swings
about 2x from one process to the next, so each side is pressed in PRESS_ROUNDS new processes,
the two in turn, and the medians are set against each other; each round's pair is printed, with
what xdotool's click and the script's AT-SPI reads of the status panels took during the press
from outside, and the same in-process press in this X server with the accessibility bridge on
(not a target: it shows whether the X server or the bridge is where the rest goes).

    figure_atspi.py --exe QUILLMERE --bench BENCH_QUILLMERE --work DIR [--quick]

Run it inside tests/support/e2e_run.sh (bench/figure_atspi.sh does).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
import e2e_merge_save as e2e  # noqa: E402
import pyatspi  # noqa: E402

ROUNDS = 3
PRESS_ROUNDS = 5
KEY_TARGET_MS = 100.0
PRESS_TARGET = 1.5
# A line of this many MB pasted goes in within so many seconds.
PASTE_TARGETS_S = {5: 1.0, 100: 5.0}


def make_corpus(folder, files, lines):
    os.makedirs(folder)
    chinese = "".join(chr(0x4E00 + (i * 37) % 20000) for i in range(38))
    ascii_line = "The quick brown fox jumps over the lazy dog 0123456789"
    body = "".join((chinese if i % 2 == 0 else ascii_line) + "\r\n" for i in range(lines))
    data = b"\xef\xbb\xbf" + body.encode("utf-8")
    for n in range(files):
        with open(os.path.join(folder, f"{n:03d}.txt"), "wb") as f:
            f.write(data)
    return files * len(data)


def make_long_line(folder, size):
    """One file of one line without a line end, about `size` bytes: words and Chinese."""
    os.makedirs(folder)
    piece = ("plain words " + "".join(chr(0x4E00 + (i * 37) % 20000) for i in range(38)) + " ").encode("utf-8")
    with open(os.path.join(folder, "long.txt"), "wb") as f:
        f.write(b"\xef\xbb\xbf" + piece * (size // len(piece)))
    return len(piece) * (size // len(piece))


def poll(probe, timeout=120.0, reads=None):
    """Polls probe() as fast as AT-SPI answers until it is true; returns the seconds it took.
    Each probe's own seconds go to reads, if given."""
    start = time.monotonic()
    while True:
        try:
            before = time.monotonic()
            done = probe()
            if reads is not None:
                reads.append(time.monotonic() - before)
            if done:
                return time.monotonic() - start
        except Exception:  # objects go away while windows open and close
            pass
        if time.monotonic() - start > timeout:
            raise e2e.Failure(f"waited {timeout:.0f} s")
        time.sleep(0.001)


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def timed_key(name, probe, timeout=60.0):
    start = time.monotonic()
    key(name)
    poll(probe, timeout)
    return time.monotonic() - start


def in_process_press(bench, folder, mode="timed", platform="offscreen"):
    """The press of the same folder in the bench's own offscreen window (mode "timed-reader":
    as if a screen reader listened; platform "xcb": in this X server with the accessibility
    bridge on, as the program runs here)."""
    env = dict(os.environ, QT_QPA_PLATFORM=platform)
    if platform == "xcb":
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    out = subprocess.run([bench, "--child", mode, folder], capture_output=True, text=True, check=True,
                         env=env).stdout
    m = re.search(r"^press ([0-9.]+) ms, ([0-9]+) bytes; the first press ([0-9.]+) ms", out, re.M)
    if not m:
        raise e2e.Failure(f"no press figure in the benchmark's output:\n{out}")
    # The first press of a new process, as the press from outside is: (first, later), MB.
    return float(m.group(3)) / 1e3, float(m.group(1)) / 1e3, f"{int(m.group(2)) / 1e6:.1f}"


def row(what, ratio, target):
    verdict = "PASS" if ratio <= target else "MISS"
    print(f"{what:<58s} {ratio:6.2f}x  (target <= {target:.1f}x)  {verdict}")
    return ratio <= target


def merged_window(s, folder, files, lines):
    """Chooses the folder, clicks "批量合并" as a person does; (press seconds, (the seconds until
    xdotool's click returned, the seconds of each read of the status panels after it), text
    area)."""
    s.find_app()
    main = s.window(e2e.CAPTION)

    def control(role, name):
        return next(a for a in e2e.descendants(main) if a.getRole() == role and a.name == name)

    text_area = control(pyatspi.ROLE_TEXT, "合并内容")
    files_panel = control(pyatspi.ROLE_LABEL, "合并文件数")
    lines_panel = control(pyatspi.ROLE_LABEL, "合并行数")

    s.press(control(pyatspi.ROLE_PUSH_BUTTON, "设置路径"))
    dialog = s.window(e2e.FOLDER_DIALOG_TITLE, pyatspi.ROLE_DIALOG)
    s.type_into(dialog, folder)
    s.dialog_closed(e2e.FOLDER_DIALOG_TITLE)
    file_list = control(pyatspi.ROLE_LIST, "TXT文件列表")
    s.wait_for(f"the list to show {files} files", lambda: (file_list.childCount == files, file_list.childCount))

    files_text = f"共合并:{files}个TXT文件"
    lines_text = f"共:{files * lines}行"
    merge = control(pyatspi.ROLE_PUSH_BUTTON, "批量合并")
    # Clicked as a person clicks it, at its place on the screen: AT-SPI's Press action would
    # go through the button's animated click, which holds it down for 100 ms first.
    extents = merge.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    start = time.monotonic()
    subprocess.run(["xdotool", "click", "1"], check=True)
    clicked = time.monotonic() - start
    # Whatever shows meanwhile (a progress dialog), the press is done when the counts are there.
    reads = []
    poll(lambda: files_panel.description == files_text and lines_panel.description == lines_text, reads=reads)
    press = time.monotonic() - start

    wid = s.x_window()
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
    text_area.queryComponent().grabFocus()
    s.wait_for("the text area to have the focus", lambda: (e2e.has(text_area, pyatspi.STATE_FOCUSED), "not focused"))
    return press, (clicked, reads), text_area


def long_line_scenario(s, folder):
    """A long line copied and pasted as a new line at the end: the paste until the text area's
    character count shows it, then a typed character and BackSpace at the pasted line's end."""
    _, _, text_area = merged_window(s, folder, 1, 1)
    text = text_area.queryText()

    def caret():
        return text.caretOffset

    def count():
        return text.characterCount

    n = count()
    key("ctrl+a")
    poll(lambda: text.getNSelections() == 1 and text.getSelection(0) == (0, n))
    key("ctrl+c")
    time.sleep(1.0)  # the copy shows nothing to poll for
    key("ctrl+End")
    poll(lambda: caret() == n)
    paste = timed_key("ctrl+v", lambda: count() == 2 * n and caret() == 2 * n, timeout=120.0)
    key("Left")  # over the pasted line's CR LF, to its end
    poll(lambda: caret() == 2 * n - 2)
    keys = {"a typed character": [], "BackSpace": []}
    for _ in range(ROUNDS):
        m = count()
        keys["a typed character"].append(timed_key("x", lambda: count() == m + 1))
        keys["BackSpace"].append(timed_key("BackSpace", lambda: count() == m))
    return paste, {k: statistics.median(v) for k, v in keys.items()}, n


def scenario(s, folder, files, lines):
    press, reads, text_area = merged_window(s, folder, files, lines)
    text = text_area.queryText()

    def caret():
        return text.caretOffset

    def count():
        return text.characterCount

    keys = {"Ctrl+End": [], "a typed character": [], "Return": [], "BackSpace": [], "PageUp": []}
    for _ in range(ROUNDS):
        key("ctrl+Home")
        poll(lambda: caret() == 0)
        keys["Ctrl+End"].append(timed_key("ctrl+End", lambda: caret() == count() and caret() > 0))
        n = count()
        keys["a typed character"].append(timed_key("x", lambda: count() == n + 1 and caret() == n + 1))
        n = count()
        keys["Return"].append(timed_key("Return", lambda: count() > n and caret() == count()))
        n = count()
        keys["BackSpace"].append(timed_key("BackSpace", lambda: count() < n and caret() == count()))
        n = caret()
        keys["PageUp"].append(timed_key("Page_Up", lambda: caret() < n))
    return (press, reads), {k: statistics.median(v) for k, v in keys.items()}, count()


def press_only(s, folder, files, lines):
    press, reads, _ = merged_window(s, folder, files, lines)
    return press, reads


def session(exe, work, what, run):
    """run(session) in a new process of the program; None, with what was seen, if it failed."""
    s = e2e.Session(exe, work)
    try:
        return run(s)
    except Exception as error:
        print(f"figure_atspi: FAILED ({what}): {type(error).__name__}: {error}")
        s.dump()
        return None
    finally:
        s.finish()


def spread(values):
    return f"{min(values) * 1e3:.1f}-{max(values) * 1e3:.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()

    files, lines = (3, 200) if args.quick else (40, 30000)
    press_rounds = 2 if args.quick else PRESS_ROUNDS
    os.makedirs(args.work, exist_ok=True)
    folder = os.path.join(os.path.abspath(args.work), "texts")
    size = make_corpus(folder, files, lines)
    for name in os.listdir(folder):  # warms the page cache
        with open(os.path.join(folder, name), "rb") as f:
            f.read()

    # Round by round, a new program pressed from outside and a new bench process pressed
    # in-process, the one first in one round and the other in the next; the keys are timed in
    # the first round's window.
    outside, reads, inside, inside_later, inside_x = [], [], [], [], []
    keys, characters = None, 0
    for r in range(press_rounds):
        for side in ("outside", "inside") if r % 2 == 0 else ("inside", "outside"):
            if side == "inside":
                first, later, inside_mb = in_process_press(args.bench, folder)
                inside.append(first)
                inside_later.append(later)
                inside_x.append(in_process_press(args.bench, folder, platform="xcb")[0])
                continue
            if r == 0:
                got = session(args.exe, args.work, "the press and keys", lambda s: scenario(s, folder, files, lines))
                if got is None:
                    return 1
                (press, press_reads), keys, characters = got
            else:
                got = session(args.exe, args.work, f"the press, round {r + 1}",
                              lambda s: press_only(s, folder, files, lines))
                if got is None:
                    return 1
                press, press_reads = got
            outside.append(press)
            reads.append(press_reads)
    pasted = {}
    for mb in PASTE_TARGETS_S:
        long_folder = os.path.join(os.path.abspath(args.work), f"long{mb}")
        make_long_line(long_folder, (mb if not args.quick else 1) * 1000 * 1000 // (1 if not args.quick else 10))
        got = session(args.exe, args.work, f"a pasted line of {mb} MB", lambda s: long_line_scenario(s, long_folder))
        if got is None:
            return 1
        pasted[mb] = got
        shutil.rmtree(long_folder)
    inside_reader, _, _ = in_process_press(args.bench, folder, "timed-reader")

    press, first = statistics.median(outside), statistics.median(inside)
    print("7. The press and keys in Xvfb, accessibility bridge on, measured through AT-SPI")
    print(f"  {files} files, {size / 1e6:.1f} MB, {characters} characters in the text area; keys medians of {ROUNDS}")
    print(f"  the press in {press_rounds} new processes on each side, in turn:")
    for r in range(press_rounds):
        print(f"    round {r + 1}: from outside {outside[r] * 1e3:7.1f} ms"
              f" (the click {reads[r][0] * 1e3:.1f} ms, then {len(reads[r][1])} reads of the status panels,"
              f" the longest {max(reads[r][1]) * 1e3:.1f} ms, the last {reads[r][1][-1] * 1e3:.1f} ms);"
              f" in-process first press {inside[r] * 1e3:7.1f} ms, in this X server {inside_x[r] * 1e3:.1f} ms")
    print(f"  press, click to counts readable  {press * 1e3:8.1f} ms (median; {spread(outside)} ms)")
    print(f"  in-process first press, offscreen ({inside_mb} MB) {first * 1e3:8.1f} ms (median; {spread(inside)} ms;"
          f" the presses after it {statistics.median(inside_later) * 1e3:.1f} ms)")
    print(f"  the same in this X server, bridge on {statistics.median(inside_x) * 1e3:8.1f} ms"
          f" (median; {spread(inside_x)} ms; not a target: where the time goes)")
    print(f"  the same, as if a reader listened  {inside_reader * 1e3:8.1f} ms (once; not a target: where the time goes)")
    for name, t in keys.items():
        print(f"  {name:<32s} {t * 1e3:8.1f} ms")
    for mb, (paste, line_keys, n) in pasted.items():
        print(f"  a line of {n} characters pasted   {paste * 1e3:8.1f} ms")
        for name, t in line_keys.items():
            print(f"    then {name:<26s} {t * 1e3:8.1f} ms")
    ratios = sorted(o / i for o, i in zip(outside, inside))
    print(f"  each round's own ratio: {', '.join(f'{x:.2f}x' for x in ratios)}")
    ok = row("7. press from outside / in-process press (medians)", press / first, PRESS_TARGET)
    for name, t in keys.items():
        ok &= row(f"7. {name} at the end / {KEY_TARGET_MS:.0f} ms", t * 1e3 / KEY_TARGET_MS, 1.0)
    for mb, (paste, line_keys, _) in pasted.items():
        target = PASTE_TARGETS_S[mb]
        ok &= row(f"7. a pasted {mb} MB line / {target:.0f} s", paste / target, 1.0)
        for name, t in line_keys.items():
            ok &= row(f"7. {name} after it / {KEY_TARGET_MS:.0f} ms", t * 1e3 / KEY_TARGET_MS, 1.0)
    print("7. all within target" if ok else "7. some figures missed their targets")
    return 0


if __name__ == "__main__":
    sys.exit(main())
