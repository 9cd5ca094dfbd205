"""DECIMAL values read back as they were inserted, in classic and in
row-slot results, with the whole-row read on and off; the values no
DECIMAL host form can hold fail as numeric overflows instead of reading
as other numbers. The oracle is the inserted Decimal."""

import decimal
import unittest

import dirodiru
from dirodiru_testing import ServerTestCase

D = decimal.Decimal
# Connect properties of the two result layouts the server sends.
LAYOUTS = {"classic": None, "row-slot": {"ROWSLOTIMAGERESULT": "TRUE"}}
NUMERIC_OVERFLOW = -10811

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

    def tearDown(self):
        dirodiru._set_row_read(True)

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
                        dirodiru._set_row_read(row_read)
                        self.assertEqual(values, self.read_values(cursor, "SELECT k, v FROM wide ORDER BY k"))

    def test_more_digits_than_a_decimal_holds_overflow_in_row_slot_results(self):
        # 38 significant digits: a row-slot digit array carries them, no
        # DECIMAL host form does; the value is refused, not rounded.
        cursor = self.cursor_for("row-slot")
        cursor.execute("DROP TABLE IF EXISTS widest")
        cursor.execute("CREATE TABLE widest (k INTEGER, v DECIMAL(38,0))")
        cursor.execute("INSERT INTO widest VALUES (?, ?)", (1, D("12345678901234567890123456789012345678")))
        cursor.execute("INSERT INTO widest VALUES (?, ?)", (2, D("7")))
        self.assertEqual([("error", NUMERIC_OVERFLOW), D(7)],
                         self.read_values(cursor, "SELECT k, v FROM widest ORDER BY k"))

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
                    dirodiru._set_row_read(row_read)
                    # Row 3 holds -0, row 4 the infinity pattern.
                    self.assertEqual([D(0), ("error", NUMERIC_OVERFLOW)],
                                     self.read_values(cursor, "SELECT k, dec FROM markers WHERE k IN (3, 4) "
                                                              "ORDER BY k"))
            with self.subTest(layout=layout, output="o_decfloat"):
                # out_types with pick 4 gives every output its special value.
                call = "CALL out_types(%s)" % ", ".join("?" * 21)
                with self.assertRaises(dirodiru.Error) as caught:
                    cursor.callproc(call, (4,) + (None,) * 20)
                self.assertEqual(NUMERIC_OVERFLOW, caught.exception.args[0])
                self.assertIn("'inf'", caught.exception.args[1])


if __name__ == "__main__":
    unittest.main()
