#!/usr/bin/python3
"""Checks that the "adding a ..." guides name every file a new one must touch.

Each guide is tried on an example that exists: every source of the tree
whose code (comments left out) names that example is a file a newcomer
adding another one of its kind must visit, so the guide must name it. The
example's own folder, tests, test helpers, benchmarks and docs are left out:
the guides describe those by kind. Usage: check-adding-guides.py [ROOT]
"""
import os
import re
import subprocess
import sys
from dataclasses import dataclass


@dataclass(frozen=True)
class Guide:
    doc: str           # the guide, relative to the root
    example: str       # what is tried, for the message
    names: str         # a regular expression of the example's names in code
    own_folder: str = ""  # the example's own folder, which the guide describes as a whole


GUIDES = (
    Guide("docs/adding-a-column-type.md", "the column type SECONDTIME", r"SECONDTIME|Secondtime"),
    Guide("docs/adding-a-logon-method.md", "the logon method JWT", r"\bJWT\b|JWT[A-Z_]|[a-z]JWT",
          "Authentication/JWT/"),
)

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".c", ".py", ".cmake", "CMakeLists.txt")
# Paths the guides describe by kind, not file by file.
LEFT_OUT = re.compile(r"(^|/)(docs|bench|fuzz|tests/support|tests/hostile|tests/kdc|tests/standins)/"
                      r"|_test\.|_tests?\.py$|_oracle\.py$|Testing\.hpp$|_testing\.|^README\.md$")


# A path the guide names: in backticks, with a folder and a file suffix, no placeholder.
NAMED_PATH = re.compile(r"`([A-Za-z0-9_./-]+/[A-Za-z0-9_.-]+\.(?:cpp|hpp|h|c|py|cmake|md|txt|sh))`")


def tracked_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files"], check=True, capture_output=True, text=True)
        return out.stdout.split()
    except (OSError, subprocess.CalledProcessError):
        found = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            found += [os.path.relpath(os.path.join(folder, f), root) for f in files]
        return found


def code_of(path, text):
    """The text without comments: a name in a comment is no handling of it."""
    if path.endswith((".py", ".cmake", "CMakeLists.txt")):
        return re.sub(r"#.*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//.*", "", text)


def files_naming(root, files, guide):
    pattern = re.compile(guide.names)
    hits = []
    for path in files:
        if not path.endswith(SOURCE_SUFFIXES) or LEFT_OUT.search(path):
            continue
        if guide.own_folder and path.startswith(guide.own_folder):
            continue
        try:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        if pattern.search(code_of(path, text)):
            hits.append(path)
    return sorted(hits)


def missing_from_guides(root):
    files = tracked_files(root)
    problems = []
    for guide in GUIDES:
        with open(os.path.join(root, guide.doc), encoding="utf-8") as f:
            doc = f.read()
        for path in files_naming(root, files, guide):
            if f"`{path}`" not in doc:
                problems.append(f"{guide.doc}: {path} handles {guide.example} but the guide does not name it")
        for path in NAMED_PATH.findall(doc):
            if not os.path.exists(os.path.join(root, path)):
                problems.append(f"{guide.doc}: names {path}, which does not exist")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = missing_from_guides(root)
    for line in problems:
        print(line)
    if problems:
        return 1
    print(f"every file that handles the guides' examples is named ({len(GUIDES)} guides)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
