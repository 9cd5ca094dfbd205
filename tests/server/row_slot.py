"""Result rows in the row-slot image layout (part 66), for clients that ask for it.

A client that announces connect option 33 with a 32-byte set of type codes
(bit c % 8 of byte c // 8 for code c) gets its result rows as row-slot
records whenever every column's wire type is in that set and this module
can lay it out: SMALLINT, INT, DECIMAL, REAL, DOUBLE, LONGDATE (fixed) and
VARCHAR1, NVARCHAR, VARBINARY, STRING, NSTRING, BSTRING, VARCHAR2
(variable).  Other results keep the classic layout.  With the setting
`row_slot_lobs`, CLOB, NCLOB and BLOB columns go into the records too (as
LOB descriptors), although a client does not list them: that is how a
client's refusal of LOBs in row-slot data is tested.

One record per row:

    u32 recordSize   bytes from the start of the fixed slot to the next record
    u16 G, u16 0     variable groups (0 or 1), then per group
    u16 key, u16 S     the group header's offset in the fixed slot, and the
                       start of its data area counted from the fixed slot
    u16 N, u16 0     LOB entries, then per LOB column
    u16 key, u16 P     its field offset (two reserved bytes in the fixed
                       slot), and its descriptor's place counted from the
                       fixed slot
    fixed slot       each fixed value at its column's field offset (the
                     result metadata's offset 6); then the group header: 8
                     bytes (bytes 1 to 7 hold the data when they fit), and a
                     16-bit directory entry per variable value: top bits 11
                     and the value's end offset in the group data, 01 and a
                     one-byte value in the entry itself, 00 NULL (with the
                     end offset so far, where the next value begins)
    group data       the variable values back to back (D bytes; also written
                     here when they fit into the header)
    LOB descriptors  one per LOB column, in column order (2 bytes when NULL)

Fixed values and their NULL forms: SMALLINT and INT with a flag byte behind
them (0 and the largest value: NULL); DECIMAL of a fixed scale as a digit
array (sign byte, bit 7 negative, 0x10 NULL; then the magnitude, little
endian, in the bytes the precision needs); a floating DECIMAL as its 16-byte
form (byte 15 0x70 NULL); REAL, DOUBLE all bits set; LONGDATE 0 or its
NULL number.
"""

import decimal
import struct

import sqltypes
import values
from wire import TypeCode

FIXED_CODES = frozenset({2, 3, 5, 6, 7, 61})
VARIABLE_CODES = frozenset({9, 11, 13, 29, 30, 33, 35})
LOB_CODES = frozenset({25, 26, 27})
ENCODABLE = FIXED_CODES | VARIABLE_CODES
LOB_KEY_SIZE = 2
GROUP_HEADER = 8
MAX_GROUP_DATA = 0x3FFF
FLOATING_SCALE = 32767
DIGITS_NULL_SIGN = 0x10
# Room for the 38 digits of the widest fixed-scale column and more: the
# magnitude of a digit array is computed exactly, never in the default
# context's 28 digits.
_EXACT = decimal.Context(prec=100, rounding=decimal.ROUND_HALF_UP)


def accepted_codes(option_value):
    """The type codes of a connect option 33 value (a 32-byte bit set)."""
    data = bytes(option_value or b"")[:32]
    return frozenset(c for c in range(8 * len(data)) if data[c // 8] >> (c % 8) & 1)


def digit_bytes(precision):
    """Magnitude bytes of a fixed-scale decimal: the fewest n with 256^n >= 10^p."""
    n = 0
    while 256 ** n < 10 ** precision:
        n += 1
    return n


class TooLong(Exception):
    """A row whose variable values do not fit one group's 14-bit offsets."""


class RowSlotLayout:
    """Field offsets of a result's columns and the encoder of its records."""

    def __init__(self, columns, codes, data_format, lob_descriptor=None):
        self.codes = codes
        self.offsets = []
        self._fixed = []               # (offset, size, encoder) of each fixed column
        self._variable = []            # encoders of the variable columns, in order
        self._lobs = []                # field offsets of the LOB columns, in order
        # (type code, value) -> descriptor bytes, for the LOB columns
        self.lob_descriptor = lob_descriptor
        self._columns = columns
        self._checked = []             # each column's value encoder, None for LOBs
        position = 0
        for column, code in zip(columns, codes):
            if code in LOB_CODES:
                self.offsets.append(position)
                self._lobs.append(position)
                self._checked.append(None)
                position += LOB_KEY_SIZE
            elif code in FIXED_CODES:
                size, encode = _fixed_encoder(code, column.type, data_format)
                self.offsets.append(position)
                self._fixed.append((position, size, encode))
                self._checked.append(encode)
                position += size
            else:
                self.offsets.append(None)
                self._variable.append(_variable_encoder(code, column.type))
                self._checked.append(self._variable[-1])
        self.group = position if self._variable else None
        if self._variable:
            position += GROUP_HEADER + 2 * len(self._variable)
        self.offsets = [self.group if o is None else o for o in self.offsets]
        self.fixed_size = position

    @classmethod
    def for_columns(cls, columns, data_format, accepted, with_lobs=False):
        """The layout of a result, or None when a column cannot travel as row-slot
        data; `with_lobs` lets CLOB, NCLOB and BLOB columns in whatever the client
        listed."""
        if not accepted or not columns or any(c.type is None for c in columns):
            return None
        codes = [sqltypes.wire_code(c.type, data_format) for c in columns]
        if any(not (code in ENCODABLE and code in accepted or with_lobs and code in LOB_CODES)
               for code in codes):
            return None
        return cls(columns, codes, data_format)

    def encode(self, row):
        """One record; raises TooLong when the variable values need more than 14-bit
        offsets, values.ConversionError for a value that its field cannot hold."""
        try:
            return self._record(row)
        except values.ENCODING_FAILURES as exc:
            raise values.unsendable(self._columns, self._checked, row, exc) from None

    def _record(self, row):
        values_in_order = iter(row)
        slot = bytearray(self.fixed_size)
        fixed = iter(self._fixed)
        variable = iter(self._variable)
        data, entries, descriptors = bytearray(), [], []
        for code, value in zip(self.codes, values_in_order):
            if code in LOB_CODES:
                descriptors.append(self.lob_descriptor(code, value))
                continue
            if code in FIXED_CODES:
                offset, size, encode = next(fixed)
                slot[offset:offset + size] = encode(value)
                continue
            raw = next(variable)(value)
            if raw is None:
                entries.append(len(data))
            elif len(raw) == 1:
                entries.append(0x4000 | raw[0])
            else:
                data += raw
                entries.append(0xC000 | len(data))
            if len(data) > MAX_GROUP_DATA:
                raise TooLong("%d bytes of variable values" % len(data))
        place = self.fixed_size + len(data)
        lob_table = struct.pack("<HH", len(descriptors), 0)
        for key, descriptor in zip(self._lobs, descriptors):
            lob_table += struct.pack("<HH", key, place)
            place += len(descriptor)
        if place > 0xFFFF:
            raise TooLong("record of %d bytes" % place)
        head = struct.pack("<IHH", place, 1 if self._variable else 0, 0)
        if self._variable:
            head += struct.pack("<HH", self.group, self.fixed_size)
            if len(data) <= GROUP_HEADER - 1:
                slot[self.group + 1:self.group + 1 + len(data)] = data
            struct.pack_into("<%dH" % len(entries), slot, self.group + GROUP_HEADER, *entries)
        return head + lob_table + bytes(slot) + bytes(data) + b"".join(descriptors)


def _fixed_encoder(code, column_type, data_format):
    """(slot bytes, value -> bytes) of a fixed-length column."""
    if code in (TypeCode.SMALLINT, TypeCode.INT):
        form, null = ("<h", 32767) if code == TypeCode.SMALLINT else ("<i", 2147483647)
        size = struct.calcsize(form) + 1
        return size, lambda v: struct.pack(form, null) + b"\0" if v is None \
            else struct.pack(form, int(v)) + b"\x01"
    if code == TypeCode.DECIMAL:
        precision, scale = sqltypes.metadata_length(column_type)
        if scale == FLOATING_SCALE:
            return 16, values.value_encoder(code, column_type, data_format)
        n = digit_bytes(precision)

        def digits(v):
            if v is None:
                return bytes([DIGITS_NULL_SIGN]) + bytes(n)
            number = decimal.Decimal(v)
            magnitude = int(number.copy_abs().scaleb(scale, context=_EXACT).to_integral_value(context=_EXACT))
            return bytes([0x80 if number.is_signed() and magnitude else 0]) + \
                magnitude.to_bytes(n, "little")
        return 1 + n, digits
    size = {TypeCode.REAL: 4, TypeCode.DOUBLE: 8, 61: 8}[code]
    return size, values.value_encoder(code, column_type, data_format)


def _variable_encoder(code, column_type):
    """value -> the bare bytes of a variable-length value, None for NULL."""
    classic = values.value_encoder(code, column_type, 1)

    def bare(value):
        if value is None:
            return None
        field = classic(value)
        head = field[0]
        return field[1:] if head <= 245 else field[3:] if head == 246 else field[5:]
    return bare
