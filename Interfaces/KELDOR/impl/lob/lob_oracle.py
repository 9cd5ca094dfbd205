"""Oracle of the LOB tests: generated LOB values, stored straight into the
loopback test server's database, and their host forms through Python's
codecs, written as files for the C++ tests to compare with.

Sizes count bytes for BLOBs and UTF-16 code units for character LOBs (the
server's positions). CLOB values are ASCII text; NCLOB values mix 1-, 2-
and 3-byte UTF-8 characters with characters beyond U+FFFF."""
import os
import sqlite3
import sys

NCLOB_SAMPLE = "a\u00e9\u20ac\U0001F600z\U00010348 \u4e2d"
CLOB_SAMPLE = "The quick brown fox jumps over the lazy dog 0123456789\n"

ENCODINGS = {
    "ascii": "ascii",
    "utf8": "utf-8",
    "ucs2be": "utf-16-be",
    "ucs2le": "utf-16-le",
    "ucs4be": "utf-32-be",
    "ucs4le": "utf-32-le",
}


def blob_value(size):
    """Bytes of every value, in an order that repeats only after 251 bytes."""
    return bytes((i * 7 + i // 251) % 256 for i in range(size))


def utf16_units(ch):
    """How many UTF-16 code units the character takes."""
    return 2 if ord(ch) > 0xFFFF else 1


def text_value(kind, units):
    """A text of exactly `units` UTF-16 code units: the sample repeated and
    cut at the last whole character, with "y" filling a unit left over."""
    sample = CLOB_SAMPLE if kind == "clob" else NCLOB_SAMPLE
    sample_units = sum(utf16_units(ch) for ch in sample)
    whole = units // sample_units
    out, count = [sample * whole], whole * sample_units
    for ch in sample:
        width = utf16_units(ch)
        if count + width > units:
            break
        out.append(ch)
        count += width
    if count < units:
        out.append("y")
    return "".join(out)


def value(kind, size):
    return blob_value(size) if kind == "blob" else text_value(kind, size)


def create(db):
    with sqlite3.connect(db) as conn:
        conn.execute("CREATE TABLE IF NOT EXISTS lobs (k INT, b BLOB, c CLOB, n NCLOB)")
    return [[0]]


def seed(db, key, kind, size):
    """Stores the value of kind and size under key in table lobs."""
    with sqlite3.connect(db) as conn:
        conn.execute("CREATE TABLE IF NOT EXISTS lobs (k INT, b BLOB, c CLOB, n NCLOB)")
        column = {"blob": "b", "clob": "c", "nclob": "n"}[kind]
        conn.execute("INSERT INTO lobs (k, %s) VALUES (?, ?)" % column, (key, value(kind, size)))
    return [[key]]


def forms(directory, kind, size):
    """Writes <kind>-<size>-<form>.bin for every host form; returns the forms."""
    v = value(kind, size)
    written = []
    if kind == "blob":
        data = {"binary": v}
    else:
        data = {name: v.encode(codec, "replace") for name, codec in ENCODINGS.items()}
    for name, payload in data.items():
        with open(os.path.join(directory, "%s-%d-%s.bin" % (kind, size, name)), "wb") as f:
            f.write(payload)
        written.append([name, len(payload)])
    return written


def find(kind, size, pattern_hex, start):
    """1-based position of the pattern (host bytes as UTF-8 text for
    character LOBs) at or after the 1-based start, in the server's units; 0
    when absent."""
    v = value(kind, size)
    pattern = bytes.fromhex(pattern_hex)
    if kind == "blob":
        found = v.find(pattern, start - 1)
        return [[found + 1]]
    needle = pattern.decode("utf-8").encode("utf-16-le", "surrogatepass")
    units = v.encode("utf-16-le", "surrogatepass")
    at = (start - 1) * 2
    while True:
        found = units.find(needle, at)
        if found < 0:
            return [[0]]
        if found % 2 == 0:
            return [[found // 2 + 1]]
        at = found + 1


if __name__ == "__main__":
    print(forms(sys.argv[1], sys.argv[2], int(sys.argv[3])))


def stored(db, key, kind, size):
    """[[1]] when the row of key holds the value of kind and size, else what it holds."""
    column = {"blob": "b", "clob": "c", "nclob": "n"}[kind]
    with sqlite3.connect(db) as conn:
        row = conn.execute("SELECT %s FROM lobs WHERE k = ?" % column, (key,)).fetchone()
    if row is not None and row[0] == value(kind, size):
        return [[1]]
    got = None if row is None else row[0]
    return [[0, "len=%s" % (None if got is None else len(got))]]


def seed_large(db, key, kind, size):
    """Stores a large value quickly (a repeated pattern) for the benchmarks."""
    if kind == "blob":
        data = (bytes(range(251)) * (size // 251 + 1))[:size]
    else:
        data = (NCLOB_SAMPLE * (size // 9 + 1))[:size]
    with sqlite3.connect(db) as conn:
        conn.execute("CREATE TABLE IF NOT EXISTS lobs (k INT, b BLOB, c CLOB, n NCLOB)")
        conn.execute("INSERT INTO lobs (k, %s) VALUES (?, ?)" % {"blob": "b", "nclob": "n"}[kind], (key, data))
    return [[key]]
