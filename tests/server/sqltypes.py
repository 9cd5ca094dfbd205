"""Declared column types: their names, wire type codes and SQLite storage.

A table of the test server declares its columns with the protocol's type
names (TINYINT ... ST_POINT, plus INTEGER and VARCHAR as the usual
spellings of INT and VARCHAR1), optionally with a length or a precision and
scale.  SQLite would apply its own type affinity to these names: NUMERIC
for DECIMAL, DATE, TIMESTAMP, ALPHANUM or STRING, which turns the text
'99999999999999.9999' into the integer 100000000000000 and '00123' into
123.  So CREATE TABLE is rewritten: a declared type whose values are kept
as exact text and whose SQLite affinity is not TEXT gets the leading word
KELDOR_TEXT (which gives TEXT affinity); SQLite keeps the declared type as
written, and `parse` strips the word again.

The wire type code of a column depends on the data format version of the
session (`wire_code`): a BOOLEAN result column travels as BOOLEAN from
version 7 only, BINTEXT from version 6, and older sessions get a type their
client reads.  A BOOLEAN parameter is described as BOOLEAN from version 1
on (`parameter_wire_code`), except one that returns a value below version 3,
whose output row would have no BOOLEAN field.
"""

import re

import typecodes
from wire import TypeCode

TEXT_AFFINITY_WORD = "KELDOR_TEXT"

# Declared name -> (type code, storage class).  Storage classes: "int",
# "decimal" (exact text), "float", "text", "bytes", "date", "time",
# "timestamp", "clob", "blob".
_TYPES = {
    "TINYINT": (1, "int"), "SMALLINT": (2, "int"), "INT": (3, "int"),
    "INTEGER": (3, "int"), "BIGINT": (4, "int"), "DECIMAL": (5, "decimal"),
    "REAL": (6, "float"), "DOUBLE": (7, "float"),
    "CHAR": (8, "text"), "VARCHAR1": (9, "text"), "VARCHAR": (9, "text"),
    "NCHAR": (10, "text"), "NVARCHAR": (11, "text"),
    "BINARY": (12, "bytes"), "VARBINARY": (13, "bytes"),
    "DATE": (14, "date"), "TIME": (15, "time"), "TIMESTAMP": (16, "timestamp"),
    "CLOB": (25, "clob"), "NCLOB": (26, "clob"), "BLOB": (27, "blob"),
    "BOOLEAN": (28, "int"), "STRING": (29, "text"), "NSTRING": (30, "text"),
    "LOCATOR": (31, "blob"), "NLOCATOR": (32, "clob"),
    "BSTRING": (33, "bytes"), "VARCHAR2": (35, "text"), "TEXT": (51, "clob"),
    "SHORTTEXT": (52, "text"), "BINTEXT": (53, "blob"), "ALPHANUM": (55, "text"),
    "LONGDATE": (61, "timestamp"), "SECONDDATE": (62, "timestamp"),
    "DAYDATE": (63, "date"), "SECONDTIME": (64, "time"),
    "ST_GEOMETRY": (74, "bytes"), "ST_POINT": (75, "bytes"),
    # Only as a procedure's output parameter: the id of a result set.
    "TABLE": (45, "table"),
    # Only as a procedure's input parameter: a whole application table sent
    # in chunks, and the handle of a table stream (driven_tables.py).
    "QUIB_ITAB": (77, "itab"), "QUIBSTREAM": (48, "stream"),
}
_EXACT_TEXT = {"decimal", "text", "date", "time", "timestamp", "clob"}

LOB_CODES = typecodes.LOB_CODES
STRING_CODES = typecodes.STRING_CODES
BINARY_CODES = typecodes.BINARY_CODES

_DECLARED = re.compile(r"^\s*(?:%s\s+)?([A-Za-z_][A-Za-z0-9_]*)\s*"
                       r"(?:\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))?\s*$" % TEXT_AFFINITY_WORD,
                       re.IGNORECASE)


class ColumnType:
    """One declared type: name, type code, length or precision, scale."""

    def __init__(self, name, code, storage, length=None, scale=None):
        self.name = name
        self.code = code
        self.storage = storage
        self.length = length
        self.scale = scale

    @property
    def is_lob(self):
        return self.code in LOB_CODES

    def __repr__(self):
        return "ColumnType(%s, %s, %s)" % (self.name, self.length, self.scale)

    def __str__(self):
        """The type as a declaration writes it: DECIMAL(5,2), REAL."""
        if self.length is None:
            return self.name
        if self.scale is None:
            return "%s(%d)" % (self.name, self.length)
        return "%s(%d,%d)" % (self.name, self.length, self.scale)


def declared_names():
    """(name, type code) of every declared type name, in the table's order."""
    return [(name, code) for name, (code, storage) in _TYPES.items()]


def parse(declared):
    """The ColumnType of a declared type text, or None when it is none of ours."""
    match = _DECLARED.match(declared or "")
    if not match:
        return None
    name = match.group(1).upper()
    if name not in _TYPES:
        return None
    code, storage = _TYPES[name]
    length = int(match.group(2)) if match.group(2) else None
    scale = int(match.group(3)) if match.group(3) else None
    return ColumnType(name, code, storage, length, scale)


def of_value(value):
    """The type an expression without a declared type is described with."""
    if isinstance(value, bool) or isinstance(value, int):
        return parse("BIGINT")
    if isinstance(value, float):
        return parse("DOUBLE")
    if isinstance(value, (bytes, bytearray, memoryview)):
        return parse("VARBINARY(5000)")
    return parse("NVARCHAR(5000)")


def _sqlite_affinity(declared):
    upper = declared.upper()
    if "INT" in upper:
        return "int"
    if "CHAR" in upper or "CLOB" in upper or "TEXT" in upper:
        return "text"
    if "BLOB" in upper or not upper:
        return "none"
    if "REAL" in upper or "FLOA" in upper or "DOUB" in upper:
        return "real"
    return "numeric"


def storage_declaration(declared):
    """The type text to give SQLite for a declared type (see the module text)."""
    column = parse(declared)
    if column is None or column.storage not in _EXACT_TEXT:
        return declared
    if _sqlite_affinity(declared) == "text":
        return declared
    return "%s %s" % (TEXT_AFFINITY_WORD, declared.strip())


def wire_code(column, data_format):
    """The type code a column travels with at a data format version."""
    code = column.code
    if code == TypeCode.BOOLEAN and data_format < 7:
        return TypeCode.TINYINT
    if code == 53 and data_format < 6:
        return TypeCode.BLOB
    return code


def parameter_wire_code(column, data_format, returns_value):
    """The type code a parameter is described with at a data format version;
    `returns_value` for OUT and INOUT parameters, whose values come back in a row."""
    code = column.code
    if code == TypeCode.BOOLEAN:
        boolean_rows = 3 <= data_format <= 7
        if data_format >= 1 and (boolean_rows or not returns_value):
            return code
        return TypeCode.TINYINT
    return wire_code(column, data_format)


def metadata_length(column):
    """(length or precision, fraction digits) of a column's metadata entry."""
    code = column.code
    if code == TypeCode.DECIMAL:
        if column.length is None:
            return 34, 32767
        return column.length, column.scale or 0
    if column.length is not None:
        return min(column.length, 32767), 0
    defaults = {1: 3, 2: 5, 3: 10, 4: 19, 6: 7, 7: 15, 14: 10, 15: 8, 16: 27,
                61: 27, 62: 19, 63: 10, 64: 8, 28: 1}
    return defaults.get(code, 5000), 0
