"""The all-types table of the column value tests and what each of its values
must read as in each host type, from Python's sqlite3 over the server's
database file.

  column_values_oracle.py sql
      prints the CREATE TABLE and INSERT texts, one a line
  column_values_oracle.py expect DB DATA_FORMAT
      prints one line per row, column and host type: the row and column
      numbers (from 1), the host type number and the outcome: "null", the
      value's bytes in hexadecimal (prefixed "t:" when the conversion
      truncates) or "error"

Expected values come from Python: struct for integers and floats (range
checks from the C types), decimal for decimals (text as the client's
fixed and floating forms), codecs for text (CESU-8 each UTF-16 unit
through 'utf-8' with 'surrogatepass'), bytes.hex().upper() for binary
values read as text, and the date and time fields for the ODBC structures.
The stored values are read with sqlite3 and parsed here.
"""
import decimal
import os
import re
import sqlite3
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Conversion"))
from number_texts import decimal_text, float_text  # noqa: E402

D = decimal.Decimal
TABLE = "column_values"

# (column, declared type, values of rows 1 to 3 as SQL literals)
COLUMNS = [
    ("c_tinyint", "TINYINT", ["200", "0", "NULL"]),
    ("c_smallint", "SMALLINT", ["-32768", "7", "NULL"]),
    ("c_int", "INT", ["2147483647", "-5", "NULL"]),
    ("c_bigint", "BIGINT", ["-9223372036854775808", "42", "NULL"]),
    ("c_decimal", "DECIMAL(18,4)", ["99999999999999.9999", "-12.5", "NULL"]),
    ("c_decfloat", "DECIMAL", ["-1.5E-300", "123.456", "NULL"]),
    ("c_real", "REAL", ["1.5", "-0.25", "NULL"]),
    ("c_double", "DOUBLE", ["-2.25E300", "0.1", "NULL"]),
    ("c_char", "CHAR(10)", ["'abc'", "'x'", "NULL"]),
    ("c_varchar", "VARCHAR(10)", ["'x y'", "'q'", "NULL"]),
    ("c_nchar", "NCHAR(10)", ["'\u00fc'", "'n'", "NULL"]),
    ("c_nvarchar", "NVARCHAR(10)", ["'a\U0001F600'", "'plain'", "NULL"]),
    ("c_binary", "BINARY(4)", ["X'00010203'", "X'61626364'", "NULL"]),
    ("c_varbinary", "VARBINARY(300)", ["X'" + (bytes(range(256)) + b"x" * 44).hex() + "'", "X'ff'", "NULL"]),
    ("c_date", "DATE", ["'1582-10-04'", "'2024-02-29'", "NULL"]),
    ("c_time", "TIME", ["'23:59:59'", "'00:00:01'", "NULL"]),
    ("c_timestamp", "TIMESTAMP", ["'2024-01-15 10:11:12.123'", "'1999-12-31 23:59:59'", "NULL"]),
    ("c_boolean", "BOOLEAN", ["TRUE", "FALSE", "NULL"]),
    ("c_string", "STRING", ["'00123'", "'s'", "NULL"]),
    ("c_nstring", "NSTRING", ["'s'", "'\u00e9'", "NULL"]),
    ("c_bstring", "BSTRING", ["X'62'", "X'ff'", "NULL"]),
    ("c_varchar2", "VARCHAR2(5)", ["'v2'", "'w'", "NULL"]),
    ("c_shorttext", "SHORTTEXT(10)", ["'st'", "'t'", "NULL"]),
    ("c_alphanum", "ALPHANUM(10)", ["'00042'", "'abc'", "NULL"]),
    ("c_longdate", "LONGDATE", ["'9999-12-31 23:59:59.9999999'", "'2024-01-31 12:00:00'", "NULL"]),
    ("c_seconddate", "SECONDDATE", ["'0001-01-01 00:00:00'", "'2024-01-01 12:34:56'", "NULL"]),
    ("c_daydate", "DAYDATE", ["'1582-10-15'", "'2000-01-01'", "NULL"]),
    ("c_secondtime", "SECONDTIME", ["'12:34:56'", "'00:00:00'", "NULL"]),
    ("c_geometry", "ST_GEOMETRY", ["X'0167'", "X'02'", "NULL"]),
    ("c_point", "ST_POINT", ["X'0170'", "X'03'", "NULL"]),
]

# Host type numbers.
BINARY, ASCII, UTF8 = 1, 2, 4
UINT1, INT1, UINT2, INT2, UINT4, INT4, UINT8, INT8, DOUBLE, FLOAT = range(5, 15)
ODBCDATE, ODBCTIME, ODBCTIMESTAMP, ODBCNUMERIC = 15, 16, 17, 18
UCS2_BE, UCS2_LE, CESU8, UCS4_BE, UCS4_LE = 20, 21, 37, 41, 42

INTEGER_HOSTS = [(INT1, "<b", -2 ** 7, 2 ** 7 - 1), (UINT1, "<B", 0, 2 ** 8 - 1),
                 (INT2, "<h", -2 ** 15, 2 ** 15 - 1), (UINT2, "<H", 0, 2 ** 16 - 1),
                 (INT4, "<i", -2 ** 31, 2 ** 31 - 1), (UINT4, "<I", 0, 2 ** 32 - 1),
                 (INT8, "<q", -2 ** 63, 2 ** 63 - 1), (UINT8, "<Q", 0, 2 ** 64 - 1)]
TEXT_HOSTS = [(UTF8, "utf-8"), (UCS2_BE, "utf-16-be"), (UCS2_LE, "utf-16-le"),
              (UCS4_BE, "utf-32-be"), (UCS4_LE, "utf-32-le")]
FLT_MAX = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0]


def kind(declared):
    name = declared.split("(")[0]
    if name in ("TINYINT", "SMALLINT", "INT", "BIGINT", "BOOLEAN"):
        return "integer"
    if name == "DECIMAL":
        return "decimal"
    if name in ("REAL", "DOUBLE"):
        return name.lower()
    if name in ("BINARY", "VARBINARY", "BSTRING", "ST_GEOMETRY", "ST_POINT"):
        return "binary"
    if name in ("DATE", "DAYDATE"):
        return "date"
    if name in ("TIME", "SECONDTIME"):
        return "time"
    if name in ("TIMESTAMP", "LONGDATE", "SECONDDATE"):
        return "timestamp"
    return "text"


def precision_scale(declared):
    m = re.match(r"DECIMAL\((\d+),(\d+)\)", declared)
    return (int(m.group(1)), int(m.group(2))) if m else (34, 32767)


def cesu8(text):
    data = text.encode("utf-16-be", "surrogatepass")
    units = struct.unpack(">%dH" % (len(data) // 2), data)
    return b"".join(chr(u).encode("utf-8", "surrogatepass") for u in units)


def texts(text, character=False):
    """A text in every text host type (ASCII only for 7-bit text, CESU-8
    only for character columns)."""
    out = [(h, text.encode(codec).hex()) for h, codec in TEXT_HOSTS]
    if character:
        out.append((CESU8, cesu8(text).hex()))
    if text.isascii():
        out.append((ASCII, text.encode("ascii").hex()))
    return out


def integers(value, truncated):
    out = []
    for host, fmt, low, high in INTEGER_HOSTS:
        out.append((host, ("t:" if truncated else "") + struct.pack(fmt, value).hex()
                    if low <= value <= high else "error"))
    return out


MOMENT = re.compile(r"^(?:(\d{4})-(\d\d)-(\d\d))?\s*(?:(\d\d):(\d\d):(\d\d)(?:\.(\d+))?)?$")


def moment(stored):
    m = MOMENT.match(str(stored))
    y, mo, d, h, mi, s, frac = m.groups()
    nanos = int((frac or "").ljust(9, "0")[:9])
    return [int(x) if x else 0 for x in (y, mo, d, h, mi, s)] + [nanos]


def expectations(declared, stored, data_format):
    """(host, outcome) of one stored value."""
    k = kind(declared)
    if k == "integer":
        value = int(stored)
        return (integers(value, False) + [(DOUBLE, struct.pack("<d", value).hex()),
                                         (FLOAT, struct.pack("<f", value).hex())] + texts("%d" % value))
    if k == "decimal":
        value = D(str(stored))
        _, scale = precision_scale(declared)
        whole = int(value)
        out = (integers(whole, whole != value)[6:7]
               + [(DOUBLE, struct.pack("<d", float(value)).hex())] + texts(decimal_text(value, scale)))
        if scale != 32767:
            # SQL_NUMERIC_STRUCT: the column's precision, the value's own
            # scale (its negated exponent, as stored), sign (1 positive) and
            # the 16-byte magnitude.
            precision, _ = precision_scale(declared)
            _, digits, exponent = value.as_tuple()
            magnitude = int("".join(map(str, digits))) * 10 ** max(exponent, 0)
            out.append((ODBCNUMERIC, struct.pack("<BbB", precision, max(-exponent, 0), 0 if value < 0 else 1).hex()
                        + magnitude.to_bytes(16, "little").hex()))
        return out
    if k in ("real", "double"):
        value = float(stored)
        if k == "real":
            value = struct.unpack("<f", struct.pack("<f", value))[0]
        single = struct.pack("<f", value).hex() if abs(value) <= FLT_MAX else "error"
        # Integer targets: the limits apply before truncation toward zero.
        whole = [(host, struct.pack(fmt, int(value)).hex() if low <= value <= high else "error")
                 for host, fmt, low, high in INTEGER_HOSTS]
        # REAL values of a result part go to their translator, which has no
        # CESU-8 form; DOUBLE's own converter has one.
        cesu = [(CESU8, float_text(value).encode().hex())] if k == "double" else []
        return ([(DOUBLE, struct.pack("<d", value).hex()), (FLOAT, single)] + whole
                + texts(float_text(value)) + cesu)
    if k == "binary":
        data = bytes(stored)
        return [(BINARY, data.hex())] + texts(data.hex().upper())
    if k == "text":
        text = str(stored)
        # From data format 4 on an ALPHANUM value of digits only is read
        # with leading zeros up to the column's width.
        width = re.match(r"ALPHANUM\((\d+)\)", declared)
        if width and data_format >= 4 and text.isdigit():
            text = text.rjust(min(int(width.group(1)), 127), "0")
        # ALPHANUM values are converted by their translator, which offers
        # no CESU-8 form.
        return texts(text, character=not width)
    y, mo, d, h, mi, s, nanos = moment(stored)
    if k == "date":
        return [(ODBCDATE, struct.pack("<hHH", y, mo, d).hex())] + texts("%04d-%02d-%02d" % (y, mo, d))
    if k == "time":
        return [(ODBCTIME, struct.pack("<HHH", h, mi, s).hex())] + texts("%02d:%02d:%02d" % (h, mi, s))
    # ISO text with nine fraction digits; SECONDDATE's, which has no
    # fraction, ends at the seconds in every encoding.
    whole = "%04d-%02d-%02d %02d:%02d:%02d" % (y, mo, d, h, mi, s)
    stamped = texts(whole if declared == "SECONDDATE" else whole + ".%09d" % nanos)
    return [(ODBCTIMESTAMP, struct.pack("<hHHHHHI", y, mo, d, h, mi, s, nanos).hex())] + stamped


def print_sql():
    print("CREATE TABLE %s (id INT, %s)" % (TABLE, ", ".join("%s %s" % (c, t) for c, t, _ in COLUMNS)))
    for row in range(3):
        print("INSERT INTO %s VALUES (%d, %s)" % (TABLE, row + 1, ", ".join(v[row] for _, _, v in COLUMNS)))


def print_expectations(db, data_format):
    names = ", ".join(c for c, _, _ in COLUMNS)
    with sqlite3.connect(db) as conn:
        rows = conn.execute("SELECT %s FROM %s ORDER BY id" % (names, TABLE)).fetchall()
    hosts = {}
    for (_, declared, _), value in zip(COLUMNS, rows[0]):
        hosts[declared] = [h for h, _ in expectations(declared, value, data_format)]
    for r, row in enumerate(rows, 1):
        for c, ((_, declared, _), stored) in enumerate(zip(COLUMNS, row), 1):
            outcomes = ([(h, "null") for h in hosts[declared]] if stored is None
                        else expectations(declared, stored, data_format))
            for host, outcome in outcomes:
                print(r, c, host, outcome)


if __name__ == "__main__":
    if sys.argv[1] == "sql":
        print_sql()
    else:
        print_expectations(sys.argv[2], int(sys.argv[3]))
