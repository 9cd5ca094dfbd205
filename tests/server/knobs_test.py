"""Knobs for the client's rarer paths: the MDX refusal, a parameter re-description,
WriteLOBReply id counts, row counts after the LOB data, data at execution.
"""

import struct
import unittest

import harness
import mdx
from statement_client import (
    EXECUTE, P_PARAMETER_METADATA, P_RESULT_SET, P_ROWS_AFFECTED, P_STATEMENT_ID,
    P_WRITE_LOB_REPLY, P_WRITE_LOB_REQUEST, PREPARE, WRITE_LOB, cesu8_bytes, client_part,
    decode_value, field, lob_descriptor, parameter_metadata, read_rows, result_metadata)
from statements_test import StatementTestCase


def long_header(type_code, data):
    """A field whose length always takes the 247 form, as a value extended piece by piece."""
    return bytes([type_code, 247]) + struct.pack("<I", len(data)) + data


def lob_row(fields, lobs):
    """Parameter row bytes and LOB data: `fields` are ready fields, `lobs` are
    (type code, included bytes, last) descriptors placed after them."""
    head = b"".join(fields)
    position = len(head) + 10 * len(lobs)
    descriptors, data = b"", b""
    for code, included, last in lobs:
        descriptors += struct.pack("<BBiI", code, 2 | (4 if last else 0), len(included),
                                   position + len(data))
        data += included
    return head + descriptors, data


def write_lob_entries(entries):
    """A WriteLOB part of (locator, piece, last) entries, each appended to its LOB."""
    body = b"".join(struct.pack("<8sBqI", locator, 2 | (4 if last else 0), -1, len(piece)) + piece
                    for locator, piece, last in entries)
    return client_part(P_WRITE_LOB_REQUEST, body, len(entries))


class MdxTest(StatementTestCase):
    def test_prepare_refuses_and_direct_execution_runs_the_query(self):
        c = self.statement_client()
        reply = c.prepare("MDX SELECT 7 AS k")
        self.assertEqual(reply.kind, 5)
        (error,) = reply.errors()
        self.assertEqual((error["code"], error["text"]), (2, mdx.REFUSAL_TEXT))
        self.assertEqual(error["text"].encode(),
                         b"general error: MDX query doesn't support prepared statement")
        reply = c.direct("mdx  SELECT 7 AS k")
        _, count, data = reply.part(P_RESULT_SET)
        self.assertEqual(decode_value(4, read_rows([4], count, data, 6)[0][0], 6), 7)

    def test_the_other_wording_comes_as_a_fault_on_any_text(self):
        c = self.statement_client()
        self.server.fault("error", message_type=PREPARE, code=2, sqlstate="HY000",
                          text=mdx.REFUSAL_TEXT_FOR_TYPE,
                          session=self.server.sessions()[-1]["session"])
        (error,) = c.prepare("SELECT 1 AS k").errors()
        self.assertEqual((error["code"], error["text"]), (2, mdx.REFUSAL_TEXT_FOR_TYPE))
        self.assertEqual(c.prepare("SELECT 1 AS k").kind, 2)


class DecimalFormsCommandTest(StatementTestCase):
    def test_the_control_port_answers_the_four_encodings(self):
        forms = self.server.control("decimal_forms", value="-0")["forms"]
        self.assertEqual(forms, {"bid64": "000000000000c0b1", "dpd64": "00000000000038a2",
                                 "bid128": "000000000000000000000000000040b0",
                                 "dpd128": "000000000000000000000000000008a2"})
        self.assertIsNone(self.server.control("decimal_forms", value="1E+385")["forms"]["bid64"])
        with self.assertRaises(harness.ServerError):
            self.server.control("decimal_forms", value="abc")


class ExpressionQueryTest(StatementTestCase):
    def test_prepared_expressions_are_described_by_a_first_row(self):
        c = self.statement_client()
        reply = c.prepare("SELECT 1 AS k, 'x' AS s, 2.5 AS d")
        self.assertEqual(reply.kind, 2)
        _, count, data = reply.part(48)
        self.assertEqual([m["type"] for m in result_metadata(count, data)], [4, 11, 7])
        reply = c.execute(reply.part(P_STATEMENT_ID)[2], [])
        _, count, data = reply.part(P_RESULT_SET)
        self.assertEqual([decode_value(t, v, 6) for t, v in zip(
            [4, 11, 7], read_rows([4, 11, 7], count, data, 6)[0])], [1, "x", 2.5])


class ReplyKnobTest(StatementTestCase):
    def setUp(self):
        super().setUp()
        self.server.set(lob_inline=1024, lob_counts_after_data=False)
        self.c = self.statement_client()
        self.c.direct("CREATE TABLE IF NOT EXISTS knob_lobs (k INT, c NCLOB, b BLOB)")

    def tearDown(self):
        self.server.set(lob_counts_after_data=False)
        super().tearDown()

    def on_this_session(self, action, **spec):
        self.server.fault(action, session=self.server.sessions()[-1]["session"], **spec)

    def test_parameter_metadata_in_an_execute_reply(self):
        self.c.direct("CREATE TABLE IF NOT EXISTS redescribed (k INT)")
        statement = self.c.statement_id("INSERT INTO redescribed VALUES (?)")
        self.on_this_session("parameter_metadata", message_type=EXECUTE,
                          entries=[[2, 4, 1, "K", 19, 0], [2, 11, 1, "", 40, 0]])
        reply = self.c.execute(statement, [[field(1, 3)]])
        self.assertEqual(reply.rows_affected(), [1])
        _, count, data = reply.part(P_PARAMETER_METADATA)
        self.assertEqual([(p["type"], p["mode"], p["name"], p["length"])
                          for p in parameter_metadata(count, data)],
                         [(4, 1, "K", 19), (11, 1, "", 40)])

    def test_output_parameters_for_a_statement_without_them(self):
        self.c.direct("CREATE TABLE IF NOT EXISTS redescribed (k INT)")
        statement = self.c.statement_id("INSERT INTO redescribed VALUES (?)")
        self.on_this_session("output_parameters", message_type=EXECUTE,
                             entries=[[2, 11, 2, "K", 20, 0]], hex="03616263")
        reply = self.c.execute(statement, [[field(1, 3)]])
        self.assertEqual(reply.rows_affected(), [1])
        _, count, data = reply.part(P_PARAMETER_METADATA)
        self.assertEqual([(p["type"], p["mode"]) for p in parameter_metadata(count, data)], [(11, 2)])
        self.assertEqual(reply.part(41), (0, 1, b"\x03abc"))

    def unfinished_insert(self, rows):
        """Executes `rows` rows, each with both LOBs unfinished; returns the reply."""
        statement = self.c.statement_id("INSERT INTO knob_lobs VALUES (?, ?, ?)")
        encoded, data, fields = b"", [], []
        for key in range(rows):
            row, lob_data = lob_row([field(key, 3)], [(26, b"", False), (27, b"", False)])
            fields.append(row)
            data.append(lob_data)
        return self.c.execute(statement, [[f] for f in fields], lob_data=encoded)

    def test_locator_id_counts_in_the_write_lob_reply(self):
        for count in (3, 1, 0):
            with self.subTest(count=count):
                self.on_this_session("locator_count", message_type=EXECUTE, count=count)
                reply = self.unfinished_insert(1)
                found = reply.part(P_WRITE_LOB_REPLY)
                self.assertEqual((found[1], len(found[2])), (count, 8 * count))
                self.c.request(68, [])
        with self.subTest(missing=True):
            self.on_this_session("drop_part", message_type=EXECUTE, kind=P_WRITE_LOB_REPLY)
            reply = self.unfinished_insert(1)
            self.assertEqual(reply.rows_affected(), [1])
            self.assertIsNone(reply.part(P_WRITE_LOB_REPLY))
            self.c.request(68, [])

    def test_rows_count_only_after_the_last_write_lob_chunk(self):
        self.server.set(lob_counts_after_data=True)
        reply = self.unfinished_insert(2)
        self.assertEqual(reply.kind, 2)
        self.assertEqual(reply.part(P_ROWS_AFFECTED)[1], 0)
        _, count, ids = reply.part(P_WRITE_LOB_REPLY)
        locators = [ids[i:i + 8] for i in range(0, 8 * count, 8)]
        self.assertEqual(count, 4)
        reply = self.c.request(WRITE_LOB, [write_lob_entries(
            [(loc, b"part ", False) for loc in locators])])
        self.assertIsNone(reply.part(P_ROWS_AFFECTED))
        reply = self.c.request(WRITE_LOB, [write_lob_entries(
            [(loc, b"one", True) for loc in locators[:3]])])
        self.assertIsNone(reply.part(P_ROWS_AFFECTED))
        reply = self.c.request(WRITE_LOB, [write_lob_entries([(locators[3], b"end", True)])],
                               commit=1)
        self.assertEqual(reply.rows_affected(), [1, 1])
        self.assertEqual(self.stored("SELECT k, c, b FROM knob_lobs ORDER BY k"),
                         [(0, "part one", b"part one"), (1, "part one", b"part end")])

    def test_without_the_setting_the_execute_reply_counts(self):
        reply = self.unfinished_insert(2)
        self.assertEqual(reply.rows_affected(), [1, 1])
        self.c.request(68, [])


class DataAtExecutionTest(StatementTestCase):
    def setUp(self):
        super().setUp()
        self.c = self.statement_client()

    def test_long_header_fields_of_every_kind(self):
        self.c.direct("CREATE TABLE IF NOT EXISTS pieces (s NVARCHAR(300), d DECIMAL(10,2), "
                      "t TIMESTAMP, v VARBINARY(10), n INT)")
        statement = self.c.statement_id("INSERT INTO pieces VALUES (?, ?, ?, ?, ?)")
        text = "x\U0001F600" * 100
        reply = self.c.execute(statement, [[
            long_header(29, cesu8_bytes(text)), long_header(29, b"  1.5"),
            long_header(29, b"2024-01-31 10:11:12"), long_header(13, b"\x00\x01"),
            bytes([29, 246]) + struct.pack("<H", 3) + b" 42"]])
        self.assertEqual(reply.rows_affected(), [1])
        self.assertEqual(self.stored("SELECT s, d, t, v, n FROM pieces"),
                         [(text, "1.50", "2024-01-31 10:11:12", b"\x00\x01", 42)])

    def test_lob_written_in_pieces_across_requests(self):
        self.c.direct("CREATE TABLE IF NOT EXISTS piece_lobs (k INT, c NCLOB)")
        statement = self.c.statement_id("INSERT INTO piece_lobs VALUES (?, ?)")
        text = "ab\u20ac\U0001F600" * 50
        encoded = cesu8_bytes(text)
        row, data = lob_row([field(1, 3)], [(26, encoded[:5], False)])
        reply = self.c.execute(statement, [[row]], lob_data=data)
        (locator,) = [reply.part(P_WRITE_LOB_REPLY)[2]]
        # Pieces cut inside characters and surrogate pairs, several per request.
        rest, cuts = encoded[5:], [1, 2, 4, 7, 50]
        pieces = []
        for cut in cuts:
            pieces.append(rest[:cut])
            rest = rest[cut:]
        self.c.request(WRITE_LOB, [write_lob_entries([(locator, p, False) for p in pieces])])
        reply = self.c.request(WRITE_LOB, [write_lob_entries([(locator, rest, True)])])
        self.assertEqual(reply.kind, 2)
        self.assertEqual(self.stored("SELECT c FROM piece_lobs WHERE k = 1"), [(text,)])

    def test_lob_data_not_yet_finished_is_seen_by_the_sessions_next_statement(self):
        # The chunks of a LOB are stored with its last one; any other request
        # of the session first gets what has come so far (whole characters).
        self.c.direct("CREATE TABLE IF NOT EXISTS open_lobs (k INT, c NCLOB, b BLOB)")
        statement = self.c.statement_id("INSERT INTO open_lobs VALUES (?, ?, ?)")
        text, blob = "ab\u20ac\U0001F600" * 20, bytes(range(256)) * 4
        encoded = cesu8_bytes(text)
        row, data = lob_row([field(1, 3)], [(26, encoded[:4], False), (27, blob[:3], False)])
        reply = self.c.execute(statement, [[row]], commit=0, lob_data=data)
        text_locator, blob_locator = struct.unpack("8s8s", reply.part(P_WRITE_LOB_REPLY)[2])
        # A group is 11 bytes (1 + 1 + 3 + a surrogate pair of 3 + 3): 41 bytes
        # end inside the pair of the fourth group, after 15 whole characters.
        cut = 41
        for start in range(4, cut, 10):
            end = min(start + 10, cut)
            self.c.request(WRITE_LOB, [write_lob_entries([
                (text_locator, encoded[start:end], False),
                (blob_locator, blob[start - 1:end - 1], False)])], commit=0)
        reply = self.c.direct("SELECT LENGTH(c) AS n, LENGTH(b) AS m FROM open_lobs", commit=0)
        _, count, rows = reply.part(P_RESULT_SET)
        self.assertEqual([decode_value(4, v, 6) for v in read_rows([4, 4], count, rows, 6)[0]],
                         [15, cut - 1])
        self.c.request(WRITE_LOB, [write_lob_entries([(text_locator, encoded[cut:], True),
                                                      (blob_locator, blob[cut - 1:], True)])],
                       commit=0)
        self.c.direct("COMMIT")
        self.assertEqual(self.stored("SELECT c, b FROM open_lobs WHERE k = 1"), [(text, blob)])

    def test_a_locator_of_a_result_row_cannot_be_written(self):
        self.c.direct("CREATE TABLE IF NOT EXISTS read_lobs (c NCLOB)")
        self.c.direct("INSERT INTO read_lobs VALUES ('abc')")
        reply = self.c.direct("SELECT c FROM read_lobs", commit=0)
        _, count, data = reply.part(P_RESULT_SET)
        locator = lob_descriptor(read_rows([26], count, data, 6)[0][0])["locator"]
        reply = self.c.request(WRITE_LOB, [write_lob_entries([(locator, b"x", True)])])
        self.assertEqual(reply.kind, 5)
        # An error reply, and the session goes on.
        self.assertEqual(self.c.direct("SELECT c FROM read_lobs", commit=0).kind, 2)
        self.assertEqual(self.stored("SELECT c FROM read_lobs"), [("abc",)])

    def test_lob_data_of_an_update_reaches_every_row_it_changed(self):
        self.c.direct("CREATE TABLE IF NOT EXISTS update_lobs (k INT, g INT, c NCLOB, b BLOB)")
        self.c.direct("DELETE FROM update_lobs")
        self.c.direct("INSERT INTO update_lobs VALUES (1, 1, 'old', NULL), (2, 1, 'old', NULL), "
                      "(3, 2, 'old', NULL), (4, 3, 'old', NULL)")
        statement = self.c.statement_id(
            "UPDATE update_lobs SET c = ?, b = ? WHERE g = ? -- a trailing comment")
        # Group 1 (two rows) and group 2 (one row); group 9 changes nothing.
        # Each row: an NCLOB and a BLOB descriptor (10 bytes each), an INT;
        # the LOB data follow all rows, positions counted from the part start.
        starts = [(1, "one "), (2, "two "), (9, "none ")]
        rows, data = [], b""
        pos = 25 * len(starts)
        for group, start in starts:
            text, binary = cesu8_bytes(start), start.encode()
            rows.append(struct.pack("<BBiI", 26, 2, len(text), pos + len(data)) +
                        struct.pack("<BBiI", 27, 2, len(binary), pos + len(data) + len(text)) +
                        field(group, 3))
            data += text + binary
        reply = self.c.execute(statement, [[r] for r in rows], lob_data=data, commit=1)
        self.assertEqual(reply.kind, 2, reply.errors())
        self.assertEqual(reply.rows_affected(), [2, 1, 0])
        _, count, ids = reply.part(P_WRITE_LOB_REPLY)
        self.assertEqual(count, 6)
        locators = [ids[i:i + 8] for i in range(0, 8 * count, 8)]
        ends = ["\U0001F600 end", "tail"]
        reply = self.c.request(WRITE_LOB, [write_lob_entries(
            [(loc, cesu8_bytes(ends[i % 2]) if i % 2 == 0 else b"\0" + ends[1].encode(), True)
             for i, loc in enumerate(locators)])], commit=1)
        self.assertEqual(reply.kind, 2, reply.errors())
        self.assertEqual(self.stored("SELECT k, c, b FROM update_lobs ORDER BY k"), [
            (1, "one \U0001F600 end", b"one \0tail"), (2, "one \U0001F600 end", b"one \0tail"),
            (3, "two \U0001F600 end", b"two \0tail"), (4, "old", None)])


if __name__ == "__main__":
    unittest.main()
