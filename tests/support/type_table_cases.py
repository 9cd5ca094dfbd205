"""The cases of the type table generator: a column of every declared type of
the loopback server, the edge values of each type, stored straight into the
server's database, and the oracle's verdict on the whole values read back.

The C++ generator (Interfaces/KELDOR/impl/handles/KELDOR_TypeTable_test.cpp)
takes the wire type codes from the client's type code table and the host
types from the public host type enumeration; this module gives it, for each
declared type the server knows (tests/server/sqltypes.py), a table of values
made from the type's family in the server's copy of that table
(tests/server/typecodes.py): the smallest and largest values, zero,
negative zero and NaN where the type has them, the empty and the longest
text, NULL, and texts of multi-byte characters and surrogate pairs.  The
rows are written into SQLite in the server's stored forms, so that what the
client reads does not depend on its own parameter input.

Rows are printed for tests/support/PythonRows.hpp: fields separated by
blanks, texts as hexadecimal.
"""

import datetime
import decimal
import math
import os
import re
import sqlite3
import struct
import sys

import round_trip_oracle as oracle

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))
import sqltypes  # noqa: E402  (the server's declared types)
import typecodes  # noqa: E402  (the server's copy of the type code table)
import values  # noqa: E402  (the server's stored forms)
from sqlengine import quote  # noqa: E402

D = decimal.Decimal

# The data format version of the generator's sessions: the newest, at which
# every type code travels as itself (BOOLEAN and BINTEXT included).
DATA_FORMAT = 7

# The longest value of a column: beyond the 245 bytes that a one-byte length
# header holds, short enough that every piece size of every value can be
# read in a complete run.
LONGEST = 300
# The longest LOB value: beyond the 1024 bytes the server sends within a
# row, so that reading it needs read-LOB requests.
LONGEST_LOB = 1100
# ALPHANUM holds at most 127 characters.
LONGEST_ALPHANUM = 127

# Characters of every UTF-8 and CESU-8 width: 1, 2 and 3 bytes, and a
# supplementary character (4 bytes in UTF-8, a surrogate pair of 2 x 3
# bytes in CESU-8). Piece sizes from 1 up cut each at every byte.
MIXED = "a\u00e9\u20ac\U0001F600z"
LATIN1 = "\u00ff\u0080 x"
SUPPLEMENTARY = "\U0001D11E\U0010FFFF"

F32_MAX = oracle.F32_MAX
F32_MIN_NORMAL = oracle.F32_MIN_NORMAL
F32_MIN_SUBNORMAL = struct.unpack("<f", struct.pack("<I", 1))[0]
F64_MAX = 1.7976931348623157e308


def _declared_of(name, facts):
    """The declaration of a column of the declared name: lengths chosen so
    that the longest value of the generator fits."""
    if facts.family == "Alphanumeric":
        return "%s(%d)" % (name, LONGEST_ALPHANUM)
    if facts.family in ("Character", "Binary"):
        return "%s(%d)" % (name, LONGEST)
    return name


def declarations():
    """(declared type, type facts) of each column of the generator: one per
    declared name of the server whose values a column holds (aliases of one
    name skipped), and a DECIMAL of fixed scale beside the floating one."""
    seen = set()
    for name, code in sqltypes.declared_names():
        column = sqltypes.parse(name)
        if column.storage in ("table", "itab", "stream") or (name, code) in seen:
            continue
        if any(c == code for n, c in seen):
            continue
        seen.add((name, code))
        facts = typecodes.BY_CODE[code]
        yield _declared_of(name, facts), facts
        if facts.family == "Numeric" and code == 5:
            yield "DECIMAL(38,4)", facts


def _kind(column):
    """The round-trip oracle's kind of a column's values."""
    storage, code = column.storage, column.code
    if storage == "int":
        return "bool" if code == 28 else "int"
    if storage == "float":
        return "real" if code == 6 else "double"
    if storage in ("text", "clob") or code == _BINTEXT:
        return "text"
    if storage in ("bytes", "blob"):
        return "bytes"
    return storage  # decimal, date, time, timestamp


# BINTEXT holds text, which the client reads as an NCLOB; the loopback
# server keeps its CESU-8 bytes.
_BINTEXT = 53

_INT_LIMITS = {1: (0, 255), 2: (-2 ** 15, 2 ** 15 - 1), 3: (-2 ** 31, 2 ** 31 - 1), 4: (-2 ** 63, 2 ** 63 - 1)}


def _texts(longest):
    return ["", "a", MIXED, LATIN1, SUPPLEMENTARY, "ab \u0000 c  ", "x" * longest,
            "\u20ac" * (longest // 3), "\U0001F600" * (longest // 2)]


def edge_values(column):
    """The edge values of a column's type, NULL first (key 1): a value added
    at the end moves no other value's key."""
    kind, code = _kind(column), column.code
    if kind == "int":
        low, high = _INT_LIMITS[code]
        found = [low, high, 0] + ([-1, 1] if low < 0 else [1])
    elif kind == "bool":
        found = [False, True]
    elif kind == "decimal" and column.length is not None:
        scale = column.scale or 0
        largest = D(10) ** (34 - scale) - 1
        largest = largest.scaleb(-scale) if scale else largest
        found = [largest, -largest, D(0), D("-0"), D(1).scaleb(-scale), D("-42")]
    elif kind == "decimal":
        largest = D("9" * 34).scaleb(6144 - 33)
        found = [D("9" * 34), -D("9" * 34), largest, D("1E-6143"), D(0), D("-0"), D("Infinity"),
                 D("1234567890.123456789012345678901234")]
    elif kind == "real":
        found = [F32_MAX, -F32_MAX, F32_MIN_NORMAL, F32_MIN_SUBNORMAL, 0.0, -0.0, -1.5,
                 math.inf, -math.inf, math.nan]
    elif kind == "double":
        found = [F64_MAX, -F64_MAX, 2.2250738585072014e-308, 5e-324, 0.0, -0.0, 0.1,
                 math.inf, -math.inf, math.nan]
    elif kind == "text" and (column.is_lob or code == _BINTEXT):
        found = _texts(LONGEST // 2)[:6] + ["c" * LONGEST_LOB, "\u4e2d" * (LONGEST_LOB // 3 + 1)]
    elif kind == "text" and code == 55:
        # ALPHANUM: a numeric value (digits only) is read with leading zeros
        # up to the column's width.
        found = ["", "ABC", "x1 y2", MIXED, "42", "0", "Z" * LONGEST_ALPHANUM, "9" * LONGEST_ALPHANUM]
    elif kind == "text":
        found = _texts(LONGEST)
    elif kind == "bytes" and column.is_lob:
        found = [b"", b"\x00", bytes(range(256)), bytes(range(256)) * 4 + b"\xa5" * (LONGEST_LOB - 1024)]
    elif kind == "bytes":
        found = [b"", b"\x00", b"\xff\x00\x7f", bytes(range(256)), b"\xa5" * LONGEST]
    elif kind == "date":
        found = [datetime.date(1, 1, 1), datetime.date(9999, 12, 31), datetime.date(1582, 10, 4),
                 datetime.date(1582, 10, 15), datetime.date(2024, 2, 29)]
    elif kind == "time":
        found = [datetime.time(0, 0, 0), datetime.time(23, 59, 59), datetime.time(12, 0, 1)]
    else:
        found = [datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999000),
                 datetime.datetime(1582, 10, 4, 23, 59, 59), datetime.datetime(1582, 10, 15),
                 datetime.datetime(2000, 2, 29, 12, 30, 45, 123000)]
    return [None] + found


def _stored(column, kind, value):
    """The SQLite form of a value, as the server stores it (negative zero,
    NaN and infinity included, which its parameter input never makes)."""
    if value is None:
        return None
    if kind in ("real", "double"):
        if value != value:
            return "nan"
        if value == 0 and math.copysign(1.0, value) < 0:
            return values.NEGATIVE_ZERO_STORED
        return value
    if kind == "decimal":
        return str(value) if not value.is_finite() or value.is_zero() else values.decimal_text(value)
    if kind in ("date", "time"):
        return value.isoformat()
    if kind == "timestamp":
        return value.isoformat(" ")
    if kind == "bool":
        return int(value)
    if column.code == _BINTEXT:
        return values.cesu8(value)
    return values.to_storage(value, column)


class Column:
    def __init__(self, declared, facts):
        # Named by the declared type, so that a case keeps its name when
        # types are added: gt_varchar2, gt_decimal_38_4.
        self.table = "gt_" + "_".join(re.findall(r"[a-z0-9]+", declared.lower())) \
            if "," in declared else "gt_" + declared.split("(")[0].lower()
        self.declared = declared
        self.type = sqltypes.parse(declared)
        self.facts = facts
        self.kind = _kind(self.type)
        self.values = edge_values(self.type)


def columns():
    return [Column(declared, facts) for declared, facts in declarations()]


def _by_table():
    return {c.table: c for c in columns()}


def tables():
    """table, declared type (hex), kind, rows (keys 1 .. rows, the first
    NULL), and 'lob' for a LOB column ('-' else)."""
    for c in columns():
        yield c.table, c.declared.encode().hex(), c.kind, len(c.values), "lob" if c.type.is_lob else "-"


def seed(database):
    """Creates every table of the generator afresh in the server's database
    file; yields each table and its row count."""
    with sqlite3.connect(database) as db:
        for c in columns():
            db.execute("DROP TABLE IF EXISTS %s" % quote(c.table))
            db.execute("CREATE TABLE %s (k INTEGER, v %s)" % (quote(c.table),
                                                              sqltypes.storage_declaration(c.declared)))
            db.executemany("INSERT INTO %s VALUES (?, ?)" % quote(c.table),
                           [(k, _stored(c.type, c.kind, v)) for k, v in enumerate(c.values, 1)])
            yield c.table, len(c.values)
    db.close()


def carried(column, value):
    """The value as the client receives it: what the round-trip oracle's
    carried() keeps, and an ALPHANUM number with its leading zeros."""
    if column.type.code == 62 and isinstance(value, datetime.datetime):
        return value.replace(microsecond=0)  # SECONDDATE keeps whole seconds
    if column.type.code == 55 and isinstance(value, str) and value.isdigit() and value.isascii():
        digits = value.lstrip("0") or "0"
        width = min(column.type.length, 127)
        if len(digits) <= width:
            return digits.rjust(width, "0")
    return oracle.carried(column.declared, value)


# The readings the round-trip oracle has no model of, by the kind of the
# value and the host type; their whole values are still compared across the
# read paths and with their pieces.
_DATE_KINDS = ("date", "time", "timestamp")
UNJUDGED = dict(
    [((kind, host), "the day and second numbers of the date and time forms")
     for kind in _DATE_KINDS for host in oracle.INTEGERS] +
    [((kind, "ODBCNUMERIC"), "floating point kept to 17 significant digits at the column's scale")
     for kind in ("real", "double")] +
    [((kind, "ODBCNUMERIC"), "text parsed by the conversion's own numeric scan")
     for kind in ("text",)] +
    [((kind, host), "text parsed by the C library's strtod")
     for kind in ("text",) for host in ("DOUBLE", "FLOAT")] +
    [(("date", "ODBCTIME"), "a DATE of the byte form reads as midnight, one of the day-number form is refused"),
     (("time", "ODBCDATE"), "a TIME of the byte form reads as the date year 0, month 1, day 0; one of the "
                            "second-number form is refused")])


_NUMBER_AND_DATE_HOSTS = set(oracle.INTEGERS) | {"DOUBLE", "FLOAT", "ODBCNUMERIC", "ODBCDATE", "ODBCTIME",
                                                "ODBCTIMESTAMP"}
# The row-slot layout's own conversions: binary values only into BINARY
# and ASCII, LONGDATE only into the ODBC timestamp.
_ROW_SLOT_BINARY_HOSTS = ("BINARY", "ASCII")


def _model(column, value, host, row_slot=False):
    """What reading `value` into `host` must give where the round-trip
    oracle has no model of it: a Python value, 'error', or None to leave it
    to the oracle. From the output conversion's forms: text read as BINARY
    is its CESU-8 bytes; bytes read as text are upper-case hexadecimal
    digits (a LOB's bytes are read as its text); a number, date or time has
    no BINARY form; the ASCII host type holds the characters up to U+00FF
    (a LOB's other characters read as '?'); an empty text reads as the
    number 0; LOB and ALPHANUM values are no numbers, dates or times. In
    the row-slot layout (`row_slot`) a binary value is read into BINARY and
    ASCII only, LONGDATE into the ODBC timestamp only, and a REAL's text has
    the form of a DOUBLE's."""
    kind, lob = column.kind, column.type.is_lob
    if row_slot and kind == "bytes" and host not in _ROW_SLOT_BINARY_HOSTS:
        return "error"
    if row_slot and column.type.code == 61 and host != "ODBCTIMESTAMP":
        return "error"
    if row_slot and kind == "real" and host in oracle.TEXTS:
        return oracle.floating_text(value, False)
    if (lob or column.type.code == 55) and host in _NUMBER_AND_DATE_HOSTS:
        return "error"  # the LOB and ALPHANUM translators read no numbers, dates or times
    if kind in _DATE_KINDS and host == "ODBCNUMERIC":
        return "error"
    if kind == "decimal":
        decimal_model = _decimal_model(value, host)
        if decimal_model is not None:
            return decimal_model
    if host == "BINARY":
        if kind == "text":
            return values.cesu8(value)
        if kind == "bytes":
            return bytes(value)
        if kind == "bool":
            return b"1" if value else b"0"
        return "error"
    if kind == "bytes" and host == "ODBCNUMERIC":
        return "error"
    if lob and host == "CESU8":
        return "error"  # the LOB translator has no CESU-8 form
    if kind == "bytes" and host in oracle.TEXTS:
        if lob:
            try:
                return values.from_cesu8(value)
            except UnicodeDecodeError:
                return "error"
        return "error" if host == "CESU8" else bytes(value).hex().upper()
    if kind == "text" and host == "ASCII":
        if lob:
            return "".join(c if ord(c) <= 0xFF else "?" for c in value)
        return value if all(ord(c) <= 0xFF for c in value) else "error"
    if kind == "text" and host in oracle.INTEGERS:
        text = value.strip(" \t\r\n")
        if not text:
            return 0
        if not (text.isascii() and text.lstrip("+-").isdigit()):
            return "error"
        low, high = oracle.INT_RANGES[host]
        return int(text) if low <= int(text) <= high else "error"
    return None


F64_MIN_NORMAL = 2.2250738585072014e-308


def _decimal_model(value, host):
    """A DECIMAL beyond what a host type holds: an infinity has no digits
    to write and no floating-point form here; a value beyond the range of a
    double, or below its smallest normal value, is refused by the C
    library's reading of its text (ERANGE); an ODBC numeric holds at most
    128 bits at a scale of at most 127. None: the oracle decides."""
    if value.is_infinite() and (host in oracle.TEXTS or host in ("DOUBLE", "FLOAT")):
        return "error"
    magnitude = abs(value)
    if host in ("DOUBLE", "FLOAT") and magnitude and not F64_MIN_NORMAL <= magnitude <= F64_MAX:
        return "error"
    if host == "FLOAT" and magnitude > D(F32_MAX):
        return "error"
    if host == "ODBCNUMERIC" and value.is_finite() and oracle.numeric_bytes(value) is None:
        return "error"
    return None


def _field(hex_text):
    """A printed field that is never empty: '-' for an empty text."""
    return hex_text or "-"


def judge(path, output=False, row_slot=False):
    """For each line 'table key host rc length hex' of whole reads that the
    oracle finds wrong: table, key, host code, declared (hex), value (hex),
    host, expected (hex), got (hex). Host types the oracle has no reading of
    are skipped. `output`: the reads are of output parameters; `row_slot`:
    of result rows in the row-slot layout."""
    by_table = _by_table()
    with open(path) as lines:
        for line in lines:
            table, key, host_code, rc, length, data = line.split()
            column = by_table[table]
            value = column.values[int(key) - 1]
            host = oracle.host_name(int(host_code))
            if host is None:
                continue
            raw = bytes.fromhex(data) if data != "-" else b""
            if value is not None and (column.kind, host) in UNJUDGED:
                continue
            model = None if value is None else _model(column, carried(column, value), host, row_slot)
            if model is None:
                wrong = oracle.verdict(column.declared, column.kind,
                                       None if value is None else carried(column, value), host,
                                       int(rc), int(length), raw, DATA_FORMAT, output)
            else:
                wrong = _modelled_verdict(model, host, int(rc), int(length), raw)
            if wrong is not None:
                expected, got = wrong
                yield (table, key, host_code, column.declared.encode().hex(),
                       _field(oracle.show("NULL" if value is None else oracle.as_text(column.kind, value))), host,
                       _field(oracle.show(expected)), _field(oracle.show(got)))


def _modelled_verdict(expected, host, rc, length, raw):
    """None when a whole read gives the modelled value, else (expected, got)."""
    if rc not in (0, 2):
        got = "error"
    elif length < 0:
        got = "null"
    elif host == "BINARY":
        got = raw
    elif host == "ASCII":
        got = raw.decode("latin-1")
    elif host in oracle.TEXTS:
        try:
            got = oracle.decode_text(raw, host)
        except UnicodeDecodeError as problem:
            got = "undecodable %s: %s" % (raw.hex(), problem)
    else:
        got = oracle.HOSTS[host][1].from_buffer_copy(raw).value
    return None if got == expected else (expected, got)


def judged_host_types():
    """The host type codes whose readings the oracle judges."""
    for name, (code, ctype) in oracle.HOSTS.items():
        yield (code,)
