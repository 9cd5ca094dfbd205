"""A table of marker values: the NULL, empty and special forms a client must read.

The control command {"cmd": "seed_markers", "table": T} (re)creates table
T (default MARKERS) with one row per marker, keyed by k; every other
column is NULL where the row does not name it:

    1 null            every column NULL
    2 empty           the empty date/time values (wire 0 of the integer
                      forms), BOOLEAN unknown, an empty text, ALPHANUM
                      "42" in a column of width 10
    3 zeros           DOUBLE and REAL -0.0, DECIMAL -0
    4 infinities      DOUBLE +inf, REAL -inf, DECIMAL infinity
    5 not a number    DOUBLE NaN
    6 lone surrogate  NVARCHAR holding the CESU-8 of a lone U+D800
    7 cut sequence    NVARCHAR holding "a" and the first 2 bytes of a 3-byte one
    8 edges           0001-01-01, 1582-10-04, 1582-10-15, 9999-12-31
                      23:59:59.9999999, 23:59:59, INT and SMALLINT extremes
    9 other edges     9999-12-31, 1582-10-15 00:00:00, 00:00:00, the other
                      INT and SMALLINT extremes, DOUBLE -inf

The broken texts are stored as BLOBs in the character column, which the
server sends as they are (values.RawText).
"""

import sqlite3

import sqltypes
from sqlengine import quote
from values import BOOLEAN_UNKNOWN_STORED, NEGATIVE_ZERO_STORED

COLUMNS = [("k", "INT"), ("label", "NVARCHAR(20)"), ("d", "DATE"), ("t", "TIME"),
           ("ts", "TIMESTAMP"), ("ld", "LONGDATE"), ("sd", "SECONDDATE"), ("dd", "DAYDATE"),
           ("st", "SECONDTIME"), ("b", "BOOLEAN"), ("dec", "DECIMAL"), ("dbl", "DOUBLE"),
           ("r", "REAL"), ("s", "NVARCHAR(20)"), ("a", "ALPHANUM(10)"), ("i", "INT"),
           ("si", "SMALLINT")]

_DATES = ("d", "t", "ts", "ld", "sd", "dd", "st")
ROWS = [
    (1, "null", {}),
    (2, "empty", dict({c: "" for c in _DATES}, b=BOOLEAN_UNKNOWN_STORED, s="", a="42")),
    (3, "zeros", {"dbl": NEGATIVE_ZERO_STORED, "r": NEGATIVE_ZERO_STORED, "dec": "-0"}),
    (4, "infinities", {"dbl": float("inf"), "r": float("-inf"), "dec": "Infinity"}),
    (5, "not a number", {"dbl": "nan"}),
    (6, "lone surrogate", {"s": b"\xed\xa0\x80"}),
    (7, "cut sequence", {"s": b"a\xe2\x82"}),
    (8, "edges", {"d": "0001-01-01", "t": "23:59:59", "ts": "1582-10-04 23:59:59.999",
                  "ld": "9999-12-31 23:59:59.9999999", "sd": "0001-01-01 00:00:00",
                  "dd": "1582-10-15", "st": "23:59:59", "i": -2 ** 31, "si": -32768}),
    (9, "other edges", {"d": "9999-12-31", "t": "00:00:00", "ts": "1582-10-15 00:00:00",
                        "ld": "0001-01-01 00:00:00", "sd": "9999-12-31 23:59:59",
                        "dd": "0001-01-01", "st": "00:00:00", "i": 2 ** 31 - 1,
                        "si": 32767, "dbl": float("-inf")}),
]


def seed(db_path, table="MARKERS"):
    """Creates the marker table afresh; returns its name and row count."""
    name = quote(table)
    columns = ", ".join("%s %s" % (quote(column), sqltypes.storage_declaration(declared))
                        for column, declared in COLUMNS)
    with sqlite3.connect(db_path) as db:
        db.execute("DROP TABLE IF EXISTS %s" % name)
        db.execute("CREATE TABLE %s (%s)" % (name, columns))
        for key, label, given in ROWS:
            row = [key, label] + [given.get(column) for column, _ in COLUMNS[2:]]
            db.execute("INSERT INTO %s VALUES (%s)" % (name, ", ".join("?" * len(row))), row)
    db.close()
    return {"table": table, "rows": len(ROWS)}
