"""Loopback database server for tests: listeners, ports, sessions, request log.

One Server listens on several ports of 127.0.0.1 that act as the locations
(volumes) of one system over one SQLite database; port index 0 is the
master, volume id = port index + 1.  Where the host has an IPv6 loopback,
each of these ports also listens on [::1] (ipv6 tells whether it does), so
that a client reaches the same location through either address.  Each accepted connection is a Session
thread (session.py): handshake, then one reply per request until the
client disconnects, the connection goes idle for longer than the idle
time-out, or the server stops.  Every decoded request is appended to the
request log.  A further port takes the control commands of tests
(control.py), among them the faults to inject (faults.py).
"""

import errno
import os
import secrets
import select
import socket
import threading
import time

import faults
import logon
import routing
from config import HOST, IPV6_HOST
from control import ControlPort
from session import Session
import tls


class Server:
    def __init__(self, config):
        self.config = config
        self.users = logon.UserStore()
        self.cookies = logon.CookieRegistry()
        self.faults = faults.FaultQueue()
        self.routing = routing.Routing(self)
        self._counters = {}
        self._rows_per_port = {}
        self._table_rows = {}
        self.stopping = threading.Event()
        # Readable once the server stops: it wakes the accept loops at once,
        # so that a stop waits for no poll interval.
        self._wake, self._woken = os.pipe()
        self._lock = threading.Lock()
        self._log = []
        self._sessions = {}
        self._session_counter = 0
        self._listeners = []
        self._threads = []
        self.ports = []
        self.ipv6 = False
        self.control_port = None
        self.control_token = secrets.token_hex(16)
        self.started = time.monotonic()
        # Session ids differ between server runs so that a stale id shows.
        self.id_base = secrets.randbelow(1 << 30) + 1

    # ------------------------------------------------------------ lifecycle

    def start(self):
        locations = []
        for _ in range(self.config.ports):
            socks = self._listen_on_both_loopbacks()
            self._listeners.extend(socks)
            self.ports.append(socks[0].getsockname()[1])
            locations.append(socks)
        self.ipv6 = all(len(socks) == 2 for socks in locations)
        control = self._listen()
        self._listeners.append(control)
        self.control_port = control.getsockname()[1]
        for index, socks in enumerate(locations):
            for sock in socks:
                self.spawn(self._accept_each, sock,
                           lambda conn, index=index: self._open_session(conn, index))
        control_port = ControlPort(self)
        self.spawn(self._accept_each, control,
                   lambda conn: self.spawn(control_port.serve, conn))

    def _listen(self, family=socket.AF_INET, address=(HOST, 0)):
        sock = socket.socket(family, socket.SOCK_STREAM)
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind(address)
            sock.listen(16)
        except OSError:
            sock.close()
            raise
        return sock

    def _listen_on_both_loopbacks(self):
        """A listener on a free port of 127.0.0.1 and one on the same port of
        [::1]; the IPv4 one alone when the host has no IPv6 loopback."""
        for _ in range(20):
            v4 = self._listen()
            try:
                return [v4, self._listen(socket.AF_INET6, (IPV6_HOST, v4.getsockname()[1]))]
            except OSError as e:
                v4.close()
                if e.errno != errno.EADDRINUSE:
                    return [self._listen()]
        return [self._listen()]

    def spawn(self, target, *args):
        """Runs target(*args) in a daemon thread that stop() waits for."""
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
        os.write(self._woken, b"x")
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

    # ------------------------------------------------------------ request log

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

    def clear_log(self):
        with self._lock:
            self._log = []

    # ------------------------------------------------------------ counters

    def count(self, name, n=1):
        """Adds n to a named counter (statement ids, cursors, locators, ...)."""
        with self._lock:
            self._counters[name] = self._counters.get(name, 0) + n

    def count_table_rows(self, table, n):
        """Rows given to a count-only table."""
        with self._lock:
            self._table_rows[table.upper()] = self._table_rows.get(table.upper(), 0) + n

    def count_rows(self, port_index, n):
        with self._lock:
            self._rows_per_port[port_index] = self._rows_per_port.get(port_index, 0) + n

    def counters(self):
        """The counters, the rows executed per port and what the running sessions hold open."""
        with self._lock:
            out = dict(self._counters)
            out["rows_per_port"] = {str(k): v for k, v in sorted(self._rows_per_port.items())}
            out["count_only_rows"] = dict(self._table_rows)
            sessions = list(self._sessions.values())
        held = {"open_cursors": 0, "open_locators": 0, "open_statements": 0}
        for session in sessions:
            for key, value in session.held().items():
                held[key] += value
        out.update(held)
        return out

    # ------------------------------------------------------------ faults

    def add_fault(self, spec):
        """Queues a fault for the next sessions, or gives it to the running session it names."""
        fault = faults.checked(spec)
        if "session" in fault:
            with self._lock:
                session = self._sessions.get(int(fault["session"]))
            if session is None:
                raise ValueError("no running session %s" % fault["session"])
            session.add_fault(fault)
            return
        self.faults.add(fault)

    def clear_faults(self):
        """Drops the faults queued for the next sessions and those the
        running sessions hold and have not fired: a fault given to a session
        whose request never came (the client gave up before sending) would
        strike a later request of that session."""
        self.faults.clear()
        with self._lock:
            sessions = list(self._sessions.values())
        for session in sessions:
            session.faults.clear()

    # ------------------------------------------------------------ connections

    def _accept_each(self, listener, handle):
        """Hands every connection accepted on listener to handle(conn) until the server stops."""
        while not self.stopping.is_set():
            try:
                ready, _, _ = select.select([listener, self._wake], [], [])
                if self._wake in ready:
                    return
                conn, _ = listener.accept()
            except OSError:
                return
            handle(conn)

    def _open_session(self, conn, index):
        with self._lock:
            full = len(self._sessions) >= self.config.max_sessions
            self._session_counter += 1
            number = self._session_counter
        if full:
            conn.close()
            return
        conn = tls.wrap(self, conn, index)
        session = Session(self, conn, number, index)
        if isinstance(conn, tls.TlsStream):
            conn.on_established = lambda info: self.record(session, "event", event="tls", **info)
        with self._lock:
            self._sessions[number] = session
        self.spawn(session.run)

    def find_session(self, number):
        """The running session with that number, or None."""
        with self._lock:
            return self._sessions.get(number)

    def session_ended(self, session):
        with self._lock:
            self._sessions.pop(session.number, None)

    def session_list(self):
        with self._lock:
            return [{"session": s.number, "port_index": s.port_index,
                     "session_id": s.session_id, "user": s.user_text(),
                     "logged_on": s.logged_on}
                    for s in self._sessions.values()]
