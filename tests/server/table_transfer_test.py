"""Bulk table transfer against the server: a read in chunks (78, then 79),
a three-chunk write (78, 80, 80), both through a System V segment too, and
the faults of read replies.

The client side here builds the row images, descriptors and chunks from
the wire layout; the chunk codecs are the server's (chunk_codecs.py), which
the client library's tests check against its own.
"""

import ctypes
import ctypes.util
import sqlite3
import struct
import unittest

import chunk_codecs
from statement_client import P_RESULT_SET_ID, P_ROWS_AFFECTED, P_STATEMENT_ID, P_FETCH_SIZE
from statements_test import StatementTestCase
from server_test import client_part
from table_transfer import FAULTS

EXECUTE_ITAB, FETCH_NEXT_ITAB, INSERT_NEXT_ITAB = 78, 79, 80
P_ITAB_SHM, P_ITAB_METADATA, P_CHUNK, P_REQUEST_METADATA, P_REPLY_METADATA = 51, 55, 56, 60, 61
SOCK, SHM = 1, 0
TYPC, TYPINT = 0, 8
# Row image: an INT at 0, a 10-character text at 4 (24 bytes a row).
LINE = 24
FIELDS = [(False, TYPINT, 0, 4, 0, 0), (False, TYPC, 0, 20, 4, 1)]


def request_metadata(transport, area_size, fields=FIELDS, line=LINE, version=(0, 0)):
    memory = struct.pack("<i4xQQQi4x", -1, 0, 0, area_size, 0)
    table = struct.pack("<IIQQQQH6x", line, 0, 0, 0, 0, 0, len(fields))
    described = memory + table + b"".join(struct.pack("<?BHIIi", *f) for f in fields)
    return struct.pack("<ihhQ", transport, version[0], version[1], len(described)) + described


def table_metadata(fields=FIELDS, line=LINE):
    return struct.pack("<IIQQQHH", line, 0, 0, 0, 0, len(fields), len(fields)) + \
        b"".join(struct.pack("<?BHIIi", *f) for f in fields)


def shm_part(transport, shm_id, size, offset=0):
    return client_part(P_ITAB_SHM, struct.pack("<iiQQ", transport, shm_id, size, offset))


def row_image(number, text):
    units = text.encode("utf-16-le")
    return struct.pack("<i", number) + units + " ".encode("utf-16-le") * ((20 - len(units)) // 2)


def rows_of(data, count):
    return [(struct.unpack_from("<i", data, LINE * r)[0],
             data[LINE * r + 4:LINE * r + 24].decode("utf-16-le").rstrip(" ")) for r in range(count)]


def written_chunk(rows, complete):
    """Part 56 of a write: length, the 64-byte header, the compressed rows."""
    data = b"".join(row_image(n, t) for n, t in rows)
    header = struct.pack("<I??HQQQQQQQ", len(rows), complete, complete, 0, 64, len(data),
                         0, 0, 0, 0, 0)
    compressed = chunk_codecs.fill_compress(data)
    body = header + struct.pack("<Q", len(compressed)) + compressed
    return struct.pack("<Q", len(body)) + body


def read_chunk(data):
    """(chunk metadata fields, decoded row bytes) of a reply's part 56."""
    (length,) = struct.unpack_from("<Q", data, 0)
    assert length == len(data) - 8
    meta = struct.unpack_from("<I??HQQQQQQQ?7x", data, 8)
    pos = 8 + meta[4]
    rows = b""
    if meta[5]:
        (n,) = struct.unpack_from("<Q", data, pos)
        rows = chunk_codecs.fill_decompress(data[pos + 8:pos + 8 + n], limit=meta[5])
    return meta, rows


class SystemVSegment:
    """A private System V segment as an application would create it."""

    def __init__(self, size):
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        libc.shmget.restype = ctypes.c_int
        libc.shmat.restype = ctypes.c_void_p
        libc.shmat.argtypes = (ctypes.c_int, ctypes.c_void_p, ctypes.c_int)
        libc.shmdt.argtypes = (ctypes.c_void_p,)
        libc.shmctl.argtypes = (ctypes.c_int, ctypes.c_int, ctypes.c_void_p)
        self.libc = libc
        self.id = libc.shmget(0, size, 0o600 | 0o1000)   # IPC_PRIVATE, IPC_CREAT
        if self.id < 0:
            raise OSError(ctypes.get_errno(), "shmget")
        self.address = libc.shmat(self.id, None, 0)
        self.size = size

    def read(self, offset, size):
        return ctypes.string_at(self.address + offset, size)

    def write(self, offset, data):
        ctypes.memmove(self.address + offset, data, len(data))

    def close(self):
        self.libc.shmdt(self.address)
        self.libc.shmctl(self.id, 0, None)                 # IPC_RMID


class TableTransferTest(StatementTestCase):
    PORTS = 1

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.seed("CREATE TABLE itab_src (a INT, b NVARCHAR(10))",
                 "INSERT INTO itab_src VALUES (?, ?)",
                 [(i, "r%d\u00e9" % i if i % 3 else None) for i in range(25)])

    def setUp(self):
        super().setUp()
        self.server.set(table_fault=None)

    def statement(self, client, sql):
        return client.statement_id(sql)

    def execute_read(self, client, fetch_size, area=4096, **kw):
        sid = self.statement(client, "SELECT a, b FROM itab_src ORDER BY a")
        return client.request(EXECUTE_ITAB, [
            client_part(P_STATEMENT_ID, sid),
            client_part(P_REQUEST_METADATA, request_metadata(SOCK, area, **kw)),
            client_part(P_FETCH_SIZE, struct.pack("<i", fetch_size))], commit=0)

    def expected_rows(self):
        return [(a, b or "") for a, b in self.stored("SELECT a, b FROM itab_src ORDER BY a")]

    def test_read_in_chunks_until_the_last(self):
        c = self.statement_client()
        self.server.clear_log()
        reply = self.execute_read(c, 10)
        got, flags, counts = [], [], []
        while True:
            self.assertEqual(reply.function_code, 5, reply.errors())
            meta, rows = read_chunk(reply.part(P_CHUNK)[2])
            version = struct.unpack_from("<hhQ", reply.part(P_REPLY_METADATA)[2], 0)
            self.assertEqual(version, (0, 0, 1))
            last = reply.part(P_REPLY_METADATA)[2][12]
            got += rows_of(rows, meta[0])
            flags.append(last)
            counts.append(meta[0])
            self.assertEqual(meta[11], bool(last))
            if last:
                break
            reply = c.request(FETCH_NEXT_ITAB, [
                client_part(P_RESULT_SET_ID, reply.part(P_RESULT_SET_ID)[2]),
                client_part(P_FETCH_SIZE, struct.pack("<i", 10))], commit=0)
        self.assertEqual(counts, [10, 10, 5])
        self.assertEqual(flags, [0, 0, 1])
        self.assertEqual(got, self.expected_rows())
        requests = [r["request"]["segments"][0] for r in self.server.requests()]
        self.assertEqual([s["message_type"] for s in requests][-3:], [78, 79, 79])
        self.assertEqual([p["kind"] for p in requests[-3]["parts"]], [10, 60, 45])

    def test_chunk_rows_are_bounded_by_the_memory_area(self):
        c = self.statement_client()
        reply = self.execute_read(c, 1000, area=72 + 7 * LINE + 3)
        meta, rows = read_chunk(reply.part(P_CHUNK)[2])
        self.assertEqual(meta[0], 7)

    def test_three_chunk_write_counts_every_row(self):
        c = self.statement_client()
        c.direct("CREATE TABLE itab_dst (a INT, b NVARCHAR(10))")
        sid = self.statement(c, "INSERT INTO itab_dst VALUES (?, ?)")
        rows = [(i, "w%d" % i) for i in range(25)]
        replies = [c.request(EXECUTE_ITAB, [client_part(P_STATEMENT_ID, sid),
                                            client_part(P_REQUEST_METADATA, request_metadata(SOCK, 4096)),
                                            client_part(P_CHUNK, written_chunk(rows[:10], False))])]
        replies.append(c.request(INSERT_NEXT_ITAB, [client_part(P_STATEMENT_ID, sid),
                                                    client_part(P_CHUNK, written_chunk(rows[10:20], False))]))
        replies.append(c.request(INSERT_NEXT_ITAB, [client_part(P_STATEMENT_ID, sid),
                                                    client_part(P_CHUNK, written_chunk(rows[20:], True))]))
        for reply in replies:
            self.assertEqual(reply.function_code, 2, reply.errors())
        self.assertIsNone(replies[0].part(P_ROWS_AFFECTED))
        self.assertIsNone(replies[1].part(P_ROWS_AFFECTED))
        self.assertEqual(replies[2].rows_affected(), [1] * 25)
        self.assertEqual(self.stored("SELECT a, b FROM itab_dst ORDER BY a"), rows)

    def test_memory_part_read_over_the_socket_gets_chunk_parts(self):
        c = self.statement_client()
        sid = self.statement(c, "SELECT a, b FROM itab_src ORDER BY a")
        reply = c.request(EXECUTE_ITAB, [client_part(P_STATEMENT_ID, sid),
                                         shm_part(SOCK, -1, 72 + 20 * LINE),
                                         client_part(P_FETCH_SIZE, struct.pack("<i", 30)),
                                         client_part(P_ITAB_METADATA, table_metadata())], commit=0)
        meta, rows = read_chunk(reply.part(P_CHUNK)[2])
        self.assertEqual((meta[0], meta[11]), (20, False))
        reply = c.request(FETCH_NEXT_ITAB, [client_part(P_RESULT_SET_ID, reply.part(P_RESULT_SET_ID)[2]),
                                            shm_part(SOCK, -1, 4096),
                                            client_part(P_FETCH_SIZE, struct.pack("<i", 30))], commit=0)
        meta, more = read_chunk(reply.part(P_CHUNK)[2])
        self.assertEqual((meta[0], meta[11]), (5, True))
        self.assertEqual(rows_of(rows, 20) + rows_of(more, 5), self.expected_rows())

    def test_read_and_write_through_a_shared_segment(self):
        segment = SystemVSegment(8192)
        self.addCleanup(segment.close)
        c = self.statement_client()
        sid = self.statement(c, "SELECT a, b FROM itab_src ORDER BY a")
        reply = c.request(EXECUTE_ITAB, [client_part(P_STATEMENT_ID, sid),
                                         shm_part(SHM, segment.id, 4096, 512),
                                         client_part(P_FETCH_SIZE, struct.pack("<i", 30)),
                                         client_part(P_ITAB_METADATA, table_metadata())], commit=0)
        self.assertEqual(reply.function_code, 5, reply.errors())
        self.assertIsNone(reply.part(P_CHUNK))
        meta = struct.unpack("<I??HQQQQQQQ?7x", segment.read(512, 72))
        self.assertEqual((meta[0], meta[11]), (25, True))
        self.assertEqual(rows_of(segment.read(512 + meta[4], meta[5]), 25), self.expected_rows())

        c.direct("CREATE TABLE itab_shm (a INT, b NVARCHAR(10))")
        sid = self.statement(c, "INSERT INTO itab_shm VALUES (?, ?)")
        rows = [(i, "s%d" % i) for i in range(3)]
        data = b"".join(row_image(n, t) for n, t in rows)
        segment.write(1024, struct.pack("<I??HQQQQQQQ", 3, True, True, 0, 64, len(data),
                                        0, 0, 0, 0, 0) + data)
        reply = c.request(EXECUTE_ITAB, [client_part(P_STATEMENT_ID, sid),
                                         shm_part(SHM, segment.id, 2048, 1024),
                                         client_part(P_ITAB_METADATA, table_metadata())])
        self.assertEqual(reply.rows_affected(), [1, 1, 1], reply.errors())
        self.assertEqual(self.stored("SELECT a, b FROM itab_shm ORDER BY a"), rows)

    def test_faults_spoil_read_replies(self):
        c = self.statement_client()
        checks = {
            "version_0_1": lambda r: struct.unpack_from("<hh", r.part(P_REPLY_METADATA)[2], 0) == (0, 1),
            "chunk_past_part": lambda r: self._row_size(r) > len(r.part(P_CHUNK)[2]),
            "data_past_area": lambda r: self._box(r)[0] >= 1 << 40,
            "offset_wraps": lambda r: self._box(r)[0] + self._box(r)[1] >= 1 << 64,
            "long_run": lambda r: self._decodes_beyond(r),
            "box_over_rows": lambda r: self._box(r) == (self._meta(r)[4], 8) and self._meta(r)[5] > 0,
        }
        self.assertEqual(set(checks), set(FAULTS))
        for fault, check in checks.items():
            with self.subTest(fault=fault):
                self.server.set(table_fault=fault)
                self.assertTrue(check(self.execute_read(c, 5)))

    def test_refusals(self):
        c = self.statement_client()
        box_field = [(True, TYPINT, 0, 4, 0, 0)]
        cases = [
            ("version", dict(version=(0, 1))),
            ("box field", dict(fields=box_field, line=4)),
            ("field beyond the row", dict(fields=[(False, TYPINT, 0, 4, 22, 0)])),
            ("row of 4 GiB", dict(line=0xFFFFFFFF)),
        ]
        for name, kw in cases:
            with self.subTest(name):
                self.assertEqual(self.execute_read(c, 5, **kw).kind, 5)   # an error segment
        # The session lives on after the refusals.
        meta, _ = read_chunk(self.execute_read(c, 5).part(P_CHUNK)[2])
        self.assertEqual(meta[0], 5)
        self.assertEqual(c.request(FETCH_NEXT_ITAB, [
            client_part(P_RESULT_SET_ID, b"\1" * 8),
            client_part(P_FETCH_SIZE, struct.pack("<i", 5))], commit=0).kind, 5)

    @staticmethod
    def _meta(reply):
        return struct.unpack_from("<I??HQQQQQQQ?7x", reply.part(P_CHUNK)[2], 8)

    def _row_size(self, reply):
        meta = self._meta(reply)
        return struct.unpack_from("<Q", reply.part(P_CHUNK)[2], 8 + meta[4])[0]

    def _box(self, reply):
        meta = self._meta(reply)
        return meta[9], meta[10]

    def _decodes_beyond(self, reply):
        meta = self._meta(reply)
        data = reply.part(P_CHUNK)[2]
        n = self._row_size(reply)
        stream = data[8 + meta[4] + 8:8 + meta[4] + 8 + n]
        try:
            chunk_codecs.fill_decompress(stream, limit=meta[5])
        except chunk_codecs.CodecError:
            return True
        return False


if __name__ == "__main__":
    unittest.main()
