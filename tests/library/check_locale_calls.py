#!/usr/bin/python3
"""Refuses a call of a locale-dependent C library routine that is not made in the C locale.

No text the library writes or reads for the wire, its traces or its stored
files, and no decision it takes, may change with the locale an application
sets. The list of calls comes from the code itself: the undefined symbols of
every object of the build's archives (`nm -u`) name the routines each object
calls, and the sources and headers that build compiled into the object (the
Ninja dependency log) hold the lines that call them; a shared library's
imports (`nm -D --undefined-only`) are accounted for by the archives it is
made of or by its own objects. A call is accepted when
it is made in the C locale:

- inside a scope of ubx/impl/c_locale.hpp (`CLocaleScope`) or of
  crt/crt_clocale.h (`crt_clocale_enter` ... `crt_clocale_leave`) in an
  enclosing block; the `_l` forms are other symbols and not listed;
- a printf, scanf or strftime call whose format is a literal without a
  conversion or flag that the locale changes;
- a C++ string or file stream imbued with the classic locale;

or when locale_call_exclusions.py beside this file names it with its reason.

The check fails on a call that is neither, on a symbol an object refers to
that no line of its sources calls (a call hidden behind a macro or an inline
function of a system header, which the routine table must learn), and on an
exclusion that names no call.

Usage: check_locale_calls.py --root SRC --build DIR --units FILE [--list]
  --units  a file naming, one a line, an archive or shared library of the
           build and its CMake target ("<file> <target>")
  --list   print every call with its form, and the counts
"""
import argparse
import bisect
import collections
import importlib.util
import os
import re
import subprocess
import sys

# How a routine depends on the locale.
ALWAYS = "always"        # every call
PRINTF = "printf"        # floating-point, "'", "I", wide and %m conversions
SCANF = "scanf"          # floating-point, "'" and wide conversions
STRFTIME = "strftime"    # names of days and months, the locale's layouts
STREAM = "stream"        # a C++ stream or locale made from the global locale


class Routine:
    """A locale-dependent routine: the symbols an object refers to when it
    calls it, the names a source calls it by and where its format is."""

    def __init__(self, name, kind, symbols=(), calls=(), format_at=None):
        self.name = name
        self.kind = kind
        self.symbols = set(symbols) or {name}
        self.calls = set(calls) or {name}
        self.format_at = format_at


def _printf(name, format_at, wide=False):
    return Routine(name, ALWAYS if wide else PRINTF, {name, f"__{name}_chk"}, format_at=format_at)


def _scanf(name, format_at):
    return Routine(name, SCANF, {name, f"__isoc99_{name}", f"__isoc23_{name}"}, format_at=format_at)


_CLASSES = ["isalnum", "isalpha", "isblank", "iscntrl", "isgraph", "islower", "isprint", "ispunct",
            "isspace", "isupper"]
_WIDE_CLASSES = ["isw" + c[2:] for c in _CLASSES] + ["iswdigit", "iswxdigit", "iswctype", "wctype"]

ROUTINES = [
    # Case and classes. glibc's <ctype.h> turns C's calls into lookups in the
    # locale's tables (__ctype_b_loc, __ctype_tolower_loc); isdigit and
    # isxdigit are the same in every locale (C11 7.4.1.5, 7.4.1.12) and are
    # listed only to account for a table lookup.
    Routine("tolower", ALWAYS, {"tolower", "__ctype_tolower_loc"}),
    Routine("toupper", ALWAYS, {"toupper", "__ctype_toupper_loc"}),
    *[Routine(c, ALWAYS, {c, "__ctype_b_loc"}) for c in _CLASSES],
    Routine("isdigit", None, {"isdigit", "__ctype_b_loc"}),
    Routine("isxdigit", None, {"isxdigit", "__ctype_b_loc"}),
    *[Routine(c, ALWAYS) for c in _WIDE_CLASSES + ["towlower", "towupper", "towctrans", "wctrans"]],
    Routine("strcasecmp", ALWAYS), Routine("strncasecmp", ALWAYS), Routine("strcasestr", ALWAYS),
    Routine("wcscasecmp", ALWAYS), Routine("wcsncasecmp", ALWAYS),
    Routine("strcoll", ALWAYS), Routine("strxfrm", ALWAYS), Routine("wcscoll", ALWAYS), Routine("wcsxfrm", ALWAYS),
    Routine("fnmatch", ALWAYS), Routine("regcomp", ALWAYS),
    # Numbers read with the locale's decimal point; atof is an inline call of
    # strtod, and so are libstdc++'s stod family.
    Routine("strtod", ALWAYS, {"strtod"}, {"strtod", "atof", "stod"}),
    Routine("strtof", ALWAYS, {"strtof"}, {"strtof", "stof"}),
    Routine("strtold", ALWAYS, {"strtold"}, {"strtold", "stold"}),
    Routine("wcstod", ALWAYS), Routine("wcstof", ALWAYS), Routine("wcstold", ALWAYS),
    *[_scanf(n, a) for n, a in [("sscanf", 1), ("fscanf", 1), ("scanf", 0), ("vsscanf", 1), ("vfscanf", 1),
                                ("vscanf", 0)]],
    *[Routine(n, ALWAYS, {n, f"__isoc99_{n}", f"__isoc23_{n}"}) for n in ["swscanf", "fwscanf", "wscanf",
                                                                           "vswscanf", "vfwscanf", "vwscanf"]],
    # Printing (libstdc++'s to_string of a floating-point value prints "%f"
    # through vsnprintf: an object whose sources call vsnprintf nowhere else
    # is refused as a reference no line accounts for).
    *[_printf(n, a) for n, a in [("printf", 0), ("fprintf", 1), ("sprintf", 1), ("snprintf", 2), ("vprintf", 0),
                                 ("vfprintf", 1), ("vsprintf", 1), ("dprintf", 1), ("vdprintf", 1),
                                 ("asprintf", 1), ("vasprintf", 1)]],
    Routine("vsnprintf", PRINTF, {"vsnprintf", "__vsnprintf_chk"}, {"vsnprintf"}, format_at=2),
    *[_printf(n, None, wide=True) for n in ["swprintf", "vswprintf", "wprintf", "fwprintf", "vwprintf",
                                            "vfwprintf"]],
    # Dates, the locale's data, its texts.
    Routine("strftime", STRFTIME, {"strftime"}, format_at=2),
    Routine("wcsftime", ALWAYS), Routine("strptime", ALWAYS), Routine("getdate", ALWAYS),
    Routine("localeconv", ALWAYS), Routine("nl_langinfo", ALWAYS),
    Routine("strerror", ALWAYS), Routine("strerror_r", ALWAYS, {"strerror_r", "__xpg_strerror_r"}),
    Routine("gai_strerror", ALWAYS), Routine("strsignal", ALWAYS), Routine("perror", ALWAYS),
    Routine("psignal", ALWAYS), Routine("dlerror", ALWAYS),
    Routine("catopen", ALWAYS), Routine("catgets", ALWAYS),
    # Multibyte characters of the locale's character set.
    Routine("MB_CUR_MAX", ALWAYS, {"__ctype_get_mb_cur_max"}, {"MB_CUR_MAX"}),
    *[Routine(n, ALWAYS, {n, f"__{n}_chk"}) for n in ["mblen", "mbtowc", "wctomb", "mbstowcs", "wcstombs",
                                                      "mbrtowc", "wcrtomb", "mbrlen", "mbsrtowcs", "wcsrtombs",
                                                      "mbsnrtowcs", "wcsnrtombs", "btowc", "wctob"]],
    Routine("iconv_open", ALWAYS),
    # The process's locale itself.
    Routine("setlocale", ALWAYS),
    # C++: a copy of the global locale, a locale by name, a stream (which
    # takes the global locale when it is made).
    Routine("std::locale", STREAM,
            {"_ZNSt6localeC1Ev", "_ZNSt6localeC2Ev", "_ZNSt6localeC1EPKc", "_ZNSt6localeC2EPKc",
             "_ZNSt6locale6globalERKS_", "_ZNSt8ios_baseC1Ev", "_ZNSt8ios_baseC2Ev"},
            {"locale", "global", "stringstream", "istringstream", "ostringstream", "fstream", "ifstream",
             "ofstream", "regex", "wstringstream", "wistringstream", "wostringstream"}),
]

STREAM_SYMBOL = re.compile(r"^_ZNSt(?:7__cxx11)?\d+basic_(?:i|o)?(?:string|f)streamI[cw].*C[12]E")

# The conversions the locale changes.
PRINTF_CONVERSION = re.compile(r"%(?:\d+\$)?([-+ #0'I]*)(\*(?:\d+\$)?|\d+)?(?:\.(?:\*(?:\d+\$)?|\d*))?"
                               r"(hh|h|ll|l|L|q|j|z|Z|t)?([a-zA-Z%])")
PRINTF_LOCALE_CONVERSIONS = set("fFeEgGaASCm")
SCANF_CONVERSION = re.compile(r"%(?:\d+\$)?(\*?)(['I]*)(\d+)?(hh|h|ll|l|L|q|j|z|t|m)?(\[\^?\]?[^\]]*\]|[a-zA-Z%])")
SCANF_LOCALE_CONVERSIONS = set("fFeEgGaASC")
STRFTIME_LOCALE_CONVERSIONS = set("aAbBchpPrxX+")
# The inttypes.h macros that may stand inside a format: integers only.
INTEGER_FORMAT_MACRO = re.compile(r"^(?:PRI|SCN)[diouxX](?:8|16|32|64|LEAST\d+|FAST\d+|MAX|PTR)$")

KEYWORDS_BEFORE_A_CALL = {"return", "co_return", "throw", "else", "case", "do", "not", "and", "or", "sizeof",
                          "new", "delete", "co_await", "co_yield"}
NOT_A_FUNCTION_BODY = re.compile(r"(?:\b(?:namespace|class|struct|union|enum)\b[^;{}()]*|\bextern\s*\"C\"\s*|=\s*|"
                                 r"\breturn\b[^;{}]*|\[\s*\]\s*)$")
Function = collections.namedtuple("Function", "name parameters file_local")
CONTROL = {"if", "for", "while", "switch", "catch", "sizeof", "alignof", "decltype", "return"}


def blank_literals(text):
    """The text with comments, string and character literals and preprocessor
    lines blanked (same length, newlines kept), so that braces and calls are
    read from code only; literals are read back from the original text."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            j = i
            while j < n and (text[j] != "\n" or text[j - 1] == "\\"):
                j += 1
            for k in range(i, j):
                if out[k] != "\n":
                    out[k] = " "
            i = j
            continue
        if c == "\n":
            line_start = True
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            for k in range(i, j):
                out[k] = " "
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if out[k] != "\n":
                    out[k] = " "
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and (text[i - 1].isalnum()))):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            for k in range(i + 1, min(j, n)):
                if out[k] != "\n":
                    out[k] = " "
            i = j + 1
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = text.find("(", i)
            delimiter = ")" + text[i + 2:close] + '"'
            j = text.find(delimiter, close)
            j = n if j < 0 else j + len(delimiter)
            for k in range(i + 1, j - 1):
                if out[k] != "\n":
                    out[k] = " "
            i = j
        else:
            i += 1
    return "".join(out)


class Source:
    """One file of the tree: its code, its blocks and the C-locale scopes in them."""

    def __init__(self, path, rel):
        with open(path, encoding="utf-8", errors="replace") as f:
            self.text = f.read()
        self.rel = rel
        self.code = blank_literals(self.text)
        self.line_starts = [0] + [m.end() for m in re.finditer("\n", self.text)]
        self.blocks = {}    # position of "{" -> position of its "}"
        self.parent = {}    # position of "{" -> enclosing "{" or None
        stack = []
        for m in re.finditer(r"[{}]", self.code):
            if m.group() == "{":
                self.parent[m.start()] = stack[-1] if stack else None
                stack.append(m.start())
            elif stack:
                self.blocks[stack.pop()] = m.start()
        for start in stack:
            self.blocks[start] = len(self.code)
        self.opens = sorted(self.blocks)
        self.scopes = []    # (block, from, to): the C locale holds in block between from and to
        for m in re.finditer(r"\bCLocaleScope\s+\w+\s*[;({]", self.code):
            block = self.block_at(m.start())
            self.scopes.append((block, m.start(), self.blocks.get(block, len(self.code))))
        for m in re.finditer(r"\b(\w+)\s*=\s*crt_clocale_enter\s*\(", self.code):
            block = self.block_at(m.start())
            end = self.blocks.get(block, len(self.code))
            leave = re.compile(r"\bcrt_clocale_leave\s*\(\s*" + m.group(1) + r"\s*\)").search(self.code, m.end(), end)
            self.scopes.append((block, m.start(), leave.start() if leave else end))

    def line_of(self, position):
        lo, hi = 0, len(self.line_starts)
        while lo + 1 < hi:
            mid = (lo + hi) // 2
            if self.line_starts[mid] <= position:
                lo = mid
            else:
                hi = mid
        return lo + 1

    def line_text(self, line):
        start = self.line_starts[line - 1]
        end = self.text.find("\n", start)
        return self.text[start:end if end >= 0 else len(self.text)].strip()

    def block_at(self, position):
        """The innermost block holding position (the "{" position), or None."""
        i = bisect.bisect_left(self.opens, position) - 1
        block = self.opens[i] if i >= 0 else None
        while block is not None and self.blocks[block] < position:
            block = self.parent.get(block)
        return block

    def in_c_locale(self, position):
        block = self.block_at(position)
        enclosing = set()
        while block is not None:
            enclosing.add(block)
            block = self.parent.get(block)
        return any(b in enclosing and start < position < end for b, start, end in self.scopes)

    def function_at(self, position):
        """The function whose body holds position: (name, parameter names,
        whether only its own file can call it); the name is "" at file scope."""
        chain = []
        block = self.block_at(position)
        while block is not None:
            chain.append(block)
            block = self.parent.get(block)
        file_local = False
        for start in reversed(chain):
            head_start = max(self.code.rfind(";", 0, start), self.code.rfind("}", 0, start),
                             self.code.rfind("{", 0, start)) + 1
            head = " ".join(self.code[head_start:start].split())
            head = re.sub(r"^(?:public|private|protected)\s*:\s*", "", head)
            if re.fullmatch(r"(?:inline\s+)?namespace", head):
                file_local = True
            if not head or NOT_A_FUNCTION_BODY.search(head) or "(" not in head:
                continue
            name = re.search(r"((?:~?\w+\s*::\s*)*~?\w+)\s*$", head[:head.index("(")].rstrip())
            if name and name.group(1) not in CONTROL:
                open_paren = head_start + self.code[head_start:start].index("(")
                args, _ = self.arguments(open_paren)
                parameters = []
                for a, b in args:
                    declared = re.sub(r"=.*", "", self.code[a:b], flags=re.S).strip()
                    declared = re.sub(r"\[[^\]]*\]$", "", declared).strip()
                    word = re.search(r"(\w+|\.\.\.)$", declared)
                    parameters.append(word.group(1) if word else "")
                file_local = file_local or re.match(r"(?:\w+\s+)*static\b", head) is not None
                return Function(re.sub(r"\s+", "", name.group(1)), parameters, file_local)
        return Function("", [], False)

    def arguments(self, open_paren):
        """The arguments of the call whose "(" is at open_paren, as (start, end)
        positions, and the position of its ")"."""
        depth, start, out = 0, open_paren + 1, []
        for i in range(open_paren, len(self.code)):
            c = self.code[i]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                depth -= 1
                if depth == 0:
                    out.append((start, i))
                    return out, i
            elif c == "," and depth == 1:
                out.append((start, i))
                start = i + 1
        return out, len(self.code)


def literal_formats(source, start, end):
    """The texts a format argument can have: string literals (with the
    integer macros of <inttypes.h>), either branch of a conditional of two,
    or a constant of the same file defined as one; None when it is anything
    else."""
    code = source.code[start:end]
    question = code.find("?")
    if question >= 0:
        colon = code.find(":", question)
        if colon < 0:
            return None
        branches = [literal_formats(source, start + question + 1, start + colon),
                    literal_formats(source, start + colon + 1, end)]
        return None if None in branches else branches[0] + branches[1]
    name = re.fullmatch(r"\s*(\w+)\s*", code)
    if name and not INTEGER_FORMAT_MACRO.match(name.group(1)):
        definition = re.compile(r"\bchar\s*(?:const\s*)?\*?\s*(?:const\s+)?" + name.group(1) +
                                r"\s*(?:\[\s*\])?\s*=\s*").search(source.code)
        if definition is None:
            return None
        value_end = source.code.find(";", definition.end())
        return literal_formats(source, definition.end(), value_end)
    text = source.text[start:end]
    pieces = []
    i = 0
    while i < len(text):
        if text[i].isspace():
            i += 1
        elif text[i] == '"':
            j = i + 1
            while j < len(text) and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            pieces.append(text[i + 1:j])
            i = j + 1
        else:
            word = re.match(r"\w+", text[i:])
            if word is None or not INTEGER_FORMAT_MACRO.match(word.group()):
                return None
            pieces.append("d")
            i += len(word.group())
    return ["".join(pieces)] if pieces else None


def locale_conversions(kind, fmt):
    """The conversions of a literal format that follow the locale."""
    found = []
    if kind == PRINTF:
        for m in PRINTF_CONVERSION.finditer(fmt):
            flags, length, conversion = m.group(1), m.group(3), m.group(4)
            if (conversion in PRINTF_LOCALE_CONVERSIONS or "'" in flags or "I" in flags
                    or (length == "l" and conversion in "sc")):
                found.append(m.group())
    elif kind == SCANF:
        for m in SCANF_CONVERSION.finditer(fmt):
            flags, length, conversion = m.group(2), m.group(4), m.group(5)
            if (conversion in SCANF_LOCALE_CONVERSIONS or flags
                    or (length == "l" and (conversion in "sc" or conversion.startswith("[")))):
                found.append(m.group())
    elif kind == STRFTIME:
        for m in re.finditer(r"%[-_0^#]?\d*([EO]?)([a-zA-Z%+])", fmt):
            if m.group(1) or m.group(2) in STRFTIME_LOCALE_CONVERSIONS:
                found.append(m.group())
    return found


DECLARED_PARAMETER = re.compile(r"^\s*(?:(?:const|volatile|struct|enum|unsigned|signed)\s+)*[\w:]+(?:<[^()]*>)?"
                                r"(?:\s*[*&]+\s*|\s+)(?:const\s+)?\w*\s*(?:\[[^\]]*\])?\s*(?:=[^,]*)?$")


def is_declaration(source, before, open_paren):
    """Whether the name before open_paren is declared or defined there
    (a type stands before it, or its parameters are declarations)."""
    args, _ = source.arguments(open_paren)
    texts = [source.code[a:b].strip() for a, b in args]
    if texts and texts != [""] and all(DECLARED_PARAMETER.match(t) and len(t.split()) >= 2
                                       and t.split()[0] not in KEYWORDS_BEFORE_A_CALL or t == "void"
                                       or t == "..." for t in texts):
        return True
    previous = re.search(r"(\w+)$", before)
    return previous is not None and previous.group(1) not in KEYWORDS_BEFORE_A_CALL


Call = collections.namedtuple("Call", "path line function routine form text")



def format_form(source, kind, format_at, open_paren, position, depth=0):
    """The form of a call whose format is argument format_at: "locale-free
    format" when every text it can be is a literal without a conversion the
    locale changes; a format that is a parameter of a function only its own
    file calls is judged at every call of that function there."""
    args, _ = source.arguments(open_paren)
    if format_at is None or format_at >= len(args):
        return None
    formats = literal_formats(source, *args[format_at])
    if formats is not None:
        return None if any(locale_conversions(kind, f) for f in formats) else "locale-free format"
    name = re.fullmatch(r"\s*(\w+)\s*", source.code[args[format_at][0]:args[format_at][1]])
    function = source.function_at(position)
    if depth >= 3 or name is None or not function.file_local or name.group(1) not in function.parameters:
        return None
    index = function.parameters.index(name.group(1))
    callers = 0
    for call in re.finditer(r"(?<![\w.>:])" + re.escape(function.name.split("::")[-1]) + r"\s*(?:<[^;{}()]*>)?\s*\(",
                            source.code):
        before = source.code[:call.start()].rstrip()
        if is_declaration(source, before, call.end() - 1):
            continue
        if format_form(source, kind, index, call.end() - 1, call.start(), depth + 1) is None:
            return None
        callers += 1
    return f"locale-free format (at every call of {function.name})" if callers else None


def find_calls(source, routine):
    """Every call of routine in source, each with its form: "c-locale scope",
    "locale-free format", "classic stream" or None (follows the locale)."""
    names = "|".join(sorted(routine.calls, key=len, reverse=True))
    if routine.kind == STREAM:
        pattern = re.compile(r"(?<![\w.>])(?:::)?std::(?:__cxx11::)?(?P<name>" + names + r")\b(?!\s*::\s*classic)")
    elif routine.name == "MB_CUR_MAX":
        pattern = re.compile(r"(?<![\w.>:])(?P<name>MB_CUR_MAX)\b")
    else:
        pattern = re.compile(r"(?<![\w.>])(?P<qualifier>(?:::)?std::|::)?(?P<name>" + names + r")\s*\(")
    for m in pattern.finditer(source.code):
        at = m.start("name")
        before = source.code[:m.start()].rstrip()
        if routine.kind != STREAM and routine.name != "MB_CUR_MAX":
            if before.endswith("::") and not m.group("qualifier"):
                continue  # a name of another namespace or class
            if is_declaration(source, before, m.end() - 1):
                continue
        line = source.line_of(at)
        function = source.function_at(at)
        form = None
        if routine.kind is None:
            form = "the same in every locale"
        elif source.in_c_locale(at):
            form = "c-locale scope"
        elif routine.kind in (PRINTF, SCANF, STRFTIME):
            form = format_form(source, routine.kind, routine.format_at, m.end() - 1, at)
        elif routine.kind == STREAM and m.group("name") not in ("locale", "global", "regex"):
            declared = re.compile(r"\s*(?:<[^;{}()]*>)?\s*(\w+)\s*[({;]").match(source.code, m.end())
            if declared and re.compile(r"\b" + declared.group(1) + r"\s*\.\s*imbue\s*\(\s*(?:::)?std::locale::classic"
                                       r"\s*\(\s*\)\s*\)").search(source.code, m.end()):
                form = "classic stream"
        yield Call(source.rel, line, function.name, routine.name, form, source.line_text(line))


def read_units(units_file):
    """Every object of the units, as (unit, target, member, symbols): the
    undefined symbols of each member of an archive (`nm -u`), and the
    imports of a shared library (`nm -D --undefined-only`), whose member is
    "". A line of the units file is "<file> <target>"."""
    objects = []
    with open(units_file, encoding="utf-8") as f:
        units = [line.split() for line in f if line.strip()]
    for unit, target in units:
        shared = not unit.endswith(".a")
        command = ["nm", "-D", "--undefined-only", unit] if shared else ["nm", "-A", "-u", unit]
        out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
        by_member = collections.OrderedDict()
        for line in out.splitlines():
            head, _, symbol = line.rpartition(" ")
            if not symbol or symbol.endswith(":"):
                continue
            member = ""
            if not shared:
                head = head.split(": ")[0].rstrip(":")
                member = head[len(unit) + 1:] if head.startswith(unit + ":") else head.split(":")[-1]
            by_member.setdefault(member, set()).add(symbol.split("@")[0])
        if not by_member:
            by_member[""] = set()
        for member, symbols in by_member.items():
            objects.append((unit, target, member, symbols))
    return objects


def dependencies(build):
    """Object path (relative to the build directory) -> the files compiled into it."""
    out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if line and not line.startswith(" "):
            current = line.split(":")[0]
            deps[current] = []
        elif current is not None and line.strip():
            deps[current].append(line.strip())
    return deps


def object_files(target, member, deps):
    """The object paths of the build that an archive member is, or, for a
    shared library (member ""), the objects of its own target."""
    objects = [obj for obj in deps if f"/{target}.dir/" in "/" + obj]
    return objects if not member else [obj for obj in objects if os.path.basename(obj) == member]


EXCLUSIONS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "locale_call_exclusions.py")
EXCLUSIONS_NAME = "tests/library/locale_call_exclusions.py"


def load_exclusions(path):
    """The exclusion module's EXCLUSIONS."""
    spec = importlib.util.spec_from_file_location("locale_call_exclusions", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.EXCLUSIONS


def collect(root, build, units_file, routines):
    """Every call of a listed routine that an object of the units makes, and
    the problems met on the way: (calls, objects by call, the routines'
    symbols each unit imports, problems). A shared library is made of its
    own objects and of archives of the units: an import of it that neither
    accounts for is refused."""
    root = os.path.realpath(root)
    build_real = os.path.realpath(build)
    deps = dependencies(build)
    by_symbol = collections.defaultdict(list)
    for routine in routines:
        for symbol in routine.symbols:
            by_symbol[symbol].append(routine)
    stream = next(r for r in routines if r.kind == STREAM)
    sources = {}
    found = {}                          # (file, routine) -> its calls
    calls = collections.OrderedDict()   # (path, line, routine) -> Call
    objects_of = collections.defaultdict(set)
    imports = collections.OrderedDict()  # unit -> the routines' symbols it refers to
    from_archives = set()               # the routines' symbols some archive member refers to
    problems = []
    objects = read_units(units_file)
    # Archives first: a shared library's imports are checked against them.
    for unit, target, member, symbols in sorted(objects, key=lambda o: o[2] == ""):
        unit_name = os.path.relpath(unit, build)
        name = unit_name + (":" + member if member else "")
        called = {}                     # routine name -> (routine, the symbols that name it)
        for symbol in symbols:
            for routine in by_symbol.get(symbol, []) + ([stream] if STREAM_SYMBOL.match(symbol) else []):
                called.setdefault(routine.name, (routine, set()))[1].add(symbol)
        referred = set().union(*(named_by for _, named_by in called.values())) if called else set()
        imports.setdefault(unit_name, set()).update(referred)
        if member:
            from_archives |= referred
        else:
            referred -= from_archives
        if not referred:
            continue
        files = set()
        for obj in object_files(target, member, deps):
            for dep in deps.get(obj, []):
                real = os.path.realpath(os.path.join(build, dep))
                if real.startswith(root + "/") and not real.startswith(build_real + "/") \
                        and real.endswith((".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".ipp", ".tpp")):
                    files.add(os.path.relpath(real, root))
        accounted = set()
        for routine, named_by in called.values():
            if not named_by & referred:
                continue
            for rel in sorted(files):
                if (rel, routine.name) not in found:
                    if rel not in sources:
                        sources[rel] = Source(os.path.join(root, rel), rel)
                    found[(rel, routine.name)] = list(find_calls(sources[rel], routine))
                for call in found[(rel, routine.name)]:
                    calls.setdefault((call.path, call.line, call.routine), call)
                    objects_of[(call.path, call.line, call.routine)].add(name)
                    accounted |= named_by
        for symbol in sorted(referred - accounted):
            names = sorted(r.name for r, named_by in called.values() if symbol in named_by)
            where = "no line of its sources" if member else "no line of its own sources nor of the units' archives"
            problems.append(f"{name}: refers to {symbol} ({', '.join(names)}), but {where} calls it by a name "
                            f"the check knows")
    return list(calls.values()), objects_of, imports, problems


def judge(calls, exclusions):
    """Splits the calls into accepted and refused, and names the exclusions
    that match no call."""
    used = set()
    verdicts = []
    for call in calls:
        reason = None
        if call.form is None:
            for i, exclusion in enumerate(exclusions):
                if (exclusion.path == call.path and exclusion.routine == call.routine
                        and exclusion.function == call.function):
                    reason = exclusion.reason
                    used.add(i)
                    break
        verdicts.append((call, reason))
    stale = [e for i, e in enumerate(exclusions) if i not in used]
    return verdicts, stale


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--units", required=True)
    parser.add_argument("--exclusions", help="the exclusion module (default: the tree's own)")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args(argv)
    exclusions = load_exclusions(args.exclusions or EXCLUSIONS_FILE)
    calls, objects_of, imports, problems = collect(args.root, args.build, args.units, ROUTINES)
    verdicts, stale = judge(calls, exclusions)
    if args.list:
        for call, reason in sorted(verdicts, key=lambda v: (v[0].path, v[0].line, v[0].routine)):
            form = call.form or (f"excluded: {reason}" if reason else "FOLLOWS THE LOCALE")
            print(f"{call.path}:{call.line}: {call.routine} in {call.function or '(file scope)'}: {form}")
            print(f"    {call.text}")
        objects = set().union(*objects_of.values()) if objects_of else set()
        print(f"{len(calls)} calls of {len({c.routine for c in calls})} routines in {len(objects)} objects; "
              f"{sum(1 for c in calls if c.form)} in the C locale or locale-free, "
              f"{sum(1 for _, r in verdicts if r)} excluded")
        for unit, symbols in imports.items():
            print(f"{unit}: {len(symbols)} symbols of locale-dependent routines: {' '.join(sorted(symbols))}")
    for call, reason in verdicts:
        if call.form is None and reason is None:
            problems.append(f"{call.path}:{call.line}: {call.routine} in {call.function or '(file scope)'} "
                            f"follows the application's locale: call it in the C locale (a CLocaleScope, the _l "
                            f"form with ubxc::impl::cLocale(), an ASCII helper) or give it an exclusion with its "
                            f"reason in {EXCLUSIONS_NAME}\n    {call.text}")
    for exclusion in stale:
        problems.append(f"{EXCLUSIONS_NAME}: no call of {exclusion.routine} in "
                        f"{exclusion.function or '(file scope)'} of {exclusion.path}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
