"""Oracle of the batch LOB parameter tests: whether the rows the loopback
test server stored hold the generated values of lob_oracle, compared by
SHA-256 so that large values need not travel back whole."""
import hashlib
import sqlite3

import lob_oracle


def _digest(value):
    data = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    return hashlib.sha256(data).hexdigest()


def mismatches(db, table, rows):
    """One line [key, column, what it holds] per value of rows, a list of
    (key, BLOB bytes, NCLOB units), that differs from the oracle's; column b
    holds the BLOB, n the NCLOB."""
    out = []
    with sqlite3.connect(db) as conn:
        for key, blob, nclob in rows:
            row = conn.execute("SELECT b, n FROM %s WHERE k = ?" % table, (key,)).fetchone()
            if row is None:
                out.append([key, "row", "missing"])
                continue
            for column, stored, kind, size in (("b", row[0], "blob", blob), ("n", row[1], "nclob", nclob)):
                if stored is None or _digest(stored) != _digest(lob_oracle.value(kind, size)):
                    out.append([key, column, "len=%s" % (None if stored is None else len(stored))])
    return out
