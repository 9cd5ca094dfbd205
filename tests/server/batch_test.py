"""Array execution and batch prepare end to end: per-row counts and errors, large row counts."""

import struct
import unittest

from server_test import pad
from statement_client import (
    BATCH_PREPARE, FIRST_PACKET, LAST_PACKET, NEXT_PACKET, P_ROWS_AFFECTED, P_STATEMENT_ID,
    client_part, field, read_reply)
from statements_test import StatementTestCase

P_BATCH_PREPARE, P_BATCH_EXECUTE = 62, 63


def batch_request(session_id, count, texts):
    """One request with a segment of type 81 per (part kind, text)."""
    body = b""
    for number, (kind, text) in enumerate(texts, 1):
        data = text.encode()
        part = struct.pack("<BBhiII", kind, 0, 1, 0, len(data), pad(len(data))) + data + \
            bytes(pad(len(data)) - len(data))
        body += struct.pack("<IIhhBBBB8x", 24 + len(part), len(body), 1, number, 1,
                            BATCH_PREPARE, 1, 0) + part
    return struct.pack("<qiIIHBB8x", session_id, count, len(body), max(len(body), 1 << 20),
                       len(texts), 0, 0) + body


class ArrayExecutionTest(StatementTestCase):
    def test_forty_thousand_rows_in_one_execute(self):
        c = self.statement_client()
        c.direct("CREATE TABLE big (k INT, s NVARCHAR(12))")
        statement = c.statement_id("INSERT INTO big VALUES (?, ?)")
        rows = [[field(i, 3), field("row %d" % i)] for i in range(40000)]
        reply = c.execute(statement, rows)
        self.assertEqual(reply.kind, 2)
        _, count, _ = reply.part(P_ROWS_AFFECTED)
        self.assertEqual(count, 40000)
        self.assertEqual(set(reply.rows_affected()), {1})
        self.assertEqual(self.stored("SELECT COUNT(*), MIN(k), MAX(k), MAX(s) FROM big"),
                         [(40000, 0, 39999, "row 9999")])
        counters = self.server.control("counters")["counters"]
        self.assertGreaterEqual(counters["rows_per_port"]["0"], 40000)

    def test_failed_rows_get_minus_three_and_one_error_each(self):
        c = self.statement_client()
        c.direct("CREATE TABLE uniq (k INT PRIMARY KEY, s NVARCHAR(4))")
        statement = c.statement_id("INSERT INTO uniq VALUES (?, ?)")
        reply = c.execute(statement, [[field(1, 3), field("a")], [field(1, 3), field("b")],
                                      [field(2, 3), field("c")], [field(None, 131), field("d")],
                                      [field(2, 3), field("e")]])
        self.assertEqual(reply.kind, 5)
        self.assertEqual(reply.rows_affected(), [1, -3, 1, 1, -3])
        self.assertEqual([(e["code"], e["position"], e["sqlstate"]) for e in reply.errors()],
                         [(301, 2, "23000"), (301, 5, "23000")])
        self.assertEqual(self.stored("SELECT k, s FROM uniq ORDER BY s"),
                         [(1, "a"), (2, "c"), (None, "d")])

    def test_rows_over_several_requests(self):
        c = self.statement_client()
        c.direct("CREATE TABLE parts (k INT)")
        statement = c.statement_id("INSERT INTO parts VALUES (?)")
        for attributes, keys in ((FIRST_PACKET, (1, 2)), (NEXT_PACKET, (3,)), (LAST_PACKET, (4, 5))):
            reply = c.execute(statement, [[field(k, 3)] for k in keys], attributes=attributes)
            self.assertEqual(reply.rows_affected(), [1] * len(keys))
        self.assertEqual(self.stored("SELECT COUNT(*) FROM parts"), [(5,)])

    def test_update_counts_every_row_it_changed(self):
        c = self.statement_client()
        c.direct("CREATE TABLE counted (k INT, g INT)")
        c.direct("INSERT INTO counted VALUES (1, 1), (2, 1), (3, 2)")
        statement = c.statement_id("UPDATE counted SET k = k + 10 WHERE g = ?")
        reply = c.execute(statement, [[field(1, 3)], [field(2, 3)], [field(3, 3)]])
        self.assertEqual(reply.rows_affected(), [2, 1, 0])


class CountersTest(StatementTestCase):
    def counters(self):
        return self.server.control("counters")["counters"]

    def test_count_only_table_stores_nothing(self):
        self.server.set(count_only_tables=["counted_only"])
        try:
            c = self.statement_client()
            c.direct("CREATE TABLE counted_only (k INT)")
            statement = c.statement_id("INSERT INTO counted_only VALUES (?)")
            reply = c.execute(statement, [[field(i, 3)] for i in range(1000)])
            self.assertEqual(reply.rows_affected(), [1] * 1000)
            self.assertEqual(self.stored("SELECT COUNT(*) FROM counted_only"), [(0,)])
            self.assertEqual(self.counters()["count_only_rows"]["COUNTED_ONLY"], 1000)
        finally:
            self.server.set(count_only_tables=[])

    def test_open_cursors_locators_and_statements(self):
        c = self.statement_client()
        c.direct("CREATE TABLE held (k INT, c NCLOB)")
        c.direct("INSERT INTO held VALUES (1, 'one'), (2, 'two')")
        before = self.counters()
        c.statement_id("SELECT k FROM held")
        reply = c.direct("SELECT k, c FROM held", fetch_size=1, commit=0)
        after = self.counters()
        self.assertEqual(after["open_statements"], before["open_statements"] + 1)
        self.assertEqual(after["open_cursors"], before["open_cursors"] + 1)
        self.assertEqual(after["open_locators"], before["open_locators"] + 1)
        self.assertEqual(after["statement_ids"], before["statement_ids"] + 1)
        c.request(69, [client_part(13, reply.part(13)[2])])
        self.assertEqual(self.counters()["open_cursors"], before["open_cursors"])
        self.assertEqual(self.counters()["open_locators"], before["open_locators"])


class BatchPrepareTest(StatementTestCase):
    def test_one_reply_segment_per_text(self):
        c = self.statement_client()
        c.direct("CREATE TABLE batch (k INT)")
        c.count += 1
        c.sock.sendall(batch_request(c.session_id, c.count, [
            (P_BATCH_PREPARE, "INSERT INTO batch VALUES (?)"),
            (P_BATCH_EXECUTE, "INSERT INTO batch VALUES (7)"),
            (P_BATCH_EXECUTE, "INSERT INTO missing VALUES (1)"),
            (P_BATCH_PREPARE, "SELECT k FROM batch WHERE k = ?")]))
        segments = read_reply(c.recv_raw())
        self.assertEqual([(s.kind, s.function_code) for s in segments],
                         [(2, 2), (2, 2), (5, 2), (2, 5)])
        self.assertEqual(len(segments[0].part(P_STATEMENT_ID)[2]), 8)
        self.assertEqual(segments[1].rows_affected(), [1])
        self.assertEqual(segments[2].errors()[0]["code"], 259)
        statement = segments[0].part(P_STATEMENT_ID)[2]
        self.assertEqual(c.execute(statement, [[field(8, 3)]]).rows_affected(), [1])
        self.assertEqual(self.stored("SELECT k FROM batch ORDER BY k"), [(7,), (8,)])


if __name__ == "__main__":
    unittest.main()
