#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Looks the installed program up the way a desktop's menu does, through GLib's application
database, with nothing but ROOT's files to find it in.

    e2e_desktop_menu.py ROOT APP_ID

ROOT is the root of an installation (/ or a folder a package was unpacked into); the program
is expected in ROOT/usr/bin, its data in ROOT/usr/share.
"""

import os
import struct
import sys
import tempfile
import xml.etree.ElementTree as ET

root, app_id = sys.argv[1], sys.argv[2]
share = os.path.join(root, "usr/share")
bindir = os.path.join(root, "usr/bin")

# Before GLib reads them: only ROOT's applications, and no user's own.
empty_home = tempfile.mkdtemp(prefix="qm-menu-home.")
os.environ["XDG_DATA_DIRS"] = share
os.environ["XDG_DATA_HOME"] = os.path.join(empty_home, "share")
os.environ["XDG_CONFIG_HOME"] = os.path.join(empty_home, "config")
os.environ["PATH"] = bindir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
os.environ.pop("XDG_CURRENT_DESKTOP", None)

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio  # noqa: E402

failures = []


def expect(what, seen, wanted):
    if seen != wanted:
        failures.append(f"{what}: {seen!r}, expected {wanted!r}")


desktop_id = app_id + ".desktop"
listed = [a.get_id() for a in Gio.AppInfo.get_all() if a.should_show()]
if desktop_id not in listed:
    failures.append(f"applications a menu shows: {listed!r}, without {desktop_id}")

try:
    info = Gio.DesktopAppInfo.new(desktop_id)
except TypeError:  # the constructor found nothing
    info = None
if info is None:
    failures.append(f"GLib finds no {desktop_id} (or its TryExec program is not on the PATH)")
else:
    expect("Name", info.get_name(), "Quillmere")
    expect("GenericName", info.get_generic_name(), "TXT文本批量合并工具")
    expect("Categories", info.get_categories(), "Utility;TextTools;")
    expect("program", info.get_executable(), "quillmere")
    expect("program found at", Gio.File.new_for_path(os.path.join(bindir, "quillmere")).query_exists(None), True)
    expect("Terminal", info.get_boolean("Terminal"), False)
    icon = info.get_icon()
    expect("Icon", icon.to_string() if icon else None, app_id)
    # Found by its Chinese name, as a menu's search box finds it.
    expect("search for 合并", [desktop_id] in Gio.DesktopAppInfo.search("合并"), True)

# The icon a menu draws for that name, in the hicolor theme: a scalable picture and a bitmap.
svg = os.path.join(share, "icons/hicolor/scalable/apps", app_id + ".svg")
png = os.path.join(share, "icons/hicolor/256x256/apps", app_id + ".png")
try:
    expect("SVG root element", ET.parse(svg).getroot().tag, "{http://www.w3.org/2000/svg}svg")
except (OSError, ET.ParseError) as error:
    failures.append(f"{svg}: {error}")
try:
    with open(png, "rb") as f:
        head = f.read(24)
    expect("PNG signature", head[:8], b"\x89PNG\r\n\x1a\n")
    expect("PNG size", struct.unpack(">II", head[16:24]), (256, 256))
except OSError as error:
    failures.append(f"{png}: {error}")

if failures:
    print("The desktop's menu data does not show Quillmere as expected:")
    for f in failures:
        print("  " + f)
    sys.exit(1)
print(f"e2e_desktop_menu: {desktop_id} found in {share} with its icon")
