"""Oracle of the LOB parameter tests: whether the value the loopback test
server stored for a key equals the generated value of lob_oracle, compared
by SHA-256 so that large values need not travel back whole."""
import hashlib
import sqlite3

import lob_oracle


def _digest(value):
    data = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    return hashlib.sha256(data).hexdigest()


def matches(db, table, column, key, kind, size):
    """[["1", length]] when the stored value equals value(kind, size)."""
    with sqlite3.connect(db) as conn:
        row = conn.execute("SELECT %s FROM %s WHERE k = ?" % (column, table), (key,)).fetchone()
    if row is None or row[0] is None:
        return [["0", "missing"]]
    stored, expected = _digest(row[0]), _digest(lob_oracle.value(kind, size))
    return [["1" if stored == expected else "0", len(row[0])]]
