"""Every route against every other: the module's ways of storing and reading
one value, compared with each other (the cases: zovarod_routes_cases.py).

Each value of a unit is written by every write route (`SLOTS`) under a key
of its own, and every row is read by every read route (`READS`). Compared,
for each value: the error (class, code, text), the row count, the stored
value (read by a second, plain route: SQLite under the test server) and the
value read back, and that value against the oracle's; for each row, the
value or error of every read route; and the rows an update touches, by
every route of execution, against SQLite's count. The handle API's peer
(zovarod_routes_peer.py) writes and reads the same values.
`completeness_problems` fails when a type of the code's tables has no unit,
or the cursor or the LOB object gains a method that no route takes.
"""

import re
import sqlite3
import struct

import sqltypes
import typecodes
from zovarod_routes_cases import (BINARY_BYTES, COLUMN_KINDS, HOST, KIND_HOST_TYPES, NOT_COLUMNS, REFUSED, UNKNOWN,
                                  VALUE_CHECKS, D, EitherRefusedOr, bytes_codec, columns, expected, from_cesu8,
                                  materialise, module_sql_text_checks, module_value_checks, same, show,
                                  sql_text_value, twin, units)
from zovarod_routes_peer import Peer, host_parameter, module_value

import dirodiru
from dirodiru_testing import reading


# ---------------------------------------------------------------- outcomes

def error_of(exception):
    """(class, code, text) of a raised error."""
    if isinstance(exception, dirodiru.Error) and len(exception.args) == 2:
        return (type(exception).__name__, exception.args[0], exception.args[1])
    return (type(exception).__name__, None, str(exception))


def attempt(call, *args, **kwargs):
    try:
        return ("ok", call(*args, **kwargs))
    except (dirodiru.Error, ValueError, TypeError, OverflowError) as exception:
        return ("error", error_of(exception))


# ---------------------------------------------------------------- routes

# Each route writes a value under a key of its own: the value's index times
# STRIDE plus the route's slot.
SLOTS = {
    "execute": 0, "execute_reused": 1, "batch_forward": 2, "batch_backward": 3, "batch_one": 4,
    "batch_good_row": 5, "direct": 6, "direct_bytes": 7, "text_batch": 8, "text_batch_bytes": 9,
    "peer_prepared": 10, "lob_whole": 11, "lob_pieces": 12, "twin": 13,
    "sql_str": 14, "sql_bytes": 15, "sql_bytes_after_str": 16, "sql_str_after_bytes": 17,
}
STRIDE = 20
WRITES = tuple(SLOTS)
READS = ("fetchone", "value_by_value", "fetch_size", "uselob", "lob_pieces", "absolute", "relative", "by_key",
         "out_parameter", "peer", "row_slots")
# Routes whose error is the same failure found in another layer: the class
# must agree, and the stored value is what the route wrote before failing.
OTHER_LAYER = {"lob_whole", "lob_pieces"}
# Methods of the cursor and LOB objects that reach no value: they describe,
# configure or close; every other method is a route above.
NOT_ROUTES = {
    "Cursor": {"close", "get_rows_affected", "has_result_set", "description", "description_ext",
               "parameter_description", "haswarning", "getwarning", "clearwarning", "nextset", "setfetchsize",
               "isconnected", "get_resultset_holdability", "set_resultset_holdability"},
    "LOB": {"close", "find"},
}
ROUTE_METHODS = {"Cursor": {"execute", "executemany", "callproc", "fetchone", "absolute", "relative"},
                 "LOB": {"read", "write"}}


def sql_literal(stored):
    """An SQL literal of a value as SQLite holds it, or None."""
    if stored is None:
        return "NULL"
    if isinstance(stored, int):
        return str(stored)
    if isinstance(stored, float):
        return repr(stored) if stored == stored and abs(stored) != float("inf") else None
    if isinstance(stored, bytes):
        return "X'%s'" % stored.hex()
    if "\x00" in stored:
        return None
    return "'%s'" % stored.replace("'", "''")


class Unit:
    """One column type and one kind of value: every route over its values."""

    def __init__(self, routes, column, kind, values, reads_sample):
        self.routes = routes
        self.column = column
        self.kind = kind
        self.values = values
        self.reads_sample = reads_sample
        self.table = "%s_%s" % (column.table, kind.lower())
        self.insert = "INSERT INTO %s (k, v) VALUES (?, ?)" % self.table
        self.writes = {}      # (index, route) -> (outcome, rowcount, batch results)
        self.stored = {}      # key -> SQLite value
        self.reads = {}       # route -> {key: outcome}
        self.problems = []
        self.comparisons = 0

    def name(self):
        return "%s/%s" % (self.column.declared, self.kind)

    def key(self, index, route):
        return index * STRIDE + SLOTS[route]

    def run(self):
        cursor = self.routes.connection.cursor()
        cursor.execute("DROP TABLE IF EXISTS %s" % self.table)
        cursor.execute("CREATE TABLE %s (k INTEGER, v %s)" % (self.table, self.column.declared))
        self.routes.connection.commit()
        self.parameter_type = self.prepared_parameter_type()
        self.codec = bytes_codec(self.column, self.parameter_type)
        self.write_all()
        self.routes.connection.commit()
        self.stored = self.routes.stored(self.table)
        self.read_all()
        self.compare_writes()
        self.compare_reads()
        self.compare_row_counts()
        return self

    def prepared_parameter_type(self):
        cursor = self.routes.connection.cursor()
        cursor.execute(self.insert, (0, None))
        self.routes.connection.rollback()
        return cursor.parameter_description()[1][1]

    # ------------------------------------------------ writes

    def record(self, index, route, outcome, cursor=None, results=None):
        rowcount = cursor.get_rows_affected() if cursor is not None else None
        self.writes[(index, route)] = (outcome, rowcount, results)

    def write_all(self):
        connection = self.routes.connection
        reused = connection.cursor()
        reused.execute(self.insert, (-1, None))
        for index, value in enumerate(self.values):
            cursor = connection.cursor()
            self.record(index, "execute", attempt(cursor.execute, self.insert, (self.key(index, "execute"),
                                                                                 materialise(value))), cursor)
            self.record(index, "execute_reused", attempt(reused.execute, self.insert,
                                                         (self.key(index, "execute_reused"), materialise(value))),
                        reused)
            self.write_twin(index, value)
            self.write_lob_object(index, value)
            self.write_sql_texts(index, value)
        self.write_batches()
        connection.commit()
        # The literal routes take the stored form of the first route's row.
        stored = self.routes.stored(self.table)
        for index, value in enumerate(self.values):
            key = self.key(index, "execute")
            if key in stored:
                self.write_direct(index, sql_literal(stored[key]))
        connection.commit()
        # The peer's session writes once the module's has committed.
        for index, value in enumerate(self.values):
            self.write_peer(index, value)
        self.routes.peer.commit()

    def write_twin(self, index, value):
        other = twin(self.column, self.codec, value)
        if other is None:
            return
        cursor = self.routes.connection.cursor()
        self.record(index, "twin", attempt(cursor.execute, self.insert, (self.key(index, "twin"), other)), cursor)

    def write_lob_object(self, index, value):
        """A LOB column's value written through a LOB object after the
        execution, whole and in three pieces, as a program writes it: an
        error of a write leaves the object to the garbage collector."""
        if not self.column.is_lob or not isinstance(value, (str, bytes, memoryview)):
            return
        cursor = self.routes.lob_cursor
        for route in ("lob_whole", "lob_pieces"):
            lob = dirodiru.LOB()
            outcome = attempt(cursor.execute, self.insert, (self.key(index, route), lob))
            rowcount = cursor.get_rows_affected()
            if outcome[0] == "ok":
                step = max(1, len(value) // 3) if route == "lob_pieces" else max(1, len(value))
                pieces = [value[at:at + step] for at in range(0, len(value), step)] or [value]
                for piece in pieces:
                    outcome = attempt(lob.write, piece)
                    if outcome[0] != "ok":
                        break
                else:
                    outcome = attempt(lob.close)
            self.writes[(index, route)] = (outcome, rowcount, None)

    def write_sql_texts(self, index, value):
        """A str value as a literal of the statement's text: the text as str
        and as bytes (its UTF-8), each prepared fresh, and each after the
        other on one cursor, where the same bytes are no new text."""
        if self.kind != "str" or not sql_text_value(value) or self.column.kind not in ("Text", "Clob", "Nclob"):
            return
        connection = self.routes.connection
        text = "INSERT INTO %s (k, v) VALUES (?, '%s')" % (self.table, value)
        data = text.encode("utf-8")
        for route, sql in (("sql_str", text), ("sql_bytes", data)):
            cursor = connection.cursor()
            self.record(index, route, attempt(cursor.execute, sql, (self.key(index, route),)), cursor)
        for route, first, then in (("sql_bytes_after_str", text, data), ("sql_str_after_bytes", data, text)):
            cursor = connection.cursor()
            cursor.execute(first, (-1,))
            self.record(index, route, attempt(cursor.execute, then, (self.key(index, route),)), cursor)
        connection.commit()
        cursor = connection.cursor()
        cursor.execute("DELETE FROM %s WHERE k = -1" % self.table)

    def write_batches(self):
        """The values the first route stored as one batch, forward and
        backward (each value at row 0 and row N of some batch); every value
        as a batch of one row; each value the first route refused behind a
        good row, which the batch stores."""
        good = [i for i, value in enumerate(self.values) if self.writes[(i, "execute")][0][0] == "ok"]
        cursor = self.routes.connection.cursor()
        for route, order in (("batch_forward", good), ("batch_backward", good[::-1])):
            if not order:
                continue
            rows = tuple((self.key(i, route), materialise(self.values[i])) for i in order)
            outcome = attempt(cursor.executemany, self.insert, rows)
            rowcount = cursor.get_rows_affected()
            for position, i in enumerate(order):
                result = outcome if outcome[0] != "ok" else ("ok", outcome[1][position])
                self.writes[(i, route)] = (result, rowcount, len(order))
        for index, value in enumerate(self.values):
            outcome = attempt(cursor.executemany, self.insert, ((self.key(index, "batch_one"), materialise(value)),))
            self.writes[(index, "batch_one")] = (outcome if outcome[0] != "ok" else ("ok", outcome[1][0]),
                                                 cursor.get_rows_affected(), 1)
            if index in good or not good:
                continue
            rows = ((self.key(index, "batch_good_row"), materialise(self.values[good[0]])),
                    (self.key(index, "batch_forward"), materialise(value)))
            outcome = attempt(cursor.executemany, self.insert, rows)
            self.writes[(index, "batch_forward")] = (outcome, cursor.get_rows_affected(), 2)
            self.writes[(index, "batch_good_row")] = good[0]

    def write_direct(self, index, literal):
        """The stored value as a literal: the text as str, as bytes where
        Latin-1 holds it, and both as a batch of texts."""
        if literal is None:
            return
        cursor = self.routes.connection.cursor()
        texts = {}
        for route in ("direct", "direct_bytes", "text_batch", "text_batch_bytes"):
            text = "INSERT INTO %s (k, v) VALUES (%d, %s)" % (self.table, self.key(index, route), literal)
            texts[route] = text if not route.endswith("bytes") else self.latin1(text)
        for route in ("direct", "direct_bytes"):
            if texts[route] is not None:
                self.record(index, route, attempt(cursor.execute, texts[route]), cursor)
        batch = [route for route in ("text_batch", "text_batch_bytes") if texts[route] is not None]
        outcome = attempt(cursor.executemany, tuple(texts[route] for route in batch))
        rowcount = cursor.get_rows_affected()
        for position, route in enumerate(batch):
            result = outcome if outcome[0] != "ok" else ("ok", outcome[1][position])
            self.writes[(index, route)] = (result, rowcount, len(batch))

    @staticmethod
    def latin1(text):
        try:
            return text.encode("latin-1")
        except UnicodeError:
            return None

    def write_peer(self, index, value):
        """The value bound by the handle API's peer with the module's host
        type, where the module hands it to the handles unchanged."""
        first = self.writes[(index, "execute")][0]
        if first[0] == "error" and first[1][1] in (0, None):
            return  # refused by the module itself: no handle sees it
        parameter = host_parameter(value, self.parameter_type)
        if parameter is None:
            return
        key = self.key(index, "peer_prepared")
        outcome = self.routes.peer.prepared(self.insert, [(HOST["INT8"], 8, struct.pack("<q", key)), parameter])
        rowcount = outcome[1] if outcome[0] == "ok" else -1
        self.writes[(index, "peer_prepared")] = (("ok", True) if outcome[0] == "ok" else outcome, rowcount, None)

    # ------------------------------------------------ reads

    def select(self):
        return "SELECT k, v FROM %s ORDER BY k" % self.table

    def keys(self):
        return sorted(self.stored)

    def read_all(self):
        routes = self.routes
        keys = self.keys()
        self.reads["fetchone"] = self.walk(routes.connection.cursor(), keys)
        self.reads["value_by_value"] = self.walk(reading(routes.scroll_connection.cursor(), False), keys)
        self.reads["fetch_size"] = self.walk(routes.connection.cursor(), keys, fetch_size=2)
        self.reads["uselob"] = self.walk(routes.connection.cursor(), keys, uselob=True)
        self.reads["row_slots"] = self.walk(routes.row_slot_connection.cursor(), keys)
        if self.column.is_lob:
            self.reads["lob_pieces"] = self.walk(routes.connection.cursor(), keys, pieces=True)
        sample = self.reads_sample(keys)
        self.reads["absolute"] = self.scrolled(sample, keys)
        self.reads["relative"] = self.walked_back(keys[-len(sample):] if sample else [])
        self.reads["by_key"] = self.by_key(sample)
        self.reads["out_parameter"] = self.out_parameter(sample)
        self.reads["peer"] = self.peer_rows(keys)

    def value(self, value, pieces, position):
        """A LOB object's value read whole, or in pieces of a size chosen by
        the row's position, from where the last read ended or at positions."""
        if not isinstance(value, dirodiru.LOB):
            return value
        empty = b"" if self.column.kind == "Blob" else ""
        if not pieces:
            data = value.read()
            return empty if data is None else data
        size = (1, 2, 3, 7, 4096)[position % 5]
        parts, at = [], 1
        while True:
            part = value.read(size) if position % 2 == 0 else value.read(size, at)
            if part is None:
                return empty.join(parts)
            parts.append(part)
            if len(parts) % 16 == 0:
                size *= 4  # a long value: the small pieces were its first
            at += len(part) if self.column.kind == "Blob" else len(part.encode("utf-16-le", "surrogatepass")) // 2

    def walk(self, cursor, keys, fetch_size=None, uselob=False, pieces=False):
        """Every row of the table by fetchone, in key order; a row that
        raises is that row's outcome, and the walk goes on."""
        outcomes = {}
        started = attempt(cursor.execute, self.select())
        if started[0] != "ok":
            return {key: started for key in keys}
        if fetch_size is not None:
            cursor.setfetchsize(fetch_size)
        for position, key in enumerate(keys):
            got = attempt(cursor.fetchone, uselob=uselob or pieces)
            if got[0] == "ok" and got[1] is not None:
                got = attempt(lambda row: (row[0], self.value(row[1], pieces, position)), got[1])
            outcomes[key] = got
        extra = attempt(cursor.fetchone)
        if extra != ("ok", None):
            self.problem("a walk reads a row beyond the %d stored: %s" % (len(keys), show(extra)))
        return outcomes

    def scrolled(self, sample, keys):
        """Rows reached by absolute on a scrollable result."""
        cursor = self.routes.scroll_connection.cursor()
        started = attempt(cursor.execute, self.select(), scrollable=True)
        if started[0] != "ok":
            return {key: started for key in sample}
        outcomes = {}
        for key in sample:
            moved = attempt(cursor.absolute, keys.index(key) + 1)
            outcomes[key] = attempt(cursor.fetchone) if moved == ("ok", True) else moved
        return outcomes

    def walked_back(self, keys):
        """Every row from the last back by relative(-1) moves."""
        cursor = self.routes.scroll_connection.cursor()
        started = attempt(cursor.execute, self.select(), scrollable=True)
        if started[0] != "ok":
            return {key: started for key in keys}
        outcomes = {}
        for position, key in enumerate(reversed(keys)):
            moved = attempt(cursor.absolute, -1) if position == 0 else attempt(cursor.relative, -1)
            outcomes[key] = attempt(cursor.fetchone) if moved == ("ok", True) else moved
        return outcomes

    def by_key(self, sample):
        """Each row as the one row of a prepared query for its key."""
        cursor = self.routes.connection.cursor()
        outcomes = {}
        for key in sample:
            started = attempt(cursor.execute, "SELECT k, v FROM %s WHERE k = ?" % self.table, (key,))
            outcomes[key] = attempt(cursor.fetchone) if started[0] == "ok" else started
        return outcomes

    def out_parameter(self, sample):
        """Each row's value as the output parameter of a procedure of the
        column's type (the server's COLUMN_VALUE)."""
        cursor = self.routes.connection.cursor()
        outcomes = {}
        for key in sample:
            got = attempt(cursor.callproc, "CALL column_value('%s', ?, ?, ?)" % self.table, (key, None, None))
            outcomes[key] = ("ok", (got[1][2], got[1][1])) if got[0] == "ok" else got
        return outcomes

    def peer_rows(self, keys):
        """The rows as the handle API's peer reads them with the module's
        host types, made into the module's values."""
        kind = self.column.kind
        if kind not in KIND_HOST_TYPES:
            return {}
        host = HOST[KIND_HOST_TYPES[kind]]
        got = self.routes.peer.query(self.select(), [HOST["INT8"], host])
        if got[0] != "ok":
            return {key: got for key in keys}
        column_type = self.routes.description_type(self.select())
        outcomes = {}
        for key, row in zip(keys, got[1]):
            value = row[1]
            if value[0] == "error":
                outcomes[key] = ("error", ("Error", value[1], value[2]))
            elif value[0] == "null":
                outcomes[key] = ("ok", (key, None))
            else:
                converted = module_value(kind, column_type, value[1])
                outcomes[key] = ("peer-only", converted) if isinstance(converted, tuple) else \
                    ("ok", (key, converted))
        return outcomes

    # ------------------------------------------------ comparisons

    def problem(self, text):
        self.problems.append("%s: %s" % (self.name(), text))

    def read_back(self, key):
        """The value the first read route gave for a key's row, or its error."""
        got = self.reads["fetchone"].get(key)
        if got is None or got[0] != "ok":
            return got
        return ("ok", got[1][1])

    def compare_oracle(self, index, value):
        """The first route's outcome against the oracle's value."""
        wanted = expected(self.column, self.codec, value)
        if wanted == UNKNOWN:
            return
        self.comparisons += 1
        outcome = self.writes[(index, "execute")][0]
        got = self.read_back(self.key(index, "execute")) if outcome[0] == "ok" else outcome
        if isinstance(wanted, EitherRefusedOr):
            if outcome[0] != "ok":
                return
            wanted = wanted.value
        if wanted == REFUSED:
            if got is not None and got[0] == "ok":
                self.problem("value %s: stored and read back as %s, but the column cannot hold it"
                             % (show(value), show(got[1])))
        elif got is None or got[0] != "ok" or not (same(got[1], wanted) or (isinstance(wanted, D) and got[1] == wanted)):
            self.problem("value %s: %s, the oracle's value %s" % (show(value), show(got), show(wanted)))

    def compare_writes(self):
        for index, value in enumerate(self.values):
            self.compare_oracle(index, value)
            first = self.writes[(index, "execute")]
            first_key = self.key(index, "execute")
            for route in WRITES:
                got = self.writes.get((index, route))
                if got is None or route == "execute":
                    continue
                self.comparisons += 1
                where = "value %s, route %s" % (show(value), route)
                if route == "batch_good_row":
                    self.compare_good_row(index, got, where)
                elif route == "twin":
                    self.compare_twin(index, value, where)
                elif route.startswith("sql_"):
                    self.compare_sql_text(index, route, where)
                else:
                    self.compare_write(first, first_key, got, self.key(index, route), route, where)

    def compare_write(self, first, first_key, got, key, route, where):
        (outcome, rowcount, batch), (first_outcome, first_rows, _) = got, first
        if first_outcome[0] != outcome[0]:
            self.problem("%s: %s where execute gave %s" % (where, show(outcome), show(first_outcome)))
            return
        if outcome[0] == "error":
            wanted, given = first_outcome[1], outcome[1]
            if route in OTHER_LAYER:
                wanted, given = wanted[:1], given[:1]
            elif route == "peer_prepared":
                wanted, given = wanted[1:], given[1:]
            if wanted != given:
                self.problem("%s: error %s, execute's %s" % (where, show(given, 200), show(wanted, 200)))
            if key in self.stored and route not in OTHER_LAYER and route != "batch_forward":
                self.problem("%s: failed, yet stored %s" % (where, show(self.stored[key])))
            return
        expected_rows = batch if batch is not None else 1
        if route in ("batch_forward", "batch_backward", "batch_one", "text_batch", "text_batch_bytes"):
            if outcome[1] is not True:
                self.problem("%s: the batch's row result is %s" % (where, show(outcome[1])))
        if rowcount != expected_rows or first_rows != 1:
            self.problem("%s: row count %s (execute's %s), wanted %s" % (where, rowcount, first_rows, expected_rows))
        self.compare_row(first_key, key, where)

    def stored_form(self, key):
        """The stored value of a row; text where SQLite holds the bytes of a
        text column (BINTEXT keeps CESU-8 bytes from parameters, text from
        literals and LOB writes)."""
        stored = self.stored.get(key, "absent")
        if isinstance(stored, bytes) and self.column.kind in ("Text", "Clob", "Nclob"):
            return from_cesu8(stored), "str"
        return stored, type(stored).__name__

    def compare_row(self, first_key, key, where):
        """The row under key stores and reads back what the row under first_key does."""
        if self.stored_form(key) != self.stored_form(first_key):
            self.problem("%s: stored %s, execute stored %s" % (where, show(self.stored.get(key, "absent")),
                                                                show(self.stored.get(first_key, "absent"))))
        a, b = self.read_back(key), self.read_back(first_key)
        if not (a is not None and b is not None and a[0] == b[0] and
                (same(a[1], b[1]) if a[0] == "ok" else a[1] == b[1])):
            self.problem("%s: reads back %s, execute's row %s" % (where, show(a), show(b)))

    def compare_good_row(self, index, good, where):
        """The good row ahead of a refused one: stored as it is alone where
        the library or the server refused the row, absent where the module
        refused the batch (code 0 or Python's error) before sending it."""
        outcome = self.writes[(index, "batch_forward")][0]
        key = self.key(index, "batch_good_row")
        if outcome[0] == "error" and outcome[1][1] not in (0, None):
            self.compare_row(self.key(good, "execute"), key, where)
        elif key in self.stored:
            self.problem("%s: the module refused the batch with %s, yet it stored %s"
                         % (where, show(outcome), show(self.stored[key])))

    def compare_twin(self, index, value, where):
        """The value's other text form stores and reads the same."""
        first, got = self.writes[(index, "execute")][0], self.writes[(index, "twin")][0]
        if first[0] != got[0]:
            self.problem("%s: %s where the value itself gave %s" % (where, show(got), show(first)))
        elif first[0] == "ok":
            self.compare_row(self.key(index, "execute"), self.key(index, "twin"), where)

    def compare_sql_text(self, index, route, where):
        """A text executed after the other form of the same bytes stores
        what the same text prepared fresh stores."""
        fresh = {"sql_bytes_after_str": "sql_bytes", "sql_str_after_bytes": "sql_str",
                 "sql_str": "execute"}.get(route)
        if fresh is None:
            return
        first, got = self.writes[(index, fresh)][0], self.writes[(index, route)][0]
        if first[0] != got[0]:
            self.problem("%s: %s where %s gave %s" % (where, show(got), fresh, show(first)))
        elif first[0] == "ok":
            self.compare_row(self.key(index, fresh), self.key(index, route), where + " (against %s)" % fresh)

    # Reads of the whole table; the others read rows one by one.
    WALKS = ("fetchone", "value_by_value", "fetch_size", "uselob", "lob_pieces", "relative", "peer", "row_slots")

    def compare_reads(self):
        """Every read against fetchone's; where a stored row fails the query
        of the whole table, the walks against fetchone's and the rows read
        one by one against the prepared query of their key."""
        base = self.reads["fetchone"]
        failed = {outcome for outcome in base.values() if outcome[0] == "error"}
        by_row = len(failed) == 1 and len(base) > 1 and all(outcome[0] == "error" for outcome in base.values())
        if by_row:
            self.problem("a stored row fails every query of the table: %s" % show(next(iter(failed)), 200))
        for route in READS:
            outcomes = self.reads.get(route, {})
            reference = "by_key" if by_row and route not in self.WALKS else "fetchone"
            if route == reference:
                continue
            for key, got in outcomes.items():
                self.comparisons += 1
                wanted = self.reads[reference].get(key)
                if got[0] == "peer-only" and wanted is not None and wanted[0] == "error":
                    continue  # a value Python's types cannot hold: only the module names it
                if not self.same_outcome(wanted, got, route):
                    self.problem("row %d, read %s: %s, fetchone %s" % (key, route, show(got, 160),
                                                                       show(wanted, 160)))

    def compare_row_counts(self):
        """The rows a statement touches, counted by every route of execution
        and by SQLite: an update of the rows of a range of keys (the first
        values' and the rest)."""
        keys = sorted(key for key in self.stored if key >= 0)
        middle = (len(self.values) // 2) * STRIDE
        ranges = [(0, middle), (middle, (keys[-1] if keys else 0) + 1)]
        wanted = [sum(1 for key in keys if low <= key < high) for low, high in ranges]
        update = "UPDATE %s SET k = k WHERE k >= %%s AND k < %%s" % self.table
        marked = update % ("?", "?")
        cursor = self.routes.connection.cursor()
        counts = []
        for (low, high), count in zip(ranges, wanted):
            text = update % (low, high)
            for route, call in (("direct", lambda: cursor.execute(text)),
                                ("direct_bytes", lambda: cursor.execute(text.encode("ascii"))),
                                ("prepared", lambda: cursor.execute(marked, (low, high))),
                                ("batch_one", lambda: cursor.executemany(marked, ((low, high),))),
                                ("text_batch", lambda: cursor.executemany((text,)))):
                outcome = attempt(call)
                counts.append((route, low, outcome[0], cursor.get_rows_affected(), count))
        batch = attempt(cursor.executemany, marked, tuple(ranges))
        batch_counted = (cursor.get_rows_affected(), batch[1] if batch[0] == "ok" else batch)
        self.routes.connection.commit()
        for (low, high), count in zip(ranges, wanted):
            got = self.routes.peer.direct(update % (low, high))
            counts.append(("peer_direct", low, got[0], got[1], count))
        self.routes.peer.commit()
        for route, low, status, count, counted in counts:
            self.comparisons += 1
            if status != "ok" or count != counted:
                self.problem("row count of %s over the keys from %d: %s %s, SQLite counts %d"
                             % (route, low, status, count, counted))
        self.comparisons += 1
        counted = (sum(wanted), tuple(n == 1 for n in wanted))
        if batch_counted != counted:
            self.problem("row count of a batch over the key ranges %s: %s; SQLite counts %s"
                         % (ranges, show(batch_counted), counted))

    @staticmethod
    def same_outcome(a, b, route):
        if a is None or b is None or a[0] != b[0]:
            return False
        if a[0] == "ok":
            return same(a[1], b[1])
        if route == "out_parameter":
            return a[1][:2] == b[1][:2] and re.sub(r"column \d+", "#", a[1][2]) == \
                re.sub(r"parameter \d+", "#", b[1][2])
        if route == "peer":
            return a[1][1:] == b[1][1:]
        return a[1] == b[1]


# ---------------------------------------------------------------- the generator

class Routes:
    """The connections every unit runs over: the module's plain, scrolling
    and row-slot connections (BOOLEAN columns as BOOLEAN, data format 7), a
    cursor for LOB objects kept across units, and the handle API's peer."""

    PROPERTIES = {"DATAFORMATSUPPORT": "7", "COMPATIBLEMETADATA": "1"}

    def __init__(self, server):
        self.server = server
        address = "127.0.0.1:%d" % server.ports[0]

        def connect(extra):
            return dirodiru.connect(address, "KELDOR", server.user, server.password, dict(self.PROPERTIES, **extra))
        self.connection = connect({})
        self.scroll_connection = connect({"SCROLLABLERESULT": "TRUE"})
        self.row_slot_connection = connect({"ROWSLOTIMAGERESULT": "1"})
        self.lob_cursor = self.connection.cursor()
        self.peer = Peer(address, server.user, server.password, self.PROPERTIES)

    def close(self):
        self.peer.close()
        for connection in (self.connection, self.scroll_connection, self.row_slot_connection):
            connection.close()

    def stored(self, table):
        """{key: value} as SQLite holds the table: the plain second route."""
        with sqlite3.connect(self.server.db) as db:
            return dict(db.execute("SELECT k, v FROM %s" % table).fetchall())

    def description_type(self, select):
        cursor = self.connection.cursor()
        cursor.execute(select)
        return cursor.description()[1][1]


def completeness_problems(cursor, lob):
    """What of the code's tables no unit or route reaches."""
    problems = []
    made = columns()
    codes = {column.code for column in made}
    for facts in typecodes.TABLE:
        declared = sqltypes.parse(facts.name)
        if facts.code not in codes and declared is not None and declared.storage not in NOT_COLUMNS:
            problems.append("type code %s has a column type but no unit" % facts.name)
    for name, kind in COLUMN_KINDS.items():
        code = next((f.code for f in typecodes.TABLE if f.name == name), None)
        if code is None:
            problems.append("the module converts SQL type %s, which the type code table lacks" % name)
        elif code not in codes:
            problems.append("the module converts SQL type %s, which no unit declares" % name)
        if kind not in KIND_HOST_TYPES:
            problems.append("the module's column kind %s has no host type for the peer" % kind)
    kinds = {kind for _, kind, _ in units()}
    for check in module_value_checks():
        if check not in VALUE_CHECKS:
            problems.append("the module's parameter conversion tests %s, which no kind of value reaches" % check)
        elif VALUE_CHECKS[check] not in kinds and VALUE_CHECKS[check] != "None":
            problems.append("no unit has values of kind %s" % VALUE_CHECKS[check])
    for check in module_sql_text_checks():
        if check not in ("PyUnicode_Check", "PyBytes_Check"):
            problems.append("the module takes SQL texts of %s, which no route writes" % check)
    for name in BINARY_BYTES:
        if not any(f.name == name for f in typecodes.TABLE):
            problems.append("bytes bind as binary for %s, which the type code table lacks" % name)
    for label, instance in (("Cursor", cursor), ("LOB", lob)):
        methods = {m for m in dir(instance) if not m.startswith("_") and callable(getattr(instance, m))}
        for method in sorted(methods - NOT_ROUTES[label] - ROUTE_METHODS[label]):
            problems.append("%s.%s is neither a route of the generator nor listed as none" % (label, method))
        for method in sorted((NOT_ROUTES[label] | ROUTE_METHODS[label]) - methods):
            problems.append("%s.%s is listed but the object has no such method" % (label, method))
    return problems


def run_units(routes, chosen, sample_keys):
    """Runs the chosen units; (problems, comparisons)."""
    problems, comparisons = [], 0
    for column, kind, values in chosen:
        unit = Unit(routes, column, kind, values, sample_keys).run()
        problems += unit.problems
        comparisons += unit.comparisons
    return problems, comparisons
