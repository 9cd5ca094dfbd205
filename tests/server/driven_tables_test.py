"""Server-driven table exchanges end to end: a table parameter sent in chunks
at the server's request (function code 24, message 9) and a stream copy
(function code 21, message 4), the client's error replies, and the faults.
"""

import struct
import unittest

from server_test import pad
from statement_client import (
    EXECUTE, P_ERROR, P_PARAMETER_METADATA, P_PARAMETERS, P_STATEMENT_ID, client_part,
    decode_value, length_prefixed, parameter_metadata, read_rows)
from statements_test import StatementTestCase
from table_transfer_test import SOCK, request_metadata, row_image, written_chunk

QUIB_STREAM_MESSAGE, NEXT_ITAB_MESSAGE = 4, 9
FC_PROCEDURE, FC_STREAM, FC_ITAB_WRITE = 8, 21, 24
P_ITAB_PARAMETER, P_ISTREAM, P_OSTREAM = 24, 25, 26
P_OUTPUT_PARAMETERS, P_CHUNK, P_REQUEST_METADATA, P_STREAM_DATA, P_STREAM_RESULT = \
    41, 56, 60, 58, 59
LAST, FIRST = 1, 4


def part(kind, data, count=1, attributes=0):
    head = struct.pack("<BBhiII", kind, attributes, count if count < 32767 else -1,
                       0 if count < 32767 else count, len(data), pad(len(data)))
    return head + data + bytes(pad(len(data)) - len(data))


def error_part(code, text):
    """One error entry as a client sends it in an error reply."""
    data = text.encode()
    entry = struct.pack("<iIIB5s", code, 0, len(data), 1, b"HY000") + data
    return client_part(P_ERROR, entry + bytes(pad(len(entry)) - len(entry)))


def output_count(reply):
    _, count, data = reply.part(P_OUTPUT_PARAMETERS)
    return decode_value(4, read_rows([4], count, data, 6)[0][0], 6)


def stream_handle(table_id, row_size=8, columns=2):
    header = bytes(8) + struct.pack("<HHii", row_size, columns, 0, table_id)
    return bytes([48]) + length_prefixed(header + struct.pack("<BBHHH", 1, 8, 0, 4, 0) * columns)


class TableParameterTest(StatementTestCase):
    PORTS = 1

    def setUp(self):
        super().setUp()
        self.server.set(driven_fault=None, stream_rows=10)
        self.c = self.statement_client()
        self.c.direct("CREATE TABLE IF NOT EXISTS itab_dst (a INT, b NVARCHAR(10))")
        self.c.direct("DELETE FROM itab_dst")
        self.sid = self.c.statement_id("CALL table_in(?, 'itab_dst', ?)")

    def start(self, rows, complete):
        return self.c.request(EXECUTE, [
            client_part(P_STATEMENT_ID, self.sid),
            client_part(P_PARAMETERS, b"\x4d"),
            client_part(P_REQUEST_METADATA, request_metadata(SOCK, 4096)),
            part(P_CHUNK, written_chunk(rows, complete), attributes=FIRST | (LAST if complete else 0))])

    def send_chunk(self, rows, complete, commit=0):
        return self.c.request(NEXT_ITAB_MESSAGE, [
            client_part(P_STATEMENT_ID, self.sid),
            part(P_CHUNK, written_chunk(rows, complete), attributes=LAST if complete else 0)],
            commit=commit)

    def asked_numbers(self, reply):
        self.assertEqual((reply.kind, reply.function_code), (2, FC_ITAB_WRITE), reply.errors())
        _, count, data = reply.part(P_ITAB_PARAMETER)
        return list(struct.unpack_from("<%di" % count, data, 0))

    def test_parameters_are_described_with_the_table_type(self):
        reply = self.c.prepare("CALL table_in(?, 'itab_dst', ?)")
        _, count, data = reply.part(P_PARAMETER_METADATA)
        self.assertEqual([(p["type"], p["mode"]) for p in parameter_metadata(count, data)],
                         [(77, 1), (4, 4)])

    def test_three_chunks_at_the_servers_request(self):
        rows = [(i, "r%d\u00e9" % i) for i in range(25)]
        self.assertEqual(self.asked_numbers(self.start(rows[:10], False)), [1])
        self.assertEqual(self.asked_numbers(self.send_chunk(rows[10:20], False)), [1])
        reply = self.send_chunk(rows[20:], True, commit=1)
        self.assertEqual((reply.kind, reply.function_code), (2, FC_PROCEDURE), reply.errors())
        self.assertEqual(output_count(reply), 25)
        self.assertEqual(self.stored("SELECT a, b FROM itab_dst ORDER BY a"), rows)

    def test_a_complete_first_chunk_ends_the_call_at_once(self):
        reply = self.start([(1, "one")], True)
        self.assertEqual((reply.function_code, output_count(reply)), (FC_PROCEDURE, 1))

    def test_the_clients_error_reply_ends_the_exchange(self):
        self.asked_numbers(self.start([(1, "one")], False))
        reply = self.c.request(NEXT_ITAB_MESSAGE, [client_part(P_STATEMENT_ID, self.sid),
                                                   error_part(-10348, "callback failed")])
        self.assertEqual(reply.kind, 5)
        self.assertIn("-10348 callback failed", reply.errors()[0]["text"])
        self.assertEqual(self.send_chunk([(2, "two")], True).kind, 5)
        self.assertEqual(self.stored("SELECT COUNT(*) FROM itab_dst"), [(0,)])

    def test_an_error_reply_needs_no_statement_id(self):
        self.asked_numbers(self.start([(1, "one")], False))
        reply = self.c.request(NEXT_ITAB_MESSAGE, [error_part(-10999, "not found")])
        self.assertEqual(reply.kind, 5)
        self.assertIn("-10999 not found", reply.errors()[0]["text"])

    def test_faults_of_the_chunk_request(self):
        for fault, numbers in (("not_a_table", [2]), ("beyond_parameters", [3]),
                               ("two_tables", [1, 1])):
            with self.subTest(fault=fault):
                self.server.set(driven_fault=fault)
                self.assertEqual(self.asked_numbers(self.start([(1, "one")], False)), numbers)


class TableStreamTest(StatementTestCase):
    PORTS = 1

    def setUp(self):
        super().setUp()
        self.server.set(driven_fault=None, stream_rows=4)
        self.c = self.statement_client()
        self.sid = self.c.statement_id("CALL stream_copy(?, ?, ?)")

    def start(self):
        return self.c.request(EXECUTE, [client_part(P_STATEMENT_ID, self.sid),
                                        client_part(P_PARAMETERS,
                                                    stream_handle(7) + stream_handle(8))])

    def request_of(self, reply, kind):
        """(table id, mask, row count) of a stream request part."""
        self.assertEqual((reply.kind, reply.function_code), (2, FC_STREAM), reply.errors())
        _, count, data = reply.part(kind)
        return struct.unpack_from("<i", data, 0)[0], data[4:], count

    def test_rows_read_from_one_stream_come_back_on_the_other(self):
        rows = [struct.pack("<q", i) for i in range(7)]
        self.assertEqual(self.request_of(self.start(), P_ISTREAM), (7, b"\x01\x01", 4))
        reply = self.c.request(QUIB_STREAM_MESSAGE, [part(P_STREAM_DATA, b"".join(rows[:4]), 4)])
        self.assertEqual(self.request_of(reply, P_ISTREAM)[2], 4)
        reply = self.c.request(QUIB_STREAM_MESSAGE, [part(P_STREAM_DATA, b"".join(rows[4:]), 3,
                                                          LAST)])
        handed = []
        for want in (4, 3):
            table, _, count = self.request_of(reply, P_OSTREAM)
            attributes, data_count, data = reply.part(P_STREAM_DATA)
            self.assertEqual((table, count, data_count), (8, want, want))
            self.assertEqual(bool(attributes & LAST), want == 3)
            handed.append(data)
            reply = self.c.request(QUIB_STREAM_MESSAGE,
                                   [client_part(P_STREAM_RESULT, struct.pack("<i", want))])
        self.assertEqual(b"".join(handed), b"".join(rows))
        self.assertEqual((reply.function_code, output_count(reply)), (FC_PROCEDURE, 7))

    def test_the_clients_error_reply_ends_the_stream(self):
        self.request_of(self.start(), P_ISTREAM)
        reply = self.c.request(QUIB_STREAM_MESSAGE, [error_part(-10324, "stream not found")])
        self.assertEqual(reply.kind, 5)
        self.assertIn("-10324", reply.errors()[0]["text"])
        reply = self.c.request(QUIB_STREAM_MESSAGE, [part(P_STREAM_DATA, b"", 0, LAST)])
        self.assertEqual(reply.kind, 5)

    def test_faults_of_the_stream_requests(self):
        self.server.set(driven_fault="long_mask")
        self.assertEqual(len(self.request_of(self.start(), P_ISTREAM)[1]), 130)
        self.server.set(driven_fault="unknown_table_id")
        self.assertEqual(self.request_of(self.start(), P_ISTREAM)[0], 1007)
        self.server.set(driven_fault="no_stream_data")
        self.request_of(self.start(), P_ISTREAM)
        reply = self.c.request(QUIB_STREAM_MESSAGE, [part(P_STREAM_DATA, bytes(8), 1, LAST)])
        self.request_of(reply, P_OSTREAM)
        self.assertNotIn(P_STREAM_DATA, reply.kinds())

    def test_a_reset_request_comes_first_with_the_fault(self):
        self.server.set(driven_fault="reset_first")
        self.assertEqual(self.request_of(self.start(), P_ISTREAM)[2], -2)
        reply = self.c.request(QUIB_STREAM_MESSAGE, [part(P_STREAM_DATA, b"", 0)])
        self.assertEqual(self.request_of(reply, P_ISTREAM)[2], 4)
        reply = self.c.request(QUIB_STREAM_MESSAGE, [part(P_STREAM_DATA, bytes(8), 1, LAST)])
        self.assertEqual(self.request_of(reply, P_OSTREAM)[2], 1)

    def test_two_input_requests_in_one_reply_take_rows_from_both_answers(self):
        self.server.set(driven_fault="two_inputs")
        reply = self.start()
        self.assertEqual([k for k in reply.kinds() if k == P_ISTREAM], [P_ISTREAM, P_ISTREAM])
        reply = self.c.request(QUIB_STREAM_MESSAGE, [part(P_STREAM_DATA, bytes(16), 2),
                                                     part(P_STREAM_DATA, bytes(8), 1)])
        self.assertEqual(self.request_of(reply, P_ISTREAM)[2], 4)
        self.assertEqual(reply.kinds().count(P_ISTREAM), 1)
        reply = self.c.request(QUIB_STREAM_MESSAGE, [part(P_STREAM_DATA, bytes(8), 1, LAST)])
        self.assertEqual(self.request_of(reply, P_OSTREAM)[2], 4)

    def test_a_direct_call_is_refused(self):
        self.assertEqual(self.c.direct("CALL stream_copy(NULL, NULL, NULL)").kind, 5)


if __name__ == "__main__":
    unittest.main()
