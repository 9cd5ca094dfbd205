#!/usr/bin/env python3
"""Reads every unit test source of a build with g++ for its warnings, in batches.

usage: gcc-test-warnings.py <build dir> [--jobs N] [--batch N]

A build configured with KELDOR_UNIT_TESTS off checks the unit test sources
with g++ (cmake/compile-for-diagnostics.sh: -fsyntax-only, -Werror) and
leaves compiling and running them to the sanitizer build. Most of g++'s time
on such a source is fixed cost: at the end of every unit it instantiates
the templates that GoogleTest's precompiled header leaves pending, about a
second each time. This script reads the same sources with the same commands
as that build (taken from its build.ninja), several sources to one unit, so
the fixed cost is paid once per batch:

- sources are batched only with sources compiled with the same options but
  for their include directories (a batch has those of all its sources: the
  build's include roots hold each header under its path in the source
  tree, so a header is never found in a second root), and not with one that
  defines at namespace scope a name (a helper, a fixture, a test) that
  another defines too, a type that another names, or a macro that another
  uses;
- each source of a batch is read under its own diagnostic state
  (#pragma GCC diagnostic push/pop), so that what one turns off stays off
  for it alone;
- a batch that fails, for any reason, is read again in halves, down to
  single sources, and only single reads decide and print: a name clash the
  batching did not foresee costs time, never a wrong verdict.

Exits 1 when a source does not read clean alone, as the build's target
unit_tests would.
"""

import argparse
import concurrent.futures
import hashlib
import os
import re
import shlex
import subprocess
import sys

DIAGNOSTICS_LAUNCHER = "compile-for-diagnostics.sh"


def ninja_unescape(value):
    return re.sub(r"\$(.)", r"\1", value)


def diagnostic_reads(build):
    """(compiler, options, source, prerequisites) of every source that the
    build reads for its diagnostics alone, from rules.ninja and build.ninja."""
    with open(os.path.join(build, "CMakeFiles", "rules.ninja")) as f:
        rules_text = f.read()
    compilers = {}
    for name, command in re.findall(r"^rule (\S+)\n(?:  .*\n)*?  command = (.*)$", rules_text, re.M):
        words = command.split()
        if words and words[0].endswith(DIAGNOSTICS_LAUNCHER):
            compilers[name] = words[1]
    with open(os.path.join(build, "build.ninja")) as f:
        lines = f.read().split("\n")
    reads = []
    for i, line in enumerate(lines):
        match = re.match(r"build (\S+): (\S+) (\S+)(.*)$", line)
        if not match or match.group(2) not in compilers:
            continue
        variables = {}
        for following in lines[i + 1:]:
            if not following.startswith("  "):
                break
            key, _, value = following.strip().partition(" = ")
            variables[key] = value
        options = []
        for key in ("DEFINES", "INCLUDES", "FLAGS"):
            options += shlex.split(ninja_unescape(variables.get(key, "")))
        prerequisites = [p for p in match.group(4).split() if p not in ("|", "||")]
        reads.append((compilers[match.group(2)], tuple(options), ninja_unescape(match.group(3)), prerequisites))
    return reads


CODE = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
TOKEN = re.compile(r"[A-Za-z_]\w*|::|\S")
KEYWORDS = {"operator", "return", "const", "constexpr", "static", "inline", "void", "int", "bool", "char", "auto",
            "unsigned", "signed", "long", "short", "double", "float", "struct", "class", "enum", "union",
            "template", "typename", "using", "namespace", "extern", "noexcept", "override", "final", "sizeof",
            "decltype", "explicit", "friend", "virtual", "public", "private", "protected", "default", "delete",
            "true", "false", "nullptr", "this", "if", "else", "for", "while", "do", "switch", "case",
            "static_assert", "__attribute__", "alignas", "thread_local", "mutable", "volatile"}
TEST_MACRO = re.compile(r"\b(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)")
SUITE_MACRO = re.compile(r"\b(?:INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TYPED_TEST_SUITE_P)\s*\(\s*(\w*)\s*,\s*(\w+)")


def names_of(path):
    """What a source brings into a unit that another source of the same
    batch could clash with: (names it defines at namespace scope, the
    aliases it declares there with what they stand for, macros it defines,
    every identifier it uses). A rough reading of the text; what it misses
    shows as a failed batch, read again in halves."""
    with open(path, errors="replace") as f:
        text = f.read()
    macros = set(re.findall(r"^\s*#\s*define\s+(\w+)", text, re.M))
    code = CODE.sub(" ", "\n".join(line for line in text.split("\n") if not line.lstrip().startswith("#")))
    tokens = TOKEN.findall(code)
    identifiers = {t for t in tokens if t[0].isalpha() or t[0] == "_"}
    defined = {"%s_%s_Test" % m for m in TEST_MACRO.findall(code)}
    defined |= {"%s/%s" % m for m in SUITE_MACRO.findall(code)}
    aliases = {}
    braces = []  # True for a namespace's (or extern "C"'s) brace
    parens = 0
    statement = []
    for k, token in enumerate(tokens):
        at_namespace_scope = all(braces) and parens == 0
        if token == "{":
            opens_namespace = bool(statement) and statement[0] in ("namespace", "extern") and parens == 0
            braces.append(opens_namespace and all(braces))
            statement = []
            continue
        if token == "}":
            if braces:
                braces.pop()
            statement = []
            continue
        if token in "()":
            parens += 1 if token == "(" else -1
            continue
        if token == ";":
            statement = []
            continue
        if all(braces) and parens == 1 and "=" not in statement and pointer_declarator(tokens, k):
            defined.add(token)  # a pointer to a function: (*const name)(...)
        if at_namespace_scope:
            statement.append(token)
            following = tokens[k + 1] if k + 1 < len(tokens) else ""
            previous = tokens[k - 1] if k > 0 else ""
            plain = token not in KEYWORDS and (token[0].isalpha() or token[0] == "_")
            if statement[0] == "using" and following == "=" and plain:
                aliases[token] = " ".join(tokens[k + 2:tokens.index(";", k)])
                continue  # an alias may be declared again for the same type
            if statement[:2] != ["using", "namespace"] and statement[0] == "using" and following == ";" and plain:
                aliases[token] = " ".join(statement)
                continue  # a using-declaration may be repeated
            if not plain or previous in ("::", ".", "->") or statement[0] in ("namespace", "using"):
                continue
            if "=" in statement[:-1] or statement[0] == "template" and statement.count("<") > statement.count(">"):
                continue  # an initialiser, or a template's parameters
            kinds = [t for t in statement if t in ("struct", "class", "enum", "union")]
            if kinds:
                if previous in ("struct", "class", "enum", "union"):
                    defined.add(token)  # the name of the type, not its bases
                continue
            if token.isupper() and following == "(":
                continue  # a macro's call (TEST, INSTANTIATE_..., the project's own)
            if following in ("(", "=", "{", ";", "[", ","):
                defined.add(token)
    return defined, aliases, macros, identifiers


def pointer_declarator(tokens, k):
    """Whether tokens[k] is the name in "(* const volatile name)"."""
    if k + 1 >= len(tokens) or tokens[k + 1] != ")":
        return False
    j = k - 1
    while j > 0 and tokens[j] in ("const", "volatile"):
        j -= 1
    return j > 0 and tokens[j] == "*" and tokens[j - 1] == "("


def types(names):
    return {name for name in names if name[0].isupper()}


def clash(a, b):
    (defined_a, aliases_a, macros_a, used_a), (defined_b, aliases_b, macros_b, used_b) = a, b
    # Besides a name both define (the batch's anonymous namespaces are one):
    # a type one defines hides, or makes ambiguous, the type the other means
    # by that name; so does a using-declaration the other lacks; a macro
    # changes the other's text; an alias must stand for the same type.
    return bool(defined_a & defined_b or types(defined_a) & used_b or types(defined_b) & used_a
                or macros_a & used_b or macros_b & used_a
                or aliases_a.keys() & used_b - aliases_b.keys() or aliases_b.keys() & used_a - aliases_a.keys()
                or any(aliases_b.get(name, type) != type for name, type in aliases_a.items()))


def is_include_directory(option):
    return option.startswith("-I")


def batches_of(reads, size):
    """Batches of at most size sources read with the same compiler and the
    same options but for their include directories, none of whose sources
    clash with another of its batch."""
    groups = {}
    for compiler, options, source, _ in reads:
        shared = tuple(option for option in options if not is_include_directory(option))
        groups.setdefault((compiler, shared), []).append((source, options))
    batches = []
    for (compiler, shared), members in groups.items():
        includes = tuple(dict.fromkeys(option for _, options in members for option in options
                                      if is_include_directory(option)))
        open_batches = []
        for source, options in sorted(members):
            names = names_of(source)
            batch = next((batch for batch in open_batches if len(batch["sources"]) < size
                          and not any(clash(names, other) for other in batch["names"])), None)
            if batch is None:
                batch = {"compiler": compiler, "options": includes + shared, "sources": [], "names": [], "own": {}}
                open_batches.append(batch)
            batch["sources"].append(source)
            batch["names"].append(names)
            batch["own"][source] = options
        batches += open_batches
    return batches


def read(compiler, options, unit, directory):
    """Reads one unit; returns (passed, g++'s output)."""
    command = [compiler] + list(options) + ["-fsyntax-only", "-x", "c++", unit]
    done = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode == 0, done.stdout


def read_together(batch, sources, build, verbose):
    """Reads sources as one unit, and when that fails each half of them the
    same way, down to single sources, each read with its own options;
    returns (source, output) of each source that fails alone, and how many
    units were read again."""
    if len(sources) == 1:
        passed, output = read(batch["compiler"], batch["own"][sources[0]], sources[0], build)
        return ([] if passed else [(sources[0], output)]), 0
    unit = os.path.join(build, "gcc-test-warnings", "%s.cpp" % hashlib.sha1("\n".join(sources).encode()).hexdigest())
    with open(unit, "w") as f:
        for source in sources:
            f.write('#pragma GCC diagnostic push\n#include "%s"\n#pragma GCC diagnostic pop\n' % source)
    # A class of a source with a base or member in that source's anonymous
    # namespace is fine in a source of its own and warned of in an included
    # file, which a source becomes here: that warning is left to the single reads.
    passed, output = read(batch["compiler"], batch["options"] + ("-Wno-subobject-linkage",), unit, build)
    if passed:
        return [], 0
    if verbose:
        first = next((line for line in output.split("\n") if "error:" in line), output[:300])
        print("gcc-test-warnings: %d sources read again in halves: %s" % (len(sources), first), flush=True)
    half = len(sources) // 2
    first_failures, first_again = read_together(batch, sources[:half], build, verbose)
    second_failures, second_again = read_together(batch, sources[half:], build, verbose)
    return first_failures + second_failures, 1 + first_again + second_again


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--batch", type=int, default=12, help="most sources to one unit")
    parser.add_argument("--verbose", action="store_true", help="say why a batch is read again in halves")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    reads = diagnostic_reads(build)
    if not reads:
        print("gcc-test-warnings: %s reads no test source for its diagnostics alone" % build)
        return 1
    # What the sources need before they can be read: the precompiled header,
    # generated headers and the include roots' links.
    prerequisites = sorted({p for _, _, _, needed in reads for p in needed})
    if prerequisites:
        subprocess.run(["ninja", "-C", build] + prerequisites, check=True, stdout=subprocess.DEVNULL)
    os.makedirs(os.path.join(build, "gcc-test-warnings"), exist_ok=True)
    batches = batches_of(reads, args.batch)
    # The largest batches first, so that no large one is left to run alone at the end.
    batches.sort(key=lambda b: -sum(os.path.getsize(s) for s in b["sources"]))
    failures, reread = [], 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for batch_failures, again in pool.map(lambda b: read_together(b, b["sources"], build, args.verbose), batches):
            failures += batch_failures
            reread += again
    for source, output in failures:
        print("g++ does not read %s clean:\n%s" % (source, output))
    print("gcc-test-warnings: %d source(s) in %d batch(es), %d read again in halves, "
          "%d source(s) with diagnostics" % (len(reads), len(batches), reread, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
