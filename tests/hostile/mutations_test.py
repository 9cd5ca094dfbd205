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
