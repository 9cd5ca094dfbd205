"""Tests of the wire codec against messages built byte by byte."""

import json
import os
import struct
import subprocess
import unittest

import wire
from wire import Packet, Part, Segment, SegmentKind, WireError

HERE = os.path.dirname(os.path.abspath(__file__))


def part_bytes(kind, data, count=1, length=None, order="<"):
    n = len(data) if length is None else length
    padded = (len(data) + 7) // 8 * 8
    return (struct.pack(order + "BBhiII", kind, 0, count, 0, n, padded)
            + data + bytes(padded - len(data)))


def reply_bytes(parts, function_code=0, kind=2, seglen=None, order="<"):
    body = b"".join(parts)
    seg = struct.pack(order + "IIhhBBh8x", 24 + len(body) if seglen is None else seglen,
                      0, len(parts), 1, kind, 0, function_code) + body
    return struct.pack(order + "qiIIHBB8x", 7, 3, len(seg), len(seg), 1, 0, 0) + seg


def request_bytes(mtype, parts, order="<"):
    body = b"".join(parts)
    seg = struct.pack(order + "IIhhBBBB8x", 24 + len(body), 0, len(parts), 1, 1,
                      mtype, 1, 8) + body
    return struct.pack(order + "qiIIHBB8x", 99, 5, len(seg), 1000, 1, 0, 0) + seg


class PacketTest(unittest.TestCase):
    def test_request_decodes_and_encodes_back(self):
        for order in ("<", ">"):
            with self.subTest(order=order):
                raw = request_bytes(2, [part_bytes(3, b"CREATE TABLE t (a INT)", order=order),
                                        part_bytes(12, b"\0\0\0\1", order=order)], order)
                packet = wire.decode_request(raw, order)
                self.assertEqual((packet.session_id, packet.packet_count,
                                  packet.varpart_size), (99, 5, 1000))
                seg = packet.segments[0]
                self.assertEqual((seg.message_type, seg.commit_immediately,
                                  seg.command_options), (2, 1, 8))
                self.assertEqual([p.kind for p in seg.parts], [3, 12])
                self.assertEqual(seg.parts[0].data, b"CREATE TABLE t (a INT)")
                self.assertEqual(wire.encode_packet(packet, order, request=True), raw)

    def test_reply_encoding_matches_the_layout(self):
        packet = Packet([Segment(SegmentKind.Reply, [Part(12, b"\1\0\0\0", 1)],
                                 function_code=2)], session_id=7, packet_count=3)
        self.assertEqual(wire.encode_packet(packet, "<"),
                         reply_bytes([part_bytes(12, b"\1\0\0\0")], function_code=2))

    def test_argument_count_forms(self):
        for count, short, big in ((32766, 32766, 0), (32767, -1, 32767), (32768, -1, 32768)):
            with self.subTest(count=count):
                data = wire.encode_part(Part(5, b"", count), "<")
                self.assertEqual(struct.unpack_from("<hi", data, 2), (short, big))
                raw = request_bytes(2, [data])
                self.assertEqual(wire.decode_request(raw).segments[0].parts[0].argument_count,
                                 count)


class ReplyValidationTest(unittest.TestCase):
    """Received replies: what a client accepts, repairs and rejects."""

    def test_missing_final_padding(self):
        full = reply_bytes([part_bytes(6, b"x" * 9)])         # 9 data + 7 padding
        for missing, accepted in ((1, True), (7, True), (8, False)):
            with self.subTest(missing=missing):
                raw = full[:-missing]
                raw = raw[:12] + struct.pack("<I", len(raw) - 32) + raw[16:]
                if accepted:
                    part = wire.decode_reply(raw).segments[0].parts[0]
                    self.assertEqual(part.data, b"x" * 9)
                    self.assertEqual(part.buffer_size, 16 - missing)
                else:
                    self.assertRaises(WireError, wire.decode_reply, raw)

    def test_rejected_replies(self):
        good = reply_bytes([part_bytes(6, b"x" * 8), part_bytes(12, b"\0" * 4)])
        too_many_parts = bytearray(good)
        struct.pack_into("<h", too_many_parts, 40, -32768)
        too_many_segments = bytearray(good)
        struct.pack_into("<H", too_many_segments, 20, 4)
        data_past_end = reply_bytes([part_bytes(6, b"x" * 8, length=200)])
        cases = {
            "short header": good[:31],
            "varpart past end": good[:-8],
            "part count 32768": bytes(too_many_parts),
            "more segments than bytes": bytes(too_many_segments),
            "part data past end": data_past_end,
        }
        for label, raw in cases.items():
            with self.subTest(label):
                self.assertRaises(WireError, wire.decode_reply, raw)

    def test_short_segment_length_is_repaired(self):
        raw = reply_bytes([part_bytes(12, b"\0" * 4)], seglen=24)
        packet = wire.decode_reply(raw)
        self.assertEqual(len(packet.segments[0].parts), 1)

    def test_request_without_final_padding_is_rejected(self):
        raw = request_bytes(2, [part_bytes(3, b"abc")])[:-5]
        raw = raw[:12] + struct.pack("<I", len(raw) - 32) + raw[16:]
        self.assertRaises(WireError, wire.decode_request, raw)


class PartDataTest(unittest.TestCase):
    def test_options(self):
        opts = [(1, 3, -5), (2, 4, 1 << 40), (3, 7, 0.5), (4, 28, True),
                (5, 29, b"text"), (6, 33, b"\0\1")]
        data = wire.encode_options(opts)
        self.assertEqual(data[:6], b"\x01\x03\xfb\xff\xff\xff")
        self.assertEqual(wire.decode_options(data, len(opts)), opts)
        self.assertEqual(wire.decode_options(wire.encode_options(opts, ">"), len(opts), ">"),
                         opts)

    def test_option_walk_stops_at_unreadable_entries(self):
        cases = {
            "negative string length": b"\x01\x1d\xff\xff" + b"\x02\x03\0\0\0\0",
            "unknown type": b"\x01\x63\0\0" + b"\x02\x03\0\0\0\0",
            "value cut off": b"\x01\x03\0\0",
        }
        for label, data in cases.items():
            with self.subTest(label):
                self.assertEqual(wire.decode_options(data, 2), [])

    def test_multiline_rows(self):
        rows = [[(5, 3, 1), (1, 29, b"h")], [(6, 28, True)]]
        data = wire.encode_multiline(rows)
        self.assertEqual(data[:2], b"\x02\x00")
        self.assertEqual(wire.decode_multiline(data, 2), rows)

    def test_error_entry_sizes(self):
        for text_length, size in ((0, 24), (5, 24), (6, 32)):
            with self.subTest(text_length=text_length):
                self.assertEqual(len(wire.encode_error(1, b"x" * text_length)), size)
        data = wire.encode_error(259, "no table", sqlstate="42S02") + \
            wire.encode_error(-1, "w", level=0, sqlstate=b"")
        self.assertEqual(wire.decode_errors(data, 2),
                         [(259, 0, 1, b"42S02", b"no table"), (-1, 0, 0, b"\0" * 5, b"w")])

    def test_variable_fields(self):
        for length, size in ((0, 1), (245, 246), (246, 249), (65535, 65538), (65536, 65541)):
            with self.subTest(length=length):
                field = wire.encode_varfield(b"v" * length)
                self.assertEqual(len(field), size)
                self.assertEqual(wire.decode_varfield(field, 0), (b"v" * length, size))
        self.assertEqual(wire.decode_varfield(b"\xff", 0), (None, 1))
        for bad in (b"\xfa", b"\x05abc", b"\xf6\x01"):
            with self.subTest(bad=bad):
                self.assertRaises(WireError, wire.decode_varfield, bad, 0)

    def test_typecode_set(self):
        codes = {1, 8, 55, 193, 255}
        bitmap = wire.encode_typecode_set(codes)
        self.assertEqual((len(bitmap), bitmap[1], bitmap[24]), (32, 0x01, 0x02))
        self.assertEqual(wire.decode_typecode_set(bitmap), codes)


class LobAndRowPartsTest(unittest.TestCase):
    """LOB entries, partition information, parameter fields and client info."""

    def test_read_lob_reply_entries_are_unpadded(self):
        data = wire.encode_read_lob_reply([(b"L" * 8, 6, b"hello"), (b"M" * 8, 4, b"")])
        self.assertEqual(len(data), 16 + 5 + 16)
        self.assertEqual(data[:16], b"L" * 8 + b"\x06\x05\0\0\0\0\0\0")
        self.assertEqual(wire.decode_read_lob_reply(data, 2),
                         [(b"L" * 8, 6, b"hello"), (b"M" * 8, 4, b"")])
        for cut in (len(data) - 1, 20):
            with self.subTest(cut=cut), self.assertRaises(wire.WireError):
                wire.decode_read_lob_reply(data[:cut], 2)

    def test_lob_requests(self):
        self.assertEqual(wire.encode_read_lob_requests([(b"L" * 8, 1, 4096)]),
                         b"L" * 8 + struct.pack("<qI", 1, 4096) + b"\0" * 4)
        write = wire.encode_write_lob_requests([(b"L" * 8, 2, -1, b"abc")])
        self.assertEqual(len(write), 21 + 3)
        self.assertEqual(wire.decode_write_lob_requests(write, 1), [(b"L" * 8, 2, -1, b"abc")])
        find = wire.encode_find_lob_request(b"L" * 8, 9, b"p" * 256)
        self.assertEqual(len(find), 280)
        self.assertEqual(find[276:], b"\0" * 4)
        self.assertEqual(wire.decode_find_lob_request(find), (b"L" * 8, 9, b"p" * 256))
        with self.assertRaises(ValueError):
            wire.encode_find_lob_request(b"L" * 8, 1, b"p" * 257)

    def test_partition_information_layout(self):
        data = wire.encode_partition_info(3, parameters=[(2, 1, 14, 5)],
                                          ranges=[(7, 1, b"ab", None), (9, 0, b"", b"xyz")])
        self.assertEqual(data[:16], struct.pack("<B3xIII", 3, 2, 1, 0))
        self.assertEqual(data[16:24], struct.pack("<iBBBx", 2, 1, 14, 5))
        self.assertEqual(data[24:32], struct.pack("<iB", 7, 1) + b"\x02ab")
        self.assertEqual(data[32:40], b"\xff" + b"\0" * 7)
        info = wire.decode_partition_info(data)
        self.assertEqual(info["ranges"], [(7, 1, b"ab", None), (9, 0, b"", b"xyz")])
        self.assertEqual(info["parameters"], [(2, 1, 14, 5)])
        with self.assertRaises(wire.WireError):
            wire.decode_partition_info(data[:38])

    def test_parameter_fields_use_the_length_forms(self):
        for n, head in ((245, 2), (246, 4), (65535, 4), (65536, 6)):
            with self.subTest(n=n):
                field = wire.encode_parameter_field(9, b"v" * n)
                self.assertEqual(len(field), head + n)
                self.assertEqual(wire.decode_parameter_fields(field), [(9, b"v" * n)])
        row = wire.encode_parameter_field(3, b"\1\0\0\0") + bytes([131]) + \
            wire.encode_parameter_field(28, b"\1")
        self.assertEqual(wire.decode_parameter_fields(row),
                         [(3, b"\1\0\0\0"), (131, None), (28, b"\1")])
        with self.assertRaises(wire.WireError):
            wire.decode_parameter_fields(b"\x03\1\0")

    def test_client_info_pairs(self):
        data = wire.encode_client_info([(b"APPLICATION", b"demo"), (b"USER", None)])
        self.assertEqual(data, b"\x0bAPPLICATION\x04demo\x04USER\xff")
        self.assertEqual(wire.decode_client_info(data, 2),
                         [(b"APPLICATION", b"demo"), (b"USER", None)])

    def test_described_parts_keep_their_hex_dump(self):
        part = Part(wire.PartKind.ReadLOBReply, wire.encode_read_lob_reply([(b"L" * 8, 4, b"x")]), 2)
        described = wire.describe_part(part)
        self.assertIn("hex", described)
        self.assertIn("malformed", described)


class CommandLineTest(unittest.TestCase):
    """The decoder as a command, as tests written in other languages use it."""

    def run_wire(self, args, data):
        return subprocess.run(["/usr/bin/python3", os.path.join(HERE, "wire.py")] + args,
                              input=data, capture_output=True, timeout=30)

    def test_decodes_and_rejects(self):
        reply = reply_bytes([part_bytes(6, wire.encode_error(259, "no table", sqlstate="42S02")),
                             part_bytes(12, b"\1\0\0\0")], function_code=2, kind=5)
        done = self.run_wire(["reply"], reply)
        self.assertEqual(done.returncode, 0, done.stderr)
        seg = json.loads(done.stdout)["segments"][0]
        self.assertEqual((seg["kind"], seg["function_code_name"]), (5, "Insert"))
        self.assertEqual(seg["parts"][0]["errors"][0]["text"], "no table")
        self.assertEqual(seg["parts"][1]["values"], [1])
        request = request_bytes(2, [part_bytes(3, b"DROP TABLE t", order=">")], ">")
        done = self.run_wire(["request", "--big-endian"], request)
        self.assertEqual(json.loads(done.stdout)["segments"][0]["parts"][0]["text"],
                         "DROP TABLE t")
        done = self.run_wire(["request"], request[:-8])
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"rejected", done.stderr)


class LogSummaryTest(unittest.TestCase):
    def test_large_requests_are_logged_by_their_beginning(self):
        fields = b"".join(wire.encode_parameter_field(3, struct.pack("<i", i)) for i in range(1500))
        logged = wire.describe_part(Part(wire.PartKind.Parameters, fields, 1500))
        self.assertEqual(len(logged["fields"]), wire.LOGGED_FIELDS)
        self.assertTrue(logged["fields_cut"])
        small = wire.describe_part(Part(wire.PartKind.Parameters, fields[:50], 10))
        self.assertEqual((len(small["fields"]), "fields_cut" in small), (10, False))
        chunk = b"x" * (wire.LOGGED_CHUNK + 1)
        entries = wire.encode_write_lob_requests([(b"L" * 8, 6, -1, chunk),
                                                  (b"M" * 8, 6, -1, b"y")])
        logged = wire.describe_part(Part(wire.PartKind.WriteLOBRequest, entries, 2))
        self.assertEqual([len(e[3]) for e in logged["entries"]], [wire.LOGGED_CHUNK, 1])
        self.assertTrue(logged["chunks_cut"])


if __name__ == "__main__":
    unittest.main()
