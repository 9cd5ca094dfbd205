"""A mutating proxy between one client run and the loopback server: it
forwards every byte, counts the replies of all the run's connections, and
changes the one reply a plan names (mutations.py says how).

Requests pass through as they come; replies are read whole (framed by their
packet header, as the server frames requests) so that one can be changed.
"""

import socket
import threading
import traceback

import handshake
import mutations
from wire import MAX_MESSAGE_SIZE, WireError

IO_TIMEOUT = 300.0  # a bound on a forgotten socket; the run's own bound is shorter


class Plan:
    """Change reply number `target` (counted from 0 over the run) by `kind`,
    drawing its details from `rng`. A plan without a target changes nothing
    and only counts."""

    def __init__(self, target=None, kind=None, rng=None):
        self.target = target
        self.kind = kind
        self.rng = rng
        self.done = None        # description of the change made, once made
        self.unchecked = None   # why the result oracle leaves the change out, if it does
        self.error = None       # the proxy's own failure, if any
        self.replies = 0
        self.connections = 0
        self.lock = threading.Lock()

    def next_reply(self):
        with self.lock:
            number = self.replies
            self.replies += 1
            return number


class Proxy:
    """Listens on a loopback port and serves every connection of one run."""

    def __init__(self, server_port, plan):
        self.server_port = server_port
        self.plan = plan
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.sockets = []
        self.lock = threading.Lock()
        self.closed = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.closed.set()
        with self.lock:
            everything = [self.listener] + self.sockets
        for sock in everything:
            _shut(sock)

    def _track(self, sock):
        sock.settimeout(IO_TIMEOUT)
        with self.lock:
            self.sockets.append(sock)
        if self.closed.is_set():
            _shut(sock)
        return sock

    def _accept(self):
        while not self.closed.is_set():
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.plan.lock:
                self.plan.connections += 1
            threading.Thread(target=self._serve, args=(self._track(client),), daemon=True).start()

    def _serve(self, client):
        try:
            first = handshake.recv_exact(client, handshake.INIT_REQUEST_SIZE)
            order = handshake.parse_init_request(first)
            server = self._track(socket.create_connection(("127.0.0.1", self.server_port)))
            server.sendall(first)
        except (OSError, handshake.ConnectionClosed, WireError):
            _shut(client)
            return
        requests_done = threading.Event()
        threading.Thread(target=self._requests, args=(client, server, requests_done),
                         daemon=True).start()
        self._replies(client, server, order, requests_done)

    def _requests(self, client, server, done):
        try:
            while True:
                chunk = client.recv(1 << 20)
                if not chunk:
                    break
                server.sendall(chunk)
        except OSError:
            pass
        done.set()
        _shut(server)

    def _replies(self, client, server, order, requests_done):
        try:
            client.sendall(handshake.recv_exact(server, handshake.INIT_REPLY_SIZE))
            while True:
                reply = handshake.read_message(server, order, lambda: MAX_MESSAGE_SIZE)
                if self.plan.next_reply() != self.plan.target:
                    client.sendall(reply)
                    continue
                try:
                    action = mutations.apply(self.plan.kind, self.plan.rng, reply, order)
                except Exception:  # a fault of the proxy itself: the run reports it
                    self.plan.error = traceback.format_exc()
                    raise
                self.plan.done = action.description
                self.plan.unchecked = action.unchecked
                client.sendall(action.data)
                if action.then == mutations.CLOSE:
                    break
                if action.then == mutations.STALL:
                    # Nothing more reaches the client: its own time-out must end the wait.
                    requests_done.wait()
                    break
        except (OSError, handshake.ConnectionClosed, WireError):
            pass
        finally:
            _shut(client)
            _shut(server)


def _shut(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass
