"""Prepare, execute, results of every declared type, fetch and statement ids, end to end.

The client side is statement_client.py (written from the wire layout);
the store is checked with Python's sqlite3 on the server's database file.
"""

import decimal
import sqlite3
import struct
import unittest

import handshake
from server_test import ServerTestCase
from statement_client import (
    CLOSE_RESULT_SET, DROP_STATEMENT_ID, FETCH_ABSOLUTE, FETCH_FIRST, FETCH_LAST,
    FETCH_LAST_WITH_ROW_NO, FETCH_NEXT, P_FETCH_OPTIONS, FETCH_RELATIVE, LAST_PACKET, P_PARAMETER_METADATA, P_RESULT_METADATA,
    P_RESULT_SET, P_RESULT_SET_ID, P_STATEMENT_ID, RESULT_SET_CLOSED, ROW_NOT_FOUND,
    StatementClient, cesu8_bytes, client_part, decode_value, field, parameter_metadata,
    read_rows, result_metadata)

D = decimal.Decimal

# (column, declared type, value sent, parameter type code or None for the
#  natural one, value stored in SQLite)
ALL_TYPES = [
    ("c_tinyint", "TINYINT", 200, 3, 200),
    ("c_smallint", "SMALLINT", -32768, 3, -32768),
    ("c_int", "INT", 2147483647, 3, 2147483647),
    ("c_bigint", "BIGINT", -9223372036854775808, 4, -9223372036854775808),
    ("c_decimal", "DECIMAL(18,4)", D("99999999999999.9999"), None, "99999999999999.9999"),
    ("c_decfloat", "DECIMAL", D("-1.5E-300"), None, "-" + "0." + "0" * 299 + "15"),
    ("c_real", "REAL", 1.5, None, 1.5),
    ("c_double", "DOUBLE", -2.25e300, None, -2.25e300),
    ("c_char", "CHAR(10)", "abc", None, "abc"),
    ("c_varchar", "VARCHAR(10)", "x y", None, "x y"),
    ("c_nchar", "NCHAR(10)", "\u00fc", None, "\u00fc"),
    ("c_nvarchar", "NVARCHAR(10)", "a\U0001F600", None, "a\U0001F600"),
    ("c_binary", "BINARY(4)", b"\0\1\2\3", None, b"\0\1\2\3"),
    ("c_varbinary", "VARBINARY(300)", bytes(range(256)) + b"x" * 44, None,
     bytes(range(256)) + b"x" * 44),
    ("c_date", "DATE", "1582-10-04", None, "1582-10-04"),
    ("c_time", "TIME", "23:59:59", None, "23:59:59"),
    ("c_timestamp", "TIMESTAMP", "2024-01-15 10:11:12.123", None, "2024-01-15 10:11:12.123"),
    ("c_boolean", "BOOLEAN", True, 28, 1),
    ("c_string", "STRING", "00123", None, "00123"),
    ("c_nstring", "NSTRING", "s", None, "s"),
    ("c_bstring", "BSTRING", b"b", None, b"b"),
    ("c_varchar2", "VARCHAR2(5)", "v2", None, "v2"),
    ("c_shorttext", "SHORTTEXT(10)", "st", None, "st"),
    ("c_alphanum", "ALPHANUM(10)", "00042", None, "00042"),
    ("c_longdate", "LONGDATE", "9999-12-31 23:59:59.9999999", None,
     "9999-12-31 23:59:59.9999999"),
    ("c_seconddate", "SECONDDATE", "0001-01-01 00:00:00", None, "0001-01-01 00:00:00"),
    ("c_daydate", "DAYDATE", "1582-10-15", None, "1582-10-15"),
    ("c_secondtime", "SECONDTIME", "12:34:56", None, "12:34:56"),
    ("c_geometry", "ST_GEOMETRY", b"\x01g", None, b"\x01g"),
    ("c_point", "ST_POINT", b"\x01p", None, b"\x01p"),
    ("c_clob", "CLOB", "clob", None, "clob"),
    ("c_nclob", "NCLOB", "n\U0001F600", None, "n\U0001F600"),
    ("c_blob", "BLOB", b"blob", None, b"blob"),
    ("c_text", "TEXT", "text", None, "text"),
    ("c_bintext", "BINTEXT", b"bt", None, b"bt"),
    ("c_locator", "LOCATOR", b"loc", None, b"loc"),
    ("c_nlocator", "NLOCATOR", "nl\U0001F600", None, "nl\U0001F600"),
]
LOB_TYPES = {"CLOB": 25, "NCLOB": 26, "BLOB": 27, "TEXT": 26, "BINTEXT": 27, "LOCATOR": 27,
             "NLOCATOR": 26}
DECLARED_CODES = {
    "TINYINT": 1, "SMALLINT": 2, "INT": 3, "BIGINT": 4, "DECIMAL": 5, "REAL": 6, "DOUBLE": 7,
    "CHAR": 8, "VARCHAR": 9, "NCHAR": 10, "NVARCHAR": 11, "BINARY": 12, "VARBINARY": 13,
    "DATE": 14, "TIME": 15, "TIMESTAMP": 16, "CLOB": 25, "NCLOB": 26, "BLOB": 27,
    "BOOLEAN": 28, "STRING": 29, "NSTRING": 30, "LOCATOR": 31, "NLOCATOR": 32, "BSTRING": 33, "VARCHAR2": 35, "TEXT": 51,
    "SHORTTEXT": 52, "BINTEXT": 53, "ALPHANUM": 55, "LONGDATE": 61, "SECONDDATE": 62,
    "DAYDATE": 63, "SECONDTIME": 64, "ST_GEOMETRY": 74, "ST_POINT": 75}
# The result column types a client reads at each data format version: BOOLEAN
# from 7 on, BINTEXT from 6 on; older versions get TINYINT and BLOB.
FACTORY_VERSIONS = (1, 3, 4, 5, 6, 7)


def expected_code(declared, data_format):
    code = DECLARED_CODES[declared.split("(")[0]]
    if code == 28 and data_format < 7:
        return 1
    if code == 53 and data_format < 6:
        return 27
    return code


def expected_value(declared, value, data_format):
    """What decode_value gives for a value sent in a column of that type."""
    name = declared.split("(")[0]
    if name == "TIME" and data_format < 3:
        return value + ".000"
    if name == "BOOLEAN":
        return value if data_format >= 7 else 1
    if name == "REAL":
        return float(value)
    if name == "ALPHANUM" and data_format >= 4 and value.isdigit():
        # A numeric ALPHANUM value reads back at the column's full width.
        return value.rjust(int(declared.split("(")[1].rstrip(")")), "0")
    return value


def lob_field(code, size, position):
    return struct.pack("<BBiI", code, 6, size, position)


class StatementTestCase(ServerTestCase):
    PORTS = 2

    # The receive time-out of a client whose requests take long on a
    # loaded machine (tens of megabytes, 100,000 rows through SQLite).
    SLOW_REQUEST_TIMEOUT = 120

    def statement_client(self, port_index=0, data_format=6, timeout=10.0):
        c = StatementClient(self.server.ports[port_index], timeout=timeout)
        c.data_format = data_format
        self.clients.append(c)
        c.handshake()
        _, _, reply, _ = c.scram_logon(self.user, self.password)
        self.assertEqual(reply.kind, 2, "logon failed")
        return c

    @classmethod
    def seed(cls, create, insert, rows):
        """Creates and fills a table straight in the server's database file."""
        with sqlite3.connect(cls.server.db) as db:
            db.execute(create)
            db.executemany(insert, rows)

    def stored(self, sql):
        with sqlite3.connect(self.server.db) as db:
            return db.execute(sql).fetchall()

    def query(self, client, sql, data_format=6, **kw):
        """(metadata, [[decoded value]], attributes, result set id) of a direct query."""
        reply = client.direct(sql, **kw)
        self.assertEqual(reply.kind, 2, reply.errors() if reply.kind == 5 else "")
        _, n, data = reply.part(P_RESULT_METADATA)
        meta = result_metadata(n, data)
        attrs, count, data = reply.part(P_RESULT_SET)
        types = [m["type"] for m in meta]
        rows = [[decode_value(t, v, data_format) for t, v in zip(types, row)]
                for row in read_rows(types, count, data, data_format)]
        return meta, rows, attrs, reply.part(P_RESULT_SET_ID)[2]


class AllTypesTest(StatementTestCase):
    """A table with one column of every declared type, written with parameters
    and read back at every data format version a client's factory knows."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.columns = ", ".join("%s %s" % (c, t) for c, t, _, _, _ in ALL_TYPES)

    def fill(self, table):
        c = self.statement_client()
        self.assertEqual(c.direct("CREATE TABLE %s (id INT, %s)" % (table, self.columns)).kind, 2)
        statement = c.statement_id("INSERT INTO %s VALUES (?%s)" % (table, ", ?" * len(ALL_TYPES)))

        def row(position):
            fields, lobs = [field(1, 3)], b""
            for _, declared, value, code, _ in ALL_TYPES:
                if declared in LOB_TYPES:
                    data = cesu8_bytes(value) if isinstance(value, str) else value
                    fields.append(lob_field(LOB_TYPES[declared], len(data), position + len(lobs)))
                    lobs += data
                else:
                    fields.append(field(value, code))
            return fields, lobs

        fields, _ = row(0)
        fields, lobs = row(len(b"".join(fields)))
        nulls = [field(2, 3)] + [field(None, 129 if d not in LOB_TYPES else LOB_TYPES[d]) for
                                 _, d, _, _, _ in ALL_TYPES]
        reply = c.execute(statement, [fields], lob_data=lobs)
        self.assertEqual((reply.kind, reply.rows_affected()), (2, [1]), reply.errors())
        reply = c.execute(statement, [nulls])
        self.assertEqual((reply.kind, reply.rows_affected()), (2, [1]), reply.errors())
        return c

    def test_stored_exactly_as_declared(self):
        self.fill("types_store")
        names = ", ".join(c for c, _, _, _, _ in ALL_TYPES)
        stored = self.stored("SELECT %s FROM types_store WHERE id = 1" % names)[0]
        for (column, declared, _, _, expected), value in zip(ALL_TYPES, stored):
            self.assertEqual(value, expected, "%s %s" % (column, declared))
        nulls = self.stored("SELECT %s FROM types_store WHERE id = 2" % names)[0]
        self.assertEqual(set(nulls), {None})

    def test_read_back_at_every_data_format_version(self):
        self.fill("types_read")
        for version in FACTORY_VERSIONS:
            with self.subTest(data_format=version):
                c = self.statement_client(data_format=version)
                meta, rows, attrs, _ = self.query(c, "SELECT * FROM types_read ORDER BY id",
                                                  data_format=version)
                self.assertEqual(attrs & LAST_PACKET, LAST_PACKET)
                self.assertEqual([m["type"] for m in meta[1:]],
                                 [expected_code(d, version) for _, d, _, _, _ in ALL_TYPES])
                self.assertEqual([m["name"] for m in meta], ["id"] + [c for c, *_ in ALL_TYPES])
                self.assertEqual({m["table"] for m in meta}, {"types_read"})
                for (column, declared, value, _, _), got in zip(ALL_TYPES, rows[0][1:]):
                    if declared in LOB_TYPES:
                        data = cesu8_bytes(value) if isinstance(value, str) else value
                        self.assertEqual(got["chunk"], data, column)
                        self.assertEqual(got["options"], 6, column)
                    else:
                        self.assertEqual(got, expected_value(declared, value, version), column)
                self.assertEqual(rows[1][1:], [None] * len(ALL_TYPES))

    def test_metadata_of_declared_precision_and_hinted_expressions(self):
        c = self.statement_client()
        c.direct("CREATE TABLE hinted (a DECIMAL(10,2), b NVARCHAR(7))")
        c.direct("INSERT INTO hinted VALUES ('12.50', 'x')")
        meta, rows, _, _ = self.query(
            c, "SELECT a, b, a * 2 AS twice, b || 'y' AS longer, 7 AS seven "
               "/*types twice=DECIMAL(12,2)*/ FROM hinted")
        self.assertEqual([(m["type"], m["length"], m["frac"]) for m in meta],
                         [(5, 10, 2), (11, 7, 0), (5, 12, 2), (11, 5000, 0), (4, 19, 0)])
        self.assertEqual(rows, [[D("12.50"), "x", D("25.00"), "xy", 7]])

    def test_parameter_metadata_follows_the_columns(self):
        c = self.statement_client()
        c.direct("CREATE TABLE described (k INT, d DECIMAL(9,3), s NVARCHAR(4))")
        reply = c.prepare("UPDATE described SET d = ?, s = ? WHERE k = ?")
        self.assertEqual(reply.function_code, 3)
        _, n, data = reply.part(P_PARAMETER_METADATA)
        self.assertEqual([(p["name"], p["type"], p["length"], p["frac"], p["mode"])
                          for p in parameter_metadata(n, data)],
                         [("d", 5, 9, 3, 1), ("s", 11, 4, 0, 1), ("k", 3, 10, 0, 1)])
        reply = c.prepare("SELECT s FROM described WHERE k IN (?, ?)")
        self.assertEqual(reply.function_code, 5)
        self.assertEqual(reply.kinds()[:3], [P_STATEMENT_ID, P_PARAMETER_METADATA,
                                             P_RESULT_METADATA])

    def test_nullable_and_identity_options_follow_the_declaration(self):
        c = self.statement_client()
        c.direct("CREATE TABLE optioned (id INTEGER PRIMARY KEY, name NVARCHAR(10) NOT NULL, "
                 "note NVARCHAR(10), n INT)")
        # Bit 0 mandatory, bit 1 nullable, bit 5 identity (the rowid alias).
        want = {"id": 2 | 32, "name": 1, "note": 2, "n": 2}
        reply = c.prepare("INSERT INTO optioned (id, name, note, n) VALUES (?, ?, ?, ?)")
        _, n, data = reply.part(P_PARAMETER_METADATA)
        self.assertEqual({p["name"]: p["options"] for p in parameter_metadata(n, data)}, want)
        reply = c.prepare("SELECT id, name, note, n, n + 1 AS e FROM optioned")
        _, n, data = reply.part(P_RESULT_METADATA)
        self.assertEqual({m["name"]: m["options"] for m in result_metadata(n, data)},
                         dict(want, e=2))
        c.direct("CREATE TABLE two_keys (a INTEGER, b INTEGER, PRIMARY KEY (a, b))")
        _, n, data = c.prepare("INSERT INTO two_keys VALUES (?, ?)").part(P_PARAMETER_METADATA)
        self.assertEqual([p["options"] for p in parameter_metadata(n, data)], [2, 2])

    def test_date_and_time_fields_of_any_kind_into_any_date_column(self):
        c = self.statement_client()
        c.direct("CREATE TABLE moments (ts TIMESTAMP, d DATE, t TIME, ld LONGDATE)")
        statement = c.statement_id("INSERT INTO moments VALUES (?, ?, ?, ?)")
        date_2024 = struct.pack("<BBBB", 2024 & 0xFF, (2024 >> 8) | 0x80, 0, 15)
        time_10 = struct.pack("<BBH", 10 | 0x80, 20, 30 * 1000 + 123)
        ticks = (738900 * 86400 + 3661) * 10 ** 7 + 1234567 + 1   # 2024-01-14 01:01:01.1234567
        rows = [
            [b"\x0e" + date_2024, b"\x10" + date_2024 + time_10, b"\x0f" + time_10,
             b"\x3f" + struct.pack("<i", 577738)],              # DAYDATE 1582-10-15
            [b"\x3d" + struct.pack("<q", ticks), b"\x3d" + struct.pack("<q", ticks),
             b"\x40" + struct.pack("<i", 3661 + 1), b"\x3e" + struct.pack("<q", 86400 + 1)],
            [bytes([144]), bytes([142]), bytes([143]), bytes([189])],
        ]
        self.assertEqual(c.execute(statement, rows).rows_affected(), [1, 1, 1])
        self.assertEqual(self.stored("SELECT ts, d, t, ld FROM moments"), [
            ("2024-01-15 00:00:00", "2024-01-15", "10:20:30.123", "1582-10-15 00:00:00"),
            ("2024-01-14 01:01:01.1234567", "2024-01-14", "01:01:01", "0001-01-02 00:00:00"),
            (None, None, None, None)])

    def test_decimal_literals_in_statement_texts_stay_exact(self):
        c = self.statement_client()
        c.direct("CREATE TABLE literal (k INT, d DECIMAL(18,4), f DOUBLE)")
        c.direct("INSERT INTO literal VALUES (1, 99999999999999.9999, 1.5), "
                 "(2, -99999999999999.9999, -2.5e0)")
        c.direct("UPDATE literal SET d = 12.3456, f = f * 2.0 WHERE k = 1")
        self.assertEqual(self.stored("SELECT k, d, f FROM literal ORDER BY k"),
                         [(1, "12.3456", 3.0), (2, "-99999999999999.9999", -2.5)])

    def test_values_out_of_range_fail_their_row(self):
        c = self.statement_client()
        c.direct("CREATE TABLE narrow (k INT, d DECIMAL(5,2))")
        statement = c.statement_id("INSERT INTO narrow VALUES (?, ?)")
        reply = c.execute(statement, [[field(1, 3), field(D("999.99"))],
                                      [field(2, 3), field(D("1000.00"))],
                                      [field(3, 3), field("abc")],
                                      [field(4, 3), field(" 1.5 ")],
                                      [field(5, 3), field(D("1E+300"))]])
        self.assertEqual(reply.kind, 5)
        self.assertEqual(reply.rows_affected(), [1, -3, -3, 1, -3])
        self.assertEqual([(e["code"], e["position"]) for e in reply.errors()], [(314, 2), (2, 3), (314, 5)])
        self.assertEqual(self.stored("SELECT k, d FROM narrow ORDER BY k"),
                         [(1, "999.99"), (4, "1.50")])


class LargeRequestTest(StatementTestCase):
    def test_a_large_request_is_taken_and_a_too_large_one_refused(self):
        # A request up to the protocol's limit is taken (65 MiB here, beyond
        # what the server once took); one above the server's limit is read
        # whole and answered with an error, and the session goes on.
        c = self.statement_client(timeout=self.SLOW_REQUEST_TIMEOUT)
        c.direct("CREATE TABLE large (k INT, b VARBINARY(10))")
        statement = c.statement_id("INSERT INTO large VALUES (?, ?)")
        reply = c.execute(statement, [[field(1, 3), field(b"a" * (65 << 20))]])
        self.assertEqual(reply.kind, 2, reply.errors() if reply.kind == 5 else None)
        self.server.set(max_request=4096)
        self.addCleanup(self.server.set, max_request=handshake.MAX_REQUEST_SIZE)
        reply = c.execute(statement, [[field(2, 3), field(b"b" * 8192)]])
        self.assertEqual(reply.kind, 5)
        self.assertEqual([e["code"] for e in reply.errors()], [2])
        self.assertRegex(reply.errors()[0]["text"], r"^request of \d+ bytes exceeds the limit of 4096$")
        self.assertEqual(c.execute(statement, [[field(3, 3), field(b"c")]]).kind, 2)
        self.assertEqual(self.stored("SELECT k, LENGTH(b) FROM large ORDER BY k"), [(1, 65 << 20), (3, 1)])


class FetchTest(StatementTestCase):
    """Fetch sequences against list indexing over the same rows."""

    ROWS = 25

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.seed("CREATE TABLE seq (n INT, s NVARCHAR(10))", "INSERT INTO seq VALUES (?, ?)",
                 [(i, "r%d" % i) for i in range(1, cls.ROWS + 1)])

    def fetched(self, reply, types=(3, 11)):
        attrs, count, data = reply.part(P_RESULT_SET)
        rows = [decode_value(3, r[0], 6) for r in read_rows(types, count, data, 6)]
        return rows, attrs

    def test_sequences_match_list_indexing(self):
        everything = list(range(1, self.ROWS + 1))
        moves = [(FETCH_NEXT, None), (FETCH_NEXT, None), (FETCH_ABSOLUTE, 7),
                 (FETCH_RELATIVE, -3), (FETCH_ABSOLUTE, -2), (FETCH_FIRST, None),
                 (FETCH_LAST, None), (FETCH_ABSOLUTE, 30), (FETCH_NEXT, None),
                 (FETCH_ABSOLUTE, 0), (FETCH_NEXT, None)]
        for size in (1, 3, 10, 32767):
            with self.subTest(fetch_size=size):
                c = self.statement_client()
                _, rows, attrs, rsid = self.query(c, "SELECT n, s FROM seq ORDER BY n",
                                                  fetch_size=size, cmd_options=0x20)
                self.assertEqual([r[0] for r in rows], everything[:size])
                position = min(size, self.ROWS)     # 1-based number of the last row sent
                for mtype, offset in moves:
                    if mtype == FETCH_NEXT:
                        start = position
                    elif mtype == FETCH_FIRST:
                        start = 0
                    elif mtype == FETCH_LAST:
                        start = self.ROWS - 1
                    elif mtype == FETCH_ABSOLUTE:
                        start = offset - 1 if offset >= 0 else self.ROWS + offset
                    else:
                        start = position - 1 + offset
                    count = 1 if mtype == FETCH_LAST else size
                    want = everything[start:start + count] if 0 <= start < self.ROWS else []
                    got, attrs = self.fetched(c.fetch(mtype, rsid, size, offset))
                    self.assertEqual(got, want, (mtype, offset))
                    self.assertEqual(bool(attrs & ROW_NOT_FOUND), not want)
                    self.assertEqual(bool(attrs & LAST_PACKET),
                                     not want or start + len(want) == self.ROWS)
                    self.assertFalse(attrs & RESULT_SET_CLOSED)
                    position = start + len(want) if want else (0 if start < 0 else self.ROWS)

    def test_last_row_with_its_number(self):
        c = self.statement_client()
        for where, want in (("", [(25, 25)]), ("WHERE n <= 7", [(7, 7)]), ("WHERE n < 0", [])):
            with self.subTest(where=where):
                _, _, _, rsid = self.query(c, "SELECT n, s FROM seq %s ORDER BY n" % where,
                                           fetch_size=1, cmd_options=0x20)
                reply = c.fetch(FETCH_LAST_WITH_ROW_NO, rsid, 10)
                got, attrs = self.fetched(reply)
                option = reply.part(P_FETCH_OPTIONS)
                numbers = [] if option is None else \
                    [struct.unpack_from("<q", option[2], 2)[0]]
                self.assertEqual(list(zip(got, numbers)), want)
                self.assertEqual((option[1], option[2][:2]) if option else None,
                                 (1, bytes([1, 4])) if want else None)
                self.assertEqual(bool(attrs & ROW_NOT_FOUND), not want)
                # The cursor stands on the last row: a next fetch finds nothing.
                self.assertEqual(self.fetched(c.fetch(FETCH_NEXT, rsid, 10))[0], [])

    def test_forward_cursor_closes_with_its_last_row(self):
        c = self.statement_client()
        _, rows, attrs, rsid = self.query(c, "SELECT n, s FROM seq ORDER BY n", fetch_size=20)
        self.assertEqual(attrs & (LAST_PACKET | RESULT_SET_CLOSED), 0)
        got, attrs = self.fetched(c.fetch(FETCH_NEXT, rsid, 20))
        self.assertEqual(got, list(range(21, 26)))
        self.assertEqual(attrs & (LAST_PACKET | RESULT_SET_CLOSED),
                         LAST_PACKET | RESULT_SET_CLOSED)
        self.assertEqual(c.fetch(FETCH_NEXT, rsid, 20).kind, 5)

    def test_close_and_commit_end_cursors(self):
        c = self.statement_client()
        _, _, _, kept = self.query(c, "SELECT n FROM seq", fetch_size=1, cmd_options=0x08)
        _, _, _, closed = self.query(c, "SELECT n FROM seq", fetch_size=1)
        _, _, _, gone = self.query(c, "SELECT n FROM seq", fetch_size=1)
        self.assertEqual(c.request(CLOSE_RESULT_SET, [client_part(P_RESULT_SET_ID, gone)]).kind, 2)
        self.assertEqual(c.fetch(FETCH_NEXT, gone, 1).kind, 5)
        self.assertEqual(c.request(67, [], commit=0).kind, 2)
        self.assertEqual(c.fetch(FETCH_NEXT, closed, 1).kind, 5)
        self.assertEqual(self.fetched(c.fetch(FETCH_NEXT, kept, 1), (3,))[0], [2])

    def test_finished_read_holds_no_lock(self):
        reader = self.statement_client()
        writer = self.statement_client(port_index=1)
        writer.direct("CREATE TABLE locked (n INT)")
        writer.direct("INSERT INTO locked VALUES (1), (2)")
        _, rows, _, rsid = self.query(reader, "SELECT n FROM locked ORDER BY n", fetch_size=1)
        # Without the busy wait of a held read lock the commit succeeds at once.
        reply = writer.direct("INSERT INTO locked VALUES (3)", commit=1)
        self.assertEqual(reply.kind, 2, reply.errors() if reply.kind == 5 else "")
        self.assertEqual(self.fetched(reader.fetch(FETCH_NEXT, rsid, 5), (3,))[0], [2])


class StatementIdTest(StatementTestCase):
    def test_id_is_known_only_to_its_session(self):
        first = self.statement_client(port_index=0)
        second = self.statement_client(port_index=1)
        first.direct("CREATE TABLE ids (k INT)")
        statement = first.statement_id("INSERT INTO ids VALUES (?)")
        self.assertEqual(len(statement), 8)
        self.assertEqual(second.execute(statement, [[field(1, 3)]]).kind, 5)
        self.assertEqual(first.execute(statement, [[field(1, 3)]]).rows_affected(), [1])
        self.assertNotEqual(first.statement_id("INSERT INTO ids VALUES (?)"), statement)

    def test_drop_is_counted_and_forgets_the_id(self):
        c = self.statement_client()
        c.direct("CREATE TABLE dropped (k INT)")
        statement = c.statement_id("INSERT INTO dropped VALUES (?)")
        before = self.server.control("counters")["counters"].get("dropped_statements", 0)
        self.assertEqual(c.request(DROP_STATEMENT_ID, [client_part(P_STATEMENT_ID, statement)]).kind, 2)
        after = self.server.control("counters")["counters"]["dropped_statements"]
        self.assertEqual(after, before + 1)
        self.assertEqual(c.execute(statement, [[field(1, 3)]]).kind, 5)


if __name__ == "__main__":
    unittest.main()
