"""Server-driven table exchanges of a procedure call: table parameter chunks and table streams.

Two test procedures start them (procedures.py):

    CALL table_in(?, 'target', ?)   IN t QUIB_ITAB: a whole application table,
                                    stored into the SQLite table `target`;
                                    OUT n BIGINT: the rows received
    CALL stream_copy(?, ?, ?)       IN a, IN b QUIBSTREAM: the handles of an
                                    input and an output table stream; the
                                    rows read from a are sent back on b;
                                    OUT n BIGINT: the rows copied

Table parameter: the execute request carries the table's row image (part
60: transport, version 0.0, the memory and table descriptors, the fields)
and its first chunk (part 56, attribute LastPacket once the table is
complete).  Until a chunk comes with LastPacket, the server answers with
function code 24 and a part 24 holding the int32 1-based number of the
parameter whose next chunk it wants; the client sends that chunk in a
message of type 9 with the statement id.

Table streams: a parameter field of type 48 is the stream's handle (an
8-byte pointer, row size u16, column count u16, row count i32, table id
i32, 8 bytes per column).  The server asks for rows with a reply of
function code 21 and a part 25 (int32 table id, then the column mask;
argument count: rows wanted), answered by a message of type 4 with a part
58 of rows (LastPacket when the stream has no more).  It then hands the rows
back in replies of function code 21 with a part 26 (table id and mask;
argument count: rows) followed by a part 58 of the rows; the client answers
each with a part 59 (the rows it took).

Either way the client may answer with an error part (6) instead: the
exchange ends and the server answers with an error of its own.  The last
reply of a finished exchange is the procedure's: its output parameter.

Faults (the `driven_fault` setting): "not_a_table" (part 24 names a
parameter that is not the table), "beyond_parameters" (it names parameter
count + 1), "two_tables" (part 24 with argument count 2), "long_mask" (a
mask of 130 bytes), "unknown_table_id" (a request for a table id that no
parameter carries), "no_stream_data" (an output request without its part 58),
"reset_first" (the first input request asks for -2 rows: a reset of the stream),
"two_inputs" (the first reply asks twice for rows of the input stream, in
two parts 25 that the client answers with two parts 58 in one message),
"uncounted_part" (a chunk request of two counted parts 24 naming the table,
with a third part 24 asking for two tables behind them in the segment,
outside its part count).
"""

import sqlite3
import struct
import time

import replies
import results
import sqltypes
import values
import wire
from sqlengine import SqlError, map_error, quote
from table_transfer import Layout, TableError, parse_written_chunk
from wire import FunctionCode, Part, PartAttr, PartKind, TypeCode

ITAB_CODE, STREAM_CODE = 77, 48
FAULTS = ("not_a_table", "beyond_parameters", "two_tables", "long_mask",
          "unknown_table_id", "no_stream_data", "reset_first", "two_inputs",
          "uncounted_part")
RESET_ROWS = -2
ABANDONED_CODE = 2
BAD_REQUEST_CODE = 7
STREAM_HANDLE = struct.Struct("<8xHHii")          # row size, columns, rows, table id
LONG_MASK = 130


class DrivenError(Exception):
    pass


def drives(prepared):
    """True for a prepared call whose parameters include a table or a stream."""
    return prepared.procedure is not None and any(
        p.type is not None and p.type.code in (ITAB_CODE, STREAM_CODE)
        for p in prepared.parameters)


class _Stream:
    """One stream parameter: its handle's table id and row size."""

    def __init__(self, number, raw):
        if raw is None or len(raw) < STREAM_HANDLE.size:
            raise DrivenError("stream parameter %d without a handle" % number)
        self.number = number
        self.row_size, self.columns, _, self.table_id = STREAM_HANDLE.unpack_from(raw, 0)
        if len(raw) < STREAM_HANDLE.size + 8 * self.columns:
            raise DrivenError("stream handle of %d bytes for %d columns" % (len(raw), self.columns))


class _Exchange:
    """A procedure call waiting for the client's next table chunk or stream answer."""

    def __init__(self, prepared, kind):
        self.prepared = prepared
        self.kind = kind                  # "itab" or "stream"
        self.started = time.monotonic()
        self.rows = []                    # table rows ({column: value}) or stream row bytes
        self.row_count = 0
        self.layout = None
        self.target = None
        self.table_number = None
        self.source = self.sink = None    # _Stream of a copy
        self.sent = 0                     # rows handed back so far
        self.taken = 0                    # rows the client took
        self.reset_asked = False          # the last input request was a reset
        self.asks = 0                     # replies that asked for input rows


class DrivenTables:
    """The server-driven table exchanges of one session, next to its SqlService."""

    def __init__(self, service):
        self.service = service
        self.order = service.order
        self.pending = None

    @property
    def fault(self):
        return self.service.config.driven_fault

    def _error(self, function_code, code, text):
        return replies.error(function_code, code, text, self.order)

    # ------------------------------------------------------------ execute

    def execute(self, prepared, segment):
        """The first reply of a call with a table or stream parameter."""
        self.pending = None
        try:
            fields = self._fields(prepared, segment.find(PartKind.Parameters))
            procedure, arguments = prepared.procedure
            if procedure.name == "TABLE_IN":
                return self._open_table(prepared, segment, arguments)
            return self._open_copy(prepared, fields)
        except (DrivenError, TableError, wire.WireError, struct.error) as exc:
            self.pending = None
            return self._error(prepared.function_code, BAD_REQUEST_CODE, str(exc))
        except SqlError as exc:
            self.pending = None
            return replies.error(prepared.function_code, exc.code, exc.text, self.order,
                                 sqlstate=exc.sqlstate)

    def _fields(self, prepared, part):
        if part is None or part.argument_count < 1:
            raise DrivenError("call without a parameter row")
        fields, _ = values.read_parameter_row(bytes(part.data), 0, len(prepared.inputs))
        return fields

    def _number(self, prepared, code):
        """1-based numbers of the statement's parameters of a type code."""
        return [i + 1 for i, p in enumerate(prepared.parameters) if p.type.code == code]

    # ------------------------------------------------------------ table parameter

    def _open_table(self, prepared, segment, arguments):
        exchange = _Exchange(prepared, "itab")
        exchange.table_number = self._number(prepared, ITAB_CODE)[0]
        exchange.target = next(a for a in arguments if a != "?")
        metadata = segment.find(PartKind.Fda_Request_Metadata)
        if metadata is None:
            raise DrivenError("table parameter without its row image (part 60)")
        _, version, _, exchange.layout = Layout.from_request_metadata(metadata.data)
        if version != (0, 0):
            raise DrivenError("table parameter version %d.%d" % version)
        self.pending = exchange
        return self._take_chunk(exchange, segment)

    def next_chunk(self, segment):
        """Message type 9: the next chunk of the table parameter, or the client's error."""
        exchange = self.pending
        if exchange is None or exchange.kind != "itab":
            return self._error(FunctionCode.Nil, BAD_REQUEST_CODE, "no table parameter pending")
        # The client's error reply names no statement: it ends the exchange pending.
        if segment.find(PartKind.Error) is not None:
            return self._abandoned(segment)
        part = segment.find(PartKind.StatementID)
        if part is None or bytes(part.data[:8]) != exchange.prepared.id:
            self.pending = None
            return self._error(exchange.prepared.function_code, BAD_REQUEST_CODE,
                               "table chunk for another statement")
        try:
            return self._take_chunk(exchange, segment)
        except (DrivenError, TableError, wire.WireError, struct.error) as exc:
            self.pending = None
            return self._error(exchange.prepared.function_code, BAD_REQUEST_CODE, str(exc))
        except SqlError as exc:
            self.pending = None
            return replies.error(exchange.prepared.function_code, exc.code, exc.text,
                                 self.order, sqlstate=exc.sqlstate)

    def _take_chunk(self, exchange, segment):
        chunk = segment.find(PartKind.Itab_ResultChunk)
        if chunk is None:
            raise DrivenError("table parameter without a chunk (part 56)")
        header, data = parse_written_chunk(chunk.data)
        layout, count = exchange.layout, header[0]
        if layout.line_size == 0 or len(data) < count * layout.line_size:
            raise DrivenError("%d rows of %d bytes in a row segment of %d bytes"
                              % (count, layout.line_size, len(data)))
        width = len(layout.fields)
        exchange.rows += [layout.decode(data[r * layout.line_size:(r + 1) * layout.line_size],
                                        width) for r in range(count)]
        if chunk.attributes & PartAttr.LastPacket:
            return self._store_table(exchange, segment)
        request = self._chunk_request(exchange)
        if self.fault != "uncounted_part":
            return replies.reply(FunctionCode.ItabWrite, [request])
        number = exchange.table_number
        beyond = Part(PartKind.Itab_Parameter, wire.encode_int32s([number, number], self.order), 2)
        packet = replies.reply(FunctionCode.ItabWrite, [request, request, beyond])
        packet.segments[0].counted_parts = 2
        return packet

    def _chunk_request(self, exchange):
        number = exchange.table_number
        numbers = [number]
        if self.fault == "not_a_table":
            numbers = [next(i + 1 for i, p in enumerate(exchange.prepared.parameters)
                            if p.type.code != ITAB_CODE)]
        elif self.fault == "beyond_parameters":
            numbers = [len(exchange.prepared.parameters) + 1]
        elif self.fault == "two_tables":
            numbers = [number, number]
        return Part(PartKind.Itab_Parameter, wire.encode_int32s(numbers, self.order),
                    len(numbers))

    def _store_table(self, exchange, segment):
        self.pending = None
        conn = self.service.sql.conn
        columns = [name for name, _ in self.service.sql.table_columns(exchange.target)]
        if not columns:
            raise SqlError(259, "42S02", "table %s is unknown" % exchange.target)
        insert = "INSERT INTO %s VALUES (%s)" % (quote(exchange.target),
                                                 ", ".join("?" * len(columns)))
        try:
            if not conn.in_transaction:
                conn.execute("BEGIN")
            conn.executemany(insert, [[row.get(i) for i in range(len(columns))]
                                      for row in exchange.rows])
        except sqlite3.Error as exc:
            raise map_error(exc)
        return self._finished(exchange, len(exchange.rows), segment)

    # ------------------------------------------------------------ streams

    def _open_copy(self, prepared, fields):
        exchange = _Exchange(prepared, "stream")
        streams = [_Stream(n, raw) for n, (code, raw)
                   in zip(self._number(prepared, STREAM_CODE), fields) if code == STREAM_CODE]
        if len(streams) != 2:
            raise DrivenError("stream_copy needs an input and an output stream handle")
        exchange.source, exchange.sink = streams
        self.pending = exchange
        return self._ask_rows(exchange, reset=self.fault == "reset_first")

    def _mask(self, stream):
        return b"\x01" * (LONG_MASK if self.fault == "long_mask" else stream.columns)

    def _table_id(self, stream):
        return stream.table_id + (1000 if self.fault == "unknown_table_id" else 0)

    def _ask_rows(self, exchange, reset=False):
        stream = exchange.source
        exchange.reset_asked = reset
        exchange.asks += 1
        request = Part(PartKind.QUIB_IStream,
                       struct.pack(self.order + "i", self._table_id(stream)) + self._mask(stream),
                       RESET_ROWS if reset else self.service.config.stream_rows)
        twice = self.fault == "two_inputs" and exchange.asks == 1
        return replies.reply(FunctionCode.QUIBStream, [request] * (2 if twice else 1))

    def _hand_back(self, exchange):
        """The next output request with its rows, or the procedure's reply when all are taken."""
        total = exchange.row_count
        if exchange.sent >= total:
            return self._finished(exchange, exchange.taken, None)
        count = min(self.service.config.stream_rows, total - exchange.sent)
        data = b"".join(exchange.rows[exchange.sent:exchange.sent + count])
        exchange.sent += count
        stream = exchange.sink
        parts = [Part(PartKind.QUIB_OStream,
                      struct.pack(self.order + "i", self._table_id(stream)) + self._mask(stream),
                      count)]
        if self.fault != "no_stream_data":
            parts.append(Part(PartKind.StreamData, data, count,
                              PartAttr.LastPacket if exchange.sent >= total else 0))
        return replies.reply(FunctionCode.QUIBStream, parts)

    def stream_answer(self, segment):
        """Message type 4: rows of the input stream, rows taken of the output stream,
        or the client's error."""
        exchange = self.pending
        if exchange is None or exchange.kind != "stream":
            return self._error(FunctionCode.Nil, BAD_REQUEST_CODE, "no table stream pending")
        if segment.find(PartKind.Error) is not None:
            return self._abandoned(segment)
        data = [p for p in segment.parts if p.kind == PartKind.StreamData]
        if data and exchange.sent == 0:
            for part in data:
                self._take_rows(exchange, part)
            if exchange.reset_asked:
                return self._ask_rows(exchange)
            if any(p.attributes & PartAttr.LastPacket or p.argument_count <= 0 for p in data):
                return self._hand_back(exchange)
            return self._ask_rows(exchange)
        result = segment.find(PartKind.OStream_Result)
        if result is not None and exchange.sent > 0 and len(result.data) >= 4:
            exchange.taken += struct.unpack_from(self.order + "i", result.data, 0)[0]
            return self._hand_back(exchange)
        self.pending = None
        return self._error(exchange.prepared.function_code, BAD_REQUEST_CODE,
                           "stream answer without the part the server asked for")

    def _take_rows(self, exchange, part):
        count = max(part.argument_count, 0)
        data = bytes(part.data)
        # Rows are the application's bytes: split evenly when they divide.
        size = len(data) // count if count and len(data) % count == 0 else 0
        if size:
            exchange.rows += [data[i * size:(i + 1) * size] for i in range(count)]
        elif count:
            exchange.rows.append(data)
        exchange.row_count += count

    # ------------------------------------------------------------ endings

    def _abandoned(self, segment):
        exchange, self.pending = self.pending, None
        part = segment.find(PartKind.Error)
        entries = wire.decode_errors(part.data, part.argument_count, self.order)
        told = "; ".join("%d %s" % (e[0], e[4].decode("utf-8", "replace")
                                    if isinstance(e[4], bytes) else e[4]) for e in entries)
        return self._error(exchange.prepared.function_code, ABANDONED_CODE,
                           "table exchange ended by the client: %s" % (told or "no error entry"))

    def _finished(self, exchange, count, segment):
        """The procedure's reply: its output parameter (the row count)."""
        self.pending = None
        service = self.service
        parts = []
        outs = [p for p in exchange.prepared.parameters if p.mode == results.MODE_OUT]
        if outs:
            column = results.Column(outs[0].name, sqltypes.parse("BIGINT"))
            parts.append(Part(PartKind.OutputParameters,
                              results.encode_row([column], [count], service.data_format, None), 1))
        if segment is not None and segment.commit_immediately:
            flags = service._commit_now()
            parts.append(replies.options_part(PartKind.TransactionFlags, [
                (k, TypeCode.BOOLEAN, v) for k, v in sorted(flags.items())], self.order))
        parts.append(service._statement_context(exchange.started))
        return replies.reply(exchange.prepared.function_code, parts)


def written_table_parts(metadata_hex, chunk_hex):
    """Rows of what a client's parts 60 and 56 say, decoded as the exchange
    above decodes them: ("transport", t), ("version", major, minor),
    ("memory", the five descriptor fields), ("fields", line size, field
    count), ("header", the eleven chunk header fields), ("rows", row bytes
    in hex or "-")."""
    transport, version, memory, layout = Layout.from_request_metadata(
        bytes.fromhex(metadata_hex))
    header, rows = parse_written_chunk(bytes.fromhex(chunk_hex))
    return [("transport", transport), ("version",) + version, ("memory",) + tuple(memory),
            ("fields", layout.line_size, len(layout.fields)), ("header",) + tuple(header),
            ("rows", rows.hex() or "-")]
