"""The classes of every UTF-16 unit of the Basic Multilingual Plane as the
rules of the character routines state them, for the test of u16_cty.c.

Independent of gen_u16ctype.py: the control, space and hexadecimal classes
are the fixed lists of the rules; a unit is printable when Unicode 3.1 had
assigned it (its age in DerivedAge.txt, noncharacters aside) and it is neither a surrogate, nor
private use, nor a control other than the two separators; the letter and
number classes come from the general categories of Unicode 3.1. Python's
unicodedata.ucd_3_2_0 is the nearest database at hand; the units whose
category 3.2 changed are given with their 3.1 category, and the premise that
the controls of the rules are exactly the Cc, Cf, Zl and Zp units of 3.1 is
checked before any row is printed.

Rows: <class> <2048 words of 8 hex digits>, bit (c mod 32) of word (c div 32)
set when unit c is in the class.
"""
import unicodedata

AGE_FILE = "/usr/share/unicode/DerivedAge.txt"

# The iscntrlU16 list of the rules.
CONTROLS = [(0x0000, 0x001F), (0x007F, 0x009F), (0x070F, 0x070F), (0x180B, 0x180E), (0x200C, 0x200F),
            (0x2028, 0x202E), (0x206A, 0x206F), (0xFEFF, 0xFEFF), (0xFFF9, 0xFFFB)]
# Zl and Zp: controls by that list, printable by the category rule.
SEPARATORS = {0x2028, 0x2029}
SPACES = [(0x0009, 0x000D), (0x001C, 0x0020), (0x0085, 0x0085), (0x00A0, 0x00A0), (0x1680, 0x1680),
          (0x2000, 0x200B), (0x2028, 0x2029), (0x202F, 0x202F), (0x3000, 0x3000)]
XDIGITS = [(0x30, 0x39), (0x41, 0x46), (0x61, 0x66)]
SURROGATES = range(0xD800, 0xE000)
# DerivedAge.txt dates the noncharacters too, but they are no characters.
NONCHARACTERS = set(range(0xFDD0, 0xFDF0)) | {0xFFFE, 0xFFFF}
PRIVATE_USE = range(0xE000, 0xF900)

# Units whose general category Unicode 3.2 changed, with their 3.1 category
# (UnicodeData-3.1.0.txt): the end of ayah was an enclosing mark, the
# Mongolian free variation selectors were format controls.
CATEGORY_3_1 = {0x06DD: "Me", 0x180B: "Cf", 0x180C: "Cf", 0x180D: "Cf"}

LETTERS = {"Lu", "Ll", "Lt", "Lm", "Lo"}
NUMBERS = {"Nd", "Nl", "No"}


def units_of(ranges):
    return {c for lo, hi in ranges for c in range(lo, hi + 1)}


def assigned_by_3_1():
    units = set()
    with open(AGE_FILE, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            span, age = (x.strip() for x in line.split(";"))
            if tuple(int(x) for x in age.split(".")) > (3, 1):
                continue
            lo, _, hi = span.partition("..")
            units.update(range(int(lo, 16), min(int(hi or lo, 16), 0xFFFF) + 1))
    return units - NONCHARACTERS


def categories_3_1(assigned):
    return {c: CATEGORY_3_1.get(c) or unicodedata.ucd_3_2_0.category(chr(c)) for c in assigned}


def classes():
    assigned = assigned_by_3_1()
    category = categories_3_1(assigned)
    controls = units_of(CONTROLS)
    by_category = {c for c, k in category.items() if k in ("Cc", "Cf", "Zl", "Zp")}
    if by_category != controls:
        raise SystemExit("the control list is not the Cc, Cf, Zl and Zp units of Unicode 3.1: "
                         + " ".join(f"{c:04X}" for c in sorted(by_category ^ controls)))
    alnum = {c for c, k in category.items() if k in LETTERS | NUMBERS}
    printable = {c for c in assigned
                 if c not in SURROGATES and c not in PRIVATE_USE and (c not in controls or c in SEPARATORS)}
    return {
        "upper": {c for c, k in category.items() if k == "Lu"},
        "lower": {c for c, k in category.items() if k == "Ll"},
        "alpha": {c for c, k in category.items() if k in LETTERS},
        "alnum": alnum,
        "print": printable,
        "graph": printable - {0x20},
        "punct": printable - alnum - {0x20},
        "xdigit": units_of(XDIGITS),
        "space": units_of(SPACES),
        "cntrl": controls,
    }


def bitmap(units):
    words = [0] * 2048
    for c in units:
        words[c >> 5] |= 1 << (c & 31)
    return "".join(f"{w:08x}" for w in words)


def rows():
    return [(name, bitmap(units)) for name, units in classes().items()]


if __name__ == "__main__":
    for row in rows():
        print(*row)
