"""What the hostile proxy does to the one reply it changes: the kinds of
change, and the bytes (and the fate of the connection) each makes of a
reply, drawn from a seeded random generator so that a seed repeats."""

import struct

import fields
import wire
from wire import PACKET_HEADER_SIZE, PartKind

# (kind, weight): how often each kind of change is drawn.
KINDS = (("bits", 3), ("header", 3), ("data", 3), ("bytes", 2), ("truncate", 1),
         ("drop_part", 1), ("duplicate_part", 1), ("retype_part", 1), ("close", 1),
         ("stall", 1))

# After the changed bytes are sent, the proxy goes on forwarding, closes the
# connection, or forwards nothing more to the client.
CONTINUE, CLOSE, STALL = "continue", "close", "stall"


# Why the result oracle leaves a change out (Action.unchecked); a change
# without a reason must give the unchanged session's values or an error.
VALUE_BYTES = "inside a value's own bytes"
OTHER_MODE = "a parameter mode set to another valid mode"
DESCRIPTION = "a column's or parameter's declared length or fraction"
# A name offset that points at the start of another name the part lists: the
# client reads a valid name, and names may repeat, so it cannot tell.
OTHER_NAME = "a name offset set to another name of the part"
# Outcomes the protocol gives to a reply that lacks a piece, which the client
# cannot tell from a reply that never had it: a find without its reply part
# answers "not found"; a call's result sets beyond the rows parts that came
# have no rows; without a rows-affected part, or with a count below 1, no
# rows are affected, and rows beyond the part's counts count 0.
FIND_PART_MISSING = "a find-LOB reply without its part"
ROWS_PART_MISSING = "a call's reply with fewer rows parts than result sets"
FEWER_COUNTS = "a rows-affected part with fewer counts, or none"
# A type code set to another whose values take the same bytes (an NVARCHAR
# described as VARBINARY, a DOUBLE as TIMESTAMP, an NCLOB as LOCATOR): the
# client reads a well-formed value of the other type and reports the
# description as given, so it cannot tell. A LOCATOR takes any LOB kind (the
# module reads it as bytes) and BINTEXT reads any kind as NCLOB text; only
# the LOB codes whose values must name their kind in their descriptors
# (KIND_NAMING_LOB_CODES, which the library checks) show such a change
# among themselves.
OTHER_TYPE = "a type code set to another whose values take the same bytes"
KIND_NAMING_LOB_CODES = (25, 26, 27, 32, 51)   # CLOB, NCLOB, BLOB, NLOCATOR, TEXT
PARAMETER_MODES = (1, 2, 4)   # input, in-out, output


class Action:
    def __init__(self, description, data, then=CONTINUE, unchecked=None):
        self.description = description
        self.data = data
        self.then = then
        self.unchecked = unchecked


def unchecked_reason(raw, changed, order):
    """Why the oracle cannot judge `changed`, the reply `raw` with bytes set
    in place (None when it can): a changed byte that may belong to a value;
    only parameter modes changed, each to another valid mode (the client
    cannot tell one mode from another); only declared lengths or fractions
    of columns or parameters changed (the client passes the description
    on as the server gives it); only type codes changed, each to one whose
    values take the same bytes (OTHER_TYPE)."""
    offsets = [i for i, (a, b) in enumerate(zip(raw, changed)) if a != b]
    if set(offsets) & fields.value_bytes(raw, order):
        return VALUE_BYTES
    found = fields.data_fields(raw, order)
    modes = {f.offset for f in found if f.name.endswith(" mode")}
    if offsets and all(i in modes and changed[i] in PARAMETER_MODES for i in offsets):
        return OTHER_MODE
    described = set()
    for f in found:
        if f.name.endswith((" length", " fraction")) and "entry" in f.name:
            described.update(range(f.offset, f.offset + f.size))
    if offsets and all(i in described for i in offsets):
        return DESCRIPTION
    codes = {f.offset for f in found if f.name.endswith(" type code")}
    if offsets and all(i in codes and _reads_alike(raw[i], changed[i]) for i in offsets):
        return OTHER_TYPE
    if offsets and _names_moved_to_other_names(raw, changed, order, found, offsets):
        return OTHER_NAME
    return None


def _reads_alike(code, new):
    """Whether a value described by type code `new` instead of `code` reads
    as a well-formed value of `new` that the client cannot tell."""
    if new not in fields.same_sized_codes(code):
        return False
    return not (code in KIND_NAMING_LOB_CODES and new in KIND_NAMING_LOB_CODES)


def _names_moved_to_other_names(raw, changed, order, found, offsets):
    """Whether every changed byte lies in a name offset of a description
    entry whose new value is the offset of a name the same part lists."""
    names = [f for f in found if f.name.endswith("name offset") and " entry " in f.name]
    listed = {}
    for f in names:
        listed.setdefault(f.name.split(" entry ")[0], set()).add(_read(raw, f.offset, f.size, order))
    moved = set()
    for f in names:
        if _read(changed, f.offset, f.size, order) == _read(raw, f.offset, f.size, order):
            continue
        if _read(changed, f.offset, f.size, order) not in listed[f.name.split(" entry ")[0]]:
            return False
        moved.update(range(f.offset, f.offset + f.size))
    return all(i in moved for i in offsets)


def draw_kind(rng):
    total = sum(weight for _, weight in KINDS)
    pick = rng.randrange(total)
    for kind, weight in KINDS:
        if pick < weight:
            return kind
        pick -= weight
    raise AssertionError("weights exhausted")


def edge_values(size, current, past_end):
    """0, 1, the maximum, negative values, just past the end (and past its
    padding), one more and one less than the value received; never the
    value received."""
    mask = (1 << (8 * size)) - 1
    top = 1 << (8 * size - 1)
    return sorted({0, 1, mask, mask >> 1, top, mask - 1, past_end & mask,
                   (past_end + 7) & mask, (current + 1) & mask, (current - 1) & mask} - {current})


def missing_piece(raw, changed, order):
    """Which reply piece `changed` lacks, of those whose lack the protocol
    answers with an outcome of its own (None when it lacks none)."""
    try:
        before, after = fields.parts_of(raw, order), fields.parts_of(changed, order)
    except (struct.error, IndexError, ValueError):
        return None

    def count(places, kind):
        return sum(1 for p in places if p.kind == kind)

    if count(before, PartKind.FindLOBReply) and not count(after, PartKind.FindLOBReply):
        return FIND_PART_MISSING
    if count(before, PartKind.ResultSetID) > 1 and \
            count(after, PartKind.ResultSet) < count(before, PartKind.ResultSet):
        return ROWS_PART_MISSING
    if count(before, PartKind.RowsAffected) > count(after, PartKind.RowsAffected):
        return FEWER_COUNTS
    counts = [(p, q) for p, q in zip(before, after) if p.kind == q.kind == PartKind.RowsAffected]
    if len(before) == len(after) and any(q.count < p.count or q.length < min(p.length, 4)
                                         for p, q in counts):
        return FEWER_COUNTS
    return None


def apply(kind, rng, raw, order):
    """The Action of change `kind` on the reply `raw` (bytes in byte order `order`)."""
    raw = bytes(raw)
    action = _CHANGES[kind](rng, raw, order)
    if kind in _IN_PLACE and len(action.data) == len(raw):
        action.unchecked = unchecked_reason(raw, action.data, order)
    if action.unchecked is None and action.then == CONTINUE:
        action.unchecked = missing_piece(raw, action.data, order)
    return action


# The kinds of change that set bytes of the reply in place (the others cut,
# drop, repeat or close, all of them changes of structure).
_IN_PLACE = ("bits", "header", "data", "bytes", "retype_part")


def _read(raw, offset, size, order):
    return struct.unpack_from(order + {1: "B", 2: "H", 4: "I", 8: "Q"}[size], raw, offset)[0]


def _write(raw, offset, size, value, order):
    out = bytearray(raw)
    struct.pack_into(order + {1: "B", 2: "H", 4: "I", 8: "Q"}[size], out, offset, value)
    return bytes(out)


def _set_field(rng, raw, order, field):
    current = _read(raw, field.offset, field.size, order)
    values = edge_values(field.size, current, field.past_end)
    if field.alike is not None:
        values = sorted(set(values).union(field.alike(current)))
    value = rng.choice(values)
    return Action("%s %d -> %d" % (field.name, current, value),
                  _write(raw, field.offset, field.size, value, order))


def _bits(rng, raw, order):
    out = bytearray(raw)
    flipped = []
    for _ in range(rng.choice((1, 1, 2, 4, 8))):
        bit = rng.randrange(8 * len(out))
        out[bit // 8] ^= 1 << (bit % 8)
        flipped.append(bit)
    return Action("bits flipped at %s" % ", ".join("%d.%d" % (b // 8, b % 8) for b in flipped),
                  bytes(out))


def _header(rng, raw, order):
    return _set_field(rng, raw, order, rng.choice(fields.header_fields(raw, order)))


def _data(rng, raw, order):
    found = fields.data_fields(raw, order)
    if not found:
        return _bytes(rng, raw, order)
    return _set_field(rng, raw, order, rng.choice(found))


def _bytes(rng, raw, order):
    """A 1, 2, 4 or 8-byte value anywhere in a part's data (row values,
    indicators and LOB descriptors included) set to an edge value."""
    places = [p for p in fields.parts_of(raw, order) if p.length > 0]
    if not places:
        return _header(rng, raw, order)
    place = rng.choice(places)
    at = rng.randrange(place.length)
    size = rng.choice([s for s in (1, 2, 4, 8) if at + s <= place.length])
    field = fields.Field("part %d.%d (kind %d) data byte %d" % (place.segment + 1, place.index + 1,
                                                               place.kind, at),
                         place.data + at, size, place.length - at + 1)
    return _set_field(rng, raw, order, field)


def _truncate(rng, raw, order):
    """Either one part's data cut short (the reply re-encoded around it) or
    the reply cut anywhere with its varpart length saying so."""
    if rng.randrange(2):
        packet, part = _pick_part(rng, raw, order)
        if part is not None and part.data:
            keep = rng.randrange(len(part.data))
            before = len(part.data)
            part.data = part.data[:keep]
            return Action("kind %d part data cut from %d to %d bytes" % (part.kind, before, keep),
                          _encode(packet, order))
    cut = rng.randrange(PACKET_HEADER_SIZE, len(raw))
    return Action("reply cut from %d to %d bytes" % (len(raw), cut),
                  _write(raw[:cut], 12, 4, cut - PACKET_HEADER_SIZE, order))


def _part_change(change):
    """A change of one part of the decoded reply: change(rng, segment, part)
    edits it and says what it did; the reply is encoded again around it."""
    def run(rng, raw, order):
        packet, part = _pick_part(rng, raw, order)
        if part is None:
            return _bits(rng, raw, order)
        segment = next(s for s in packet.segments if part in s.parts)
        return Action(change(rng, segment, part), _encode(packet, order))
    return run


def _drop(rng, segment, part):
    segment.parts.remove(part)
    return "kind %d part dropped" % part.kind


def _duplicate(rng, segment, part):
    segment.parts.insert(segment.parts.index(part) + 1,
                         wire.Part(part.kind, part.data, part.argument_count, part.attributes))
    return "kind %d part duplicated" % part.kind


def _retype(rng, segment, part):
    before = part.kind
    part.kind = rng.choice([k for k in PartKind if k != before])
    return "kind %d part relabelled as kind %d" % (before, part.kind)


def _close(rng, raw, order):
    cut = rng.randrange(len(raw))
    return Action("connection closed after %d of %d bytes" % (cut, len(raw)), raw[:cut], CLOSE)


def _stall(rng, raw, order):
    cut = rng.choice((0, rng.randrange(len(raw))))
    return Action("stalled after %d of %d bytes" % (cut, len(raw)), raw[:cut], STALL)


def _pick_part(rng, raw, order):
    """The decoded reply and one of its parts (None when it has none)."""
    packet = wire.decode_reply(raw, order)
    parts = [p for segment in packet.segments for p in segment.parts]
    return packet, (rng.choice(parts) if parts else None)


def _encode(packet, order):
    """The bytes of an edited reply: every length follows its contents."""
    packet.varpart_size = None
    for segment in packet.segments:
        for part in segment.parts:
            part.buffer_size = None
    return wire.encode_packet(packet, order)


_CHANGES = {"bits": _bits, "header": _header, "data": _data, "bytes": _bytes,
            "truncate": _truncate, "drop_part": _part_change(_drop),
            "duplicate_part": _part_change(_duplicate), "retype_part": _part_change(_retype), "close": _close, "stall": _stall}
