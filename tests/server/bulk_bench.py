"""Times the server's bulk paths: a 100k-row insert of 8 mixed columns and reading
those rows back, through the minimal client codec.  Run by hand:

    python3 tests/server/bulk_bench.py [rows]
"""

import decimal
import sys
import time

from statement_client import FETCH_NEXT, LAST_PACKET, P_RESULT_SET, P_RESULT_SET_ID, \
    StatementClient, field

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
        c.close()
    finally:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
