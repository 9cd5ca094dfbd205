"""Describing statements and encoding their results: parts 47, 48 and 5 (66: row_slot.py).

A Column is one result column or one parameter: its name, table and
declared type.  The metadata parts describe them with the wire type code
of the session's data format version; result rows are encoded value by
value in the classic row-wise layout (values.py) with LOB values as
descriptors with a locator (lobs.py).
"""

import itertools
import struct

import sqltypes
import values
from wire import Part, PartAttr, PartKind, TypeCode

NO_NAME = 0xFFFFFFFF
OPTION_MANDATORY = 1 << 0
OPTION_NULLABLE = 1 << 1
OPTION_IDENTITY = 1 << 5
MODE_IN, MODE_INOUT, MODE_OUT = 1, 2, 4


class Column:
    """A result column or a parameter and its declared type."""

    def __init__(self, name, column_type, table="", schema="", nullable=True, mode=MODE_IN,
                 identity=False):
        self.name = name or ""
        self.type = column_type
        self.table = table or ""
        self.schema = schema or ""
        self.nullable = nullable
        self.mode = mode
        self.identity = identity

    @property
    def options(self):
        """The option bits of a metadata entry: nullable or mandatory, identity."""
        return (OPTION_NULLABLE if self.nullable else OPTION_MANDATORY) | \
            (OPTION_IDENTITY if self.identity else 0)

    def __repr__(self):
        return "Column(%s %r)" % (self.name, self.type)


class _Names:
    """The name area behind metadata entries: a length byte, then the bytes."""

    def __init__(self):
        self.data = bytearray()
        self._last = {}

    def add(self, name, reuse_key=None):
        if not name:
            return NO_NAME
        encoded = values.cesu8(name)[:255]
        if reuse_key is not None and self._last.get(reuse_key, (None,))[0] == encoded:
            return self._last[reuse_key][1]
        offset = len(self.data)
        self.data += bytes([len(encoded)]) + encoded
        if reuse_key is not None:
            self._last[reuse_key] = (encoded, offset)
        return offset


def parameter_metadata_part(parameters, data_format, order):
    """Part 47: one 16-byte entry per parameter, then the names."""
    names = _Names()
    entries = b""
    for p in parameters:
        length, frac = sqltypes.metadata_length(p.type)
        entries += struct.pack(order + "BBBxIhHHH", p.options,
                               sqltypes.parameter_wire_code(p.type, data_format,
                                                            p.mode != MODE_IN), p.mode,
                               names.add(p.name), min(length, 32767), frac, 0, 0)
    return Part(PartKind.ParameterMetaData, entries + bytes(names.data), len(parameters))


def result_metadata_part(columns, data_format, order, field_offsets=None):
    """Part 48: one 24-byte entry per column, then the names (a repeated
    table or schema name is written once); `field_offsets` are the columns'
    places in a row-slot record."""
    names = _Names()
    entries = b""
    for c, field_offset in zip(columns, field_offsets or [0] * len(columns)):
        length, frac = sqltypes.metadata_length(c.type)
        table = names.add(c.table, "table")
        schema = names.add(c.schema, "schema")
        column = names.add(c.name)
        entries += struct.pack(order + "BBHhHIIII", c.options,
                               sqltypes.wire_code(c.type, data_format), frac,
                               min(length, 32767), field_offset, table, schema, column, column)
    return Part(PartKind.ResultSetMetadata, entries + bytes(names.data), len(columns))


def encode_row(columns, row, data_format, lob_descriptor):
    """One row in the classic layout; LOB values through lob_descriptor(code, value)."""
    return row_encoder(columns, data_format, lob_descriptor)(row)


def row_encoder(columns, data_format, lob_descriptor):
    """A function row -> bytes of the classic layout, its value encoders chosen once."""
    encoders, checked = [], []
    for column in columns:
        code = sqltypes.wire_code(column.type, data_format)
        if code in sqltypes.LOB_CODES:
            encoders.append(lambda value, code=code: lob_descriptor(code, value))
            checked.append(None)
        else:
            encoders.append(values.value_encoder(code, column.type, data_format))
            checked.append(encoders[-1])

    def encode_row(row):
        """Raises values.ConversionError for a value that its wire form cannot hold."""
        try:
            return b"".join([encode(value) for encode, value in zip(encoders, row)])
        except values.ENCODING_FAILURES as exc:
            raise values.unsendable(columns, checked, row, exc) from None
    return encode_row


def encode_output_row(parameters, row, data_format, lob_descriptor):
    """The one row of part 41: each OUT and INOUT value in the form of the type
    its parameter is described with.  DATE and TIME values keep their 4-byte
    forms at every data format version: output parameters of these types are
    read that way even where result columns travel as day and second numbers."""
    encoders, checked = [], []
    for p in parameters:
        code = sqltypes.parameter_wire_code(p.type, data_format, returns_value=True)
        if code in sqltypes.LOB_CODES:
            encoders.append(lambda value, code=code: lob_descriptor(code, value))
            checked.append(None)
            continue
        if code in (TypeCode.DATE, TypeCode.TIME):
            encoders.append(values.byte_date_encoder(code))
        else:
            encoders.append(values.value_encoder(code, p.type, data_format))
        checked.append(encoders[-1])
    # A stored value that its parameter's wire form cannot hold is the
    # call's error, as it is a query's.
    try:
        return b"".join([encode(value) for encode, value in zip(encoders, row)])
    except values.ENCODING_FAILURES as exc:
        raise values.unsendable(parameters, checked, row, exc) from None


def result_set_part(encoded_rows, last, closed, kind=PartKind.ResultSet):
    """Part 5 with its attributes: LastPacket, Row_not_found, ResultSetClosed."""
    attributes = 0
    if last:
        attributes |= PartAttr.LastPacket
    if not encoded_rows:
        attributes |= PartAttr.Row_not_found
    if closed:
        attributes |= PartAttr.ResultSetClosed
    part = Part(kind, b"".join(encoded_rows), len(encoded_rows), attributes)
    # Where each row ends, for the faults that leave rows out.
    part.row_ends = list(itertools.accumulate(len(row) for row in encoded_rows))
    return part
