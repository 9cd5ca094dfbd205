"""The control port through which tests steer a running test server.

The port (on 127.0.0.1) takes one JSON object per line and answers with
one JSON line; tests use it to read the log, queue faults, register
session cookies, add users and change settings.  Every command carries
"token", the random control token the server announced at start, so that
other local processes cannot steer the server:

    {"cmd": "ping"} (answers the SQL ports and "ipv6": whether they listen on
                   [::1] as well) | {"cmd": "log", "since": N} | {"cmd": "clear_log"}
    {"cmd": "fault", "action": A, ...} | {"cmd": "clear_faults"} (the queued
                   faults and those the running sessions have not fired)
    {"cmd": "register_cookie", "user", "cookie", "host", "pid"}
    {"cmd": "add_user", "user", "password"} (answers the SCRAM secrets derived
                   from the password, hex) | {"cmd": "sessions"}
    {"cmd": "set", "methods" | "connect_options" | "redirects" |
                   "send_server_proof" | "wrong_server_proof" | "ddl_autocommit"
                   | "idle_timeout" | "fetch_size" | "max_rows_bytes"
                   | "close_on_last" | "lob_inline" | "clob_code_points"
                   | "answer_misrouted" | "count_only_tables"
                   | "lob_counts_after_data" | "row_slot_lobs"
                   | "host_name" (the host the topology announces)
                   | "max_request" (bytes of the largest request taken): ...}
    {"cmd": "counters"}  (statement ids, cursors, locators, rows per port, ...)
    {"cmd": "route", "table": T, "values": [text, ...]}  (canonical texts,
                   hashes, partition and volume of a row of a partitioned table)
    {"cmd": "seed_markers", "table": T}  (a table of NULL, empty and special
                   values and broken texts, markers.py)
    {"cmd": "decimal_forms", "value": text}  (hex of the BID and DPD encodings
                   of decimal64 and decimal128, decfloat.py)
    {"cmd": "digests", "table": T, "column": C}  (length and SHA-256 of each
                   row's stored value, digests.py)
    {"cmd": "shutdown"}

faults.py describes the faults.
"set" also takes "tls": the TLS settings of the SQL ports (tls.py), null for none,
"table_fault": a fault of bulk table read replies (table_transfer.py), null for none,
"driven_fault": a fault of the server-driven table exchanges (driven_tables.py), null
for none, and "stream_rows": the rows a table stream request asks for or hands back.
"""

import hmac
import json
import threading

import driven_tables
import logon
import table_transfer
import tls

MAX_CONTROL_LINE = 1 << 20


class ControlPort:
    """Serves the control connections of one server."""

    def __init__(self, server):
        self.server = server

    def serve(self, conn):
        """Answers the commands of one control connection until it closes."""
        conn.settimeout(self.server.config.idle_timeout)
        buf = b""
        try:
            while not self.server.stopping.is_set():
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
                                               self.server.control_token.encode()):
                        raise ValueError("wrong control token")
                    answer = self.command(request)
                except (ValueError, KeyError, TypeError) as exc:
                    answer = {"ok": False, "error": str(exc)}
                conn.sendall(json.dumps(answer).encode() + b"\n")
                if answer.get("shutdown"):
                    return
        except OSError:
            pass
        finally:
            conn.close()

    def command(self, request):
        """Carries out one command whose token has been checked; returns the answer."""
        server = self.server
        cmd = request.get("cmd")
        if cmd == "ping":
            return {"ok": True, "ports": server.ports, "ipv6": server.ipv6}
        if cmd == "log":
            return {"ok": True, "entries": server.log_since(int(request.get("since", 0)))}
        if cmd == "clear_log":
            server.clear_log()
            return {"ok": True}
        if cmd == "fault":
            spec = {k: v for k, v in request.items() if k not in ("cmd", "token")}
            server.add_fault(spec)
            return {"ok": True}
        if cmd == "clear_faults":
            server.clear_faults()
            return {"ok": True}
        if cmd == "register_cookie":
            server.cookies.register(request["user"], request["cookie"],
                                    request["host"], int(request["pid"]),
                                    int(request.get("session_end", 0)))
            return {"ok": True}
        if cmd == "add_user":
            server.users.add(request["user"], request["password"])
            # What a test looks for where no secret may be: each method's
            # salt and the values derived from the password.
            return {"ok": True, "scram": server.users.derived_secrets(request["user"], request["password"])}
        if cmd == "sessions":
            return {"ok": True, "sessions": server.session_list()}
        if cmd == "set":
            return self._set(request)
        if cmd == "counters":
            return {"ok": True, "counters": server.counters()}
        if cmd == "route":
            answer = server.routing.route(str(request["table"]), list(request["values"]))
            answer["ok"] = True
            return answer
        if cmd == "seed_markers":
            import markers
            answer = markers.seed(server.config.db_path, str(request.get("table", "MARKERS")))
            answer["ok"] = True
            return answer
        if cmd == "decimal_forms":
            import decfloat
            return {"ok": True, "forms": decfloat.forms(str(request["value"]))}
        if cmd == "digests":
            import digests
            answer = digests.column_digests(server.config.db_path, str(request["table"]),
                                            str(request["column"]))
            answer["ok"] = True
            return answer
        if cmd in ("gss_external_name", "gss_logons"):
            import gss_logon
            return gss_logon.control(server, request)
        if cmd == "shutdown":
            threading.Thread(target=server.stop, daemon=True).start()
            return {"ok": True, "shutdown": True}
        return {"ok": False, "error": "unknown command %r" % cmd}

    def _set_redirect_steps(self, steps):
        """Per database name, where each port sends a DB connect info query: a chain or a cycle."""
        cfg = self.server.config
        for name, hops in steps.items():
            if hops is None:
                cfg.redirect_steps.pop(name.upper(), None)
                continue
            table = {}
            for asked, target in hops.items():
                for index in (int(asked), int(target)):
                    if not 0 <= index < len(self.server.ports):
                        raise ValueError("no port index %s" % index)
                table[int(asked)] = int(target)
            cfg.redirect_steps[name.upper()] = table

    def _set(self, request):
        cfg = self.server.config
        if "methods" in request:
            unknown = set(request["methods"]) - set(logon.KNOWN_METHODS)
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
                elif not 0 <= int(index) < len(self.server.ports):
                    raise ValueError("no port index %s" % index)
                else:
                    cfg.redirects[name.upper()] = int(index)
        if "redirect_steps" in request:
            self._set_redirect_steps(request["redirect_steps"])
        if "host_name" in request:
            cfg.host_name = str(request["host_name"])
        if "send_server_proof" in request:
            cfg.send_server_proof = bool(request["send_server_proof"])
        if "wrong_server_proof" in request:
            cfg.wrong_server_proof = bool(request["wrong_server_proof"])
        if "ddl_autocommit" in request:
            cfg.ddl_autocommit = bool(request["ddl_autocommit"])
        for name in ("fetch_size", "max_rows_bytes", "lob_inline", "max_request"):
            if name in request:
                value = int(request[name])
                if value < (-1 if name == "lob_inline" else 1):
                    raise ValueError("%s out of range" % name)
                setattr(cfg, name, value)
        for name in ("close_on_last", "clob_code_points", "answer_misrouted",
                     "lob_counts_after_data", "row_slot_lobs"):
            if name in request:
                setattr(cfg, name, bool(request[name]))
        if "table_fault" in request:
            if request["table_fault"] not in (None,) + table_transfer.FAULTS:
                raise ValueError("unknown table fault %r" % request["table_fault"])
            cfg.table_fault = request["table_fault"]
        if "driven_fault" in request:
            if request["driven_fault"] not in (None,) + driven_tables.FAULTS:
                raise ValueError("unknown driven fault %r" % request["driven_fault"])
            cfg.driven_fault = request["driven_fault"]
        if "stream_rows" in request:
            rows = int(request["stream_rows"])
            if not 1 <= rows <= 32766:
                raise ValueError("stream_rows out of range")
            cfg.stream_rows = rows
        if "count_only_tables" in request:
            cfg.count_only_tables = {str(name).upper() for name in request["count_only_tables"]}
        if "idle_timeout" in request:
            timeout = float(request["idle_timeout"])
            if not timeout > 0:
                raise ValueError("the idle time-out must be positive")
            cfg.idle_timeout = timeout
        if "tls" in request:
            cfg.tls = tls.from_request(request["tls"])
        return {"ok": True}
