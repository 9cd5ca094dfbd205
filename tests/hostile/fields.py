"""Where the count, length and offset fields of a received reply lie: those of
the packet, segment and part headers, and those inside the data of the part
kinds that carry them (row and column counts, LOB chunk lengths, error text
lengths, option lengths, name offsets).

The reply is one the loopback server built, so it is well formed; the map
walks it with the layout of docs/wire-protocol.md and the readers of
tests/server/wire.py.
"""

import struct

import typecodes
import wire
from wire import (OPTION_PART_KINDS, MULTILINE_PART_KINDS, PACKET_HEADER_SIZE,
                  PART_HEADER_SIZE, SEGMENT_HEADER_SIZE, PartKind, pad8)


class Field:
    """`size` bytes at `offset` of the reply; `past_end` is the value that
    claims one unit more than the bytes behind the field carry. A field that
    `holds_value` is a value the application reads (a row count, a found
    position), not part of the reply's structure. `alike`, when given, maps
    the field's value to the other values that read the same bytes as
    something else (a type code's same-sized codes)."""

    def __init__(self, name, offset, size, past_end, holds_value=False, alike=None):
        self.name = name
        self.offset = offset
        self.size = size
        self.past_end = past_end
        self.holds_value = holds_value
        self.alike = alike

    def __repr__(self):
        return "%s@%d/%d" % (self.name, self.offset, self.size)


class PartPlace:
    """One part of the reply: its kind, header offset, data offset and length."""

    def __init__(self, segment, index, kind, header, data, length, count):
        self.segment = segment
        self.index = index
        self.kind = kind
        self.header = header
        self.data = data
        self.length = length
        self.count = count


def _unpack(order, fmt, raw, offset):
    return struct.unpack_from(order + fmt, raw, offset)


def parts_of(raw, order):
    """Every part of a well-formed reply, in order."""
    places = []
    nsegs = _unpack(order, "H", raw, 20)[0]
    pos = PACKET_HEADER_SIZE
    for s in range(nsegs):
        seglen, _, nparts = _unpack(order, "IIh", raw, pos)
        ppos = pos + SEGMENT_HEADER_SIZE
        for p in range(nparts):
            kind, _, short, big, length, _ = _unpack(order, "BBhiII", raw, ppos)
            places.append(PartPlace(s, p, kind, ppos, ppos + PART_HEADER_SIZE, length,
                                    wire.join_argument_count(short, big)))
            ppos += PART_HEADER_SIZE + pad8(length)
        pos += max(seglen, ppos - pos)
    return places


def header_fields(raw, order):
    """The length and count fields of the packet, segment and part headers."""
    total = len(raw)
    nsegs = _unpack(order, "H", raw, 20)[0]
    fields = [Field("packet count", 8, 4, 0),
              Field("varpart length", 12, 4, total - PACKET_HEADER_SIZE + 1),
              Field("varpart size", 16, 4, total - PACKET_HEADER_SIZE + 1),
              Field("segment count", 20, 2, nsegs + 1)]
    pos = PACKET_HEADER_SIZE
    for s in range(nsegs):
        seglen, _, nparts = _unpack(order, "IIh", raw, pos)
        name = "segment %d " % (s + 1)
        fields += [Field(name + "length", pos, 4, total - pos + 1),
                   Field(name + "offset", pos + 4, 4, total - PACKET_HEADER_SIZE + 1),
                   Field(name + "part count", pos + 8, 2, nparts + 1),
                   Field(name + "number", pos + 10, 2, nsegs + 1),
                   Field(name + "kind", pos + 12, 1, 0),
                   Field(name + "function code", pos + 14, 2, 0)]
        pos += seglen
    for place in parts_of(raw, order):
        name = "part %d.%d (kind %d) " % (place.segment + 1, place.index + 1, place.kind)
        fields += [Field(name + "kind", place.header, 1, 0),
                   Field(name + "attributes", place.header + 1, 1, 0),
                   Field(name + "argument count", place.header + 2, 2, place.count + 1),
                   Field(name + "big argument count", place.header + 4, 4, place.count + 1),
                   Field(name + "buffer length", place.header + 8, 4, total - place.data + 1),
                   Field(name + "buffer size", place.header + 12, 4, total - place.data + 1)]
    return fields


def data_fields(raw, order):
    """The count, length and offset fields inside the data of known part kinds."""
    fields = []
    for place in parts_of(raw, order):
        reader = _DATA_READERS.get(place.kind)
        if reader is None and place.kind in OPTION_PART_KINDS:
            reader = _options
        if reader is None and place.kind in MULTILINE_PART_KINDS:
            reader = _multiline
        if reader is None:
            continue
        data = raw[place.data:place.data + place.length]
        found = []
        try:
            reader(data, place.count, order, found)
        except (struct.error, IndexError, wire.WireError):
            pass  # what was found before the end stays
        name = "part %d.%d (kind %d) " % (place.segment + 1, place.index + 1, place.kind)
        holds_value = place.kind in _VALUE_PART_KINDS
        fields += [Field(name + what, place.data + at, size, past, holds_value, *alike)
                   for what, at, size, past, *alike in found]
    return fields


def value_bytes(raw, order):
    """The offsets of the reply's bytes that may belong to a value: those of
    the parts' data outside the count, length and offset fields found there
    (row values with their indicators, LOB data, names and texts), and those
    of the fields that hold a value."""
    inside = set()
    for place in parts_of(raw, order):
        inside.update(range(place.data, min(place.data + place.length, len(raw))))
    for field in data_fields(raw, order):
        if not field.holds_value:
            inside.difference_update(range(field.offset, field.offset + field.size))
    return inside


# Part kinds whose fields are values the application reads: rows affected
# (the counts and executemany's statuses) and found LOB positions.
_VALUE_PART_KINDS = (PartKind.RowsAffected, PartKind.FindLOBReply)


# Each reader appends (name, offset in the data, size, past-end value).

def _errors(data, count, order, found):
    pos = 0
    for i in range(count):
        n = _unpack(order, "I", data, pos + 8)[0]
        found += [("error %d code" % i, pos, 4, 0),
                  ("error %d position" % i, pos + 4, 4, len(data) + 1),
                  ("error %d text length" % i, pos + 8, 4, len(data) - pos - 18 + 1),
                  ("error %d level" % i, pos + 12, 1, 3)]
        pos += wire.error_entry_size(n)


def _read_lob_reply(data, count, order, found):
    pos = 0
    for i in range(count):
        n = _unpack(order, "I", data, pos + 9)[0]
        found += [("chunk %d options" % i, pos + 8, 1, 0xFF),
                  ("chunk %d length" % i, pos + 9, 4,
                   len(data) - pos - wire.READ_LOB_REPLY_HEAD + 1)]
        pos += wire.READ_LOB_REPLY_HEAD + n


def _fixed_entries(width, names):
    """A reader of `width`-byte entries with fields (name, offset, size, past)
    and, for a type code, a fifth: the codes alike (same_sized_codes)."""
    def read(data, count, order, found):
        for i in range(min(count, len(data) // width)):
            found.extend(("entry %d %s" % (i, name), i * width + at, size, past(len(data))) + tuple(alike)
                         for name, at, size, past, *alike in names)
    return read


def same_sized_codes(code):
    """The type codes whose result values take the bytes of `code`'s the same
    way (the same result form and width: the LOB codes among themselves, the
    length-prefixed texts and binaries, the fixed widths): a description
    changed into one of them keeps every value's size, so only the values'
    own checks can tell."""
    facts = typecodes.BY_CODE.get(code)
    if facts is None:
        return []
    form = (facts.result_form, facts.result_width)
    return sorted(f.code for f in typecodes.TABLE if f.code != code and (f.result_form, f.result_width) == form)


def _int32s(data, count, order, found):
    found.extend(("value %d" % i, 4 * i, 4, 0) for i in range(min(count, len(data) // 4)))


def _int64s(data, count, order, found):
    found.extend(("value %d" % i, 8 * i, 8, len(data) + 1)
                 for i in range(min(count, len(data) // 8)))


def _options(data, count, order, found, pos=0):
    """Options from `pos`; returns the position behind them."""
    for i in range(count):
        entry = wire._decode_option(data, pos, order)
        if entry is None:
            break
        key, type_code, _, after = entry
        if type_code in wire._STRING_TYPES:
            found.append(("option %d length" % key, pos + 2, 2, len(data) - pos - 4 + 1))
        elif type_code in (wire.TypeCode.INT, wire.TypeCode.BIGINT):
            found.append(("option %d value" % key, pos + 2, after - pos - 2, 0))
        found.append(("option %d type" % key, pos + 1, 1, 0))
        pos = after
    return pos


def _multiline(data, count, order, found):
    pos = 0
    for i in range(count):
        n = _unpack(order, "h", data, pos)[0]
        found.append(("row %d option count" % i, pos, 2, n + 1))
        pos = _options(data, n, order, found, pos + 2)


def _partition_info(data, count, order, found):
    found += [("range count", 4, 4, len(data) // 8 + 1),
              ("parameter count", 8, 4, len(data) // 8 + 1),
              ("partition count", 12, 4, len(data) // 8 + 1)]


def _varfield(data, count, order, found):
    found.append(("indicator", 0, 1, len(data)))


_DATA_READERS = {
    PartKind.Error: _errors,
    PartKind.ReadLOBReply: _read_lob_reply,
    PartKind.RowsAffected: _int32s,
    PartKind.StatementID: _int64s,
    PartKind.ResultSetID: _int64s,
    PartKind.FindLOBReply: _int64s,
    PartKind.WriteLOBReply: _int64s,
    PartKind.TableLocation: _int32s,
    PartKind.TransactionID: _varfield,
    PartKind.PartitionInformation: _partition_info,
    PartKind.ParameterMetaData: _fixed_entries(16, [
        ("type code", 1, 1, lambda n: 0xFF, same_sized_codes),
        ("mode", 2, 1, lambda n: 0),
        ("name offset", 4, 4, lambda n: n + 1),
        ("length", 8, 2, lambda n: 0x7FFF),
        ("fraction", 10, 2, lambda n: 0x7FFF)]),
    PartKind.ResultSetMetadata: _fixed_entries(24, [
        ("type code", 1, 1, lambda n: 0xFF, same_sized_codes),
        ("fraction", 2, 2, lambda n: 0x7FFF),
        ("length", 4, 2, lambda n: 0x7FFF),
        ("table name offset", 8, 4, lambda n: n + 1),
        ("schema name offset", 12, 4, lambda n: n + 1),
        ("column name offset", 16, 4, lambda n: n + 1),
        ("display name offset", 20, 4, lambda n: n + 1)]),
}
