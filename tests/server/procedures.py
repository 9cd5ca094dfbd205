"""Database procedures of the test server, written in Python (SQLite has none).

    CALL add_one(?, ?)         OUT b = IN a + 1 (INT: 2147483647 overflows, 314)
    CALL result_sets(?, ?)     IN n: n result sets, set i holding rows 1..i
                               of (k INT, label NVARCHAR(10)); OUT total rows
    CALL echo_text(?, ?)       OUT t = IN s repeated twice, no result set
    CALL echo_varchar(?, ?, ?)  the same through VARCHAR: OUT t VARCHAR(200) =
                               IN s VARCHAR(100) repeated twice, and INOUT
                               u VARCHAR(100) sent back as it arrived
    CALL out_types(?, ...)     IN pick, then one OUT of every type of
                               OUT_TYPES: pick 0 all NULL, 1 ordinary values,
                               2 the low ends, 3 the high ends, 4 the special
                               values (empty dates, BOOLEAN unknown, decimal
                               infinity, NaN, -0.0 and infinite doubles)
    CALL echo_types(?, ...)    one INOUT of every type of OUT_TYPES, sent back
                               as it arrived (converted to the declared type)
    CALL lob_out(?, ?, ?)      IN n: OUT c NCLOB of n characters (every fourth
                               beyond U+FFFF), OUT b BLOB of n bytes
    CALL echo_clob(?, ?, ?)    OUT c CLOB = IN s NCLOB as it arrived, and
                               INOUT u CLOB sent back as it arrived
    CALL column_value('t', ?, ?, ?)  IN k INT: OUT v, the value of column v
                               of the row of table t whose column k is k
                               (NULL for no row), declared as t's column v
                               is, and OUT key INT, k again
    CALL table_out(?, ?)       IN n: OUT t TABLE, the id of a result set of
                               n rows (k INT, label NVARCHAR(10))
    CALL sets_and_outs(?, ?, ?)  IN n: n result sets as result_sets, and OUT
                               total BIGINT and OUT note NVARCHAR(20)
    CALL table_in(?, 'target', ?)  IN t QUIB_ITAB, a table sent in chunks and
                               stored into `target`; OUT n BIGINT, its rows
    CALL stream_copy(?, ?, ?)  IN a, IN b QUIBSTREAM: rows read from stream a
                               are sent back on stream b; OUT n BIGINT
                               (driven_tables.py runs these two)

A text IN or INOUT value longer than its declared length (in characters)
is refused with error 274, as a real server does.  A procedure with result
sets answers with function code 9, one without with 8.  Arguments are parameter markers or literals (numbers, quoted
text).  A procedure's body gets the IN and INOUT values in order and
returns the OUT and INOUT values in order and a list of result sets, each
(columns, rows) with columns as (name, declared type).  A TABLE output
value is returned as such a result set; the reply carries it as a result
set and the output parameter as its 8-byte id.
"""

import decimal
import re

import sqlengine
import sqltext
import sqltypes
import values
from values import EMPTY as EMPTY_VALUE, UNKNOWN as UNKNOWN_VALUE

IN, OUT, INOUT = "IN", "OUT", "INOUT"


class Procedure:
    def __init__(self, name, parameters, body, has_results):
        self.name = name
        self.parameters = parameters    # [(name, declared type, IN or OUT)]
        self.body = body
        self.has_results = has_results


def _add_one(a):
    return [None if a is None else a + 1], []


def _result_sets(n):
    sets = [([("k", "INT"), ("label", "NVARCHAR(10)")],
             [[k, "set %d" % i] for k in range(1, i + 1)]) for i in range(1, (n or 0) + 1)]
    return [sum(len(rows) for _, rows in sets)], sets


def _echo_text(s):
    return [None if s is None else s * 2], []


def _echo_varchar(s, u):
    return [None if s is None else s * 2, u], []


D = decimal.Decimal
NINES = "9" * 30 + ".9999"
# (name, declared type, ordinary value, low end, high end, special value:
#  the empty date/time value, BOOLEAN unknown, decimal infinity, NaN, -0.0,
#  infinities, or None for NULL where the type has no special value)
OUT_TYPES = [
    ("o_tinyint", "TINYINT", 7, 0, 255, None),
    ("o_smallint", "SMALLINT", -12, -32768, 32767, None),
    ("o_int", "INT", 123456, -2 ** 31, 2 ** 31 - 1, None),
    ("o_bigint", "BIGINT", -5, -2 ** 63, 2 ** 63 - 1, None),
    ("o_decimal", "DECIMAL(34,4)", D("12.3400"), D("-" + NINES), D(NINES), None),
    ("o_decfloat", "DECIMAL", D("1.5E-10"), D("-9.999999999999999999999999999999999E+6144"),
     D("9.999999999999999999999999999999999E+6144"), D("Infinity")),
    ("o_real", "REAL", 1.5, -3.4028234663852886e38, 3.4028234663852886e38, float("inf")),
    ("o_double", "DOUBLE", -2.25, -1.7976931348623157e308, 1.7976931348623157e308,
     float("nan")),
    ("o_double_zero", "DOUBLE", 0.0, float("-inf"), float("inf"), -0.0),
    ("o_boolean", "BOOLEAN", True, False, True, UNKNOWN_VALUE),
    ("o_nvarchar", "NVARCHAR(40)", "\u00e4 \U0001F600", "", "z" * 40, None),
    ("o_varbinary", "VARBINARY(20)", b"\x00\xff", b"", b"\xff" * 20, None),
    ("o_alphanum", "ALPHANUM(8)", "00042", "0", "ABC", None),
    ("o_date", "DATE", "2024-02-29", "0001-01-01", "9999-12-31", EMPTY_VALUE),
    ("o_time", "TIME", "12:34:56", "00:00:00", "23:59:59", EMPTY_VALUE),
    ("o_timestamp", "TIMESTAMP", "1582-10-04 23:59:59.999", "0001-01-01 00:00:00",
     "9999-12-31 23:59:59.999", EMPTY_VALUE),
    ("o_longdate", "LONGDATE", "1582-10-15 00:00:00.0000001", "0001-01-01 00:00:00",
     "9999-12-31 23:59:59.9999999", EMPTY_VALUE),
    ("o_seconddate", "SECONDDATE", "2000-01-01 00:00:00", "0001-01-01 00:00:00",
     "9999-12-31 23:59:59", EMPTY_VALUE),
    ("o_daydate", "DAYDATE", "1970-01-01", "0001-01-01", "9999-12-31", EMPTY_VALUE),
    ("o_secondtime", "SECONDTIME", "00:00:01", "00:00:00", "23:59:59", EMPTY_VALUE),
]


def _out_types(pick):
    """pick 0: NULLs; 1: ordinary; 2: low ends; 3: high ends; 4: special values."""
    if pick not in (1, 2, 3, 4):
        return [None] * len(OUT_TYPES), []
    return [entry[pick + 1] for entry in OUT_TYPES], []


def _echo_types(*given):
    return list(given), []


def _lob_out(n):
    n = max(0, min(n or 0, 1 << 24))
    text = "".join("\U0001F600" if i % 4 == 3 else chr(0x61 + i % 26) for i in range(n))
    return [text, bytes(i % 251 for i in range(n))], []


_ROWS_COLUMNS = [("k", "INT"), ("label", "NVARCHAR(10)")]


def _echo_clob(s, u):
    return [s, u], []


def _table_out(n):
    return [(_ROWS_COLUMNS, [[k, "row %d" % k] for k in range(1, (n or 0) + 1)])], []


def _sets_and_outs(n):
    (total,), sets = _result_sets(n)
    return [total, "%d sets" % (n or 0)], sets


def _driven(*_):
    raise ProcedureError("run by the server-driven table exchange")


REGISTRY = {p.name: p for p in [
    Procedure("ADD_ONE", [("a", "INT", IN), ("b", "INT", OUT)], _add_one, False),
    Procedure("RESULT_SETS", [("n", "INT", IN), ("total", "BIGINT", OUT)], _result_sets, True),
    Procedure("ECHO_TEXT", [("s", "NVARCHAR(100)", IN), ("t", "NVARCHAR(200)", OUT)],
              _echo_text, False),
    Procedure("ECHO_VARCHAR", [("s", "VARCHAR(100)", IN), ("t", "VARCHAR(200)", OUT),
                               ("u", "VARCHAR(100)", INOUT)], _echo_varchar, False),
    Procedure("OUT_TYPES", [("pick", "INT", IN)] + [(name, declared, OUT) for
                                                    name, declared, *_ in OUT_TYPES],
              _out_types, False),
    Procedure("ECHO_TYPES", [(name, declared, INOUT) for name, declared, *_ in OUT_TYPES],
              _echo_types, False),
    Procedure("LOB_OUT", [("n", "INT", IN), ("c", "NCLOB", OUT), ("b", "BLOB", OUT)],
              _lob_out, False),
    Procedure("ECHO_CLOB", [("s", "NCLOB", IN), ("c", "CLOB", OUT), ("u", "CLOB", INOUT)],
              _echo_clob, False),
    Procedure("TABLE_OUT", [("n", "INT", IN), ("t", "TABLE", OUT)], _table_out, True),
    Procedure("TABLE_IN", [("t", "QUIB_ITAB", IN), ("target", "NVARCHAR(128)", IN),
                           ("n", "BIGINT", OUT)], _driven, False),
    Procedure("STREAM_COPY", [("a", "QUIBSTREAM", IN), ("b", "QUIBSTREAM", IN),
                              ("n", "BIGINT", OUT)], _driven, False),
    Procedure("SETS_AND_OUTS", [("n", "INT", IN), ("total", "BIGINT", OUT),
                                ("note", "NVARCHAR(20)", OUT)], _sets_and_outs, True),
]}

_CALL = re.compile(r"^\s*CALL\s+([A-Za-z_][A-Za-z0-9_]*)\s*\((.*)\)\s*;?\s*$",
                   re.IGNORECASE | re.DOTALL)


class ProcedureError(Exception):
    pass


def _column_value(session, table):
    """The procedure COLUMN_VALUE over `table`: its OUT parameter has the
    declared type of the table's column v, so a stored value of every type
    comes back as an output parameter."""
    declared = dict((name.lower(), text) for name, text in session.table_columns(table)).get("v")
    if declared is None:
        raise ProcedureError("table %s has no column v" % table)
    column = sqltypes.parse(declared)

    def body(_table, key):
        found = session.conn.execute("SELECT v FROM %s WHERE k = ?" % sqlengine.quote(table), (key,)).fetchone()
        return [None if found is None else values.from_storage(found[0], column), key], []
    return Procedure("COLUMN_VALUE", [("t", "NVARCHAR(128)", IN), ("k", "INT", IN), ("v", declared, OUT),
                                      ("key", "INT", OUT)], body, False)


# Procedures whose parameters depend on their first argument, a literal
# text: name -> function(SQL session, that text) -> Procedure.
SHAPED_BY_ARGUMENT = {"COLUMN_VALUE": _column_value}


def parse_call(sql, session=None):
    """(Procedure, [argument: "?" or a literal value]) of a CALL text, or None
    for other texts; `session` (the SQL session) shapes the procedures of
    SHAPED_BY_ARGUMENT."""
    match = _CALL.match(sql)
    if not match:
        return None
    name = match.group(1).upper()
    procedure = REGISTRY.get(name)
    if procedure is None and name not in SHAPED_BY_ARGUMENT:
        raise ProcedureError("procedure %s is unknown" % match.group(1))
    arguments = []
    for token in sqltext.tokens(match.group(2)):
        if token.text == ",":
            continue
        if token.kind == "marker":
            arguments.append("?")
        elif token.kind == "number":
            arguments.append(float(token.text) if "." in token.text else int(token.text))
        elif token.kind == "string":
            arguments.append(token.text[1:-1].replace("''", "'"))
        elif token.upper == "NULL":
            arguments.append(None)
        else:
            raise ProcedureError("argument %r is neither a marker nor a literal" % token.text)
    if procedure is None:
        if not arguments or not isinstance(arguments[0], str) or arguments[0] == "?" or session is None:
            raise ProcedureError("procedure %s takes a table name first" % name)
        procedure = SHAPED_BY_ARGUMENT[name](session, arguments[0])
    if len(arguments) != len(procedure.parameters):
        raise ProcedureError("procedure %s takes %d arguments" % (procedure.name,
                                                                 len(procedure.parameters)))
    return procedure, arguments
