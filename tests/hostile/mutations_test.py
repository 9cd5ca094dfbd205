"""The hostile proxy's map of a reply's fields and its changes, on a reply
built by the test server's encoder."""

import os
import random
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "server"))

import fields  # noqa: E402
import mutations  # noqa: E402
import wire  # noqa: E402
from wire import Part, PartKind, Packet, Segment, SegmentKind  # noqa: E402


def sample_reply():
    """A reply of two segments: rows affected and a read-LOB reply, then an error."""
    lob = wire.encode_read_lob_reply([(b"L" * 8, 2, b"chunk-one"), (b"M" * 8, 6, b"xy")])
    first = Segment(SegmentKind.Reply, [Part(PartKind.RowsAffected, wire.encode_int32s([3, 4]), 2),
                                        Part(PartKind.ReadLOBReply, lob, 2)], function_code=1)
    second = Segment(SegmentKind.Error, [Part(PartKind.Error, wire.encode_error(314, "overflow"), 1)])
    return wire.encode_packet(Packet([first, second], session_id=7, packet_count=1))


def value(raw, field):
    return struct.unpack_from("<" + {1: "B", 2: "H", 4: "I", 8: "Q"}[field.size], raw, field.offset)[0]


class FieldMapTest(unittest.TestCase):
    def setUp(self):
        self.raw = sample_reply()

    def named(self, found, suffix):
        return [f for f in found if f.name.endswith(suffix)]

    def test_header_fields_hold_the_encoded_values(self):
        found = fields.header_fields(self.raw, "<")
        self.assertEqual(len(self.raw) - 32, value(self.raw, self.named(found, "varpart length")[0]))
        self.assertEqual([2, 1], [value(self.raw, f) for f in self.named(found, "part count")])
        self.assertEqual([8, 43, 32], [value(self.raw, f) for f in self.named(found, "buffer length")])
        self.assertEqual([2, 2, 1], [value(self.raw, f) for f in self.named(found, ") argument count")])

    def test_data_fields_hold_the_encoded_values(self):
        found = fields.data_fields(self.raw, "<")
        self.assertEqual([9, 2], [value(self.raw, f) for f in self.named(found, "length")
                                  if "chunk" in f.name])
        self.assertEqual([3, 4], [value(self.raw, f) for f in self.named(found, "value 0")
                                  + self.named(found, "value 1")])
        text = self.named(found, "text length")[0]
        self.assertEqual(8, value(self.raw, text))
        self.assertEqual(32 - 18 + 1, text.past_end)  # the entry's padding, one byte past it

    def test_edge_values(self):
        self.assertEqual([0, 1, 6, 8, 13, 127, 128, 254, 255], mutations.edge_values(1, 7, 6))

    def test_a_type_code_changes_also_into_the_codes_of_its_size(self):
        # A description changed into a code whose values take the same bytes
        # keeps every value's size (an NCLOB into each other LOB code): only
        # the values' own checks can tell.
        self.assertEqual([25, 27, 31, 32, 51, 53], fields.same_sized_codes(26))
        self.assertEqual([], fields.same_sized_codes(0x7F))
        raw = parameter_reply([4])
        code = next(f for f in fields.data_fields(raw, "<") if f.name.endswith("type code"))
        raw = set_byte(raw, code.offset, 26)
        drawn = {mutations._set_field(random.Random(seed), raw, "<", code).data[code.offset]
                 for seed in range(300)}
        self.assertEqual(set(mutations.edge_values(1, 26, 0xFF)) | {25, 27, 31, 32, 51, 53}, drawn)


def parameter_reply(modes):
    """A reply describing one parameter per mode, without names."""
    entries = b"".join(struct.pack("<BBBxIhHHH", 0, 3, mode, 0xFFFFFFFF, 10, 0, 0, 0) for mode in modes)
    segment = Segment(SegmentKind.Reply, [Part(PartKind.ParameterMetaData, entries, len(modes))],
                      function_code=1)
    return wire.encode_packet(Packet([segment], session_id=7, packet_count=1))


def set_byte(raw, offset, value):
    out = bytearray(raw)
    out[offset] = value
    return bytes(out)


class UncheckedTest(unittest.TestCase):
    """Which changes the result oracle judges: those of the reply's
    structure, not those inside a value's own bytes."""

    def test_changes_of_the_sample_reply(self):
        raw = sample_reply()
        found = fields.header_fields(raw, "<") + fields.data_fields(raw, "<")
        at = {f.name: f.offset for f in found}
        lob_part = next(p for p in fields.parts_of(raw, "<") if p.kind == PartKind.ReadLOBReply)
        error_part = next(p for p in fields.parts_of(raw, "<") if p.kind == PartKind.Error)
        cases = [  # (what, offset of a byte set to 0x5A, reason)
            ("packet varpart length", at["varpart length"], None),
            ("segment function code", at["segment 1 function code"], None),
            ("part kind", at["part 1.2 (kind 18) kind"], None),
            ("part attributes", at["part 1.2 (kind 18) attributes"], None),
            ("part argument count", at["part 1.1 (kind 12) argument count"], None),
            ("LOB chunk length", at["part 1.2 (kind 18) chunk 1 length"], None),
            ("LOB chunk options", at["part 1.2 (kind 18) chunk 0 options"], None),
            ("error text length", at["part 2.1 (kind 6) error 0 text length"], None),
            ("a part's padding", lob_part.data + lob_part.length, None),
            ("a rows-affected count", at["part 1.1 (kind 12) value 1"], mutations.VALUE_BYTES),
            ("a LOB locator", lob_part.data + 3, mutations.VALUE_BYTES),
            ("LOB data", lob_part.data + wire.READ_LOB_REPLY_HEAD + 4, mutations.VALUE_BYTES),
            ("error text", error_part.data + 20, mutations.VALUE_BYTES),
        ]
        for what, offset, reason in cases:
            with self.subTest(what):
                self.assertEqual(reason, mutations.unchecked_reason(raw, set_byte(raw, offset, 0x5A), "<"))

    def test_a_byte_of_a_value_among_structure_leaves_the_change_out(self):
        raw = sample_reply()
        lob_part = next(p for p in fields.parts_of(raw, "<") if p.kind == PartKind.ReadLOBReply)
        changed = set_byte(set_byte(raw, 20, 9), lob_part.data + wire.READ_LOB_REPLY_HEAD, 0)
        self.assertEqual(mutations.VALUE_BYTES, mutations.unchecked_reason(raw, changed, "<"))

    def test_parameter_modes(self):
        raw = parameter_reply([1, 4])
        mode = [f.offset for f in fields.data_fields(raw, "<") if f.name.endswith(" mode")]
        self.assertEqual(2, len(mode))
        cases = [  # (new modes of the two parameters, reason)
            ((4, 4), mutations.OTHER_MODE),
            ((2, 1), mutations.OTHER_MODE),
            ((3, 4), None),
            ((0, 4), None),
            ((1, 255), None),
        ]
        for modes, reason in cases:
            with self.subTest(modes=modes):
                changed = set_byte(set_byte(raw, mode[0], modes[0]), mode[1], modes[1])
                self.assertEqual(reason, mutations.unchecked_reason(raw, changed, "<"))
        type_code = set_byte(raw, mode[0] - 1, 4)
        self.assertIsNone(mutations.unchecked_reason(raw, type_code, "<"))

    def assert_byte_changes(self, raw, at, cases):
        """Each case's bytes, named by field (at: field name to offset), set
        in `raw` give the case's reason."""
        for changes, reason in cases:
            with self.subTest(changes=changes):
                changed = raw
                for name, value in changes:
                    changed = set_byte(changed, at[name], value)
                self.assertEqual(reason, mutations.unchecked_reason(raw, changed, "<"))

    def test_declared_lengths_and_fractions(self):
        raw = parameter_reply([1, 4])
        at = {f.name.split(") ")[1]: f.offset for f in fields.data_fields(raw, "<")}
        cases = [  # (changes as (field, new byte), reason)
            ([("entry 0 length", 99)], mutations.DESCRIPTION),
            ([("entry 1 fraction", 7), ("entry 0 length", 1)], mutations.DESCRIPTION),
            ([("entry 1 fraction", 7), ("entry 0 name offset", 1)], None),
            ([("entry 1 type code", 9)], None),
        ]
        self.assert_byte_changes(raw, at, cases)

    def test_type_codes_changed_into_codes_that_read_alike(self):
        # A parameter described as NCLOB (26) and one as NVARCHAR (11). The
        # LOB codes whose values name their kind stay judged among
        # themselves; a LOCATOR or BINTEXT reads any kind, and the other
        # same-sized codes read well-formed values of their own.
        raw = parameter_reply([4, 4])
        at = {f.name.split(") ")[1]: f.offset for f in fields.data_fields(raw, "<")}
        raw = set_byte(set_byte(raw, at["entry 0 type code"], 26), at["entry 1 type code"], 11)
        cases = [  # (changes as (field, new code), reason)
            ([("entry 0 type code", 31)], mutations.OTHER_TYPE),   # NCLOB as LOCATOR
            ([("entry 0 type code", 53)], mutations.OTHER_TYPE),   # as BINTEXT
            ([("entry 1 type code", 13)], mutations.OTHER_TYPE),   # NVARCHAR as VARBINARY
            ([("entry 0 type code", 31), ("entry 1 type code", 55)], mutations.OTHER_TYPE),
            ([("entry 0 type code", 27)], None),                   # NCLOB as BLOB: refused
            ([("entry 0 type code", 32)], None),
            ([("entry 0 type code", 51)], None),
            ([("entry 0 type code", 11)], None),                   # another size
            ([("entry 1 type code", 3)], None),
            ([("entry 0 type code", 31), ("entry 0 mode", 1)], None),
        ]
        self.assert_byte_changes(raw, at, cases)

    def test_name_offsets_moved_to_another_name(self):
        # Two parameters named "a" (offset 0) and "bb" (offset 2).
        entries = b"".join(struct.pack("<BBBxIhHHH", 0, 3, 1, offset, 10, 0, 0, 0) for offset in (0, 2))
        segment = Segment(SegmentKind.Reply, [Part(PartKind.ParameterMetaData, entries + b"\x01a\x02bb", 2)],
                          function_code=1)
        raw = wire.encode_packet(Packet([segment], session_id=7, packet_count=1))
        at = {f.name.split(") ")[1]: f.offset for f in fields.data_fields(raw, "<")}
        cases = [  # (changes as (field, new value), reason)
            ([("entry 1 name offset", 0)], mutations.OTHER_NAME),
            ([("entry 0 name offset", 2), ("entry 1 name offset", 0)], mutations.OTHER_NAME),
            ([("entry 1 name offset", 1)], None),
            ([("entry 1 name offset", 0), ("entry 1 type code", 9)], None),
        ]
        for changes, reason in cases:
            with self.subTest(changes=changes):
                changed = bytearray(raw)
                for name, new in changes:
                    size = 4 if name.endswith("offset") else 1
                    struct.pack_into("<I" if size == 4 else "<B", changed, at[name], new)
                self.assertEqual(reason, mutations.unchecked_reason(raw, bytes(changed), "<"))

    def test_apply_judges_structure_and_leaves_values_out(self):
        raw = sample_reply()
        kinds = {}
        for kind, _ in mutations.KINDS:
            for seed in range(40):
                action = mutations.apply(kind, random.Random(seed), raw, "<")
                kinds.setdefault(kind, set()).add(action.unchecked)
        for kind in ("header", "truncate", "drop_part", "duplicate_part", "retype_part", "close", "stall"):
            self.assertIn(None, kinds[kind], kind)
            self.assertNotIn(mutations.VALUE_BYTES, kinds[kind], kind)
        for kind in ("bits", "bytes", "data"):
            self.assertEqual({None, mutations.VALUE_BYTES}, kinds[kind], kind)


def reply_of(*parts):
    return wire.encode_packet(Packet([Segment(SegmentKind.Reply, list(parts), function_code=1)],
                                     session_id=7, packet_count=1))


def call_parts(sets):
    """A call's reply: the rows affected, then id, metadata and rows of each result set."""
    parts = [Part(PartKind.RowsAffected, wire.encode_int32s([1]), 1)]
    for i in range(sets):
        parts += [Part(PartKind.ResultSetID, struct.pack("<q", i + 1), 1),
                  Part(PartKind.ResultSetMetadata, b"\0" * 24, 1), Part(PartKind.ResultSet, b"\1" * 8, 1)]
    return parts


class MissingPieceTest(unittest.TestCase):
    """Replies that lack a piece whose lack the protocol answers with an
    outcome of its own are left out of the oracle; other losses are not."""

    def test_missing_pieces(self):
        find = Part(PartKind.FindLOBReply, struct.pack("<q", 11), 1)
        counts = Part(PartKind.RowsAffected, wire.encode_int32s([1, 1, 1]), 3)
        without = lambda parts, kind: [p for p in parts if p.kind != kind]  # noqa: E731
        cases = [  # (what, reply, changed reply, reason)
            ("find part dropped", [find], [], mutations.FIND_PART_MISSING),
            ("find part relabelled", [find], [Part(PartKind.Command, find.data, 1)],
             mutations.FIND_PART_MISSING),
            ("find part kept", [find], [Part(PartKind.FindLOBReply, find.data, 2)], None),
            ("a call's rows part dropped", call_parts(2), call_parts(2)[:-1], mutations.ROWS_PART_MISSING),
            ("a query's rows part dropped", call_parts(1), without(call_parts(1), PartKind.ResultSet), None),
            ("a call's rows part repeated", call_parts(2), call_parts(2) + call_parts(2)[-1:], None),
            ("fewer counts", [counts], [Part(PartKind.RowsAffected, counts.data, 2)], mutations.FEWER_COUNTS),
            ("no counts", [counts], [Part(PartKind.RowsAffected, counts.data, 0)], mutations.FEWER_COUNTS),
            ("more counts than values", [counts], [Part(PartKind.RowsAffected, counts.data, 4)], None),
            ("a negative count", [counts], [Part(PartKind.RowsAffected, counts.data, -5)],
             mutations.FEWER_COUNTS),
            ("counts dropped", [counts, find], [find], mutations.FEWER_COUNTS),
            ("counts relabelled", [counts], [Part(PartKind.Command, counts.data, 3)], mutations.FEWER_COUNTS),
            ("counts cut short", [counts], [Part(PartKind.RowsAffected, counts.data[:6], 3)], None),
            ("the only count cut off", [Part(PartKind.RowsAffected, wire.encode_int32s([1]), 1)],
             [Part(PartKind.RowsAffected, b"\1", 1)], mutations.FEWER_COUNTS),
        ]
        for what, parts, changed, reason in cases:
            with self.subTest(what):
                self.assertEqual(reason, mutations.missing_piece(reply_of(*parts), reply_of(*changed), "<"))

    def test_an_unreadable_change_is_judged(self):
        raw = reply_of(Part(PartKind.FindLOBReply, struct.pack("<q", 11), 1))
        self.assertIsNone(mutations.missing_piece(raw, raw[:40], "<"))


class ChangeTest(unittest.TestCase):
    def test_every_kind_changes_the_reply_and_repeats_with_its_seed(self):
        raw = sample_reply()
        for kind, _ in mutations.KINDS:
            for seed in range(20):
                with self.subTest(kind=kind, seed=seed):
                    action = mutations.apply(kind, random.Random(seed), raw, "<")
                    again = mutations.apply(kind, random.Random(seed), raw, "<")
                    self.assertEqual((action.data, action.description), (again.data, again.description))
                    if action.then == mutations.CONTINUE:
                        self.assertNotEqual(raw, action.data, action.description)
                    else:
                        self.assertLess(len(action.data), len(raw))

    def test_part_changes_keep_the_framing(self):
        raw = sample_reply()
        for kind in ("drop_part", "duplicate_part", "retype_part"):
            with self.subTest(kind=kind):
                data = mutations.apply(kind, random.Random(1), raw, "<").data
                self.assertEqual(len(data) - 32, struct.unpack_from("<I", data, 12)[0])
                wire.decode_reply(data, "<")


if __name__ == "__main__":
    unittest.main()
