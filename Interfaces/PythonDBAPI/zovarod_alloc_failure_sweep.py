"""Allocation failure at every entry point of the module: each function and
method runs once per heap request it makes in the module, the client library
or the C++ runtime, with that request failing. It runs in a process that
preloads the failing heap (tests/support/FailingHeap.cpp).

After each failing run the call has raised MemoryError or the library's
out-of-memory error (-10760), or has succeeded with the right answer; no
heap block of the module or the library and no Python object is left over;
and the same call made again gives the answer of a clean run. A lock left
held shows as a hang of that second call, which the watchdog ends."""

import ctypes
import faulthandler
import gc
import os
import sys
import tempfile
import time
import unittest

from dirodiru_testing import ServerTestCase, all_rows, dirodiru, harness

HEAP = ctypes.CDLL(None)
HEAP_LOADED = hasattr(HEAP, "failing_heap_fail_at")
if HEAP_LOADED:
    HEAP.failing_heap_fail_at.argtypes = [ctypes.c_uint64]
    HEAP.failing_heap_live.restype = ctypes.c_size_t
    HEAP.failing_heap_watch.argtypes = [ctypes.c_char_p]

SHARED_MEMORY = "/dev/shm"
OUT_OF_MEMORY = -10760
# A connect that meets the failure reports it in its connect error.
RUNTIME_OUT_OF_MEMORY = "Allocation failed"
SWEEP_LIMIT = 5000
# A second call that does not return within this time has met a lock left held.
WATCHDOG_SECONDS = 60


class Entry:
    """One entry point: prepare (unarmed) gives what the call needs, call
    (armed) is the call itself, view (unarmed) turns its result into a value
    to compare with a clean run's."""

    def __init__(self, name, call, prepare=None, view=None, also=(), again_each_run=True):
        self.name = name
        self.call = call
        self.prepare = prepare or (lambda fx: None)
        self.view = view or (lambda fx, result: result)
        # Texts of other errors that may report the failure.
        self.also = also
        # Whether each failing run is followed by a clean one; without, the
        # sweep's last run (the one that meets no failure) is the check.
        self.again_each_run = again_each_run

    def reports_out_of_memory(self, error):
        if isinstance(error, MemoryError):
            return True
        if not isinstance(error, dirodiru.Error):
            return False
        code, text = error.args
        return code == OUT_OF_MEMORY or any(part in text for part in (RUNTIME_OUT_OF_MEMORY,) + self.also)


def closed(fx, connection):
    connection.close()
    return type(connection).__name__


def lob_view(fx, lob):
    return lob.read() if lob is not None else None


class Fixture:
    """A connection with a table of known rows, a table for inserts, LOBs
    and a scrollable cursor."""

    def __init__(self, case):
        self.case = case
        self.connection = case.connect({"SCROLLABLERESULT": "TRUE"})
        self.cursor = self.connection.cursor()
        self.other = self.connection.cursor()
        for statement in ("DROP TABLE IF EXISTS kept", "CREATE TABLE kept (a INTEGER, b NVARCHAR(20))",
                          "INSERT INTO kept VALUES (1, 'one')", "INSERT INTO kept VALUES (2, 'zwei \u00fc')",
                          "INSERT INTO kept VALUES (3, NULL)",
                          "DROP TABLE IF EXISTS added", "CREATE TABLE added (a INTEGER, b NVARCHAR(20))",
                          "DROP TABLE IF EXISTS lobs", "CREATE TABLE lobs (k INTEGER, b BLOB, c NCLOB)",
                          "INSERT INTO lobs VALUES (1, X'000102030405', 'lob text \u00e9')"):
            self.other.execute(statement)

    def added(self):
        self.other.execute("SELECT a, b FROM added ORDER BY a")
        return all_rows(self.other)

    def empty_added(self):
        self.other.execute("DELETE FROM added")

    def select(self, scrollable=False):
        self.cursor.execute("SELECT a, b FROM kept ORDER BY a", scrollable=scrollable)

    def lobs(self):
        self.cursor.execute("SELECT b, c FROM lobs")
        return self.cursor.fetchone(uselob=True)

    def new_lob_row(self):
        """A LOB parameter to write, in a transaction that stays open until
        the written value is read back."""
        self.connection.setautocommit(False)
        self.cursor.execute("DELETE FROM lobs WHERE k = 2")
        lob = dirodiru.LOB()
        self.cursor.execute("INSERT INTO lobs VALUES (2, ?, NULL)", (lob,))
        return lob

    def written_lob(self):
        self.connection.commit()
        self.connection.setautocommit(True)
        self.other.execute("SELECT b FROM lobs WHERE k = 2")
        return all_rows(self.other)

    def forget_text(self):
        """A cursor that remembers no prepared text, and a log without
        prepares."""
        self.empty_added()
        self.cursor.execute("SELECT b FROM kept WHERE a = 1")  # a direct execution forgets it
        self.case.server.clear_log()

    def prepares_of_the_insert_again(self):
        """The insert once more: the prepares the log holds then, and the
        rows added."""
        self.cursor.execute(INSERT_ADDED, (8, "eight"))
        return len(self.case.last_requests("Prepare")), self.added()

    def connect(self, properties=None):
        case = self.case
        return dirodiru.connect(case.address, "KELDOR", case.server.user, case.server.password, properties)


SELECT_KEPT = "SELECT a, b FROM kept WHERE a >= ? ORDER BY a"
INSERT_ADDED = "INSERT INTO added VALUES (?, ?)"

ENTRIES = [
    # The module's functions.
    # The logon's methods answer a shortage with a refusal that cannot say
    # why: the logon reports it as a failed authentication step.
    # Each connect makes a new object, and the clean runs of the other
    # entries use the environment it shares.
    Entry("connect", lambda fx, _: fx.connect(), view=closed,
          also=("Protocol error, invalid authentication packet",), again_each_run=False),
    # A property that found no memory fails the connect: the connection
    # made is never one without it.
    Entry("connect with a property", lambda fx, _: fx.connect({"CURRENTSCHEMA": "SWEEP_SCHEMA"}),
          view=lambda fx, c: (c.getproperty("CURRENTSCHEMA"), closed(fx, c)),
          also=("Protocol error, invalid authentication packet",), again_each_run=False),
    Entry("LOB()", lambda fx, _: dirodiru.LOB(), view=lambda fx, lob: type(lob).__name__),
    # The connection's methods.
    Entry("Connection.cursor", lambda fx, _: fx.connection.cursor(), view=lambda fx, c: (c.execute("SELECT 1 FROM kept WHERE a = 1"), all_rows(c))),
    Entry("Connection.close", lambda fx, c: c.close(), prepare=lambda fx: fx.connect(),
          view=lambda fx, result: result),
    Entry("Connection.commit", lambda fx, _: fx.connection.commit()),
    Entry("Connection.rollback", lambda fx, _: fx.connection.rollback()),
    Entry("Connection.setautocommit", lambda fx, _: fx.connection.setautocommit(True),
          view=lambda fx, result: (result, fx.connection.getautocommit())),
    Entry("Connection.getautocommit", lambda fx, _: fx.connection.getautocommit()),
    Entry("Connection.cancel", lambda fx, _: fx.connection.cancel()),
    Entry("Connection.setclientinfo", lambda fx, _: fx.connection.setclientinfo("APPLICATION", "sweep")),
    Entry("Connection.getproperty", lambda fx, _: fx.connection.getproperty("CURRENTLYCONNECTEDSERVER")),
    Entry("Connection.checkconnection", lambda fx, _: fx.connection.checkconnection()),
    # The cursor's methods.
    Entry("Cursor.execute query", lambda fx, _: fx.cursor.execute(SELECT_KEPT, (2,)),
          view=lambda fx, result: (result, all_rows(fx.cursor))),
    Entry("Cursor.execute insert", lambda fx, _: fx.cursor.execute(INSERT_ADDED, (7, "seven")),
          prepare=lambda fx: fx.empty_added(), view=lambda fx, result: (result, fx.added())),
    # A text the cursor prepared is one it remembers, or the call answers
    # the shortage: the same text again is not prepared a second time.
    Entry("Cursor.execute remembers its text", lambda fx, _: fx.cursor.execute(INSERT_ADDED, (7, "seven")),
          prepare=lambda fx: fx.forget_text(), view=lambda fx, result: (result, fx.prepares_of_the_insert_again())),
    Entry("Cursor.execute without parameters", lambda fx, _: fx.cursor.execute("SELECT b FROM kept WHERE a = 1"),
          view=lambda fx, result: (result, all_rows(fx.cursor))),
    Entry("Cursor.executemany rows", lambda fx, _: fx.cursor.executemany(INSERT_ADDED, ((1, "a"), (2, None), (3, "c"))),
          prepare=lambda fx: fx.empty_added(), view=lambda fx, result: (result, fx.added())),
    Entry("Cursor.executemany texts",
          lambda fx, _: fx.cursor.executemany(("INSERT INTO added VALUES (4, 'd')", "INSERT INTO added VALUES (5, 'e')")),
          prepare=lambda fx: fx.empty_added(), view=lambda fx, result: (result, fx.added())),
    Entry("Cursor.fetchone", lambda fx, _: fx.cursor.fetchone(), prepare=lambda fx: fx.select(),
          view=lambda fx, row: (row, all_rows(fx.cursor))),
    Entry("Cursor.fetchone uselob", lambda fx, _: fx.cursor.fetchone(uselob=True),
          prepare=lambda fx: fx.cursor.execute("SELECT b, c FROM lobs WHERE k = 1"),
          view=lambda fx, row: tuple(lob.read() for lob in row)),
    Entry("Cursor.absolute", lambda fx, _: fx.cursor.absolute(2), prepare=lambda fx: fx.select(True),
          view=lambda fx, result: (result, fx.cursor.fetchone())),
    Entry("Cursor.relative", lambda fx, _: fx.cursor.relative(1), prepare=lambda fx: fx.select(True),
          view=lambda fx, result: (result, fx.cursor.fetchone())),
    Entry("Cursor.close", lambda fx, _: fx.cursor.close(), prepare=lambda fx: fx.select(),
          view=lambda fx, result: (result, fx.cursor.description())),
    Entry("Cursor.get_rows_affected", lambda fx, _: fx.cursor.get_rows_affected(),
          prepare=lambda fx: (fx.empty_added(), fx.cursor.execute(INSERT_ADDED, (1, "x")))),
    Entry("Cursor.has_result_set", lambda fx, _: fx.cursor.has_result_set(), prepare=lambda fx: fx.select()),
    Entry("Cursor.description", lambda fx, _: fx.cursor.description(), prepare=lambda fx: fx.select()),
    Entry("Cursor.description_ext", lambda fx, _: fx.cursor.description_ext(), prepare=lambda fx: fx.select()),
    Entry("Cursor.parameter_description", lambda fx, _: fx.cursor.parameter_description(),
          prepare=lambda fx: fx.cursor.execute(SELECT_KEPT, (1,))),
    Entry("Cursor.haswarning", lambda fx, _: fx.cursor.haswarning()),
    Entry("Cursor.getwarning", lambda fx, _: fx.cursor.getwarning()),
    Entry("Cursor.clearwarning", lambda fx, _: fx.cursor.clearwarning()),
    Entry("Cursor.callproc", lambda fx, _: fx.cursor.callproc("CALL add_one(?, ?)", (41, None))),
    Entry("Cursor.callproc result sets", lambda fx, _: fx.cursor.callproc("CALL result_sets(?, ?)", (2, None)),
          view=lambda fx, result: (result, all_rows(fx.cursor))),
    Entry("Cursor.nextset", lambda fx, _: fx.cursor.nextset(),
          prepare=lambda fx: fx.cursor.callproc("CALL result_sets(?, ?)", (2, None)),
          view=lambda fx, result: (result, all_rows(fx.cursor))),
    Entry("Cursor.setfetchsize", lambda fx, _: fx.cursor.setfetchsize(5)),
    Entry("Cursor.isconnected", lambda fx, _: fx.cursor.isconnected()),
    Entry("Cursor.get_resultset_holdability", lambda fx, _: fx.cursor.get_resultset_holdability()),
    Entry("Cursor.set_resultset_holdability", lambda fx, _: fx.cursor.set_resultset_holdability(1),
          view=lambda fx, result: (result, fx.cursor.get_resultset_holdability())),
    # The LOB object's methods.
    Entry("LOB.read", lambda fx, lobs: lobs[1].read(4, 2), prepare=lambda fx: fx.lobs()),
    Entry("LOB.read whole BLOB", lambda fx, lobs: lobs[0].read(), prepare=lambda fx: fx.lobs()),
    Entry("LOB.find", lambda fx, lobs: lobs[1].find(b"text", 4, 1), prepare=lambda fx: fx.lobs()),
    Entry("LOB.close", lambda fx, lobs: lobs[0].close(), prepare=lambda fx: fx.lobs()),
    Entry("LOB.write", lambda fx, lob: (lob.write(b"abc"), lob.close()), prepare=lambda fx: fx.new_lob_row(),
          view=lambda fx, result: (result, fx.written_lob())),
]


@unittest.skipUnless(HEAP_LOADED, "needs the failing heap preloaded")
class AllocationFailureSweep(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        # The server's database in memory-backed storage where there is
        # one: each sweep writes it hundreds of times, and a disk's flushes
        # would make the sweep's time.
        if os.path.isdir(SHARED_MEMORY):
            cls.database_directory = tempfile.TemporaryDirectory(prefix="keldor-sweep-", dir=SHARED_MEMORY)
            cls.server = harness.TestServer(db=os.path.join(cls.database_directory.name, "db")).start()
            cls.address = "127.0.0.1:%d" % cls.server.ports[0]
        else:
            super().setUpClass()
        for name in (b"libkeldor", b"dirodiru", b"libstdc++"):
            HEAP.failing_heap_watch(name)
        faulthandler.enable()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        if hasattr(cls, "database_directory"):
            cls.database_directory.cleanup()

    def setUp(self):
        self.fixture = Fixture(self)

    def attempt(self, entry, n):
        """Runs entry once with the n-th request failing (0: none); returns
        (failure delivered, result, exception)."""
        arguments = entry.prepare(self.fixture)
        HEAP.failing_heap_fail_at(n)
        try:
            result, error = entry.call(self.fixture, arguments), None
        except Exception as caught:  # judged by the caller
            result, error = None, caught
        hit = HEAP.failing_heap_hit()
        HEAP.failing_heap_fail_at(0)
        return hit, result, error

    def clean_view(self, entry):
        hit, result, error = self.attempt(entry, 0)
        if error is not None:
            raise error
        return entry.view(self.fixture, result)

    def balance(self):
        gc.collect()
        return HEAP.failing_heap_live(), sys.getallocatedblocks()

    def sweep(self, entry):
        """Returns the number of failing runs."""
        oracle = self.clean_view(entry)
        HEAP.failing_heap_track(1)
        try:
            self.assertEqual(oracle, self.clean_view(entry))
            # Measured twice: the count then includes one measurement, as
            # every later count does.
            start = self.balance()
            start = self.balance()
            for n in range(1, SWEEP_LIMIT):
                hit, result, error = self.attempt(entry, n)
                where = "%s, request %d failing" % (entry.name, n)
                if error is not None:
                    self.assertTrue(hit, "%s: %r without a failure" % (where, error))
                    self.assertTrue(entry.reports_out_of_memory(error), "%s: raised %r" % (where, error))
                else:
                    self.assertEqual(oracle, entry.view(self.fixture, result), where + ": succeeded")
                result = error = None
                if entry.again_each_run or not hit:
                    faulthandler.dump_traceback_later(WATCHDOG_SECONDS, exit=True)
                    try:
                        self.assertEqual(oracle, self.clean_view(entry), where + ": the call again")
                    finally:
                        faulthandler.cancel_dump_traceback_later()
                after = self.balance()
                if after != start:
                    # The interpreter keeps a few blocks on first use of a
                    # path (caches, free lists): the same run again shows
                    # whether the call leaves blocks every time.
                    self.attempt(entry, n)
                    self.clean_view(entry)
                    start = after
                    del after
                    after = self.balance()
                self.assertEqual(start, after, where + ": (heap blocks, Python blocks) left")
                del after
                if not hit:
                    return n - 1
            self.fail("%s: no clean run within %d" % (entry.name, SWEEP_LIMIT))
        finally:
            HEAP.failing_heap_track(0)

    def test_every_entry_point(self):
        for entry in ENTRIES:
            with self.subTest(entry.name):
                started = time.monotonic()
                runs = self.sweep(entry)
                print("%-36s %4d allocation points %6.2f s" % (entry.name, runs, time.monotonic() - started),
                      file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
