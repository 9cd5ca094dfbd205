"""A result row of every non-LOB type of the test server's all-types table,
encoded by the server's own encoder (results.encode_row), with the text
each value must convert to.

Prints the row as hexadecimal, then one line per value: type code,
precision, scale, offset and length of the value in the row, host type
(2 ASCII, 4 UTF-8, 20 UCS-2) and the expected bytes in hexadecimal, or
"null" for a NULL value. Expected texts come from Python: '%d', decimal
quantize and format(d, 'f'), the '%.15f'/'%.15G' rule, codecs and
bytes.hex().upper().
"""
import decimal
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from number_texts import decimal_text, float_text  # noqa: E402
import results  # noqa: E402
import sqltypes  # noqa: E402
import values  # noqa: E402

D = decimal.Decimal
DATA_FORMAT = 7

ROW = [
    ("SMALLINT", -32768), ("INT", 2147483647), ("DECIMAL(18,4)", D("99999999999999.9999")),
    ("DECIMAL", D("-1.5E-300")), ("DECIMAL(10,2)", D("-0.5")), ("DOUBLE", -2.25e300), ("DOUBLE", 0.1),
    ("CHAR(10)", "abc"), ("VARCHAR(10)", "x y"), ("NCHAR(10)", "\u00fc"), ("NVARCHAR(10)", "a\U0001F600"),
    ("BINARY(4)", b"\0\1\2\3"), ("VARBINARY(300)", bytes(range(256)) + b"x" * 44), ("BOOLEAN", True),
    ("BOOLEAN", False), ("STRING", "00123"), ("NSTRING", "s"), ("BSTRING", b"b"), ("VARCHAR2(5)", "v2"),
    ("SHORTTEXT(10)", "st"), ("ST_GEOMETRY", b"\x01g"), ("ST_POINT", b"\x01p"), ("INT", None),
    ("NVARCHAR(10)", None), ("DECIMAL(5,2)", None), ("DOUBLE", None),
]


def expected(code, value, precision, scale):
    if code in (2, 3):
        return "%d" % value
    if code == 5:
        return decimal_text(value, scale)
    if code == 7:
        return float_text(value)
    if code == 28:
        return "1" if value else "0"
    if code in sqltypes.BINARY_CODES:
        return value.hex().upper()
    return value


def main():
    columns = [results.Column("c%d" % i, sqltypes.parse(t)) for i, (t, _) in enumerate(ROW)]
    row = results.encode_row(columns, [v for _, v in ROW], DATA_FORMAT, None)
    print(row.hex())
    offset = 0
    for column, (_, value) in zip(columns, ROW):
        code = sqltypes.wire_code(column.type, DATA_FORMAT)
        precision, scale = sqltypes.metadata_length(column.type)
        size = len(values.encode_row_value(code, value, column.type, DATA_FORMAT))
        for host, codec in ((2, "latin-1"), (4, "utf-8"), (20, "utf-16-be")):
            if value is None:
                text = "null"
            else:
                try:
                    text = expected(code, value, precision, scale).encode(codec).hex()
                except UnicodeEncodeError:
                    continue  # no ASCII form (the converter refuses it)
            print(code, precision, scale, offset, size, host, text)
        offset += size


main()
