#!/usr/bin/python3
"""One realistic client session through the hostile proxy, run under the
sanitizers by hostile_replies.py:

    session.py HOST:PORT USER TAG   (the password in KELDOR_HOSTILE_PASSWORD)

Logon; a table of every type filled by executemany and selected over
several fetches; LOB reads and finds; a prepared statement executed twice;
a procedure with outputs and several result sets; commit. Each step runs on
even when one before it failed, so that a damaged reply is followed by more
work on the same connection. An error of the module (dirodiru.Error and its
subclasses) is an expected outcome; any other exception is printed on a line
starting "UNEXPECTED" for the driver to report. Exit status 0 when the
session ran to its end.

Every value the session reads (rows, descriptions, output parameters, LOB
contents, row counts, executemany's statuses) is printed on a line starting
"value", in the order read, for the driver's result oracle; the values do
not depend on the run (the tag names only the tables).
"""

import hashlib

import datetime
import decimal
import os
import sys
import traceback

import dirodiru
from clients import CONNECT_PROPERTIES

D = decimal.Decimal

COLUMNS = ("k INTEGER", "a1 TINYINT", "a2 SMALLINT", "a3 BIGINT", "a4 DECIMAL(18,4)", "a5 REAL",
           "a6 DOUBLE", "a7 VARCHAR(20)", "a8 NVARCHAR(20)", "a9 VARBINARY(8)", "b1 DATE", "b2 TIME",
           "b3 LONGDATE", "b4 BOOLEAN", "b5 SECONDDATE", "b6 DAYDATE", "b7 SECONDTIME", "b8 TIMESTAMP",
           "b9 ALPHANUM(8)")
ROWS = 24
FETCH_SIZE = 5
BLOB = bytes((i * 131 + i // 256) % 256 for i in range(70000))
LONG_VALUE = 64   # longer values are shown by length and digest


def show(what, value):
    """One value read, as the line the driver compares."""
    print("value %s: %s" % (what, _shown(value)))


def _shown(value):
    if isinstance(value, (tuple, list)):
        return "(%s)" % ", ".join(_shown(item) for item in value)
    if isinstance(value, str) and len(value) > LONG_VALUE:
        # A lone surrogate half is a code unit the text holds as the server
        # sends it; it is shown, not taken for a fault of the session.
        value = value.encode("utf-8", "surrogatepass")
    if isinstance(value, (bytes, bytearray)) and len(value) > LONG_VALUE:
        return "%d bytes %s" % (len(value), hashlib.sha256(value).hexdigest()[:16])
    return repr(value)


def row(k):
    return (k, k % 256, -k, k * 2 ** 40, D("%d.1234" % k), 0.5 * k, 1e-300 * k, b"ascii %d" % k,
            "gr\u00fc\u00dfe %d \U0001F600" % k, bytes([k % 256, 0, 255]), datetime.date(2024, 2, k % 28 + 1),
            datetime.time(k % 24, 59, 58), datetime.datetime(1999, 12, 31, 23, 59, 59, k),
            k % 2 == 0, datetime.datetime(2000, 1, 1, 0, 0, k % 60), datetime.date(1970, 1, 1),
            datetime.time(0, 0, k % 60), datetime.datetime(2024, 1, 1, 1, 2, 3), "%05d" % k)


class Session:
    def __init__(self, address, user, password, tag):
        self.address, self.user, self.password = address, user, password
        self.table, self.lobs = "every_%s" % tag, "lobs_%s" % tag
        self.connection = self.cursor = None

    def logon(self):
        self.connection = dirodiru.connect(self.address, "KELDOR", self.user, self.password,
                                           CONNECT_PROPERTIES)
        self.connection.setautocommit(False)
        self.cursor = self.connection.cursor()

    def fill(self):
        self.cursor.execute("CREATE TABLE %s (%s)" % (self.table, ", ".join(COLUMNS)))
        markers = ", ".join("?" * len(COLUMNS))
        rows = tuple(row(k) for k in range(1, ROWS + 1)) + ((0,) + (None,) * (len(COLUMNS) - 1),)
        show("fill statuses", self.cursor.executemany("INSERT INTO %s VALUES (%s)" % (self.table, markers), rows))
        show("fill rows affected", self.cursor.get_rows_affected())

    def select(self):
        self.cursor.setfetchsize(FETCH_SIZE)
        self.cursor.execute("SELECT * FROM %s ORDER BY k" % self.table)
        show("select description", self.cursor.description())
        self.rows("select row")

    def rows(self, what, limit=None):
        """Fetches the result's rows (`limit` of them at most), each shown."""
        count = 0
        while limit is None or count < limit:
            fetched = self.cursor.fetchone()
            show(what, fetched)
            if fetched is None:
                break
            count += 1

    def lob_table(self):
        self.cursor.execute("CREATE TABLE %s (k INTEGER, b BLOB, c CLOB, n NCLOB)" % self.lobs)
        self.cursor.execute("INSERT INTO %s VALUES (1, X'%s', '%s', '%s')"
                            % (self.lobs, BLOB.hex(), "hello lob world " * 500, "gr\u00fc\u00dfe \U0001F600 " * 300))
        show("lob_table rows affected", self.cursor.get_rows_affected())
        self.cursor.execute("INSERT INTO %s VALUES (2, X'000102', 'x', NULL)" % self.lobs)
        show("lob_table rows affected", self.cursor.get_rows_affected())

    def lob_reads(self):
        self.cursor.execute("SELECT b, c, n FROM %s ORDER BY k" % self.lobs)
        first = self.cursor.fetchone(uselob=True)
        show("lob_reads first row", first is not None)
        if first is None:
            return
        blob, clob, nclob = first
        show("lob_reads blob", blob.read(1000))
        show("lob_reads blob", blob.read(size=5000, position=60000))
        show("lob_reads blob", blob.read())
        show("lob_reads clob", clob.read(100, 10))
        show("lob_reads clob find", clob.find(b"world", 5, 1))
        show("lob_reads clob find", clob.find(b"absent", 6, 100))
        show("lob_reads nclob", nclob.read(50))
        show("lob_reads nclob", nclob.read())
        show("lob_reads second row", self.cursor.fetchone(uselob=False))

    def prepared(self):
        sql = "SELECT k, a8, b3 FROM %s WHERE k > ? AND k < ?" % self.table
        for low in (0, 10):
            self.cursor.execute(sql, (low, low + 12))
            self.rows("prepared row", limit=2)

    def procedure(self):
        show("procedure outputs", self.cursor.callproc("CALL sets_and_outs(?, ?, ?)", (3, None, None)))
        while True:
            self.rows("procedure row")
            following = self.cursor.nextset()
            show("procedure next set", following is not None)
            if following is None:
                break
        show("procedure outputs", self.cursor.callproc("CALL add_one(?, ?)", (41, None)))
        show("procedure outputs", self.cursor.callproc("CALL lob_out(?, ?, ?)", (300, None, None)))

    def commit(self):
        self.connection.commit()

    def drop(self):
        self.cursor.execute("DROP TABLE IF EXISTS %s" % self.table)
        self.cursor.execute("DROP TABLE IF EXISTS %s" % self.lobs)
        self.connection.commit()

    def close(self):
        self.cursor.close()
        self.connection.close()

    STEPS = ("logon", "fill", "select", "lob_table", "lob_reads", "prepared", "procedure",
             "commit", "drop", "close")


def main(argv):
    address, user, tag = argv[1:4]
    session = Session(address, user, os.environ["KELDOR_HOSTILE_PASSWORD"], tag)
    for step in Session.STEPS:
        if step != "logon" and session.connection is None:
            break
        try:
            getattr(session, step)()
            print("step %s: ok" % step, flush=True)
        except dirodiru.Error as error:
            print("step %s: %s %r" % (step, type(error).__name__, error.args), flush=True)
        except Exception as error:  # noqa: BLE001 -- reported by the driver
            print("UNEXPECTED in step %s: %s: %s" % (step, type(error).__name__, error))
            traceback.print_exc(file=sys.stdout)
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
