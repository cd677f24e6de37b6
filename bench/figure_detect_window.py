#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""15b: legacy folders merged through the real window, from outside, against the same texts in UTF-8.
Folders of real prose without a mark (the GLib and GTK catalogues' translations, whole lines
from a different line on in each file, CR LF) in windows-1251, GBK and Shift_JIS, 10,000 files
of about 8 KB and 1,250 of about 64 KB, and the same texts in UTF-8: each chosen through the folder dialog in a new
process of the program on the language's desktop (LANG=ru_RU.UTF-8 ...) and on en_US.UTF-8,
Qt's accessibility bridge on, and timed from the click on "批量合并" (xdotool, at the button's
place) until both status panels' counts are readable through AT-SPI. Legacy and UTF-8 folders
in turn, medians of 3; target: legacy / UTF-8 <= 1.2x. With --against, another build of the
program is timed on the same folders in the same rounds, in turn with the first.
    figure_detect_window.py --exe QUILLMERE --work DIR [--quick] [--only GBK,...] [--rounds N]
                            [--against QUILLMERE]
Run it inside tests/support/e2e_run.sh (bench/figure_atspi.sh --detect does).
"""

import argparse
import gettext
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_merge_save as e2e  # noqa: E402
import figure_atspi  # noqa: E402
import pyatspi  # noqa: E402

TARGET = 1.2
KINDS = [  # language, Python's codec, the name the figure gives, the language's desktop
    ("ru", "cp1251", "windows-1251", "ru_RU.UTF-8"),
    ("zh_CN", "gbk", "GBK", "zh_CN.UTF-8"),
    ("ja", "cp932", "Shift_JIS", "ja_JP.UTF-8"),
]


def language_lines(language):
    lines = []
    for domain in ("glib20", "gtk20"):
        with open(f"/usr/share/locale/{language}/LC_MESSAGES/{domain}.mo", "rb") as f:
            catalog = gettext.GNUTranslations(f)._catalog
        for original, text in sorted(catalog.items(), key=lambda item: str(item[0])):
            if not isinstance(text, str) or text == original:
                continue
            lines += [line for line in text.split("\n") if any(ord(c) > 0x7F for c in line)]
    return lines


def write_folders(lines, codec, root, files, size):
    """The files in the page and in UTF-8; the lines of one folder's merge."""
    kept = []
    for line in lines:
        try:
            kept.append((line.encode(codec) + b"\r\n", line.encode("utf-8") + b"\r\n"))
        except UnicodeEncodeError:
            pass
    legacy, utf8 = os.path.join(root, "legacy"), os.path.join(root, "utf8")
    os.makedirs(legacy)
    os.makedirs(utf8)
    at, total = 0, 0
    for n in range(files):
        at = (at + 7919) % len(kept)
        a, b, k, length = [], [], at, 0
        while length < size:
            a.append(kept[k][0])
            b.append(kept[k][1])
            length += len(kept[k][0])
            k = (k + 1) % len(kept)
        total += len(a)
        with open(os.path.join(legacy, f"{n:05d}.txt"), "wb") as f:
            f.write(b"".join(a))
        with open(os.path.join(utf8, f"{n:05d}.txt"), "wb") as f:
            f.write(b"".join(b))
    for folder in (legacy, utf8):  # warms the page cache
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as f:
                f.read()
    return legacy, utf8, total


def press(exe, work, locale, locpath, folder, files, lines):
    """A new process on the desktop `locale`: the folder chosen, the click until the counts."""
    s = e2e.Session(exe, work, {"LANG": locale, "LOCPATH": locpath})
    try:
        s.find_app()
        main = s.window(e2e.CAPTION)

        def control(role, name):
            return next(a for a in e2e.descendants(main) if a.getRole() == role and a.name == name)

        files_panel = control(pyatspi.ROLE_LABEL, "合并文件数")
        lines_panel = control(pyatspi.ROLE_LABEL, "合并行数")
        s.press(control(pyatspi.ROLE_PUSH_BUTTON, "设置路径"))
        dialog = s.window(e2e.FOLDER_DIALOG_TITLE, pyatspi.ROLE_DIALOG)
        s.type_into(dialog, folder)
        s.dialog_closed(e2e.FOLDER_DIALOG_TITLE)
        file_list = control(pyatspi.ROLE_LIST, "TXT文件列表")
        s.wait_for(f"the list to show {files} files", lambda: (file_list.childCount == files, file_list.childCount))
        merge = control(pyatspi.ROLE_PUSH_BUTTON, "批量合并")
        extents = merge.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
        files_text, lines_text = f"共合并:{files}个TXT文件", f"共:{lines}行"
        start = time.monotonic()
        subprocess.run(["xdotool", "click", "1"], check=True)
        figure_atspi.poll(lambda: files_panel.description == files_text and lines_panel.description == lines_text)
        return time.monotonic() - start
    finally:
        s.finish()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", help="the figure's names of the pages to time, comma-separated (GBK,...)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--against", help="another build's quillmere, timed alongside")
    args = parser.parse_args()
    exes = [args.exe] + ([args.against] if args.against else [])
    files, rounds = (40, 1) if args.quick else (10000, args.rounds)
    kinds = [kind for kind in KINDS if not args.only or kind[2] in args.only.split(",")]
    work = os.path.abspath(args.work)
    locpath = os.path.join(work, "locales")
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run(["bash", os.path.join(here, "..", "tests", "support", "make_locales.sh"), locpath, "en_US.UTF-8"]
                   + [kind[3] for kind in kinds], check=True)
    print("15b. Legacy folders vs. the same texts in UTF-8, through the window in Xvfb, from outside")
    ok = True
    for language, codec, label, desktop in kinds:
        for count, size in ((files, 8192), (max(files // 8, 1), 65536)):
            root = os.path.join(work, "texts-" + language)
            legacy, utf8, lines = write_folders(language_lines(language), codec, root, count, size)
            for locale in (desktop, "en_US.UTF-8"):
                times = {(exe, folder): [] for exe in exes for folder in (legacy, utf8)}
                for r in range(rounds):
                    for exe in exes if r % 2 == 0 else exes[::-1]:
                        for folder in ((legacy, utf8) if r % 2 == 0 else (utf8, legacy)):
                            times[(exe, folder)].append(press(exe, work, locale, locpath, folder, count, lines))
                for exe in exes:
                    tl, tu = statistics.median(times[(exe, legacy)]), statistics.median(times[(exe, utf8)])
                    which = "" if exe == args.exe else " (against)"
                    print(f"  {label:<12s} {count} x {size // 1024} KB on {locale:<12s} {tl * 1e3:8.1f} ms"
                          f"   UTF-8 {tu * 1e3:8.1f} ms   {tl / tu:.2f}x{which}")
                    if exe == args.exe:
                        ok &= figure_atspi.row(f"15b. {label} {size // 1024} KB on {locale} / UTF-8", tl / tu, TARGET)
            subprocess.run(["rm", "-rf", root], check=True)
    print("15b. all within target" if ok else "15b. some figures missed their targets")
    return 0


if __name__ == "__main__":
    sys.exit(main())
