#!/usr/bin/python3
"""check-doc-status.py [top]: fails on status words in README.md and docs/.

The documents describe the system as it is. Words that date a sentence to a
moment of its construction ("so far", "until they are built", "yet)") go
stale unnoticed, so each hit is reported with its file and line, and the
sentence is to be rewritten in the present tense. The patterns are narrow
on purpose: "not yet sent" describing protocol state is a fact about a
message, not about the code, and passes.
"""
import pathlib
import re
import sys

STATUS_PATTERNS = [
    r"\bso far\b",
    r"\bnot there yet\b",
    r"\buntil\b[^.;]*\b(?:built|implemented|written|wired|supported|ready)\b",
    r"\byet\)",
    r"\byet to be\b",
    r"\bnot yet (?:built|implemented|written|wired|supported|available|there|done|ported|finished)\b",
    r"\b(?:is|are) not (?:yet )?(?:built|implemented|written|wired)\b",
    r"\b(?:built|implemented|written|wired|supported|done|finished) yet\b",
    r"\bfor now\b",
    r"\bfor the time being\b",
    r"\bat the moment\b",
    r"\bcoming soon\b",
    r"\bwill be (?:built|implemented|added|written|wired|supported)\b",
    r"\b(?:a |the )?(?:later|next|future|coming) (?:stage|issue|phase|milestone|iteration|release)\b",
    r"(?-i:\b(?:TODO|TBD|FIXME)\b)",
]
# A phrase may wrap: a blank in a pattern matches any white space, line
# breaks included.
STATUS = re.compile("|".join(f"(?:{p})" for p in STATUS_PATTERNS).replace(" ", r"\s+"), re.IGNORECASE)


def documents(top):
    yield top / "README.md"
    yield from sorted((top / "docs").rglob("*.md"))


def main():
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    hits = 0
    for path in documents(top):
        text = path.read_text(encoding="utf-8")
        lines = text.splitlines()
        for match in STATUS.finditer(text):
            hits += 1
            number = text.count("\n", 0, match.start()) + 1
            words = " ".join(match.group(0).split())
            print(f"{path.relative_to(top)}:{number}: status words \"{words}\": {lines[number - 1].strip()}")
    if hits:
        print(f"{hits} status word(s): describe the system as it is, in the present tense")
    return 1 if hits else 0


if __name__ == "__main__":
    sys.exit(main())
