#!/usr/bin/python3
"""Refuses an object of the connectivity layer that shows its fields.

An object is a type declared with `class` in a header under
Interfaces/KELDOR/impl/; it keeps its non-static data members private (or
protected), and other code reaches them through member functions. A type
declared with `struct` is a plain record and may show its fields. A
`friend class X` is refused when X is declared in another folder: a friend
reads the fields as if it were the object. The folders are the layers that
README.md lists, read as check-include-order.py reads them.

The heading "## Objects that show fields" of Interfaces/KELDOR/impl/README.md
lists, one line each as  - `ClassName` (`folder/`), the objects still allowed
to show fields; the check fails on a listed object that no longer does.

Usage: check-field-access.py [--root DIR] [--list]
  --list  print every object that shows fields, with the fields
"""
import argparse
import importlib.util
import os
import re
import sys

IMPL = "Interfaces/KELDOR/impl"
ALLOWED_LINE = re.compile(r"^- `(\w+)` \(`([a-z_/]+)/`\)")
CLASS_HEAD = re.compile(r"\b(class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?(?:KELDOR_\w+_API\s+)?(\w+)(\s+final)?\s*(:[^{;()]*)?$")
ACCESS = re.compile(r"^(public|private|protected)\s*:")
NOT_A_FIELD = re.compile(r"^(using|typedef|friend|static|enum|class|struct|union|template|return|namespace|"
                         r"constexpr\s+static|inline\s+static)\b")
FRIEND_CLASS = re.compile(r"^friend\s+(?:class|struct)\s+(?:[\w:]+::)?(\w+)\s*$")


def strip_comments_and_strings(text):
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"'(?:\\.|[^'\\\n])'", "''", text)


MACRO_PREFIX = re.compile(r"^(?:[A-Z][A-Z0-9_]+(?:\([^)]*\))?\s+)+")


def is_field(statement):
    """True for a non-static data member declaration (no parameters list);
    declaration macros (all capitals) in front of it are skipped."""
    statement = MACRO_PREFIX.sub("", statement)
    if not statement or NOT_A_FIELD.match(statement) or statement.startswith("~"):
        return False
    head = re.split(r"=|\{", statement, maxsplit=1)[0]
    if "(" in head:
        return "(*" in head.replace(" ", "")  # a function pointer member
    if "operator" in head:
        return False
    return re.search(r"\w\s*(\[[^\]]*\]\s*)*$", head.strip()) is not None


def read_code(path):
    with open(path, encoding="utf-8") as f:
        return strip_comments_and_strings(f.read())


def scan(text):
    """Yields (kind, class name, event, text) for each field shown and friend class."""
    stack = []  # [name, access, depth, kind]
    depth = 0
    statement = ""
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "{":
            head = statement.strip()
            match = CLASS_HEAD.search(head)
            depth += 1
            if match and not head.startswith(("enum", "friend")) and "=" not in head.split(match.group(0))[0][-2:]:
                kind, name = match.group(1), match.group(2)
                stack.append([name, "private" if kind == "class" else "public", depth, kind])
            elif stack and stack[-1][2] == depth - 1 and "(" not in head.split("=")[0] and head:
                # a brace initializer of a member: read to its end as part of the statement
                close, level = i, 0
                while close < len(text):
                    level += text[close] == "{"
                    level -= text[close] == "}"
                    if level == 0:
                        break
                    close += 1
                depth -= 1
                statement += text[i:close + 1]
                i = close + 1
                continue
            statement = ""
        elif ch == "}":
            if stack and stack[-1][2] == depth:
                stack.pop()
            depth -= 1
            statement = ""
        elif ch == ";":
            current = stack[-1] if stack and stack[-1][2] == depth else None
            declaration = " ".join(statement.split())
            if current is not None:
                friend = FRIEND_CLASS.match(declaration)
                if friend:
                    yield current[3], current[0], "friend", friend.group(1)
                elif current[1] == "public" and current[3] == "class" and is_field(declaration):
                    yield current[3], current[0], "field", declaration
            statement = ""
        elif ch == ":" and stack and stack[-1][2] == depth:
            access = ACCESS.match(statement.strip() + ":")
            if access and statement.strip() == access.group(1):
                stack[-1][1] = access.group(1)
                statement = ""
                i += 1
                continue
            statement += ch
        elif ch == "#" and (i == 0 or text[i - 1] == "\n"):
            end = text.find("\n", i)
            i = len(text) if end < 0 else end
            continue
        else:
            statement += ch
        i += 1


def load_include_order():
    """The include check, whose layer list says which folder a file is in."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-include-order.py")
    spec = importlib.util.spec_from_file_location("check_include_order", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    impl = os.path.join(args.root, IMPL)
    include_order = load_include_order()
    layers, _ = include_order.read_map(os.path.join(impl, "README.md"))
    allowed = set()
    with open(os.path.join(impl, "README.md"), encoding="utf-8") as f:
        for line in f:
            match = ALLOWED_LINE.match(line)
            if match:
                allowed.add((match.group(1), match.group(2)))
    shown, friends, declared_in = {}, [], {}
    for top, dirs, files in os.walk(impl):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".hpp", ".h")):
                continue
            rel = os.path.relpath(os.path.join(top, name), impl)
            # A file in no listed folder is the include check's to report.
            folder = include_order.folder_of(rel, layers) or os.path.dirname(rel)
            code = read_code(os.path.join(top, name))
            for match in re.finditer(r"\b(?:class|struct)\s+(\w+)[^;{()]*\{", code):
                declared_in.setdefault(match.group(1), folder)
            for kind, owner, event, detail in scan(code):
                if event == "field":
                    shown.setdefault((owner, folder), []).append(detail)
                else:
                    friends.append((rel, folder, owner, detail))
    if args.list:
        for (owner, folder), fields in sorted(shown.items()):
            print(f"- `{owner}` (`{folder}/`): {len(fields)} fields: " + "; ".join(fields))
        return 0
    problems = []
    for (owner, folder), fields in sorted(shown.items()):
        if (owner, folder) not in allowed:
            problems.append(f"{IMPL}/{folder}/: class {owner} shows {len(fields)} data members "
                            f"({fields[0]}{', ...' if len(fields) > 1 else ''}); keep them private")
    for owner, folder in sorted(allowed - set(shown)):
        problems.append(f"{IMPL}/README.md: lists `{owner}` (`{folder}/`), which shows no field")
    for rel, folder, owner, friend in friends:
        other = declared_in.get(friend)
        if other is not None and other != folder:
            problems.append(f"{IMPL}/{rel}: class {owner} names {friend} of `{other}/` its friend")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
