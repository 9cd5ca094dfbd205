"""DECIMAL values read back as they were inserted, in classic and in
row-slot results, through the whole-row read and value by value (where a
scroll reached the row, dirodiru_testing's reading): a row-slot value with
every digit it carries, a classic one as decimal128 holds it; the infinity
pattern fails as a numeric overflow instead of reading as another number.
The oracle is the inserted Decimal."""

import decimal
import unittest

import dirodiru
from dirodiru_testing import SCROLLABLE, ServerTestCase, reading

D = decimal.Decimal
# Connect properties of the two result layouts the server sends; each
# connection also reads value by value.
LAYOUTS = {"classic": SCROLLABLE, "row-slot": dict(SCROLLABLE, ROWSLOTIMAGERESULT="TRUE")}
NUMERIC_OVERFLOW = -10811
# What a classic DECIMAL value holds: decimal128, 34 digits rounded half even.
DECIMAL128 = decimal.Context(prec=34, rounding=decimal.ROUND_HALF_EVEN)

# (declared type, values): fixed-scale columns of up to 38 digits hold any
# value of at most 34 significant digits; a floating DECIMAL spans its
# exponent range, whose ends print with an exponent.
WIDE = [
    ("DECIMAL(35,35)", [D("0.63"), D("-0.63"), D("0.1234567890123456789012345678901234"), D(0)]),
    ("DECIMAL(38,38)", [D("0.63"), D("-0.00000000000000000000000000000000000001"), D("0.9")]),
    ("DECIMAL(38,0)", [D("12345678901234567890123456789012340000"), D("-99999999999999999999999999999999990000"),
                       D(1)]),
    ("DECIMAL(38,4)", [D("-123456789012345678901234567890123.4"), D("1234.5678")]),
    ("DECIMAL(34,2)", [D("99999999999999999999999999999999.99"), D("-0.01")]),
    ("DECIMAL", [D("5E64"), D("5E-65"), D("-1.234E73"), D("1E-6176"), D("9.999999999999999999999999999999999E+6144"),
                 D("123.45"), D("-0.000")]),
]


class DecimalReadTest(ServerTestCase):

    def cursor_for(self, layout):
        connection = self.connect(LAYOUTS[layout])
        connection.setautocommit(True)
        return connection.cursor()

    def read_values(self, cursor, sql):
        """The second column of every row, or the error it raised."""
        cursor.execute(sql)
        values = []
        while True:
            try:
                row = cursor.fetchone()
            except dirodiru.Error as error:
                values.append(("error", error.args[0]))
                continue
            if row is None:
                return values
            values.append(row[1])

    def test_wide_and_extreme_decimals_read_as_inserted(self):
        for layout in LAYOUTS:
            cursor = self.cursor_for(layout)
            for declared, values in WIDE:
                cursor.execute("DROP TABLE IF EXISTS wide")
                cursor.execute("CREATE TABLE wide (k INTEGER, v %s)" % declared)
                cursor.executemany("INSERT INTO wide VALUES (?, ?)", tuple(enumerate(values)))
                for row_read in (True, False):
                    with self.subTest(layout=layout, declared=declared, row_read=row_read):
                        self.assertEqual(values, self.read_values(reading(cursor, row_read),
                                                                  "SELECT k, v FROM wide ORDER BY k"))

    def test_row_slot_digits_read_exactly_and_classic_values_as_decimal128_carries_them(self):
        # 38 significant digits: a row-slot digit array carries them all, a
        # classic value the 34 the server rounded them to. The second row's
        # text is too long for a row slot: a reply that holds it goes in the
        # classic layout, so with 32 rows a fetch both rows come classic and
        # with one row a fetch the first comes as a row slot. The server
        # sends the execute reply's rows unasked, the cursor asks for the
        # others.
        self.addCleanup(self.server.set, fetch_size=32)
        exact = D("35446076148495313506326224735372131715")
        decimal128 = DECIMAL128.plus(exact)
        self.assertEqual(D("3.544607614849531350632622473537213E+37"), decimal128)
        expected = {("classic", 1): decimal128, ("classic", 32): decimal128,
                    ("row-slot", 1): exact, ("row-slot", 32): decimal128}
        for layout in LAYOUTS:
            cursor = self.cursor_for(layout)
            cursor.execute("DROP TABLE IF EXISTS widest")
            cursor.execute("CREATE TABLE widest (k INTEGER, v DECIMAL(38,0), t VARCHAR(20000))")
            cursor.execute("INSERT INTO widest VALUES (?, ?, ?)", (1, exact, "x"))
            cursor.execute("INSERT INTO widest VALUES (?, ?, ?)", (2, exact.copy_negate(), "y" * 20000))
            for fetch_size in (1, 32):
                for row_read in (True, False):
                    with self.subTest(layout=layout, fetch_size=fetch_size, row_read=row_read):
                        self.server.set(fetch_size=fetch_size)
                        read = reading(cursor, row_read)
                        read.execute("SELECT k, v, t FROM widest ORDER BY k")
                        read.setfetchsize(fetch_size)
                        first, second = read.fetchone(), read.fetchone()
                        self.assertIsNone(read.fetchone())
                        self.assertEqual((1, "x"), (first[0], first[2]))
                        self.assertEqual(expected[layout, fetch_size], first[1])
                        self.assertEqual(decimal128.copy_negate(), second[1])
                        self.assertEqual(20000, len(second[2]))

    def test_a_value_rounded_past_its_precision_reads_as_the_server_sent_it(self):
        # 35 nines of a DECIMAL(35,0) go in the classic layout as decimal128
        # rounds them, 1E35, one digit more than the column holds; the row
        # and its other columns read, the value as sent.
        nines = D("9" * 35)
        expected = {"classic": D("1E35"), "row-slot": nines}
        for layout in LAYOUTS:
            cursor = self.cursor_for(layout)
            cursor.execute("DROP TABLE IF EXISTS rounded")
            cursor.execute("CREATE TABLE rounded (k INTEGER, v DECIMAL(35,0), w DECIMAL(35,2))")
            # As text: a Decimal parameter travels as decimal128, rounded too.
            cursor.execute("INSERT INTO rounded VALUES (1, '-%s', '0.25')" % nines)
            for row_read in (True, False):
                with self.subTest(layout=layout, row_read=row_read):
                    read = reading(cursor, row_read)
                    read.execute("SELECT k, v, w FROM rounded")
                    self.assertEqual((1, expected[layout].copy_negate(), D("0.25")), read.fetchone())

    def test_a_stored_value_its_wire_form_cannot_hold_fails_its_select_only(self):
        # SQLite stores an SQL literal without the declared type's checks;
        # the server refuses to send such a value and names it, and the
        # connection goes on.
        cases = [("DECIMAL", "1E+6145", "value 1E+6145 of column v "),
                 ("REAL", "3.5e38", "value 3.5e+38 of column v ")]
        for layout in LAYOUTS:
            cursor = self.cursor_for(layout)
            for declared, literal, named in cases:
                with self.subTest(layout=layout, declared=declared):
                    cursor.execute("DROP TABLE IF EXISTS beyond")
                    cursor.execute("CREATE TABLE beyond (k INTEGER, v %s)" % declared)
                    cursor.execute("INSERT INTO beyond VALUES (1, %s)" % literal)
                    with self.assertRaises(dirodiru.Error) as caught:
                        cursor.execute("SELECT k, v FROM beyond")
                    self.assertEqual(314, caught.exception.args[0], caught.exception.args)
                    self.assertIn(named, caught.exception.args[1])
                    cursor.execute("SELECT COUNT(*) FROM beyond")
                    self.assertEqual((1,), cursor.fetchone())

    def test_decimal_infinity_is_a_numeric_overflow(self):
        self.server.control("seed_markers", table="MARKERS")
        for layout in LAYOUTS:
            cursor = self.cursor_for(layout)
            for row_read in (True, False):
                with self.subTest(layout=layout, row_read=row_read):
                    # Row 3 holds -0, row 4 the infinity pattern.
                    self.assertEqual([D(0), ("error", NUMERIC_OVERFLOW)],
                                     self.read_values(reading(cursor, row_read),
                                                      "SELECT k, dec FROM markers WHERE k IN (3, 4) ORDER BY k"))
            with self.subTest(layout=layout, output="o_decfloat"):
                # out_types with pick 4 gives every output its special value.
                call = "CALL out_types(%s)" % ", ".join("?" * 21)
                with self.assertRaises(dirodiru.Error) as caught:
                    cursor.callproc(call, (4,) + (None,) * 20)
                self.assertEqual(NUMERIC_OVERFLOW, caught.exception.args[0])
                self.assertIn("'inf'", caught.exception.args[1])


if __name__ == "__main__":
    unittest.main()
