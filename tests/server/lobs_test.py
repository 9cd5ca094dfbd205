"""LOBs end to end: written with execute and WriteLOB, read with ReadLOB, searched with FindLOB.

Character LOBs travel as CESU-8 and count UTF-16 code units (or code
points with the server's setting); the oracle is Python's own text
handling of the same values.
"""

import sqlite3
import struct
import unittest

from statement_client import (
    FETCH_NEXT, FIND_LOB, P_FIND_LOB_REPLY, P_FIND_LOB_REQUEST, P_READ_LOB_REPLY,
    P_READ_LOB_REQUEST, P_RESULT_METADATA, P_RESULT_SET, P_RESULT_SET_ID, P_WRITE_LOB_REPLY,
    P_WRITE_LOB_REQUEST, READ_LOB, WRITE_LOB, cesu8_bytes, client_part, field, lob_descriptor,
    read_rows, result_metadata)
from statements_test import StatementTestCase

SAMPLE = "a\u00e9\u20ac\U0001F600z\U00010348 "       # 1, 2, 3 and 4-byte UTF-8 characters


def sample_text(length):
    """Text of `length` characters of every UTF-8 width, a quarter of them beyond U+FFFF."""
    return (SAMPLE * (length // len(SAMPLE) + 1))[:length]


def read_entries(data, count):
    out, pos = [], 0
    for _ in range(count):
        locator, options, n = struct.unpack_from("<8sBI", data, pos)
        out.append((locator, options, data[pos + 16:pos + 16 + n]))
        pos += 16 + n
    return out


class LobTest(StatementTestCase):
    def setUp(self):
        super().setUp()
        self.server.set(lob_inline=1024, clob_code_points=False)
        self.c = self.statement_client(timeout=self.SLOW_REQUEST_TIMEOUT)
        self.c.direct("CREATE TABLE IF NOT EXISTS lobs (k INT, c NCLOB, b BLOB)")

    def insert_in_chunks(self, key, text, blob, included, chunk):
        """Execute with `included` bytes of each LOB, then WriteLOB pieces of `chunk` bytes."""
        statement = self.c.statement_id("INSERT INTO lobs VALUES (?, ?, ?)")
        encoded = cesu8_bytes(text)
        head_c, head_b = encoded[:included], blob[:included]
        rests = [encoded[included:], blob[included:]]
        options = [2 | (0 if rest else 4) for rest in rests]
        row = [field(key, 3), struct.pack("<BBiI", 26, options[0], len(head_c), 0),
               struct.pack("<BBiI", 27, options[1], len(head_b), 0)]
        base = len(b"".join(row))
        row[1] = struct.pack("<BBiI", 26, options[0], len(head_c), base)
        row[2] = struct.pack("<BBiI", 27, options[1], len(head_b), base + len(head_c))
        reply = self.c.execute(statement, [row], lob_data=head_c + head_b, commit=1)
        self.assertEqual(reply.kind, 2, reply.errors() if reply.kind == 5 else "")
        found = reply.part(P_WRITE_LOB_REPLY)
        unfinished = sum(1 for rest in rests if rest)
        self.assertEqual(found[1] if found else 0, unfinished)
        if not unfinished:
            return
        locators = found[2]
        self.assertEqual(unfinished, 2, "the test writes both LOBs or neither")
        locs = [locators[:8], locators[8:16]]
        while any(rests):
            entries = b""
            for i in range(2):
                piece, rests[i] = rests[i][:chunk], rests[i][chunk:]
                options = 2 | (4 if not rests[i] else 0)
                entries += struct.pack("<8sBqI", locs[i], options, -1, len(piece)) + piece
            reply = self.c.request(WRITE_LOB, [client_part(P_WRITE_LOB_REQUEST, entries, 2)])
            self.assertEqual(reply.kind, 2, reply.errors() if reply.kind == 5 else "")

    def read_all(self, descriptor, piece, code_points=False):
        """The whole LOB through ReadLOB requests of `piece` positions, after the inline chunk."""

        def positions(chunk):
            if descriptor["source"] == 1:
                return len(chunk)
            text = chunk.decode("utf-8", "surrogatepass")
            if code_points:
                text = text.encode("utf-16-le", "surrogatepass").decode("utf-16-le")
            return len(text)

        data = descriptor["chunk"]
        if descriptor["options"] & 4:
            return data
        position = 1 + positions(data)
        while True:
            request = struct.pack("<8sqI4x", descriptor["locator"], position, piece)
            reply = self.c.request(READ_LOB, [client_part(P_READ_LOB_REQUEST, request)])
            self.assertEqual(reply.kind, 2, reply.errors() if reply.kind == 5 else "")
            _, count, body = reply.part(P_READ_LOB_REPLY)
            (_, options, chunk), = read_entries(body, count)
            data += chunk
            if options & 4:
                return data
            position += positions(chunk)

    def select(self, key):
        reply = self.c.direct("SELECT c, b FROM lobs WHERE k = %d" % key, commit=0)
        _, n, meta = reply.part(P_RESULT_METADATA)
        types = [m["type"] for m in result_metadata(n, meta)]
        _, count, data = reply.part(P_RESULT_SET)
        return [lob_descriptor(v) for v in read_rows(types, count, data, 6)[0]]

    def test_sizes_written_in_chunks_and_read_back(self):
        for key, (length, included, chunk, piece) in enumerate([
                (0, 0, 7, 5), (1, 0, 1, 1), (9, 4, 5, 4), (1000, 10, 333, 100),
                (70000, 1000, 65536, 30000), (3 * 1024 * 1024 // 2, 4096, 1 << 20, 400000)]):
            with self.subTest(length=length):
                text = sample_text(length)
                blob = bytes(i % 251 for i in range(length * 2))
                self.insert_in_chunks(key, text, blob, included, chunk)
                self.assertEqual(self.stored("SELECT c, b FROM lobs WHERE k = %d" % key),
                                 [(text, blob)])
                clob, blob_descriptor = self.select(key)
                encoded = cesu8_bytes(text)
                self.assertEqual((clob["chars"], clob["bytes"]),
                                 (len(text.encode("utf-16-le")) // 2, len(encoded)))
                self.assertEqual(len(clob["chunk"]) <= 1024, True)
                self.assertEqual(self.read_all(clob, piece), encoded)
                self.assertEqual(self.read_all(blob_descriptor, piece), blob)

    def test_find_counts_utf16_units_or_code_points(self):
        text = "x\U0001F600" * 3 + "needle" + "\u00e9" * 5 + "needle"
        self.insert_in_chunks(100, text, b"ab\0needle", 2, 4)
        clob, blob = self.select(100)
        utf16 = text.encode("utf-16-le")
        for start in (0, 5, 12, 13):
            with self.subTest(start=start):
                request = struct.pack("<8sqI", clob["locator"], start, 6) + b"needle"
                request += bytes(280 - len(request))
                reply = self.c.request(FIND_LOB, [client_part(P_FIND_LOB_REQUEST, request)])
                found = struct.unpack("<q", reply.part(P_FIND_LOB_REPLY)[2])[0]
                at = utf16.find("needle".encode("utf-16-le"), start * 2)
                self.assertEqual(found, at // 2 if at >= 0 else -1)
        request = struct.pack("<8sqI", blob["locator"], 0, 3) + b"\0ne"
        reply = self.c.request(FIND_LOB, [client_part(P_FIND_LOB_REQUEST, request + bytes(269))])
        self.assertEqual(struct.unpack("<q", reply.part(P_FIND_LOB_REPLY)[2])[0], 2)
        self.server.set(lob_inline=0, clob_code_points=True)
        clob, _ = self.select(100)
        self.assertEqual((clob["chars"], clob["options"], clob["chunk"]), (len(text), 0, b""))
        request = struct.pack("<8sqI", clob["locator"], 0, 6) + b"needle" + bytes(254)
        reply = self.c.request(FIND_LOB, [client_part(P_FIND_LOB_REQUEST, request)])
        self.assertEqual(struct.unpack("<q", reply.part(P_FIND_LOB_REPLY)[2])[0], text.find("needle"))
        self.assertEqual(self.read_all(clob, 4, code_points=True), cesu8_bytes(text))

    def test_locators_end_with_their_cursor(self):
        self.c.direct("INSERT INTO lobs VALUES (200, 'short', x'00')")
        clob, _ = self.select(200)
        self.assertEqual(clob["options"], 6)
        request = struct.pack("<8sqI4x", clob["locator"], 1, 3)
        reply = self.c.request(READ_LOB, [client_part(P_READ_LOB_REQUEST, request)])
        self.assertEqual(read_entries(reply.part(P_READ_LOB_REPLY)[2], 1)[0][2], b"sho")
        unknown = struct.pack("<8sqI4x", b"\x01" * 8, 1, 3)
        self.assertEqual(self.c.request(READ_LOB, [client_part(P_READ_LOB_REQUEST, unknown)]).kind, 5)
        self.assertEqual(self.c.request(67, [], commit=0).kind, 2)
        self.assertEqual(self.c.request(READ_LOB, [client_part(P_READ_LOB_REQUEST, request)]).kind, 5)

    def test_null_and_empty_lobs(self):
        statement = self.c.statement_id("INSERT INTO lobs VALUES (?, ?, ?)")
        reply = self.c.execute(statement, [[field(300, 3), struct.pack("<BBiI", 26, 6, 0, 0),
                                            bytes([155])]])
        self.assertEqual(reply.rows_affected(), [1])
        clob, blob = self.select(300)
        self.assertIsNone(blob)
        self.assertEqual((clob["chars"], clob["options"], clob["chunk"]), (0, 6, b""))

    def test_character_data_that_is_no_cesu8_is_refused(self):
        """Bytes that are no CESU-8 written into a character LOB: the write-LOB
        request is refused with the conversion error an execute gives them,
        and the session stays."""
        statement = self.c.statement_id("INSERT INTO lobs VALUES (?, ?, ?)")
        reply = self.c.execute(statement, [[field(301, 3), struct.pack("<BBiI", 26, 0, 0, 0), bytes([155])]],
                               commit=0)
        self.assertEqual(reply.kind, 2, reply.errors() if reply.kind == 5 else "")
        locator = reply.part(P_WRITE_LOB_REPLY)[2][:8]
        entry = struct.pack("<8sBqI", locator, 2 | 4, -1, 2) + b"\x01\x80"
        reply = self.c.request(WRITE_LOB, [client_part(P_WRITE_LOB_REQUEST, entry, 1)])
        self.assertEqual(reply.kind, 5)
        self.assertEqual([(e["code"], e["sqlstate"]) for e in reply.errors()], [(2, "22018")])
        self.assertEqual(self.c.direct("SELECT 1").kind, 2, "the session went on")


if __name__ == "__main__":
    unittest.main()
