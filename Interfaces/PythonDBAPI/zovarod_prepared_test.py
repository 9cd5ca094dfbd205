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
        cases = [
            ("executemany", lambda: self.cursor.executemany(insert, ((1,), (2,)))),
            ("callproc", lambda: self.cursor.callproc("CALL add_one(?, ?)", (1, None))),
            ("execute", lambda: self.cursor.execute(insert, (1,))),
        ]
        for name, call in cases:
            with self.subTest(name):
                self.connection = self.connect()
                self.cursor = self.connection.cursor()
                try:
                    self.cursor.execute(insert, (1,))
                except dirodiru.Error:
                    pass  # the key is there from an earlier case
                with self.assertRaises(dirodiru.Error) as duplicate:
                    self.cursor.execute(insert, (1,))
                self.assertNotEqual(-10821, duplicate.exception.args[0])
                self.connection.close()
                self.assertRaisesError(-10821, "Session not connected", call)


if __name__ == "__main__":
    unittest.main()
