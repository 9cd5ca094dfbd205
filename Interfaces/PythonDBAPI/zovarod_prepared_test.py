"""Prepared statements seen from the cursor: the errors a call reports
once the connection is closed, and LOB objects as parameters of an
executemany of several rows."""

import unittest

from dirodiru_testing import CursorTestCase, dirodiru


class ClosedConnectionTest(CursorTestCase):
    def test_calls_after_close_report_the_closed_connection(self):
        """The cursor's statement still holds the duplicate key error of
        its last execution; the calls after close report the closed
        connection, not that error."""
        self.table("closed_keys", "k INTEGER PRIMARY KEY")
        insert = "INSERT INTO closed_keys VALUES (?)"
        # The key every case's execution collides with.
        self.cursor.execute(insert, (1,))
        cases = [
            ("executemany", lambda: self.cursor.executemany(insert, ((1,), (2,)))),
            ("executemany of another text",
             lambda: self.cursor.executemany("INSERT INTO closed_keys (k) VALUES (?)", ((1,), (2,)))),
            ("callproc", lambda: self.cursor.callproc("CALL add_one(?, ?)", (1, None))),
            ("execute", lambda: self.cursor.execute(insert, (1,))),
        ]
        for name, call in cases:
            with self.subTest(name):
                self.connection = self.connect()
                self.cursor = self.connection.cursor()
                with self.assertRaises(dirodiru.Error) as duplicate:
                    self.cursor.execute(insert, (1,))
                self.assertNotEqual(-10821, duplicate.exception.args[0])
                self.connection.close()
                self.assertRaisesError(-10821, "Session not connected", call)


class LobObjectsInSeveralRowsTest(CursorTestCase):
    def test_executemany_with_lob_objects_is_refused_before_a_row_is_stored(self):
        """A LOB object is written after the execution returns; the rows of
        an executemany would be stored without that data, so the call is
        refused and no row is inserted."""
        self.table("lob_rows", "k INTEGER, b BLOB")
        lobs = [dirodiru.LOB(), dirodiru.LOB()]
        self.assertRaisesError(-10345, "LOB parameter type unsupported in array commands (parameter 2)",
                               self.cursor.executemany, "INSERT INTO lob_rows VALUES (?, ?)",
                               ((1, lobs[0]), (2, lobs[1])))
        other = self.connection.cursor()
        other.execute("SELECT COUNT(*) FROM lob_rows")
        self.assertEqual((0,), tuple(other.fetchone()))
        # The cursor goes on with rows whose values travel with the execution,
        # and a LOB object of the refused call is written in a row of its own.
        self.cursor.executemany("INSERT INTO lob_rows VALUES (?, ?)", ((3, b"cc"), (4, b"dddd")))
        self.cursor.execute("INSERT INTO lob_rows VALUES (?, ?)", (5, lobs[0]))
        self.assertEqual(3, lobs[0].write(b"eee"))
        self.assertIsNone(lobs[0].close())
        self.assertEqual([(3, b"cc"), (4, b"dddd"), (5, b"eee")],
                         self.rows("SELECT k, b FROM lob_rows ORDER BY k"))

    def test_rows_whose_lob_parameter_is_null_run_before_a_lob_object(self):
        """A NULL in a column bound for LOB objects opens none: those rows are
        stored; the row with the object is refused and the rows after it are
        not processed."""
        self.table("lob_rows", "k INTEGER, b BLOB")
        self.assertRaisesError(-10345, "LOB parameter type unsupported in array commands (parameter 2)",
                               self.cursor.executemany, "INSERT INTO lob_rows VALUES (?, ?)",
                               ((1, None), (2, None), (3, dirodiru.LOB()), (4, None)))
        self.assertEqual([(1, None), (2, None)], self.rows("SELECT k, b FROM lob_rows ORDER BY k"))


if __name__ == "__main__":
    unittest.main()
