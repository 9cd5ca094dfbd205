"""Python's sqlite3 as the oracle of batches: what each SQL text, or each
row of an array insert, does when it is run on its own.

Every function prints through tests/support/PythonRows.hpp: one line per
text or row, texts given and returned as hexadecimal UTF-8.
"""

import sqlite3


def _database(setup_hex=()):
    db = sqlite3.connect(":memory:", isolation_level=None)
    for text in setup_hex:
        db.execute(bytes.fromhex(text).decode())
    return db


def texts(*hex_texts):
    """Per text: "ok" and its row count (a DDL counts 0 rows, as a server
    reports it), or "failed", -2 and the hex of sqlite3's message."""
    db = _database()
    for text in hex_texts:
        try:
            cursor = db.execute(bytes.fromhex(text).decode())
            yield ("ok", max(cursor.rowcount, 0), "-")
        except sqlite3.Error as exc:
            yield ("failed", -2, str(exc).encode().hex())


def rows(create_hex, insert_hex, count, duplicates):
    """Row by row: the insert of (k, 'v<k>') for k = 1 .. count, where the
    rows numbered in duplicates carry the key of row 1 instead. Prints one
    line per failed row: its 1-based number and the hex of the message;
    the last line is "total" and the number of rows inserted."""
    db = _database([create_hex])
    insert = bytes.fromhex(insert_hex).decode()
    inserted = 0
    for number in range(1, count + 1):
        key = 1 if number in duplicates else number
        try:
            db.execute(insert, (key, "v%d" % number))
            inserted += 1
        except sqlite3.Error as exc:
            yield (number, str(exc).encode().hex())
    yield ("total", inserted)
