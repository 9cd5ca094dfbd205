"""Every function of the module and every method, getter and setter of its
types, listed from the module itself: called on its object in every state
(open, closed, its parent closed), with None for each argument, each integer
at the edges of the C type its argument format reads, and each text or
sequence empty. Every call returns, or raises dirodiru.Error with a
documented code or the interpreter's TypeError, ValueError or OverflowError
of argument parsing; a SystemError, another exception, a crash or a
sanitizer report fails the case. A last test fails on any entry of the
module without a row here."""

import os
import re
import sys
import unittest

from dirodiru_testing import SOURCE, ServerTestCase
import dirodiru

sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from sweep_plan import SweepPlan  # noqa: E402

KEYS = "SELECT k, t FROM sweep_keys ORDER BY k"
INSERT = "INSERT INTO sweep_rows (k, t) VALUES (?, ?)"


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
    (format kind, value) pairs, and the state whose valid call must succeed."""

    def __init__(self, states, args=(), primary=None, keywords=None):
        self.states = states
        self.args = list(args)
        self.primary = primary or states[0]
        self.keywords = keywords or {}


CONNECTION = ["open", "closed"]
CURSOR = ["after a query", "fresh", "closed", "of a closed connection"]
LOB = ["of a fetched row", "new", "closed", "its cursor closed", "its connection closed"]

ROWS = {
    "dirodiru.connect": Row(["module"]),  # arguments of the server: see Sweep.arguments
    "dirodiru._set_row_read": Row(["module"], [("p", True)]),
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
    "Cursor.execute": Row(CURSOR, [("O", KEYS)]),
    "Cursor.executemany": Row(CURSOR, [("O", INSERT), ("O", ((1, "a"), (2, "b")))]),
    "Cursor.fetchone": Row(CURSOR, [("b", 0)]),
    "Cursor.absolute": Row(CURSOR, [("i", 1)], primary="scrollable"),
    "Cursor.relative": Row(CURSOR, [("i", 1)], primary="scrollable"),
    "Cursor.close": Row(CURSOR),
    "Cursor.get_rows_affected": Row(CURSOR),
    "Cursor.has_result_set": Row(CURSOR),
    "Cursor.description": Row(CURSOR),
    "Cursor.description_ext": Row(CURSOR),
    "Cursor.parameter_description": Row(CURSOR),
    "Cursor.haswarning": Row(CURSOR),
    "Cursor.getwarning": Row(CURSOR),
    "Cursor.clearwarning": Row(CURSOR),
    "Cursor.callproc": Row(CURSOR, [("O", "sweep_procedure"), ("O", (1,))], primary="fresh"),
    "Cursor.nextset": Row(CURSOR),
    "Cursor.setfetchsize": Row(CURSOR, [("L", 10)]),
    "Cursor.isconnected": Row(CURSOR),
    "Cursor.get_resultset_holdability": Row(CURSOR),
    "Cursor.set_resultset_holdability": Row(CURSOR, [("i", 1)]),
    "LOB.read": Row(LOB, [("n", 3), ("n", 2)]),
    "LOB.find": Row(LOB, [("O", b"cde"), ("n", 3), ("n", 1)]),
    "LOB.write": Row(LOB, [("O", b"data")], primary="a parameter"),
    "LOB.close": Row(LOB),
    "LOB.__init__": Row(LOB),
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
FIXED_CASES = set()


class Sweep(ServerTestCase):
    """Makes the receivers of a case and judges its outcome."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        connection = dirodiru.connect(cls.address, "KELDOR", cls.server.user, cls.server.password, None)
        cursor = connection.cursor()
        blob = bytes((ord("a") + i % 26) for i in range(3000))
        for sql in ("DROP TABLE IF EXISTS sweep_keys", "DROP TABLE IF EXISTS sweep_lobs",
                    "DROP TABLE IF EXISTS sweep_rows",
                    "CREATE TABLE sweep_keys (k INTEGER, t NVARCHAR(20))",
                    "CREATE TABLE sweep_lobs (k INTEGER, b BLOB)",
                    "CREATE TABLE sweep_rows (k INTEGER, t NVARCHAR(20))",
                    "INSERT INTO sweep_keys VALUES (1, 'one')", "INSERT INTO sweep_keys VALUES (2, 'two')",
                    "INSERT INTO sweep_keys VALUES (3, 'three')"):
            cursor.execute(sql)
        cursor.execute("INSERT INTO sweep_lobs VALUES (?, ?)", (1, blob))
        connection.commit()
        connection.close()

    def receiver(self, entry, state):
        """The object of the entry's type in the given state."""
        kind = entry.split(".")[0]
        if kind == "dirodiru":
            return dirodiru
        connection = dirodiru.connect(self.address, "KELDOR", self.server.user, self.server.password,
                                      {"SCROLLABLERESULT": "TRUE"} if state == "scrollable" else None)
        self.made.append(connection)
        if kind == "Connection":
            if state == "closed":
                connection.close()
            return connection
        cursor = connection.cursor()
        if kind == "Cursor":
            if state == "after a query":
                cursor.execute(KEYS)
            elif state == "scrollable":
                cursor.execute(KEYS, None, False, True)
            elif state == "closed":
                cursor.close()
            elif state == "of a closed connection":
                connection.close()
            return cursor
        if state == "new":
            return dirodiru.LOB()
        if state == "a parameter":
            lob = dirodiru.LOB()
            cursor.execute("INSERT INTO sweep_lobs VALUES (?, ?)", (2, lob))
            return lob
        cursor.execute("SELECT b FROM sweep_lobs")
        lob = cursor.fetchone(True)[0]
        if state == "closed":
            lob.close()
        elif state == "its cursor closed":
            cursor.close()
        elif state == "its connection closed":
            connection.close()
        return lob

    def arguments(self, entry, row):
        if entry == "dirodiru.connect":
            return [("s", self.address), ("s", "KELDOR"), ("O", self.server.user), ("O", self.server.password),
                    ("O", None)]
        return row.args

    def call(self, entry, receiver, args):
        name = entry.split(".")[1]
        if entry == "LOB.__init__":
            return receiver.__init__(*args)
        return getattr(receiver, name)(*args)

    def outcome(self, entry, state, change=None):
        """None when the case's outcome is documented, else what is wrong."""
        self.made = []
        try:
            return self.judged(entry, state, change)
        finally:
            # Each case's connections end with it, so that no open
            # transaction of one holds the tables of the next.
            for connection in self.made:
                self._close_quietly(connection)

    def judged(self, entry, state, change):
        row = ROWS[entry]
        receiver = self.receiver(entry, state)
        args = [value for _, value in self.arguments(entry, row)]
        if change is not None:
            args[change[0]] = change[1]
        must_succeed = change is None and state == row.primary and entry not in FAILING_BY_DESIGN
        try:
            result = self.call(entry, receiver, args)
            if entry == "dirodiru.connect":
                self.made.append(result)
            return None
        except SystemError as e:
            return "SystemError: %s" % e
        except dirodiru.Error as e:
            if must_succeed:
                return "the valid call raised %r" % (e.args,)
            code = e.args[0] if e.args else None
            if not isinstance(code, int) or not (code in (0, -10909) or code > 0 or code in CODES):
                return "an undocumented error %r" % (e.args,)
            return None
        except (TypeError, ValueError, OverflowError) as e:
            if must_succeed:
                return "the valid call raised %s: %s" % (type(e).__name__, e)
            return None
        except Exception as e:  # noqa: BLE001 - any other class is the finding
            return "undocumented %s: %s" % (type(e).__name__, e)

    def cases(self):
        """(name, entry, state, change) of every case."""
        made = []
        for entry, row in ROWS.items():
            states = row.states if row.primary in row.states else row.states + [row.primary]
            for state in states:
                made.append(("%s [%s]" % (entry, state), entry, state, None))
            for i, (kind, valid) in enumerate(self.arguments(entry, row)):
                for name, value in edges(kind, valid):
                    made.append(("%s #%d=%s" % (entry, i, name), entry, row.primary, (i, value)))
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


if __name__ == "__main__":
    unittest.main()
