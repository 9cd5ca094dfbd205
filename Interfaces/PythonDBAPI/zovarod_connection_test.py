"""connect and the connection object against the loopback test server."""

import datetime
import decimal
import sys
import threading
import time
import unittest

from dirodiru_testing import ServerTestCase, application_locale, dirodiru


class ConnectTest(ServerTestCase):
    def test_connect_and_close(self):
        c = self.connect()
        self.assertEqual("dirodiru.Connection", type(c).__module__ + "." + type(c).__name__)
        self.assertTrue(c.checkconnection())
        self.assertIsNone(c.close())
        self.assertFalse(c.checkconnection())

    def test_logon_data_as_str_or_bytes(self):
        self.server.add_user("ÄRGER", "pässword")
        for user, password in [("ÄRGER", "pässword"),
                               ("ÄRGER".encode("utf-8"), "pässword".encode("utf-8"))]:
            with self.subTest(user=user):
                self.connect(user=user, password=password)

    def test_argument_checks(self):
        address, user, password = self.address, self.server.user, self.server.password
        cases = [
            ((address, "KELDOR", None, password, None), "'user' argument must be a string."),
            ((address, "KELDOR", 7, password, None), "'user' argument must be a string."),
            ((address, "KELDOR", user, None, None), "'password' argument must be a string."),
            ((address, "KELDOR", user, 1.5, None), "'password' argument must be a string."),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertRaisesError(0, text, dirodiru.connect, *args)
        with self.assertRaises(TypeError):
            dirodiru.connect(address, "KELDOR", user, password)

    def test_a_wrong_password_raises_the_server_error(self):
        with self.assertRaises(dirodiru.Error) as caught:
            dirodiru.connect(self.address, "KELDOR", self.server.user, "wrong", None)
        code, text = caught.exception.args
        self.assertNotEqual(0, code)
        self.assertIsInstance(text, str)
        self.assertNotEqual("", text)
        self.assertEqual(code, dirodiru.Error.errorcode)

    def test_property_keys_are_upper_cased_and_values_checked(self):
        c = self.connect({"application": "props test", "compatiblemetadata": None})
        self.assertTrue(c.checkconnection())
        # A value without a string form fails with Python's own error.
        with self.assertRaises(TypeError):
            dirodiru.connect(self.address, "KELDOR", self.server.user, self.server.password,
                             {"APPLICATION": 1})
        # Not a mapping: Python's error.
        with self.assertRaises(Exception) as caught:
            dirodiru.connect(self.address, "KELDOR", self.server.user, self.server.password, [1])
        self.assertNotIsInstance(caught.exception, dirodiru.Error)

    def test_a_key_that_is_no_text_or_empty_raises_instead_of_dropping_later_keys(self):
        for properties in [{1: "x", "ENCRYPT": "1"}, {"": "x", "ENCRYPT": "1"},
                           {b"": "x"}, {(1,): "x"}]:
            with self.subTest(properties=properties):
                self.assertRaisesError(0, "Connect property keys must be non-empty strings",
                                       dirodiru.connect, self.address, "KELDOR",
                                       self.server.user, self.server.password, properties)

    def test_reference_counts_of_the_arguments_stay(self):
        user, password = "".join([self.server.user]), "".join([self.server.password])
        properties = {"APPLICATION": "refcounts"}
        before = [sys.getrefcount(o) for o in (user, password, properties)]
        for _ in range(3):
            dirodiru.connect(self.address, "KELDOR", user, password, properties).close()
            with self.assertRaises(dirodiru.Error):
                dirodiru.connect(self.address, "KELDOR", user, "wrong", properties)
        self.assertEqual(before, [sys.getrefcount(o) for o in (user, password, properties)])

    def test_an_applications_hostile_locale_changes_no_property_nor_value(self):
        """Turkish case rules, a decimal comma and grouping, set by the
        application: the keys still name their properties ("isolationlevel"
        upper-cased is ISOLATIONLEVEL, not ISOLATIONLEVEL with dotted capitals)
        and every value reads as in the C locale."""
        if not application_locale.have_hostile():
            self.skipTest("the hostile locale could not be made with localedef")

        def run():
            c = self.connect({"isolationlevel": "2", "application": "hostile"})
            cursor = c.cursor()
            cursor.execute("DROP TABLE IF EXISTS hostile_values")
            cursor.execute("CREATE TABLE hostile_values (d DOUBLE, r REAL, n DECIMAL(12,3), t TIMESTAMP, v VARCHAR(20))")
            cursor.execute("INSERT INTO hostile_values VALUES (?, ?, ?, ?, ?)",
                           (1234.5, -0.25, decimal.Decimal("1234567.891"),
                            datetime.datetime(1999, 12, 31, 23, 59, 58, 500000), "Iİıi"))
            cursor.execute("INSERT INTO hostile_values VALUES (0.125, 1.5, 0.5, '2000-01-01 00:00:00', '1.234,5')")
            cursor.execute("SELECT d, r, n, t, v FROM hostile_values")
            seen = c.getproperty("ISOLATIONLEVEL"), cursor.fetchone(), cursor.fetchone()
            c.commit()
            c.close()
            return seen

        with application_locale.neutral():
            neutral = run()
        with application_locale.hostile():
            hostile = run()
        self.assertEqual("2", neutral[0])
        self.assertEqual(decimal.Decimal("1234567.891"), neutral[1][2])
        self.assertEqual(neutral, hostile)

    def test_currentschema_names_the_schema_as_the_server_reads_names(self):
        owner = self.connect({"CURRENTSCHEMA": "MYSCHEMA"})
        cursor = owner.cursor()
        cursor.execute("CREATE TABLE MYSCHEMA.SCHEMA_PROBE (A INTEGER)")
        cursor.execute("INSERT INTO SCHEMA_PROBE VALUES (7)")
        owner.commit()
        # A plain name is folded to upper case; a delimited one keeps its case.
        for schema, rows in [("myschema", [(7,)]), ("MySchema", [(7,)]), ('"MYSCHEMA"', [(7,)]),
                             ('"myschema"', None)]:
            with self.subTest(schema=schema):
                cursor = self.connect({"CURRENTSCHEMA": schema}).cursor()
                if rows is None:
                    self.assertRaisesError(259, None, cursor.execute, "SELECT A FROM SCHEMA_PROBE")
                    continue
                cursor.execute("SELECT A FROM SCHEMA_PROBE")
                self.assertEqual(rows, [cursor.fetchone()])
                self.assertIsNone(cursor.fetchone())


class ConnectionMethodsTest(ServerTestCase):
    def test_commit_rollback_and_autocommit(self):
        c = self.connect()
        self.assertIsNone(c.setautocommit(False))
        self.assertFalse(c.getautocommit())
        self.server.clear_log()
        self.assertIsNone(c.commit())
        self.assertIsNone(c.rollback())
        self.assertEqual(1, len(self.last_requests("Commit")))
        self.assertEqual(1, len(self.last_requests("Rollback")))
        c.setautocommit(True)
        self.assertTrue(c.getautocommit())
        with self.assertRaises(TypeError):
            c.setautocommit("yes")

    def test_a_commit_or_rollback_answered_with_a_warning_succeeds(self):
        """A warning is no failure: the transaction ended as asked, which a
        second connection's count shows."""
        for end, message_type, committed in (("commit", 67, 1), ("rollback", 68, 0)):
            with self.subTest(end):
                c = self.connect()
                cursor = c.cursor()
                cursor.execute("DROP TABLE IF EXISTS warned_end")
                cursor.execute("CREATE TABLE warned_end (a INTEGER)")
                c.setautocommit(False)
                marker = "warned end %s" % end
                cursor.execute("SELECT '%s'" % marker)
                session = [e["session"] for e in self.server.log()
                           if e["type"] == "request" and marker in str(e)][-1]
                cursor.execute("INSERT INTO warned_end VALUES (1)")
                self.server.fault("warning_only", session=session, message_type=message_type)
                self.assertIsNone(getattr(c, end)())
                self.assertTrue(any(e.get("action") == "warning_only" for e in self.server.log()))
                other = self.connect().cursor()
                other.execute("SELECT COUNT(*) FROM warned_end")
                self.assertEqual((committed,), other.fetchone())

    def test_methods_after_close_raise_the_connection_error(self):
        c = self.connect()
        c.close()
        for method in (c.commit, c.rollback):
            with self.subTest(method=method.__name__):
                self.assertRaisesError(-10821, "Session not connected", method)
        self.assertFalse(c.cancel())
        self.assertRaisesError(0, "Cannot create a cursor: the connection is closed", c.cursor)

    def test_cancel_without_a_running_request_is_false(self):
        self.assertFalse(self.connect().cancel())

    def test_setclientinfo_values_reach_the_server(self):
        c = self.connect()
        # A memoryview gives the bytes it shows, contiguous or not.
        cases = [("APPLICATION", "app ä", "app ä"),
                 (b"APPLICATIONUSER", b"raw", "raw"),
                 ("APPLICATIONVERSION", memoryview(b"a-b-c")[::2], "abc"),
                 ("APPLICATIONSOURCE", memoryview(b"abc")[3::2], "")]
        for key, value, _ in cases:
            self.assertIsNone(c.setclientinfo(key, value))
        self.server.clear_log()
        c.commit()
        sent = {}
        for part in self.last_requests("Commit")[0]["segments"][0]["parts"]:
            if part["kind_name"] == "ClientInfo":
                sent.update(dict(part["properties"]))
        for key, _, expected in cases:
            key = key.decode() if isinstance(key, bytes) else key
            self.assertEqual(expected, sent.get(key), sent)
        self.assertIsNone(c.setclientinfo("APPLICATION", None))
        # A memoryview passes its bytes as CESU-8; the view is let go again.
        view = memoryview(b"view")
        self.assertIsNone(c.setclientinfo("APPLICATIONSOURCE", view))
        view.release()

    def test_setclientinfo_and_getproperty_check_their_arguments(self):
        c = self.connect()
        for key in ("schlüssel", 7, None):
            with self.subTest(key=key):
                self.assertRaisesError(0, "The key must be ASCII", c.setclientinfo, key, "v")
                self.assertRaisesError(0, "The key must be ASCII", c.getproperty, key)
        self.assertRaisesError(0, "The value must be a string, bytes, a memoryview or None",
                               c.setclientinfo, "APPLICATION", 12)

    def test_getproperty_reads_the_connection_features(self):
        c = self.connect()
        self.assertEqual(self.address, c.getproperty("CURRENTLYCONNECTEDSERVER"))
        self.assertEqual(self.address, c.getproperty(b"CURRENTLYCONNECTEDSERVER"))
        self.assertIsNone(c.getproperty("NO SUCH FEATURE"))

    def test_a_cancel_answered_with_a_warning_was_accepted(self):
        c = self.connect()
        cursor = c.cursor()
        cursor.execute("SELECT 'busy session'")
        session = [e["session"] for e in self.server.log()
                   if e["type"] == "request" and "busy session" in str(e)][-1]
        self.server.fault("delay", seconds=2.0, session=session, message_type=2)
        worker = threading.Thread(target=cursor.execute, args=("SELECT 1",))
        worker.start()
        self.addCleanup(worker.join)
        time.sleep(0.5)  # the query waits for its delayed reply
        # The cancel's own session answers the cancel text with a warning.
        self.server.fault("warning_only", message_type=2)
        self.assertTrue(c.cancel())
        worker.join()
        self.assertTrue(any("ALTER SYSTEM CANCEL SESSION" in str(r) for r in self.server.requests()))

    def test_the_interpreter_lock_is_given_up_while_a_request_waits(self):
        self.server.fault("delay", seconds=1.0, message_type=67)
        c = self.connect()
        done = []
        worker = threading.Thread(target=lambda: done.append(c.commit()))
        started = time.monotonic()
        worker.start()
        spins = 0
        while worker.is_alive():
            spins += 1
        worker.join()
        self.assertGreaterEqual(time.monotonic() - started, 0.9)
        self.assertGreater(spins, 1000)
        self.assertEqual([None], done)


if __name__ == "__main__":
    unittest.main()
