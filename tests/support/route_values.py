"""The values of the route generator: a column of each type code, the edge
values of the column's type and of each host type, in the host type's form.

The C++ generator (Interfaces/KELDOR/impl/handles/KELDOR_ValueRoutes_test.cpp)
takes the type codes from the client's type code table and the host types
from the public host type enumeration, and asks this module for
  - `columns(codes)`: the declaration of a column of each code, and
  - `values(codes, hosts)`: for each code and host type, the edge values of
    the column's type that the host type can hold, then the host type's own
    edges (which the column may refuse: every route must refuse them alike),
    each as the bytes a buffer of the host type holds, the length
    indicator and the bind size that give it, and the width of the host
    type's terminator (0 where it has none);
and reads back what the server stored (`stored(database, tables)`), the
plain route that judges every other.

The generator does not judge the values: it compares the routes of each
value with each other, so a host type's own edges need no meaning in the
column's type.

Rows are printed for tests/support/PythonRows.hpp: fields separated by
blanks, texts and bytes as hexadecimal ('-' for none).
"""

import ctypes
import datetime
import decimal
import os
import sqlite3
import struct
import sys

import round_trip_oracle as oracle

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))
import decfloat  # noqa: E402  (the server's decimal64/decimal128 encoder)
import sqltypes  # noqa: E402  (the server's declared types)
import typecodes  # noqa: E402  (the server's copy of the type code table)

D = decimal.Decimal
decimal.getcontext().prec = 200

# The declared length of character and binary columns: the edges are the
# empty value, a value of exactly this length and one beyond it.
TEXT_LENGTH = 20
BINARY_LENGTH = 16
# A LOB value beyond the 1024 bytes the server sends within a row.
LONG_LOB = 1100

F32_MAX = oracle.F32_MAX
F32_MIN_NORMAL = oracle.F32_MIN_NORMAL
F64_MAX = 1.7976931348623157e308

_INT_EDGES = {
    "TINYINT": [0, 255, 256],
    "SMALLINT": [-32768, 32767, 32768],
    "INT": [-2 ** 31, 2 ** 31 - 1, 2 ** 31],
    "BIGINT": [-2 ** 63, 2 ** 63 - 1, 0],
}

# Kind of value and edge values of each family (and of the codes whose
# family holds several kinds).
_BY_NAME = {
    "DECIMAL": ("decimal", [D("-9999999999999999999999999999999999"), D("1E-30"), D("-12345.6789"), D("0")]),
    "REAL": ("real", [F32_MAX, -1.5, F32_MIN_NORMAL, 0.0]),
    "DOUBLE": ("double", [F64_MAX, 5e-324, 0.1, -2.0]),
    "DATE": ("date", [datetime.date(1, 1, 1), datetime.date(9999, 12, 31), datetime.date(2024, 2, 29)]),
    "DAYDATE": ("date", [datetime.date(1, 1, 1), datetime.date(9999, 12, 31), datetime.date(2024, 2, 29)]),
    "TIME": ("time", [datetime.time(0, 0, 0), datetime.time(23, 59, 59), datetime.time(12, 0, 1)]),
    "SECONDTIME": ("time", [datetime.time(0, 0, 0), datetime.time(23, 59, 59), datetime.time(12, 0, 1)]),
}
_TIMESTAMPS = [datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999000),
               datetime.datetime(2000, 2, 29, 12, 30, 45, 123000)]
_TEXTS = ["", "plain ascii ~", "x" * TEXT_LENGTH, "y" * (TEXT_LENGTH + 1), "caf\u00e9 \u20ac", "a\U0001F600b"]
_LOB_TEXTS = ["", "clob text", "\u00e9\u20ac\U0001F600", "c" * LONG_LOB]
_BYTES = [b"", b"\x00\xff\x7f", bytes(range(BINARY_LENGTH)), b"\xa5" * (BINARY_LENGTH + 1)]
_LOB_BYTES = [b"", bytes(range(256)) * 5]
_BY_FAMILY = {
    "Boolean": ("bool", [True, False]),
    "Character": ("text", _TEXTS),
    "Alphanumeric": ("text", ["", "ABC", "00123", "z" * (TEXT_LENGTH + 1)]),
    "CharacterLOB": ("text", _LOB_TEXTS),
    "Binary": ("bytes", _BYTES),
    "BinaryLOB": ("bytes", _LOB_BYTES),
    "DateTime": ("timestamp", _TIMESTAMPS),
}


def _declarable():
    """Type code -> declared name of the server, the first name of each code."""
    names = {}
    for name, (code, storage) in sqltypes._TYPES.items():
        names.setdefault(code, name)
    return names


def column_of(code):
    """(declared type, kind, edge values) of a column of `code`, or None when
    no column holds values of it (a procedure's table parameters, a code the
    server declares no column of)."""
    facts = typecodes.BY_CODE.get(code)
    name = _declarable().get(code)
    if facts is None or name is None or facts.family in ("Table", "Structure", "None"):
        return None
    if facts.family == "Integer":
        return name, "int", _INT_EDGES[name]
    kind, edges = _BY_NAME.get(name) or _BY_FAMILY[facts.family]
    declared = name
    if facts.family in ("Character", "Alphanumeric"):
        declared = "%s(%d)" % (name, TEXT_LENGTH)
    elif facts.family == "Binary":
        declared = "%s(%d)" % (name, BINARY_LENGTH)
    return declared, kind, edges


def columns(codes):
    """code, declared type (hex), or '-' for a code without a column."""
    for code in codes:
        column = column_of(code)
        yield code, column[0].encode().hex() if column else "-"


# ---- host forms ----------------------------------------------------------------------------------

TEXT_CODECS = {"ASCII": "ascii", "UTF8": "utf-8", "UCS2_BE": "utf-16-be", "UCS2_LE": "utf-16-le",
               "UTF16_BE": "utf-16-be", "UTF16_LE": "utf-16-le", "CESU8": "cesu-8",
               "UCS4_BE": "utf-32-be", "UCS4_LE": "utf-32-le"}


def _text_form(codec):
    return ("text", codec)


# Host type code -> its form: how a value sits in its buffer. Every value of
# the public enumeration has a row; a new host type without one fails the
# generator's completeness check.
HOST_FORMS = {
    0: ("none", 8),                       # PARAMETER_NOTSET
    1: ("bytes",),                        # BINARY
    2: _text_form("ASCII"),
    4: _text_form("UTF8"),
    5: ("int", ctypes.c_uint8), 6: ("int", ctypes.c_int8), 7: ("int", ctypes.c_uint16),
    8: ("int", ctypes.c_int16), 9: ("int", ctypes.c_uint32), 10: ("int", ctypes.c_int32),
    11: ("int", ctypes.c_uint64), 12: ("int", ctypes.c_int64),
    13: ("float", "d"), 14: ("float", "f"),
    15: ("odbc", "ODBCDATE"), 16: ("odbc", "ODBCTIME"), 17: ("odbc", "ODBCTIMESTAMP"),
    18: ("odbc", "ODBCNUMERIC"),
    19: ("guid",),
    20: _text_form("UCS2_BE"), 21: _text_form("UCS2_LE"),
    22: ("lob", None), 23: ("lob", "ASCII"), 24: ("lob", "UTF8"), 25: ("lob", "UCS2_BE"), 26: ("lob", "UCS2_LE"),
    27: ("none", 64),                     # STREAM: a stream descriptor, no column value
    28: ("rawhex",),
    29: ("packed", 31, 6),                # DECIMAL: packed decimal of the bound precision and scale
    30: ("packed", 15, 3), 31: ("packed", 29, 3),
    32: ("packedstamp",),                 # OMS_TIMESTAMP: YYYYMMDDHHMMSS as packed decimal
    33: _text_form("ASCII"),              # OMS_ASCII: 7-bit text
    34: ("decfloat", True),               # DECFLOAT_IBM: densely packed
    35: _text_form("UTF16_BE"), 36: _text_form("UTF16_LE"), 37: _text_form("CESU8"),
    38: ("lob", "UTF16_BE"), 39: ("lob", "UTF16_LE"), 40: ("lob", "CESU8"),
    41: _text_form("UCS4_BE"), 42: _text_form("UCS4_LE"),
    43: ("decfloat", False),              # DECFLOAT_INTEL: binary integer
    44: ("none", 64),                     # QUIB_ITAB: a table parameter, no column value
    100: ("none", 8),                     # USERDEFINED
}

TERMINATOR_WIDTHS = {"utf-16-be": 2, "utf-16-le": 2, "utf-32-be": 4, "utf-32-le": 4}

# A packed decimal's descriptor: the length indicator and bind size of a
# packed host value (0x4000PPSS).
PACKED_DESCRIPTOR = 0x40000000


def _encode(text, codec):
    if codec == "cesu-8":
        return oracle.encode_text(text, "CESU8")
    return text.encode(codec)


def _int_range(ctype):
    bits = 8 * ctypes.sizeof(ctype)
    if ctype(-1).value < 0:
        return -(2 ** (bits - 1)), 2 ** (bits - 1) - 1
    return 0, 2 ** bits - 1


def _exact(kind, value):
    if kind in ("int", "decimal", "real", "double"):
        return D(value)
    if kind == "bool":
        return D(int(value))
    return None


def _packed(number, precision, scale):
    """Packed decimal (BCD digits, sign nibble C or D) of `precision` digits
    and `scale` fraction digits, or None when the number does not fit."""
    if number is None or not number.is_finite():
        return None
    scaled = number.scaleb(scale)
    if scaled != scaled.to_integral_value():
        return None
    digits = str(abs(int(scaled)))
    if len(digits) > precision:
        return None
    digits = digits.rjust(precision + (1 - precision % 2), "0")
    nibbles = [int(d) for d in digits] + [0xD if number < 0 else 0xC]
    return bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, len(nibbles), 2))


def _text_of(kind, value):
    if kind == "bytes":
        return None
    if kind == "timestamp":
        return value.isoformat(" ", timespec="milliseconds") if value.microsecond else value.isoformat(" ")
    return oracle.as_text(kind, value)


def host_value(kind, value, host):
    """(bytes, indicator, bind size) of `value` in host type `host`, or None
    when the host type cannot hold it."""
    form = HOST_FORMS[host]
    shape = form[0]
    if shape in ("text", "lob"):
        codec = TEXT_CODECS.get(form[1]) if form[1] else None
        if codec is None:                 # BLOB: bytes only
            data = value if kind == "bytes" else None
        else:
            text = _text_of(kind, value)
            if text is None:
                return None
            try:
                data = _encode(text, codec)
            except UnicodeEncodeError:
                return None
            if host == 33 and any(b > 0x7F for b in data):
                return None
        if data is None:
            return None
        return data, len(data), max(len(data), 1)
    if shape == "bytes":
        # Bytes as they are; any other value as the CESU-8 bytes of its text.
        data = value if kind == "bytes" else oracle.encode_text(_text_of(kind, value), "CESU8")
        return data, len(data), max(len(data), 1)
    if shape == "rawhex":
        if kind != "bytes":
            return None
        data = value.hex().upper().encode()
        return data, len(data), max(len(data), 1)
    if shape == "guid":
        return (value, 16, 16) if kind == "bytes" and len(value) == 16 else None
    number = _exact(kind, value)
    if shape == "int":
        ctype = form[1]
        low, high = _int_range(ctype)
        if number is None or number != number.to_integral_value() or not low <= number <= high:
            return None
        data = bytes(ctype(int(number)))
        return data, len(data), len(data)
    if shape == "float":
        if number is None:
            return None
        single = form[1] == "f"
        try:
            packed = struct.pack("=" + form[1], float(number))
        except OverflowError:
            return None
        if D(struct.unpack("=" + form[1], packed)[0]) != number:
            return None
        return packed, 4 if single else 8, 4 if single else 8
    if shape == "odbc":
        data = oracle.host_bytes(kind, value, form[1])
        return (data, len(data), len(data)) if data is not None else None
    if shape == "packed":
        data = _packed(number, form[1], form[2])
        descriptor = PACKED_DESCRIPTOR | (form[1] << 8) | form[2]
        return (data, descriptor, descriptor if host == 29 else len(data)) if data is not None else None
    if shape == "packedstamp":
        if kind != "timestamp":
            return None
        data = _packed(D(value.strftime("%Y%m%d%H%M%S")), 15, 0)
        return data, PACKED_DESCRIPTOR | (15 << 8), 8
    if shape == "decfloat":
        if number is None:
            return None
        dpd = form[1]
        for bits in (64, 128):
            try:
                data = decfloat.encode(number, bits, dpd)
            except decfloat.EncodingError:
                continue
            if decfloat.decode(data, dpd) == number:
                return data, len(data), len(data)
        return None
    return None                           # "none": no value of a column


# The host type's own edges, as (kind, value): what it holds at its limits,
# whatever the column.
def _own_edges(host):
    form = HOST_FORMS[host]
    shape = form[0]
    if shape == "int":
        low, high = _int_range(form[1])
        return [("int", low if low < 0 else high)]
    if shape == "float":
        return [("double", -F64_MAX if form[1] == "d" else -F32_MAX)]
    if shape in ("text", "lob"):
        return [("text", "-12.5e3"), ("text", "\u00e4\U0001F600")] if form[1] else [("bytes", b"\x01\x80")]
    if shape in ("bytes", "rawhex"):
        return [("bytes", b"\xfe")]
    if shape == "guid":
        return [("bytes", bytes(range(16, 32)))]
    if shape == "odbc":
        return {"ODBCDATE": [("date", datetime.date(2023, 2, 28))],
                "ODBCTIME": [("time", datetime.time(23, 59, 59))],
                "ODBCTIMESTAMP": [("timestamp", datetime.datetime(1999, 12, 31, 23, 59, 59, 500000))],
                "ODBCNUMERIC": [("decimal", D("-98765432109876543210.123456789"))]}[form[1]]
    if shape == "packed":
        return [("decimal", D("-1234.125"))]
    if shape == "packedstamp":
        return [("timestamp", datetime.datetime(2001, 9, 9, 1, 46, 40))]
    if shape == "decfloat":
        return [("decimal", D("-1.5E-300"))]
    return []


def _host_rows(code, host):
    """(bytes, indicator, size) of each value of a column of `code` in host type `host`."""
    form = HOST_FORMS[host]
    if form[0] == "none":
        return [(bytes(form[1]), form[1], form[1])]
    column = column_of(code)
    rows = []
    if column is not None:
        declared, kind, edges = column
        for value in edges:
            held = host_value(kind, value, host)
            if held is not None and held not in rows:
                rows.append(held)
    for kind, value in _own_edges(host):
        held = host_value(kind, value, host)
        if held is not None and held not in rows:
            rows.append(held)
    return rows


def character_starts(data, host):
    """The byte offsets inside `data` at which a character of host type
    `host` starts (a piece may end there without cutting a character):
    every byte of bytes and of single-byte text, the first unit of each
    character of the multi-byte encodings (a surrogate pair is one)."""
    form = HOST_FORMS[host]
    codec = TEXT_CODECS.get(form[1]) if form[0] in ("text", "lob") and form[1] else None
    if codec is None or codec == "ascii":
        return list(range(1, len(data)))
    if codec in ("utf-8", "cesu-8"):
        starts, at = [], 0
        while at < len(data):
            lead = data[at]
            width = 1 if lead < 0x80 else 2 if lead < 0xE0 else 3 if lead < 0xF0 else 4
            # CESU-8: a high surrogate's three bytes and the low one's are one character.
            if codec == "cesu-8" and lead == 0xED and at + 1 < len(data) and 0xA0 <= data[at + 1] <= 0xAF:
                width = 6
            at += width
            if at < len(data):
                starts.append(at)
        return starts
    unit = 4 if codec.startswith("utf-32") else 2
    big = codec.endswith("be")
    starts = []
    for at in range(unit, len(data), unit):
        previous = int.from_bytes(data[at - unit:at], "big" if big else "little")
        if unit == 2 and 0xD800 <= previous <= 0xDBFF:
            continue
        starts.append(at)
    return starts


def terminator_width(host):
    form = HOST_FORMS[host]
    if form[0] not in ("text", "lob") or form[1] is None:
        return 0
    return TERMINATOR_WIDTHS.get(TEXT_CODECS[form[1]], 1)


def hosts():
    """The host type codes that have a form here."""
    for host in sorted(HOST_FORMS):
        yield (host,)


def values(codes, host_codes):
    """code, host, value number, bytes (hex, '-' for none), indicator, bind
    size, terminator width and the offsets at which a character starts
    (comma list, '-' for none) of every value of every pair."""
    for code in codes:
        for host in host_codes:
            if host not in HOST_FORMS:
                continue
            for number, (data, indicator, size) in enumerate(_host_rows(code, host)):
                starts = ",".join(str(at) for at in character_starts(data, host)) or "-"
                yield code, host, number, data.hex() or "-", indicator, size, terminator_width(host), starts


# ---- the stored values ---------------------------------------------------------------------------

def _stored_text(cell):
    """A stored SQLite value as one field: its storage class and its exact
    form (floats as hexadecimal, texts and bytes as hexadecimal)."""
    if cell is None:
        return "null"
    if isinstance(cell, int):
        return "int:%d" % cell
    if isinstance(cell, float):
        return "float:%s" % cell.hex()
    if isinstance(cell, str):
        return "text:%s" % cell.encode("utf-8", "surrogatepass").hex()
    return "bytes:%s" % bytes(cell).hex()


def stored(database, tables):
    """table, key and stored value of every row of `tables` (a comma list),
    read through sqlite3."""
    with sqlite3.connect(database) as db:
        for table in tables.split(","):
            for key, cell in db.execute("SELECT k, v FROM %s ORDER BY k" % table):
                yield table, key, _stored_text(cell)


# ---- SQL texts -------------------------------------------------------------------------------------

def literal(kind, value):
    """The SQL literal of a value of `kind`: numbers as they are (exact
    decimals quoted, so that no float stands between), text quoted with its
    quotes doubled, bytes as X'..', dates and times as quoted ISO text."""
    if kind == "int":
        return str(value)
    if kind == "bool":
        return "1" if value else "0"
    if kind in ("real", "double"):
        return repr(value)
    if kind == "bytes":
        return "X'%s'" % value.hex().upper()
    return "'%s'" % _text_of(kind, value).replace("'", "''")


def literals(codes):
    """code, value number and SQL literal (hex of its UTF-8) of each edge
    value of the column of each code."""
    for code in codes:
        column = column_of(code)
        if column is None:
            continue
        declared, kind, edges = column
        for number, value in enumerate(edges):
            yield code, number, literal(kind, value).encode("utf-8").hex()

