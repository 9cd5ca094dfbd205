"""Loopback database server for tests: ports, sessions, faults, request log.

One Server listens on several ports of 127.0.0.1 that act as the locations
(volumes) of one system over one SQLite database; port index 0 is the
master, volume id = port index + 1.  Each accepted connection is a Session
thread: handshake, then one reply per request until the client disconnects,
the connection goes idle for longer than the idle time-out, or the server
stops.  Every decoded request is appended to the request log.

A control port (also on 127.0.0.1) takes one JSON object per line and
answers with one JSON line; tests use it to read the log, queue faults,
register session cookies, add users and change settings.  Every command
carries "token", the random control token the server announced at start,
so that other local processes cannot steer the server:

    {"cmd": "ping"} | {"cmd": "log", "since": N} | {"cmd": "clear_log"}
    {"cmd": "fault", "action": A, ...} | {"cmd": "clear_faults"}
    {"cmd": "register_cookie", "user", "cookie", "host", "pid"}
    {"cmd": "add_user", "user", "password"} | {"cmd": "sessions"}
    {"cmd": "set", "methods" | "connect_options" | "redirects" |
                   "send_server_proof" | "wrong_server_proof" | "ddl_autocommit"
                   | "idle_timeout": ...}
    {"cmd": "shutdown"}

A fault is claimed by the next session(s) accepted on its port ("port":
index, any port when absent; "sessions": how many sessions, default 1) and
fires once, at the request it matches ("nth": request number in the
session counted from 1, "message_type": type of the first segment; the
first request when neither is given).  With "session": N (the number in
the log) it goes to that running session instead, and without "nth" and
"message_type" it matches the session's next request; close_before_read
then closes the waiting session at once.  Actions:
    close_before_read  close instead of reading request nth (nth 0: the
                       handshake)
    close_after_read   read and log the request, then close
    delay              wait "seconds" (at most 60), then reply
    truncate           send only the first "bytes" of the reply, then close
    bad_length         damage "field" of the reply ("part": buffer length
                       past the data, "segment": segment length 8,
                       "varpart": packet varpart length = "value"), close
    oversize           add a part of kind "kind" with "size" bytes
"""

import hmac
import json
import secrets
import select
import socket
import struct
import threading
import time
import traceback

import handshake
import logon
import sqlengine
import wire
from wire import (ConnectOption, DBConnectInfo, FunctionCode, MessageType,
                  Packet, Part, PartKind, Segment, SegmentKind,
                  TopologyInformation, TypeCode, WireError)

HOST = "127.0.0.1"
MAX_FAULT_DELAY = 60.0
MAX_FAULT_SIZE = 256 * 1024 * 1024
MAX_CONTROL_LINE = 1 << 20
NOT_SUPPORTED_CODE = 7
UNKNOWN_DATABASE_CODE = 4
MAX_LOGON_FAILURES = 3


class Config:
    """Settings of one server; tests change some of them through `set`."""

    def __init__(self, db_path, ports=1, database_name="KELDOR",
                 host_name=HOST, methods=logon.ALL_METHODS,
                 idle_timeout=60.0, lifetime=1800.0,
                 max_request=64 * 1024 * 1024, max_sessions=256,
                 engine_data_format=7, send_server_proof=True,
                 ddl_autocommit=True):
        self.db_path = db_path
        self.ports = ports
        self.database_name = database_name
        self.host_name = host_name
        self.methods = tuple(methods)
        self.idle_timeout = idle_timeout
        self.lifetime = lifetime
        self.max_request = max_request
        self.max_sessions = max_sessions
        self.engine_data_format = engine_data_format
        self.send_server_proof = send_server_proof
        # Sends a server proof that does not match (a client must refuse it).
        self.wrong_server_proof = False
        self.ddl_autocommit = ddl_autocommit
        self.redirects = {}            # database name (upper case) -> port index
        self.connect_options = {}      # key -> (type, value) or None to drop


def match_data_format(engine, client):
    if client <= 3:
        return 1
    if client <= 6:
        return client
    return min(client, engine)


class Server:
    def __init__(self, config):
        self.config = config
        self.users = logon.UserStore()
        self.cookies = logon.CookieRegistry()
        self.stopping = threading.Event()
        self._lock = threading.Lock()
        self._log = []
        self._faults = []
        self._sessions = {}
        self._session_counter = 0
        self._listeners = []
        self._threads = []
        self.ports = []
        self.control_port = None
        self.control_token = secrets.token_hex(16)
        self.started = time.monotonic()
        # Session ids differ between server runs so that a stale id shows.
        self.id_base = secrets.randbelow(1 << 30) + 1

    # ------------------------------------------------------------ lifecycle

    def start(self):
        for _ in range(self.config.ports):
            sock = self._listen()
            self._listeners.append(sock)
            self.ports.append(sock.getsockname()[1])
        control = self._listen()
        self._listeners.append(control)
        self.control_port = control.getsockname()[1]
        for index, sock in enumerate(self._listeners[:-1]):
            self._spawn(self._accept_loop, sock, index)
        self._spawn(self._control_loop, control)

    def _listen(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((HOST, 0))
        sock.listen(16)
        return sock

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        thread.start()
        self._threads.append(thread)
        return thread

    def wait(self):
        """Blocks until stop() or the end of the configured lifetime."""
        remaining = self.config.lifetime - (time.monotonic() - self.started)
        self.stopping.wait(max(remaining, 0))
        self.stop()

    def stop(self):
        self.stopping.set()
        for sock in self._listeners:
            try:
                sock.close()
            except OSError:
                pass
        with self._lock:
            sessions = list(self._sessions.values())
        for session in sessions:
            session.shutdown()
        for thread in self._threads:
            thread.join(timeout=2.0)

    # ------------------------------------------------------------ shared state

    def record(self, session, kind, **fields):
        with self._lock:
            entry = {"seq": len(self._log), "time": time.time(), "type": kind,
                     "session": session.number if session else None,
                     "port_index": session.port_index if session else None}
            entry.update(fields)
            self._log.append(entry)

    def log_since(self, since=0):
        with self._lock:
            return list(self._log[since:])

    def add_fault(self, spec):
        action = spec.get("action")
        if action not in ("close_before_read", "close_after_read", "delay",
                          "truncate", "bad_length", "oversize"):
            raise ValueError("unknown fault action %r" % action)
        fault = dict(spec)
        fault.setdefault("sessions", 1)
        if "session" in fault:
            with self._lock:
                session = self._sessions.get(int(fault["session"]))
            if session is None:
                raise ValueError("no running session %s" % fault["session"])
            session.add_fault(fault)
            return
        with self._lock:
            self._faults.append(fault)

    def claim_faults(self, port_index):
        claimed = []
        with self._lock:
            for fault in list(self._faults):
                if fault.get("port") not in (None, port_index):
                    continue
                claimed.append(dict(fault))
                fault["sessions"] -= 1
                if fault["sessions"] <= 0:
                    self._faults.remove(fault)
        return claimed

    # ------------------------------------------------------------ accepting

    def _accept_loop(self, listener, index):
        while not self.stopping.is_set():
            try:
                ready, _, _ = select.select([listener], [], [], 0.2)
                if not ready:
                    continue
                conn, _ = listener.accept()
            except OSError:
                return
            with self._lock:
                full = len(self._sessions) >= self.config.max_sessions
                self._session_counter += 1
                number = self._session_counter
            if full:
                conn.close()
                continue
            session = Session(self, conn, number, index)
            with self._lock:
                self._sessions[number] = session
            self._spawn(session.run)

    def session_ended(self, session):
        with self._lock:
            self._sessions.pop(session.number, None)

    def session_list(self):
        with self._lock:
            return [{"session": s.number, "port_index": s.port_index,
                     "session_id": s.session_id, "user": s.user_text(),
                     "logged_on": s.logged_on}
                    for s in self._sessions.values()]

    # ------------------------------------------------------------ control

    def _control_loop(self, listener):
        while not self.stopping.is_set():
            try:
                ready, _, _ = select.select([listener], [], [], 0.2)
                if not ready:
                    continue
                conn, _ = listener.accept()
            except OSError:
                return
            self._spawn(self._control_session, conn)

    def _control_session(self, conn):
        conn.settimeout(self.config.idle_timeout)
        buf = b""
        try:
            while not self.stopping.is_set():
                while b"\n" not in buf:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    buf += chunk
                    if len(buf) > MAX_CONTROL_LINE:
                        return
                line, buf = buf.split(b"\n", 1)
                try:
                    request = json.loads(line)
                    token = str(request.get("token", ""))
                    if not hmac.compare_digest(token.encode(),
                                               self.control_token.encode()):
                        raise ValueError("wrong control token")
                    answer = self.control(request)
                except (ValueError, KeyError, TypeError) as exc:
                    answer = {"ok": False, "error": str(exc)}
                conn.sendall(json.dumps(answer).encode() + b"\n")
                if answer.get("shutdown"):
                    return
        except OSError:
            pass
        finally:
            conn.close()

    def control(self, request):
        cmd = request.get("cmd")
        if cmd == "ping":
            return {"ok": True, "ports": self.ports}
        if cmd == "log":
            return {"ok": True, "entries": self.log_since(int(request.get("since", 0)))}
        if cmd == "clear_log":
            with self._lock:
                self._log = []
            return {"ok": True}
        if cmd == "fault":
            spec = {k: v for k, v in request.items() if k not in ("cmd", "token")}
            self.add_fault(spec)
            return {"ok": True}
        if cmd == "clear_faults":
            with self._lock:
                self._faults = []
            return {"ok": True}
        if cmd == "register_cookie":
            self.cookies.register(request["user"], request["cookie"],
                                  request["host"], int(request["pid"]),
                                  int(request.get("session_end", 0)))
            return {"ok": True}
        if cmd == "add_user":
            self.users.add(request["user"], request["password"])
            return {"ok": True}
        if cmd == "sessions":
            return {"ok": True, "sessions": self.session_list()}
        if cmd == "set":
            return self._set(request)
        if cmd == "shutdown":
            threading.Thread(target=self.stop, daemon=True).start()
            return {"ok": True, "shutdown": True}
        return {"ok": False, "error": "unknown command %r" % cmd}

    def _set(self, request):
        cfg = self.config
        if "methods" in request:
            unknown = set(request["methods"]) - set(logon.ALL_METHODS)
            if unknown:
                raise ValueError("unknown methods %s" % sorted(unknown))
            cfg.methods = tuple(request["methods"])
        if "connect_options" in request:
            for key, value in request["connect_options"].items():
                cfg.connect_options[int(key)] = (
                    None if value is None else (int(value[0]), value[1]))
        if "redirects" in request:
            for name, index in request["redirects"].items():
                if index is None:
                    cfg.redirects.pop(name.upper(), None)
                elif not 0 <= int(index) < len(self.ports):
                    raise ValueError("no port index %s" % index)
                else:
                    cfg.redirects[name.upper()] = int(index)
        if "send_server_proof" in request:
            cfg.send_server_proof = bool(request["send_server_proof"])
        if "wrong_server_proof" in request:
            cfg.wrong_server_proof = bool(request["wrong_server_proof"])
        if "ddl_autocommit" in request:
            cfg.ddl_autocommit = bool(request["ddl_autocommit"])
        if "idle_timeout" in request:
            timeout = float(request["idle_timeout"])
            if not timeout > 0:
                raise ValueError("the idle time-out must be positive")
            cfg.idle_timeout = timeout
        return {"ok": True}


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
        self.faults = server.claim_faults(port_index)
        self.requests = 0
        self.requests_read = 0

    def user_text(self):
        user = self.conversation.user if self.conversation else None
        return user.decode("utf-8", "replace") if user else None

    def add_fault(self, fault):
        """Attaches a fault to this running session (from the control thread)."""
        if fault.get("nth") is None and fault.get("message_type") is None:
            if fault["action"] == "close_before_read":
                self.server.record(self, "event", event="fault",
                                   action="close_before_read",
                                   request=self.requests_read + 1)
                self.shutdown()
                return
            fault["nth"] = self.requests_read + 1
        self.faults.append(fault)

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
                raw = handshake.read_message(self.conn, self.order,
                                             self.config.max_request)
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

    def _take_fault(self, request_number, message_type, actions):
        for fault in self.faults:
            if fault["action"] not in actions or fault.get("fired"):
                continue
            nth = fault.get("nth")
            mtype = fault.get("message_type")
            if nth is None and mtype is None:
                nth = 1
            if nth is not None and nth != request_number:
                continue
            if mtype is not None and mtype != message_type:
                continue
            fault["fired"] = True
            self.server.record(self, "event", event="fault",
                               action=fault["action"], request=request_number)
            return fault
        return None

    def _fault_before_read(self, request_number):
        for fault in self.faults:
            if (fault["action"] == "close_before_read" and not fault.get("fired")
                    and fault.get("nth", 1) == request_number):
                fault["fired"] = True
                self.server.record(self, "event", event="fault",
                                   action="close_before_read",
                                   request=request_number)
                raise CloseSession("fault: close before read")

    # ------------------------------------------------------------ dispatch

    def _serve(self, packet):
        segment = packet.segments[0] if packet.segments else None
        mtype = segment.message_type if segment else -1
        after = ("close_after_read", "delay", "truncate", "bad_length", "oversize")
        fault = self._take_fault(self.requests, mtype, after)
        if fault and fault["action"] == "close_after_read":
            raise CloseSession("fault: close after read")
        close = False
        if segment is None:
            reply, close = self._error(0, NOT_SUPPORTED_CODE, "request without segment"), True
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
            return self._outcome_reply(self.sql.commit()), False
        if mtype == MessageType.Rollback:
            return self._outcome_reply(self.sql.rollback()), False
        if mtype == MessageType.Disconnect:
            self.sql.rollback()
            return self._reply(FunctionCode.Disconnect, []), True
        return self._error(0, NOT_SUPPORTED_CODE,
                           "message type %d not supported by the test server" % mtype), False

    # ------------------------------------------------------------ replies

    def _reply(self, function_code, parts):
        return Packet([Segment(SegmentKind.Reply, parts,
                               function_code=function_code)])

    def _error(self, function_code, code, text, sqlstate="HY000", extra=()):
        error = Part(PartKind.Error, wire.encode_error(code, text, sqlstate=sqlstate,
                                                       order=self.order), 1)
        return Packet([Segment(SegmentKind.Error, [error] + list(extra),
                               function_code=function_code)])

    def _options_part(self, kind, options):
        return Part(kind, wire.encode_options(options, self.order), len(options))

    def _send(self, reply, fault):
        action = fault["action"] if fault else None
        if action == "oversize":
            size = min(int(fault.get("size", 2 * 1024 * 1024 + 1000)), MAX_FAULT_SIZE)
            reply.segments[0].parts.append(Part(int(fault.get("kind", 0)),
                                                b"\0" * size, 1))
        data = bytearray(wire.encode_packet(reply, self.order, request=False))
        close_after = False
        if action == "delay":
            time.sleep(min(max(float(fault.get("seconds", 1.0)), 0.0), MAX_FAULT_DELAY))
        elif action == "truncate":
            data = data[:int(fault.get("bytes", len(data) // 2))]
            close_after = True
        elif action == "bad_length":
            self._damage(data, fault.get("field", "part"), fault.get("value"))
            close_after = True
        self.conn.sendall(bytes(data))
        if close_after:
            raise CloseSession("fault: " + action)

    def _damage(self, data, field, value):
        if field == "varpart":
            value = 2147483616 if value is None else int(value)
            struct.pack_into(self.order + "I", data, 12, value)
        elif field == "segment":
            struct.pack_into(self.order + "I", data, 32, 8 if value is None else int(value))
        else:
            # The first part's buffer length runs past the end of the reply.
            length = struct.unpack_from(self.order + "I", data, 32 + 24 + 8)[0]
            struct.pack_into(self.order + "I", data, 32 + 24 + 8,
                             length + 64 if value is None else int(value))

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
        self.conversation = logon.LogonConversation(
            self.server.users, self.server.cookies, self.config.methods,
            self.config.send_server_proof, self.config.wrong_server_proof)
        answer = self.conversation.authenticate(payload) if payload else None
        if answer is None:
            return self._logon_failed()
        if self.session_id == 0:
            self.session_id = (self.server.id_base << 24) + self.number
        return self._reply(FunctionCode.Nil, [
            Part(PartKind.Authentication, answer, 1)]), False

    def _connect(self, segment):
        payload = self._auth_argument(segment)
        if self.conversation is None or payload is None or self.logged_on:
            return self._logon_failed(FunctionCode.Connect)
        answer = self.conversation.connect(payload)
        if answer is None:
            return self._logon_failed(FunctionCode.Connect)
        self.sql = sqlengine.SqlSession(self.config.db_path)
        self.logged_on = True
        client_options = segment.find(PartKind.ConnectOptions)
        requested = wire.options_dict(wire.decode_options(
            client_options.data, client_options.argument_count, self.order)) \
            if client_options else {}
        return self._reply(FunctionCode.Connect, [
            Part(PartKind.Authentication, answer, 1),
            self._options_part(PartKind.ConnectOptions,
                               self._connect_options(requested)),
            self._topology_part(),
        ]), False

    def _connect_options(self, requested):
        cfg = self.config
        v12 = requested.get(ConnectOption.DataFormatVersion, 1)
        opts = {
            ConnectOption.ConnectionID: (TypeCode.INT, 100000 + self.number),
            ConnectOption.CompleteArrayExecution: (TypeCode.BOOLEAN, True),
            ConnectOption.SupportsLargeBulkOperations: (TypeCode.BOOLEAN, True),
            ConnectOption.DataFormatVersion: (TypeCode.INT, v12 if v12 in (1, 3) else 1),
            ConnectOption.EngineDataFormatVersion: (TypeCode.INT, cfg.engine_data_format),
            ConnectOption.SplitBatchCommands: (TypeCode.BOOLEAN, True),
            ConnectOption.IgnoreUnknownParts: (TypeCode.BOOLEAN, True),
            ConnectOption.ClientDistributionMode: (
                TypeCode.INT, requested.get(ConnectOption.ClientDistributionMode, 0)),
            ConnectOption.Endianness: (TypeCode.INT, 1 if self.order == "<" else 0),
            ConnectOption.DatabaseName: (TypeCode.STRING, cfg.database_name),
        }
        if ConnectOption.DataFormatVersion2 in requested:
            opts[ConnectOption.DataFormatVersion2] = (TypeCode.INT, match_data_format(
                cfg.engine_data_format, requested[ConnectOption.DataFormatVersion2]))
        for echoed in (ConnectOption.ScrollableResultSet,
                       ConnectOption.NonTransactionalPrepare):
            if echoed in requested:
                opts[echoed] = (TypeCode.BOOLEAN, bool(requested[echoed]))
        for key, value in cfg.connect_options.items():
            if value is None:
                opts.pop(key, None)
            else:
                opts[key] = value
        return [(key, t, v) for key, (t, v) in sorted(opts.items())]

    def _topology_part(self):
        rows = []
        for index, port in enumerate(self.server.ports):
            row = [(TopologyInformation.VolumeID, TypeCode.INT, index + 1),
                   (TopologyInformation.HostName, TypeCode.STRING, self.config.host_name),
                   (TopologyInformation.HostPortNumber, TypeCode.INT, port),
                   (TopologyInformation.TenantName, TypeCode.STRING,
                    self.config.database_name),
                   (TopologyInformation.LoadFactor, TypeCode.DOUBLE, 1.0)]
            if index == 0:
                row.append((TopologyInformation.IsMaster, TypeCode.BOOLEAN, True))
            if index == self.port_index:
                row.append((TopologyInformation.IsCurrentSession, TypeCode.BOOLEAN, True))
            row.append((TopologyInformation.ServiceType, TypeCode.INT,
                        wire.ServiceType.IndexServer))
            rows.append(row)
        return Part(PartKind.TopologyInformation,
                    wire.encode_multiline(rows, self.order), len(rows))

    def _db_connect_info(self, segment):
        part = segment.find(PartKind.DBConnectInfo)
        opts = wire.options_dict(wire.decode_options(
            part.data, part.argument_count, self.order)) if part else {}
        name = opts.get(DBConnectInfo.DatabaseName)
        if not name:
            return self._error(0, UNKNOWN_DATABASE_CODE, "database name missing",
                               sqlstate="08004")
        key = name.decode("utf-8", "replace").upper()
        if key in self.config.redirects:
            target = self.config.redirects[key]
        elif key == self.config.database_name.upper():
            target = self.port_index
        else:
            return self._error(0, UNKNOWN_DATABASE_CODE,
                               "database %s unknown" % key, sqlstate="08004")
        if target == self.port_index:
            options = [(DBConnectInfo.OnCorrectDatabase, TypeCode.BOOLEAN, True)]
        else:
            options = [(DBConnectInfo.Host, TypeCode.STRING, self.config.host_name),
                       (DBConnectInfo.Port, TypeCode.INT, self.server.ports[target]),
                       (DBConnectInfo.OnCorrectDatabase, TypeCode.BOOLEAN, False)]
        return self._reply(FunctionCode.Nil,
                           [self._options_part(PartKind.DBConnectInfo, options)])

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
        return self._outcome_reply(self.sql.execute(
            sql, segment.commit_immediately, self.config.ddl_autocommit))

    def _outcome_reply(self, outcome):
        parts = []
        if outcome.flags:
            parts.append(self._options_part(PartKind.TransactionFlags, [
                (key, TypeCode.BOOLEAN, value) for key, value in sorted(outcome.flags.items())]))
        if outcome.error is not None:
            err = outcome.error
            return self._error(outcome.function_code, err.code, err.text,
                               sqlstate=err.sqlstate, extra=parts)
        if outcome.rows_affected is not None:
            parts.insert(0, Part(PartKind.RowsAffected,
                                 wire.encode_int32s([outcome.rows_affected], self.order), 1))
        parts.append(self._options_part(PartKind.StatementContext, [
            (wire.StatementContext.ServerProcessingTime, TypeCode.BIGINT,
             outcome.processing_time)]))
        return self._reply(outcome.function_code, parts)
