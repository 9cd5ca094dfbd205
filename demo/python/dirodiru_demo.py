#!/usr/bin/python3
"""The Python module end to end against the loopback test server.

    dirodiru_demo.py HOST:PORT USER        (password in KELDOR_DEMO_PASSWORD)

Creates a table with a column of every type the module maps, inserts rows
with executemany, selects them back and compares them with the Python
values (decimal and datetime are the oracles); then streams a 64 MiB BLOB
through a dirodiru.LOB() parameter in 1 MiB writes, reads it back with
fetchone(uselob=True) and read(size, position), and compares SHA-256 sums.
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
    ("c_clob CLOB", b"a character large object", "a character large object"),
    ("c_nclob NCLOB", "\u00e4\u00f6\u00fc " * 3, "\u00e4\u00f6\u00fc " * 3),
    ("c_blob BLOB", b"\x00\x01\x02", b"\x00\x01\x02"),
]


def show(text):
    print("  " + text)


def main():
    address, user = sys.argv[1], sys.argv[2]
    connection = dirodiru.connect(address, "KELDOR", user, os.environ["KELDOR_DEMO_PASSWORD"], None)
    show("connected to %s as %s (%s)" % (address, user, connection.getproperty("CURRENTLYCONNECTEDSERVER")))
    cursor = connection.cursor()

    cursor.execute("DROP TABLE IF EXISTS every_type")
    cursor.execute("CREATE TABLE every_type (k INTEGER, %s)" % ", ".join(c for c, _, _ in COLUMNS))
    markers = ", ".join("?" for _ in range(len(COLUMNS) + 1))
    rows = tuple((k,) + tuple(v for _, v, _ in COLUMNS) for k in (1, 2))
    rows += ((3,) + (None,) * len(COLUMNS),)
    status = cursor.executemany("INSERT INTO every_type VALUES (%s)" % markers, rows)
    show("executemany of %d rows of %d columns: %s" % (len(rows), len(COLUMNS) + 1, status))

    cursor.execute("SELECT * FROM every_type ORDER BY k")
    names = [d[0] for d in cursor.description()]
    expected = [(k,) + tuple(e for _, _, e in COLUMNS) for k in (1, 2)] + [(3,) + (None,) * len(COLUMNS)]
    mismatches = 0
    for want in expected:
        got = cursor.fetchone()
        for name, w, g in zip(names, want, got):
            if type(w) is not type(g) or w != g:
                mismatches += 1
                show("MISMATCH in %s: sent %r, got %r" % (name, w, g))
    show("selected %d rows back; %d values differ from the Python values" % (len(expected), mismatches))

    cursor.execute("DROP TABLE IF EXISTS streamed")
    cursor.execute("CREATE TABLE streamed (k INTEGER, b BLOB)")
    lob = dirodiru.LOB()
    cursor.execute("INSERT INTO streamed VALUES (?, ?)", (1, lob))
    sent = hashlib.sha256()
    for i in range(LOB_MIB):
        piece = hashlib.sha256(b"%d" % i).digest() * (PIECE // 32)
        sent.update(piece)
        lob.write(piece)
    lob.close()
    connection.commit()
    show("wrote a %d MiB BLOB through a LOB parameter in 1 MiB writes" % LOB_MIB)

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
    same = sent.hexdigest() == read.hexdigest()
    show("read it back in 1 MiB pieces: %d bytes, SHA-256 %s (%s)"
         % (position - 1, read.hexdigest()[:16], "same as sent" if same else "DIFFERENT"))
    cursor.close()
    connection.close()
    return 0 if same and mismatches == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
