"""SHA-256 digests of the values a column holds, for tests that check a large
stored value without fetching it back whole.

The control command {"cmd": "digests", "table": T, "column": C} answers
{"values": [{"rowid", "type", "length", "sha256"}, ...]} in rowid order.
BLOB and TEXT values are hashed as SQLite stores them (TEXT as UTF-8),
read through SQLite's incremental blob I/O a megabyte at a time, so that a
value of hundreds of megabytes is never held whole; other values have
"length" and "sha256" null.
"""

import hashlib
import sqlite3

from sqlengine import quote

READ_SIZE = 1 << 20


def _sha256_of(db, table, column, rowid):
    """(length, hex digest) of one BLOB or TEXT value."""
    digest = hashlib.sha256()
    with db.blobopen(table, column, rowid, readonly=True) as blob:
        length = len(blob)
        for _ in range(0, length, READ_SIZE):
            digest.update(blob.read(READ_SIZE))
    return length, digest.hexdigest()


def column_digests(db_path, table, column):
    """The digests of every row of `table`.`column` in rowid order."""
    try:
        db = sqlite3.connect("file:%s?mode=ro" % db_path, uri=True)
    except sqlite3.Error as exc:
        raise ValueError(str(exc)) from exc
    try:
        rows = db.execute("SELECT rowid, typeof(%s) FROM %s ORDER BY rowid"
                          % (quote(column), quote(table))).fetchall()
        values = []
        for rowid, kind in rows:
            length, sha256 = _sha256_of(db, table, column, rowid) \
                if kind in ("blob", "text") else (None, None)
            values.append({"rowid": rowid, "type": kind, "length": length, "sha256": sha256})
        return {"values": values}
    except sqlite3.Error as exc:
        raise ValueError(str(exc)) from exc
    finally:
        db.close()
