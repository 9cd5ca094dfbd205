#!/usr/bin/python3
"""Refuses an include between the folders of the connectivity layer that does
not go down the layers Interfaces/KELDOR/impl/README.md lists.

The README lists the folders bottom first, one numbered line each:
    1. `folder/`: what it holds.
A file (tests included) in folder A may include a header of folder B only
when B stands above A in that list, that is lower in the layers. An include
of a folder listed later, or of one the list does not name, is printed with
its file, line and header, and the check fails. A line of the form
    - `impl-relative/file` includes `impl-relative/header`
under the heading "## Includes that go up" allows that one include; every
such line must still match an include of the code.

Usage: check-include-order.py [--root DIR] [--graph]
  --graph  print the folder edges the code has, bottom first, and the pairs
           of folders that include each other
"""
import argparse
import os
import re
import sys

IMPL = "Interfaces/KELDOR/impl"
LAYER_LINE = re.compile(r"^\d+\. `([a-z_/]+)/`:")
ALLOWED_LINE = re.compile(r"^- `([^`]+)` includes `([^`]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s*"' + re.escape(IMPL) + r'/([^"]+)"')
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".c")


def read_map(readme):
    layers, allowed = [], set()
    with open(readme, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            layer = LAYER_LINE.match(line)
            if layer:
                layers.append(layer.group(1))
            up = ALLOWED_LINE.match(line)
            if up:
                allowed.add((up.group(1), up.group(2)))
    return layers, allowed


def folder_of(relpath, folders):
    """The longest listed folder that holds relpath (relative to impl/)."""
    best = None
    for folder in folders:
        if relpath.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def sources(impl):
    for top, dirs, files in os.walk(impl):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(top, name), impl)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--graph", action="store_true")
    args = parser.parse_args()
    impl = os.path.join(args.root, IMPL)
    layers, allowed = read_map(os.path.join(impl, "README.md"))
    if not layers:
        sys.exit(f"{IMPL}/README.md lists no layer (lines \"1. `folder/`: ...\")")
    rank = {folder: number for number, folder in enumerate(layers)}
    problems, edges, used_allowances = [], {}, set()
    for rel in sources(impl):
        own = folder_of(rel, layers)
        if own is None:
            problems.append(f"{IMPL}/{rel}: lies in no folder that README.md lists")
            continue
        with open(os.path.join(impl, rel), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = match.group(1)
                target = folder_of(header, layers)
                if target == own:
                    continue
                if target is not None:
                    edges.setdefault(own, set()).add(target)
                if target is not None and rank[target] < rank[own]:
                    continue
                if (rel, header) in allowed:
                    used_allowances.add((rel, header))
                    continue
                where = "a folder README.md does not list" if target is None else f"`{target}/`, above `{own}/`"
                problems.append(f"{IMPL}/{rel}:{number}: includes \"{IMPL}/{header}\" of {where}")
    for rel, header in sorted(allowed - used_allowances):
        problems.append(f"{IMPL}/README.md: allows `{rel}` to include `{header}`, which it does not")
    if args.graph:
        for folder in layers:
            used = ", ".join(f"`{t}/`" for t in sorted(edges.get(folder, ()), key=rank.get)) or "none"
            print(f"{folder}: uses {used}")
        mutual = sorted((a, b) for a in edges for b in edges[a] if a < b and a in edges.get(b, ()))
        print(f"pairs of folders that include each other: {len(mutual)}")
        for a, b in mutual:
            print(f"  {a}/ <-> {b}/")
        return 0
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
