"""Row images of table chunks: the values of many rows packed by field descriptors.

A field (is_box, type, decimals, size, offset, column) holds its column's
value at offset: text types as blank-padded UTF-16 (C, N digits, D
YYYYMMDD, T HHMMSS; an odd last byte is zero), X as zero-padded bytes, the
integer types and FLOAT little-endian; bytes no field covers are zero.

RowPacker packs a whole chunk with one struct call: each field's values are
converted column by column, interleaved, and packed by the row format
repeated once per row.  Fields that overlap cannot be one struct format;
their rows are packed one by one, field after field.
"""

import struct
from itertools import repeat
from operator import itemgetter

# Application type codes the server lays out.
TYPC, TYPDATE, TYPTIME, TYPX, TYPNUM, TYPFLOAT = 0, 1, 3, 4, 6, 7
TYPINT, TYPINT2, TYPINT1, TYPINT8 = 8, 9, 10, 27
INTEGERS = {TYPINT: "i", TYPINT2: "h", TYPINT1: "B", TYPINT8: "q"}
TEXTS = (TYPC, TYPNUM, TYPDATE, TYPTIME)


def _text_of(field_type, units, value):
    if value is None:
        return ""
    if field_type == TYPDATE:
        return str(value).replace("-", "")[:8]
    if field_type == TYPTIME:
        return str(value).replace(":", "")[:6]
    if field_type == TYPNUM:
        return str(value).rjust(units, "0")
    return str(value)


def _converter(field):
    """(struct code, function from a column value to what the code packs)."""
    if field.type in TEXTS:
        units, field_type = field.size // 2, field.type
        even = 2 * units

        def text(value):
            # Padding by characters never pads short: a character takes at
            # least one unit, and the cut at the field's size drops any surplus.
            if value.__class__ is not str or field_type != TYPC:
                value = _text_of(field_type, units, value)
            return value.ljust(units).encode("utf-16-le")[:even]
        return "%ds" % field.size, text
    if field.type == TYPX:
        return "%ds" % field.size, lambda value: value if value.__class__ is bytes else bytes(value or b"")
    if field.type == TYPFLOAT:
        return "d", lambda value: value if value.__class__ is float else float(value or 0)
    return INTEGERS[field.type], lambda value: value if value.__class__ is int else int(value or 0)


class RowPacker:
    """Packs rows ([value by column]) into row images of line_size bytes."""

    def __init__(self, line_size, fields):
        self.line_size = line_size
        self.fields = sorted(fields, key=lambda f: f.offset)
        self.converters = [_converter(f) for f in self.fields]
        self.row_format = self._row_format()
        if self.row_format is None:   # overlapping fields: later ones win, as declared
            self.fields = list(fields)
            self.converters = [_converter(f) for f in self.fields]
        self._structs = {}      # row count -> struct of that many rows

    def _row_format(self):
        """The struct format of one row, or None when fields overlap."""
        codes, position = [], 0
        for field, (code, _) in zip(self.fields, self.converters):
            if field.offset < position:
                return None
            codes.append("%dx%s" % (field.offset - position, code))
            position = field.offset + field.size
        codes.append("%dx" % (self.line_size - position))
        return "".join(codes)

    def pack(self, rows):
        """The row images of rows, back to back."""
        if not rows:
            return b""
        width, count = len(rows[0]), len(rows)
        values = [list(map(itemgetter(f.column), rows)) if 0 <= f.column < width else [None] * count
                  for f in self.fields]
        if self.row_format is not None:
            # Integers, floats and bytes mostly come as their struct codes pack
            # them: only texts are converted, and a struct error (a value that
            # needs its conversion or never fits) sends every column through
            # its converter.
            try:
                return self._pack_all([self._texts(f, column, convert) if f.type in TEXTS else column
                                       for f, (_, convert), column
                                       in zip(self.fields, self.converters, values)], count)
            except struct.error:
                pass
        columns = [list(map(convert, column)) for (_, convert), column in zip(self.converters, values)]
        if self.row_format is None:
            return self._pack_one_by_one(columns, count)
        return self._pack_all(columns, count)

    @staticmethod
    def _texts(field, column, convert):
        """The field images of a text column.  A C column of strs that need no
        cut is padded and encoded as one string and then cut into fields."""
        units = field.size // 2
        if field.type == TYPC and units:
            try:
                data = "".join(map(str.ljust, column, repeat(units))).encode("utf-16-le")
            except TypeError:           # a value that is no str
                data = b""
            size = 2 * units
            # Longer: a value too long, or one with characters of two units.
            if len(data) == size * len(column):
                return [data[i:i + size] for i in range(0, len(data), size)]
        return list(map(convert, column))

    def _pack_all(self, columns, count):
        packer = self._structs.get(count)
        if packer is None:
            if len(self._structs) > 3:    # a few chunk sizes recur; keep only those
                self._structs.clear()
            packer = self._structs[count] = struct.Struct("<" + self.row_format * count)
        if len(columns) == 1:
            return packer.pack(*columns[0])
        values = [None] * (len(columns) * count)
        for i, column in enumerate(columns):
            values[i::len(columns)] = column
        return packer.pack(*values)

    def _pack_one_by_one(self, columns, count):
        images = bytearray(self.line_size * count)
        for field, (code, _), column in zip(self.fields, self.converters, columns):
            one = struct.Struct("<" + code)
            for r, value in enumerate(column):
                one.pack_into(images, r * self.line_size + field.offset, value)
        return bytes(images)


class PackedRows:
    """The rows of a query packed once, when it executes, and cut into chunks
    later: a table read keeps these bytes rather than a Python object per
    value, and packs a batch of rows at a time while it reads them."""

    BATCH = 10000

    def __init__(self, packer, cursor):
        self.line_size = packer.line_size
        self.batches = []       # the images of BATCH rows each, the last one of fewer
        self.count = 0
        while True:
            rows = cursor.fetchmany(self.BATCH)
            if not rows:
                break
            self.batches.append(packer.pack(rows))
            self.count += len(rows)

    def __len__(self):
        return self.count

    def images(self, start, count):
        """The row images of count rows from row start (0-based)."""
        pieces, row, end = [], start, start + count
        while row < end:
            batch, first = divmod(row, self.BATCH)
            taken = min(end - row, self.BATCH - first)
            pieces.append(memoryview(self.batches[batch])[first * self.line_size:
                                                          (first + taken) * self.line_size])
            row += taken
        return b"".join(pieces)
