"""The cases of the route generator (zovarod_routes.py), from the code's own
tables: the column types of the protocol's type code table that the test
server declares (tests/server/typecodes.py, sqltypes.py), the SQL types of
the module's column conversion (`column_kind` in zovarod_fetch.cpp), the
Python types its parameter conversion accepts (`prepare_in_parameter` in
zovarod_parameters.cpp) and the SQL types whose bytes it binds as binary
(`binds_bytes_as_binary`). A unit is one column type and one Python kind
of value; its values are the type's edges in that kind. Python's decimal,
datetime, struct and codecs give the value each must read back as
(`expected`) and the other text form that must store the same (`twin`).
"""

import datetime
import decimal
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "server"))

import sqltypes  # noqa: E402
import typecodes  # noqa: E402

import dirodiru  # noqa: E402

D = decimal.Decimal
# Exact for every value compared here.
EXACT = decimal.Context(prec=10000, Emax=10 ** 6, Emin=-10 ** 6)


# ---------------------------------------------------------------- the code's tables

def _source(relative):
    with open(os.path.join(SOURCE, relative), encoding="utf-8") as source:
        return source.read()


def function_body(text, signature):
    """The body of the C++ function whose definition starts with `signature`."""
    start = text.index(signature)
    depth, at = 0, text.index("{", start)
    for end in range(at, len(text)):
        depth += {"{": 1, "}": -1}.get(text[end], 0)
        if depth == 0:
            return text[at:end + 1]
    raise ValueError("unbalanced body of " + signature)


def switch_table(body, result_prefix):
    """{SQL type name: result} of a switch over KELDOR_SQLTYPE_ labels whose
    cases return `result_prefix`::<result>."""
    table, labels = {}, []
    for line in body.splitlines():
        labels += re.findall(r"case KELDOR_SQLTYPE_(\w+):", line)
        returned = re.search(re.escape(result_prefix) + r"::(\w+)", line)
        if returned and labels:
            table.update((label, returned.group(1)) for label in labels)
            labels = []
    return table


FETCH_SOURCE = "Interfaces/PythonDBAPI/zovarod_fetch.cpp"
PARAMETERS_SOURCE = "Interfaces/PythonDBAPI/zovarod_parameters.cpp"
EXECUTE_SOURCE = "Interfaces/PythonDBAPI/zovarod_execute.cpp"
HOST_TYPE_HEADER = "Interfaces/KELDOR/public/KELDOR_HostType.hpp"


def module_column_kinds():
    """The module's column conversion: {SQL type name: ColumnKind}; the
    binary family is Binary whatever the switch says."""
    return switch_table(function_body(_source(FETCH_SOURCE), "ColumnKind column_kind("), "ColumnKind")


def module_binary_bytes_types():
    """The SQL types whose bytes values the module binds as BINARY (the rest
    as ASCII): the labels of binds_bytes_as_binary and the binary family."""
    body = function_body(_source(PARAMETERS_SOURCE), "bool binds_bytes_as_binary(")
    return set(re.findall(r"case KELDOR_SQLTYPE_(\w+):", body))


# The type tests of the module's parameter conversion, in its order, and
# the Python kind of value each accepts.
VALUE_CHECKS = {
    "PyBytes_Check": "bytes", "PyUnicode_Check": "str", "PyLong_Check": "int", "PyFloat_Check": "float",
    "zovarod_is_datetime": "datetime", "zovarod_is_date": "date", "zovarod_is_time": "time",
    "is_memoryview": "memoryview", "zovarod_is_lob": "LOB", "is_decimal": "Decimal", "Py_None": "None",
}


def module_value_checks():
    """The type tests of prepare_in_parameter, in their order."""
    body = function_body(_source(PARAMETERS_SOURCE), "int QueryExecutor::prepare_in_parameter(")
    return re.findall(r"if \((?:value == )?(\w+)(?:\(value\))?\)", body)


def module_sql_text_checks():
    """The type tests of the SQL text reader (str and bytes)."""
    body = function_body(_source(EXECUTE_SOURCE), "bool read(PyObject* text)")
    return re.findall(r"(Py\w+_Check)\(text\)", body)


def host_types():
    """{host type name without prefix: number} of the public header."""
    return {name: int(value) for name, value in
            re.findall(r"KELDOR_HOSTTYPE_(\w+) = (\d+)", _source(HOST_TYPE_HEADER))}


HOST = host_types()
COLUMN_KINDS = module_column_kinds()
BINARY_BYTES = module_binary_bytes_types()

# The host type each column kind of the module reads with (ColumnReader in
# zovarod_fetch.cpp); the peer reads with the same.
KIND_HOST_TYPES = {
    "Integer": "INT8", "Boolean": "INT8", "Real": "DOUBLE", "Double": "DOUBLE", "Decimal": "ASCII",
    "Text": "UCS2_LE", "Binary": "BINARY", "Date": "ODBCDATE", "Time": "ODBCTIME", "Timestamp": "ODBCTIMESTAMP",
    "Clob": "UCS2_SWAPPED_CLOB", "Nclob": "UCS2_SWAPPED_CLOB", "Blob": "BLOB",
}


class Column:
    """One declared column type: its code's facts and the kind the module
    reads it as."""

    def __init__(self, facts, declared, length):
        self.facts = facts
        self.code = facts.code
        self.name = facts.name
        self.declared = declared
        self.length = length
        self.storage = sqltypes.parse(declared).storage
        self.family = facts.family
        self.is_lob = facts.code in typecodes.LOB_CODES
        classic = typecodes.BY_CODE[facts.classic_code].name
        self.kind = "Binary" if facts.family == "Binary" else COLUMN_KINDS.get(classic, COLUMN_KINDS.get(facts.name))
        self.table = "rt_" + re.sub(r"\W+", "_", declared.lower()).strip("_")

    def __repr__(self):
        return self.declared


# Variable-length types are declared twice: with a short length, where the
# edges of the length are cut and checked, and without one (the server's
# default length), where long values cross the module's first buffer.
SHORT_LENGTH = 20


def columns():
    """Every column type of the type code table that the test server declares."""
    made = []
    for facts in typecodes.TABLE:
        parsed = sqltypes.parse(facts.name)
        if parsed is None or parsed.storage in NOT_COLUMNS:
            continue
        if facts.parameter_form == "LengthHeader" and not facts.code in typecodes.LOB_CODES:
            made.append(Column(facts, "%s(%d)" % (facts.name, SHORT_LENGTH), SHORT_LENGTH))
        made.append(Column(facts, facts.name, None))
        if facts.name == "DECIMAL":
            made.append(Column(facts, "DECIMAL(38,4)", 38))
    return made


# Storage classes of the server's declared types that are no column of a
# table: procedure parameters only.
NOT_COLUMNS = {"table", "itab", "stream"}


# ---------------------------------------------------------------- values

def cesu8(text):
    """CESU-8 bytes of a str: each UTF-16 unit on its own in UTF-8."""
    units = text.encode("utf-16-le", "surrogatepass")
    halves = "".join(chr(int.from_bytes(units[i:i + 2], "little")) for i in range(0, len(units), 2))
    return halves.encode("utf-8", "surrogatepass")


def from_cesu8(data):
    """The str of CESU-8 bytes, or None where they are none."""
    try:
        halves = data.decode("utf-8", "surrogatepass")
        return halves.encode("utf-16-le", "surrogatepass").decode("utf-16-le")
    except UnicodeError:
        return None


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


F32_MAX = struct.unpack("<f", bytes.fromhex("ffff7f7f"))[0]
F32_MIN_NORMAL = struct.unpack("<f", bytes.fromhex("00008000"))[0]
F32_MIN_SUBNORMAL = struct.unpack("<f", bytes.fromhex("01000000"))[0]


def texts_for(length):
    """Text edges: empty, each width of UTF-16 and UTF-8, NUL, blanks, the
    declared length and one beyond, lone surrogates."""
    edges = ["", "a", "caf\u00e9", "\u00ff\u0080", "\u20ac\u4e2d\uffff", "\u0800\u07ff", "\U0001F600",
             "a\U0010FFFF", "a\x00b", "tail  ", " lead", "\ud800", "a\udc00b"]
    if length is not None:
        edges += ["x" * length, "x" * (length + 1), "\U0001F600" * (length // 2), "\u00e9" * length]
    else:
        edges += ["y" * 32769, "\u20ac\U0001F600" * 11000]
    return edges


def byte_edges(length):
    edges = [b"", b"\x00", bytes(range(16)), b"\xff\xfe", b" tail ", b"\xc0\x80", b"\xed\xa0\xbd\xed\xb8\x80"]
    if length is not None:
        edges += [bytes(range(length)), bytes(length + 1)]
    else:
        edges += [bytes(range(256)) * 130]
    return edges


# Bytes for a text column: Latin-1 and CESU-8 of texts beyond ASCII, UTF-8
# of a character beyond U+FFFF (no CESU-8), an overlong and a stray byte.
TEXT_BYTES = [b"", b"abc", b"caf\xe9", b"caf\xc3\xa9", b"\xed\xa0\xbd\xed\xb8\x80", b"\xf0\x9f\x98\x80",
              b"\xc0\x80", b"\xff", b"a\x00b"]


def integer_range(column):
    width = column.facts.parameter_width
    if column.name == "TINYINT":
        return 0, 255
    return -2 ** (8 * width - 1), 2 ** (8 * width - 1) - 1


DATES = [datetime.date(1, 1, 1), datetime.date(9999, 12, 31), datetime.date(1582, 10, 4),
         datetime.date(1582, 10, 15), datetime.date(2024, 2, 29), datetime.date(1970, 1, 1)]
TIMES = [datetime.time(0, 0, 0), datetime.time(23, 59, 59), datetime.time(12, 0, 0, 999999),
         datetime.time(0, 0, 0, 1)]
STAMPS = [datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999),
          datetime.datetime(1582, 10, 4, 23, 59, 59, 999999), datetime.datetime(1582, 10, 15),
          datetime.datetime(2000, 2, 29, 12, 30, 45, 123456), datetime.datetime(1970, 1, 1, 0, 0, 0, 1)]


def decimal_edges(column):
    if column.length is not None:  # DECIMAL(38,4)
        top = D(10) ** 34 - D("0.0001")
        return [top, -top, top + D("0.0001"), D("0.00005"), D("-0.00015"), D("12.5"), D("0"), D("-0")]
    return [D("9.999999999999999999999999999999999E+6144"), D("1E-6143"), D("1E-6176"), D("1E+6145"),
            D("1" * 35), D("-0"), D("0E-10"), D("123.4500"), D("0.1"), D("NaN"), D("Infinity"), D("-Infinity"),
            D("-1234567890123456789012345678901234")]


def values_of(column):
    """{kind: [values]} of a column type: its edges in its own kind, and
    values of the other kinds the module accepts for it."""
    kind = column.kind
    text, binary = texts_for(column.length), byte_edges(column.length)
    if kind == "Integer":
        low, high = integer_range(column)
        own = {"int": [low, high, low - 1, high + 1, 0, 1, -1, True, 2 ** 63, -2 ** 63 - 1],
               "Decimal": [D(low), D(high), D("1.5")], "float": [float(high), 2.5, -0.0]}
    elif kind == "Boolean":
        own = {"int": [True, False, 0, 1, 2, -1], "Decimal": [D(1)], "float": [1.0]}
    elif kind == "Decimal":
        own = {"Decimal": decimal_edges(column), "int": [0, 10 ** 33, 10 ** 40, -1, True],
               "float": [0.1, 1e300, float("inf"), float("nan"), -0.0, 5e-324]}
    elif kind == "Real":
        own = {"float": [F32_MAX, F32_MIN_NORMAL, F32_MIN_SUBNORMAL, 3.5e38, 1e-46, -0.0, 0.1, float("inf"),
                         float("-inf"), float("nan")],
               "int": [16777217, 2 ** 63 - 1, 0], "Decimal": [D("0.1"), D("1E+39")]}
    elif kind == "Double":
        own = {"float": [sys.float_info.max, sys.float_info.min, 5e-324, -0.0, 0.1, float("inf"), float("nan")],
               "int": [2 ** 53 + 1, -2 ** 63, 0], "Decimal": [D("0.1"), D("1E+309")]}
    elif kind in ("Text", "Clob", "Nclob"):
        own = {"str": text, "bytes": TEXT_BYTES}
    elif kind in ("Binary", "Blob"):
        own = {"bytes": binary, "str": ["", "abc", "caf\u00e9", "\U0001F600", "a\x00b", "\ud800"]}
    elif kind == "Date":
        own = {"date": DATES, "datetime": [datetime.datetime(2024, 2, 29, 23, 59, 59, 999999), datetime.datetime(1, 1, 1)],
               "time": [datetime.time(1, 2, 3)], "int": [20240229], "Decimal": [D("20240229")]}
    elif kind == "Time":
        own = {"time": TIMES, "datetime": [datetime.datetime(2024, 2, 29, 23, 59, 59, 999999)],
               "date": [datetime.date(2024, 2, 29)], "int": [235959]}
    elif kind == "Timestamp":
        own = {"datetime": STAMPS, "date": [datetime.date(2024, 2, 29), datetime.date(1, 1, 1)],
               "time": [datetime.time(12, 0, 1)], "Decimal": [D("20240229123045"), D("10101000000")]}
    else:
        own = {}
    # Every column also takes the text forms (the conversion of text is
    # the server's), a bytes and a view of them where bytes are its own.
    own.setdefault("str", ["42", "2024-02-29", "x"])
    own.setdefault("bytes", [b"42", b"\xff"])
    own["memoryview"] = [memoryview(b) for b in own["bytes"]] + [memoryview(b"a-b-c-d")[::2]]
    # A type the module maps to no host type is refused the same on every
    # route; so is a LOB object for a column that is no LOB.
    own["bytearray"] = [bytearray(b"ab")]
    own["LOB"] = [None] if column.is_lob else ["LOB"]
    return {k: list(v) + [None] for k, v in own.items()}


def materialise(value):
    """A value as a route hands it to the module (LOB objects are made per use)."""
    return dirodiru.LOB() if value == "LOB" else value


# ---------------------------------------------------------------- the forms of one text

def bytes_codec(column, parameter_type):
    """How the module's bytes for a parameter of this reported type read as
    text: "cesu-8" where it binds them as BINARY into a text type (the
    server reads CESU-8), "latin-1" where it binds them as ASCII, None for
    binary types, which keep them."""
    if column.kind in ("Binary", "Blob"):
        return None
    name = typecodes.BY_CODE[parameter_type].name if parameter_type in typecodes.BY_CODE else None
    return "cesu-8" if name in BINARY_BYTES else "latin-1"


def twin(column, codec, value):
    """The value in the other text form that must store the same, or None."""
    if not isinstance(value, (str, bytes, memoryview)) or value == "LOB":
        return None
    if isinstance(value, str) and not sql_text_value(value.replace("\x00", "").replace("'", "")):
        return None  # lone surrogates: no text, so no other form of it
    if isinstance(value, memoryview):
        return bytes(value)
    if column.kind in ("Binary", "Blob") and isinstance(value, str):
        try:
            return cesu8(value)
        except UnicodeError:
            return None
    if codec == "latin-1":
        if isinstance(value, bytes):
            return value.decode("latin-1")
        if isinstance(value, str):
            try:
                return value.encode("latin-1")
            except UnicodeError:
                return None
    if codec == "cesu-8":
        if isinstance(value, bytes):
            return from_cesu8(value)
        if isinstance(value, str):
            try:
                return cesu8(value)
            except UnicodeError:
                return None
    return None


# ---------------------------------------------------------------- the oracle of values

UNKNOWN, REFUSED = "unknown", "refused"


class EitherRefusedOr:
    """A value the column may refuse, and must keep exactly where it does not."""

    def __init__(self, value):
        self.value = value
# decimal128, the form of a DECIMAL without precision.
DECIMAL128 = decimal.Context(prec=34, Emax=6144, Emin=-6143, rounding=decimal.ROUND_HALF_EVEN,
                             traps=[decimal.Overflow, decimal.InvalidOperation])
# Microseconds per unit of the fraction each timestamp type keeps.
TIMESTAMP_RESOLUTION = {"TIMESTAMP": 1000, "LONGDATE": 1, "SECONDDATE": 1000000}


def expected(column, codec, value):
    """The value fetchone must give for a value written to the column, by
    Python's decimal, datetime, struct and codecs (`codec` reads bytes for
    a text column, bytes_codec); REFUSED for one the column cannot hold,
    UNKNOWN where the server's conversion decides."""
    kind = column.kind
    if value is None:
        return None
    if isinstance(value, str) and value == "LOB":
        return REFUSED if not column.is_lob else UNKNOWN
    if isinstance(value, memoryview):
        value = bytes(value)
    if kind in ("Integer", "Boolean") and isinstance(value, int):
        low, high = (0, 1) if kind == "Boolean" else integer_range(column)
        if not low <= value <= high:
            return REFUSED
        return bool(value) if kind == "Boolean" else int(value)
    if kind == "Decimal" and isinstance(value, D) and value.is_finite():
        if column.length is not None:
            exact = abs(value) < D(10) ** 34 and value == value.quantize(D("0.0001"), context=EXACT)
            return value if exact else UNKNOWN
        try:
            return DECIMAL128.create_decimal(value)
        except decimal.Overflow:
            return REFUSED
    if kind in ("Real", "Double") and isinstance(value, float):
        if kind == "Double" or value != value or abs(value) == float("inf"):
            return value
        rounded = f32(value) if abs(value) <= F32_MAX else float("inf")
        return REFUSED if rounded in (float("inf"), float("-inf")) else rounded
    if kind in ("Text", "Clob", "Nclob"):
        if isinstance(value, bytes):
            value = value.decode("latin-1") if codec == "latin-1" else from_cesu8(value)
            if value is None:
                return REFUSED
        if isinstance(value, str):
            if column.name == "ALPHANUM" and value.isdigit():
                return UNKNOWN  # a number, which ALPHANUM fills with zeros
            try:
                value.encode("utf-8")
            except UnicodeError:
                return EitherRefusedOr(value)  # a lone surrogate
            return value
        return UNKNOWN
    if kind in ("Binary", "Blob"):
        if isinstance(value, bytes):
            return value
        if not isinstance(value, str):
            return UNKNOWN
        text = sql_text_value(value.replace("\x00", "").replace("'", ""))
        return cesu8(value) if text else EitherRefusedOr(cesu8(value))
    if kind == "Date" and isinstance(value, datetime.date):
        return value if type(value) is datetime.date else value.date()
    if kind == "Time" and isinstance(value, datetime.time):
        return value.replace(microsecond=0)
    if kind == "Timestamp" and isinstance(value, datetime.date):
        if type(value) is datetime.date:
            return datetime.datetime(value.year, value.month, value.day)
        resolution = TIMESTAMP_RESOLUTION.get(column.name)
        if resolution is None:
            return UNKNOWN
        return value.replace(microsecond=value.microsecond // resolution * resolution)
    return UNKNOWN


def same(a, b):
    """Whether two values read back are the same value: floats bit for bit
    (any NaN), decimals by value and sign, the rest by type and equality."""
    if isinstance(a, float) and isinstance(b, float):
        return (a != a and b != b) or struct.pack("<d", a) == struct.pack("<d", b)
    if isinstance(a, D) and isinstance(b, D):
        if a.is_nan() or b.is_nan():
            return a.is_nan() and b.is_nan()
        return str(EXACT.normalize(a)) == str(EXACT.normalize(b))
    if isinstance(a, tuple) and isinstance(b, tuple):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def show(value, limit=80):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + "...(%d)" % len(text)


def sql_text_value(value):
    """Whether a str value can stand as a literal in an SQL text."""
    if not isinstance(value, str) or "\x00" in value or "'" in value:
        return False
    try:
        value.encode("utf-8")
    except UnicodeError:
        return False
    return True


# ---------------------------------------------------------------- units

def units():
    """Every (column, kind, values) the generator runs, in a stable order."""
    return [(column, kind, values) for column in columns() for kind, values in values_of(column).items()]


def unit_name(column, kind):
    return "%s/%s" % (column.declared, kind)


def unit_of(declared, kind, chosen_values):
    """The unit of a column declaration and kind, cut to some of its values
    (each must be one of the unit's own)."""
    for column, unit_kind, values in units():
        if column.declared == declared and unit_kind == kind:
            missing = [v for v in chosen_values if not any(same(v, w) for w in values)]
            if missing:
                raise ValueError("%s is no value of unit %s/%s" % (missing, declared, kind))
            return column, kind, list(chosen_values)
    raise ValueError("no unit %s/%s" % (declared, kind))
