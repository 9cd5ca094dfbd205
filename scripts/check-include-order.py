#!/usr/bin/python3
"""Refuses an include between the concern folders of the connectivity layer
that Interfaces/KELDOR/impl/README.md does not declare.

The README gives one line per folder:  - `folder/`: what it holds. Uses: `a/`, `b/`.
(or "Uses: none."). A file in folder A that includes
"Interfaces/KELDOR/impl/B/..." with B another folder not in A's list is named
with its line and the include, and the check fails. The encoding support
library (support/) is a layer of its own and not checked here.

Usage: check-include-order.py [--root DIR] [--graph]
  --graph  print the folder edges the code has, as README "Uses" lists
"""
import argparse
import os
import re
import sys

IMPL = "Interfaces/KELDOR/impl"
FOLDER_LINE = re.compile(r"^- `([a-z_/]+)/`: .*\bUses: (.*)$")
USED = re.compile(r"`([a-z_/]+)/`")
INCLUDE = re.compile(r'^\s*#\s*include\s*"' + re.escape(IMPL) + r'/([^"]+)"')
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".c")


def read_map(readme):
    uses = {}
    with open(readme, encoding="utf-8") as f:
        for line in f:
            match = FOLDER_LINE.match(line.rstrip("\n"))
            if match:
                uses[match.group(1)] = set(USED.findall(match.group(2)))
    return uses


def folder_of(relpath, folders):
    """The longest declared folder that holds relpath (relative to impl/)."""
    best = None
    for folder in folders:
        if relpath.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def sources(impl):
    for top, dirs, files in os.walk(impl):
        dirs[:] = sorted(d for d in dirs if not (top == impl and d == "support"))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(top, name), impl)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--graph", action="store_true")
    args = parser.parse_args()
    impl = os.path.join(args.root, IMPL)
    uses = read_map(os.path.join(impl, "README.md"))
    if not uses:
        sys.exit(f"{IMPL}/README.md declares no folder (lines \"- `folder/`: ... Uses: ...\")")
    folders = list(uses)
    problems = []
    edges = {}
    for rel in sources(impl):
        own = folder_of(rel, folders)
        if own is None:
            problems.append(f"{IMPL}/{rel}: lies in no folder that README.md declares")
            continue
        with open(os.path.join(impl, rel), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match or match.group(1).startswith("support/"):
                    continue
                target = folder_of(match.group(1), folders)
                if target is None or target == own:
                    continue
                edges.setdefault(own, set()).add(target)
                if target not in uses[own]:
                    problems.append(f"{IMPL}/{rel}:{number}: includes \"{IMPL}/{match.group(1)}\", "
                                    f"but README.md does not list `{target}/` among the folders `{own}/` uses")
    if args.graph:
        for folder in folders:
            used = ", ".join(f"`{t}/`" for t in sorted(edges.get(folder, ()))) or "none"
            print(f"{folder}: Uses: {used}.")
        return 0
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
