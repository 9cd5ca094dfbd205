"""Cursor execution without parameters, fetchone by column type, scrolling,
descriptions and the cursor's state methods, against the loopback server;
Python's decimal and datetime are the oracles of the values."""

import datetime
import decimal
import sys
import threading
import time
import unittest

from dirodiru_testing import CursorTestCase, dirodiru

EXECUTE_DIRECT = 2
EXECUTE = 13

# One column of every type the module maps: (declared type, SQL literal,
# the Python value fetchone gives for it).
TYPED_VALUES = [
    ("TINYINT", "7", 7),
    ("SMALLINT", "-300", -300),
    ("INTEGER", "-2147483648", -2147483648),
    ("BIGINT", "9223372036854775807", 9223372036854775807),
    ("DECIMAL(18,4)", "12.5000", decimal.Decimal("12.5")),
    ("DECIMAL(18,4)", "100", decimal.Decimal("100")),
    ("REAL", "0.1", float(__import__("struct").unpack("f", __import__("struct").pack("f", 0.1))[0])),
    ("DOUBLE", "1.0000000000000002", 1.0000000000000002),
    ("VARCHAR(30)", "'abc'", "abc"),
    ("NVARCHAR(30)", "'äöü€ \U0001F600'", "äöü€ \U0001F600"),
    ("VARBINARY(10)", "X'00FF10'", b"\x00\xff\x10"),
    ("DATE", "'2024-02-29'", datetime.date(2024, 2, 29)),
    ("TIME", "'23:59:58'", datetime.time(23, 59, 58)),
    ("LONGDATE", "'2024-02-29 13:14:15.123456'", datetime.datetime(2024, 2, 29, 13, 14, 15, 123456)),
    ("SECONDDATE", "'1999-12-31 23:59:59'", datetime.datetime(1999, 12, 31, 23, 59, 59)),
    ("CLOB", "'clob text'", "clob text"),
    ("NCLOB", "'nclob ü'", "nclob ü"),
    ("BLOB", "X'0102'", b"\x01\x02"),
]


class FetchTest(CursorTestCase):
    def test_every_type_round_trips_and_null_gives_none(self):
        columns = ", ".join("c%d %s" % (i, t) for i, (t, _, _) in enumerate(TYPED_VALUES))
        self.table("typed", columns)
        literals = ", ".join(literal for _, literal, _ in TYPED_VALUES)
        self.assertTrue(self.cursor.execute("INSERT INTO typed VALUES (%s)" % literals))
        self.assertEqual(1, self.cursor.get_rows_affected())
        nulls = ", ".join("NULL" for _ in TYPED_VALUES)
        self.cursor.execute("INSERT INTO typed VALUES (%s)" % nulls)
        rows = self.rows("SELECT * FROM typed")
        self.assertEqual(2, len(rows))
        for (declared, _, expected), got in zip(TYPED_VALUES, rows[0]):
            with self.subTest(declared=declared):
                self.assertEqual(type(expected), type(got))
                self.assertEqual(expected, got)
        self.assertEqual((None,) * len(TYPED_VALUES), rows[1])

    def test_each_result_set_is_read_by_its_own_column_types(self):
        # One cursor, one statement text executed again, and queries of other
        # columns in turn: no row is read by the types of an earlier result.
        self.table("mixed", "i INTEGER, v VARCHAR(3), n NVARCHAR(40), m DECIMAL(18,4)")
        self.cursor.execute("INSERT INTO mixed VALUES (1, 'abc', '%s', 2.5)" % ("\u00e4" * 40))
        queries = [
            ("SELECT i, v FROM mixed", (1, "abc")),
            ("SELECT v, i FROM mixed", ("abc", 1)),
            ("SELECT m, n FROM mixed", (decimal.Decimal("2.5"), "\u00e4" * 40)),
            ("SELECT i, v FROM mixed", (1, "abc")),
            ("SELECT n FROM mixed", ("\u00e4" * 40,)),
            ("SELECT v FROM mixed", ("abc",)),
        ]
        for sql, expected in queries:
            with self.subTest(sql=sql):
                self.assertEqual([expected], self.rows(sql))
        self.cursor.execute("SELECT i FROM mixed WHERE i = ?", (1,))
        self.assertEqual((1,), self.cursor.fetchone())
        self.cursor.execute("SELECT v, m FROM mixed WHERE i = ?", (1,))
        self.assertEqual(("abc", decimal.Decimal("2.5")), self.cursor.fetchone())

    def test_unicode_text_of_every_width_comes_back_equal(self):
        # Python's own strings are the oracle: equal, equally hashed and as
        # ASCII as they are, whatever the widest character.
        texts = ["", "abc", "caf\u00e9 \u00ff", "\u0100", "\u20acuro", "\uffff\u0080",
                 "pair \U0001F600", "x\U00010348y", "\ud7ff\ue000"]
        self.table("widths", "k INTEGER, n NVARCHAR(40)")
        for key, text in enumerate(texts):
            self.cursor.execute("INSERT INTO widths VALUES (?, ?)", (key, text))
        rows = self.rows("SELECT n FROM widths ORDER BY k")
        for text, (got,) in zip(texts, rows):
            with self.subTest(text=text):
                self.assertEqual(text, got)
                self.assertEqual(hash(text), hash(got))
                self.assertEqual(text.isascii(), got.isascii())

    def test_a_date_or_time_python_cannot_hold_raises_the_modules_error(self):
        # The server stores what Python's datetime refuses: hour 24 (SECONDTIME
        # 86401; a leap second reads as it), the 31st of February. The row's
        # error names the column and the value; the next row reads on.
        cases = [
            ("SECONDTIME", "'24:00:00'", "24:00:00", "time"),
            ("TIME", "'23:59:60'", "24:00:00", "time"),
            ("TIMESTAMP", "'2023-02-31 01:02:03'", "2023-02-31 01:02:03.000000", "datetime"),
        ]
        for declared, literal, shown, pytype in cases:
            with self.subTest(declared=declared):
                self.table("odd", "k INTEGER, v %s" % declared)
                self.cursor.execute("INSERT INTO odd VALUES (1, %s)" % literal)
                self.cursor.execute("INSERT INTO odd VALUES (2, NULL)")
                self.cursor.execute("SELECT k, v FROM odd ORDER BY k")
                with self.assertRaises(dirodiru.Error) as caught:
                    self.cursor.fetchone()
                self.assertEqual((0, "The value %s of column 2 is out of the range of Python's datetime.%s"
                                  % (shown, pytype)), caught.exception.args)
                self.assertEqual((2, None), self.cursor.fetchone())

    def test_fetchone_after_the_connection_is_closed_raises(self):
        self.table("gone", "a INTEGER")
        self.cursor.execute("INSERT INTO gone VALUES (1)")
        self.cursor.execute("SELECT a FROM gone")
        self.connection.close()
        with self.assertRaises(dirodiru.Error) as caught:
            self.cursor.fetchone()
        self.assertNotEqual("", caught.exception.args[1])

    def test_description_reports_types_lengths_and_nullability(self):
        self.table("described", "a INTEGER NOT NULL, b NVARCHAR(12), c SECONDDATE, d DAYDATE, e SECONDTIME")
        self.cursor.execute("SELECT a, b AS label_b, c, d, e FROM described")
        description = self.cursor.description()
        self.assertEqual(("a", 3), description[0][:2])
        self.assertIsInstance(description[0][6], bool)
        self.assertEqual(("label_b", 11, 12), description[1][:3])
        self.assertTrue(description[1][6])
        self.assertEqual([16, 14, 15], [d[1] for d in description[2:]])
        self.assertEqual((("described",),) * 5, self.cursor.description_ext())
        self.cursor.close()
        self.assertEqual((), self.cursor.description())
        self.assertEqual((), self.cursor.description_ext())

    def test_names_beyond_the_basic_plane_are_described_whole(self):
        table, label = "t\U0001F600", "l\U0001F600\u4e2d"
        self.table(table, "k INTEGER")
        self.cursor.execute('SELECT k AS "%s" FROM "%s"' % (label, table))
        self.assertEqual(label, self.cursor.description()[0][0])
        self.assertEqual(((table,),), self.cursor.description_ext())

    def test_without_a_result_set(self):
        self.assertFalse(self.cursor.has_result_set())
        self.assertIsNone(self.cursor.fetchone())
        self.assertIsNone(self.cursor.absolute(1))
        self.assertIsNone(self.cursor.relative(1))
        self.assertIsNone(self.cursor.setfetchsize(10))
        self.assertEqual(-1, self.cursor.get_rows_affected())
        self.table("empty", "a INTEGER")
        self.assertFalse(self.cursor.has_result_set())
        self.cursor.execute("SELECT a FROM empty")
        self.assertTrue(self.cursor.has_result_set())
        self.assertIsNone(self.cursor.fetchone())

    def test_a_wrong_fetchone_argument_loses_no_row(self):
        self.table("three", "a INTEGER")
        for i in (1, 2, 3):
            self.cursor.execute("INSERT INTO three VALUES (%d)" % i)
        self.cursor.execute("SELECT a FROM three ORDER BY a")
        with self.assertRaises(TypeError):
            self.cursor.fetchone("not a flag")
        self.assertEqual((1,), self.cursor.fetchone())
        self.assertEqual((2,), self.cursor.fetchone(uselob=False))

    def test_scrolling_returns_the_row_reached(self):
        # Scrollable results are a property of the connection.
        self.cursor = self.connect({"SCROLLABLERESULT": "TRUE"}).cursor()
        self.table("ten", "a INTEGER")
        for i in range(1, 11):
            self.cursor.execute("INSERT INTO ten VALUES (%d)" % i)
        self.cursor.execute("SELECT a FROM ten ORDER BY a", scrollable=True)
        self.assertTrue(self.cursor.absolute(5))
        self.assertEqual((5,), self.cursor.fetchone())
        self.assertEqual((6,), self.cursor.fetchone())
        self.assertTrue(self.cursor.relative(-3))
        self.assertEqual((3,), self.cursor.fetchone())
        self.assertTrue(self.cursor.absolute(value=10))
        self.assertEqual((10,), self.cursor.fetchone())
        self.assertIsNone(self.cursor.fetchone())

    def test_a_scroll_marks_only_the_result_set_it_moved(self):
        # The next fetchone of the result set a scroll moved returns the row
        # reached; a result set made current afterwards starts at its first
        # row.
        self.cursor = self.connect({"SCROLLABLERESULT": "TRUE"}).cursor()
        self.table("marked", "a INTEGER")
        for i in range(1, 4):
            self.cursor.execute("INSERT INTO marked VALUES (%d)" % i)
        call = "CALL result_sets(?, ?)"

        def scroll_a_query():
            self.cursor.execute("SELECT a FROM marked ORDER BY a", scrollable=True)
            self.assertTrue(self.cursor.absolute(2))

        def scroll_a_procedures_first_set():
            self.cursor.callproc(call, (3, None))
            self.assertTrue(self.cursor.relative(1))

        cases = [
            ("callproc after a scroll", scroll_a_query, lambda: self.cursor.callproc(call, (2, None)),
             (1, "set 1")),
            ("nextset after a scroll", scroll_a_procedures_first_set, self.cursor.nextset, (1, "set 2")),
            ("callproc after close", lambda: (scroll_a_query(), self.cursor.close()),
             lambda: self.cursor.callproc(call, (2, None)), (1, "set 1")),
        ]
        for name, scroll, make_current, first_row in cases:
            with self.subTest(name):
                scroll()
                make_current()
                self.assertEqual(first_row, self.cursor.fetchone())

    def test_close_keeps_the_cursor_usable(self):
        self.table("closing", "a INTEGER")
        self.cursor.execute("INSERT INTO closing VALUES (1)")
        self.cursor.execute("SELECT a FROM closing")
        self.assertIsNone(self.cursor.close())
        self.assertFalse(self.cursor.has_result_set())
        self.assertIsNone(self.cursor.fetchone())
        self.assertEqual([(1,)], self.rows("SELECT a FROM closing"))

    def test_isconnected_follows_the_connection_object(self):
        self.assertTrue(self.cursor.isconnected())
        self.connection.close()
        self.assertFalse(self.cursor.isconnected())

    def test_a_fetch_size_out_of_range_is_the_module_error(self):
        self.table("sized", "a INTEGER")
        self.cursor.execute("SELECT a FROM sized")
        for size in (2 ** 31, -2 ** 31 - 1, 2 ** 40):
            with self.subTest(size=size):
                self.assertRaisesError(0, "Invalid fetch size[%d]: out of the range of a 32-bit integer" % size,
                                       self.cursor.setfetchsize, size)
        self.assertRaisesError(0, "Invalid fetch size: out of the range of a 32-bit integer",
                               self.cursor.setfetchsize, 2 ** 64)
        self.assertIsNone(self.cursor.setfetchsize(2 ** 31 - 1))

    def test_holdability(self):
        for kind in (0, 1, 0):
            self.assertIsNone(self.cursor.set_resultset_holdability(kind))
            self.assertEqual(kind, self.cursor.get_resultset_holdability())
        self.assertRaisesError(0, "Invalid holdability type[2]", self.cursor.set_resultset_holdability, 2)


class ExecuteTest(CursorTestCase):
    def test_argument_checks(self):
        cases = [
            ((None,), {}, "operation[,parameters][,iscall] is necessary"),
            ((5,), {}, "'operation' argument must be a string."),
            (("SELECT 1",), {"parameters": [1]}, "'parameters' argument should be a tuple or a dictionary"),
        ]
        for args, kwargs, text in cases:
            with self.subTest(args=args):
                self.assertRaisesError(0, text, self.cursor.execute, *args, **kwargs)
        with self.assertRaises(TypeError):
            self.cursor.execute()

    def test_a_call_its_checks_refuse_leaves_the_row_and_its_lobs(self):
        # Refused before anything runs: the result set, the LOB objects of
        # the row fetched and the row count stay as they were.
        self.table("kept", "k INTEGER, b BLOB, n NCLOB")
        values = [(1, b"\x00\xffblob", "n\u00e4\U0001d11e"), (2, b"two", "zwei")]
        for row in values:
            self.cursor.execute("INSERT INTO kept VALUES (?, ?, ?)", row)
        refusals = [
            ("execute with parameters of no tuple", lambda: self.cursor.execute("SELECT k FROM kept", [1])),
            ("executemany over texts of no tuple", lambda: self.cursor.executemany(["SELECT k FROM kept"])),
            ("executemany over texts, one no text", lambda: self.cursor.executemany(("SELECT k FROM kept", 5))),
            ("executemany of no text", lambda: self.cursor.executemany(None, ((1,),))),
            ("executemany over rows of no tuple", lambda: self.cursor.executemany("SELECT k FROM kept", [(1,)])),
            ("callproc of no text", lambda: self.cursor.callproc(None)),
            ("callproc with parameters of no tuple", lambda: self.cursor.callproc("CALL add_one(?, ?)", [1, None])),
        ]
        for name, call in refusals:
            with self.subTest(call=name):
                self.cursor.execute("SELECT k, b, n FROM kept ORDER BY k")
                first = self.cursor.fetchone(True)
                count = self.cursor.get_rows_affected()
                self.assertRaisesError(0, None, call)
                self.assertEqual(values[0], (first[0], first[1].read(), first[2].read()))
                self.assertEqual(count, self.cursor.get_rows_affected())
                self.assertEqual(values[1], self.cursor.fetchone())

    def test_a_server_error_raises_its_code_and_leaves_the_cursor_usable(self):
        with self.assertRaises(dirodiru.Error) as caught:
            self.cursor.execute("SELEKT nothing")
        code, text = caught.exception.args
        self.assertNotEqual(0, code)
        self.assertNotEqual("", text)
        self.assertEqual(-1, self.cursor.get_rows_affected())
        self.assertTrue(self.cursor.execute("CREATE TABLE IF NOT EXISTS after_error (a INTEGER)"))
        # Unparsable from its first word, directly or prepared: the syntax error.
        for parameters in (None, ()):
            with self.subTest(parameters=parameters):
                self.assertRaisesError(257, 'near "SELEC": syntax error', self.cursor.execute,
                                       "SELEC * FROM after_error", parameters)

    def test_a_server_error_text_comes_back_in_either_text_form(self):
        # The server's own error, and texts a peer got wrong, with the
        # connection's texts in UTF-8 and in CESU-8 ("CESU8SQL"): always the
        # server's code, never a memory shortage. Read as UTF-8 the module's
        # codec replaces what it cannot read; read as CESU-8 the client
        # replaces each malformed sequence by one U+FFFD.
        smile = "\U0001F600"
        cases = [
            ("a table named beyond the BMP", None, "no such table: t" + smile),
            ("a lone high surrogate", b"t\xed\xa0\xbd!", "t\ufffd!"),
            ("a sequence cut by the end", b"t\xe2\x82", "t\ufffd"),
            ("the four-byte form", ("t%s!" % smile).encode(), "t\ufffd!"),
        ]
        for cesu8 in (False, True):
            cursor = self.connect({"CESU8SQL": "1" if cesu8 else "0"}).cursor()
            for what, text, as_cesu8 in cases:
                with self.subTest(what, cesu8=cesu8):
                    if text is not None:
                        self.server.fault("error", session=self._session(), message_type=2, code=259,
                                          sqlstate="42S02", text_hex=text.hex())
                    expected = "no such table: t" + smile if text is None else \
                        as_cesu8 if cesu8 else text.decode("utf-8", "replace")
                    self.assertRaisesError(259, expected, cursor.execute, 'SELECT * FROM "t%s"' % smile)

    def test_a_text_utf8_cannot_hold_raises_the_codecs_error_and_no_earlier_one(self):
        # A lone surrogate: Python's own codec error, naming its position,
        # from every method that takes a text, even when an earlier
        # statement (direct or prepared) left an error behind.
        self.table("surrogates", "k INTEGER")
        calls = [
            ("execute", "SELECT '\ud800' FROM surrogates", lambda text: self.cursor.execute(text)),
            ("execute with parameters", "SELECT k FROM surrogates WHERE k = ? AND '\udfff' = ''",
             lambda text: self.cursor.execute(text, (1,))),
            ("executemany over texts", "INSERT INTO surrogates VALUES (1) -- \ud800",
             lambda text: self.cursor.executemany(("INSERT INTO surrogates VALUES (2)", text))),
            ("executemany over rows", "INSERT INTO surrogates VALUES (?) -- \ud800",
             lambda text: self.cursor.executemany(text, ((1,), (2,)))),
            ("callproc", "CALL add_one(?, ?) -- \ud800", lambda text: self.cursor.callproc(text, (1, None))),
        ]
        for number, (name, text, call) in enumerate(calls):
            with self.subTest(call=name):
                with self.assertRaises(UnicodeEncodeError) as oracle:
                    text.encode("utf-8")
                self.assertRaises(dirodiru.Error, self.cursor.execute, "SELECT k FROM missing_table")
                self.assertRaises(dirodiru.Error, self.cursor.execute, "SELECT k FROM missing_table WHERE k = ?", (1,))
                with self.assertRaises(UnicodeEncodeError) as caught:
                    call(text)
                self.assertEqual(str(oracle.exception), str(caught.exception))
                self.assertEqual((oracle.exception.start, oracle.exception.end),
                                 (caught.exception.start, caught.exception.end))
                # Nothing of the text was sent; the cursor runs what comes next.
                self.cursor.execute("INSERT INTO surrogates VALUES (?)", (number,))
                self.assertEqual(1, self.cursor.get_rows_affected())
        self.assertEqual([(k,) for k in range(len(calls))], self.rows("SELECT k FROM surrogates ORDER BY k"))

    def test_bytes_and_str_texts(self):
        self.table("texts", "a INTEGER")
        self.assertTrue(self.cursor.execute(b"INSERT INTO texts VALUES (1)"))
        self.assertEqual([(1,)], self.rows(b"SELECT a FROM texts"))
        self.assertEqual([(1,)], self.rows("SELECT a FROM texts WHERE 'ä' = 'ä'"))

    def test_rows_affected_of_an_update(self):
        self.table("counted", "a INTEGER")
        for i in range(4):
            self.cursor.execute("INSERT INTO counted VALUES (%d)" % i)
        self.cursor.execute("UPDATE counted SET a = a + 1 WHERE a >= 1")
        self.assertEqual(3, self.cursor.get_rows_affected())

    def test_a_negative_rows_affected_of_a_query_or_call_is_the_servers(self):
        # -1 (no count), -2 (done without a count), -3 (failed) or another
        # negative value in the reply of a query or a procedure call: the
        # count reads as the server sent it, neither patched nor summed.
        self.table("uncounted", "a INTEGER")
        self.cursor.execute("INSERT INTO uncounted VALUES (1)")
        runs = [
            ("query", EXECUTE_DIRECT, lambda: self.cursor.execute("SELECT a FROM uncounted")),
            ("prepared query", EXECUTE, lambda: self.cursor.execute("SELECT a FROM uncounted WHERE a = ?", (1,))),
            ("call with result sets", EXECUTE, lambda: self.cursor.callproc("CALL result_sets(?, ?)", (2, None))),
            ("call", EXECUTE, lambda: self.cursor.callproc("CALL add_one(?, ?)", (1, None))),
        ]
        for name, message_type, run in runs:
            for value in (-1, -2, -3, -7, -2 ** 31):
                with self.subTest(name, value=value):
                    self.server.fault("rows_affected", session=self._session(), message_type=message_type,
                                      values=[value])
                    run()
                    self.assertEqual(value, self.cursor.get_rows_affected())
                    # The next execution counts on its own.
                    self.cursor.execute("UPDATE uncounted SET a = a")
                    self.assertEqual(1, self.cursor.get_rows_affected())

    def test_a_server_warning_is_kept_on_the_cursor(self):
        other = self.connection.cursor()
        self.table("warned", "a INTEGER")
        self.server.fault("warning_only", session=self._session(), message_type=2)
        self.assertTrue(self.cursor.execute("INSERT INTO warned VALUES (1)"))
        self.assertTrue(self.cursor.haswarning())
        warning = self.cursor.getwarning()
        self.assertTrue(issubclass(warning, Exception))
        self.assertEqual("dirodiru.Warning", "%s.%s" % (warning.__module__, warning.__name__))
        self.assertIsNot(dirodiru.Warning, warning)
        self.assertNotEqual(0, warning.errorcode)
        self.assertIsInstance(warning.errortext, str)
        self.assertFalse(other.haswarning())
        self.assertIsNone(other.getwarning())
        self.assertIsNone(self.cursor.clearwarning())
        self.assertFalse(self.cursor.haswarning())
        self.assertIsNone(self.cursor.getwarning())

    def _session(self):
        return max(s["session"] for s in self.server.sessions())


class InterpreterLockTest(CursorTestCase):
    def test_a_thread_runs_while_an_execute_waits_and_cancel_reaches_the_server(self):
        self.table("slow", "a INTEGER")
        session = max(s["session"] for s in self.server.sessions())
        self.server.fault("delay", seconds=1.5, session=session, message_type=2)
        errors = []

        def run():
            try:
                self.cursor.execute("INSERT INTO slow VALUES (1)")
            except dirodiru.Error as error:
                errors.append(error)

        worker = threading.Thread(target=run)
        started = time.monotonic()
        worker.start()
        self.addCleanup(worker.join)
        spins = 0
        while worker.is_alive() and time.monotonic() - started < 0.5:
            spins += 1
        self.assertGreater(spins, 1000, "the main thread did not run meanwhile")
        cancelled = self.connection.cancel()
        worker.join()
        self.assertTrue(cancelled)
        requests = [str(r) for r in self.server.requests()]
        self.assertTrue(any("CANCEL SESSION" in r for r in requests))


class ReferenceCountTest(CursorTestCase):
    def test_counts_stay_over_executions_and_fetches(self):
        self.table("counted_refs", "a INTEGER, b NVARCHAR(10)")
        self.cursor.execute("INSERT INTO counted_refs VALUES (1, 'x')")
        sql = "SELECT a, b FROM counted_refs"
        objects = (sql, self.cursor, self.connection)
        before = [sys.getrefcount(o) for o in objects]
        for _ in range(50):
            self.cursor.execute(sql)
            self.cursor.fetchone()
            self.cursor.description()
            self.cursor.close()
            with self.assertRaises(dirodiru.Error):
                self.cursor.execute("SELEKT")
        self.assertEqual(before, [sys.getrefcount(o) for o in objects])

    def test_counts_stay_over_parameters_outputs_and_lobs(self):
        self.table("param_refs", "a BIGINT, b NVARCHAR(10), c VARBINARY(4), l BLOB")
        self.cursor.execute("INSERT INTO param_refs VALUES (1, 'x', X'00', X'0102')")
        text, data = "wert", b"\x01\x02"
        row = (2 ** 40, text, memoryview(data))
        rows = (row, row)
        objects = (text, data, row, rows)
        before = [sys.getrefcount(o) for o in objects]
        for _ in range(20):
            self.cursor.executemany("INSERT INTO param_refs (a, b, c) VALUES (?, ?, ?)", rows)
            self.cursor.execute("SELECT l, a, b, c FROM param_refs WHERE a <= ? ORDER BY a", (1,))
            self.cursor.fetchone(uselob=True)
            self.cursor.callproc("CALL add_one(?, ?)", (1, None))
            with self.assertRaises(dirodiru.Error):
                self.cursor.execute("INSERT INTO param_refs (a, b, c) VALUES (?, ?, ?)", (1, 2, 3))
        self.assertEqual(before, [sys.getrefcount(o) for o in objects])


if __name__ == "__main__":
    unittest.main()
