"""What the module stores and reads under a lost session, hostile input
and concurrent cursors: a write whose reply is lost is reported and never sent
again, a fetch on a lost session is an error and no short result, values
out of range, lone surrogates and NUL characters are refused or stored
exactly, and threads on one connection store exactly their rows."""

import contextlib
import decimal
import threading
import unittest

from dirodiru_testing import CursorTestCase, dirodiru

D = decimal.Decimal

EXECUTE_DIRECT = 2
EXECUTE = 13
COMMIT = 67
FETCH_NEXT = 71


class LostSessionTest(CursorTestCase):
    def setUp(self):
        # A test that ends early leaves no fault behind for the next one.
        self.addCleanup(self.server.control, "clear_faults")
        self.connection = self.connect({"RECONNECT": "TRUE"})
        self.cursor = self.connection.cursor()

    def session_of(self, cursor):
        """The server's number of the session a cursor runs on, found by a marked query."""
        marker = "marker %d" % id(cursor)
        cursor.execute("SELECT '%s'" % marker)
        return [e["session"] for e in self.server.log()
                if e["type"] == "request" and marker in str(e)][-1]

    def sends_of(self, text):
        return sum(1 for r in self.server.requests() if text in str(r))

    def lose_reply(self, cursor, message_type, executed=False):
        """The server reads the session's next request of this type and closes:
        before running it, or after running it without sending the reply."""
        action, spec = ("truncate", {"bytes": 0}) if executed else ("close_after_read", {})
        self.server.fault(action, session=self.session_of(cursor), message_type=message_type, **spec)

    def count_in_a_fresh_session(self, table):
        connection = self.connect()
        cursor = connection.cursor()
        cursor.execute("SELECT COUNT(*) FROM %s" % table)
        count = cursor.fetchone()[0]
        connection.close()
        return count

    def test_a_lost_reply_of_an_auto_committed_insert_is_reported_and_never_resent(self):
        cases = (
            ("direct", "INSERT INTO lost_direct VALUES (41)", None, EXECUTE_DIRECT),
            ("prepared", "INSERT INTO lost_prepared VALUES (?)", (42,), EXECUTE),
        )
        for name, sql, parameters, message_type in cases:
            for executed in (False, True):
                with self.subTest(name, executed=executed):
                    table = self.table("lost_" + name, "a INTEGER")
                    self.connection.setautocommit(True)
                    self.server.clear_log()
                    self.lose_reply(self.cursor, message_type, executed)
                    with self.assertRaises(dirodiru.Error) as caught:
                        if parameters is None:
                            self.cursor.execute(sql)
                        else:
                            self.cursor.execute(sql, parameters)
                    self.assertEqual(-10807, caught.exception.args[0], caught.exception.args)
                    self.assertEqual(1, self.sends_of(sql), self.server.requests())
                    self.assertEqual(int(executed), self.count_in_a_fresh_session(table))

    def test_a_lost_reply_of_a_commit_is_reported_and_neither_is_resent(self):
        for executed in (False, True):
            with self.subTest(executed=executed):
                table = self.table("lost_commit", "a INTEGER")
                self.connection.setautocommit(False)
                self.connection.commit()
                insert = "INSERT INTO lost_commit VALUES (43)"
                self.server.clear_log()
                self.cursor.execute(insert)
                self.lose_reply(self.cursor, COMMIT, executed)
                with self.assertRaises(dirodiru.Error) as caught:
                    self.connection.commit()
                self.assertEqual(-10807, caught.exception.args[0], caught.exception.args)
                self.assertEqual(1, self.sends_of(insert), self.server.requests())
                self.assertEqual(1, len(self.last_requests("Commit")))
                self.assertEqual(int(executed), self.count_in_a_fresh_session(table))

    def test_a_failed_reconnect_keeps_the_autocommit_setting(self):
        self.table("kept_autocommit", "a INTEGER")
        self.connection.setautocommit(True)
        # The session goes, and the first new one is refused at its handshake.
        self.server.fault("close_before_read", session=self.session_of(self.cursor))
        self.server.fault("close_before_read", nth=0)
        with self.assertRaises(dirodiru.Error) as caught:
            self.cursor.execute("INSERT INTO kept_autocommit VALUES (1)")
        self.assertEqual(-10807, caught.exception.args[0], caught.exception.args)
        self.assertFalse(self.connection.checkconnection())
        self.assertTrue(self.connection.getautocommit())

    def test_a_session_lost_during_a_fetch_is_an_error(self):
        for reconnect in ("TRUE", "FALSE"):
            with self.subTest(reconnect=reconnect):
                connection = self.connect({"RECONNECT": reconnect})
                cursor = connection.cursor()
                cursor.execute("DROP TABLE IF EXISTS fetched")
                cursor.execute("CREATE TABLE fetched (a INTEGER)")
                cursor.executemany("INSERT INTO fetched VALUES (?)", tuple((i,) for i in range(500)))
                connection.commit()
                cursor.setfetchsize(10)
                cursor.execute("SELECT a FROM fetched ORDER BY a")
                got = [cursor.fetchone() for _ in range(5)]
                self.assertEqual([(i,) for i in range(5)], got)
                self.lose_reply(connection.cursor(), FETCH_NEXT)
                with self.assertRaises(dirodiru.Error):
                    while cursor.fetchone() is not None:
                        pass


class DamagedReplyTest(CursorTestCase):
    """A reply whose structure was changed on the way gives an error or the
    values stored, never other values: the rows inserted are the oracle."""

    PREPARE = 3

    def damage_next(self, message_type, action, **spec):
        self.server.fault(action, session=self.server_request()[0], message_type=message_type, **spec)

    @contextlib.contextmanager
    def next_damaged(self, message_type, action, **spec):
        """damage_next for the block only. A request that a shortage kept
        from being sent leaves the damage armed on the session, where it
        would strike the request of a later case: the session goes then."""
        session, marked = self.server_request()
        self.server.fault(action, session=session, message_type=message_type, **spec)
        try:
            yield
        finally:
            if not any(e["type"] == "event" and e.get("event") == "fault" and e.get("session") == session
                       and e.get("request", 0) > marked for e in self.server.log()):
                self.connection.close()
                self.connection = self.connect()
                self.cursor = self.connection.cursor()

    def server_request(self):
        """The server's numbers of the session and of its latest request, found by a marked query."""
        marker = "session marker %d" % id(self)
        self.connection.cursor().execute("SELECT '%s'" % marker)
        marked = [e for e in self.server.log() if e["type"] == "request" and marker in str(e)][-1]
        return marked["session"], marked["number"]

    def test_a_fetch_reply_counting_a_row_less_than_it_holds_is_refused(self):
        self.table("counted", "a INTEGER")
        self.cursor.executemany("INSERT INTO counted VALUES (?)", tuple((i,) for i in range(40)))
        self.connection.commit()
        self.cursor.setfetchsize(10)
        self.cursor.execute("SELECT a FROM counted ORDER BY a")
        got = [self.cursor.fetchone() for _ in range(10)]
        self.damage_next(FETCH_NEXT, "miscount_part", kind=5, count=9)
        with self.assertRaises(dirodiru.Error) as caught:
            while True:
                row = self.cursor.fetchone()
                if row is None:
                    break
                got.append(row)
        self.assertEqual(-10905, caught.exception.args[0], caught.exception.args)
        # Every row handed out before the error is the one stored there.
        self.assertLess(len(got), 40)
        self.assertEqual([(i,) for i in range(len(got))], got)

    def test_a_streamed_executemany_whose_counts_are_cut_short_is_refused(self):
        self.table("streamed_counts", "a INTEGER")
        self.connection.setautocommit(False)
        self.damage_next(EXECUTE, "truncate_part", kind=12, length=4)
        with self.assertRaises(dirodiru.Error) as caught:
            self.cursor.executemany("INSERT INTO streamed_counts VALUES (?)", tuple((i,) for i in range(7)))
        self.assertEqual(-10915, caught.exception.args[0], caught.exception.args)

    def test_an_executemany_reply_without_its_row_counts_is_a_damaged_reply(self):
        # No error came before: the reply is at fault, not the caller's rows,
        # whichever way the rows travel (one request a batch with autocommit,
        # the streams without; a LOB column).
        self.table("uncounted", "a INTEGER, b BLOB")
        rows = {"INTEGER": tuple((i, None) for i in range(5)), "BLOB": tuple((i, b"x" * i) for i in range(5))}
        for autocommit in (True, False):
            for column, values in rows.items():
                for action, spec in (("drop_part", {}), ("retype_part", {"to": 41})):
                    with self.subTest(autocommit=autocommit, column=column, action=action):
                        self.connection.setautocommit(autocommit)
                        with self.next_damaged(EXECUTE, action, kind=12, **spec):
                            self.assertRaisesError(-10905, "Invalid reply packet structure", self.cursor.executemany,
                                                   "INSERT INTO uncounted VALUES (?, ?)", values)
                        self.connection.rollback()
        self.cursor.executemany("INSERT INTO uncounted VALUES (?, ?)", ((7, b"seven"),))
        self.connection.commit()
        self.assertIn((7, b"seven"), self.rows("SELECT a, b FROM uncounted"))

    def test_a_prepare_reply_without_its_statement_id_is_refused(self):
        # Without its id a reply answers another request (a closed result
        # set's has no part at all): its descriptions are not this text's.
        self.table("unprepared", "a INTEGER, b INTEGER, c INTEGER")
        insert = "INSERT INTO unprepared VALUES (?, ?, ?)"
        for action, spec in (("drop_part", {"kind": 10}), ("empty_reply", {})):
            with self.subTest(action):
                with self.next_damaged(self.PREPARE, action, **spec):
                    self.assertRaisesError(-10905, "Invalid reply packet structure",
                                           self.cursor.execute, insert, (1, 2, 3))
        self.cursor.execute(insert, (4, 5, 6))
        self.assertEqual([(4, 5, 6)], self.rows("SELECT a, b, c FROM unprepared"))

    def test_an_unknown_parameter_mode_is_refused(self):
        self.table("modes", "a INTEGER")
        self.damage_next(self.PREPARE, "corrupt_part", kind=47, offset=2, hex="03")
        with self.assertRaises(dirodiru.Error) as caught:
            self.cursor.execute("INSERT INTO modes VALUES (?)", (42,))
        self.assertEqual(-10905, caught.exception.args[0], caught.exception.args)


class HostileValuesTest(CursorTestCase):
    """Each value is refused with the module's error or read back equal."""

    def assertRefusedOrExact(self, table, column, value, expected=None):
        expected = value if expected is None else expected
        self.cursor.execute("DELETE FROM %s" % table)
        try:
            self.cursor.execute("INSERT INTO %s (%s) VALUES (?)" % (table, column), (value,))
        except dirodiru.Error:
            self.assertEqual([], self.rows("SELECT %s FROM %s" % (column, table)))
            return
        self.assertEqual([(expected,)], self.rows("SELECT %s FROM %s" % (column, table)))

    def test_numbers_beyond_the_column_type(self):
        table = self.table("ranges", "t TINYINT, s SMALLINT, i INTEGER, b BIGINT, d DECIMAL(5,2)")
        cases = (
            ("t", 256), ("t", -1), ("s", 2 ** 15), ("s", -2 ** 15 - 1),
            ("i", 2 ** 31), ("i", -2 ** 31 - 1), ("i", 2 ** 40),
            ("b", 2 ** 63 - 1), ("b", -2 ** 63),
            ("d", D("1234.5")), ("d", D("999.99")), ("d", D("-999.99")), ("d", D("1E+40")),
            ("d", D("Infinity")), ("d", D("NaN")),
        )
        for column, value in cases:
            with self.subTest(column=column, value=value):
                self.assertRefusedOrExact(table, column, value)
        for column, value in (("b", 2 ** 63), ("b", -2 ** 63 - 1)):
            with self.subTest(column=column, value=value):
                with self.assertRaises(dirodiru.Error):
                    self.cursor.execute("INSERT INTO ranges (%s) VALUES (?)" % column, (value,))

    def test_lone_surrogates_and_nul_characters_in_strings(self):
        table = self.table("texts", "v VARCHAR(20), n NVARCHAR(20)")
        cases = ("a\x00b", "\x00", "a\ud800b", "\udfff", "\ud800", "x\u00e4\x00y")
        for column in ("v", "n"):
            for value in cases + (("x\U0001F600\x00y",) if column == "n" else ()):
                with self.subTest(column=column, value=ascii(value)):
                    self.assertRefusedOrExact(table, column, value)
            with self.subTest(column=column, value="bytes"):
                self.assertRefusedOrExact(table, column, b"a\x00b", "a\x00b")


class NulInTextsTest(CursorTestCase):
    """A NUL would end the text on its way: a statement, user, password or
    connect property holding one is refused before anything is sent, never
    run or tried in a shorter form."""

    def count_in_a_fresh_session(self, table):
        cursor = self.connect().cursor()
        cursor.execute("SELECT COUNT(*) FROM %s" % table)
        return cursor.fetchone()[0]

    def test_a_statement_with_a_nul_is_refused_and_runs_no_shorter_text(self):
        table = self.table("nul_rows", "k INTEGER")
        self.cursor.executemany("INSERT INTO nul_rows VALUES (?)", tuple((k,) for k in range(1, 9)))
        self.connection.commit()
        message = "SQL command must not contain a NUL character"
        cases = (
            ("direct", lambda: self.cursor.execute("DELETE FROM nul_rows\x00 WHERE k = 5")),
            ("direct bytes", lambda: self.cursor.execute(b"DELETE FROM nul_rows\x00 WHERE k = 5")),
            ("direct non-ASCII", lambda: self.cursor.execute("DELETE FROM nul_rows\x00 WHERE k = 5 -- \u00e4")),
            ("prepared", lambda: self.cursor.execute("DELETE FROM nul_rows\x00 WHERE k = ?", (5,))),
            ("prepared bytes", lambda: self.cursor.execute(b"DELETE FROM nul_rows\x00 WHERE k = ?", (5,))),
            ("executemany", lambda: self.cursor.executemany("DELETE FROM nul_rows\x00 WHERE k = ?", ((5,), (6,)))),
        )
        for name, call in cases:
            for autocommit in (True, False):
                with self.subTest(name, autocommit=autocommit):
                    self.connection.setautocommit(autocommit)
                    self.server.clear_log()
                    self.assertRaisesError(-10602, message, call)
                    self.assertEqual([], [r for r in self.server.requests() if "nul_rows" in str(r)])
                    self.connection.commit()
                    self.assertEqual(8, self.count_in_a_fresh_session(table))
        # The cursor and the connection go on working.
        self.cursor.execute("DELETE FROM nul_rows WHERE k = 5")
        self.connection.commit()
        self.assertEqual(7, self.count_in_a_fresh_session(table))

    def test_logon_data_and_connect_properties_with_a_nul_are_refused(self):
        user, password = "NULTEST", "secret"
        self.server.add_user(user, password)
        self.connect(user=user, password=password).close()
        cases = (
            # Each would log on as the text before its NUL.
            (user + "\x00X", password, None, -10602, "User name must not contain a NUL character"),
            ((user + "\x00X").encode(), password, None, -10602, "User name must not contain a NUL character"),
            (user, password + "\x00X", None, -10602, "Password must not contain a NUL character"),
            (user, (password + "\x00X").encode(), None, -10602, "Password must not contain a NUL character"),
            (user, password, {"ENCRYPT": "FALSE\x00TRUE"}, 0,
             "Connect property value must not contain a NUL character"),
            (user, password, {"APPLICATION": b"a\x00b"}, 0,
             "Connect property value must not contain a NUL character"),
            (user, password, {"APPLICATION\x00X": "a"}, 0,
             "Connect property name must not contain a NUL character"),
            (user, password, {b"APPLICATION\x00X": "a"}, 0,
             "Connect property name must not contain a NUL character"),
        )
        for user_, password_, properties, code, text in cases:
            with self.subTest(user=user_, password=password_, properties=properties):
                self.server.clear_log()
                self.assertRaisesError(code, text, dirodiru.connect, self.address, "KELDOR",
                                       user_, password_, properties)
                self.assertEqual([], self.server.requests())


class SharedConnectionTest(CursorTestCase):
    def test_four_threads_on_one_connection_store_exactly_their_rows(self):
        threads, rows_each, chunk = 4, 300, 50
        sent = {t: [(t, k, "thread %d row %d \u00e4" % (t, k)) for k in range(rows_each)]
                for t in range(threads)}
        self.table("shared", "t INTEGER, k INTEGER, v NVARCHAR(40)")
        self.connection.commit()
        # One transaction over all threads, committed at the end.
        errors = []
        start = threading.Barrier(threads)

        def write(t):
            cursor = self.connection.cursor()
            try:
                start.wait()
                for first in range(0, rows_each, chunk):
                    cursor.executemany("INSERT INTO shared VALUES (?, ?, ?)",
                                       tuple(sent[t][first:first + chunk]))
            except BaseException as error:  # reported by the main thread
                errors.append(error)

        workers = [threading.Thread(target=write, args=(t,)) for t in range(threads)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        self.assertEqual([], errors)
        self.connection.commit()
        expected = sorted(row for rows in sent.values() for row in rows)
        self.assertEqual(expected, self.rows("SELECT t, k, v FROM shared ORDER BY t, k"))


if __name__ == "__main__":
    unittest.main()
