"""Prepared execution with parameters: the prepare-once rule, executemany
over rows, callproc and output parameters, nextset, and the conversion of
Python values into parameter rows (decimal and datetime as the oracles)."""

import datetime
import decimal
import struct
import unittest

from dirodiru_testing import CursorTestCase, dirodiru, handshake

D = decimal.Decimal

# The eight columns of the insert benchmark and a row of each.
EIGHT_COLUMNS = ("i INTEGER, b BIGINT, d DOUBLE, m DECIMAL(18,4), v VARCHAR(30), n NVARCHAR(30), "
                 "dt DATE, ts LONGDATE")
EIGHT_ROWS = (
    (1, 2 ** 40, 0.5, D("1234.5678"), b"ascii", "\u00e4\u00f6\u00fc \U0001F600",
     datetime.date(2024, 2, 29), datetime.datetime(2024, 2, 29, 13, 14, 15, 123456)),
    (-7, -(2 ** 63), -1e300, D("-0.0001"), b"", "", datetime.date(1, 1, 1),
     datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)),
    (None, None, None, None, None, None, None, None),
)


class PreparedExecutionTest(CursorTestCase):
    def prepares(self):
        return len(self.last_requests("Prepare"))

    def test_the_same_text_is_prepared_once(self):
        self.table("once", "a INTEGER")
        self.server.clear_log()
        sql = "INSERT INTO once VALUES (?)"
        self.assertTrue(self.cursor.execute(sql, (1,)))
        self.assertTrue(self.cursor.execute(sql, (2,)))
        self.assertTrue(self.cursor.execute(sql.encode(), (3,)))  # same bytes as bytes
        self.assertEqual(1, self.prepares())
        self.cursor.execute("SELECT a FROM once")  # direct execution forgets it
        self.cursor.execute(sql, (4,))
        self.assertEqual(2, self.prepares())
        self.assertEqual([(1,), (2,), (3,), (4,)], self.rows("SELECT a FROM once ORDER BY a"))

    def test_a_text_is_prepared_again_when_its_bytes_mean_other_characters(self):
        # A str travels as UTF-8, bytes as single-byte text: equal bytes
        # are the same statement only when they are all 7-bit ASCII.
        sql = "INSERT INTO meaning VALUES ('caf\u00e9', ?)"
        cases = (
            ("str, then its UTF-8 bytes", sql, sql.encode("utf-8"), "caf\u00c3\u00a9", 2),
            ("bytes, then the str of the same bytes", sql.encode("utf-8"), sql, "caf\u00e9", 2),
            ("bytes twice", sql.encode("utf-8"), sql.encode("utf-8"), "caf\u00c3\u00a9", 1),
            ("ASCII str, then its bytes", "INSERT INTO meaning VALUES ('cafe', ?)",
             b"INSERT INTO meaning VALUES ('cafe', ?)", "cafe", 1),
        )
        for name, first, second, stored, prepares in cases:
            with self.subTest(name):
                self.table("meaning", "t NVARCHAR(10), k INTEGER")
                self.server.clear_log()
                self.cursor.execute(first, (1,))
                self.cursor.execute(second, (2,))
                self.assertEqual(prepares, self.prepares())
                self.assertEqual([(stored,)], self.rows("SELECT t FROM meaning WHERE k = 2"))

    def test_texts_differing_after_a_zero_byte_are_each_refused(self):
        # The whole bytes text is handed over, as the cache compares all of
        # its bytes: each text is refused for its zero byte, none is taken
        # for the other or for the one prepared before, and none is prepared.
        self.table("whole", "a INTEGER")
        self.cursor.execute(b"INSERT INTO whole VALUES (?)", (1,))
        self.server.clear_log()
        for text in (b"INSERT INTO whole VALUES (?)\x00a", b"INSERT INTO whole VALUES (?)\x00b"):
            with self.assertRaisesRegex(dirodiru.Error, "must not contain a NUL character"):
                self.cursor.execute(text, (1,))
        self.assertEqual(0, self.prepares())
        self.assertEqual([(1,)], self.rows("SELECT a FROM whole"))

    def test_every_mapped_type_round_trips(self):
        self.table("eight", EIGHT_COLUMNS)
        result = self.cursor.executemany("INSERT INTO eight VALUES (?, ?, ?, ?, ?, ?, ?, ?)", EIGHT_ROWS)
        self.assertEqual((True, True, True), result)
        got = self.rows("SELECT * FROM eight ORDER BY i")
        expected = [tuple(v.decode() if isinstance(v, bytes) else v for v in row) for row in EIGHT_ROWS]
        self.assertEqual(sorted(expected, key=lambda r: (r[0] is not None, r[0] or 0)),
                         sorted(got, key=lambda r: (r[0] is not None, r[0] or 0)))

    def test_one_host_type_per_parameter(self):
        self.table("mixed", "a INTEGER, t VARCHAR(20)")
        sql = "INSERT INTO mixed VALUES (?, ?)"
        # NULL rows take the type of the first non-NULL row.
        self.assertEqual((True, True, True), self.cursor.executemany(sql, ((None, None), (1, b"x"), (None, b"y"))))
        # A row of another type is refused before anything is sent, naming
        # the row and parameter (counted from 1) and both types.
        self.server.clear_log()
        one_type = "Parameter %d of row %d is %s; row %d gave %s for it, and a batch takes one type per parameter"
        cases = [
            (((1, b"a"), (b"2", b"b")), (1, 2, "bytes", 1, "int")),
            (((1, b"a"), (2, 3)), (2, 2, "int", 1, "bytes")),
            (((None, b"a"), (None, b"b"), (2.5, b"c"), (True, b"d")), (1, 4, "bool", 3, "float")),
            (((1, "x"), (2, b"y")), (2, 2, "bytes", 1, "str")),
        ]
        for rows, named in cases:
            with self.subTest(rows=rows):
                self.assertRaisesError(0, one_type % named, self.cursor.executemany, sql, rows)
        self.assertEqual([], self.last_requests("Execute"))
        self.assertEqual([(None, None), (1, "x"), (None, "y")], self.rows("SELECT a, t FROM mixed ORDER BY rowid"))

    def test_int_and_float_mix_in_a_floating_parameter(self):
        # A REAL or DOUBLE parameter takes ints beside floats: the ints go
        # as Python's float() of them, in whichever order the rows come.
        self.table("floating", "k INTEGER, d DOUBLE, r REAL")
        rows = ((1, 1, 0.5), (2, 2.5, 3), (3, None, None), (4, 2 ** 53 + 1, True), (5, -7, -0.25))
        self.assertEqual((True,) * len(rows), self.cursor.executemany("INSERT INTO floating VALUES (?, ?, ?)", rows))
        expected = [(k, None if d is None else float(d), None if r is None else float(r)) for k, d, r in rows]
        self.assertEqual(expected, self.rows("SELECT k, d, r FROM floating ORDER BY k"))

    def test_conversion_failures(self):
        self.table("conv", "a BIGINT, t VARCHAR(20)")
        sql = "INSERT INTO conv VALUES (?, ?)"
        beyond = "Numeric overflow for parameter [1]: the int is out of the range of a signed 64-bit integer"
        cases = [
            ((object(), b"x"), "Invalid parameter [1]"),
            ((1,), "Parameter[2] is required"),
            ((1, bytearray(b"x")), "Invalid parameter [2]"),
            ((1, b"x", 3), "Too many parameters: 3 values for 2 parameter markers"),
            ((2 ** 63, b"x"), beyond),
            ((-2 ** 63 - 1, b"x"), beyond),
            ((2 ** 64, b"x"), beyond),
        ]
        for params, text in cases:
            with self.subTest(params=params):
                self.assertRaisesError(0, text, self.cursor.execute, sql, params)
        self.assertRaisesError(0, "Parameter[1] is required", self.cursor.executemany, sql, ([1, b"x"],))
        self.assertRaisesError(0, "Too many parameters: 3 values for 2 parameter markers",
                               self.cursor.executemany, sql, ((1, b"x"), (2, b"y", None)))
        self.assertRaisesError(0, "Too many parameters: 1 values for 0 parameter markers",
                               self.cursor.execute, "INSERT INTO conv VALUES (1, 'x')", (5,))
        self.assertRaisesError(0, beyond, self.cursor.executemany, sql, ((1, b"x"), (2 ** 70, b"y")))
        self.assertEqual([], self.rows("SELECT * FROM conv"))
        # The bounds themselves are sent.
        self.cursor.executemany(sql, ((2 ** 63 - 1, b"max"), (-2 ** 63, b"min")))
        self.assertEqual([(2 ** 63 - 1, "max"), (-2 ** 63, "min")], self.rows("SELECT * FROM conv ORDER BY t"))

    def test_a_value_the_server_refuses_as_too_large_leaves_the_session(self):
        # A request larger than the server takes is answered with an error;
        # the session goes on, with no reconnect and no resend.
        self.table("large", "k INTEGER, t NVARCHAR(5000)")
        self.server.set(max_request=1 << 20)
        self.addCleanup(self.server.set, max_request=handshake.MAX_REQUEST_SIZE)
        self.server.clear_log()
        with self.assertRaises(dirodiru.Error) as caught:
            self.cursor.execute("INSERT INTO large VALUES (?, ?)", (1, "a" * (2 << 20)))
        code, text = caught.exception.args
        self.assertEqual(2, code)
        self.assertRegex(text, r"^request of \d+ bytes exceeds the limit of 1048576$")
        self.cursor.execute("INSERT INTO large VALUES (?, ?)", (2, "b" * 1000))
        self.assertEqual([(2, 1000)], self.rows("SELECT k, LENGTH(t) FROM large"))
        self.assertEqual([], self.server.events("accept"))
        self.assertEqual(1, len(self.server.events("refused")))

    def test_bool_memoryview_and_decimal_values(self):
        self.table("values_in", "a BIGINT, b VARBINARY(10), c DECIMAL(10,3)")
        view = memoryview(b"\x00\x01\x02")
        self.cursor.execute("INSERT INTO values_in VALUES (?, ?, ?)", (True, view, D("1.250")))
        view.release()  # the module held the view only during the call
        self.assertEqual([(1, b"\x00\x01\x02", D("1.25"))], self.rows("SELECT a, b, c FROM values_in"))

    def test_a_memoryview_is_bound_as_its_bytes_are(self):
        # Bytes, and so a memoryview, are Latin-1 text for CLOB and VARCHAR,
        # CESU-8 for NCLOB and NVARCHAR, binary for BLOB and VARBINARY; the
        # rows inserted from bytes are the oracle.
        self.table("views_in", "k INTEGER, c CLOB, v VARCHAR(20), n NCLOB, w NVARCHAR(20), b BLOB, "
                               "x VARBINARY(20), d DECIMAL(10,2)")
        data = (b"caf\xc3\xa9",) * 6 + (b"12.5",)
        sql = "INSERT INTO views_in VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
        self.cursor.execute(sql, (1,) + data)
        self.cursor.execute(sql, (2,) + tuple(memoryview(d) for d in data))
        self.cursor.executemany(sql, ((3,) + data, (4,) + tuple(memoryview(d) for d in data)))
        rows = self.rows("SELECT c, v, n, w, b, x, d FROM views_in ORDER BY k")
        self.assertEqual(("caf\u00c3\u00a9", "caf\u00c3\u00a9", "caf\u00e9", "caf\u00e9", b"caf\xc3\xa9",
                          b"caf\xc3\xa9", D("12.5")), rows[0])
        self.assertEqual([rows[0]] * 4, rows)
        # A byte that is no CESU-8 in an NCLOB is the server's error either
        # way, and the session goes on.
        self.server.clear_log()
        for value in (b"\xe9", memoryview(b"\xe9")):
            with self.subTest(value=type(value).__name__):
                with self.assertRaises(dirodiru.Error) as caught:
                    self.cursor.execute("INSERT INTO views_in (k, n) VALUES (?, ?)", (5, value))
                self.assertEqual(2, caught.exception.args[0], caught.exception.args)
        self.assertEqual([(4,)], self.rows("SELECT COUNT(*) FROM views_in"))
        self.assertEqual([], self.server.events("accept"))

    def test_a_lone_surrogate_is_refused_by_the_client(self):
        # A str goes out as UTF-16 with its surrogates as they are: one
        # that is not half of a pair is refused before anything is sent,
        # as the same code point in UTF-8 bytes is; a pair goes.
        self.table("surrogates", "k INTEGER, s NVARCHAR(20)")
        for text in ("a\ud800", "\udc00b", "\ud83d\ud83d\ude00", "\ud83d\ude00\ude00"):
            with self.subTest(text=ascii(text)):
                self.server.clear_log()
                self.assertRaisesError(-10427, None, self.cursor.execute,
                                       "INSERT INTO surrogates VALUES (?, ?)", (1, text))
                self.assertEqual([], self.last_requests("Execute"))
        self.cursor.execute("INSERT INTO surrogates VALUES (?, ?)", (2, "\ud83d\ude00"))
        self.assertEqual([(2, "\U0001F600")], self.rows("SELECT k, s FROM surrogates"))

    def test_a_strided_memoryview_is_bound_as_its_bytes(self):
        # A view whose bytes are not contiguous, an empty one with a stride
        # among them, is sent as the bytes it shows: the rows equal those
        # of the bytes object made from it.
        self.table("strided_in", "k INTEGER, x VARBINARY(20), b BLOB, c CLOB")
        for view in (memoryview(b"abcdef")[::-2], memoryview(b"abc")[3::2]):
            with self.subTest(shown=bytes(view)):
                self.cursor.execute("DELETE FROM strided_in")
                self.cursor.execute("INSERT INTO strided_in VALUES (?, ?, ?, ?)", (1, view, view, view))
                self.cursor.executemany("INSERT INTO strided_in VALUES (?, ?, ?, ?)",
                                        ((2, b"x", b"y", b"z"), (3, view, view, view)))
                shown = bytes(view)
                self.cursor.execute("INSERT INTO strided_in VALUES (?, ?, ?, ?)", (4, shown, shown, shown))
                rows = self.rows("SELECT x, b, c FROM strided_in WHERE k <> 2 ORDER BY k")
                self.assertEqual([rows[2]] * 3, rows)

    def test_a_datetime_keeps_what_the_declared_timestamp_type_holds(self):
        # A TIMESTAMP parameter is the byte-structured type (16), whose time
        # is the milliseconds of the minute: the microseconds below the
        # millisecond are not sent. A LONGDATE (61) carries 100 ns ticks.
        self.table("stamps", "ts TIMESTAMP, ld LONGDATE")
        value = datetime.datetime(2024, 2, 29, 13, 14, 15, 123456)
        self.server.clear_log()
        self.cursor.execute("INSERT INTO stamps VALUES (?, ?)", (value, value))
        (parameters,) = [part for part in self.last_requests("Execute")[0]["segments"][0]["parts"]
                         if part["kind_name"] == "Parameters"]
        self.assertEqual([16, 61], [field[0] for field in parameters["fields"]])
        minute_ms = (value.second * 1000 + value.microsecond // 1000).to_bytes(2, "little").hex()
        self.assertTrue(parameters["fields"][0][1].endswith(minute_ms), parameters["fields"][0])
        to_the_ms = value.replace(microsecond=value.microsecond // 1000 * 1000)
        self.assertEqual([(to_the_ms, value)], self.rows("SELECT ts, ld FROM stamps"))

    def test_parameter_description(self):
        self.table("pd", "a INTEGER, b NVARCHAR(12)")
        self.assertEqual((), self.cursor.parameter_description())
        self.cursor.execute("INSERT INTO pd VALUES (?, ?)", (1, "x"))
        description = self.cursor.parameter_description()
        self.assertEqual(2, len(description))
        self.assertEqual((3, "In"), description[0][1:3])
        self.assertEqual((11, "In", 12), description[1][1:4])

    def test_executemany_checks_its_arguments(self):
        cases = [
            (("not a tuple",), "First argument must be a tuple."),
            (((1,),), "Operation(query) must be string"),
            ((1, ()), "First argument must be a string."),
            (("SELECT 1", [1]), "Second argument should be a tuple or a dictionary"),
            (("a", (), 3), "query[,(parameters[,parameters])] is necessary"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertRaisesError(0, text, self.cursor.executemany, *args)

    def test_each_row_of_a_statement_without_markers_runs(self):
        # Rows without values still count: each one runs the statement. An
        # empty tuple of rows runs it once.
        for rows, runs in [(((),) * 3, 3), (((),), 1), ((), 1)]:
            with self.subTest(rows=rows):
                self.table("unmarked", "a INTEGER")
                self.assertEqual((True,) * runs, self.cursor.executemany("INSERT INTO unmarked VALUES (7)", rows))
                self.assertEqual(runs, self.cursor.get_rows_affected())
                self.assertEqual([(7,)] * runs, self.rows("SELECT a FROM unmarked"))

    def test_an_empty_tuple_of_rows_runs_with_nothing_bound(self):
        # The values of the failed execution before are gone with its call:
        # the statement runs unbound and is refused, whatever error it holds.
        self.table("unbound", "a INTEGER PRIMARY KEY")
        sql = "INSERT INTO unbound VALUES (?)"
        self.cursor.execute(sql, (1,))
        self.assertRaises(dirodiru.Error, self.cursor.execute, sql, (1,))
        self.assertRaisesError(-10304, "Parameter/Column (1) not bound.", self.cursor.executemany, sql, ())
        self.assertEqual([(1,)], self.rows("SELECT a FROM unbound"))

    def test_executemany_of_texts(self):
        self.table("texts_batch", "a INTEGER")
        self.cursor.execute("INSERT INTO texts_batch VALUES (1)")
        try:
            result = self.cursor.executemany(("INSERT INTO texts_batch VALUES (2)",
                                              b"UPDATE texts_batch SET a = a + 10"))
        except dirodiru.Error as error:
            if error.args[0] != -10808:
                raise
            self.skipTest("the library has no batch of SQL texts yet")
        self.assertEqual((True, False), result)

    def test_a_failed_batch_of_texts_counts_minus_one(self):
        # A successful batch leaves its count on the statement first.
        self.table("failed_batch", "a INTEGER PRIMARY KEY")
        insert = "INSERT INTO failed_batch VALUES (%d)"
        cases = [("keys that exist", lambda: None, (insert % 1, insert % 2)),
                 ("a closed connection", self.connection.close, (insert % 5,))]
        for number, (name, prepare, batch) in enumerate(cases):
            with self.subTest(name):
                keys = (insert % (2 * number + 1), insert % (2 * number + 2))
                self.assertEqual((True, True), self.cursor.executemany(keys))
                self.assertEqual(2, self.cursor.get_rows_affected())
                prepare()
                self.assertRaises(dirodiru.Error, self.cursor.executemany, batch)
                self.assertEqual(-1, self.cursor.get_rows_affected())

    def test_an_empty_batch_of_texts_runs_nothing(self):
        # An earlier batch leaves its row statuses and count on the
        # statement; none of them may pass for the empty batch's.
        self.table("empty_batch", "a INTEGER")
        for earlier in [(), ("INSERT INTO empty_batch VALUES (1)", "INSERT INTO empty_batch VALUES (2)")]:
            with self.subTest(earlier=earlier):
                if earlier:
                    self.assertEqual((True, True), self.cursor.executemany(earlier))
                self.assertEqual((), self.cursor.executemany(()))
                self.assertEqual(0, self.cursor.get_rows_affected())
                self.assertEqual([(len(earlier),)], self.rows("SELECT COUNT(*) FROM empty_batch"))


def sent_types():
    """A value of every type of echo_types, in its order."""
    return [7, -12, 123456, -5, 1234567.89, D("1.5E-10"), 1.5, -2.25, 0, True, "\u00e4 \U0001F600",
            memoryview(b"\x00\xff"), "00042", datetime.date(2000, 1, 1), datetime.time(0, 0, 0),
            datetime.datetime(1582, 10, 4, 23, 59, 59, 999000), datetime.datetime(2024, 1, 1, 1, 2, 3, 456789),
            datetime.datetime(2000, 1, 1), datetime.date(1970, 1, 1), datetime.time(0, 0, 1)]


class ProcedureTest(CursorTestCase):
    def test_callproc_returns_the_outputs(self):
        self.assertEqual((41, 42), self.cursor.callproc("CALL add_one(?, ?)", (41, None)))
        self.assertEqual((41, 42), self.cursor.execute("CALL add_one(?, ?)", (41, None), iscall=True))
        with self.assertRaises(dirodiru.Error) as caught:
            self.cursor.callproc("CALL add_one(?, ?)", (2147483647, None))
        self.assertEqual(314, caught.exception.args[0])

    def test_inout_values_come_back(self):
        # One INOUT of each type; the DATE and TIME outputs are not compared
        # here (their values are not read back yet).
        sent = tuple(sent_types())
        got = self.cursor.callproc("CALL echo_types(%s)" % ", ".join("?" * len(sent)), sent)
        expected = list(sent)
        expected[4] = D("1234567.89")  # a float's shortest text, not "%g"'s six digits
        expected[8] = 0.0
        expected[11] = b"\x00\xff"
        for index, (want, value) in enumerate(zip(expected, got)):
            if index in (9, 12, 13, 14):
                continue
            with self.subTest(parameter=index + 1):
                self.assertEqual(want, value)
                self.assertEqual(type(want), type(value))

    def test_inout_values_of_the_wrong_type(self):
        nones = [None] * 20
        cases = [(0, "x", "INOUT parameter(1) must be python int"),
                 (4, [], "INOUT parameter(5) must be Decimal, string, int or float type of Python )"),
                 (6, "x", "INOUT parameter(7) must be python float or int"),
                 (10, b"x", "INOUT parameter(11) must be python unicode string"),
                 (11, "x", "INOUT parameter(12) must be python buffer obejct"),
                 (15, datetime.date(2000, 1, 1), "INOUT parameter(16) must be python timestamp obejct"),
                 (0, 2 ** 64, "Numeric overflow for parameter [1]: the int is out of the range of "
                              "a signed 64-bit integer"),
                 (4, -2 ** 64, "Numeric overflow for parameter [5]: the int is out of the range of "
                               "a signed 64-bit integer"),
                 (6, 10 ** 400, "Numeric overflow for parameter [7]: the int is out of the range of a double")]
        for index, value, text in cases:
            params = list(nones)
            params[index] = value
            with self.subTest(parameter=index + 1):
                self.assertRaisesError(0, text, self.cursor.callproc,
                                       "CALL echo_types(%s)" % ", ".join("?" * 20), tuple(params))

    def test_an_output_date_or_time_python_cannot_hold_raises_the_modules_error(self):
        # The last output of out_types is a SECONDTIME; 86401 on the wire is
        # 24:00:00, which datetime.time cannot hold. The error names the
        # parameter (the IN pick is the first) and the value.
        session = max(s["session"] for s in self.server.sessions())
        call = "CALL out_types(%s)" % ", ".join("?" * 21)
        for message_type in (2, 13):
            self.server.fault("corrupt_part", session=session, message_type=message_type, kind=41, offset=-4,
                              hex="81510100")
        self.assertRaisesError(0, "The value 24:00:00 of parameter 21 is out of the range of Python's datetime.time",
                               self.cursor.callproc, call, (1,) + (None,) * 20)
        self.server.control("clear_faults")
        self.assertEqual(datetime.time(0, 0, 1), self.cursor.callproc(call, (1,) + (None,) * 20)[-1])

    def test_outputs_that_are_not_one_row_of_their_types_are_an_invalid_reply(self):
        # add_one(299) is 300; read as a TINYINT, or with a byte after the
        # row, the reply is damaged and must not give another value.
        session = max(s["session"] for s in self.server.sessions())
        cases = [("a byte after the row", (2, 13), dict(kind=41, offset=5, hex="00")),
                 ("two rows counted", (2, 13), dict(kind=41, count=2))]
        for name, message_types, fields in cases:
            with self.subTest(name):
                action = "miscount_part" if "count" in fields else "corrupt_part"
                for message_type in message_types:
                    self.server.fault(action, session=session, message_type=message_type, **fields)
                with self.assertRaises(dirodiru.Error) as caught:
                    self.cursor.callproc("CALL add_one(?, ?)", (299, None))
                self.assertEqual(-10905, caught.exception.args[0])
                self.server.control("clear_faults")
                self.assertEqual((299, 300), self.cursor.callproc("CALL add_one(?, ?)", (299, None)))

    def test_an_output_described_as_another_kind_is_an_invalid_reply(self):
        # The prepare reply describes one output as another LOB kind, a LOB
        # as no LOB, or a non-LOB as a LOB (a parameter's type code is byte
        # 1 of its 16-byte description): read by that description the value
        # would arrive as other characters or bytes. The clean calls are the
        # oracle.
        session = max(s["session"] for s in self.server.sessions())
        lob_out = ("CALL lob_out(?, ?, ?)", (10, None, None))
        echo_clob = ("CALL echo_clob(?, ?, ?)", ("abc", None, b"x"))
        add_one = ("CALL add_one(?, ?)", (299, None))
        cases = [("NCLOB as BLOB", lob_out, 2, 27), ("NCLOB as CLOB", lob_out, 2, 25),
                 ("BLOB as NCLOB", lob_out, 3, 26), ("BLOB as CLOB", lob_out, 3, 25),
                 ("BLOB as TEXT", lob_out, 3, 51),
                 ("CLOB as NCLOB", echo_clob, 2, 26), ("CLOB as BLOB", echo_clob, 2, 27),
                 ("NCLOB as NVARCHAR", lob_out, 2, 11), ("BLOB as VARBINARY", lob_out, 3, 13),
                 ("CLOB as VARCHAR", echo_clob, 2, 9),
                 ("INTEGER as BLOB", add_one, 2, 27), ("INTEGER as NCLOB", add_one, 2, 26),
                 ("INTEGER as CLOB", add_one, 2, 25)]
        expected = {lob_out: (10, "abc\U0001F600efg\U0001F600ij", bytes(range(10))),
                    echo_clob: ("abc", "abc", "x"), add_one: (299, 300)}
        for name, (sql, params), index, code in cases:
            with self.subTest(name):
                # A cursor of its own prepares the text again.
                cursor = self.connection.cursor()
                self.server.fault("corrupt_part", session=session, message_type=3, kind=47,
                                  offset=16 * (index - 1) + 1, hex="%02x" % code)
                try:
                    with self.assertRaises(dirodiru.Error) as caught:
                        cursor.callproc(sql, params)
                    self.assertEqual(-10905, caught.exception.args[0])
                finally:
                    self.server.control("clear_faults")
                self.assertEqual(expected[(sql, params)], self.connection.cursor().callproc(sql, params))

    def test_an_output_described_as_locator_or_bintext_reads_as_that_type(self):
        # A LOCATOR takes the kind its descriptor names and the module reads
        # it as bytes: a text LOB arrives as its CESU-8 (Python's codec over
        # its UTF-16 units is the peer). BINTEXT reads any kind as NCLOB
        # text. The clean call gives the values described as stored.
        session = max(s["session"] for s in self.server.sessions())
        text = "abc\U0001F600efg\U0001F600ij"
        cesu8 = "".join(map(chr, memoryview(text.encode("utf-16-le")).cast("H"))).encode("utf-8", "surrogatepass")
        lob_out = ("CALL lob_out(?, ?, ?)", (10, None, None))
        echo_clob = ("CALL echo_clob(?, ?, ?)", ("abc", None, b"x"))
        cases = [("NCLOB as LOCATOR", lob_out, 2, 31, (10, cesu8, bytes(range(10)))),
                 ("CLOB as LOCATOR", echo_clob, 2, 31, ("abc", b"abc", "x")),
                 ("BLOB as LOCATOR", lob_out, 3, 31, (10, text, bytes(range(10)))),
                 ("NCLOB as BINTEXT", lob_out, 2, 53, (10, text, bytes(range(10)))),
                 ("BLOB as BINTEXT", lob_out, 3, 53, (10, text, bytes(range(10)).decode("ascii")))]
        for name, (sql, params), index, code, expected in cases:
            with self.subTest(name):
                cursor = self.connection.cursor()
                self.server.fault("corrupt_part", session=session, message_type=3, kind=47,
                                  offset=16 * (index - 1) + 1, hex="%02x" % code)
                try:
                    self.assertEqual(expected, cursor.callproc(sql, params))
                finally:
                    self.server.control("clear_faults")
        self.assertEqual((10, text, bytes(range(10))), self.connection.cursor().callproc(*lob_out))

    def test_lob_outputs_are_read_whole(self):
        self.assertEqual((10, "abc\U0001F600efg\U0001F600ij", bytes(range(10))),
                         self.cursor.callproc("CALL lob_out(?, ?, ?)", (10, None, None)))

    def test_lob_outputs_read_the_same_whatever_part_the_reply_carries(self):
        # All of each value in the reply, its first byte, or none of it: the
        # rest comes with read-LOB requests, as for a result column. The
        # values with all of their data inline are the oracle, and they are
        # what the procedures make of their inputs.
        self.addCleanup(self.server.set, lob_inline=1024)
        text = "\u00e9\U0001F600 caf\u00e9 " + "\u20acx\U00010348" * 700
        calls = [("CALL lob_out(?, ?, ?)", (n, None, None)) for n in (0, 1, 3, 4, 3000)]
        calls += [("CALL echo_clob(?, ?, ?)", (s, None, u))
                  for s, u in ((text, b"caf\xe9"), ("ab", None), (None, b"x" * 5000), ("", b""))]
        self.server.set(lob_inline=-1)
        inline = [self.cursor.callproc(sql, params) for sql, params in calls]
        for (sql, params), got in zip(calls, inline):
            if "lob_out" in sql:
                n = params[0]
                made = "".join("\U0001F600" if i % 4 == 3 else chr(0x61 + i % 26) for i in range(n))
                self.assertEqual((n, made, bytes(i % 251 for i in range(n))), got)
            else:
                self.assertEqual((params[0], params[0], "" if params[2] is None else params[2].decode("latin-1")),
                                 got)
        for limit in (0, 1):
            self.server.set(lob_inline=limit)
            self.server.clear_log()
            for (sql, params), expected in zip(calls, inline):
                with self.subTest(inline=limit, call=sql, parameters=params[0] if "lob_out" in sql else None):
                    self.assertEqual(expected, self.cursor.callproc(sql, params))
            self.assertTrue(self.last_requests("ReadLOB"))

    def test_forged_lob_lengths_are_refused_before_anything_is_made_of_them(self):
        # The BLOB output's descriptor (the last 32 + 300 bytes of the
        # output row) claims 2^48 + 300 or 2^32 + 300 bytes, while its only
        # chunk, marked as the last one, holds 300.
        session = max(s["session"] for s in self.server.sessions())
        for claim in ((1 << 48) + 300, (1 << 32) + 300):
            with self.subTest(claim=claim):
                for message_type in (2, 13):
                    self.server.fault("corrupt_part", session=session, message_type=message_type, kind=41,
                                      offset=-328, hex=(struct.pack("<QQ", claim, claim)).hex())
                # A call that failed otherwise leaves its faults unspent:
                # they go whatever the call did, so the clean call below
                # meets none.
                try:
                    self.assertRaisesError(-10905, "Invalid reply packet structure", self.cursor.callproc,
                                           "CALL lob_out(?, ?, ?)", (300, None, None))
                finally:
                    self.server.control("clear_faults")
        self.assertEqual(bytes(i % 251 for i in range(300)),
                         self.cursor.callproc("CALL lob_out(?, ?, ?)", (300, None, None))[2])

    def test_clob_outputs_read_back_what_was_sent(self):
        # echo_clob sends the NCLOB s back through an OUT CLOB and the INOUT
        # CLOB u back as it came. Every character arrives; a bytes u is its
        # Latin-1 text, and a None u goes as an empty value, not as NULL.
        latin1 = bytes(range(0x20, 0x7F)) + bytes(range(0xA0, 0x100))
        cases = [("beyond Latin-1", "\u20ac a\u0100 \U0001F600", b"u"),
                 ("Latin-1", latin1.decode("latin-1"), latin1),
                 ("NULL", None, None),
                 ("longer than the row's piece", "\U0001F600ab" * 2000, b"x\xe9" * 3000)]
        for name, text, inout in cases:
            with self.subTest(name):
                expected = (text, text, "" if inout is None else inout.decode("latin-1"))
                self.assertEqual(expected, self.cursor.callproc("CALL echo_clob(?, ?, ?)", (text, None, inout)))
        self.assertRaisesError(0, "INOUT parameter(3) must be string object", self.cursor.callproc,
                               "CALL echo_clob(?, ?, ?)", ("a", None, "str"))

    def test_callproc_checks_its_arguments(self):
        cases = [
            ((), "procname[,parameters] is necessary"),
            ((5,), "First argument must be a string."),
            (("CALL add_one(?, ?)", [1]), "Second argument should be a tuple or a dictionary"),
            (("CALL add_one(?, ?)", (1, None, 3)), "Too many parameters: 3 values for 2 parameter markers"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertRaisesError(0, text, self.cursor.callproc, *args)

    def test_a_long_output_is_read_again_whole(self):
        # 200 pairs do not fit the buffer made for 200 UTF-16 units.
        long = "\U0001F600" * 100
        self.assertEqual((long, long + long), self.cursor.callproc("CALL echo_text(?, ?)", (long, None)))

    def test_text_outputs_read_back_what_was_written(self):
        # echo_varchar sends s twice through a VARCHAR output and the
        # INOUT u back as it came; echo_text does the same through
        # NVARCHAR. Every str comes back equal whatever its characters.
        texts = [("ascii", "abc"), ("latin-1", "caf\u00e9 \u00ff"), ("bmp", "a\u20acb \u4e2d\uffee"),
                 ("non-bmp", "a\U0001F600b\U00010000\U0010FFFF"), ("empty", "")]
        for name, text in texts:
            with self.subTest(text=name):
                self.assertEqual((text, text * 2, text),
                                 self.cursor.callproc("CALL echo_varchar(?, ?, ?)", (text, None, text)))
                self.assertEqual((text, text * 2), self.cursor.callproc("CALL echo_text(?, ?)", (text, None)))

    def test_a_bytes_inout_varchar_is_read_back_as_its_latin1_text(self):
        sent = bytes(range(0x20, 0x7F)) + b"\xa0\xe9\xff"
        self.assertEqual(sent.decode("latin-1"),
                         self.cursor.callproc("CALL echo_varchar(?, ?, ?)", ("x", None, sent))[2])

    def test_an_inout_value_is_sent_whole(self):
        # The value goes whole, however long its parameter is declared: one
        # the server cannot take is its error, naming the length it got, and
        # one it takes comes back whole.
        varchar = "CALL echo_varchar(?, ?, ?)"
        self.assertRaisesError(274, "inserted value too large: 150 characters for VARCHAR(100)",
                               self.cursor.callproc, varchar, (None, None, "a" * 150))
        self.assertRaisesError(274, "inserted value too large: 101 characters for VARCHAR(100)",
                               self.cursor.callproc, varchar, (None, None, "\U0001F600" * 101))
        for value in ("a" + "\U0001F600" * 60, "\U0001F600" * 100, "\u00e9" * 100):
            with self.subTest(value=value[:3]):
                self.assertEqual(value, self.cursor.callproc(varchar, (None, None, value))[2])
        # NVARCHAR(40), and DECIMAL texts of more than 64 characters.
        types = "CALL echo_types(%s)" % ", ".join("?" * 20)
        cases = [(10, "\U0001F600" * 40, "\U0001F600" * 40), (5, b"0." + b"0" * 70 + b"1", D("1E-71")),
                 (5, D("1E-71"), D("1E-71")), (5, b"-1" + b"0" * 69, D("-1E+69")), (5, -2 ** 63, D(-2 ** 63))]
        for index, value, expected in cases:
            with self.subTest(parameter=index + 1, value=value):
                params = list(sent_types())
                params[index] = value
                self.assertEqual(expected, self.cursor.callproc(types, tuple(params))[index])
        self.assertRaisesError(274, "inserted value too large: 41 characters for NVARCHAR(40)", self.cursor.callproc,
                               types, tuple(sent_types()[:10]) + ("x" * 41,) + tuple(sent_types()[11:]))

    def test_an_inout_float_decimal_is_the_shortest_text_of_the_float(self):
        # The text that reads back as the same float, as the float given as
        # an IN parameter becomes: Python's repr and the IN path are the
        # oracles.
        self.table("floats_in", "k INTEGER, d DECIMAL")
        types = "CALL echo_types(%s)" % ", ".join("?" * 20)
        floats = (0.1, 1e-7, 1 / 3, 2.5, -0.3, 1e22, 123456789.123, 5e-324, 1.7976931348623157e308)
        for k, value in enumerate(floats):
            with self.subTest(value=value):
                params = list(sent_types())
                params[5] = value
                got = self.cursor.callproc(types, tuple(params))[5]
                self.assertEqual(D(repr(value)), got)
                self.cursor.execute("INSERT INTO floats_in VALUES (?, ?)", (k, value))
                self.assertEqual([(got,)], self.rows("SELECT d FROM floats_in WHERE k = %d" % k))

    def test_a_memoryview_inout_value_is_taken_as_its_bytes(self):
        cases = [("CALL echo_varchar(?, ?, ?)", 2, b"caf\xe9", 3),
                 ("CALL echo_clob(?, ?, ?)", 2, b"caf\xc3\xa9 \xff", 3),
                 ("CALL echo_types(%s)" % ", ".join("?" * 20), 5, b"12.5", 20),
                 ("CALL echo_types(%s)" % ", ".join("?" * 20), 11, b"\x00\xff", 20)]
        for sql, index, data, count in cases:
            with self.subTest(sql=sql[:20], parameter=index + 1):
                params = list(sent_types()) if count == 20 else ["x"] + [None] * (count - 1)
                params[index] = data
                from_bytes = self.cursor.callproc(sql, tuple(params))[index]
                params[index] = memoryview(data)
                self.assertEqual(from_bytes, self.cursor.callproc(sql, tuple(params))[index])

    def test_a_long_varchar_output_is_read_again_whole(self):
        # 200 pairs do not fit the buffer made for 200 UTF-16 units.
        long = "\U0001F600" * 100
        self.assertEqual(long + long, self.cursor.callproc("CALL echo_varchar(?, ?, ?)", (long, None, "u"))[1])

    def test_result_sets_and_nextset(self):
        self.cursor.callproc("CALL result_sets(?, ?)", (3, None))
        seen = []
        while True:
            rows = []
            row = self.cursor.fetchone()
            while row is not None:
                rows.append(row[0])
                row = self.cursor.fetchone()
            seen.append(rows)
            if self.cursor.nextset() is None:
                break
        self.assertEqual([[1], [1, 2], [1, 2, 3]], seen)

    def test_nextset_follows_a_call_whose_prepare_was_answered_with_a_warning(self):
        # A str text prepared with a warning is not kept for the next call,
        # yet its results are the prepared statement's; the plain statement
        # still holds those of a direct execution before.
        session = max(s["session"] for s in self.server.sessions())
        for text in ("CALL result_sets(?, ?)", b"CALL result_sets(?, ?)"):
            with self.subTest(text=text):
                self.cursor.execute("CALL result_sets(3, NULL)")
                self.server.fault("warning_only", session=session, message_type=3)
                self.cursor.callproc(text, (2, None))
                self.assertTrue(self.cursor.haswarning())
                self.assertEqual((1, "set 1"), self.cursor.fetchone())
                self.assertTrue(self.cursor.nextset())
                self.assertEqual([(1, "set 2"), (2, "set 2")], [self.cursor.fetchone(), self.cursor.fetchone()])
                self.assertIsNone(self.cursor.nextset())

    def test_nextset_after_a_refused_call_leaves_the_earlier_results_behind(self):
        for bad in ((object(), None), (2 ** 70, None)):
            with self.subTest(value=bad[0]):
                self.cursor.execute("CALL result_sets(3, NULL)")
                self.assertRaises(dirodiru.Error, self.cursor.callproc, "CALL result_sets(?, ?)", bad)
                self.assertIsNone(self.cursor.nextset())
                self.assertIsNone(self.cursor.fetchone())


if __name__ == "__main__":
    unittest.main()
