"""Large requests: a 100k-row insert of mixed types and its 100k-row result, and the
per-row fallback of a large insert with failing rows.

The speed of these paths is measured by bulk_bench.py; here only what
they store and send back is checked.
"""

import decimal
import unittest

from bulk_bench import MIXED_COLUMNS, mixed_row
from statement_client import FETCH_NEXT, LAST_PACKET, P_RESULT_SET, P_RESULT_SET_ID, field, \
    read_rows, decode_value
from statements_test import StatementTestCase

D = decimal.Decimal
ROWS = 100000


class BulkTest(StatementTestCase):
    def test_hundred_thousand_mixed_rows_in_and_out(self):
        c = self.statement_client(timeout=self.SLOW_REQUEST_TIMEOUT)
        c.direct("CREATE TABLE mixed (%s)" % ", ".join("%s %s" % col for col in MIXED_COLUMNS))
        statement = c.statement_id("INSERT INTO mixed VALUES (%s)"
                                   % ", ".join("?" * len(MIXED_COLUMNS)))
        reply = c.execute(statement, [mixed_row(i) for i in range(ROWS)])
        self.assertEqual(reply.rows_affected(), [1] * ROWS)
        reply = c.direct("SELECT * FROM mixed ORDER BY k", fetch_size=ROWS)
        result_set, types = reply.part(P_RESULT_SET_ID)[2], [3, 4, 5, 7, 11, 16, 63, 13]
        rows = []
        while True:
            attributes, count, data = reply.part(P_RESULT_SET)
            rows += read_rows(types, count, data, 6)
            if attributes & LAST_PACKET:
                break
            reply = c.fetch(FETCH_NEXT, result_set, ROWS)
        self.assertEqual(len(rows), ROWS)
        for i in (0, 1, 4242, ROWS - 1):
            self.assertEqual([decode_value(t, v, 6) for t, v in zip(types, rows[i])],
                             [i, i * 1000, D("%d.25" % i), i * 0.5, "row %d" % i,
                              "2024-01-15 10:11:12.000", "2024-01-%02d" % (i % 28 + 1),
                              bytes([i % 256, 2])])

    def test_large_insert_with_failing_rows_goes_row_by_row(self):
        c = self.statement_client(timeout=self.SLOW_REQUEST_TIMEOUT)
        c.direct("CREATE TABLE unique_bulk (k INT PRIMARY KEY, s NVARCHAR(10))")
        statement = c.statement_id("INSERT INTO unique_bulk VALUES (?, ?)")
        keys = list(range(200)) + [5, 199]
        rows = [[field(k, 3), field("v%d" % k)] for k in keys]
        rows.insert(100, [field("not a key"), field("x")])
        reply = c.execute(statement, rows)
        counts = reply.rows_affected()
        self.assertEqual([i for i, n in enumerate(counts) if n != 1], [100, 201, 202])
        self.assertEqual([e["position"] for e in reply.errors()], [101, 202, 203])
        self.assertEqual(self.stored("SELECT COUNT(*), MAX(k) FROM unique_bulk"), [(200, 199)])


if __name__ == "__main__":
    unittest.main()
