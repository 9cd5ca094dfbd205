#!/usr/bin/python3
"""The functions headers declare, from clang's syntax tree: one line per
public function or method, "qualified::name/number-of-parameters", sorted;
overloads of one name and number of parameters give that line once each.

Left out: what the header only includes, private and protected members,
functions the compiler declares itself, deleted functions, overrides and
redeclarations. A pure virtual method is listed: it is an entry point of
the interface, and a sweep reaches each override through it.

    declared_functions.py [-I ROOT]... [--of CLASS]... [--output FILE] HEADER...

With --of, only the members of the named classes (qualified names,
"Crypto::SSL::Context") are listed: a sweep of one interface of a header
that declares several.

Header paths are absolute or relative to the working directory; clang
reads them all in one translation unit.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys


def clang():
    for name in ("clang++-15", "clang++", "clang-15"):
        if shutil.which(name):
            return name
    sys.exit("declared_functions.py: clang is not installed")


def syntax_tree(headers, roots):
    """clang's syntax tree, as JSON text, of a unit that includes `headers`
    (absolute paths, under which the tree then names them)."""
    command = [clang(), "-x", "c++", "-std=c++20", "-fsyntax-only", "-Xclang", "-ast-dump=json"]
    command += ["-I" + root for root in roots] + ["-"]
    unit = "".join("#include %s\n" % json.dumps(header) for header in headers)
    done = subprocess.run(command, input=unit, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("declared_functions.py: clang failed:\n" + done.stderr)
    return done.stdout


# The tree runs to hundreds of megabytes, nearly all of it the standard
# library's, and reading all of it as JSON would take most of the build
# step's time. Its top-level declarations are cut apart at their first line
# (clang indents them by four spaces) and only those that can lie in one of
# the headers are read as JSON; of the others only the file that their last
# location names is looked up, which is all the next declaration needs.
TOP_LEVEL = re.compile(r"^    \{$", re.MULTILINE)
FILE_KEY = '"file": '
INCLUDED_FROM = '"includedFrom": {'


def last_file_named(chunk):
    """The file the last location in `chunk` names, or None; the file a
    location was included from is not the location's own."""
    end = len(chunk)
    while (at := chunk.rfind(FILE_KEY, 0, end)) >= 0:
        before = at
        while before > 0 and chunk[before - 1] in " \n":
            before -= 1
        if not chunk.endswith(INCLUDED_FROM, 0, before):
            value, _ = json.JSONDecoder().raw_decode(chunk, at + len(FILE_KEY))
            return value
        end = at
    return None


def top_level_declarations(text, headers):
    """The top-level declarations that can lie in one of `headers`, parsed,
    each with the file that the locations before it last named."""
    starts = [m.start() for m in TOP_LEVEL.finditer(text)]
    if not starts:
        return []
    # The last declaration ends where the translation unit's list does.
    ends = starts[1:] + [text.rindex("]")]
    named = [json.dumps(header) for header in headers]
    last_file = None
    found = []
    for start, end in zip(starts, ends):
        chunk = text[start:end].rstrip().rstrip(",")
        if last_file in headers or any(name in chunk for name in named):
            found.append((json.loads(chunk), last_file))
        last_file = last_file_named(chunk) or last_file
    return found


FUNCTIONS = ("FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl")


def declared(declarations, headers, classes=()):
    found = []
    # The syntax tree names a location's file only where it differs from the
    # location written before it, so every location of every node is read in
    # the order clang wrote them.
    last = {"file": None}

    def read(location):
        if "spellingLoc" in location:
            read(location["spellingLoc"])
            read(location["expansionLoc"])
            return
        last["file"] = location.get("file", last["file"])

    def file_of(node):
        read(node.get("loc", {}))
        declared_in = last["file"]
        span = node.get("range", {})
        read(span.get("begin", {}))
        read(span.get("end", {}))
        return declared_in

    def walk(node, scope, public):
        declared_in = file_of(node)
        kind = node.get("kind")
        inner = node.get("inner", [])
        if kind in FUNCTIONS:
            overrides = any(c.get("kind") == "OverrideAttr" for c in inner)
            # A redeclaration names a function listed already.
            if (public and declared_in in headers and not node.get("isImplicit")
                    and not node.get("explicitlyDeleted") and not overrides and "previousDecl" not in node):
                parameters = [c for c in inner if c.get("kind") == "ParmVarDecl"]
                if not classes or "::".join(scope) in classes:
                    found.append("::".join(scope + [node["name"]]) + "/" + str(len(parameters)))
            scope, public = scope + ["(body)"], False
        elif kind == "NamespaceDecl":
            scope = scope + [node.get("name", "")]
        elif kind == "CXXRecordDecl":
            scope = scope + [node.get("name", "")]
            access = "private" if node.get("tagUsed") == "class" else "public"
            for child in inner:
                if child.get("kind") == "AccessSpecDecl":
                    access = child["access"]
                walk(child, scope, public and access == "public")
            return
        elif kind not in ("TranslationUnitDecl", "LinkageSpecDecl"):
            public = False
        for child in inner:
            walk(child, scope, public)

    for declaration, file_before in declarations:
        last["file"] = file_before
        walk(declaration, [], True)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("headers", nargs="+")
    parser.add_argument("-I", dest="roots", action="append", default=[])
    parser.add_argument("--of", dest="classes", action="append", default=[],
                        help="list only the members of this class (qualified name)")
    parser.add_argument("--output", help="the file to write (default: standard output)")
    arguments = parser.parse_args()
    headers = [os.path.abspath(header) for header in arguments.headers]
    found = declared(top_level_declarations(syntax_tree(headers, arguments.roots), headers), headers,
                     arguments.classes)
    text = "".join(line + "\n" for line in sorted(found))
    if arguments.output:
        with open(arguments.output, "w") as out:
            out.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
