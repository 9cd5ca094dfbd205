"""What the module's unittest files share: the loopback test server and
connections to it."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "server"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))

import application_locale  # noqa: E402

# Set before the module is loaded, as an application's start would.
application_locale.adopt()

import handshake  # noqa: E402
import harness  # noqa: E402
import dirodiru  # noqa: E402


def all_rows(cursor):
    """The rows of the cursor's result set that are left, fetched one by one."""
    rows = []
    row = cursor.fetchone()
    while row is not None:
        rows.append(row)
        row = cursor.fetchone()
    return rows


# The connect property that lets a cursor read rows value by value
# (ValueByValue).
SCROLLABLE = {"SCROLLABLERESULT": "TRUE"}


class ValueByValue:
    """A cursor of a connection with SCROLLABLE whose fetchone reads each
    row value by value, as fetchone reads a row reached by a scroll: the
    query runs scrollable, and each row is reached by relative(1) (from
    before the first row, row 1) and then read. The rest is the cursor's."""

    def __init__(self, cursor):
        self._cursor = cursor

    def execute(self, sql, *parameters):
        return self._cursor.execute(sql, *parameters, scrollable=True)

    def fetchone(self, *args, **kwargs):
        if self._cursor.relative(1) is None:
            return None
        return self._cursor.fetchone(*args, **kwargs)

    def __getattr__(self, name):
        return getattr(self._cursor, name)


def reading(cursor, row_read):
    """cursor itself, whose fetchone reads the rows it moves to by next()
    through the whole-row read (row_read), or the same cursor reading value
    by value (ValueByValue; its connection needs SCROLLABLE)."""
    return cursor if row_read else ValueByValue(cursor)


class ServerTestCase(unittest.TestCase):
    """One loopback server per test class; connect() opens a connection to
    it that is closed after the test."""

    server_ports = 1

    @classmethod
    def setUpClass(cls):
        cls.server = harness.TestServer(ports=cls.server_ports).start()
        cls.address = "127.0.0.1:%d" % cls.server.ports[0]

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def connect(self, properties=None, user=None, password=None):
        connection = dirodiru.connect(self.address, "KELDOR",
                                      self.server.user if user is None else user,
                                      self.server.password if password is None else password,
                                      properties)
        self.addCleanup(self._close_quietly, connection)
        return connection

    @staticmethod
    def _close_quietly(connection):
        try:
            connection.close()
        except dirodiru.Error:
            pass  # closed by the test already

    def assertRaisesError(self, code, text, call, *args, **kwargs):
        """call raises dirodiru.Error with (code, text); text None: any."""
        with self.assertRaises(dirodiru.Error) as caught:
            call(*args, **kwargs)
        self.assertEqual(code, caught.exception.args[0], caught.exception.args)
        if text is not None:
            self.assertEqual(text, caught.exception.args[1])
        return caught.exception

    def last_requests(self, message_type_name):
        return [r["request"] for r in self.server.requests()
                if r["request"]["segments"][0].get("message_type_name") == message_type_name]


class CursorTestCase(ServerTestCase):
    """A connection and a cursor per test; the connection has the connect
    properties of connect_properties."""

    connect_properties = None

    def setUp(self):
        # A test that ends early leaves no fault behind for the next one.
        self.addCleanup(self.server.control, "clear_faults")
        self.connection = self.connect(self.connect_properties)
        self.cursor = self.connection.cursor()

    def table(self, name, columns):
        """A fresh table name(columns)."""
        self.cursor.execute("DROP TABLE IF EXISTS %s" % name)
        self.cursor.execute("CREATE TABLE %s (%s)" % (name, columns))
        return name

    def rows(self, sql):
        """All rows of a query, fetched one by one."""
        self.cursor.execute(sql)
        return all_rows(self.cursor)
