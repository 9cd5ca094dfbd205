"""Row images of table chunks: the values of many rows packed by field descriptors.

A field (is_box, type, decimals, size, offset, column) holds its column's
value at offset: text types as blank-padded UTF-16 (C, N digits, D
YYYYMMDD, T HHMMSS; an odd last byte is zero), X as zero-padded bytes, the
integer types and FLOAT little-endian; bytes no field covers are zero.

RowPacker packs a batch of rows field by field, without an object per row:
a field's values become one column image (a text column of strs one padded
string encoded at once, the other types one struct call), which strided
copies then lay into every row.  Fields are laid in the order declared, so
that of overlapping fields the later one wins.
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
    """(struct code, function from a column value to what the code packs; for
    texts the field's bytes without an odd last one)."""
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
        self.fields = list(fields)
        self.converters = [_converter(f) for f in self.fields]

    def pack(self, rows):
        """The row images of rows, back to back: each field's values become
        one column image, which is then copied into every row at once."""
        if not rows:
            return b""
        width, count = len(rows[0]), len(rows)
        images = bytearray(self.line_size * count)
        for f, (code, convert) in zip(self.fields, self.converters):
            column = list(map(itemgetter(f.column), rows)) if 0 <= f.column < width else [None] * count
            if f.type in TEXTS:
                _spread(images, self.line_size, f.offset, _text_column(f, column, convert),
                        f.size - f.size % 2, count)
                if f.size % 2:      # the odd last byte of a text field is zero
                    images[f.offset + f.size - 1::self.line_size] = bytes(count)
            else:
                _spread(images, self.line_size, f.offset, _struct_column(code, column, convert),
                        f.size, count)
        return bytes(images)


def _text_column(field, column, convert):
    """The images of a text column, back to back, each of an even size.  A C
    column of strs that need no cut is padded and encoded as one string."""
    units = field.size // 2
    if field.type == TYPC:
        try:
            data = "".join(map(str.ljust, column, repeat(units))).encode("utf-16-le")
        except TypeError:               # a value that is no str
            data = None
        # Longer: a value too long, or one with characters of two units.
        if data is not None and len(data) == 2 * units * len(column):
            return data
    return b"".join(map(convert, column))


_COLUMN_STRUCTS = {}    # (code, count) -> struct of count values of that code


def _struct_column(code, column, convert):
    """The packed values of a column.  Integers, floats and bytes mostly come
    as the code packs them; a struct error (a value that needs its conversion
    or never fits) sends the column through its converter."""
    key = (code, len(column))
    packer = _COLUMN_STRUCTS.get(key)
    if packer is None:
        if len(_COLUMN_STRUCTS) > 16:   # a few chunk sizes recur; keep only those
            _COLUMN_STRUCTS.clear()
        packer = _COLUMN_STRUCTS[key] = struct.Struct("<" + code * len(column))
    try:
        return packer.pack(*column)
    except struct.error:
        return packer.pack(*map(convert, column))


_ITEM_FORMATS = ((8, "Q"), (4, "I"), (2, "H"), (1, "B"))


def _spread(images, line_size, offset, image, slot, count):
    """Copies the slot bytes of each row in image to offset in each row of
    images: by strided copies of the widest item that offset, slot and line
    size are multiples of (one copy per item of a slot), or row by row when
    there are fewer rows than items."""
    width, item = next((w, f) for w, f in _ITEM_FORMATS
                       if offset % w == 0 and slot % w == 0 and line_size % w == 0)
    target, source = memoryview(images), memoryview(image)
    if count <= slot // width:
        for row in range(count):
            start = row * line_size + offset
            target[start:start + slot] = source[row * slot:(row + 1) * slot]
        return
    target, source = target.cast(item), source.cast(item)
    step, items = line_size // width, slot // width
    for j in range(items):
        target[offset // width + j::step] = source[j::items]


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
