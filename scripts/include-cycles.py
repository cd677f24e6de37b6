#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when the #include lines of src/ make a circle, or when a part of the text area reaches up
# to the text area that owns it. Over all of src/, a header's include of another of ours is an
# edge. Within the text area a .cpp counts as its header too (Foo.cpp with Foo.h), so that a
# circle of calls through the sources is found as well.
# The text area's parts (src/platform/textarea/, every file pair but Memo's and MemoAccessible's)
# call down only: none of them includes Memo.h, which is TMemo's; what they ask of it goes through
# an interface of their own (DocumentHost.h) or a function handed to them.
import os
import re
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
root = os.path.normpath(root)
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

files = {}
for folder, _, names in os.walk(root):
    for name in names:
        if name.endswith((".h", ".cpp")):
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                files[path] = include.findall(f.read())


def resolve(source, name):
    # As the compiler looks: beside the file, then from src/ and the folders the libraries name.
    for base in (os.path.dirname(source), root, os.path.join(root, "platform"),
                 os.path.join(root, "platform", "textarea"), os.path.join(root, "text")):
        candidate = os.path.normpath(os.path.join(base, name))
        if candidate in files:
            return candidate
    return None


def unit(path):
    # A source and its header are one node.
    return path[:-4] + ".h" if path.endswith(".cpp") and path[:-4] + ".h" in files else path


textarea = os.path.join(root, "platform", "textarea")
edges = {}
for path, names in files.items():
    within = os.path.dirname(path) == textarea
    if path.endswith(".cpp") and not within:
        continue
    node = unit(path) if within else path
    for name in names:
        target = resolve(path, name)
        if target and (unit(target) if within else target) != node:
            edges.setdefault(node, set()).add(unit(target) if within else target)

problems = []
state = {}
stack = []


def visit(node):
    state[node] = 1
    stack.append(node)
    for nxt in sorted(edges.get(node, ())):
        if state.get(nxt) == 1:
            circle = stack[stack.index(nxt):] + [nxt]
            problems.append("include circle: " + " -> ".join(os.path.relpath(p, root) for p in circle))
        elif nxt not in state:
            visit(nxt)
    stack.pop()
    state[node] = 2


sys.setrecursionlimit(10000)
for node in sorted(edges):
    if node not in state:
        visit(node)

memo = os.path.join(textarea, "Memo.h")
owner = {memo, os.path.join(textarea, "MemoAccessible.h")}
for path, names in files.items():
    if os.path.dirname(path) != textarea or unit(path) in owner:
        continue
    if path.endswith(".cpp") and unit(path) == path:
        continue  # one of TMemo's own sources (PlainKeys.cpp ...), no header of its own
    if any(resolve(path, n) == memo for n in names):
        problems.append("a part reaches up to TMemo: " + os.path.relpath(path, root) + " includes Memo.h")

for p in problems:
    print(p)
if problems:
    sys.exit(1)
print(f"include-cycles: {len(files)} files of src/, no circle; the text area's parts call down only")
