"""One client session of the test server: handshake, logon, requests, faults.

A Session runs in its own thread from accept to close.  It reads one
framed request at a time, logs it, lets a fault claimed for it act, and
sends the reply that replies.py builds, its error texts in the form of
the client's texts (text_form.py).  Statements with parameters,
queries, procedures, fetches and LOB requests go to the session's
SqlService (statements.py); reply_faults.py may change a reply last.
"""

import socket
import traceback

import distributed
import faults
import handshake
import logon
import mdx
import replies
import row_slot
import reply_faults
import sqlengine
import sqltext
import statements
import table_transfer
import text_form
import wire
from wire import FunctionCode, MessageType, PartKind, WireError

NOT_SUPPORTED_CODE = 7
REQUEST_TOO_LARGE_CODE = 2
UNKNOWN_DATABASE_CODE = 4
MAX_LOGON_FAILURES = 3


class CloseSession(Exception):
    pass


class Session:
    """One client connection: handshake, logon, requests, faults."""

    def __init__(self, server, conn, number, port_index):
        self.server = server
        self.conn = conn
        self.number = number
        self.port_index = port_index
        self.config = server.config
        self.order = "<"
        self.session_id = 0
        self.logged_on = False
        self.logon_failures = 0
        self.conversation = None
        self.sql = None
        self.statements = None
        self.tables = None
        self.data_format = 1
        # The client's texts are CESU-8 (see text_form); its error texts too.
        self.texts_in_cesu8 = False
        # Type codes the client takes in row-slot results (connect option 33).
        self.row_slot_types = frozenset()
        self.faults = faults.SessionFaults(server.faults.claim(port_index))
        self.requests = 0
        self.requests_read = 0

    def user_text(self):
        user = self.conversation.user if self.conversation else None
        return user.decode("utf-8", "replace") if user else None

    def held(self):
        """What this session holds open, for the server's counters."""
        service = self.statements
        if service is None:
            return {}
        return {"open_cursors": len(service.cursors), "open_locators": len(service.lobs),
                "open_statements": len(service.statements)}

    def add_fault(self, fault):
        """Attaches a fault to this running session (from the control thread)."""
        if self.faults.attach(fault, self.requests_read):
            self._record_fault("close_before_read", self.requests_read + 1)
            self.shutdown()

    def shutdown(self):
        try:
            self.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # ------------------------------------------------------------ main loop

    def run(self):
        self.server.record(self, "event", event="accept")
        reason = "closed"
        try:
            self._fault_before_read(0)
            self.conn.settimeout(min(self.config.idle_timeout, 10.0))
            first = handshake.recv_exact(self.conn, handshake.INIT_REQUEST_SIZE)
            self.order = handshake.parse_init_request(first)
            self.conn.sendall(handshake.build_init_reply(self.order))
            self.server.record(self, "event", event="handshake",
                               byte_order="little" if self.order == "<" else "big")
            while not self.server.stopping.is_set():
                self.requests += 1
                self._fault_before_read(self.requests)
                self.conn.settimeout(self.config.idle_timeout)
                try:
                    raw = handshake.read_message(self.conn, self.order,
                                                 lambda: self.config.max_request)
                except handshake.RequestTooLarge as exc:
                    self._refuse_too_large(exc)
                    continue
                self.requests_read = self.requests
                packet = wire.decode_request(raw, self.order)
                self.server.record(self, "request", number=self.requests,
                                   request=self._describe(packet))
                self._serve(packet)
        except CloseSession as exc:
            reason = str(exc)
        except handshake.ConnectionClosed as exc:
            reason = "connection: " + str(exc)
        except WireError as exc:
            reason = "invalid message: " + str(exc)
        except OSError as exc:
            reason = "socket: " + str(exc)
        except Exception as exc:  # a fault of the server itself: end the session, keep serving
            reason = "internal error: %r" % (exc,)
            traceback.print_exc()
        finally:
            if self.sql is not None:
                self.sql.close()
            try:
                self.conn.close()
            except OSError:
                pass
            self.server.record(self, "event", event="close", reason=reason)
            self.server.session_ended(self)

    def _describe(self, packet):
        """The log form of a request; logon payloads are split into parameters."""
        described = wire.describe_packet(packet, self.order)
        for seg, seg_log in zip(packet.segments, described["segments"]):
            for part, part_log in zip(seg.parts, seg_log["parts"]):
                if part.kind == PartKind.Authentication:
                    try:
                        params = logon.decode_payload(part.data)
                    except logon.PayloadError:
                        continue
                    part_log["params"] = [wire.jsonable(p) for p in params]
        return described

    # ------------------------------------------------------------ faults

    def _record_fault(self, action, request_number):
        self.server.record(self, "event", event="fault", action=action,
                           request=request_number)

    def _fault_before_read(self, request_number):
        if self.faults.before_read(request_number):
            self._record_fault("close_before_read", request_number)
            raise CloseSession("fault: close before read")

    # ------------------------------------------------------------ dispatch

    def _serve(self, packet):
        segment = packet.segments[0] if packet.segments else None
        mtype = segment.message_type if segment else -1
        fault = self.faults.after_read(self.requests, mtype)
        if fault:
            self._record_fault(fault["action"], self.requests)
            if fault["action"] == "close_after_read":
                raise CloseSession("fault: close after read")
        for request_segment in packet.segments:
            command = request_segment.find(PartKind.Command)
            if command is not None:
                self.texts_in_cesu8 = text_form.command_form(command.data, self.texts_in_cesu8)
        close = False
        if self.statements is not None and mtype != MessageType.WriteLOB:
            # Written LOB data waits for its last chunk; anything else may read it.
            self.statements.store_unfinished_lobs()
        if segment is None:
            reply, close = self._error(0, NOT_SUPPORTED_CODE, "request without segment"), True
        elif mtype == MessageType.BatchPrepare and self.logged_on \
                and packet.session_id == self.session_id:
            reply = self._batch_prepare(packet)
        else:
            reply, close = self._dispatch(packet, segment)
        reply.packet_count = packet.packet_count
        reply.session_id = self.session_id
        self._send(reply, fault)
        if close:
            raise CloseSession("session ended")

    def _dispatch(self, packet, segment):
        mtype = segment.message_type
        if mtype == MessageType.DBConnectInfo:
            return self._db_connect_info(segment), False
        if mtype == MessageType.Authenticate:
            return self._authenticate(segment)
        if mtype == MessageType.Connect:
            return self._connect(segment)
        if not self.logged_on:
            return self._error(0, logon.AUTH_FAILED_CODE, "session is not logged on",
                               sqlstate=logon.AUTH_FAILED_SQLSTATE), True
        if packet.session_id != self.session_id:
            return self._error(0, logon.AUTH_FAILED_CODE,
                               "request carries another session id",
                               sqlstate=logon.AUTH_FAILED_SQLSTATE), False
        if mtype == MessageType.ExecuteDirect:
            return self._execute_direct(segment), False
        if mtype == MessageType.Commit:
            outcome = self.sql.commit()
            self.statements.transaction_ended()
            return replies.outcome_reply(outcome, self.order), False
        if mtype == MessageType.Rollback:
            outcome = self.sql.rollback()
            self.statements.transaction_ended()
            return replies.outcome_reply(outcome, self.order), False
        if mtype == MessageType.Disconnect:
            self.sql.rollback()
            return replies.reply(FunctionCode.Disconnect, []), True
        handler = self._statement_handlers().get(mtype)
        if handler is not None:
            return handler(segment), False
        return self._error(0, NOT_SUPPORTED_CODE,
                           "message type %d not supported by the test server" % mtype), False

    def _batch_prepare(self, packet):
        """One reply segment per request segment: a prepare for a text in a
        part 62, a direct execution for a text in a part 63."""
        segments = []
        for segment in packet.segments:
            text = segment.find(PartKind.Batch_Prepare)
            handler = self.statements.prepare
            if text is None:
                text = segment.find(PartKind.Batch_Execute)
                handler = self._execute_direct
            if text is None or segment.message_type != MessageType.BatchPrepare:
                reply = self._error(0, NOT_SUPPORTED_CODE, "batch segment without a text part")
            else:
                command = wire.Segment(segment.kind, [wire.Part(PartKind.Command, text.data, 1)],
                                       segment.message_type, segment.commit_immediately,
                                       segment.command_options)
                reply = handler(command)
            segments += reply.segments
        return wire.Packet(segments)

    def _statement_handlers(self):
        service = self.statements
        return {
            MessageType.Prepare: service.prepare,
            MessageType.Execute: service.execute,
            MessageType.DropStatementID: service.drop_statement,
            MessageType.FetchNext: service.fetch,
            MessageType.FetchAbsolute: service.fetch,
            MessageType.FetchRelative: service.fetch,
            MessageType.FetchFirst: service.fetch,
            MessageType.FetchLast: service.fetch,
            MessageType.FetchLastWithRowNo: service.fetch,
            MessageType.CloseResultSet: service.close_result_set,
            MessageType.ReadLOB: service.read_lob,
            MessageType.WriteLOB: service.write_lob,
            MessageType.FindLOB: service.find_lob,
            MessageType.ExecuteItab: self.tables.execute,
            MessageType.FetchNextItab: self.tables.fetch,
            MessageType.InsertNextItab: self.tables.insert_next,
            MessageType.ExecQidNextItab: service.driven.next_chunk,
            MessageType.QUIBStream: service.driven.stream_answer,
            MessageType.XA_Start: lambda segment: distributed.start(segment, self.sql, self.order),
            MessageType.XA_Join: lambda segment: distributed.join(segment, self.sql, self.order),
        }

    def _refuse_too_large(self, exc):
        self.server.record(self, "event", event="refused", reason=str(exc))
        reply = self._error(0, REQUEST_TOO_LARGE_CODE, str(exc))
        reply.packet_count = exc.packet_count
        reply.session_id = self.session_id
        self._send(reply, None)

    def _error(self, function_code, code, text, sqlstate="HY000"):
        return replies.error(function_code, code, text, self.order, sqlstate=sqlstate)

    def _send(self, reply, fault):
        if self.texts_in_cesu8:
            text_form.errors_in_cesu8(reply, self.order)
        if fault and fault["action"] == "oversize":
            faults.grow_reply(reply, fault)
        if fault and fault["action"] in reply_faults.ACTIONS:
            reply_faults.edit(reply, fault, self.order)
        data = bytearray(wire.encode_packet(reply, self.order, request=False))
        close_after = False
        if fault:
            data, close_after = faults.spoil_reply(data, fault, self.order)
        self.conn.sendall(bytes(data))
        if close_after:
            raise CloseSession("fault: " + fault["action"])

    # ------------------------------------------------------------ logon

    def _auth_argument(self, segment):
        part = segment.find(PartKind.Authentication)
        if part is None or part.argument_count < 1 or not part.data:
            return None
        return part.data

    def _logon_failed(self, function_code=0):
        self.logon_failures += 1
        self.conversation = None
        reply = self._error(function_code, logon.AUTH_FAILED_CODE,
                            logon.AUTH_FAILED_TEXT,
                            sqlstate=logon.AUTH_FAILED_SQLSTATE)
        return reply, self.logon_failures >= MAX_LOGON_FAILURES

    def _authenticate(self, segment):
        if self.logged_on:
            return self._error(0, logon.AUTH_FAILED_CODE, "session is already logged on",
                               sqlstate=logon.AUTH_FAILED_SQLSTATE), False
        payload = self._auth_argument(segment)
        if self.conversation is None or not self.conversation.continues():
            self.conversation = logon.LogonConversation(
                self.server.users, self.server.cookies, self.config.methods,
                self.config.send_server_proof, self.config.wrong_server_proof,
                gss=self._gss_setting())
        answer = self.conversation.authenticate(payload) if payload else None
        if answer is None:
            return self._logon_failed()
        if self.session_id == 0:
            self.session_id = (self.server.id_base << 24) + self.number
        return replies.reply(FunctionCode.Nil, [
            wire.Part(PartKind.Authentication, answer, 1)]), False

    def _gss_setting(self):
        if logon.GSS not in self.config.methods:
            return None
        import gss_logon
        return gss_logon.state(self.server), "localhost"

    def _connect(self, segment):
        payload = self._auth_argument(segment)
        if self.conversation is None or payload is None or self.logged_on:
            return self._logon_failed(FunctionCode.Connect)
        client_id = segment.find(PartKind.ClientID)
        self.conversation.client_id = client_id.data if client_id else None
        answer = self.conversation.connect(payload)
        if answer is None:
            return self._logon_failed(FunctionCode.Connect)
        self.sql = sqlengine.SqlSession(self.config.db_path)
        self.logged_on = True
        client_options = segment.find(PartKind.ConnectOptions)
        requested = wire.options_dict(wire.decode_options(
            client_options.data, client_options.argument_count, self.order)) \
            if client_options else {}
        options = replies.connect_options(self.config, requested,
                                          100000 + self.number, self.order)
        self.data_format = replies.agreed_data_format(options)
        self.row_slot_types = row_slot.accepted_codes(
            requested.get(wire.ConnectOption.RowSlotImageResultSet))
        self.statements = statements.SqlService(self)
        self.tables = table_transfer.TableTransfer(self.statements)
        return replies.reply(FunctionCode.Connect, [
            wire.Part(PartKind.Authentication, answer, 1),
            replies.options_part(PartKind.ConnectOptions, options, self.order),
            replies.topology_part(self.config, self.server.ports, self.port_index,
                                  self.order),
        ]), False

    def _db_connect_info(self, segment):
        part = segment.find(PartKind.DBConnectInfo)
        opts = wire.options_dict(wire.decode_options(
            part.data, part.argument_count, self.order)) if part else {}
        name = opts.get(wire.DBConnectInfo.DatabaseName)
        if not name:
            return self._error(0, UNKNOWN_DATABASE_CODE, "database name missing",
                               sqlstate="08004")
        key = name.decode("utf-8", "replace").upper()
        step = self._redirect_step(key)
        if step is not None:
            target = step
        elif key in self.config.redirects:
            target = self.config.redirects[key]
        elif key == self.config.database_name.upper():
            target = self.port_index
        else:
            return self._error(0, UNKNOWN_DATABASE_CODE,
                               "database %s unknown" % key, sqlstate="08004")
        options = replies.redirect_options(self.config, self.server.ports, target,
                                           self.port_index)
        return replies.reply(FunctionCode.Nil, [
            replies.options_part(PartKind.DBConnectInfo, options, self.order)])

    def _redirect_step(self, key):
        """The port a per-port redirection sends this database's query to, or None."""
        hops = self.config.redirect_steps.get(key)
        if hops is None:
            return None
        return hops.get(self.port_index, self.port_index)

    # ------------------------------------------------------------ SQL

    def _execute_direct(self, segment):
        part = segment.find(PartKind.Command)
        if part is None:
            return self._error(0, NOT_SUPPORTED_CODE, "request without command part")
        try:
            # CESU-8 writes a character beyond the BMP as two encoded
            # surrogates; joining them gives the same text as UTF-8 would.
            sql = part.data.decode("utf-8", "surrogatepass").encode(
                "utf-16-le", "surrogatepass").decode("utf-16-le")
        except UnicodeError:
            return self._error(0, 2, "statement text is not valid UTF-8")
        import session_settings
        settled = session_settings.answer(self, sql)
        if settled is not None:
            return settled
        if mdx.query_of(sql) is not None:
            return self.statements.execute_direct_query(segment, mdx.query_of(sql))
        code = sqlengine.function_code_of(sql)
        if code in statements.QUERY_CODES:
            return self.statements.execute_direct_query(segment, sql)
        if sql.lstrip().upper().startswith("CALL"):
            return self.statements.execute_direct_call(segment, sql)
        if code in statements.DML_CODES:
            sql = sqltext.quote_decimal_literals(sql)
        if code == FunctionCode.DDL:
            try:
                sql = self.server.routing.rewrite_ddl(sql)
            except sqlengine.SqlError as exc:
                return replies.outcome_reply(sqlengine.Outcome(code, error=exc), self.order)
        outcome = self.sql.execute(sql, segment.commit_immediately, self.config.ddl_autocommit)
        if wire.TransactionFlag.Committed in outcome.flags or \
                wire.TransactionFlag.RolledBack in outcome.flags:
            self.statements.transaction_ended()
        return replies.outcome_reply(outcome, self.order)
