#!/usr/bin/python3
"""The functions headers declare, from clang's syntax tree: one line per
public function or method, "qualified::name/number-of-parameters", sorted;
overloads of one name and number of parameters give that line once each.

Left out: what the header only includes, private and protected members,
functions the compiler declares itself, deleted functions, overrides and
redeclarations. A pure virtual method is listed: it is an entry point of
the interface, and a sweep reaches each override through it.

    declared_functions.py [-I ROOT]... [--output FILE] HEADER...

Header paths are given as clang is to read them (relative to the working
directory, which the include roots usually name too).
"""
import argparse
import json
import shutil
import subprocess
import sys


def clang():
    for name in ("clang++-15", "clang++", "clang-15"):
        if shutil.which(name):
            return name
    sys.exit("declared_functions.py: clang is not installed")


def syntax_tree(header, roots):
    command = [clang(), "-x", "c++", "-std=c++20", "-fsyntax-only", "-Xclang", "-ast-dump=json"]
    command += ["-I" + root for root in roots] + [header]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("declared_functions.py: clang failed:\n" + done.stderr)
    return json.loads(done.stdout)


FUNCTIONS = ("FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl")


def declared(tree, header):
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
            if (public and declared_in == header and not node.get("isImplicit")
                    and not node.get("explicitlyDeleted") and not overrides and "previousDecl" not in node):
                parameters = [c for c in inner if c.get("kind") == "ParmVarDecl"]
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

    walk(tree, [], True)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("headers", nargs="+")
    parser.add_argument("-I", dest="roots", action="append", default=[])
    parser.add_argument("--output", help="the file to write (default: standard output)")
    arguments = parser.parse_args()
    found = []
    for header in arguments.headers:
        found += declared(syntax_tree(header, arguments.roots), header)
    text = "".join(line + "\n" for line in sorted(found))
    if arguments.output:
        with open(arguments.output, "w") as out:
            out.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
