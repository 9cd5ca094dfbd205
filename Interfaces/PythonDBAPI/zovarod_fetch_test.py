"""fetchone's whole-row read against its value-by-value read: for every type
the row read serves, edge values, NULLs and the values a translator or
Python refuses read the same, errors included. Rows are read value by value
where a scroll reached them (dirodiru_testing's reading)."""

import unittest

import dirodiru
from dirodiru_testing import SCROLLABLE, CursorTestCase, reading

# (declared type, values as SQL literals); every table also gets a NULL row.
CASES = [
    ("TINYINT", ["0", "255"]),
    ("SMALLINT", ["-32768", "32767"]),
    ("INTEGER", ["0", "-2147483648", "2147483647"]),
    ("BIGINT", ["-9223372036854775808", "9223372036854775807"]),
    ("BOOLEAN", ["TRUE", "FALSE"]),
    ("REAL", ["1.5", "-3.4e38", "1e-45"]),
    ("DOUBLE", ["0", "-0.0", "1.7976931348623157e308", "5e-324", "0.1"]),
    ("DECIMAL(18,4)", ["12.5000", "0", "-99999999999999.9999", "100", "0.0001"]),
    ("DECIMAL", ["1E+10", "1.0E-5", "123.4500", "-0.000", "12345678901234567890123456789012345678"]),
    ("VARCHAR(5)", ["''", "'abcde'", "' a  '", "'\u00e9t\u00e9'"]),
    ("VARCHAR(40)", ["'%s'" % ("x" * 40), "'\u20ac uro'", "'\U0001F600'"]),
    ("NVARCHAR(10)", ["''", "'%s'" % ("\u00e9" * 10), "'\U0001F600\U0001F601x'", "'\u4e2d\u6587'"]),
    ("NVARCHAR(300)", ["'%s'" % ("\u0444" * 300)]),
    ("VARBINARY(4)", ["x''", "x'00ff10'", "x'ffffffff'"]),
    ("DATE", ["'0001-01-01'", "'9999-12-31'", "'2024-02-29'", "'2023-02-31'"]),
    ("DAYDATE", ["'0001-01-01'", "'9999-12-31'"]),
    ("TIME", ["'00:00:00'", "'23:59:59'", "'23:59:60'"]),
    ("SECONDTIME", ["'12:34:56'", "'24:00:00'"]),
    ("TIMESTAMP", ["'2023-01-02 03:04:05.123456'", "'0001-01-01 00:00:00'", "'9999-12-31 23:59:59.9999999'",
                   "'2023-02-31 01:02:03'", "'2000-01-01 00:00:00.0000001'"]),
    ("SECONDDATE", ["'1970-01-01 00:00:00'", "'9999-12-31 23:59:59'"]),
    ("LONGDATE", ["'2023-06-30 12:00:00.5'"]),
]


class RowReadTest(CursorTestCase):

    connect_properties = SCROLLABLE

    def read_all(self, sql, row_read):
        """Each row's repr, or the error it raised; reading goes on after an error."""
        cursor = reading(self.cursor, row_read)
        cursor.execute(sql)
        outcomes = []
        while True:
            try:
                row = cursor.fetchone()
            except dirodiru.Error as error:
                outcomes.append(("error", error.args))
                continue
            if row is None:
                return outcomes
            outcomes.append(tuple((type(v).__name__, repr(v)) for v in row))

    def test_each_type_reads_the_same_both_ways(self):
        for declared, literals in CASES:
            with self.subTest(declared=declared):
                self.table("edge", "k INTEGER, v %s" % declared)
                stored = 0
                for k, literal in enumerate(literals + ["NULL"]):
                    try:
                        self.cursor.execute("INSERT INTO edge VALUES (%d, %s)" % (k, literal))
                        stored += 1
                    except dirodiru.Error as error:
                        # A literal the server refuses (a server error
                        # code, above 0) is no case; a client error is.
                        if not error.args[0] > 0:
                            raise
                select = "SELECT k, v FROM edge ORDER BY k"
                by_row = self.read_all(select, True)
                self.assertEqual(stored, len(by_row))
                self.assertEqual(self.read_all(select, False), by_row)

    def test_text_with_surrogate_pairs_reads_the_same_both_ways(self):
        # A pair given as two halves reaches the server as one character.
        self.table("texts", "k INTEGER, n NVARCHAR(8), v VARCHAR(8)")
        texts = ["\U0001F600", "a\ud83d\ude00b", "\U0010FFFF", "\ufffd", "plain"]
        for k, text in enumerate(texts):
            self.cursor.execute("INSERT INTO texts VALUES (?, ?, ?)", (k, text, text))
        select = "SELECT k, n, v FROM texts ORDER BY k"
        by_row = self.read_all(select, True)
        self.assertEqual(len(texts), len(by_row))
        self.assertEqual(self.read_all(select, False), by_row)

    def test_all_types_in_one_row_match_their_python_values(self):
        import datetime
        import decimal
        self.table("wide", "i INTEGER, b BIGINT, m DECIMAL(18,4), d DOUBLE, v VARCHAR(40), n NVARCHAR(40), "
                           "dt DATE, ts TIMESTAMP")
        row = (-7, 2 ** 40, decimal.Decimal("12.5"), 0.25, "text", "\u00e9\U0001F600",
               datetime.date(2024, 2, 29), datetime.datetime(2023, 1, 2, 3, 4, 5, 125000))
        self.cursor.execute("INSERT INTO wide VALUES (?, ?, ?, ?, ?, ?, ?, ?)", row)
        self.cursor.execute("INSERT INTO wide VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)")
        self.assertEqual([row, (None,) * 8], self.rows("SELECT * FROM wide ORDER BY i DESC"))

    def test_a_long_value_beside_short_ones_reads_whole(self):
        # A value longer than its declared length goes the value-by-value way.
        self.table("longer", "k INTEGER, v VARCHAR(4), w NVARCHAR(4)")
        self.cursor.execute("INSERT INTO longer VALUES (1, 'abcdefghij', 'klmnopqrst')")
        self.cursor.execute("INSERT INTO longer VALUES (2, 'ab', 'cd')")
        select = "SELECT k, v, w FROM longer ORDER BY k"
        by_row = self.read_all(select, True)
        self.assertEqual(self.read_all(select, False), by_row)

    def test_text_of_every_width_reads_the_same_both_ways(self):
        # Texts decoded from the bytes as sent beside the converted ones:
        # ASCII, Latin-1, wider BMP characters, NUL and trailing blanks, in
        # VARCHAR as in NVARCHAR.
        self.table("widths", "k INTEGER, n NVARCHAR(12), v VARCHAR(12), c CHAR(6)")
        texts = ["", "abc", "caf\u00e9 \u00ff", "\u20ac\u4e2d\uffff", "a\x00b", "tail  ", "\u00e4" * 12]
        for k, text in enumerate(texts):
            self.cursor.execute("INSERT INTO widths VALUES (?, ?, ?, ?)", (k, text, text, text[:6]))
        self.cursor.execute("INSERT INTO widths VALUES (99, NULL, NULL, NULL)")
        select = "SELECT k, n, v, c FROM widths ORDER BY k"
        by_row = self.read_all(select, True)
        self.assertEqual(len(texts) + 1, len(by_row))
        self.assertEqual(self.read_all(select, False), by_row)
        self.assertEqual(("str", repr("caf\u00e9 \u00ff")), by_row[2][1])
        self.assertEqual(("str", repr("\u20ac\u4e2d\uffff")), by_row[3][2])

    def test_rows_over_many_fetches_read_the_same_both_ways(self):
        # A small fetch size: most moves stay in memory, every third asks
        # the server; an interleaved second cursor reads between them.
        self.table("many", "k INTEGER, v NVARCHAR(10)")
        self.cursor.executemany("INSERT INTO many VALUES (?, ?)", tuple((k, "r\u00e4%d" % k) for k in range(50)))
        select = "SELECT k, v FROM many ORDER BY k"
        outcomes = {}
        for row_read in (True, False):
            cursor = reading(self.cursor, row_read)
            cursor.execute(select)
            cursor.setfetchsize(3)
            other = self.connection.cursor()
            other.execute("SELECT COUNT(*) FROM many")
            rows = []
            while True:
                row = cursor.fetchone()
                if row is None:
                    break
                rows.append(row)
                if len(rows) == 10:
                    self.assertEqual((50,), other.fetchone())
            outcomes[row_read] = rows
        self.assertEqual([(k, "r\u00e4%d" % k) for k in range(50)], outcomes[True])
        self.assertEqual(outcomes[False], outcomes[True])


if __name__ == "__main__":
    unittest.main()
