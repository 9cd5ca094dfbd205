"""Every function of the module and every method, getter and setter of its
types, listed from the module itself: called on its object in every state
(open, closed, its parent closed), with None for each argument, each integer
at the edges of the C type its argument format reads, and each text or
sequence empty. The rows the receivers read hold a LOB of every kind the
module reads as one, and each LOB object is swept in every state of its
kind. Every call returns, or raises dirodiru.Error with a documented code or
the interpreter's TypeError, ValueError or OverflowError of argument
parsing; a SystemError, another exception, a crash or a sanitizer report
fails the case. A call that raises must leave no trace: no stored row
changes, a fresh query on its connection reads the rows inserted, and the
next valid call on the same object answers as it does on an object that
met no refusal. The last tests fail on any entry of the module without a
row here, and on any kind of LOB column that the module reads without a
column in the rows read."""

import os
import re
import sys
import unittest

from dirodiru_testing import SOURCE, ServerTestCase, all_rows
import dirodiru

sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from sweep_plan import SweepPlan  # noqa: E402

# The LOB columns of the rows read: the column of each kind, named by its
# SQL type.
LOB_COLUMNS = {"BLOB": "b", "CLOB": "c", "NCLOB": "n"}
KEY_COLUMNS = ["k", "t"] + list(LOB_COLUMNS.values())
KEYS = "SELECT %s FROM sweep_keys ORDER BY k" % ", ".join(KEY_COLUMNS)
INSERT = "INSERT INTO sweep_rows (k, t) VALUES (?, ?)"


def text(length, tail=""):
    """length - len(tail) letters a..z, then the tail."""
    return "".join(chr(ord("a") + i % 26) for i in range(length - len(tail))) + tail


# The rows of sweep_keys as inserted, as KEYS reads them: LOBs
# longer than one request reads, short ones, text beyond ASCII (a pair of
# UTF-16 units among them) and NULL.
KEYS_ROWS = [
    (1, "one", text(3000).encode(), text(3000), text(3000, "\u00e4\U0001d11e")),
    (2, "two", b"ab", "ab", "\u00e4b"),
    (3, "three", None, None, None),
]

# The tables whose rows no refused call may change.
STORED = ("sweep_keys", "sweep_rows", "sweep_lobs")


def documented_codes():
    """The client error table's codes, read from its source."""
    with open(os.path.join(SOURCE, "Interfaces", "KELDOR", "impl", "errors", "ClientErrorTable.cpp")) as table:
        return {int(code) for code in re.findall(r"\{KELDOR_ERR_\w+,\s*(-?\d+),", table.read())}


CODES = documented_codes()

# The C types of the argument formats: their edges are 0, 1, -1, the
# extremes, the top bit alone and one past the valid value.
C_TYPES = {
    "b": (0, 255, 8),          # unsigned char
    "i": (-2**31, 2**31 - 1, 32),
    "L": (-2**63, 2**63 - 1, 64),
    "n": (-2**63, 2**63 - 1, 64),  # Py_ssize_t
}


def edges(kind, valid):
    """(name, value) of the edges of one argument of the format kind."""
    found = [("None", None)]
    if kind in C_TYPES:
        low, high, bits = C_TYPES[kind]
        found += [("0", 0), ("1", 1), ("-1", -1), ("min", low), ("max", high),
                  ("top bit", (1 << (bits - 1)) if low == 0 else -(1 << (bits - 1))),
                  ("one past", valid + 1), ("past max", high + 1)]
    elif isinstance(valid, str):
        found += [("empty", "")]
    elif isinstance(valid, bytes):
        found += [("empty", b"")]
    elif isinstance(valid, (list, tuple)):
        found += [("empty", type(valid)())]
    seen, unique = set(), []
    for name, value in found:
        key = (type(value), repr(value))
        if value != valid and key not in seen:
            seen.add(key)
            unique.append((name, value))
    return unique


class Row:
    """One entry: the states of its receiver, its valid arguments as
    (format kind, value) pairs, and the states whose valid call must
    succeed, where the arguments' edges are tried."""

    def __init__(self, states, args=(), primary=None, keywords=None):
        self.states = states
        self.args = list(args)
        if primary is None:
            primary = states[0]
        self.primaries = [primary] if isinstance(primary, str) else list(primary)
        self.keywords = keywords or {}


CONNECTION = ["open", "closed"]
CURSOR = ["after a query", "holding the LOBs of a row", "fresh", "closed", "of a closed connection"]
# A cursor reading rows, with and without the LOB objects of the row read.
READING = CURSOR[:2]
# A LOB object of each kind: of the first row, in each of its states, or
# bound as a parameter of an insert, to be written.
LOB_STATES = ["of a fetched row", "closed", "its cursor closed", "its connection closed", "read to its end",
              "a parameter"]
LOB = ["new"] + ["%s %s" % (kind, state) for kind in LOB_COLUMNS for state in LOB_STATES]
READABLE_LOBS = ["%s of a fetched row" % kind for kind in LOB_COLUMNS]
WRITABLE_LOBS = ["%s a parameter" % kind for kind in LOB_COLUMNS]

ROWS = {
    "dirodiru.connect": Row(["module"]),  # arguments of the server: see Sweep.arguments
    "dirodiru.LOB": Row(["module"]),
    "Connection.cursor": Row(CONNECTION),
    "Connection.close": Row(CONNECTION),
    "Connection.commit": Row(CONNECTION),
    "Connection.rollback": Row(CONNECTION),
    "Connection.setautocommit": Row(CONNECTION, [("b", 1)]),
    "Connection.getautocommit": Row(CONNECTION),
    "Connection.cancel": Row(CONNECTION),
    "Connection.setclientinfo": Row(CONNECTION, [("O", "APPLICATION"), ("O", "sweep")]),
    "Connection.getproperty": Row(CONNECTION, [("O", "CURRENTUSER")]),
    "Connection.checkconnection": Row(CONNECTION),
    "Cursor.execute": Row(CURSOR, [("O", KEYS)], primary=READING),
    "Cursor.executemany": Row(CURSOR, [("O", INSERT), ("O", ((1, "a"), (2, "b")))], primary=READING),
    "Cursor.fetchone": Row(CURSOR, [("b", 0)], primary=READING),
    "Cursor.absolute": Row(CURSOR, [("i", 1)], primary="scrollable"),
    "Cursor.relative": Row(CURSOR, [("i", 1)], primary="scrollable"),
    "Cursor.close": Row(CURSOR, primary=READING),
    "Cursor.get_rows_affected": Row(CURSOR, primary=READING),
    "Cursor.has_result_set": Row(CURSOR, primary=READING),
    "Cursor.description": Row(CURSOR, primary=READING),
    "Cursor.description_ext": Row(CURSOR, primary=READING),
    "Cursor.parameter_description": Row(CURSOR, primary=READING),
    "Cursor.haswarning": Row(CURSOR, primary=READING),
    "Cursor.getwarning": Row(CURSOR, primary=READING),
    "Cursor.clearwarning": Row(CURSOR, primary=READING),
    "Cursor.callproc": Row(CURSOR, [("O", "sweep_procedure"), ("O", (1,))], primary=["fresh", READING[1]]),
    "Cursor.nextset": Row(CURSOR, primary=READING),
    "Cursor.setfetchsize": Row(CURSOR, [("L", 10)], primary=READING),
    "Cursor.isconnected": Row(CURSOR, primary=READING),
    "Cursor.get_resultset_holdability": Row(CURSOR, primary=READING),
    "Cursor.set_resultset_holdability": Row(CURSOR, [("i", 1)], primary=READING),
    "LOB.read": Row(LOB, [("n", 3), ("n", 2)], primary=READABLE_LOBS),
    "LOB.find": Row(LOB, [("O", b"cde"), ("n", 3), ("n", 1)], primary=READABLE_LOBS),
    "LOB.write": Row(LOB, [("O", b"data")], primary=WRITABLE_LOBS),
    "LOB.close": Row(LOB, primary=READABLE_LOBS),
    "LOB.__init__": Row(LOB, primary=READABLE_LOBS),
}

# Entries the sweep does not call, and why.
EXCLUDED = {
    "LOB.__new__": "the type's allocation, reached through dirodiru.LOB(), whose row calls it",
}


def print_exclusions():
    """What the sweep leaves out, a count per reason: it leaves out entry
    points only, never single cases."""
    by_reason = {}
    for reason in EXCLUDED.values():
        by_reason[reason] = by_reason.get(reason, 0) + 1
    print("sweep dirodiru_method_sweep: 0 cases and %d %s left out%s"
          % (len(EXCLUDED), "entry point" if len(EXCLUDED) == 1 else "entry points",
             ", by reason:" if by_reason else ""), file=sys.stderr)
    for reason, count in sorted(by_reason.items()):
        print("sweep dirodiru_method_sweep:   %d %s: %s"
              % (count, "entry point" if count == 1 else "entry points", reason), file=sys.stderr)


# The call of a procedure needs one; the loopback server has none, so the
# valid callproc is refused by the server with a documented error.
FAILING_BY_DESIGN = {"Cursor.callproc"}

# Cases that found a fault: they run in every run, whatever the slice.
FIXED_CASES = {
    # Refused by their argument checks after closing the LOB objects of the
    # row read and clearing the row count.
    "Cursor.executemany #0=None [holding the LOBs of a row]",
    "Cursor.executemany #1=None [holding the LOBs of a row]",
    "Cursor.callproc #0=None [holding the LOBs of a row]",
    "Cursor.callproc #1=None [holding the LOBs of a row]",
}


def shown(value):
    """A call's result as it compares between two runs: the module's objects
    by their type, the rest by value."""
    if isinstance(value, (tuple, list)):
        return type(value)(shown(item) for item in value)
    if isinstance(value, memoryview):
        return bytes(value)
    if type(value).__module__ == "dirodiru":
        return "<%s>" % type(value).__name__
    return value


def brief(value):
    """The repr of an outcome, cut to a line."""
    written = repr(value)
    return written if len(written) <= 160 else written[:160] + "..."


def counted_rows():
    """The query that counts the rows of the tables in STORED and sums their keys."""
    return "SELECT " + ", ".join("(SELECT COUNT(*) FROM %s), (SELECT SUM(k) FROM %s)" % (table, table)
                                 for table in STORED)


COUNTS = counted_rows()


class Sweep(ServerTestCase):
    """Makes the receivers of a case and judges its outcome."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        connection = dirodiru.connect(cls.address, "KELDOR", cls.server.user, cls.server.password, None)
        cursor = connection.cursor()
        lobs = ", ".join("%s %s" % (column, kind) for kind, column in LOB_COLUMNS.items())
        for sql in ("DROP TABLE IF EXISTS sweep_keys", "DROP TABLE IF EXISTS sweep_lobs",
                    "DROP TABLE IF EXISTS sweep_rows",
                    "CREATE TABLE sweep_keys (k INTEGER, t NVARCHAR(20), %s)" % lobs,
                    "CREATE TABLE sweep_lobs (k INTEGER, %s)" % lobs,
                    "CREATE TABLE sweep_rows (k INTEGER, t NVARCHAR(20))"):
            cursor.execute(sql)
        for row in KEYS_ROWS:
            cursor.execute("INSERT INTO sweep_keys (%s) VALUES (%s)"
                           % (", ".join(KEY_COLUMNS), ", ".join("?" * len(KEY_COLUMNS))), row)
        connection.commit()
        connection.close()
        # The second connection that counts the stored rows, outside any
        # case's transaction.
        cls.observer = dirodiru.connect(cls.address, "KELDOR", cls.server.user, cls.server.password, None)
        cls.observer.setautocommit(1)
        cls.logged = 0

    @classmethod
    def tearDownClass(cls):
        cls._close_quietly(cls.observer)
        super().tearDownClass()

    def receiver(self, entry, state):
        """The object of the entry's type in the given state, and the
        connection it belongs to (None for the module)."""
        kind = entry.split(".")[0]
        if kind == "dirodiru":
            return dirodiru, None
        connection = dirodiru.connect(self.address, "KELDOR", self.server.user, self.server.password,
                                      {"SCROLLABLERESULT": "TRUE"} if state == "scrollable" else None)
        self.made.append(connection)
        if kind == "Connection":
            if state == "closed":
                connection.close()
            return connection, connection
        cursor = connection.cursor()
        if kind == "Cursor":
            return self.cursor_in(state, cursor, connection), connection
        return self.lob_in(state, cursor, connection), connection

    def cursor_in(self, state, cursor, connection):
        if state in ("after a query", "holding the LOBs of a row"):
            cursor.execute(KEYS)
        if state == "holding the LOBs of a row":
            self.kept.append(cursor.fetchone(True))
        elif state == "scrollable":
            cursor.execute(KEYS, None, False, True)
        elif state == "closed":
            cursor.close()
        elif state == "of a closed connection":
            connection.close()
        return cursor

    def lob_in(self, state, cursor, connection):
        if state == "new":
            return dirodiru.LOB()
        kind, state = state.split(" ", 1)
        if state == "a parameter":
            lob = dirodiru.LOB()
            cursor.execute("INSERT INTO sweep_lobs (k, %s) VALUES (?, ?)" % LOB_COLUMNS[kind], (2, lob))
            return lob
        cursor.execute(KEYS)
        lob = cursor.fetchone(True)[KEY_COLUMNS.index(LOB_COLUMNS[kind])]
        if state == "closed":
            lob.close()
        elif state == "its cursor closed":
            cursor.close()
        elif state == "its connection closed":
            connection.close()
        elif state == "read to its end":
            lob.read()
        return lob

    def arguments(self, entry, row):
        if entry == "dirodiru.connect":
            return [("s", self.address), ("s", "KELDOR"), ("O", self.server.user), ("O", self.server.password),
                    ("O", None)]
        return row.args

    def call(self, entry, receiver, args):
        name = entry.split(".")[1]
        if entry == "LOB.__init__":
            result = receiver.__init__(*args)
        else:
            result = getattr(receiver, name)(*args)
        if entry == "dirodiru.connect":
            self.made.append(result)
        return result

    def outcome(self, entry, state, change=None):
        """None when the case's outcome is documented, else what is wrong."""
        self.made, self.kept = [], []
        try:
            return self.judged(entry, state, change)
        finally:
            # Each case's connections end with it, so that no open
            # transaction of one holds the tables of the next.
            self.end_connections()

    def end_connections(self):
        """Closes the connections the case has opened."""
        self.kept = []
        for connection in self.made:
            self._close_quietly(connection)
        self.made = []

    def judged(self, entry, state, change):
        row = ROWS[entry]
        receiver, connection = self.receiver(entry, state)
        args = [value for _, value in self.arguments(entry, row)]
        if change is not None:
            args[change[0]] = change[1]
        must_succeed = change is None and state in row.primaries and entry not in FAILING_BY_DESIGN
        stored = self.stored(connection)
        mark = self.logged_so_far()
        # Refused by the module's own checks (code 0, or the interpreter's
        # argument parsing), before any request: no execution was tried.
        checked = True
        try:
            self.call(entry, receiver, args)
            return None
        except SystemError as e:
            return "SystemError: %s" % e
        except dirodiru.Error as e:
            if must_succeed:
                return "the valid call raised %r" % (e.args,)
            code = e.args[0] if e.args else None
            if not isinstance(code, int) or not (code in (0, -10909) or code > 0 or code in CODES):
                return "an undocumented error %r" % (e.args,)
            checked = code == 0
        except (TypeError, ValueError, OverflowError) as e:
            if must_succeed:
                return "the valid call raised %s: %s" % (type(e).__name__, e)
        except Exception as e:  # noqa: BLE001 - any other class is the finding
            return "undocumented %s: %s" % (type(e).__name__, e)
        checked = checked and not any(e["type"] == "request" for e in self.server.log(mark))
        return self.trace_of_refusal(entry, state, receiver, connection, stored, checked)

    def logged_so_far(self):
        """The count of the server's log entries, read on from the last count."""
        self.logged += len(self.server.log(self.logged))
        return self.logged

    def trace_of_refusal(self, entry, state, receiver, connection, stored, checked):
        """None when a refused call left no trace, else the trace: stored rows
        it changed, what a fresh query on its connection reads instead of the
        rows inserted, or a next valid call that answers otherwise than on an
        object in the same state that met no refusal. A call its checks
        refused leaves the object as it was; an execution that was tried and
        failed has ended the cursor's result, as every execution does."""
        now = self.stored(connection)
        if now != stored:
            return "the refused call changed the stored rows %r into %r" % (stored, now)
        query, looks, valid, rest = self.session(entry, receiver, connection)
        if isinstance(query, list) and query != KEYS_ROWS:
            wrong = [i for i, row in enumerate(query) if i >= len(KEYS_ROWS) or row != KEYS_ROWS[i]]
            return "after the refusal a fresh query on its connection reads %d rows, wrong from row %d: %s" % (
                len(query), (wrong or [len(query)])[0] + 1, brief(query[wrong[0]] if wrong else None))
        # The clean run's receiver is made once this case's connections are
        # gone, so that no transaction of theirs holds its tables.
        self.end_connections()
        clean_query, clean_looks, clean_valid, clean_rest = self.session(entry, *self.receiver(entry, state))
        if query != clean_query:
            return "after the refusal a fresh query on its connection gives %s, without it %s" % (
                brief(query), brief(clean_query))
        if checked and looks != clean_looks:
            return "after the refusal the object shows %s, without it %s" % (brief(looks), brief(clean_looks))
        if valid != clean_valid:
            return "after the refusal the valid call gives %s, without it %s" % (brief(valid), brief(clean_valid))
        if rest != clean_rest:
            return "after the refusal and the valid call the object holds %s, without the refusal %s" % (
                brief(rest), brief(clean_rest))
        return None

    def stored(self, connection):
        """The stored rows counted by the observer and by the receiver's own
        connection, which also sees what its open transaction changed."""
        return self.counts(self.observer), None if connection is None else self.counts(connection)

    @staticmethod
    def counts(connection):
        try:
            cursor = connection.cursor()
            cursor.execute(COUNTS)
            found = cursor.fetchone()
            cursor.close()
            return found
        except dirodiru.Error as e:
            return "refused", e.args[0]

    def session(self, entry, receiver, connection):
        """What a fresh query on the connection reads, what the receiver
        shows, what the entry's valid call on it gives, and what it holds
        then."""
        query = None
        if connection is not None:
            try:
                cursor = connection.cursor()
                cursor.execute(KEYS)
                query = all_rows(cursor)
                cursor.close()
            except dirodiru.Error as e:
                query = "refused", e.args[0]
        looks = self.looks(receiver)
        args = [value for _, value in self.arguments(entry, ROWS[entry])]
        try:
            valid = "returned", shown(self.call(entry, receiver, args))
        except Exception as e:  # noqa: BLE001 - compared with the clean run's
            valid = "raised", type(e).__name__, shown(e.args)
        return query, looks, valid, self.held(receiver)

    def looks(self, receiver):
        """What a cursor shows without moving: its result set, row count and
        warning, and the contents of the LOB objects of its row; what a LOB
        object reads from where it stands."""
        if isinstance(receiver, dirodiru.LOB):
            try:
                return shown(receiver.read(3))
            except dirodiru.Error as e:
                return "raised", e.args
        if type(receiver).__name__ != "Cursor":
            return None
        shows = [receiver.has_result_set(), receiver.get_rows_affected(), receiver.haswarning()]
        for row in self.kept:
            for lob in row:
                if isinstance(lob, dirodiru.LOB):
                    try:
                        shows.append(shown(lob.read()))
                    except dirodiru.Error as e:
                        shows.append(("raised", e.args))
        return shows

    @staticmethod
    def held(receiver):
        """What the object holds from where it stands: a cursor's rows left,
        the rest of a LOB, a connection's auto-commit mode."""
        read = {"Cursor": all_rows, "LOB": lambda lob: lob.read(),
                "Connection": lambda connection: connection.getautocommit()}.get(type(receiver).__name__)
        if read is None:
            return None
        try:
            return "holds", shown(read(receiver))
        except Exception as e:  # noqa: BLE001 - compared with the clean run's
            return "raised", type(e).__name__, shown(e.args)

    def cases(self):
        """(name, entry, state, change) of every case. The edges of a row
        with several primary states are tried in each, named with it."""
        made = []
        for entry, row in ROWS.items():
            for state in row.states + [s for s in row.primaries if s not in row.states]:
                made.append(("%s [%s]" % (entry, state), entry, state, None))
            for primary in row.primaries:
                where = " [%s]" % primary if len(row.primaries) > 1 else ""
                for i, (kind, valid) in enumerate(self.arguments(entry, row)):
                    for name, value in edges(kind, valid):
                        made.append(("%s #%d=%s%s" % (entry, i, name, where), entry, primary, (i, value)))
        return made

    def test_every_entry_in_every_state_and_at_every_edge(self):
        plan = SweepPlan("dirodiru_method_sweep")
        cases = self.cases()
        chosen = plan.slice(cases, 120)
        chosen += [c for c in cases if c[0] in FIXED_CASES and c not in chosen]
        print("sweep dirodiru_method_sweep: %d of %d cases" % (len(chosen), len(cases)), file=sys.stderr)
        print_exclusions()
        problems = []
        for name, entry, state, change in chosen:
            problem = self.outcome(entry, state, change)
            if problem is not None:
                problems.append("%s: %s" % (name, problem))
        for problem in problems:
            print("sweep dirodiru_method_sweep: FAILED %s" % problem, file=sys.stderr)
        self.assertEqual([], problems)

    def test_every_entry_of_the_module_has_a_row(self):
        connection = self.connect()
        entries = {"dirodiru." + n for n, v in vars(dirodiru).items()
                   if callable(v) and not n.startswith("__") and not
                   (isinstance(v, type) and issubclass(v, BaseException))}
        own = ("__init__", "__new__", "__iter__", "__next__", "__call__")
        for kind in (type(connection), type(connection.cursor()), dirodiru.LOB):
            for n, v in vars(kind).items():
                if n.startswith("__") and n not in own:
                    continue
                if type(v).__name__ in ("method_descriptor", "getset_descriptor", "member_descriptor",
                                        "wrapper_descriptor", "builtin_function_or_method"):
                    entries.add("%s.%s" % (kind.__name__, n))
        missing = sorted(e for e in entries if e not in ROWS and e not in EXCLUDED)
        stale = sorted(e for e in list(ROWS) + list(EXCLUDED) if e not in entries)
        self.assertEqual([], missing, "entries without a row")
        self.assertEqual([], stale, "rows of no entry")

    def test_every_kind_of_lob_has_a_column(self):
        """The kinds of LOB column that the module's fetch reads each have a
        column of their SQL type in the rows read, and fetchone hands out LOB
        objects for those columns alone."""
        with open(os.path.join(SOURCE, "Interfaces", "PythonDBAPI", "zovarod_fetch.cpp")) as fetch:
            kinds = {kind.upper() for kind in re.findall(r"ColumnKind::(\w*lob)\b", fetch.read(), re.IGNORECASE)}
        self.assertEqual(kinds, set(LOB_COLUMNS))
        with open(os.path.join(SOURCE, "Interfaces", "KELDOR", "public", "KELDOR_SQLType.hpp")) as header:
            codes = {name: int(code) for name, code in re.findall(r"KELDOR_SQLTYPE_(\w+) = (\d+)", header.read())}
        cursor = self.connect().cursor()
        cursor.execute(KEYS)
        row = cursor.fetchone(True)
        self.assertEqual(sorted(KEY_COLUMNS.index(column) for column in LOB_COLUMNS.values()),
                         [index for index, value in enumerate(row) if isinstance(value, dirodiru.LOB)])
        types = {column[0]: column[1] for column in cursor.description()}
        self.assertEqual({kind: codes[kind] for kind in LOB_COLUMNS},
                         {kind: types[column] for kind, column in LOB_COLUMNS.items()})


if __name__ == "__main__":
    unittest.main()
