"""The facts of every data type code, in one table.

One row per named code below 128: its name, its family, how a value of it
sits in a parameter row (form and fixed width), how a non-NULL value sits in
a result row (form and fixed width; an Indicated value is an indicator byte
and then the width) and its classic code: the older code whose values it
carries (TIMESTAMP for LONGDATE, ...), whose NULL form a NULL parameter of
it sends.  The code
sets the server reads and writes by (LOB_CODES, STRING_CODES, ...) come from
this table.  It mirrors the client's table of type code facts
(api/Communication/Protocol/TypeCodeFacts.hpp); typecodes_agreement.py
compares the two.
"""

import collections

Facts = collections.namedtuple(
    "Facts", "code name family parameter_form parameter_width result_form result_width classic_code")

NULL_FLAG = 0x80


def _row(code, name, family, parameter_form, parameter_width, result_form, result_width, classic_code=None):
    return Facts(code, name, family, parameter_form, parameter_width, result_form, result_width,
                 code if classic_code is None else classic_code)


_DATE, _TIME, _TIMESTAMP = 14, 15, 16

TABLE = (
    _row(0, "NULL", "None", "None", 0, "Unsized", 0),
    _row(1, "TINYINT", "Integer", "Fixed", 1, "Indicated", 1),
    _row(2, "SMALLINT", "Integer", "Fixed", 2, "Indicated", 2),
    _row(3, "INT", "Integer", "Fixed", 4, "Indicated", 4),
    _row(4, "BIGINT", "Integer", "Fixed", 8, "Indicated", 8),
    _row(5, "DECIMAL", "Numeric", "Fixed", 16, "Fixed", 16),
    _row(6, "REAL", "Numeric", "Fixed", 4, "Fixed", 4),
    _row(7, "DOUBLE", "Numeric", "Fixed", 8, "Fixed", 8),
    _row(8, "CHAR", "Character", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(9, "VARCHAR1", "Character", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(10, "NCHAR", "Character", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(11, "NVARCHAR", "Character", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(12, "BINARY", "Binary", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(13, "VARBINARY", "Binary", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(14, "DATE", "DateTime", "Fixed", 4, "Fixed", 4),
    _row(15, "TIME", "DateTime", "Fixed", 4, "Fixed", 4),
    _row(16, "TIMESTAMP", "DateTime", "Fixed", 8, "Fixed", 8),
    _row(17, "TIME_TZ", "None", "None", 0, "Unsized", 0),
    _row(18, "TIME_LTZ", "None", "None", 0, "Unsized", 0),
    _row(19, "TIMESTAMP_TZ", "None", "None", 0, "Unsized", 0),
    _row(20, "TIMESTAMP_LTZ", "None", "None", 0, "Unsized", 0),
    _row(21, "INTERVAL_YM", "None", "None", 0, "Unsized", 0),
    _row(22, "INTERVAL_DS", "None", "None", 0, "Unsized", 0),
    _row(23, "ROWID", "None", "None", 0, "Unsized", 0),
    _row(24, "UROWID", "None", "None", 0, "Unsized", 0),
    _row(25, "CLOB", "CharacterLOB", "Fixed", 9, "LOBDescriptor", 0),
    _row(26, "NCLOB", "CharacterLOB", "Fixed", 9, "LOBDescriptor", 0),
    _row(27, "BLOB", "BinaryLOB", "Fixed", 9, "LOBDescriptor", 0),
    _row(28, "BOOLEAN", "Boolean", "Fixed", 1, "Unsized", 0),
    _row(29, "STRING", "Character", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(30, "NSTRING", "Character", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(31, "LOCATOR", "BinaryLOB", "None", 0, "LOBDescriptor", 0),
    _row(32, "NLOCATOR", "CharacterLOB", "None", 0, "LOBDescriptor", 0),
    _row(33, "BSTRING", "Binary", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(34, "DECIMAL_DIGIT_ARRAY", "None", "None", 0, "Unsized", 0),
    _row(35, "VARCHAR2", "Character", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(45, "TABLE", "Table", "None", 0, "Fixed", 8),
    _row(48, "QUIBSTREAM", "Table", "LengthHeader", 0, "Unsized", 0),
    _row(49, "QUIBSTRUCT", "Structure", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(50, "ARRAY", "None", "None", 0, "Unsized", 0),
    _row(51, "TEXT", "CharacterLOB", "LengthHeader", 0, "LOBDescriptor", 0),
    _row(52, "SHORTTEXT", "Character", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(53, "BINTEXT", "BinaryLOB", "LengthHeader", 0, "LOBDescriptor", 0),
    _row(55, "ALPHANUM", "Alphanumeric", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(61, "LONGDATE", "DateTime", "Fixed", 8, "Fixed", 8, _TIMESTAMP),
    _row(62, "SECONDDATE", "DateTime", "Fixed", 8, "Fixed", 8, _TIMESTAMP),
    _row(63, "DAYDATE", "DateTime", "Fixed", 4, "Fixed", 4, _DATE),
    _row(64, "SECONDTIME", "DateTime", "Fixed", 4, "Fixed", 4, _TIME),
    _row(70, "CLOCATOR", "None", "None", 0, "Unsized", 0),
    _row(71, "BLOB_DISK_RESERVED", "None", "None", 0, "Unsized", 0),
    _row(72, "CLOB_DISK_RESERVED", "None", "None", 0, "Unsized", 0),
    _row(73, "NCLOB_DISK_RESERVE", "None", "None", 0, "Unsized", 0),
    _row(74, "ST_GEOMETRY", "Binary", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(75, "ST_POINT", "Binary", "LengthHeader", 0, "LengthPrefixed", 0),
    _row(76, "FIXED16", "None", "None", 0, "Unsized", 0),
    # The placeholder of a table parameter: its rows follow in chunks.
    _row(77, "QUIB_ITAB", "Table", "Fixed", 0, "Unsized", 0),
    _row(78, "RECORD_ROW_STORE", "None", "None", 0, "Unsized", 0),
    _row(79, "RECORD_COLUMN_STORE", "None", "None", 0, "Unsized", 0),
)

BY_CODE = {facts.code: facts for facts in TABLE}


def _codes(test):
    return frozenset(facts.code for facts in TABLE if test(facts))


# Codes whose result value is a LOB descriptor.
LOB_CODES = _codes(lambda f: f.result_form == "LOBDescriptor")
# Text codes with a length header (ALPHANUM's header byte apart).
STRING_CODES = _codes(lambda f: f.family in ("Character", "Alphanumeric"))
# Binary codes with a length header, spatial values included.
BINARY_CODES = _codes(lambda f: f.family == "Binary")
# LOB codes whose parameter value is a LOB descriptor.
LOB_DESCRIPTOR_PARAMETER_CODES = _codes(lambda f: f.result_form == "LOBDescriptor" and f.parameter_form == "Fixed")
# Parameter row forms: fixed widths, and the codes led by a length header.
PARAMETER_FIXED_WIDTHS = {f.code: f.parameter_width for f in TABLE if f.parameter_form == "Fixed"}
PARAMETER_LENGTH_HEADER_CODES = _codes(lambda f: f.parameter_form == "LengthHeader")
