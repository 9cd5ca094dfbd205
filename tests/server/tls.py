"""TLS on the server's SQL ports: settings, the socket-like TLS stream, TLS faults.

When TLS is on for a port, the accepted socket is wrapped before the
protocol's initial handshake.  The TLS handshake runs in the session's own
thread on the first read (TlsStream drives Python's ssl over memory BIOs,
so that the server controls how records are cut into sends).  The SNI name,
the protocol version and the cipher of each session go into the request
log as the event "tls".

Settings (command line --tls-*, or the control command
{"cmd": "set", "tls": {...}}, null switching TLS off):
    cert, key      server certificate chain and key (PEM files)
    client_ca      CA file: the client must present a certificate it signed
    version        "1.2" or "1.3": the only version offered; any when absent
    ports          list of port indexes with TLS; all when absent
    fault          for the next "sessions" (default 1) TLS sessions:
                   "close_in_handshake"  read the ClientHello, then close
                   "zero_length_record"  answer it with a record header of
                                         length 0, then wait for the close
                   "split_records"       send every record in three pieces
                   "drip_handshake"      send each record of the handshake
                                         on its own, 0.6 s after the last
"""

import socket
import ssl
import threading
import time

FAULTS = ("close_in_handshake", "zero_length_record", "split_records", "drip_handshake")
_VERSIONS = {"1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}
_READ_SIZE = 65536


class TlsSettings:
    """The TLS part of a server's settings; built by from_request."""

    def __init__(self, cert, key, client_ca=None, version=None, ports=None,
                 fault=None, sessions=1):
        if version is not None and version not in _VERSIONS:
            raise ValueError("unknown TLS version %r" % version)
        if fault is not None and fault not in FAULTS:
            raise ValueError("unknown TLS fault %r" % fault)
        self.ports = None if ports is None else {int(p) for p in ports}
        self.context = self._context(cert, key, client_ca, version)
        self._lock = threading.Lock()
        self._fault = fault
        self._fault_sessions = int(sessions) if fault else 0

    @staticmethod
    def _context(cert, key, client_ca, version):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        if client_ca:
            context.load_verify_locations(client_ca)
            context.verify_mode = ssl.CERT_REQUIRED
        if version:
            context.minimum_version = context.maximum_version = _VERSIONS[version]
        context.sni_callback = _remember_server_name
        return context

    def applies_to(self, port_index):
        return self.ports is None or port_index in self.ports

    def claim_fault(self):
        """The fault of the next session, counted down; None when there is none."""
        with self._lock:
            if self._fault_sessions <= 0:
                return None
            self._fault_sessions -= 1
            return self._fault


def from_request(spec):
    """TlsSettings from the JSON of the control port (None: TLS off)."""
    if spec is None:
        return None
    known = {"cert", "key", "client_ca", "version", "ports", "fault", "sessions"}
    unknown = set(spec) - known
    if unknown:
        raise ValueError("unknown TLS settings %s" % sorted(unknown))
    try:
        return TlsSettings(**spec)
    except (OSError, ssl.SSLError) as exc:
        raise ValueError("TLS settings refused: %s" % exc) from exc


def _remember_server_name(ssl_object, server_name, _context):
    ssl_object.requested_server_name = server_name


class TlsStream:
    """The parts of a socket a session uses (recv, sendall, settimeout,
    shutdown, close), carried over TLS; the handshake runs on first use."""

    def __init__(self, sock, settings, on_established=None):
        self._sock = sock
        self._fault = settings.claim_fault()
        self._incoming = ssl.MemoryBIO()
        self._outgoing = ssl.MemoryBIO()
        self._tls = settings.context.wrap_bio(self._incoming, self._outgoing, server_side=True)
        self._tls.requested_server_name = None
        self._established = False
        self.on_established = on_established

    # ------------------------------------------------------------ socket face

    def settimeout(self, seconds):
        self._sock.settimeout(seconds)

    def recv(self, n):
        self._establish()
        while True:
            try:
                return self._tls.read(n)
            except ssl.SSLWantReadError:
                self._flush()
                if not self._fill():
                    return b""
            except ssl.SSLZeroReturnError:
                return b""

    def sendall(self, data):
        self._establish()
        view = memoryview(data)
        while view:
            written = self._tls.write(view)
            view = view[written:]
            self._flush()

    def shutdown(self, how):
        self._sock.shutdown(how)

    def close(self):
        self._sock.close()

    # ------------------------------------------------------------ handshake

    def _establish(self):
        if self._established:
            return
        if self._fault in ("close_in_handshake", "zero_length_record"):
            self._refuse_handshake()
        while True:
            try:
                self._tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush()
                if not self._fill():
                    raise ConnectionResetError("client closed during the TLS handshake")
            except ssl.SSLError:
                self._flush()   # the alert, so the client learns why
                raise
        self._flush()
        self._established = True
        if self.on_established is not None:
            self.on_established({"server_name": self._tls.requested_server_name,
                                 "version": self._tls.version(),
                                 "cipher": self._tls.cipher()[0],
                                 "client_certificate": bool(self._tls.getpeercert())})

    def _refuse_handshake(self):
        """Reads the ClientHello, then fails the handshake as the fault says."""
        self._sock.recv(_READ_SIZE)
        if self._fault == "zero_length_record":
            self._sock.sendall(bytes([22, 3, 3, 0, 0]))
            self._sock.settimeout(5.0)
            try:
                while self._sock.recv(_READ_SIZE):
                    pass
            except OSError:
                pass
        raise ConnectionResetError("TLS fault %s" % self._fault)

    # ------------------------------------------------------------ record transport

    def _fill(self):
        """Moves what the client sent into the TLS object; False at its end."""
        data = self._sock.recv(_READ_SIZE)
        if not data:
            self._incoming.write_eof()
            return False
        self._incoming.write(data)
        return True

    def _flush(self):
        data = self._outgoing.read()
        if not data:
            return
        if self._fault == "drip_handshake" and not self._established:
            # Every record arrives well within a read time-out; only a limit
            # over the whole handshake ends it.
            self._sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            start = 0
            while start < len(data):
                end = start + 5 + int.from_bytes(data[start + 3:start + 5], "big")
                time.sleep(0.6)
                self._sock.sendall(data[start:end])
                start = end
            return
        if self._fault != "split_records":
            self._sock.sendall(data)
            return
        # Three sends per flight, each on the wire on its own.
        self._sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        cut = [0, len(data) // 3, 2 * len(data) // 3, len(data)]
        for start, end in zip(cut, cut[1:]):
            if end > start:
                self._sock.sendall(data[start:end])
                time.sleep(0.005)


def wrap(server, conn, port_index):
    """conn itself, or a TlsStream over it when TLS is on for the port."""
    settings = server.config.tls
    if settings is None or not settings.applies_to(port_index):
        return conn
    return TlsStream(conn, settings)
