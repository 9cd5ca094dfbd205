#!/usr/bin/python3
"""The Python module end to end against the loopback test server.

    dirodiru_demo.py HOST:PORT USER        (password in KELDOR_DEMO_PASSWORD)

Creates a table with a column of every type the module maps, inserts rows
with executemany, selects them back and compares them with the Python
values (decimal and datetime are the oracles); then streams a 64 MiB BLOB
through a dirodiru.LOB() parameter in 1 MiB writes, reads it back with
fetchone(uselob=True) and read(size, position), and compares SHA-256 sums.
While the library refuses LOB parameters (-10808) the LOB columns are left
out of the insert and the server makes the BLOB; its pieces are then
compared with the value fetched whole.
"""

import datetime
import decimal
import hashlib
import os
import sys

import dirodiru

D = decimal.Decimal
PIECE = 1 << 20
LOB_MIB = 64

# (column declaration, a value, the value fetchone gives back)
COLUMNS = [
    ("c_tinyint TINYINT", 200, 200),
    ("c_smallint SMALLINT", -32768, -32768),
    ("c_int INTEGER", 2147483647, 2147483647),
    ("c_bigint BIGINT", -(2 ** 63), -(2 ** 63)),
    ("c_decimal DECIMAL(18,4)", D("-12345678901234.5678"), D("-12345678901234.5678")),
    ("c_real REAL", 0.5, 0.5),
    ("c_double DOUBLE", 1e-300, 1e-300),
    ("c_varchar VARCHAR(20)", b"plain ascii", "plain ascii"),
    ("c_nvarchar NVARCHAR(20)", "gr\u00fc\u00dfe \U0001F600", "gr\u00fc\u00dfe \U0001F600"),
    ("c_varbinary VARBINARY(8)", memoryview(b"\x00\xff\x10"), b"\x00\xff\x10"),
    ("c_date DATE", datetime.date(2024, 2, 29), datetime.date(2024, 2, 29)),
    ("c_time TIME", datetime.time(23, 59, 58), datetime.time(23, 59, 58)),
    ("c_timestamp LONGDATE", datetime.datetime(1999, 12, 31, 23, 59, 59, 999999),
     datetime.datetime(1999, 12, 31, 23, 59, 59, 999999)),
    ("c_boolean BOOLEAN", True, 1),
]
LOB_COLUMNS = [
    ("c_clob CLOB", b"a character large object", "a character large object"),
    ("c_nclob NCLOB", "\u00e4\u00f6\u00fc " * 3, "\u00e4\u00f6\u00fc " * 3),
    ("c_blob BLOB", b"\x00\x01\x02", b"\x00\x01\x02"),
]


def refused_lob_parameter(error):
    """True for the library's refusal of LOB parameters, which it reports."""
    if error.args[0] != -10808:
        return False
    show("(the library refuses LOB parameters yet: %s)" % error.args[1])
    return True


def show(text):
    print("  " + text)


def insert_and_compare(cursor, columns):
    """Rows of every column through executemany, selected back and compared;
    the number of values that differ, or None when LOB parameters are refused."""
    cursor.execute("DROP TABLE IF EXISTS every_type")
    cursor.execute("CREATE TABLE every_type (k INTEGER, %s)" % ", ".join(c for c, _, _ in columns))
    markers = ", ".join("?" for _ in range(len(columns) + 1))
    rows = tuple((k,) + tuple(v for _, v, _ in columns) for k in (1, 2))
    rows += ((3,) + (None,) * len(columns),)
    try:
        status = cursor.executemany("INSERT INTO every_type VALUES (%s)" % markers, rows)
    except dirodiru.Error as error:
        if refused_lob_parameter(error):
            return None
        raise
    show("executemany of %d rows of %d columns: %s" % (len(rows), len(columns) + 1, status))
    cursor.execute("SELECT * FROM every_type ORDER BY k")
    names = [d[0] for d in cursor.description()]
    expected = [(k,) + tuple(e for _, _, e in columns) for k in (1, 2)] + [(3,) + (None,) * len(columns)]
    mismatches = 0
    for want in expected:
        got = cursor.fetchone()
        for name, w, g in zip(names, want, got):
            if type(w) is not type(g) or w != g:
                mismatches += 1
                show("MISMATCH in %s: sent %r, got %r" % (name, w, g))
    show("selected %d rows back; %d values differ from the Python values" % (len(expected), mismatches))
    return mismatches


def write_lob(connection, cursor):
    """The SHA-256 of a BLOB written through a LOB parameter, or None when
    the library refuses LOB parameters (the server then makes the value)."""
    cursor.execute("DROP TABLE IF EXISTS streamed")
    cursor.execute("CREATE TABLE streamed (k INTEGER, b BLOB)")
    lob = dirodiru.LOB()
    try:
        cursor.execute("INSERT INTO streamed VALUES (?, ?)", (1, lob))
    except dirodiru.Error as error:
        if not refused_lob_parameter(error):
            raise
        cursor.execute("DELETE FROM streamed")
        cursor.execute("INSERT INTO streamed VALUES (1, randomblob(%d))" % (LOB_MIB * PIECE))
        show("the server made a %d MiB BLOB instead" % LOB_MIB)
        return None
    sent = hashlib.sha256()
    for i in range(LOB_MIB):
        piece = hashlib.sha256(b"%d" % i).digest() * (PIECE // 32)
        sent.update(piece)
        lob.write(piece)
    lob.close()
    connection.commit()
    show("wrote a %d MiB BLOB through a LOB parameter in 1 MiB writes" % LOB_MIB)
    return sent.hexdigest()


def stream_lob(connection, cursor):
    """Writes the BLOB, reads it back in 1 MiB pieces and compares."""
    sent = write_lob(connection, cursor)
    cursor.execute("SELECT b FROM streamed WHERE k = 1")
    lob = cursor.fetchone(uselob=True)[0]
    read = hashlib.sha256()
    position = 1
    while True:
        piece = lob.read(PIECE, position)
        if not piece:
            break
        read.update(piece)
        position += len(piece)
    if sent is None:
        cursor.execute("SELECT b FROM streamed WHERE k = 1")
        sent = hashlib.sha256(cursor.fetchone()[0]).hexdigest()
        what = "the value fetched whole"
    else:
        what = "what was sent"
    same = sent == read.hexdigest()
    show("read it back in 1 MiB pieces: %d bytes, SHA-256 %s (%s %s)"
         % (position - 1, read.hexdigest()[:16], "same as" if same else "DIFFERENT from", what))
    return same


def main():
    address, user = sys.argv[1], sys.argv[2]
    connection = dirodiru.connect(address, "KELDOR", user, os.environ["KELDOR_DEMO_PASSWORD"], None)
    show("connected to %s as %s (%s)" % (address, user, connection.getproperty("CURRENTLYCONNECTEDSERVER")))
    cursor = connection.cursor()

    mismatches = insert_and_compare(cursor, COLUMNS + LOB_COLUMNS)
    if mismatches is None:
        mismatches = insert_and_compare(cursor, COLUMNS)
    same = stream_lob(connection, cursor)
    cursor.close()
    connection.close()
    return 0 if same and mismatches == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
