"""Row-slot results (part 66): read back with a record reader written from the
layout and compared with the same rows in the classic layout."""

import decimal
import math
import sqlite3
import struct
import unittest

import row_slot
import sqltypes
from statement_client import (
    FETCH_NEXT, P_RESULT_METADATA, P_RESULT_SET, P_RESULT_SET_ID, StatementClient,
    decode_value, field, lob_descriptor, read_rows, result_metadata, unbid)
from statements_test import StatementTestCase

P_ROW_SLOT = 66
# The type codes a client takes in row-slot results.
ROW_SLOT_CODES = (2, 3, 5, 6, 7, 9, 11, 13, 29, 30, 33, 35, 61)
FIXED = {2: ("<h", 32767), 3: ("<i", 2147483647)}
COLUMNS = ("s SMALLINT, i INT, d DECIMAL(5,2), w DECIMAL(20,0), f DECIMAL, r REAL, "
           "x DOUBLE, l LONGDATE, v VARCHAR(10), n NVARCHAR(20), b VARBINARY(10), "
           "t STRING, u NSTRING")
ROWS = [
    (1, 1, "1.50", "12345678901234567890", "1E-300", 1.5, -2.25, "2024-01-15 10:11:12.1234567",
     "a", "\u00e9", b"\x07", "", "z"),
    (-32768, 32767, "-123.45", "-1", "-0.5", None, None, None, "ab", "x\U0001F600y",
     b"\x00\x01\x02\x03\x04\x05\x06\x07", "longer than seven", None),
    (None, None, None, None, None, None, None, None, None, None, None, None, None),
    (32767, 2147483647, "0.00", "0", "0", 0.0, 0.0, "0001-01-01 00:00:00", "",
     "", b"", "x", "\u20ac"),
]


def bit_set(codes):
    data = bytearray(32)
    for c in codes:
        data[c // 8] |= 1 << (c % 8)
    return bytes(data)


class RowSlotClient(StatementClient):
    def connect(self, user, method, data, options=()):
        wanted = [(12, 3, 1), (23, 3, self.data_format)]
        return super().connect(user, method, data, options or [
            (2, 28, True), (10, 28, True), (33, 33, bit_set(ROW_SLOT_CODES))] + wanted)


def digits_length(precision):
    """Magnitude bytes of a fixed-scale decimal: ceil(p * log2(10) / 8)."""
    return math.ceil(precision * math.log2(10) / 8)


def text(data):
    return bytes(data).decode("utf-8", "surrogatepass").encode(
        "utf-16-le", "surrogatepass").decode("utf-16-le")


def fixed_value(meta, raw):
    t = meta["type"]
    if t in FIXED:
        form, null = FIXED[t]
        value = struct.unpack_from(form, raw, 0)[0]
        return None if value == null and raw[struct.calcsize(form)] == 0 else value
    if t == 5 and meta["frac"] == 32767:
        return unbid(raw[:16])
    if t == 5:
        if raw[0] & 0x70 == 0x10:
            return None
        magnitude = int.from_bytes(raw[1:1 + digits_length(meta["length"])], "little")
        return decimal.Decimal(magnitude).scaleb(-meta["frac"]) * (-1 if raw[0] & 0x80 else 1)
    if t == 6:
        return None if raw[:4] == b"\xff" * 4 else struct.unpack_from("<f", raw)[0]
    if t == 7:
        return None if raw[:8] == b"\xff" * 8 else struct.unpack_from("<d", raw)[0]
    return decode_value(61, raw[:8], 6)


def read_records(data, count, meta):
    """[[value]] of `count` row-slot records, read as the layout describes them."""
    rows, pos = [], 0
    for _ in range(count):
        record_size, groups = struct.unpack_from("<IH", data, pos)
        table = [struct.unpack_from("<HH", data, pos + 8 + 4 * i) for i in range(groups)]
        lobs = struct.unpack_from("<H", data, pos + 8 + 4 * groups)[0]
        lob_table = [struct.unpack_from("<HH", data, pos + 12 + 4 * groups + 4 * j)
                     for j in range(lobs)]
        slot = pos + 12 + 4 * groups + 4 * lobs
        row, k = [], 0
        for m in meta:
            f = m["field_offset"]
            if m["type"] in (25, 26, 27):
                (place,) = [p for key, p in lob_table if key == f]
                row.append(lob_descriptor(data[slot + place:]))
                continue
            if m["type"] not in (9, 11, 13, 29, 30, 33, 35):
                row.append(fixed_value(m, data[slot + f:slot + f + 17]))
                continue
            (i,) = [i for i, (key, _) in enumerate(table) if key == f]
            start = table[i][1]
            end = table[i + 1][1] if i + 1 < groups else \
                lob_table[groups - 1][1] if lobs else record_size
            entry = lambda j: struct.unpack_from("<H", data, slot + f + 8 + 2 * j)[0]
            e = entry(k)
            begin = next((entry(j) & 0x3FFF for j in range(k - 1, -1, -1)
                          if entry(j) >> 14 != 1), 0)
            group = data[slot + f + 1:slot + f + 8] if end - start <= 7 else \
                data[slot + start:slot + end]
            if e >> 14 == 0:
                value = None
            elif e >> 14 == 1:
                value = bytes([e & 0xFF])
            else:
                value = group[begin:e & 0x3FFF]
            if value is not None and m["type"] not in (13, 33):
                value = text(value)
            row.append(value)
            k += 1
        rows.append(row)
        pos = slot + record_size
    if pos != len(data):
        raise ValueError("%d bytes behind the last record" % (len(data) - pos))
    return rows


class RowSlotTest(StatementTestCase):
    PORTS = 1

    def setUp(self):
        super().setUp()
        # Created through the server, so that decimals keep every digit in SQLite.
        if self.statement_client().direct("CREATE TABLE slots (k INT, %s)" % COLUMNS).kind == 2:
            with sqlite3.connect(self.server.db) as db:
                db.executemany("INSERT INTO slots VALUES (?%s)" % (", ?" * 13),
                               [(i,) + row for i, row in enumerate(ROWS)])

    def row_slot_client(self):
        c = RowSlotClient(self.server.ports[0])
        self.clients.append(c)
        c.handshake()
        _, _, reply, _ = c.scram_logon(self.user, self.password)
        self.assertEqual(reply.kind, 2)
        return c

    def classic_rows(self, sql):
        _, rows, _, _ = self.query(self.statement_client(), sql)
        return rows

    def row_slot_reply(self, c, reply):
        _, n, data = reply.part(P_RESULT_METADATA)
        meta = result_metadata(n, data)
        for i, m in enumerate(meta):
            m["field_offset"] = struct.unpack_from("<H", data, 24 * i + 6)[0]
        return meta

    def test_every_row_slot_type_reads_as_the_classic_rows(self):
        sql = "SELECT %s FROM slots ORDER BY k" % ", ".join(c.split()[0] for c in
                                                           COLUMNS.split(", "))
        c = self.row_slot_client()
        reply = c.direct(sql, fetch_size=3)
        meta = self.row_slot_reply(c, reply)
        self.assertIsNone(reply.part(P_RESULT_SET))
        _, count, data = reply.part(P_ROW_SLOT)
        got = read_records(data, count, meta)
        rsid = reply.part(P_RESULT_SET_ID)[2]
        attributes, count, data = c.fetch(FETCH_NEXT, rsid, 3).part(P_ROW_SLOT)
        got += read_records(data, count, meta)
        want = self.classic_rows(sql)
        self.assertEqual(len(got), len(ROWS))
        for g, w in zip(got, want):
            self.assertEqual([decimal.Decimal(x) if isinstance(x, decimal.Decimal) else x
                              for x in g], w)

    def test_row_faults_cut_records(self):
        sql = "SELECT i, v FROM slots ORDER BY k"
        for action, want in (("fewer_rows", [1, 32767, None]), ("row_not_found", [])):
            with self.subTest(action=action):
                self.server.fault(action, message_type=2)
                c = self.row_slot_client()
                reply = c.direct(sql)
                meta = self.row_slot_reply(c, reply)
                attributes, count, data = reply.part(P_ROW_SLOT)
                self.assertEqual([r[0] for r in read_records(data, count, meta)], want)
                self.assertEqual(bool(attributes & 8), not want)

    def test_lob_columns_only_with_the_setting(self):
        c = self.row_slot_client()
        c.direct("CREATE TABLE IF NOT EXISTS slot_lobs (k INT, v NVARCHAR(20), c NCLOB, b BLOB)")
        c.direct("DELETE FROM slot_lobs")
        c.direct("INSERT INTO slot_lobs VALUES (1, 'more than seven', 'n\u00e9', x'0102'), "
                 "(2, 'v', NULL, NULL)")
        sql = "SELECT k, c, v, b FROM slot_lobs ORDER BY k"
        self.assertIsNone(c.direct(sql).part(P_ROW_SLOT))
        self.server.set(row_slot_lobs=True)
        try:
            reply = c.direct(sql)
        finally:
            self.server.set(row_slot_lobs=False)
        meta = self.row_slot_reply(c, reply)
        _, count, data = reply.part(P_ROW_SLOT)
        rows = read_records(data, count, meta)
        self.assertEqual([(r[0], r[2]) for r in rows], [(1, "more than seven"), (2, "v")])
        self.assertEqual([(r[1]["chunk"], r[3]["chunk"]) for r in rows[:1]],
                         [("n\u00e9".encode(), b"\x01\x02")])
        self.assertEqual((rows[1][1], rows[1][3]), (None, None))

    def test_prepared_query_is_described_with_field_offsets(self):
        c = self.row_slot_client()
        reply = c.prepare("SELECT v, i, n FROM slots WHERE k = ?")
        meta = self.row_slot_reply(c, reply)
        self.assertEqual([m["field_offset"] for m in meta], [5, 0, 5])
        reply = c.execute(reply.part(10)[2], [[field(1, 3)]])
        _, count, data = reply.part(P_ROW_SLOT)
        self.assertEqual(read_records(data, count, meta), [["ab", 32767, "x\U0001F600y"]])

    def test_other_types_and_long_values_stay_classic(self):
        c = self.row_slot_client()
        c.direct("CREATE TABLE IF NOT EXISTS slot_mixed (t TINYINT, n NVARCHAR(20000))")
        statement = c.statement_id("INSERT INTO slot_mixed VALUES (?, ?)")
        c.execute(statement, [[field(1, 3), field("x" * 16384)]])
        for sql in ("SELECT t FROM slot_mixed", "SELECT n FROM slot_mixed"):
            with self.subTest(sql=sql):
                reply = c.direct(sql)
                self.assertIsNotNone(reply.part(P_RESULT_SET))
                self.assertIsNone(reply.part(P_ROW_SLOT))

    def test_a_client_without_the_option_gets_classic_rows(self):
        reply = self.statement_client().direct("SELECT i, v FROM slots")
        _, n, data = reply.part(P_RESULT_METADATA)
        self.assertEqual([struct.unpack_from("<H", data, 24 * i + 6)[0] for i in range(n)],
                         [0, 0])
        attributes, count, data = reply.part(P_RESULT_SET)
        self.assertEqual(len(read_rows([3, 9], count, data, 6)), len(ROWS))

    def test_a_value_its_wire_form_cannot_hold_is_an_error_of_its_statement(self):
        # SQLite stores a literal without the declared type's checks; its
        # select or fetch is refused with the column and value named, and
        # the session goes on.
        cases = [  # (declared, literal, value named, code, layouts that cannot send it)
            ("DECIMAL", "1E+6145", "1E+6145", 314, ("classic", "row-slot")),
            ("DECIMAL", "-1E+6145", "-1E+6145", 314, ("classic", "row-slot")),
            ("DECIMAL", "'-Infinity'", "-Infinity", 2, ("classic", "row-slot")),
            ("REAL", "3.5e38", "3.5e+38", 314, ("classic", "row-slot")),
            ("REAL", "-3.5e38", "-3.5e+38", 314, ("classic", "row-slot")),
            # A digit array of precision 5 has 3 bytes; decimal128 holds it.
            ("DECIMAL(5,2)", "12345678", "12345678", 314, ("row-slot",)),
        ]
        sql = "SELECT k, v FROM unsendable ORDER BY k"
        for layout, make in (("classic", self.statement_client), ("row-slot", self.row_slot_client)):
            c = make()
            for declared, literal, named, code, refused in cases:
                with self.subTest(layout=layout, declared=declared, literal=literal):
                    c.direct("DROP TABLE IF EXISTS unsendable")
                    c.direct("CREATE TABLE unsendable (k INT, v %s)" % declared)
                    self.assertEqual(c.direct("INSERT INTO unsendable VALUES (1, 0), (2, %s)"
                                              % literal).kind, 2)
                    first = c.direct(sql, fetch_size=1)
                    self.assertEqual(first.kind, 2, first.errors() if first.kind == 5 else "")
                    fetched, again = (c.fetch(FETCH_NEXT, first.part(P_RESULT_SET_ID)[2], 1)
                                      for _ in range(2))
                    whole = c.direct(sql)
                    if layout not in refused:
                        self.assertEqual((fetched.kind, whole.kind), (2, 2))
                        continue
                    # A refused fetch does not skip its row: the next one meets it again.
                    for reply in (fetched, again, whole):
                        self.assertEqual(reply.kind, 5)
                        (error,) = reply.errors()
                        self.assertEqual(error["code"], code)
                        self.assertIn("value %s of column v " % named, error["text"])
                    self.assertEqual(c.direct("SELECT k FROM unsendable").kind, 2)



class DigitArrayTest(unittest.TestCase):
    """The digit array of a fixed-scale DECIMAL holds the stored value exactly."""

    def test_wide_columns_keep_every_digit(self):
        exact = decimal.Context(prec=100)
        cases = [("DECIMAL(38,0)", "12345678901234567890123456789012345678"),
                 ("DECIMAL(38,0)", "-99999999999999999999999999999999999999"),
                 ("DECIMAL(38,38)", "0.63"),
                 ("DECIMAL(38,38)", "0.12345678901234567890123456789012345678"),
                 ("DECIMAL(35,35)", "-0.63"),
                 ("DECIMAL(38,4)", "1234567890123456789012345678901234.5678"),
                 ("DECIMAL(30,2)", "1234567890123456789012345678.91")]
        for declared, text in cases:
            with self.subTest(declared=declared, value=text):
                column = sqltypes.parse(declared)
                precision, scale = sqltypes.metadata_length(column)
                size, encode = row_slot._fixed_encoder(5, column, 7)
                data = encode(decimal.Decimal(text))
                self.assertEqual(len(data), size)
                magnitude = decimal.Decimal(int.from_bytes(data[1:], "little"))
                value = magnitude.scaleb(-scale, context=exact).copy_sign(-1 if data[0] & 0x80 else 1)
                self.assertEqual(value, decimal.Decimal(text))


if __name__ == "__main__":
    unittest.main()
