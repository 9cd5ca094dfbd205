"""Bulk table transfer: whole application tables read and written in chunks.

A prepared query is read with ExecuteItab (78) and then FetchNextItab (79);
a prepared insert or update is written with ExecuteItab (78) and then
InsertNextItab (80).  The row image comes with the first request: in the
request metadata part (60: transport, version, length, the 40-byte memory
descriptor, the 48-byte table descriptor, 16 bytes per field) or, for the
shared-memory requests, in the table metadata part (55: lsize, bsize,
sref, xsref, bref, field count, target count, the fields) with the memory
described by part 51 (transport, segment id, size, offset).

Chunks travel in part 56: an 8-byte length, a metadata block, then for each
non-empty segment (rows, boxes, strings) an 8-byte compressed size and the
compressed bytes (chunk_codecs.py).  A read reply's metadata block is the
72-byte chunk metadata (row count, completion flags, offsets and lengths of
the segments, last-row flag); a written chunk carries the client's 64-byte
chunk header instead, up to its row segment.  A read reply also carries the
result set id (13) and the reply metadata (61: version 0.0, length 1, the
last-chunk flag); the last chunk of a write is answered with one row count
per row of the table (12).  With the shared-memory transport (type 0) the
server attaches the client's System V segment and reads or writes the chunk
there; nothing of the chunk travels in the messages.

Rows are laid out by the field descriptors (row_images.py).  Box fields and
other types are refused.  A read reads and packs all its rows when it
executes (as a query keeps its rows) and cuts its chunks from those images.

Faults (the `table_fault` setting) spoil read replies: "version_0_1",
"chunk_past_part" (the row segment's size reaches past the part),
"data_past_area" (a box segment placed beyond the memory area),
"offset_wraps" (a box offset that wraps a 64-bit sum), "long_run" (a row
segment that decodes beyond its length), "box_over_rows" (a box segment
placed over the first row).
"""

import ctypes
import ctypes.util
import sqlite3
import struct
import time

import chunk_codecs
import replies
import wire
from row_images import INTEGERS, TEXTS, TYPFLOAT, TYPX, PackedRows, RowPacker
from cursors import FetchError
from sqlengine import SqlError, map_error
from wire import FunctionCode, Part, PartKind

TRANSPORT_SHM, TRANSPORT_SOCK = 0, 1
CHUNK_METADATA = struct.Struct("<I??HQQQQQQQ?7x")     # 72 bytes
CHUNK_HEADER = struct.Struct("<I??HQQQQQQQ")          # 64 bytes
MEMORY_DESCRIPTOR = struct.Struct("<i4xQQQi4x")       # 40 bytes
TABLE_DESCRIPTOR = struct.Struct("<IIQQQQH6x")        # 48 bytes
FIELD = struct.Struct("<?BHIIi")                      # 16 bytes
SHM_PART = struct.Struct("<iiQQ")                     # 24 bytes
FAULTS = ("version_0_1", "chunk_past_part", "data_past_area", "offset_wraps", "long_run", "box_over_rows")
# The fault's box segment: 8 bytes, none of them a fill pattern.
_FAULT_BOX = {"data_past_area": bytes(8), "offset_wraps": bytes(8), "box_over_rows": b"\xa5" * 8}
BAD_REQUEST_CODE = 7



class TableError(Exception):
    pass


class Field:
    def __init__(self, raw):
        self.is_box, self.type, self.dec, self.size, self.offset, self.column = raw

    def check(self, line_size):
        if self.is_box:
            raise TableError("box fields are not supported by the test server")
        if self.type not in TEXTS + (TYPX, TYPFLOAT) and self.type not in INTEGERS:
            raise TableError("application type %d is not supported by the test server" % self.type)
        if self.offset + self.size > line_size:
            raise TableError("field at %d of %d bytes lies beyond the row" % (self.offset, self.size))
        if self.type in INTEGERS and self.size != struct.calcsize("<" + INTEGERS[self.type]) \
                or self.type == TYPFLOAT and self.size != 8:
            raise TableError("field of type %d with size %d" % (self.type, self.size))


# The longest row image the server packs: a longer one is refused, as a
# server refuses a row beyond its limit, rather than packing gigabytes.
MAX_LINE_SIZE = 1 << 24


class Layout:
    """The row image of a table: line size and fields."""

    def __init__(self, line_size, fields):
        if line_size > MAX_LINE_SIZE:
            raise TableError("line size %d beyond the server's limit of %d" % (line_size, MAX_LINE_SIZE))
        self.line_size = line_size
        self.fields = [Field(f) for f in fields]
        for f in self.fields:
            f.check(line_size)
        self.packer = RowPacker(line_size, self.fields)

    @classmethod
    def from_request_metadata(cls, data):
        """(transport, version, memory descriptor, Layout) of part 60."""
        transport, major, minor, length = struct.unpack_from("<ihhQ", data, 0)
        if len(data) < 16 + length or length < 88:
            raise TableError("request metadata of %d bytes announces %d" % (len(data), length))
        memory = MEMORY_DESCRIPTOR.unpack_from(data, 16)
        lsize, _, _, _, _, _, fcnt = TABLE_DESCRIPTOR.unpack_from(data, 56)
        if length != 88 + FIELD.size * fcnt:
            raise TableError("request metadata length %d for %d fields" % (length, fcnt))
        fields = [FIELD.unpack_from(data, 104 + FIELD.size * i) for i in range(fcnt)]
        return transport, (major, minor), memory, cls(lsize, fields)

    @classmethod
    def from_table_metadata(cls, data):
        """Layout of part 55."""
        lsize, _, _, _, _, fcnt, _ = struct.unpack_from("<IIQQQHH", data, 0)
        if len(data) < 36 + FIELD.size * fcnt:
            raise TableError("table metadata too short for %d fields" % fcnt)
        return cls(lsize, [FIELD.unpack_from(data, 36 + FIELD.size * i) for i in range(fcnt)])

    def encode_rows(self, rows):
        """The row images of rows, back to back."""
        return self.packer.pack(rows)

    def decode(self, image, count):
        """{column: value} of the fields that name a column."""
        return {f.column: _decode_field(f, image[f.offset:f.offset + f.size])
                for f in self.fields if f.column >= 0 and f.column < count}


def _decode_field(field, raw):
    if field.type in TEXTS:
        return raw[:len(raw) - len(raw) % 2].decode("utf-16-le").rstrip(" ")
    if field.type == TYPX:
        return raw
    if field.type == TYPFLOAT:
        return struct.unpack("<d", raw)[0]
    return struct.unpack("<" + INTEGERS[field.type], raw)[0]


# ---------------------------------------------------------------- shared memory

class SharedSegment:
    """A System V segment of the client, attached for one chunk."""

    _libc = None

    def __init__(self, shm_id):
        if SharedSegment._libc is None:
            libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
            libc.shmat.restype = ctypes.c_void_p
            libc.shmat.argtypes = (ctypes.c_int, ctypes.c_void_p, ctypes.c_int)
            libc.shmdt.argtypes = (ctypes.c_void_p,)
            SharedSegment._libc = libc
        address = self._libc.shmat(shm_id, None, 0)
        if address is None or address == ctypes.c_void_p(-1).value:
            raise TableError("cannot attach shared-memory segment %d (errno %d)"
                             % (shm_id, ctypes.get_errno()))
        self.address = address

    def write(self, offset, data):
        ctypes.memmove(self.address + offset, data, len(data))

    def read(self, offset, size):
        return ctypes.string_at(self.address + offset, size)

    def close(self):
        self._libc.shmdt(self.address)


def _with_segment(shm_id, action):
    segment = SharedSegment(shm_id)
    try:
        return action(segment)
    finally:
        segment.close()


# ---------------------------------------------------------------- chunks

def _segment(data):
    return struct.pack("<Q", len(data)) + data if data else b""


def chunk_block(row_data, row_count, last, fault=None):
    """The chunk metadata of row images: rows behind it, nothing else unless
    a fault places a box segment."""
    after_rows = (72 + len(row_data) + 7) & ~7
    metadata = [row_count, True, True, 0, 72, len(row_data), after_rows, 0, 0, after_rows, 0, last]
    if fault in _FAULT_BOX:
        metadata[9] = {"offset_wraps": (1 << 64) - 8, "data_past_area": 1 << 40, "box_over_rows": 72}[fault]
        metadata[10] = 8
    return CHUNK_METADATA.pack(*metadata)


def read_chunk(row_data, row_count, last, fault=None):
    """Part 56 data of row images, joined once from its pieces."""
    pieces = [chunk_block(row_data, row_count, last, fault)]
    if row_data:
        compressed = chunk_codecs.fill_compress(row_data)
        if fault == "long_run" and len(row_data) % 4 == 0:
            # Another group: 255 more zero words.
            pieces += [struct.pack("<Q", len(compressed) + 3), compressed, b"\0\xff\0"]
        else:
            beyond = 4096 if fault == "chunk_past_part" else 0
            pieces += [struct.pack("<Q", len(compressed) + beyond), compressed]
    if fault in _FAULT_BOX:
        pieces.append(_segment(chunk_codecs.fill_compress(_FAULT_BOX[fault])))
    return b"".join([struct.pack("<Q", sum(map(len, pieces)))] + pieces)


def parse_written_chunk(data):
    """(chunk header fields, row bytes) of a client's part 56."""
    if len(data) < 8 + CHUNK_HEADER.size:
        raise TableError("chunk part of %d bytes" % len(data))
    (length,) = struct.unpack_from("<Q", data, 0)
    if length != len(data) - 8:
        raise TableError("chunk length %d, part holds %d" % (length, len(data) - 8))
    header = CHUNK_HEADER.unpack_from(data, 8)
    row_cnt, _, _, _, table_offset, table_size, _, string_size, _, _, box_size = header
    if table_offset < CHUNK_HEADER.size:
        raise TableError("row segment at %d inside the header" % table_offset)
    pos = 8 + table_offset
    segments = []
    for size, decode in ((table_size, chunk_codecs.fill_decompress),
                         (box_size, chunk_codecs.fill_decompress),
                         (string_size, chunk_codecs.ucs2_decompress)):
        if size == 0:
            segments.append(b"")
            continue
        if pos + 8 > len(data):
            raise TableError("segment size beyond the chunk")
        (n,) = struct.unpack_from("<Q", data, pos)
        if pos + 8 + n > len(data):
            raise TableError("compressed segment beyond the chunk")
        segments.append(decode(data[pos + 8:pos + 8 + n], limit=size))
        pos += 8 + n
    if len(segments[0]) != table_size:
        raise TableError("row segment decodes to %d bytes, header says %d"
                         % (len(segments[0]), table_size))
    return header, segments[0]


def parse_shared_chunk(segment, offset, size):
    """(chunk header fields, row bytes) of a chunk the client left in shared memory."""
    if size < CHUNK_HEADER.size:
        raise TableError("memory area of %d bytes" % size)
    header = CHUNK_HEADER.unpack(segment.read(offset, CHUNK_HEADER.size))
    table_offset, table_size = header[4], header[5]
    if table_offset + table_size > size:
        raise TableError("row segment beyond the memory area")
    return header, segment.read(offset + table_offset, table_size)


# ---------------------------------------------------------------- requests

class TableTransfer:
    """The table requests of one session, next to its SqlService."""

    def __init__(self, service):
        self.service = service
        self.order = service.order
        self.writes = {}          # statement id -> _Write

    def _prepared(self, segment):
        part = segment.find(PartKind.StatementID)
        prepared = self.service.statements.get(bytes(part.data[:8])) \
            if part is not None and len(part.data) >= 8 else None
        if prepared is None:
            raise TableError("statement id unknown in this session")
        return prepared

    def _error(self, function_code, text, code=BAD_REQUEST_CODE):
        return replies.error(function_code, code, text, self.order)

    # ------------------------------------------------------------ 78

    def execute(self, segment):
        try:
            prepared = self._prepared(segment)
        except TableError as exc:
            return self._error(FunctionCode.Nil, str(exc))
        try:
            if prepared.columns is not None:
                return self._open_read(prepared, segment)
            return self._write(prepared, segment, initial=True)
        except (TableError, chunk_codecs.CodecError, struct.error) as exc:
            return self._error(prepared.function_code, str(exc))
        except SqlError as exc:
            return replies.error(prepared.function_code, exc.code, exc.text, self.order,
                                 sqlstate=exc.sqlstate)

    # ------------------------------------------------------------ reads

    def _open_read(self, prepared, segment):
        started = time.monotonic()
        shm_part, metadata = segment.find(PartKind.Itab_SHM), segment.find(PartKind.Fda_Request_Metadata)
        if metadata is not None:
            transport, version, memory, layout = Layout.from_request_metadata(metadata.data)
            if version != (0, 0):
                raise TableError("request metadata version %d.%d" % version)
            area = (transport, memory[0], memory[3], memory[2])
        elif shm_part is not None:
            table = segment.find(PartKind.Itab_Metadata)
            if table is None:
                raise TableError("shared-memory execute without table metadata")
            layout = Layout.from_table_metadata(table.data)
            area = SHM_PART.unpack_from(shm_part.data, 0)
        else:
            raise TableError("table execute without request metadata or memory part")
        params = []
        parameters = segment.find(PartKind.Parameters)
        if parameters is not None:
            rows, _ = self.service._parameter_rows(prepared, parameters)
            params = rows[0] if rows else []
        try:
            cur = self.service.sql.conn.execute(prepared.sql, params)
            try:
                rows = PackedRows(layout.packer, cur)
            finally:
                cur.close()
        except sqlite3.Error as exc:
            raise map_error(exc)
        cursor = self.service.cursors.open(prepared.columns, rows)
        cursor.layout = layout
        self.service.server.count("cursors")
        return self._chunk_reply(cursor, area, self.service._fetch_size(segment), started)

    def fetch(self, segment):
        started = time.monotonic()
        part = segment.find(PartKind.ResultSetID)
        try:
            cursor = self.service.cursors.get(part.data[:8]) if part is not None else None
        except FetchError:
            cursor = None
        if cursor is None or getattr(cursor, "layout", None) is None:
            return self._error(FunctionCode.Select, "no open table result set")
        shm_part = segment.find(PartKind.Itab_SHM)
        area = SHM_PART.unpack_from(shm_part.data, 0) if shm_part is not None else cursor.area
        try:
            return self._chunk_reply(cursor, area, self.service._fetch_size(segment), started)
        except TableError as exc:
            return self._error(FunctionCode.Select, str(exc))

    def _chunk_reply(self, cursor, area, fetch_size, started):
        transport, shm_id, size, offset = area
        cursor.area = area
        layout = cursor.layout
        fit = (size - 72) // layout.line_size if layout.line_size else fetch_size
        count = max(0, min(fetch_size, fit, len(cursor.rows) - cursor.position))
        row_data = cursor.rows.images(cursor.position, count)
        cursor.position += count
        last = cursor.position >= len(cursor.rows)
        fault = self.service.config.table_fault
        parts = [Part(PartKind.ResultSetID, cursor.id, 1)]
        if transport == TRANSPORT_SHM:
            area_bytes = chunk_block(row_data, count, last, fault) + row_data
            _with_segment(shm_id, lambda seg: seg.write(offset, area_bytes))
        else:
            parts.append(Part(PartKind.Itab_ResultChunk, read_chunk(row_data, count, last, fault), 1))
        version = (0, 1) if fault == "version_0_1" else (0, 0)
        parts.append(Part(PartKind.Fda_Reply_Metadata,
                          wire.encode_fda_reply_metadata(version, bytes([last]), self.order), 1))
        parts.append(self.service._statement_context(started))
        if last:
            self.service.cursors.close(cursor.id)
        return replies.reply(FunctionCode.Select, parts)

    # ------------------------------------------------------------ writes

    def insert_next(self, segment):
        try:
            prepared = self._prepared(segment)
        except TableError as exc:
            return self._error(FunctionCode.Nil, str(exc))
        try:
            return self._write(prepared, segment, initial=False)
        except (TableError, chunk_codecs.CodecError, struct.error) as exc:
            self.writes.pop(prepared.id, None)
            return self._error(prepared.function_code, str(exc))
        except SqlError as exc:
            self.writes.pop(prepared.id, None)
            return replies.error(prepared.function_code, exc.code, exc.text, self.order,
                                 sqlstate=exc.sqlstate)

    def _write(self, prepared, segment, initial):
        if initial:
            self.writes[prepared.id] = self._open_write(prepared, segment)
        write = self.writes.get(prepared.id)
        if write is None:
            raise TableError("no table write open for this statement")
        shm_part = segment.find(PartKind.Itab_SHM)
        if shm_part is not None:
            transport, shm_id, size, offset = SHM_PART.unpack_from(shm_part.data, 0)
        else:
            transport = TRANSPORT_SOCK
        if transport == TRANSPORT_SHM:
            header, rows = _with_segment(shm_id, lambda seg: parse_shared_chunk(seg, offset, size))
        else:
            chunk = segment.find(PartKind.Itab_ResultChunk)
            if chunk is None:
                raise TableError("table write without a chunk part")
            header, rows = parse_written_chunk(chunk.data)
        row_cnt, box_complete, string_complete = header[0], header[1], header[2]
        layout = write.layout
        if layout.line_size == 0 or len(rows) < row_cnt * layout.line_size:
            raise TableError("%d rows of %d bytes in a row segment of %d bytes"
                             % (row_cnt, layout.line_size, len(rows)))
        write.counts += self._insert(prepared, layout, rows, row_cnt)
        if segment.commit_immediately:
            self.service._commit_now()
        if not (box_complete and string_complete):
            return replies.reply(prepared.function_code, [])
        counts = write.counts
        del self.writes[prepared.id]
        return replies.reply(prepared.function_code, [
            Part(PartKind.RowsAffected, wire.encode_int32s(counts, self.order), len(counts))])

    def _open_write(self, prepared, segment):
        metadata = segment.find(PartKind.Fda_Request_Metadata)
        table = segment.find(PartKind.Itab_Metadata)
        if metadata is not None:
            _, version, _, layout = Layout.from_request_metadata(metadata.data)
            if version != (0, 0):
                raise TableError("request metadata version %d.%d" % version)
        elif table is not None:
            layout = Layout.from_table_metadata(table.data)
        else:
            raise TableError("table write without request or table metadata")
        return _Write(layout)

    def _insert(self, prepared, layout, rows, row_cnt):
        count = len(prepared.inputs)
        conn = self.service.sql.conn
        counts = []
        for r in range(row_cnt):
            values = layout.decode(rows[r * layout.line_size:(r + 1) * layout.line_size], count)
            try:
                cur = conn.execute(prepared.sql, [values.get(i) for i in range(count)])
                counts.append(cur.rowcount)
            except sqlite3.Error as exc:
                raise map_error(exc)
        self.service.server.count_rows(self.service.session.port_index, row_cnt)
        return counts


class _Write:
    """A table write in progress: its row image and the counts so far."""

    def __init__(self, layout):
        self.layout = layout
        self.counts = []
