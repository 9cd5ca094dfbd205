"""Prepared statements, execution with parameters, queries, fetch and LOBs of one session.

The SqlService of a session answers the statement requests: Prepare (3)
gives an 8-byte statement id known only to this session (an execute with
it on another session fails, and the client prepares again there), with
parameter metadata (47) and result metadata (48); Execute (13) runs a
prepared statement for every row of its parameters part, each row under a
savepoint, and answers with one RowsAffected value per row (n, or -3 for a
failed row, whose error entry follows in row order); queries, prepared or
direct, open a cursor (cursors.py) whose first rows come with the reply;
Fetch (71-76) and CloseResultSet (69) work on the cursors; ReadLOB (16),
FindLOB (18) and WriteLOB (17) on the locators (lobs.py); DropStatementID
(70) forgets an id and is counted.
"""

import decimal
import hashlib
import secrets
import sqlite3
import struct
import time

import driven_tables
import mdx
import procedures
import replies
import results
import row_slot
import sqltext
import sqltypes
import values
import wire
from cursors import CursorRegistry, FetchError
from lobs import OPT_DATA, OPT_LAST, OPT_NULL, SOURCE_BLOB, LobError, LobRegistry, source_of
from sqlengine import SqlError, function_code_of, map_error, quote
from wire import FunctionCode, MessageType, Part, PartKind, TransactionFlag, TypeCode

UNKNOWN_STATEMENT_CODE = 2
NOT_SUPPORTED_CODE = 7
QUERY_CODES = (FunctionCode.Select, FunctionCode.SelectForUpdate)
DML_CODES = (FunctionCode.Insert, FunctionCode.Update, FunctionCode.Delete)
HOLD_CURSORS_OVER_COMMIT = 1 << 3
SCROLL_INSENSITIVE = 1 << 5
# Fetch option key of a row position (1-based).
ROW_NUMBER_OPTION = 1
ROWS_NOT_COUNTED = -2
ROW_FAILED = -3
# Inserts of at least this many rows first try one statement over all rows.
BULK_ROWS = 64
BLOB_IO_SIZE = 1 << 20     # written binary LOB values from this size are stored by blob I/O


class Prepared:
    """What a prepare found out about one statement text."""

    def __init__(self, statement_id, sql, function_code, parameters, columns, table):
        self.id = statement_id
        self.sql = sql
        self.function_code = function_code
        self.parameters = parameters      # [results.Column]
        self.columns = columns            # [results.Column] of a query, else None
        self.table = table
        self.routing = None               # routing.TableRouting of the table, if any
        self.procedure = None             # (procedures.Procedure, arguments) of a CALL
        # The parameters whose values a parameter row carries (not the OUT ones).
        self.inputs = [p for p in parameters if p.mode != results.MODE_OUT]


class FailedRow:
    """A parameter row whose values do not fit their columns."""

    def __init__(self, error):
        self.error = error


def _sql_text(part):
    # CESU-8 writes a character beyond the BMP as two encoded surrogates.
    return values.from_cesu8(part.data)


def _after_row_lob_data(fields, pos):
    """The position after the LOB data that a row of several carries right
    behind its fields (each LOB's data where its descriptor says)."""
    for position, length in sorted((raw.position, raw.length) for _, raw in fields
                                   if isinstance(raw, values.LobField)
                                   and raw.options & OPT_DATA and raw.length > 0):
        if position == pos:
            pos += length
    return pos


def _value_error(exc):
    sqlstate = {314: "22003", values.VALUE_TOO_LARGE_CODE: "22001"}.get(exc.code, "22018")
    return SqlError(exc.code, sqlstate, str(exc))


class SqlService:
    """The statement, cursor and LOB requests of one session."""

    def __init__(self, session):
        self.session = session
        self.server = session.server
        self.config = session.config
        self.order = session.order
        self.statements = {}
        self.cursors = CursorRegistry()
        self.lobs = LobRegistry()
        self.dropped_statements = 0
        self.pending_commit = False
        # Locators of written LOBs whose last chunk has not come yet.
        self.unfinished_lobs = set()
        # (locators still to be finished, row counts) of an execute whose
        # counts wait for the end of its LOB data.
        self.deferred_counts = None
        # A procedure call that exchanges table chunks or stream rows with the client.
        self.driven = driven_tables.DrivenTables(self)

    @property
    def sql(self):
        return self.session.sql

    @property
    def data_format(self):
        return self.session.data_format

    # ------------------------------------------------------------ describing

    def table_types(self, table):
        """{column name (upper case): ColumnType} of a table's declared columns."""
        types = {}
        for name, declared in self.sql.table_columns(table) if table else []:
            column_type = sqltypes.parse(declared) or sqltypes.parse("NVARCHAR(5000)")
            types[name.upper()] = (name, column_type)
        return types

    def describe_parameters(self, sql):
        count = sqltext.marker_count(sql)
        table, targets = sqltext.marker_columns(sql)
        hints = sqltext.parameter_hints(sql)
        declared = self.table_types(table)
        ordered = list(declared.values())
        options = self.sql.column_options(table)
        parameters = []
        for i in range(count):
            target = targets[i] if i < len(targets) else None
            if target and target.startswith("#"):
                index = int(target[1:])
                name, column_type = ordered[index] if index < len(ordered) else (None, None)
            else:
                name, column_type = declared.get((target or "").upper(), (target, None))
            if i < len(hints):
                column_type = sqltypes.parse(hints[i]) or column_type
            nullable, identity = options.get((name or "").upper(), (True, False))
            parameters.append(results.Column(name, column_type or sqltypes.parse("NVARCHAR(5000)"),
                                             nullable=nullable, identity=identity))
        return table, parameters

    def describe_query(self, sql, settle=False):
        """The result columns of a query, from the declared types of the columns it
        reads; with `settle`, expressions take the type of a first row's value."""
        probe = sqltext.markers_as_null(sql).strip().rstrip(";")
        view = "keldor_probe_%s" % secrets.token_hex(4)
        # The statement text runs under the session's authorizer; only the
        # server's own catalog read may use PRAGMA.
        try:
            self.sql.conn.execute("CREATE TEMP VIEW %s AS %s" % (view, probe))
        except sqlite3.Error as exc:
            raise map_error(exc)
        try:
            info = self.sql.catalog("PRAGMA table_info(%s)" % view)
        finally:
            self.sql.conn.execute("DROP VIEW temp.%s" % view)
        table, _ = sqltext.marker_columns(sql)
        hints = sqltext.type_hints(sql)
        options = self.sql.column_options(table)
        columns = []
        for _, name, declared, *_ in info:
            column_type = sqltypes.parse(declared)
            origin = table if column_type else ""
            nullable, identity = options.get(name.upper(), (True, False)) if origin \
                else (True, False)
            if name.upper() in hints:
                column_type = sqltypes.parse(hints[name.upper()]) or column_type
            columns.append(results.Column(name, column_type, table=origin, nullable=nullable,
                                          identity=identity))
        if settle and any(c.type is None for c in columns):
            # Expressions have no declared type: a prepared query is described
            # by a first row of it (parameters as NULL), as its execution is.
            try:
                first = self.sql.conn.execute("SELECT * FROM (%s) LIMIT 1" % probe).fetchall()
            except sqlite3.Error:
                first = []
            columns = [self._settled(c, i, first) for i, c in enumerate(columns)]
        return columns

    def describe_call(self, sql):
        """(procedure, arguments, parameters) of a CALL text, or None for other texts."""
        try:
            found = procedures.parse_call(sql, self.sql)
        except procedures.ProcedureError as exc:
            raise SqlError(NOT_SUPPORTED_CODE, "42000", str(exc))
        if found is None:
            return None
        procedure, arguments = found
        modes = {procedures.IN: results.MODE_IN, procedures.OUT: results.MODE_OUT,
                 procedures.INOUT: results.MODE_INOUT}
        parameters = [results.Column(name, sqltypes.parse(declared), mode=modes[mode])
                      for (name, declared, mode), argument
                      in zip(procedure.parameters, arguments) if argument == "?"]
        return procedure, arguments, parameters

    def describe(self, sql):
        code = function_code_of(sql)
        table, parameters = self.describe_parameters(sql)
        columns = self.describe_query(sql, settle=True) if code in QUERY_CODES else None
        return code, table, parameters, columns

    # ------------------------------------------------------------ prepare and drop

    def prepare(self, segment):
        part = segment.find(PartKind.Command)
        if part is None:
            return self._error(FunctionCode.Nil, SqlError(NOT_SUPPORTED_CODE, "HY000",
                                                           "prepare without command part"))
        sql = _sql_text(part)
        if mdx.query_of(sql) is not None:
            return self._error(FunctionCode.Select, SqlError(mdx.REFUSAL_CODE, "HY000",
                                                             mdx.REFUSAL_TEXT))
        try:
            if function_code_of(sql) == FunctionCode.DDL:
                sql = self.server.routing.rewrite_ddl(sql)
            call = self.describe_call(sql)
            if function_code_of(sql) in DML_CODES:
                sql = sqltext.quote_decimal_literals(sql)
            if call is None:
                code, table, parameters, columns = self.describe(sql)
            else:
                code, table, parameters, columns = _call_code(call[0]), None, call[2], None
        except SqlError as exc:
            return self._error(function_code_of(sql), exc)
        statement_id = secrets.token_bytes(8)
        prepared = Prepared(statement_id, sql, code, parameters, columns, table)
        if call is not None:
            prepared.procedure = call[:2]
        prepared.routing = self.server.routing.for_table(table)
        self.statements[statement_id] = prepared
        self.server.count("statement_ids")
        parts = [Part(PartKind.StatementID, statement_id, 1)]
        if parameters:
            parts.append(results.parameter_metadata_part(parameters, self.data_format, self.order))
        if columns:
            parts.append(self._result_metadata(columns))
        parts += self.server.routing.prepare_parts(prepared, self.order)
        return replies.reply(code, parts)

    def drop_statement(self, segment):
        part = segment.find(PartKind.StatementID)
        if part is not None:
            for i in range(min(part.argument_count, len(part.data) // 8)):
                if self.statements.pop(bytes(part.data[8 * i:8 * i + 8]), None) is not None:
                    self.dropped_statements += 1
                    self.server.count("dropped_statements")
        return replies.reply(FunctionCode.Nil, [])

    # ------------------------------------------------------------ execute

    def execute(self, segment):
        part = segment.find(PartKind.StatementID)
        prepared = self.statements.get(bytes(part.data[:8])) if part is not None \
            and len(part.data) >= 8 else None
        if prepared is None:
            return self._error(FunctionCode.Nil, SqlError(
                UNKNOWN_STATEMENT_CODE, "HY000", "statement id unknown in this session"))
        if driven_tables.drives(prepared):
            return self.driven.execute(prepared, segment)
        try:
            rows, lob_fields = self._parameter_rows(prepared, segment.find(PartKind.Parameters))
        except (wire.WireError, values.ConversionError, struct.error) as exc:
            return self._error(prepared.function_code, SqlError(2, "HY000",
                                                                "bad parameters: %s" % exc))
        self.server.routing.log_execute(self.session, prepared, rows, segment)
        wrong_volume = self.server.routing.misrouted(self.session, prepared, rows, segment)
        if wrong_volume is not None:
            return self._misrouted(prepared, wrong_volume)
        if prepared.procedure is not None:
            if rows and isinstance(rows[0], FailedRow):
                return self._error(prepared.function_code, rows[0].error)
            return self._call(prepared.procedure, prepared.inputs, rows[0] if rows else [], segment)
        if prepared.function_code in QUERY_CODES or prepared.columns is not None:
            if rows and isinstance(rows[0], FailedRow):
                return self._error(prepared.function_code, rows[0].error)
            return self._query(prepared.sql, prepared.columns, rows[0] if rows else [],
                               segment, with_metadata=False)
        return self._run_rows(prepared, rows, lob_fields, segment)

    def _parameter_rows(self, prepared, part):
        """[[stored value per parameter]] of every row, and the unfinished LOBs
        as [(row, parameter index, LOB source code, written bytes)]."""
        nparams = len(prepared.inputs)
        if nparams == 0:
            count = part.argument_count if part is not None else 1
            return [[] for _ in range(max(count, 1))], []
        if part is None:
            raise wire.WireError("execute without parameters part")
        rows, unfinished, pos = [], [], 0
        converters = [values.parameter_converter(p.type) for p in prepared.inputs]
        data = bytes(part.data)
        for r in range(part.argument_count):
            fields, pos = values.read_parameter_row(data, pos, nparams)
            pos = _after_row_lob_data(fields, pos)
            try:
                rows.append(self._parameter_row(prepared, data, r, fields, unfinished,
                                                converters))
            except values.ConversionError as exc:
                rows.append(FailedRow(_value_error(exc)))
        return rows, unfinished

    def _parameter_row(self, prepared, data, r, fields, unfinished, converters):
        row = []
        for i, (code, raw) in enumerate(fields):
            if isinstance(raw, values.LobField):
                column = prepared.inputs[i]
                value, finished = self._lob_parameter(data, raw)
                if not finished:
                    # The row gets the data once the LOB is complete enough.
                    unfinished.append((r, i, raw.code, value))
                    value = b""
                elif value and column.type.storage == "blob" and source_of(column.type.code) != SOURCE_BLOB:
                    # The column says what the LOB holds (a BLOB parameter
                    # may come with a CLOB's code): a column kept as bytes
                    # but read as text (BINTEXT) takes CESU-8 only.
                    values.to_storage(value, sqltypes.parse("NCLOB"))
                row.append(None if value is None else values.to_storage(value, column.type))
                continue
            row.append(converters[i](code, raw))
        return row

    def _lob_parameter(self, data, field):
        """(included bytes, finished) of a LOB parameter; None for a NULL LOB."""
        if field.options & OPT_NULL:
            return None, True
        chunk = b""
        if field.options & OPT_DATA:
            if field.position + field.length > len(data):
                raise wire.WireError("LOB data beyond the parameters part")
            chunk = bytes(data[field.position:field.position + field.length])
        return chunk, bool(field.options & OPT_LAST)

    def _count_only(self, prepared, rows):
        """An insert into a count-only table: every whole row counts as inserted."""
        counts = [ROW_FAILED if isinstance(row, FailedRow) else 1 for row in rows]
        self.server.count_table_rows(prepared.table, counts.count(1))
        self.server.count_rows(self.session.port_index, len(rows))
        return replies.reply(prepared.function_code, [
            Part(PartKind.RowsAffected, wire.encode_int32s(counts, self.order), len(counts))])

    def _run_rows(self, prepared, rows, unfinished, segment):
        """Runs a DML or DDL statement once per parameter row, each row under a savepoint."""
        if prepared.function_code == FunctionCode.Insert and prepared.table and \
                prepared.table.upper() in self.config.count_only_tables:
            return self._count_only(prepared, rows)
        started = time.monotonic()
        conn = self.sql.conn
        counts, errors, flags = [], [], {}
        rowids = {}
        try:
            if not conn.in_transaction:
                conn.execute("BEGIN")
        except sqlite3.Error as exc:
            return self._error(prepared.function_code, map_error(exc))
        bulk = self._insert_all(prepared, rows, unfinished)
        # Rows whose LOB data goes on in WriteLOB requests: the data must find
        # the rows the statement wrote, every row an UPDATE changed included.
        lob_rows = {row for row, _, _, _ in unfinished}
        for index, row in enumerate(rows if bulk is None else []):
            if isinstance(row, FailedRow):
                counts.append(ROW_FAILED)
                errors.append((index + 1, row.error))
                continue
            try:
                conn.execute("SAVEPOINT keldor_row")
                if index in lob_rows and prepared.function_code != FunctionCode.Insert:
                    cur = conn.execute(_returning_rowid(prepared.sql), row)
                    rowids[index] = [r[0] for r in cur.fetchall()]
                    counts.append(len(rowids[index]))
                else:
                    cur = conn.execute(prepared.sql, row)
                    counts.append(cur.rowcount if cur.rowcount >= 0 else ROWS_NOT_COUNTED)
                    rowids[index] = [cur.lastrowid]
                cur.close()
                conn.execute("RELEASE keldor_row")
            except (sqlite3.Error, OverflowError, ValueError) as exc:
                conn.execute("ROLLBACK TO keldor_row")
                conn.execute("RELEASE keldor_row")
                counts.append(ROW_FAILED)
                error = map_error(exc) if isinstance(exc, sqlite3.Error) else \
                    SqlError(2, "HY000", str(exc))
                errors.append((index + 1, error))
        if bulk is not None:
            counts = bulk
        locators = self._open_written_lobs(prepared, unfinished, rowids, counts)
        if segment.commit_immediately and not locators:
            flags.update(self._commit_now())
        elif segment.commit_immediately:
            self.pending_commit = True
        elif not self.sql.write_started:
            self.sql.write_started = True
            flags[TransactionFlag.WriteTransactionStarted] = True
        if locators and self.config.lob_counts_after_data:
            # The rows count once their LOB data is complete (write_lob).
            self.deferred_counts = (set(locators), counts)
            parts = [Part(PartKind.RowsAffected, b"", 0)]
        else:
            parts = [Part(PartKind.RowsAffected, wire.encode_int32s(counts, self.order),
                          len(counts))]
        if locators:
            parts.append(Part(PartKind.WriteLOBReply, b"".join(locators), len(locators)))
        if flags:
            parts.append(replies.options_part(PartKind.TransactionFlags, [
                (k, TypeCode.BOOLEAN, v) for k, v in sorted(flags.items())], self.order))
        parts.append(self._statement_context(started))
        self.server.count_rows(self.session.port_index, len(rows))
        if errors:
            data = b"".join(wire.encode_error(e.code, e.text, sqlstate=e.sqlstate,
                                              position=row, order=self.order)
                            for row, e in errors)
            parts.insert(0, Part(PartKind.Error, data, len(errors)))
            return wire.Packet([wire.Segment(wire.SegmentKind.Error, parts,
                                             function_code=prepared.function_code)])
        return replies.reply(prepared.function_code, parts)

    def _insert_all(self, prepared, rows, unfinished):
        """The counts of a large insert run as one statement over all its rows,
        or None when the rows go one by one (a failing row, LOB data to come,
        or a statement that does not insert one row per parameter row)."""
        if prepared.function_code != FunctionCode.Insert or len(rows) < BULK_ROWS or \
                unfinished or any(isinstance(row, FailedRow) for row in rows):
            return None
        conn = self.sql.conn
        conn.execute("SAVEPOINT keldor_bulk")
        try:
            cur = conn.executemany(prepared.sql, rows)
            inserted = cur.rowcount
            cur.close()
        except (sqlite3.Error, OverflowError, ValueError):
            inserted = -1
        if inserted != len(rows):
            conn.execute("ROLLBACK TO keldor_bulk")
            conn.execute("RELEASE keldor_bulk")
            return None
        conn.execute("RELEASE keldor_bulk")
        return [1] * len(rows)

    def _open_written_lobs(self, prepared, unfinished, rowids, counts):
        """Locators for LOB parameters whose data goes on in WriteLOB requests."""
        locators = []
        table = prepared.table
        for row, index, code, written in unfinished:
            if counts[row] == ROW_FAILED:
                continue
            column = prepared.parameters[index]
            # The column says what the LOB holds: a client may describe a
            # BLOB parameter with a character LOB's code.
            kind = column.type.code if column.type.code in sqltypes.LOB_CODES else code
            lob = self.lobs.add(kind, "" if column.type.storage in ("clob", "text") else b"",
                                None, self.config.clob_code_points)
            lob.write_target = (table, column.name, column.type, rowids.get(row, []))
            lob.pending = [written]
            self._store_pending(lob, last=False)
            locators.append(lob.locator)
            self.unfinished_lobs.add(lob.locator)
            self.server.count("locators")
        return locators

    def _store_written(self, lob, chunk, last):
        """Collects the written bytes of a LOB; with the last chunk they become
        its value and are stored in its rows.  Storing the grown value again
        for every chunk would copy it once per request."""
        lob.pending.append(chunk)
        if last:
            self._store_pending(lob, last=True)

    def _store_pending(self, lob, last):
        """Appends the whole characters (all bytes of a binary LOB) collected so
        far to a LOB's value and stores it in its rows; a character cut at the
        end of the data waits for its rest unless this is the last chunk."""
        if lob.is_character:
            data = b"".join(lob.pending)
            keep = _incomplete_tail(data) if not last else 0
            try:
                text = values.from_cesu8(data[:len(data) - keep])
            except UnicodeDecodeError as exc:
                # Bytes that are no CESU-8 wait for the last chunk, whose
                # write-LOB request is refused with a conversion error.
                if not last:
                    return
                raise values.ConversionError("text that is no CESU-8: %s" % exc) from None
            lob.pending = [data[len(data) - keep:]] if keep else []
            value = lob.value + text
        else:
            # One join: the value is not copied again to append the chunks.
            value = b"".join([lob.value] + lob.pending)
            lob.pending = []
        lob.set_value(value)
        table, column, column_type, written_rows = lob.write_target
        if isinstance(value, str) and column_type is not None and column_type.storage == "blob":
            # A text written into a column kept as bytes (BINTEXT) is kept as
            # its parameter is: CESU-8.
            value = values.cesu8(value)
        if table and column:
            for rowid in written_rows:
                self._store_lob_value(table, column, rowid, value)

    def _store_lob_value(self, table, column, rowid, value):
        """Stores a written LOB value in one row.  A large binary value goes
        through SQLite's blob I/O: binding it to an UPDATE would copy it
        twice more inside SQLite."""
        conn = self.sql.conn
        if isinstance(value, bytes) and len(value) >= BLOB_IO_SIZE:
            cur = conn.execute("UPDATE %s SET %s = zeroblob(?) WHERE rowid = ?"
                               % (quote(table), quote(column)), (len(value), rowid))
            if cur.rowcount != 1:
                return
            with conn.blobopen(table, column, rowid) as blob:
                blob.write(value)
            return
        conn.execute("UPDATE %s SET %s = ? WHERE rowid = ?"
                     % (quote(table), quote(column)), (value, rowid))

    def store_unfinished_lobs(self):
        """Stores what the LOBs still being written have received, before any
        other request can read their rows or end their transaction."""
        for locator in self.unfinished_lobs:
            try:
                lob = self.lobs.get(locator)
            except LobError:
                continue
            if any(lob.pending):
                try:
                    self._store_pending(lob, last=False)
                except UnicodeError:
                    # Text that is no CESU-8 so far: the row keeps what it
                    # has, and the write that ends the LOB reports it.
                    continue

    def _commit_now(self):
        outcome = self.sql.commit()
        self.transaction_ended()
        return outcome.flags

    def _misrouted(self, prepared, volume):
        parts = self.server.routing.prepare_parts(prepared, self.order)
        error = SqlError(2, "HY000", "statement executed on volume %d, row belongs to another"
                         % volume)
        return replies.error(prepared.function_code, error.code, error.text, self.order,
                             sqlstate=error.sqlstate, extra=parts)

    # ------------------------------------------------------------ procedures

    def execute_direct_call(self, segment, sql):
        try:
            call = self.describe_call(sql)
            if call is None:
                raise SqlError(257, "42000", "CALL needs a procedure name and its arguments")
        except SqlError as exc:
            return self._error(FunctionCode.DBProcedureCall, exc)
        procedure, arguments, _ = call
        if any(sqltypes.parse(declared).code in (driven_tables.ITAB_CODE,
                                                 driven_tables.STREAM_CODE)
               for _, declared, _ in procedure.parameters):
            return self._error(FunctionCode.DBProcedureCall, SqlError(
                NOT_SUPPORTED_CODE, "42000", "a table or stream parameter needs a prepared call"))
        return self._call((procedure, arguments), [], [], segment)

    def _call(self, call, inputs, row, segment):
        """Runs a procedure: output parameters (41) with their hash (72, key 3),
        then per result set its id, metadata, rows, options (69) and workload
        replay context (72, key 1)."""
        started = time.monotonic()
        procedure, arguments = call
        code = _call_code(procedure)
        given = iter(row)
        ins, out_columns = [], []
        for (name, declared, mode), argument in zip(procedure.parameters, arguments):
            column_type = sqltypes.parse(declared)
            if mode != procedures.IN:
                out_columns.append(results.Column(name, column_type))
            if mode == procedures.OUT:
                continue
            # A parameter row holds stored values already; a literal is stored first.
            stored = next(given, None) if argument == "?" else argument
            try:
                if argument != "?":
                    stored = values.to_storage(stored, column_type)
                ins.append(values.from_storage(stored, column_type))
                values.check_length(ins[-1], column_type)
            except values.ConversionError as exc:
                return self._error(code, _value_error(exc))
        outs, result_sets = procedure.body(*ins)
        table_sets = []
        try:
            outs = [self._output_value(column.type, value, table_sets)
                    for column, value in zip(out_columns, outs)]
        except values.ConversionError as exc:
            return self._error(code, _value_error(exc))
        parts = []
        if out_columns:
            try:
                data = results.encode_output_row(out_columns, outs, self.data_format,
                                                 lambda code, value: self.lobs.descriptor(
                                                     code, value, None, self.config.lob_inline,
                                                     self.config.clob_code_points))
            except values.ConversionError as exc:
                return self._error(code, _value_error(exc))
            parts.append(Part(PartKind.OutputParameters, data, 1))
            parts.append(_workload_replay(3, data, self.order))
        for cursor in table_sets:
            parts += self._result_set_parts(cursor, segment)
        for declared_columns, rows in result_sets:
            parts += self._result_set_parts(self._open_rows(declared_columns, rows), segment)
        parts.append(self._statement_context(started))
        return replies.reply(code, parts)

    def _output_value(self, column_type, value, table_sets):
        """An output value in the form of its declared type; a TABLE value
        (columns, rows) becomes a result set whose id is the value."""
        if column_type.code == 45:
            if value is None:
                return None
            cursor = self._open_rows(*value)
            table_sets.append(cursor)
            return cursor.id
        if isinstance(value, decimal.Decimal) and value.is_infinite():
            return value
        if isinstance(value, float) and column_type.storage == "float":
            # NaN, -0.0 and the infinities travel as they are.
            return value
        if value is values.EMPTY and column_type.storage in ("date", "time", "timestamp"):
            return value
        return values.from_storage(values.to_storage(value, column_type), column_type)

    def _open_rows(self, declared_columns, rows):
        columns = [results.Column(name, sqltypes.parse(declared))
                   for name, declared in declared_columns]
        cursor = self.cursors.open(columns, rows)
        cursor.row_slot = self._row_slot(columns, cursor.id)
        self.server.count("cursors")
        return cursor

    def _result_set_parts(self, cursor, segment):
        rows_part = self._rows_part(cursor, 0, min(self._fetch_size(segment), len(cursor.rows)))
        return [Part(PartKind.ResultSetID, cursor.id, 1),
                self._result_metadata(cursor.columns),
                rows_part,
                replies.options_part(PartKind.ResultSetOption, [
                    (1, TypeCode.BIGINT, 0), (2, TypeCode.BIGINT, int(time.time()))],
                    self.order),
                _workload_replay(1, rows_part.data, self.order)]

    # ------------------------------------------------------------ queries

    def execute_direct_query(self, segment, sql):
        try:
            columns = self.describe_query(sql)
        except SqlError as exc:
            return self._error(FunctionCode.Select, exc)
        return self._query(sql, columns, [], segment, with_metadata=True)

    def _query(self, sql, columns, params, segment, with_metadata):
        started = time.monotonic()
        try:
            cur = self.sql.conn.execute(sql, params)
            stored = cur.fetchall()
            cur.close()
        except sqlite3.Error as exc:
            return self._error(FunctionCode.Select, map_error(exc))
        columns = [self._settled(c, i, stored) for i, c in enumerate(columns)]
        readers = [values.storage_reader(c.type) for c in columns]
        try:
            rows = [[read(v) for read, v in zip(readers, row)] for row in stored]
        except values.ConversionError as exc:
            return self._error(FunctionCode.Select, _value_error(exc))
        has_lobs = any(c.type.is_lob for c in columns)
        cursor = self.cursors.open(columns, rows,
                                   holdable=bool(segment.command_options & HOLD_CURSORS_OVER_COMMIT),
                                   scrollable=bool(segment.command_options & SCROLL_INSENSITIVE),
                                   has_lobs=has_lobs)
        cursor.row_slot = self._row_slot(columns, cursor.id)
        self.server.count("cursors")
        count = self._fetch_size(segment)
        parts = [Part(PartKind.ResultSetID, cursor.id, 1)]
        if with_metadata:
            parts.append(self._result_metadata(columns))
        try:
            rows_part = self._rows_part(cursor, 0, min(count, len(rows)))
        except values.ConversionError as exc:
            self._close_cursor(cursor.id)
            return self._error(FunctionCode.Select, _value_error(exc))
        parts.append(rows_part)
        parts.append(self._statement_context(started))
        parts.append(_workload_replay(1, rows_part.data, self.order))
        return replies.reply(FunctionCode.Select, parts)

    def _settled(self, column, index, stored):
        """A column with a type: its declared one, else that of its first non-NULL value."""
        if column.type is not None:
            return column
        first = next((row[index] for row in stored if row[index] is not None), None)
        return results.Column(column.name, sqltypes.of_value(first), column.table)

    def _fetch_size(self, segment):
        part = segment.find(PartKind.FetchSize)
        if part is not None and len(part.data) >= 4:
            size = struct.unpack_from(self.order + "i", part.data, 0)[0]
            if size > 0:
                return size
        return self.config.fetch_size

    def _rows_part(self, cursor, start, count):
        """Part 5 (or 66, row-slot records, when the client asked for them) with up
        to `count` rows from `start`, cut at the reply size limit."""

        def descriptor(code, value):
            return self.lobs.descriptor(code, value, cursor.id, self.config.lob_inline,
                                        self.config.clob_code_points)

        def encode_rows(encode):
            encoded, size = [], 0
            position = cursor.position
            try:
                for row in cursor.take(start, count):
                    data = encode(row)
                    if encoded and size + len(data) > self.config.max_rows_bytes:
                        break
                    encoded.append(data)
                    size += len(data)
            except values.ConversionError:
                # A value its wire form cannot hold: the request fails and
                # its rows stay where they were, not skipped.
                cursor.position = position
                raise
            return encoded

        encoded, kind = None, PartKind.ResultSet
        if cursor.row_slot is not None:
            try:
                encoded, kind = encode_rows(cursor.row_slot.encode), PartKind.RowSlotImageResultSet
            except row_slot.TooLong:
                # Values too long for one group's offsets: these rows go row-wise.
                encoded, kind = None, PartKind.ResultSet
        if encoded is None:
            encoded = encode_rows(results.row_encoder(cursor.columns, self.data_format,
                                                      descriptor))
        if len(encoded) < count:
            cursor.position = start + len(encoded)
        last = not encoded or cursor.position >= len(cursor.rows)
        closed = last and self.config.close_on_last and not cursor.has_lobs \
            and not cursor.scrollable
        if closed:
            self.cursors.close(cursor.id)
        part = results.result_set_part(encoded, last, closed, kind)

        def unsend(count):
            # A fault left rows out of the reply: they are still to come.
            cursor.position -= count
            self.cursors.reopen(cursor)

        part.unsend = unsend
        return part

    # ------------------------------------------------------------ fetch and close

    def fetch(self, segment):
        started = time.monotonic()
        mtype = segment.message_type
        part = segment.find(PartKind.ResultSetID)
        try:
            if part is None or len(part.data) < 8:
                raise FetchError("fetch without result set id")
            cursor = self.cursors.get(part.data[:8])
            offset = None
            options = segment.find(PartKind.FetchOptions)
            if options is not None:
                opts = wire.options_dict(wire.decode_options(options.data, options.argument_count,
                                                             self.order))
                offset = opts.get(1)
            start, count = cursor.window(mtype, self._fetch_size(segment), offset)
        except FetchError as exc:
            return self._error(FunctionCode.Fetch, SqlError(2, "HY000", str(exc)))
        # Like the execute reply, a fetch reply reports its processing time
        # and the hash of the rows it carries.
        try:
            rows_part = self._rows_part(cursor, start, count)
        except values.ConversionError as exc:
            return self._error(FunctionCode.Fetch, _value_error(exc))
        parts = [rows_part, self._statement_context(started),
                 _workload_replay(1, rows_part.data, self.order)]
        if mtype == MessageType.FetchLastWithRowNo and rows_part.argument_count:
            # The last row's 1-based number, in the form a fetch request gives a position.
            parts.append(replies.options_part(PartKind.FetchOptions, [
                (ROW_NUMBER_OPTION, TypeCode.BIGINT, start + 1)], self.order))
        return replies.reply(FunctionCode.Fetch, parts)

    def close_result_set(self, segment):
        part = segment.find(PartKind.ResultSetID)
        if part is not None:
            for i in range(min(part.argument_count, len(part.data) // 8)):
                self._close_cursor(bytes(part.data[8 * i:8 * i + 8]))
        return replies.reply(FunctionCode.CloseCursor, [])

    def _close_cursor(self, result_set_id):
        """Closes a result set with the LOBs it handed out."""
        if self.cursors.close(result_set_id):
            self.lobs.drop_owner(result_set_id)

    def transaction_ended(self):
        """A commit or rollback ends the cursors not held over commit and the written LOBs."""
        for result_set_id in self.cursors.close_at_commit():
            self.lobs.drop_owner(result_set_id)
        self.lobs.drop_transaction()
        self.pending_commit = False
        self.deferred_counts = None
        self.unfinished_lobs = set()

    # ------------------------------------------------------------ LOBs

    def read_lob(self, segment):
        part = segment.find(PartKind.ReadLOBRequest)
        try:
            if part is None:
                raise LobError("read-LOB request without its part")
            entries = []
            for locator, offset, length in wire.decode_read_lob_requests(
                    part.data, part.argument_count, self.order):
                lob = self.lobs.get(locator)
                chunk, last = lob.piece(offset - 1, length)
                entries.append((locator, OPT_DATA | (OPT_LAST if last else 0), chunk))
        except LobError as exc:
            return self._error(FunctionCode.ReadLOB, SqlError(2, "HY000", str(exc)))
        return replies.reply(FunctionCode.ReadLOB, [Part(
            PartKind.ReadLOBReply, wire.encode_read_lob_reply(entries, self.order), len(entries))])

    def find_lob(self, segment):
        part = segment.find(PartKind.FindLOBRequest)
        try:
            if part is None:
                raise LobError("find-LOB request without its part")
            locator, start, pattern = wire.decode_find_lob_request(part.data, self.order)
            found = self.lobs.get(locator).find(pattern, start)
        except (LobError, wire.WireError) as exc:
            return self._error(FunctionCode.FindLOB, SqlError(2, "HY000", str(exc)))
        return replies.reply(FunctionCode.FindLOB, [
            Part(PartKind.FindLOBReply, wire.encode_int64s([found], self.order), 1)])

    def write_lob(self, segment):
        part = segment.find(PartKind.WriteLOBRequest)
        written = []
        try:
            if part is None:
                raise LobError("write-LOB request without its part")
            for locator, options, _, chunk in wire.decode_write_lob_requests(
                    part.data, part.argument_count, self.order):
                lob = self.lobs.get(locator)
                if lob.write_target is None:
                    # A LOB of a result row is read, never written.
                    raise LobError("LOB locator %s is not being written" % bytes(locator).hex())
                self._store_written(lob, chunk, last=bool(options & OPT_LAST))
                written.append(bytes(locator))
                if options & OPT_LAST:
                    self.unfinished_lobs.discard(bytes(locator))
        except (LobError, wire.WireError, sqlite3.Error) as exc:
            return self._error(FunctionCode.WriteLOB, SqlError(2, "HY000", str(exc)))
        except values.ConversionError as exc:
            return self._error(FunctionCode.WriteLOB, _value_error(exc))
        except UnicodeDecodeError as exc:
            # Refused as a character parameter of the same bytes is.
            return self._error(FunctionCode.WriteLOB, SqlError(2, "HY000", "text that is no CESU-8: %s" % exc))
        except UnicodeEncodeError as exc:
            # A lone surrogate, which SQLite's text cannot hold.
            return self._error(FunctionCode.WriteLOB, SqlError(2, "HY000", str(exc)))
        parts = [Part(PartKind.WriteLOBReply, b"".join(written), len(written))]
        counts = self._counts_after_data(part)
        if counts is not None:
            parts.insert(0, Part(PartKind.RowsAffected, wire.encode_int32s(counts, self.order),
                                 len(counts)))
        # An auto-committed execute commits once all of its LOBs are complete,
        # not at the first request whose own entries all end a LOB.
        if self.pending_commit and segment.commit_immediately and not self.unfinished_lobs:
            flags = self._commit_now()
            parts.append(replies.options_part(PartKind.TransactionFlags, [
                (k, TypeCode.BOOLEAN, v) for k, v in sorted(flags.items())], self.order))
        return replies.reply(FunctionCode.WriteLOB, parts)

    def _counts_after_data(self, part):
        """The deferred row counts once this request finished the last of their LOBs."""
        if self.deferred_counts is None:
            return None
        waiting, counts = self.deferred_counts
        for locator, options, _, _ in wire.decode_write_lob_requests(
                part.data, part.argument_count, self.order):
            if options & OPT_LAST:
                waiting.discard(bytes(locator))
        if waiting:
            return None
        self.deferred_counts = None
        return counts

    # ------------------------------------------------------------ helpers

    def _row_slot(self, columns, result_set_id=None):
        """The row-slot layout of a result, when the client asked for that layout
        and its columns allow it; else None.  LOB values get locators of the
        result set `result_set_id`."""
        layout = row_slot.RowSlotLayout.for_columns(columns, self.data_format,
                                                    self.session.row_slot_types,
                                                    self.config.row_slot_lobs)
        if layout is not None:
            layout.lob_descriptor = lambda code, value: self.lobs.descriptor(
                code, value, result_set_id, self.config.lob_inline, self.config.clob_code_points)
        return layout

    def _result_metadata(self, columns):
        """Part 48; with the row-slot layout, each column's field offset in the record."""
        layout = self._row_slot(columns)
        return results.result_metadata_part(columns, self.data_format, self.order,
                                            layout.offsets if layout else None)

    def _statement_context(self, started):
        return replies.options_part(PartKind.StatementContext, [
            (wire.StatementContext.ServerProcessingTime, TypeCode.BIGINT,
             int((time.monotonic() - started) * 1e6))], self.order)

    def _error(self, function_code, error):
        return replies.error(function_code, error.code, error.text, self.order,
                             sqlstate=error.sqlstate)


def _call_code(procedure):
    if procedure.has_results:
        return FunctionCode.DBProcedureCallWithResultSet
    return FunctionCode.DBProcedureCall


def _returning_rowid(sql):
    """A DML text that also returns the rowids of the rows it wrote (on a line
    of its own, so a trailing comment cannot swallow it)."""
    return sql.rstrip().rstrip(";") + "\nRETURNING rowid"


def _workload_replay(key, data, order):
    """Part 72 with one row: a hash as text (key 1 of result rows, key 3 of
    output parameters), a STRING option that the client keeps as it came."""
    digest = hashlib.sha256(data).hexdigest()[:32]
    return Part(PartKind.WorkloadReplayContext,
                wire.encode_multiline([[(key, TypeCode.STRING, digest)]], order), 1)


def _incomplete_tail(data):
    """Bytes at the end of CESU-8 data that do not yet make a whole character:
    a cut sequence, and before it a high surrogate still waiting for its low half."""
    n = len(data)
    back = 0
    while back < min(3, n) and (data[n - 1 - back] & 0xC0) == 0x80:
        back += 1
    tail = 0
    if back < n:
        lead = data[n - 1 - back]
        need = 2 if 0xC0 <= lead < 0xE0 else (3 if lead >= 0xE0 else 1)
        if back + 1 < need:
            tail = back + 1
    end = n - tail
    if end >= 3 and data[end - 3] == 0xED and 0xA0 <= data[end - 2] <= 0xAF:
        tail += 3
    return tail
