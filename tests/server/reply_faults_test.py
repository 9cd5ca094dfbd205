"""Reply faults: each changes the reply it is matched to, once, and the next reply is whole."""

import struct
import unittest

from statement_client import (
    EXECUTE, FETCH_NEXT, P_ERROR, P_PARAMETER_METADATA, P_PARTITION, P_READ_LOB_REPLY,
    P_READ_LOB_REQUEST, P_RESULT_METADATA, P_RESULT_SET, P_ROWS_AFFECTED, P_STATEMENT_ID,
    P_WRITE_LOB_REPLY, PREPARE, READ_LOB, ROW_NOT_FOUND, client_part, field, lob_descriptor,
    read_rows)
from statements_test import StatementTestCase

P_STATEMENT_CONTEXT = 39
P_TRANSACTION_FLAGS = 64
P_WORKLOAD_REPLAY = 72


class ReplyFaultTest(StatementTestCase):
    PORTS = 2

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.seed("CREATE TABLE f (k INT, c NCLOB)", "INSERT INTO f VALUES (?, ?)",
                 [(i, "text %d" % i) for i in range(10)])

    def faulty_client(self, action, message_type, **spec):
        self.server.fault(action, message_type=message_type, **spec)
        return self.statement_client()

    def test_statement_parts_dropped_miscounted_or_doubled(self):
        cases = [
            (dict(action="drop_part", kind=P_STATEMENT_ID), lambda r: r.part(P_STATEMENT_ID) is None),
            (dict(action="drop_part", kind=P_PARAMETER_METADATA),
             lambda r: r.part(P_PARAMETER_METADATA) is None),
            (dict(action="miscount_part", kind=P_RESULT_METADATA, count=5),
             lambda r: r.part(P_RESULT_METADATA)[1] == 5),
            (dict(action="miscount_part", kind=P_STATEMENT_ID, count=0),
             lambda r: r.part(P_STATEMENT_ID)[1] == 0),
            (dict(action="option_part_first"), lambda r: r.kinds()[0] == P_STATEMENT_CONTEXT),
            (dict(action="add_option", kind=P_TRANSACTION_FLAGS, key=2, value=7),
             lambda r: r.part(P_TRANSACTION_FLAGS) == (0, 1, bytes([2, 3, 7, 0, 0, 0]))),
            (dict(action="empty_reply"), lambda r: r.kinds() == []),
            (dict(action="duplicate_part", kind=P_STATEMENT_ID),
             lambda r: r.kinds().count(P_STATEMENT_ID) == 2),
            (dict(action="mark_part", kind=P_STATEMENT_ID, attributes=0x0B),
             lambda r: r.part(P_STATEMENT_ID)[0] == 0x0B),
            (dict(action="truncate_part", kind=P_PARAMETER_METADATA, length=10),
             lambda r: len(r.part(P_PARAMETER_METADATA)[2]) == 10),
            (dict(action="corrupt_part", kind=P_RESULT_METADATA, offset=16, hex="ffffff7f"),
             lambda r: r.part(P_RESULT_METADATA)[2][16:20] == b"\xff\xff\xff\x7f"),
            (dict(action="corrupt_part", kind=P_RESULT_METADATA, offset=-2, hex="abcd"),
             lambda r: r.part(P_RESULT_METADATA)[2][-2:] == b"\xab\xcd"),
        ]
        for spec, changed in cases:
            with self.subTest(**spec):
                action = spec.pop("action")
                c = self.faulty_client(action, PREPARE, **spec)
                first, second = (c.prepare("SELECT k FROM f WHERE k = ?") for _ in range(2))
                self.assertTrue(changed(first))
                self.assertEqual(second.kinds(), [P_STATEMENT_ID, P_PARAMETER_METADATA,
                                                  P_RESULT_METADATA])
                self.assertFalse(changed(second))

    def test_execute_outcomes(self):
        def run(c):
            statement = c.statement_id("UPDATE f SET k = k WHERE k IN (?, ?)")
            return c.execute(statement, [[field(1, 3), field(2, 3)], [field(3, 3), field(4, 3)]])

        cases = [
            (dict(action="rows_affected_short"), lambda r: r.rows_affected() == [2]),
            (dict(action="drop_part", kind=P_ROWS_AFFECTED), lambda r: r.part(P_ROWS_AFFECTED) is None),
            (dict(action="rows_affected", values=[-2, -3, 7]), lambda r: r.rows_affected() == [-2, -3, 7]),
            (dict(action="warning_only"),
             lambda r: r.errors()[0]["level"] == 0 and r.rows_affected() == [2, 2]),
            (dict(action="error"), lambda r: r.kinds() == [P_ERROR] and r.errors()[0]["code"] == 314),
            # One row of one option: key 4 (CPU time), BIGINT, 7.
            (dict(action="workload_figures", figures=[[4, 7]]),
             lambda r: r.part(P_WORKLOAD_REPLAY) == (0, 1, bytes.fromhex("0100" "0404" "0700000000000000"))),
        ]
        for spec, changed in cases:
            with self.subTest(**spec):
                c = self.faulty_client(message_type=EXECUTE, **spec)
                first, second = run(c), run(c)
                self.assertTrue(changed(first))
                self.assertEqual((second.kind, second.rows_affected()), (2, [2, 2]))

    def test_rows_not_found_or_fewer_than_asked(self):
        def run(c):
            reply = c.direct("SELECT k FROM f ORDER BY k", fetch_size=4, commit=0)
            attrs, count, data = reply.part(P_RESULT_SET)
            return attrs, len(read_rows([3], count, data, 6))

        self.server.fault("row_not_found", message_type=2)
        c = self.statement_client()
        self.assertEqual(run(c), (ROW_NOT_FOUND | 1, 0))
        self.assertEqual(run(c), (0, 4))
        c = self.statement_client()
        reply = c.direct("SELECT k FROM f ORDER BY k", fetch_size=4, commit=0)
        rsid = reply.part(13)[2]
        self.server.fault("fewer_rows", session=self.server.sessions()[-1]["session"],
                          message_type=FETCH_NEXT)
        attrs, count, data = c.fetch(FETCH_NEXT, rsid, 4).part(P_RESULT_SET)
        self.assertEqual(count, 3)
        self.assertEqual(len(read_rows([3], count, data, 6)), 3)
        attrs, count, data = c.fetch(FETCH_NEXT, rsid, 4).part(P_RESULT_SET)
        self.assertEqual([r[0][1] for r in read_rows([3], count, data, 6)], [7, 8, 9])

    def test_unknown_locators_and_write_lob_reply(self):
        c = self.faulty_client("unknown_locator", READ_LOB)
        reply = c.direct("SELECT c FROM f WHERE k = 1", commit=0)
        _, count, data = reply.part(P_RESULT_SET)
        locator = lob_descriptor(read_rows([26], count, data, 6)[0][0])["locator"]
        request = [client_part(P_READ_LOB_REQUEST, struct.pack("<8sqI4x", locator, 1, 2))]
        first, second = c.request(READ_LOB, request), c.request(READ_LOB, request)
        self.assertNotEqual(first.part(P_READ_LOB_REPLY)[2][:8], locator)
        self.assertEqual(second.part(P_READ_LOB_REPLY)[2][:8], locator)
        c = self.faulty_client("miscount_part", EXECUTE, kind=P_WRITE_LOB_REPLY, count=3)
        statement = c.statement_id("INSERT INTO f VALUES (?, ?)")
        reply = c.execute(statement, [[field(50, 3), struct.pack("<BBiI", 26, 2, 0, 0)]], commit=0)
        self.assertEqual(reply.part(P_WRITE_LOB_REPLY)[1], 3)
        self.assertEqual(len(reply.part(P_WRITE_LOB_REPLY)[2]), 8)
        c.request(68, [], commit=0)

    def test_partition_information_damaged(self):
        c = self.statement_client()
        c.direct("CREATE TABLE pf (k INT) PARTITION BY HASH (k) PARTITIONS 2")
        cases = [
            (dict(action="corrupt_part", kind=P_PARTITION, offset=28, hex="00000000"),
             lambda d: d[28:32] == bytes(4)),                       # volume 0
            (dict(action="corrupt_part", kind=P_PARTITION, offset=16, hex="09000000"),
             lambda d: d[16:20] == b"\x09\0\0\0"),                  # parameter index 9
            (dict(action="truncate_part", kind=P_PARTITION, length=30), lambda d: len(d) == 30),
        ]
        for spec, changed in cases:
            with self.subTest(**spec):
                action = spec.pop("action")
                c = self.faulty_client(action, PREPARE, **spec)
                first = c.prepare("INSERT INTO pf VALUES (?)").part(P_PARTITION)[2]
                second = c.prepare("INSERT INTO pf VALUES (?)").part(P_PARTITION)[2]
                self.assertTrue(changed(first))
                self.assertFalse(changed(second))
        c = self.faulty_client("duplicate_part", PREPARE, kind=P_PARTITION)
        self.assertEqual(c.prepare("INSERT INTO pf VALUES (?)").kinds().count(P_PARTITION), 2)

    def test_unknown_fault_needs_its_part_kind(self):
        with self.assertRaises(Exception):
            self.server.fault("drop_part", message_type=PREPARE)


if __name__ == "__main__":
    unittest.main()
