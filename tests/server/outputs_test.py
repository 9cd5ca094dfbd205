"""Output parameters of the server's procedures: every type, NULL and special forms,
INOUT values, LOB and TABLE outputs, the output hash and numeric overflow.

The oracle is the wire layout as the client reads it (statement_client.py,
written apart from the server) and Python's own numbers, texts and dates.
"""

import decimal
import math
import struct
import unittest

import procedures
from lobs_test import read_entries
from server_test import read_option_rows
from statement_client import (
    P_PARAMETER_METADATA, P_READ_LOB_REPLY, P_READ_LOB_REQUEST, P_RESULT_SET,
    P_RESULT_SET_ID, P_STATEMENT_ID, READ_LOB, client_part, decode_output_value, decode_value,
    field, lob_descriptor, parameter_metadata, read_rows)
from statements_test import StatementTestCase

P_OUTPUT_PARAMETERS, P_WORKLOAD_REPLAY = 41, 72
D = decimal.Decimal


def markers(count):
    return "CALL out_types(?%s)" % (", ?" * count)


class OutputParameterTest(StatementTestCase):
    def setUp(self):
        super().setUp()
        self.server.set(lob_inline=1024)
        # Version 7: BOOLEAN travels as BOOLEAN, not as TINYINT.
        self.c = self.statement_client(data_format=7)

    def call(self, sql, row):
        """(parameter metadata, reply) of a prepared CALL executed with one row."""
        reply = self.c.prepare(sql)
        self.assertEqual(reply.kind, 2, reply.errors() if reply.kind == 5 else "")
        _, n, data = reply.part(P_PARAMETER_METADATA)
        meta = parameter_metadata(n, data)
        return meta, self.c.execute(reply.part(P_STATEMENT_ID)[2], [row] if row else [])

    def outputs(self, meta, reply):
        """[raw value] of the output parameters part, typed by the OUT and INOUT metadata."""
        self.assertEqual(reply.kind, 2, reply.errors() if reply.kind == 5 else "")
        types = [m["type"] for m in meta if m["mode"] in (2, 4)]
        _, count, data = reply.part(P_OUTPUT_PARAMETERS)
        self.assertEqual(count, 1)
        return types, read_rows(types, 1, data, 7)[0]

    def out_types(self, pick):
        meta, reply = self.call(markers(len(procedures.OUT_TYPES)), [field(pick, 3)])
        return meta, reply, self.outputs(meta, reply)

    def test_metadata_gives_every_out_type_with_its_mode(self):
        meta, _, _ = self.out_types(1)
        self.assertEqual([(m["name"], m["mode"]) for m in meta],
                         [("pick", 1)] + [(e[0], 4) for e in procedures.OUT_TYPES])
        self.assertEqual([m["type"] for m in meta[1:]],
                         [1, 2, 3, 4, 5, 5, 6, 7, 7, 28, 11, 13, 55, 14, 15, 16, 61, 62, 63, 64])

    def test_null_forms_of_every_type(self):
        _, _, (types, raws) = self.out_types(0)
        for typ, raw, entry in zip(types, raws, procedures.OUT_TYPES):
            with self.subTest(column=entry[0]):
                expected = {1: b"\0", 2: b"\0", 3: b"\0", 4: b"\0", 6: b"\xff" * 4,
                            7: b"\xff" * 8, 28: b"\xff", 11: b"\xff", 13: b"\xff", 55: b"\xff",
                            # DATE and TIME: the 4-byte forms, not-null flags clear.
                            14: b"\0" * 4, 63: struct.pack("<i", 3652062),
                            15: b"\0" * 4, 64: struct.pack("<i", 86402),
                            16: b"\0" * 8, 61: struct.pack("<q", 3155380704000000001),
                            62: struct.pack("<q", 315538070401)}.get(typ)
                if typ == 5:
                    self.assertEqual(raw[15] & 0x70, 0x70)
                else:
                    self.assertEqual(raw, expected)

    def test_ordinary_and_extreme_values(self):
        for pick, index in ((1, 2), (2, 3), (3, 4)):
            _, _, (types, raws) = self.out_types(pick)
            for typ, raw, entry in zip(types, raws, procedures.OUT_TYPES):
                with self.subTest(pick=pick, column=entry[0]):
                    got = decode_output_value(typ, raw, 7)
                    want = entry[index]
                    if typ == 6:
                        want = struct.unpack("<f", struct.pack("<f", want))[0]
                    elif typ == 28:
                        want = bool(want)
                    elif typ == 55 and want.isdigit():
                        want = want.rjust(8, "0")
                    elif typ == 15:
                        want += ".000"
                    elif typ == 16:
                        want = (want if "." in want else want + ".000")[:23]
                    elif typ == 61 and "." not in want:
                        want += ".0000000"
                    self.assertEqual(got, want)

    def test_special_values(self):
        _, _, (types, raws) = self.out_types(4)
        got = dict(zip([e[0] for e in procedures.OUT_TYPES], raws))
        # The empty date/time values: 0 in every integer form, no flags in
        # the byte-structured DATE, TIME and TIMESTAMP.
        for name in ("o_date", "o_time", "o_daydate", "o_secondtime"):
            self.assertEqual(got[name], b"\0" * 4, name)
        for name in ("o_longdate", "o_seconddate", "o_timestamp"):
            self.assertEqual(got[name], b"\0" * 8, name)
        self.assertEqual(got["o_boolean"], b"\x01")                 # unknown
        self.assertEqual(struct.unpack("<QQ", got["o_decfloat"]), (0, 0x3000 << 49))
        self.assertTrue(math.isinf(struct.unpack("<f", got["o_real"])[0]))
        self.assertTrue(math.isnan(struct.unpack("<d", got["o_double"])[0]))
        zero = struct.unpack("<d", got["o_double_zero"])[0]
        self.assertEqual((zero, math.copysign(1.0, zero)), (0.0, -1.0))

    def test_date_and_time_outputs_keep_their_byte_forms_at_every_version(self):
        # Result columns of DATE and TIME travel as day and second numbers from
        # version 3 on; output parameters of these types are read in the
        # flagged 4-byte forms whatever the version.
        names = [e[0] for e in procedures.OUT_TYPES]
        cases = [(0, None, None), (1, "2024-02-29", "12:34:56.000"),
                 (3, "9999-12-31", "23:59:59.000")]
        for version in (1, 3, 4, 6, 7):
            c = self.statement_client(data_format=version)
            reply = c.prepare(markers(len(procedures.OUT_TYPES)))
            _, n, data = reply.part(P_PARAMETER_METADATA)
            meta = parameter_metadata(n, data)
            types = [m["type"] for m in meta if m["mode"] in (2, 4)]
            self.assertEqual([types[names.index(k)] for k in ("o_date", "o_time")], [14, 15])
            for pick, date, time in cases:
                with self.subTest(version=version, pick=pick):
                    answer = c.execute(reply.part(P_STATEMENT_ID)[2], [[field(pick, 3)]])
                    raws = read_rows(types, 1, answer.part(P_OUTPUT_PARAMETERS)[2], version)[0]
                    got = {k: raws[names.index(k)] for k in ("o_date", "o_time", "o_daydate")}
                    self.assertEqual([decode_value(14, got["o_date"], 1),
                                      decode_value(15, got["o_time"], 1)], [date, time])
                    if date is None:
                        # DAYDATE stays a day number, NULL its own number.
                        self.assertEqual(got["o_daydate"], struct.pack("<i", 3652062))

    def test_boolean_outputs_are_described_where_rows_carry_booleans(self):
        # An output row has a one-byte BOOLEAN field from version 3 to 7;
        # other versions describe the parameter as TINYINT.
        for version, code, value in ((1, 1, b"\x01\x01"), (2, 1, b"\x01\x01"),
                                     (3, 28, b"\x02"), (6, 28, b"\x02"), (7, 28, b"\x02")):
            with self.subTest(version=version):
                c = self.statement_client(data_format=version)
                reply = c.prepare(markers(len(procedures.OUT_TYPES)))
                _, n, data = reply.part(P_PARAMETER_METADATA)
                meta = parameter_metadata(n, data)
                outs = [m for m in meta if m["mode"] in (2, 4)]
                index = [e[0] for e in procedures.OUT_TYPES].index("o_boolean")
                self.assertEqual(outs[index]["type"], code)
                answer = c.execute(reply.part(P_STATEMENT_ID)[2], [[field(1, 3)]])
                raws = read_rows([m["type"] for m in outs], 1,
                                 answer.part(P_OUTPUT_PARAMETERS)[2], version)[0]
                self.assertEqual(raws[index], value)

    def test_output_hash_is_a_text_under_key_3(self):
        _, reply, _ = self.out_types(1)
        _, count, data = reply.part(P_WORKLOAD_REPLAY)
        # One row of one option: key 3, type STRING, a 16-bit length, the text.
        options, key, typ, length = struct.unpack_from("<hBBh", data, 0)
        self.assertEqual((count, options, key, typ, length, len(data)), (1, 1, 3, 29, 32, 38))
        self.assertEqual(read_option_rows(count, data)[0][3], data[6:])
        _, again, _ = self.out_types(1)
        self.assertEqual(again.part(P_WORKLOAD_REPLAY)[2], data)
        _, other, _ = self.out_types(2)
        self.assertNotEqual(other.part(P_WORKLOAD_REPLAY)[2], data)

    def test_inout_values_come_back_in_their_declared_types(self):
        sent = [field(200, 3), field(-7, 3), field(42, 3), field(2 ** 40),
                field(D("1.25")), field("  1.5"), field(0.5), field(-0.0), field(2.5),
                field(True), field("x\U0001F600"), field(b"\x01\x02"), field("00042"),
                field("2024-01-31"), field("23:59:59"), field("2024-01-31 10:11:12.5"),
                field("1582-10-04 01:02:03.1234567"), field("9999-12-31 23:59:59"),
                field("1582-10-15"), field("00:00:00")]
        meta, reply = self.call("CALL echo_types(%s)" % ", ".join(["?"] * len(sent)), sent)
        self.assertEqual({m["mode"] for m in meta}, {2})
        types, raws = self.outputs(meta, reply)
        got = [decode_output_value(t, r, 6) for t, r in zip(types, raws)]
        self.assertEqual(got[:6], [200, -7, 42, 2 ** 40, D("1.2500"), D("1.5")])
        self.assertEqual(got[6], 0.5)
        self.assertEqual(math.copysign(1.0, got[7]), -1.0)
        self.assertEqual(got[8:], [2.5, True, "x\U0001F600", b"\x01\x02", "00000042",
                                   "2024-01-31", "23:59:59.000", "2024-01-31 10:11:12.500",
                                   "1582-10-04 01:02:03.1234567", "9999-12-31 23:59:59",
                                   "1582-10-15", "00:00:00"])

    def test_lob_outputs_longer_than_the_inline_chunk_are_read_in_pieces(self):
        n = 5000
        meta, reply = self.call("CALL lob_out(?, ?, ?)", [field(n, 3)])
        _, raws = self.outputs(meta, reply)
        text, blob = procedures._lob_out(n)[0]
        for raw, whole, wire in ((raws[0], text, text.encode("utf-16-le", "surrogatepass")),
                                 (raws[1], blob, blob)):
            descriptor = lob_descriptor(raw)
            self.assertFalse(descriptor["options"] & 4)
            self.assertLessEqual(len(descriptor["chunk"]), 1024)
            chunks = [descriptor["chunk"]]
            is_text = isinstance(whole, str)
            position = 1 + (len(descriptor["chunk"].decode("utf-8", "surrogatepass"))
                            if is_text else len(descriptor["chunk"]))
            while True:
                request = struct.pack("<8sqI4x", descriptor["locator"], position, 700)
                answer = self.c.request(READ_LOB, [client_part(P_READ_LOB_REQUEST, request)])
                (_, options, chunk), = read_entries(answer.part(P_READ_LOB_REPLY)[2], 1)
                chunks.append(chunk)
                if options & 4:
                    break
                position += 700
            data = b"".join(chunks)
            if is_text:
                self.assertEqual(descriptor["chars"], len(wire) // 2)
                data = data.decode("utf-8", "surrogatepass").encode(
                    "utf-16-le", "surrogatepass").decode("utf-16-le")
            self.assertEqual(data, whole)

    def test_table_output_is_the_id_of_a_result_set_in_the_reply(self):
        meta, reply = self.call("CALL table_out(?, ?)", [field(3, 3)])
        self.assertEqual(reply.function_code, 9)
        self.assertEqual([m["type"] for m in meta], [3, 45])
        _, raws = self.outputs(meta, reply)
        self.assertEqual(raws[0], reply.part(P_RESULT_SET_ID)[2])
        _, count, data = reply.part(P_RESULT_SET)
        self.assertEqual([[decode_value(3, r[0], 6), decode_value(11, r[1], 6)]
                          for r in read_rows([3, 11], count, data, 6)],
                         [[1, "row 1"], [2, "row 2"], [3, "row 3"]])

    def test_result_sets_and_output_values_in_one_reply(self):
        meta, reply = self.call("CALL sets_and_outs(?, ?, ?)", [field(2, 3)])
        types, raws = self.outputs(meta, reply)
        self.assertEqual([decode_value(t, r, 6) for t, r in zip(types, raws)], [3, "2 sets"])
        self.assertEqual(reply.kinds().count(P_RESULT_SET_ID), 2)

    def test_a_text_longer_than_its_parameter_is_refused(self):
        # echo_varchar(s VARCHAR(100), t OUT, u VARCHAR(100) INOUT) counts
        # characters: one beyond U+FFFF counts one.
        cases = [("a" * 100, "\U0001F600" * 100, None), ("a" * 101, "u", "101 characters for VARCHAR(100)"),
                 ("s", "\U0001F600" * 101, "101 characters for VARCHAR(100)")]
        for s, u, refused in cases:
            with self.subTest(s=len(s), u=len(u)):
                meta, reply = self.call("CALL echo_varchar(?, ?, ?)", [field(s), field(u)])
                if refused is None:
                    types, raws = self.outputs(meta, reply)
                    self.assertEqual(u, decode_value(types[1], raws[1], 6))
                    continue
                self.assertEqual(reply.kind, 5)
                self.assertEqual([(e["code"], e["sqlstate"]) for e in reply.errors()], [(274, "22001")])
                self.assertIn(refused, reply.errors()[0]["text"])

    def test_an_output_value_beyond_its_type_is_a_numeric_overflow(self):
        _, reply = self.call("CALL add_one(?, ?)", [field(2 ** 31 - 1, 3)])
        self.assertEqual(reply.kind, 5)
        self.assertEqual([(e["code"], e["sqlstate"]) for e in reply.errors()], [(314, "22003")])
        _, reply = self.call("CALL add_one(?, ?)", [field(2 ** 31 - 2, 3)])
        self.assertEqual(decode_value(3, reply.part(P_OUTPUT_PARAMETERS)[2], 6), 2 ** 31 - 1)


if __name__ == "__main__":
    unittest.main()
