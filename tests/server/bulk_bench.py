"""Times the server's bulk paths: a 100k-row insert of 8 mixed columns, reading
those rows back, and a 64 MiB BLOB written in 1 MiB write-LOB requests, through
the minimal client codec.  Run by hand:

    python3 tests/server/bulk_bench.py [rows] [LOB MiB]
"""

import decimal
import struct
import sys
import time

from statement_client import FETCH_NEXT, LAST_PACKET, P_RESULT_SET, P_RESULT_SET_ID, \
    P_WRITE_LOB_REPLY, P_WRITE_LOB_REQUEST, WRITE_LOB, StatementClient, client_part, field

MIXED_COLUMNS = [("k", "INT"), ("b", "BIGINT"), ("d", "DECIMAL(18,4)"), ("x", "DOUBLE"),
                 ("s", "NVARCHAR(20)"), ("t", "TIMESTAMP"), ("dd", "DAYDATE"),
                 ("v", "VARBINARY(16)")]


def mixed_row(i):
    """Parameter fields of row i of the mixed table."""
    return [field(i, 3), field(i * 1000), field(decimal.Decimal("%d.25" % i)), field(i * 0.5),
            field("row %d" % i), field("2024-01-15 10:11:12"), field("2024-01-%02d" % (i % 28 + 1)),
            field(bytes([i % 256, 2]))]


def main(argv):
    import harness
    rows = int(argv[0]) if argv else 100000
    server = harness.TestServer(ports=1).start()
    try:
        c = StatementClient(server.ports[0])
        c.handshake()
        c.scram_logon(server.user.encode(), server.password.encode())
        c.direct("CREATE TABLE mixed (%s)" % ", ".join("%s %s" % col for col in MIXED_COLUMNS))
        statement = c.statement_id("INSERT INTO mixed VALUES (%s)"
                                   % ", ".join("?" * len(MIXED_COLUMNS)))
        data = [mixed_row(i) for i in range(rows)]
        started = time.monotonic()
        c.execute(statement, data)
        print("insert of %d rows: %.2f s" % (rows, time.monotonic() - started))
        started = time.monotonic()
        reply = c.direct("SELECT * FROM mixed", fetch_size=rows)
        result_set, got = reply.part(P_RESULT_SET_ID)[2], 0
        while True:
            attributes, count, _ = reply.part(P_RESULT_SET)
            got += count
            if attributes & LAST_PACKET:
                break
            reply = c.fetch(FETCH_NEXT, result_set, rows)
        print("result of %d rows: %.2f s" % (got, time.monotonic() - started))
        mib = int(argv[1]) if len(argv) > 1 else 64
        started = time.monotonic()
        write_lob(c, mib)
        print("write-LOB of %d MiB in 1 MiB requests: %.2f s" % (mib, time.monotonic() - started))
        c.close()
    finally:
        server.stop()
    return 0


def write_lob(c, mib):
    """Inserts a row whose BLOB comes in `mib` write-LOB requests of 1 MiB each."""
    c.direct("CREATE TABLE lob_bench (k INT, b BLOB)")
    statement = c.statement_id("INSERT INTO lob_bench VALUES (?, ?)")
    # The row: an INT and a BLOB descriptor without data (options: data included, not last).
    row = [field(1, 3), struct.pack("<BBiI", 27, 2, 0, 15)]
    reply = c.execute(statement, [row], commit=0)
    locator = reply.part(P_WRITE_LOB_REPLY)[2]
    chunk = bytes(range(256)) * 4096
    for i in range(mib):
        last = i == mib - 1
        entry = struct.pack("<8sBqI", locator, 2 | (4 if last else 0), -1, len(chunk)) + chunk
        c.request(WRITE_LOB, [client_part(P_WRITE_LOB_REQUEST, entry, 1)], commit=0)
    c.direct("COMMIT")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
