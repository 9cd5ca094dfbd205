"""The values of the prepared-statement round trip and what they must read back as.

One table of column types, each with its edge values (Python objects) and the
host types the value is written from and read into.  The host bytes a C++
test binds are built here with ctypes, struct and codecs, and the bytes it
reads back are decoded here and compared with decimal, datetime and the
codecs; the rows the server stored are read through sqlite3.

Rows are printed for tests/support/PythonRows.hpp: fields separated by
blanks, texts as hexadecimal.
"""

import ctypes
import datetime
import decimal
import math
import os
import sqlite3
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))
import sqltypes  # noqa: E402  (the test server's own table of wire type codes)


class DateStruct(ctypes.Structure):
    _fields_ = [("year", ctypes.c_short), ("month", ctypes.c_ushort), ("day", ctypes.c_ushort)]


class TimeStruct(ctypes.Structure):
    _fields_ = [("hour", ctypes.c_ushort), ("minute", ctypes.c_ushort), ("second", ctypes.c_ushort)]


class TimestampStruct(ctypes.Structure):
    _fields_ = [("year", ctypes.c_short), ("month", ctypes.c_ushort), ("day", ctypes.c_ushort),
                ("hour", ctypes.c_ushort), ("minute", ctypes.c_ushort), ("second", ctypes.c_ushort),
                ("fraction", ctypes.c_uint)]


class NumericStruct(ctypes.Structure):
    """SQL_NUMERIC_STRUCT: precision, scale, sign (1 positive, 0 negative), magnitude little-endian."""
    _fields_ = [("precision", ctypes.c_ubyte), ("scale", ctypes.c_byte), ("sign", ctypes.c_ubyte),
                ("val", ctypes.c_ubyte * 16)]


# Host type name -> (code, ctypes type of a fixed-size value or None for text/bytes).
HOSTS = {
    "BINARY": (1, None), "ASCII": (2, None), "UTF8": (4, None),
    "UINT1": (5, ctypes.c_uint8), "INT1": (6, ctypes.c_int8), "UINT2": (7, ctypes.c_uint16),
    "INT2": (8, ctypes.c_int16), "UINT4": (9, ctypes.c_uint32), "INT4": (10, ctypes.c_int32),
    "UINT8": (11, ctypes.c_uint64), "INT8": (12, ctypes.c_int64),
    "DOUBLE": (13, ctypes.c_double), "FLOAT": (14, ctypes.c_float),
    "ODBCDATE": (15, DateStruct), "ODBCTIME": (16, TimeStruct), "ODBCTIMESTAMP": (17, TimestampStruct),
    "ODBCNUMERIC": (18, NumericStruct),
    "UCS2": (20, None), "UCS2_LE": (21, None), "CESU8": (37, None),
    "UCS4_BE": (41, None), "UCS4_LE": (42, None),
}
TEXT_CODECS = {"ASCII": "ascii", "UTF8": "utf-8", "UCS2": "utf-16-be", "UCS2_LE": "utf-16-le",
               "CESU8": "cesu-8", "UCS4_BE": "utf-32-be", "UCS4_LE": "utf-32-le"}
INTEGERS = ["INT1", "UINT1", "INT2", "UINT2", "INT4", "UINT4", "INT8", "UINT8"]
TEXTS = ["ASCII", "UTF8", "UCS2", "UCS2_LE", "CESU8", "UCS4_BE", "UCS4_LE"]
NUMBERS = INTEGERS + ["DOUBLE", "FLOAT"] + TEXTS
# The exact numbers also travel as ODBC numeric structures.
EXACT_NUMBERS = NUMBERS + ["ODBCNUMERIC"]
# CESU-8 is an output host type only: a parameter bound with it is refused.
READ_ONLY_HOSTS = {"CESU8"}
# The wire type codes whose values the library's output conversion turns
# into CESU-8 itself (SMALLINT, INT, DECIMAL, DOUBLE, BOOLEAN and the strings
# of its string converter: CHAR, VARCHAR, NCHAR, NVARCHAR, STRING, NSTRING,
# VARCHAR2, SHORTTEXT); the others (ALPHANUM among them) reach their
# translator, which has no CESU-8 output and refuses it.
CESU8_READABLE = {2, 3, 5, 7, 28} | {8, 9, 10, 11, 29, 30, 35, 52}

D = decimal.Decimal
# Exact arithmetic for every value here (the default context keeps 28 digits).
decimal.getcontext().prec = 200
F32_MAX = struct.unpack("<f", struct.pack("<I", 0x7F7FFFFF))[0]
F32_MIN_NORMAL = struct.unpack("<f", struct.pack("<I", 0x00800000))[0]

# (table, declared type, kind, values, host types written from and read into).
TYPES = [
    ("rt_tinyint", "TINYINT", "int", [0, 255, 17], EXACT_NUMBERS),
    ("rt_smallint", "SMALLINT", "int", [-32768, 32767, 0], EXACT_NUMBERS),
    ("rt_int", "INT", "int", [-2147483648, 2147483647, 1], EXACT_NUMBERS),
    ("rt_bigint", "BIGINT", "int", [-9223372036854775808, 9223372036854775807, 0], EXACT_NUMBERS),
    ("rt_decimal", "DECIMAL(38,4)", "decimal",
     # 34 digits: the most a DECIMAL value carries on the wire.
     [D("-999999999999999999999999999999.9999"), D("0.0001"), D("12345.5"), D("-42")], EXACT_NUMBERS),
    ("rt_decfloat", "DECIMAL", "decimal",
     [D("-9999999999999999999999999999999999"), D("1E-30"), D("1234567890.123456789012345678901234")], EXACT_NUMBERS),
    ("rt_real", "REAL", "real", [F32_MAX, -1.5, F32_MIN_NORMAL, 0.0], NUMBERS),
    ("rt_double", "DOUBLE", "double", [1.7976931348623157e308, -5e-324, 0.1, -2.0], NUMBERS),
    ("rt_boolean", "BOOLEAN", "bool", [True, False], ["INT1", "UINT1", "INT4", "INT8", "DOUBLE"] + TEXTS),
    ("rt_varchar", "VARCHAR(20)", "text", ["", "plain ascii ~", "x" * 20], TEXTS),
    # Text beyond ASCII in VARCHAR: Latin-1, other BMP and non-BMP characters.
    ("rt_varchar_wide", "VARCHAR(20)", "text", ["caf\u00e9 \u00ff\u0080", "a\u20acb \u4e2d\uffff",
                                               "a\U0001F600b\U0010FFFF"], TEXTS[1:]),
    ("rt_nvarchar", "NVARCHAR(20)", "text", ["Gr\u00fc\u00dfe \u20ac", "\U0001d11e clef", "\uffff\u0080"], TEXTS[1:]),
    ("rt_varbinary", "VARBINARY(16)", "bytes", [b"", b"\x00\xff\x7f", bytes(range(16))], ["BINARY"]),
    ("rt_date", "DATE", "date", [datetime.date(1, 1, 1), datetime.date(9999, 12, 31), datetime.date(2024, 2, 29)],
     ["ODBCDATE", "ODBCTIMESTAMP"] + TEXTS),
    ("rt_time", "TIME", "time", [datetime.time(0, 0, 0), datetime.time(23, 59, 59), datetime.time(12, 0, 1)],
     ["ODBCTIME", "ODBCTIMESTAMP"] + TEXTS),
    ("rt_timestamp", "TIMESTAMP", "timestamp",
     [datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999),
      datetime.datetime(2000, 2, 29, 12, 30, 45, 123456)], ["ODBCTIMESTAMP", "ODBCDATE", "ODBCTIME"] + TEXTS),
    ("rt_longdate", "LONGDATE", "timestamp",
     [datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)],
     ["ODBCTIMESTAMP", "ODBCDATE", "ODBCTIME"] + TEXTS),
    ("rt_seconddate", "SECONDDATE", "timestamp",
     [datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59)],
     ["ODBCTIMESTAMP", "ODBCDATE", "ODBCTIME"] + TEXTS),
    ("rt_daydate", "DAYDATE", "date", [datetime.date(1, 1, 1), datetime.date(9999, 12, 31)],
     ["ODBCDATE", "ODBCTIMESTAMP"] + TEXTS),
    ("rt_secondtime", "SECONDTIME", "time", [datetime.time(0, 0, 0), datetime.time(23, 59, 59)],
     ["ODBCTIME", "ODBCTIMESTAMP"] + TEXTS),
]

# The further wire types of the conversion matrix: the character, binary
# and large object types, and values on both sides of the length where a
# value's length indicator grows from one byte to three (245/246 bytes).
MATRIX_EXTRA_TYPES = [
    ("mx_char", "CHAR(6)", "text", ["abcdef", "Z y x "], TEXTS),
    ("mx_nchar", "NCHAR(4)", "text", ["\u00e4\u20ac\u4e2dz"], TEXTS[1:]),
    ("mx_alphanum", "ALPHANUM(10)", "text", ["ABC", "x1 y2"], TEXTS),
    ("mx_shorttext", "SHORTTEXT(20)", "text", ["short text", "\u00fc\U0001F600"], TEXTS[1:]),
    ("mx_varchar_long", "VARCHAR(400)", "text", ["y" * 245, "y" * 246, "z" * 400], TEXTS),
    ("mx_nvarchar_long", "NVARCHAR(400)", "text", ["\u00e9" * 123, "\u20ac" * 82, "\u4e2d" * 300], TEXTS[1:]),
    ("mx_binary", "BINARY(4)", "bytes", [b"\x00\x01\xfe\xff"], ["BINARY"]),
    ("mx_varbinary_long", "VARBINARY(400)", "bytes", [bytes(245), bytes(range(246)), b"\xa5" * 400], ["BINARY"]),
    ("mx_clob", "CLOB", "text", ["", "clob text", "c" * 1000], TEXTS),
    ("mx_nclob", "NCLOB", "text", ["n\u00e4\U0001F600", "\u4e2d" * 500], TEXTS[1:]),
    ("mx_text", "TEXT", "text", ["text column \u00e4"], TEXTS[1:]),
    ("mx_blob", "BLOB", "bytes", [b"", bytes(range(256)) * 3], ["BINARY"]),
    ("mx_bintext", "BINTEXT", "text", ["bintext"], TEXTS),
]
MATRIX_TYPES = TYPES + MATRIX_EXTRA_TYPES

INT_RANGES = {name: (0, 2 ** (8 * ctypes.sizeof(t)) - 1) if name.startswith("U")
              else (-(2 ** (8 * ctypes.sizeof(t) - 1)), 2 ** (8 * ctypes.sizeof(t) - 1) - 1)
              for name, (code, t) in HOSTS.items() if name in INTEGERS}


def _cesu8(text):
    units = text.encode("utf-16-le", "surrogatepass")
    halves = [int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2)]
    return "".join(chr(u) for u in halves).encode("utf-8", "surrogatepass")


def _from_cesu8(data):
    halves = data.decode("utf-8", "surrogatepass")
    return halves.encode("utf-16-le", "surrogatepass").decode("utf-16-le")


def encode_text(text, host):
    if host == "CESU8":
        return _cesu8(text)
    return text.encode(TEXT_CODECS[host])


def decode_text(data, host):
    if host == "CESU8":
        return _from_cesu8(data)
    return data.decode(TEXT_CODECS[host])


def as_text(kind, value):
    """The text a value is written as: the forms the server's SQL takes."""
    if kind == "bool":
        return "TRUE" if value else "FALSE"
    if kind == "real":
        return repr(value)
    if kind == "date" or kind == "time":
        return value.isoformat()
    if kind == "timestamp":
        return value.isoformat(" ")
    return str(value)


def _exact_number(kind, value):
    """The value as an exact decimal (None for non-numbers)."""
    if kind in ("int", "decimal"):
        return D(value)
    if kind in ("real", "double"):
        return D(value)
    if kind == "bool":
        return D(int(value))
    return None


def host_bytes(kind, value, host):
    """The bytes of value in host type `host`, or None when it does not hold it exactly."""
    code, ctype = HOSTS[host]
    if host in TEXTS:
        text = as_text(kind, value)
        try:
            return encode_text(text, host)
        except UnicodeEncodeError:
            return None
    if host == "BINARY":
        return bytes(value) if kind == "bytes" else None
    number = _exact_number(kind, value)
    if host in INTEGERS:
        low, high = INT_RANGES[host]
        if number is None or number != number.to_integral_value() or not low <= number <= high:
            return None
        return bytes(ctype(int(number)))
    if host == "DOUBLE":
        if number is None or D(float(number)) != number:
            return None
        return struct.pack("=d", float(number))
    if host == "FLOAT":
        if number is None or abs(number) > D(F32_MAX):
            return None
        single = struct.unpack("=f", struct.pack("=f", float(number)))[0]
        return struct.pack("=f", single) if D(single) == number else None
    if host == "ODBCNUMERIC":
        return numeric_bytes(number) if kind in ("int", "decimal") else None
    if host == "ODBCDATE":
        if kind != "date":
            return None
        return bytes(DateStruct(value.year, value.month, value.day))
    if host == "ODBCTIME":
        if kind != "time":
            return None
        return bytes(TimeStruct(value.hour, value.minute, value.second))
    if host == "ODBCTIMESTAMP":
        if kind != "timestamp":
            return None
        return bytes(TimestampStruct(value.year, value.month, value.day, value.hour, value.minute, value.second,
                                     value.microsecond * 1000))
    return None


def numeric_bytes(number):
    """The ODBC numeric structure of an exact number, or None when 16 bytes do not hold it."""
    sign, digits, exponent = number.as_tuple()
    scale = max(0, -exponent)
    magnitude = int(abs(number).scaleb(scale))
    if magnitude >= 2 ** 128 or scale > 127:
        return None
    value = NumericStruct(38, scale, 0 if sign else 1)
    for i in range(16):
        value.val[i] = (magnitude >> (8 * i)) & 0xFF
    return bytes(value)


def tables(types=TYPES):
    """table, declared type (hex), host codes read into (comma list)."""
    for table, declared, kind, values, hosts in types:
        yield table, declared.encode().hex(), ",".join(str(HOSTS[h][0]) for h in hosts)


def wire_codes(data_format):
    """table, the wire type code its value column travels with at a data format
    version, and the code an input parameter for that column is described with."""
    for table, declared, kind, values, hosts in TYPES:
        column = sqltypes.parse(declared)
        yield (table, int(sqltypes.wire_code(column, int(data_format))),
               int(sqltypes.parameter_wire_code(column, int(data_format), False)))


# The value position of the NULL row each host type writes.
NULL_POSITION = 999


def writes(types=TYPES):
    """table, host code, key, value bytes (hex or '-' for none), indicator: one per
    writable value, and one NULL (indicator -1) per host type.

    The key is 1000 * (host position + 1) + value position."""
    for table, declared, kind, values, hosts in types:
        for h, host in enumerate(hosts):
            if host in READ_ONLY_HOSTS:
                continue
            for v, value in enumerate(values):
                data = host_bytes(kind, value, host)
                if data is not None:
                    yield table, HOSTS[host][0], 1000 * (h + 1) + v, data.hex() or "-", len(data)
            yield table, HOSTS[host][0], 1000 * (h + 1) + NULL_POSITION, "-", -1


def matrix_writes():
    """writes() of MATRIX_TYPES, each value once (from the first host type
    that holds it) and one NULL: the rows the conversion matrix reads."""
    seen = set()
    for table, host, key, data, indicator in writes(MATRIX_TYPES):
        value = (table, key % 1000)
        if value not in seen:
            seen.add(value)
            yield table, host, key, data, indicator


def _case(table, key):
    for name, declared, kind, values, hosts in MATRIX_TYPES:
        if name == table:
            value = None if key % 1000 == NULL_POSITION else values[key % 1000]
            return declared, kind, value, hosts[key // 1000 - 1]
    raise KeyError(table)


def _host_name(code):
    return next(name for name, (c, t) in HOSTS.items() if c == code)


def _parse_timestamp(text):
    date, _, time = text.partition(" ")
    clock, _, fraction = time.partition(".")
    whole = datetime.datetime.fromisoformat(date + " " + clock)
    return whole, D("0." + fraction) if fraction else D(0)


def carried(declared, value):
    """The value as its wire type carries it: TIMESTAMP keeps milliseconds
    (the rest of the fraction is dropped on input), LONGDATE 100 ns."""
    if declared == "TIMESTAMP":
        return value.replace(microsecond=value.microsecond // 1000 * 1000)
    return value


def expected_read(declared, kind, value, host, data_format, output=False):
    """What reading value into host must give at a data format version: a
    Python value, or 'error'. `output`: read from an output parameter, which
    travels with the parameter's wire type."""
    value = carried(declared, value)
    column = sqltypes.parse(declared)
    code = int(sqltypes.parameter_wire_code(column, data_format, True) if output
               else sqltypes.wire_code(column, data_format))
    number = _exact_number(kind, value)
    if number is not None and not number.is_finite():
        # NaN and the infinities have no integer or ODBC numeric form.
        if host in INTEGERS or host == "ODBCNUMERIC":
            return "error"
        number = None if host in ("DOUBLE", "FLOAT") else number
        if host == "DOUBLE":
            return float(value)
        if host == "FLOAT":
            return "error" if kind == "double" and math.isinf(value) else float(value)
    if host in INTEGERS:
        low, high = INT_RANGES[host]
        if number is None:
            return "error"
        # The range is tested before the fraction is cut towards zero.
        return int(number) if low <= number <= high else "error"
    if host == "DOUBLE":
        return float(number) if number is not None else "error"
    if host == "ODBCNUMERIC":
        return number
    if host == "FLOAT":
        if number is None:
            return "error"
        if kind == "double" and abs(float(number)) >= F32_MAX:
            return "error"
        return struct.unpack("=f", struct.pack("=f", float(number)))[0]
    if host == "ODBCDATE":
        if kind == "date":
            return value
        return value.date() if kind == "timestamp" else "error"
    if host == "ODBCTIME":
        if kind == "time":
            return value
        return value.time().replace(microsecond=0) if kind == "timestamp" else "error"
    if host == "ODBCTIMESTAMP":
        if kind == "timestamp":
            return value
        if kind == "date":
            return datetime.datetime.combine(value, datetime.time())
        if kind == "time":
            # The date fields of a time: year 0, day 0 and the month that
            # the byte-structured reading of a TIME makes of a zero byte (1);
            # the integer SECONDTIME reading leaves it 0, and it reads TIME
            # columns too at the data format versions 3 to 7 (output
            # parameters are read byte-structured at every version).
            byte_structured = declared == "TIME" and (output or not 3 <= data_format <= 7)
            month = 1 if byte_structured else 0
            return "time-only:%d:%s" % (month, value.isoformat())
        return "error"
    if host == "CESU8" and code not in CESU8_READABLE:
        return "error"
    if kind in ("real", "double") and host in TEXTS:
        return floating_text(value, kind == "real")
    return value  # text and bytes hosts: the value itself, compared by kind


def floating_text(value, real):
    """The text of a REAL or DOUBLE value: fixed notation trimmed within
    1e-15 < |v| < 1e15, else the printf "%G" (REAL) or "%.15G" (DOUBLE) form."""
    if 1e-15 < abs(value) < 1e15:
        text = "%.15f" % value
        while len(text) > 1 and text.endswith("0"):
            text = text[:-1]
        if len(text) > 1 and text.endswith("."):
            text = text[:-1]
        return text
    return ("%G" if real else "%.15G") % value


def _read_value(kind, host, data):
    """The Python value of bytes read into a host type."""
    code, ctype = HOSTS[host]
    if host in INTEGERS or host in ("DOUBLE", "FLOAT"):
        return ctype.from_buffer_copy(data).value
    if host == "ODBCNUMERIC":
        s = NumericStruct.from_buffer_copy(data)
        magnitude = D(int.from_bytes(bytes(s.val), "little")).scaleb(-s.scale)
        return magnitude if s.sign == 1 else -magnitude
    if host == "ODBCDATE":
        s = DateStruct.from_buffer_copy(data)
        return datetime.date(s.year, s.month, s.day)
    if host == "ODBCTIME":
        s = TimeStruct.from_buffer_copy(data)
        return datetime.time(s.hour, s.minute, s.second)
    if host == "ODBCTIMESTAMP":
        s = TimestampStruct.from_buffer_copy(data)
        if s.year == 0 and s.day == 0:
            return "time-only:%d:%02d:%02d:%02d" % (s.month, s.hour, s.minute, s.second) + \
                (".%09d" % s.fraction if s.fraction else "")
        if s.fraction % 1000:
            return "fraction %d" % s.fraction
        return datetime.datetime(s.year, s.month, s.day, s.hour, s.minute, s.second, s.fraction // 1000)
    if host == "BINARY":
        return data
    return decode_text(data, host)


def _text_matches(kind, value, text):
    """Whether a value read as text names the value (through decimal, datetime)."""
    try:
        if kind == "int":
            return D(text) == value
        if kind == "decimal":
            return D(text) == value
        if kind == "real":
            return struct.unpack("=f", struct.pack("=f", float(text)))[0] == value
        if kind == "double":
            return float(text) == value
        if kind == "bool":
            return text.upper() in (("TRUE", "1") if value else ("FALSE", "0"))
        if kind == "date":
            return datetime.date.fromisoformat(text) == value
        if kind == "time":
            return datetime.time.fromisoformat(text) == value
        if kind == "timestamp":
            whole, fraction = _parse_timestamp(text)
            return whole == value.replace(microsecond=0) and fraction == D(value.microsecond) / 1000000
        return text == value
    except (ValueError, decimal.InvalidOperation):
        return False


def show(x):
    """A value as the oracle's rows print it: its text (repr for non-texts), hex of UTF-8."""
    return (repr(x) if not isinstance(x, str) else x).encode("utf-8", "backslashreplace").hex()


def host_name(code):
    """The oracle's name of a host type code, or None for a host type it has no reading of."""
    return next((name for name, (c, t) in HOSTS.items() if c == code), None)


def _same(expected, got):
    """Equality, with NaN equal to NaN."""
    if isinstance(expected, float) and isinstance(got, float) and expected != expected:
        return got != got
    return got == expected


def verdict(declared, kind, value, host, rc, length, raw, data_format, output=False):
    """None when a whole read (its result code, length indicator and bytes)
    gives what reading `value` (None: NULL) into `host` must give, else
    (expected, got)."""
    expected = "null" if value is None else expected_read(declared, kind, value, host, data_format, output)
    # KELDOR_OK; KELDOR_DATA_TRUNC also delivers a value (a DOUBLE below
    # FLOAT's range reads as zero with it).
    if rc not in (0, 2):
        got = "error"
    elif length < 0:
        got = "null"
    else:
        try:
            got = _read_value(kind, host, raw)
        except (ValueError, UnicodeDecodeError) as problem:
            got = "undecodable %s: %s" % (raw.hex(), problem)
    # Texts of exact values are compared as decimal and datetime values;
    # everything else (REAL and DOUBLE texts included, which follow
    # printf's forms) must be equal.
    text_of_value = host in TEXTS and kind not in ("real", "double") and \
        expected not in ("error", "null") and got not in ("error", "null") and \
        not (isinstance(got, str) and got.startswith("undecodable"))
    good = _text_matches(kind, expected, got) if text_of_value else _same(expected, got)
    return None if good else (expected, got)


def check(path, data_format, output=False):
    """For each line 'table key host rc length hex' that does not read back right:
    table, declared (hex), value (hex), host, expected (hex), got (hex).
    `output`: the reads are of output parameters."""
    with open(path) as lines:
        for line in lines:
            table, key, host_code, rc, length, data = line.split()
            declared, kind, value, writer = _case(table, int(key))
            host = _host_name(int(host_code))
            raw = bytes.fromhex(data) if data != "-" else b""
            wrong = verdict(declared, kind, value, host, int(rc), int(length), raw, data_format, output)
            if wrong is not None:
                expected, got = wrong
                yield (table, writer, declared.encode().hex(),
                       show("NULL" if value is None else as_text(kind, value)), host,
                       show(expected), show(got))


def stored(database):
    """For each stored row that does not hold its value: table, key, value (hex), stored (hex)."""
    with sqlite3.connect(database) as db:
        for table, declared, kind, values, hosts in TYPES:
            for key, cell in db.execute("SELECT k, v FROM %s ORDER BY k" % table):
                if key % 1000 == NULL_POSITION or cell is None:
                    good = key % 1000 == NULL_POSITION and cell is None
                    if not good:
                        yield table, key, show("NULL" if key % 1000 == NULL_POSITION else "a value"), show(cell)
                    continue
                value = carried(declared, values[key % 1000])
                if kind in ("int", "bool"):
                    good = cell == int(value)
                elif kind == "decimal":
                    good = D(str(cell)) == value
                elif kind in ("real", "double"):
                    good = float(cell) == value
                elif kind == "bytes":
                    good = bytes(cell) == value
                else:
                    good = _text_matches(kind, value, str(cell))
                if not good:
                    yield table, key, show(as_text(kind, value)), show(cell)


def row_layout():
    """The size and field offsets of the row-wise binding of `RoundTripRow`."""
    row = _row_structure()
    yield [ctypes.sizeof(row)] + [getattr(row, name).offset for name, t in row._fields_]


def _row_structure():
    class Row(ctypes.Structure):
        _fields_ = [("k", ctypes.c_int32), ("k_length", ctypes.c_int64),
                    ("small", ctypes.c_int16), ("small_length", ctypes.c_int64),
                    ("big", ctypes.c_int64), ("big_length", ctypes.c_int64),
                    ("number", ctypes.c_double), ("number_length", ctypes.c_int64),
                    ("text", ctypes.c_char * 23), ("text_length", ctypes.c_int64),
                    ("stamp", TimestampStruct), ("stamp_length", ctypes.c_int64),
                    ("flag", ctypes.c_uint8), ("flag_length", ctypes.c_int64)]
    return Row


# The rows of the row-wise batch: key, small, big, number, text, timestamp, flag.
ROWS = [
    (1, -32768, -9223372036854775808, -1.7976931348623157e308, "first row",
     datetime.datetime(1, 1, 1), 0),
    (2, 32767, 9223372036854775807, 5e-324, "x" * 23, datetime.datetime(9999, 12, 31, 23, 59, 59, 999999), 1),
    (3, 0, 0, 0.1, "", datetime.datetime(2024, 2, 29, 0, 0, 0, 1), 1),
]


def row_values():
    """ROWS as the C++ test fills its rows: key, small, big, the double's bits
    (hex), the text (hex), the timestamp's seven fields and the flag."""
    for k, small, big, number, text, stamp, flag in ROWS:
        yield [k, small, big, struct.pack(">d", number).hex(), text.encode().hex() or "-",
               stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second,
               stamp.microsecond * 1000, flag]


def row_array():
    """The bytes (hex) of the row array of ROWS as ctypes lays it out, padding zero."""
    Row = _row_structure()
    rows = (Row * len(ROWS))()
    ctypes.memset(rows, 0, ctypes.sizeof(rows))
    for row, (k, small, big, number, text, stamp, flag) in zip(rows, ROWS):
        row.k, row.small, row.big, row.number, row.flag = k, small, big, number, flag
        row.k_length, row.small_length, row.big_length, row.number_length = 4, 2, 8, 8
        row.text = text.encode("ascii")
        row.text_length = len(text)
        row.stamp = TimestampStruct(stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second,
                                    stamp.microsecond * 1000)
        row.stamp_length = ctypes.sizeof(TimestampStruct)
        row.flag_length = 1
    yield [bytes(rows).hex()]


def stored_rows(database):
    """The row-wise table as SQLite holds it, checked against ROWS: bad rows only."""
    with sqlite3.connect(database) as db:
        got = db.execute("SELECT k, small, big, number, text, stamp, flag FROM rt_rows ORDER BY k").fetchall()
    for (k, small, big, number, text, stamp, flag), cell in zip(ROWS, got):
        whole, fraction = _parse_timestamp(str(cell[5]))
        good = (cell[0] == k and cell[1] == small and cell[2] == big and float(cell[3]) == number and
                cell[4] == text and whole == stamp.replace(microsecond=0) and
                fraction == D(stamp.microsecond) / 1000000 and cell[6] == flag)
        if not good:
            yield k, show(cell)
    if len(got) != len(ROWS):
        yield "count", len(got)


def python_value(declared, kind, value):
    """What the Python module reads a stored value as: the value as its wire
    type carries it, a REAL as the nearest single-precision float."""
    value = carried(declared, value)
    if kind == "real":
        return struct.unpack("=f", struct.pack("=f", value))[0]
    if kind == "timestamp" and declared == "SECONDDATE":
        return value.replace(microsecond=0)
    return value
