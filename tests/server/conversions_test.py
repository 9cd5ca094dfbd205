"""Parameter conversions the client relies on, checked value by value, and the
marker values of the seeded table as the client reads them.

Oracles: datetime for the stored dates, decimal for the stored numbers,
the bytes of the wire layout for the markers.
"""

import datetime
import decimal
import struct
import unittest

from statement_client import P_RESULT_METADATA, P_RESULT_SET, field, read_rows, result_metadata
from statements_test import StatementTestCase

D = decimal.Decimal
DATE_COLUMNS = [("d", "DATE"), ("t", "TIME"), ("ts", "TIMESTAMP"), ("ld", "LONGDATE"),
                ("sd", "SECONDDATE"), ("dd", "DAYDATE"), ("st", "SECONDTIME")]
STAMP = datetime.datetime(2024, 2, 29, 10, 11, 12)
DAY = STAMP.date().toordinal() + 1           # the protocol's day number (Gregorian date)
SECONDS = 10 * 3600 + 11 * 60 + 12


def date_field(stamp):
    return bytes([14, stamp.year & 0xFF, (stamp.year >> 8) | 0x80, stamp.month - 1, stamp.day])


def time_field(stamp, ms=0):
    return bytes([15, stamp.hour | 0x80, stamp.minute]) + struct.pack("<H", stamp.second * 1000 + ms)


# wire form: (field, stored date part or None, stored time part or None)
WIRE_FORMS = {
    "DATE": (date_field(STAMP), "2024-02-29", None),
    "TIME": (time_field(STAMP), None, "10:11:12"),
    "TIMESTAMP": (b"\x10" + date_field(STAMP)[1:] + time_field(STAMP, 345)[1:],
                  "2024-02-29", "10:11:12.345"),
    "DAYDATE": (b"\x3f" + struct.pack("<i", DAY + 1), "2024-02-29", None),
    "SECONDTIME": (b"\x40" + struct.pack("<i", SECONDS + 1), None, "10:11:12"),
    "LONGDATE": (b"\x3d" + struct.pack("<q", (DAY * 86400 + SECONDS) * 10 ** 7 + 1234567 + 1),
                 "2024-02-29", "10:11:12.1234567"),
    "SECONDDATE": (b"\x3e" + struct.pack("<q", DAY * 86400 + SECONDS + 1),
                   "2024-02-29", "10:11:12"),
}


def stored_as(declared, date, time):
    """What a column of that type stores for a value with that date and time part."""
    date, time = date or "0001-01-01", time or "00:00:00"
    if declared in ("DATE", "DAYDATE"):
        return date
    if declared in ("TIME", "SECONDTIME"):
        return time
    return date + " " + time


class DateTimeConversionTest(StatementTestCase):
    def setUp(self):
        super().setUp()
        self.c = self.statement_client()
        self.c.direct("CREATE TABLE IF NOT EXISTS any_dates (wire NVARCHAR(20), %s)"
                      % ", ".join("%s %s" % c for c in DATE_COLUMNS))

    def test_every_wire_type_into_every_column(self):
        statement = self.c.statement_id("INSERT INTO any_dates VALUES (?%s)" % (", ?" * 7))
        rows = [[field(name)] + [data] * 7 for name, (data, _, _) in WIRE_FORMS.items()]
        reply = self.c.execute(statement, rows)
        self.assertEqual(reply.kind, 2, reply.errors())
        self.assertEqual(reply.rows_affected(), [1] * len(rows))
        stored = {row[0]: row[1:] for row in self.stored("SELECT * FROM any_dates")}
        for name, (_, date, time) in WIRE_FORMS.items():
            for (column, declared), got in zip(DATE_COLUMNS, stored[name]):
                with self.subTest(wire=name, column=column):
                    self.assertEqual(got, stored_as(declared, date, time))

    def test_empty_values_stay_empty_and_null_stays_null(self):
        statement = self.c.statement_id("INSERT INTO any_dates VALUES (?%s)" % (", ?" * 7))
        empty = b"\x3d" + b"\0" * 8                                   # LONGDATE 0
        null = b"\x3f" + struct.pack("<i", 3652062)                  # DAYDATE NULL value
        self.c.execute(statement, [[field("empty")] + [empty] * 7, [field("null")] + [null] * 7,
                                   [field("null code")] + [bytes([0x80 | 61])] * 7])
        rows = dict((r[0], r[1:]) for r in self.stored(
            "SELECT * FROM any_dates WHERE wire IN ('empty', 'null', 'null code')"))
        self.assertEqual(rows, {"empty": ("",) * 7, "null": (None,) * 7,
                                "null code": (None,) * 7})
        # Read back, the empty value is 0 in the integer forms and no flag in TIMESTAMP.
        reply = self.c.direct("SELECT %s FROM any_dates WHERE wire = 'empty'"
                              % ", ".join(c for c, _ in DATE_COLUMNS))
        types = [m["type"] for m in result_metadata(*reply.part(P_RESULT_METADATA)[1:])]
        _, count, data = reply.part(P_RESULT_SET)
        self.assertEqual(read_rows(types, count, data, 6)[0],
                         [b"\0" * 4, b"\0" * 4, b"\0" * 8, b"\0" * 8, b"\0" * 8, b"\0" * 4,
                          b"\0" * 4])

    def test_integer_dates_beyond_the_calendar_are_refused(self):
        """Day numbers before 0001-01-01 or after 9999-12-31 and seconds beyond
        a day: the row fails with a conversion error, nothing is stored that
        a select could not read back."""
        statement = self.c.statement_id("INSERT INTO any_dates (wire, dd, ld, sd, st) VALUES (?, ?, ?, ?, ?)")
        last = 3652061                   # DAYDATE of 9999-12-31; one more is the NULL value
        rows = {
            "day before": [b"\x3f" + struct.pack("<i", -32768), None, None, None],
            "day after": [b"\x3f" + struct.pack("<i", last + 2), None, None, None],
            "longdate before": [None, b"\x3d" + struct.pack("<q", -2 ** 62), None, None],
            "seconddate before": [None, None, b"\x3e" + struct.pack("<q", -86400 * 400), None],
            "second after": [None, None, None, b"\x40" + struct.pack("<i", 86401)],
            "last day": [b"\x3f" + struct.pack("<i", last), None, None, b"\x40" + struct.pack("<i", 86400)],
        }
        null_codes = [0x80 | 63, 0x80 | 61, 0x80 | 62, 0x80 | 64]
        reply = self.c.execute(statement, [[field(name)] + [v if v is not None else bytes([n])
                                                            for v, n in zip(values, null_codes)]
                                           for name, values in rows.items()])
        self.assertEqual(reply.rows_affected(), [-3] * 5 + [1])
        self.assertEqual(self.stored("SELECT wire, dd, st FROM any_dates WHERE wire = 'last day'"),
                         [("last day", "9999-12-31", "23:59:59")])


class TextConversionTest(StatementTestCase):
    def test_text_into_numeric_and_date_columns(self):
        c = self.statement_client()
        c.direct("CREATE TABLE texts (k INT, n INT, d DECIMAL(6,2), f DOUBLE, r REAL, "
                 "dd DAYDATE, ts TIMESTAMP)")
        statement = c.statement_id("INSERT INTO texts VALUES (?, ?, ?, ?, ?, ?, ?)")
        good = [field(1, 3), field(" 42 "), field("  1.5"), field("  1.5"), field("-2.5e3 "),
                field("2024-01-31"), field("2024-01-31 23:59:59.5")]
        reply = c.execute(statement, [good] + [
            [field(k, 3)] + [field("abc") if i == column else good[i] for i in range(1, 7)]
            for k, column in ((2, 1), (3, 2), (4, 3), (5, 5), (6, 6))])
        self.assertEqual(reply.rows_affected(), [1, -3, -3, -3, -3, -3])
        self.assertEqual([e["position"] for e in reply.errors()], [2, 3, 4, 5, 6])
        self.assertEqual(self.stored("SELECT * FROM texts"),
                         [(1, 42, "1.50", 1.5, -2500.0, "2024-01-31", "2024-01-31 23:59:59.5")])

    def test_decimal_parameters_become_exact_decimals(self):
        c = self.statement_client()
        c.direct("CREATE TABLE decimals (k INT, d DECIMAL)")
        statement = c.statement_id("INSERT INTO decimals VALUES (?, ?)")
        # 1E+6144 with the largest exponent the encoding has: 10^33 x 10^6111.
        numbers = [D("1"), D("-0"), D("1" + "0" * 33 + "E+6111"), D("9" * 34), D("-1.5E-300"), D("0.000")]
        reply = c.execute(statement, [[field(k, 3), field(n)] for k, n in enumerate(numbers)])
        self.assertEqual(reply.rows_affected(), [1] * len(numbers))
        stored = [D(text) for _, text in self.stored("SELECT k, d FROM decimals ORDER BY k")]
        self.assertEqual(stored, numbers)

    def test_numeric_alphanum_values_go_shorter_than_their_width(self):
        c = self.statement_client()
        c.direct("CREATE TABLE alnum (a ALPHANUM(10))")
        c.direct("INSERT INTO alnum VALUES ('0042'), ('AB12'), ('0'), ('12345678901')")
        for data_format, expected in ((6, [b"\x03\x8a42", b"\x05\x0aAB12", b"\x02\x8a0",
                                           b"\x0c\x0a12345678901"]),
                                      (3, [b"\x040042", b"\x04AB12", b"\x010",
                                           b"\x0b12345678901"])):
            c = self.statement_client(data_format=data_format)
            _, count, data = c.direct("SELECT a FROM alnum").part(P_RESULT_SET)
            self.assertEqual([r[0] for r in read_rows([55 if data_format >= 4 else 11],
                                                      count, data, data_format)], expected)


class MarkerTableTest(StatementTestCase):
    def rows(self, data_format):
        self.assertEqual(self.server.control("seed_markers")["rows"], 9)
        c = self.statement_client(data_format=data_format)
        reply = c.direct("SELECT * FROM markers ORDER BY k", fetch_size=20)
        self.assertEqual(reply.kind, 2, reply.errors() if reply.kind == 5 else "")
        _, n, meta = reply.part(P_RESULT_METADATA)
        names = [m["name"] for m in result_metadata(n, meta)]
        types = [m["type"] for m in result_metadata(n, meta)]
        _, count, data = reply.part(P_RESULT_SET)
        return [dict(zip(names, row)) for row in read_rows(types, count, data, data_format)]

    def test_marker_rows_as_the_client_reads_them(self):
        null, empty, zeros, infinities, nan, lone, cut, edges, other = self.rows(7)
        self.assertEqual([null[c] for c in ("d", "dd", "ld", "sd", "st", "b", "dbl", "r", "s")],
                         [struct.pack("<i", 3652062), struct.pack("<i", 3652062),
                          struct.pack("<q", 3155380704000000001), struct.pack("<q", 315538070401),
                          struct.pack("<i", 86402), b"\xff", b"\xff" * 8, b"\xff" * 4, b"\xff"])
        self.assertEqual(null["dec"][15] & 0x70, 0x70)
        self.assertEqual([empty[c] for c in ("d", "t", "dd", "st", "ld", "sd", "ts", "b", "s")],
                         [b"\0" * 4] * 4 + [b"\0" * 8] * 3 + [b"\x01", b"\x00"])
        self.assertEqual(empty["a"], b"\x03\x8a42")
        self.assertEqual(zeros["dbl"], struct.pack("<d", -0.0))
        self.assertEqual(zeros["r"], struct.pack("<f", -0.0))
        self.assertEqual(infinities["dbl"], struct.pack("<d", float("inf")))
        self.assertEqual(infinities["r"], struct.pack("<f", float("-inf")))
        self.assertEqual(struct.unpack("<QQ", infinities["dec"]), (0, 0x3000 << 49))
        self.assertNotEqual(*struct.unpack("<dd", nan["dbl"] * 2))   # NaN is not equal to itself
        self.assertEqual(lone["s"], b"\x03\xed\xa0\x80")
        self.assertEqual(cut["s"], b"\x03a\xe2\x82")
        self.assertEqual(edges["d"], struct.pack("<i", 1))
        self.assertEqual(edges["dd"], struct.pack("<i", 577736 + 1 + 1))  # 1582-10-15
        self.assertEqual(edges["ld"], struct.pack("<q", 3155380704000000000))
        self.assertEqual((edges["i"], edges["si"]), (b"\x01" + struct.pack("<i", -2 ** 31),
                                                     b"\x01" + struct.pack("<h", -32768)))
        self.assertEqual((other["i"], other["si"]), (b"\x01" + struct.pack("<i", 2 ** 31 - 1),
                                                     b"\x01" + struct.pack("<h", 32767)))
        self.assertEqual(other["dd"], struct.pack("<i", 1))
        self.assertEqual(other["st"], struct.pack("<i", 1))

    def test_byte_structured_forms_at_version_1(self):
        null, empty, *_ , edges, _ = self.rows(1)
        self.assertEqual((null["d"], null["t"], null["ts"]), (b"\0" * 4, b"\0" * 4, b"\0" * 8))
        self.assertEqual((empty["d"], empty["ts"]), (b"\0" * 4, b"\0" * 8))
        self.assertEqual(edges["d"], bytes([1, 0x80, 0, 1]))
        self.assertEqual(edges["ts"], bytes([0x2E, 0x86, 9, 4, 23 | 0x80, 59])
                         + struct.pack("<H", 59999))


if __name__ == "__main__":
    unittest.main()
