"""End-to-end tests of the loopback server through a minimal client.

The client half below is written on its own from the protocol layout (it
does not use the server's wire or logon modules), so that a misreading on
one side shows up as a failure instead of cancelling out.
"""

import hashlib
import hmac
import json
import os
import socket
import sqlite3
import struct
import subprocess
import tempfile
import time
import unittest

import harness

HANDSHAKE = bytes.fromhex("ffffffff04001404000100010101")

# message types
AUTHENTICATE, CONNECT, COMMIT, ROLLBACK, DISCONNECT = 65, 66, 67, 68, 77
EXECUTE_DIRECT, DB_CONNECT_INFO = 2, 82
# part kinds
P_COMMAND, P_ERROR, P_ROWS, P_TOPOLOGY = 3, 6, 12, 15
P_CLIENT_CONTEXT, P_AUTH, P_CLIENT_ID = 29, 33, 35
P_STATEMENT_CONTEXT, P_CONNECT_OPTIONS, P_TX_FLAGS, P_DBCI = 39, 42, 64, 67

DIGESTS = {"SCRAMSHA256": hashlib.sha256, "SCRAMMD5": hashlib.md5}


# ---------------------------------------------------------------- client codec

def pad(n):
    return (n + 7) // 8 * 8


def client_part(kind, data, count=1):
    head = struct.pack("<BBhiII", kind, 0, count, 0, len(data), pad(len(data)))
    return head + data + bytes(pad(len(data)) - len(data))


def client_request(mtype, parts, session_id=0, packet_count=0, commit=0,
                   cmd_options=0):
    body = b"".join(parts)
    seg = struct.pack("<IIhhBBBB8x", 24 + len(body), 0, len(parts), 1, 1,
                      mtype, commit, cmd_options) + body
    return struct.pack("<qiIIHBB8x", session_id, packet_count, len(seg),
                       1048576 - 32, 1, 0, 0) + seg


def client_options(opts):
    out = b""
    for key, typ, val in opts:
        out += bytes([key, typ])
        if typ == 3:
            out += struct.pack("<i", val)
        elif typ == 4:
            out += struct.pack("<q", val)
        elif typ == 28:
            out += bytes([1 if val else 0])
        else:
            out += struct.pack("<h", len(val)) + val
    return out


def read_options(count, data):
    out, pos = {}, 0
    for _ in range(count):
        key, typ = data[pos], data[pos + 1]
        pos += 2
        width = {3: 4, 4: 8, 7: 8, 28: 1}.get(typ)
        if width:
            raw = data[pos:pos + width]
            val = {3: "<i", 4: "<q", 7: "<d"}.get(typ)
            out[key] = struct.unpack(val, raw)[0] if val else raw[0] != 0
            pos += width
        else:
            n = struct.unpack_from("<h", data, pos)[0]
            out[key] = data[pos + 2:pos + 2 + n]
            pos += 2 + n
    return out


def read_option_rows(count, data):
    rows, pos = [], 0
    for _ in range(count):
        n = struct.unpack_from("<h", data, pos)[0]
        pos += 2
        row = {}
        for _ in range(n):
            key, typ = data[pos], data[pos + 1]
            pos += 2
            if typ in (3, 4, 7, 28):
                width = {3: 4, 4: 8, 7: 8, 28: 1}[typ]
                raw = data[pos:pos + width]
                row[key] = struct.unpack({3: "<i", 4: "<q", 7: "<d"}[typ], raw)[0] \
                    if typ != 28 else raw[0] != 0
                pos += width
            else:
                ln = struct.unpack_from("<h", data, pos)[0]
                row[key] = data[pos + 2:pos + 2 + ln]
                pos += 2 + ln
        rows.append(row)
    return rows


class Reply:
    """A reply read strictly: every length must match the bytes received."""

    def __init__(self, raw):
        self.raw = raw
        (self.session_id, self.packet_count, varlen, _, nsegs) = \
            struct.unpack_from("<qiIIH", raw, 0)
        if varlen + 32 != len(raw) or nsegs != 1:
            raise ValueError("reply lengths do not match")
        seglen, _, nparts, _, self.kind, _, self.function_code = \
            struct.unpack_from("<IIhhBBh", raw, 32)
        if seglen != varlen:
            raise ValueError("segment length does not match")
        self.parts = []
        pos = 56
        for _ in range(nparts):
            kind, attrs, count, big, length = struct.unpack_from("<BBhiI", raw, pos)
            if pos + 16 + pad(length) > len(raw):
                raise ValueError("part runs past the reply")
            self.parts.append((kind, count if count != -1 else big,
                               raw[pos + 16:pos + 16 + length]))
            pos += 16 + pad(length)
        if pos != len(raw):
            raise ValueError("bytes left after the last part")

    def part(self, kind):
        for k, count, data in self.parts:
            if k == kind:
                return count, data
        return None

    def kinds(self):
        return [k for k, _, _ in self.parts]

    def errors(self):
        count, data = self.part(P_ERROR)
        out, pos = [], 0
        for _ in range(count):
            code, position, n, level = struct.unpack_from("<iIIB", data, pos)
            out.append((code, level, data[pos + 13:pos + 18].decode(),
                        data[pos + 18:pos + 18 + n].decode()))
            pos += (n + 26) & ~7
        return out


def payload(params):
    out = struct.pack("<H", len(params))
    for p in params:
        if len(p) <= 245:
            out += bytes([len(p)]) + p
        else:
            out += b"\xff" + struct.pack(">H", len(p)) + p
    return out


def unpayload(data):
    count = data[1] if data[0] == 0 else data[0]
    out, pos = [], 2
    for _ in range(count):
        n = data[pos]
        pos += 1
        if n == 0xFF:
            n = struct.unpack_from(">H", data, pos)[0]
            pos += 2
        out.append(data[pos:pos + n])
        pos += n
    assert pos == len(data), "payload has trailing bytes"
    return out


class Client:
    """One client session: handshake, logon, requests."""

    def __init__(self, port, timeout=10.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.session_id = 0
        self.count = 0

    def close(self):
        self.sock.close()

    def handshake(self, first=HANDSHAKE):
        self.sock.sendall(first)
        return self.recv(8)

    def recv(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise ConnectionError("closed after %d of %d bytes" % (len(buf), n))
            buf += chunk
        return buf

    def recv_raw(self):
        head = self.recv(32)
        varlen = struct.unpack_from("<I", head, 12)[0]
        return head + self.recv(varlen)

    def send(self, mtype, parts, session_id=None, commit=0):
        self.count += 1
        sid = self.session_id if session_id is None else session_id
        self.sock.sendall(client_request(mtype, parts, sid, self.count, commit))

    def exchange(self, mtype, parts, **kw):
        self.send(mtype, parts, **kw)
        return Reply(self.recv_raw())

    def at_eof(self):
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    # ------------------------------------------------------------ logon

    def authenticate(self, user, offers):
        context = client_options([(1, 29, b"1.0.0.0.0"), (2, 29, b"KELDOR"),
                                  (3, 29, b"server_test")])
        params = [user]
        for name, data in offers:
            params += [name, data]
        reply = self.exchange(AUTHENTICATE, [
            client_part(P_CLIENT_CONTEXT, context, 3),
            client_part(P_AUTH, payload(params))], session_id=0)
        if self.session_id == 0:
            self.session_id = reply.session_id
        return reply

    def connect(self, user, method, data, options=()):
        opts = list(options) or [(2, 28, True), (12, 3, 1), (23, 3, 6),
                                 (10, 28, True), (14, 28, True), (17, 3, 4)]
        return self.exchange(CONNECT, [
            client_part(P_CLIENT_CONTEXT, b"", 0),
            client_part(P_AUTH, payload([user, method, data])),
            client_part(P_CONNECT_OPTIONS, client_options(opts), len(opts)),
            client_part(P_CLIENT_ID, b"4242@testhost")], session_id=0)

    def scram_logon(self, user, password, methods=("SCRAMSHA256", "SCRAMMD5")):
        """Logs on; returns (method, AUTHENTICATE reply, CONNECT reply, expected server proof)."""
        nonce = user[:64] + os.urandom(max(0, 64 - len(user)))
        first = self.authenticate(user, [(m.encode(), nonce) for m in methods])
        if first.kind == 5:
            return None, first, None, None
        name, nested = unpayload(first.part(P_AUTH)[1])
        method = name.decode()
        salt, server_nonce = unpayload(nested)
        digest = DIGESTS[method]
        salted = hmac.new(password, salt, digest).digest()
        client_key = digest(salted).digest()
        client_verifier = digest(client_key).digest()
        shared = hmac.new(client_verifier, salt + server_nonce + nonce, digest).digest()
        proof = bytes(a ^ b for a, b in zip(client_key, shared))
        server_verifier = hmac.new(salted, salt, digest).digest()
        expected = hmac.new(server_verifier, nonce + salt + server_nonce, digest).digest()
        second = self.connect(user, name, payload([proof]))
        return method, first, second, expected

    def execute(self, sql, commit=1):
        return self.exchange(EXECUTE_DIRECT, [client_part(P_COMMAND, sql.encode())],
                             commit=commit)


def cesu8_bytes(text):
    """CESU-8: UTF-8 of each UTF-16 code unit, surrogates included."""
    units = text.encode("utf-16-be")
    out = b""
    for i in range(0, len(units), 2):
        unit = int.from_bytes(units[i:i + 2], "big")
        out += chr(unit).encode("utf-8", "surrogatepass")
    return out


# ---------------------------------------------------------------- tests

class ServerTestCase(unittest.TestCase):
    PORTS = 2
    SERVER_ARGS = {}

    @classmethod
    def setUpClass(cls):
        cls.server = harness.TestServer(ports=cls.PORTS, **cls.SERVER_ARGS).start()
        cls.user = cls.server.user.encode()
        cls.password = cls.server.password.encode()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.server.control("clear_faults")
        self.server.set(methods=["SCRAMSHA256", "SCRAMMD5", "SessionCookie"],
                        send_server_proof=True, idle_timeout=60)
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()

    def client(self, port_index=0, handshake=True):
        c = Client(self.server.ports[port_index])
        self.clients.append(c)
        if handshake:
            self.assertEqual(c.handshake(), bytes.fromhex("040a000401000000"))
        return c

    def logged_on(self, port_index=0):
        c = self.client(port_index)
        method, _, reply, _ = c.scram_logon(self.user, self.password)
        self.assertEqual(reply.kind, 2, "logon failed")
        return c


class HandshakeTest(ServerTestCase):
    def test_big_endian_client_gets_big_endian_versions(self):
        c = self.client(handshake=False)
        self.assertEqual(c.handshake(HANDSHAKE[:13] + b"\0"),
                         bytes.fromhex("04000a0400010000"))

    def test_bad_initial_request_closes(self):
        for first in (b"\0" * 14, HANDSHAKE[:13] + b"\2"):
            c = self.client(handshake=False)
            c.sock.sendall(first)
            self.assertTrue(c.at_eof())


class LogonTest(ServerTestCase):
    def test_scram_logon_with_each_method(self):
        for method in ("SCRAMSHA256", "SCRAMMD5"):
            with self.subTest(method=method):
                # The client offers both; the server takes the first active one.
                self.server.set(methods=[method])
                c = self.client()
                used, first, second, expected = c.scram_logon(self.user, self.password)
                self.assertEqual(used, method)
                self.assertNotEqual(first.session_id, 0)
                self.assertEqual(second.kind, 2)
                self.assertEqual(second.function_code, 14)
                self.assertEqual(second.session_id, first.session_id)
                self.assertEqual(second.kinds(), [P_AUTH, P_CONNECT_OPTIONS, P_TOPOLOGY])
                name, proof = unpayload(second.part(P_AUTH)[1])
                self.assertEqual(name, method.encode())
                self.assertEqual(proof, expected)

    def test_nested_reply_lengths_follow_the_client_rule(self):
        for method, rule in (("SCRAMSHA256", (51, 17)), ("SCRAMMD5", (35, 9))):
            with self.subTest(method=method):
                self.server.set(methods=[method])
                first = self.client().authenticate(self.user, [(method.encode(), b"n" * 64)])
                nested = unpayload(first.part(P_AUTH)[1])[1]
                self.assertEqual((len(nested) - rule[0]) % rule[1], 0)

    def test_refusals(self):
        bad = (
            ("wrong password", self.user, b"not-the-password"),
            ("unknown user", b"NOBODY", self.password),
        )
        for label, user, password in bad:
            with self.subTest(label):
                c = self.client()
                _, first, second, _ = c.scram_logon(user, password)
                self.assertEqual(first.kind, 2)
                self.assertEqual(second.kind, 5)
                self.assertEqual(second.errors(), [(10, 1, "28000", "authentication failed")])
                # The session is not logged on: SQL is refused and the session closed.
                reply = c.execute("CREATE TABLE never (a INT)")
                self.assertEqual(reply.errors()[0][0], 10)
                self.assertTrue(c.at_eof())

    def test_unknown_or_inactive_method_is_refused_at_authenticate(self):
        self.server.set(methods=["SCRAMSHA256"])
        for offers in ([(b"GSS", b"token")], [(b"SCRAMMD5", b"n" * 64)],
                       [(b"scramsha256", b"n" * 64)]):
            with self.subTest(offers=offers):
                reply = self.client().authenticate(self.user, offers)
                self.assertEqual(reply.kind, 5)
                self.assertEqual(reply.errors()[0][:3], (10, 1, "28000"))

    def test_server_proof_can_be_left_empty(self):
        self.server.set(send_server_proof=False)
        _, _, second, _ = self.client().scram_logon(self.user, self.password)
        self.assertEqual(unpayload(second.part(P_AUTH)[1])[1], b"")

    def test_session_cookie_logon(self):
        cookie = b"C" * 32
        self.server.register_cookie(self.server.user, cookie.decode(), "testhost", 4242)
        cases = (
            ("registered", cookie + b"4242@testhost", 2),
            ("other pid", cookie + b"4243@testhost", 5),
            ("other host", cookie + b"4242@TESTHOST", 5),
            ("unknown cookie", b"D" * 32 + b"4242@testhost", 5),
            ("short cookie", cookie[:31] + b"@testhost", 5),
        )
        for label, field, kind in cases:
            with self.subTest(label):
                c = self.client()
                first = c.authenticate(self.user, [(b"SessionCookie", field)])
                self.assertEqual(first.kind, kind)
                if kind == 2:
                    self.assertEqual(unpayload(first.part(P_AUTH)[1]),
                                     [b"SessionCookie", b""])
                    second = c.connect(self.user, b"SessionCookie", b"")
                    self.assertEqual(second.kind, 2)
                    self.assertEqual(unpayload(second.part(P_AUTH)[1]),
                                     [b"SessionCookie", b""])
                    self.assertEqual(c.execute("CREATE TABLE IF NOT EXISTS ck (a INT)").kind, 2)


class ConnectInfoTest(ServerTestCase):
    PORTS = 3

    def test_connect_options_and_topology(self):
        c = self.client(1)
        _, _, reply, _ = c.scram_logon(self.user, self.password)
        count, data = reply.part(P_CONNECT_OPTIONS)
        opts = read_options(count, data)
        self.assertTrue(opts[2])                 # complete array execution
        self.assertEqual(opts[12], 1)            # data format version
        self.assertEqual(opts[23], 6)            # negotiated newer data format
        self.assertEqual(opts[16], 7)            # engine data format
        self.assertEqual(opts[34], 1)            # little endian
        self.assertEqual(opts[45], b"KELDOR")
        count, data = reply.part(P_TOPOLOGY)
        rows = read_option_rows(count, data)
        self.assertEqual([r[5] for r in rows], [1, 2, 3])
        self.assertEqual([r[2] for r in rows], self.server.ports)
        self.assertEqual([r.get(6, False) for r in rows], [True, False, False])
        self.assertEqual([r.get(7, False) for r in rows], [False, True, False])
        self.assertEqual({r[1] for r in rows}, {b"127.0.0.1"})
        self.assertEqual([len(r) for r in rows], [7, 7, 6])

    def test_connect_option_overrides(self):
        self.server.set(connect_options={"21": None, "15": [3, 2]})
        try:
            _, _, reply, _ = self.client().scram_logon(self.user, self.password)
            opts = read_options(*reply.part(P_CONNECT_OPTIONS))
            self.assertNotIn(21, opts)
            self.assertEqual(opts[15], 2)
        finally:
            self.server.set(connect_options={"21": [28, True], "15": None})

    def test_db_connect_info(self):
        self.server.set(redirects={"TENANT": 2})
        cases = (
            ("KELDOR", 0, {4: True}),
            ("tenant", 2, {4: True}),
            ("TENANT", 0, {2: b"127.0.0.1", 3: self.server.ports[2], 4: False}),
        )
        for name, port_index, expected in cases:
            with self.subTest(name=name, port=port_index):
                c = self.client(port_index)
                reply = c.exchange(DB_CONNECT_INFO, [client_part(
                    P_DBCI, client_options([(1, 29, name.encode())]), 1)])
                self.assertEqual(reply.kind, 2)
                self.assertEqual(read_options(*reply.part(P_DBCI)), expected)
        reply = self.client().exchange(DB_CONNECT_INFO, [client_part(
            P_DBCI, client_options([(1, 29, b"NOSUCHDB")]), 1)])
        self.assertEqual(reply.kind, 5)
        self.assertEqual(reply.errors()[0][:3], (4, 1, "08004"))


class SqlTest(ServerTestCase):
    def rows(self, sql):
        with sqlite3.connect(self.server.db) as db:
            return db.execute(sql).fetchall()

    def test_statements_and_errors(self):
        c = self.logged_on()
        cases = (
            ("CREATE TABLE t1 (a INT PRIMARY KEY, b TEXT NOT NULL)", 2, 1, 0),
            ("INSERT INTO t1 VALUES (1, 'x')", 2, 2, 1),
            ("INSERT INTO t1 VALUES (2, 'y')", 2, 2, 1),
            ("UPDATE t1 SET b = 'z'", 2, 3, 2),
            ("DELETE FROM t1 WHERE a = 1", 2, 4, 1),
            ("INSERT INTO nosuch VALUES (1)", 5, 2, (259, 1, "42S02")),
            ("INSERT INTO t1 VALUES (2, 'dup')", 5, 2, (301, 1, "23000")),
            ("INSERT INTO t1 VALUES (3, NULL)", 5, 2, (287, 1, "23000")),
            ("CREATE TABEL oops (a INT)", 5, 1, (257, 1, "42000")),
            ("SELEC * FROM t1", 5, 0, (257, 1, "42000")),
            ("ATTACH DATABASE '/tmp/x.db' AS x", 5, 0, (7, 1, "HY000")),
            ("PRAGMA journal_mode = OFF", 5, 0, (7, 1, "HY000")),
        )
        for sql, kind, function_code, result in cases:
            with self.subTest(sql=sql):
                reply = c.execute(sql)
                self.assertEqual(reply.kind, kind)
                self.assertEqual(reply.function_code, function_code)
                if kind == 2:
                    count, data = reply.part(P_ROWS)
                    self.assertEqual(struct.unpack("<i", data), (result,))
                    self.assertEqual(read_options(*reply.part(P_TX_FLAGS)), {1: True})
                else:
                    self.assertEqual(reply.errors()[0][:3], result)
        self.assertEqual(self.rows("SELECT a, b FROM t1"), [(2, "z")])

    def test_commit_and_rollback(self):
        c = self.logged_on()
        c.execute("CREATE TABLE t2 (a INT)")
        reply = c.execute("INSERT INTO t2 VALUES (1)", commit=0)
        self.assertEqual(read_options(*reply.part(P_TX_FLAGS)), {4: True})
        self.assertEqual(self.rows("SELECT COUNT(*) FROM t2"), [(0,)])
        reply = c.execute("INSERT INTO t2 VALUES (2)", commit=0)
        self.assertIsNone(reply.part(P_TX_FLAGS))      # already a write transaction
        reply = c.exchange(COMMIT, [client_part(43, bytes([1, 28, 0]), 0)])
        self.assertEqual((reply.kind, reply.function_code), (2, 11))
        self.assertEqual(read_options(*reply.part(P_TX_FLAGS)), {1: True})
        self.assertEqual(self.rows("SELECT COUNT(*) FROM t2"), [(2,)])

        c.execute("DELETE FROM t2", commit=0)
        reply = c.exchange(ROLLBACK, [])
        self.assertEqual((reply.kind, reply.function_code), (2, 12))
        self.assertEqual(read_options(*reply.part(P_TX_FLAGS)), {0: True})
        self.assertEqual(self.rows("SELECT COUNT(*) FROM t2"), [(2,)])

    def test_open_transaction_ends_with_the_session(self):
        c = self.logged_on()
        c.execute("CREATE TABLE t3 (a INT)")
        c.execute("INSERT INTO t3 VALUES (1)", commit=0)
        reply = c.exchange(DISCONNECT, [])
        self.assertEqual((reply.kind, reply.function_code), (2, 18))
        self.assertTrue(c.at_eof())
        self.assertEqual(self.rows("SELECT COUNT(*) FROM t3"), [(0,)])

    def test_cesu8_text_is_read_as_the_same_characters(self):
        c = self.logged_on()
        c.execute("CREATE TABLE t5 (s TEXT)")
        text = "x\U0001F600\u00e9"
        sql = b"INSERT INTO t5 VALUES ('" + cesu8_bytes(text) + b"')"
        reply = c.exchange(EXECUTE_DIRECT, [client_part(P_COMMAND, sql)], commit=1)
        self.assertEqual(reply.kind, 2)
        self.assertEqual(self.rows("SELECT s FROM t5"), [(text,)])

    def test_request_with_foreign_session_id_is_refused(self):
        c = self.logged_on()
        reply = c.exchange(EXECUTE_DIRECT, [client_part(P_COMMAND, b"CREATE TABLE t4 (a INT)")],
                           session_id=c.session_id + 1, commit=1)
        self.assertEqual(reply.errors()[0][:3], (10, 1, "28000"))
        self.assertEqual(self.rows("SELECT name FROM sqlite_master WHERE name = 't4'"), [])


class RequestLogTest(ServerTestCase):
    def test_logon_requests_are_logged_with_their_parts(self):
        start = len(self.server.log())
        c = self.logged_on()
        c.execute("CREATE TABLE logged (a INT)")
        requests = self.server.requests(start)
        self.assertEqual([r["request"]["segments"][0]["message_type"] for r in requests],
                         [AUTHENTICATE, CONNECT, EXECUTE_DIRECT])
        kinds = [[p["kind"] for p in r["request"]["segments"][0]["parts"]] for r in requests]
        self.assertEqual(kinds, [[29, 33], [29, 33, 42, 35], [3]])
        offers = requests[0]["request"]["segments"][0]["parts"][1]["params"]
        self.assertEqual([offers[0]] + offers[1::2], [self.server.user, "SCRAMSHA256", "SCRAMMD5"])
        connect_parts = requests[1]["request"]["segments"][0]["parts"]
        self.assertIn([2, 28, True], connect_parts[2]["options"])
        self.assertEqual(connect_parts[3]["text"], "4242@testhost")
        self.assertEqual(requests[2]["request"]["segments"][0]["parts"][0]["text"],
                         "CREATE TABLE logged (a INT)")
        self.assertEqual(requests[2]["request"]["session_id"], c.session_id)
        self.assertEqual(requests[2]["request"]["packet_count"], 3)


class FaultTest(ServerTestCase):
    def test_close_faults(self):
        for action, nth, logged in (("close_before_read", 1, 0),
                                    ("close_after_read", 1, 1),
                                    ("close_before_read", 2, 1)):
            with self.subTest(action=action, nth=nth):
                start = len(self.server.log())
                self.server.fault(action, nth=nth)
                c = self.client()
                with self.assertRaises((ConnectionError, OSError)):
                    for _ in range(nth):
                        c.authenticate(self.user, [(b"SCRAMSHA256", b"n" * 64)])
                self.assertEqual(len(self.server.requests(start)), logged)

    def test_close_before_handshake(self):
        self.server.fault("close_before_read", nth=0)
        c = self.client(handshake=False)
        with self.assertRaises((ConnectionError, OSError)):
            c.handshake()

    def test_fault_matches_message_type_and_port(self):
        self.server.fault("truncate", message_type=CONNECT, port=1, bytes=40)
        plain = self.logged_on(0)                    # port 0 does not claim it
        self.assertEqual(plain.execute("CREATE TABLE IF NOT EXISTS f (a INT)").kind, 2)
        c = self.client(1)
        c.authenticate(self.user, [(b"SCRAMSHA256", b"n" * 64)])
        c.send(CONNECT, [client_part(P_AUTH, payload([self.user, b"SCRAMSHA256", b"x"]))])
        self.assertEqual(len(c.recv(40)), 40)
        self.assertTrue(c.at_eof())

    def test_fault_for_a_running_session(self):
        for action, check in (("truncate", lambda c: c.recv(10)),
                              ("close_before_read", lambda c: None)):
            with self.subTest(action=action):
                c = self.logged_on()
                number = self.server.sessions()[-1]["session"]
                self.server.fault(action, session=number, bytes=10)
                try:
                    c.send(EXECUTE_DIRECT, [client_part(
                        P_COMMAND, b"CREATE TABLE IF NOT EXISTS r (a INT)")], commit=1)
                except OSError:
                    self.assertEqual(action, "close_before_read")
                check(c)
                self.assertTrue(c.at_eof())
        with self.assertRaises(harness.ServerError):
            self.server.fault("delay", session=10 ** 6)

    def test_delay(self):
        self.server.fault("delay", seconds=0.3)
        c = self.client()
        started = time.monotonic()
        reply = c.authenticate(self.user, [(b"SCRAMSHA256", b"n" * 64)])
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertEqual(reply.kind, 2)

    def test_damaged_lengths(self):
        for field, check in (
                ("part", lambda raw: self.assertRaises(ValueError, Reply, raw)),
                ("segment", lambda raw: self.assertEqual(
                    struct.unpack_from("<I", raw, 32)[0], 8))):
            with self.subTest(field=field):
                self.server.fault("bad_length", field=field)
                c = self.client()
                c.send(AUTHENTICATE, [client_part(P_AUTH, payload(
                    [self.user, b"SCRAMSHA256", b"n" * 64]))])
                check(c.recv_raw())
                self.assertTrue(c.at_eof())

    def test_varpart_claims_more_than_is_sent(self):
        self.server.fault("bad_length", field="varpart")
        c = self.client()
        c.send(AUTHENTICATE, [client_part(P_AUTH, payload([self.user, b"SCRAMSHA256", b"n"]))])
        head = c.recv(32)
        self.assertEqual(struct.unpack_from("<I", head, 12)[0], 2147483616)
        with self.assertRaises(ConnectionError):
            c.recv(2147483616)

    def test_oversize_reply(self):
        self.server.fault("oversize", size=3 * 1024 * 1024)
        reply = self.client().authenticate(self.user, [(b"SCRAMSHA256", b"n" * 64)])
        self.assertGreater(len(reply.raw), 3 * 1024 * 1024)
        self.assertEqual(reply.kinds(), [P_AUTH, 0])

    def test_idle_session_is_closed(self):
        self.server.set(idle_timeout=0.3)
        c = self.client()
        self.assertTrue(c.at_eof())
        self.assertTrue(any(e.get("reason", "").startswith("connection")
                            for e in self.server.events("close")))


class ControlTest(ServerTestCase):
    def test_commands_need_the_token(self):
        for token in ("", "0" * 32):
            with self.subTest(token=token):
                with self.assertRaises(harness.ServerError):
                    harness.control_request(self.server.control_port, token, {"cmd": "ping"})
        self.assertEqual(self.server.control("ping")["ports"], self.server.ports)


class HarnessCommandTest(unittest.TestCase):
    def run_harness(self, *args):
        return subprocess.run([harness.PYTHON, os.path.join(harness.HERE, "harness.py")]
                              + list(args), capture_output=True, timeout=60)

    def test_start_check_stop(self):
        with tempfile.TemporaryDirectory() as tmp:
            state = os.path.join(tmp, "server.json")
            started = self.run_harness("start", "--state", state, "--ports", "2")
            self.assertEqual(started.returncode, 0, started.stderr)
            try:
                with open(state) as f:
                    self.assertEqual(len(json.load(f)["ports"]), 2)
                self.assertEqual(self.run_harness("check", "--state", state).returncode, 0)
            finally:
                self.assertEqual(self.run_harness("stop", "--state", state).returncode, 0)
            self.assertFalse(os.path.exists(state))

    def test_start_replaces_a_server_left_behind(self):
        with tempfile.TemporaryDirectory() as tmp:
            state = os.path.join(tmp, "server.json")
            self.assertEqual(self.run_harness("start", "--state", state).returncode, 0)
            with open(state) as f:
                old = json.load(f)
            try:
                self.assertEqual(self.run_harness("start", "--state", state).returncode, 0)
                self.assertFalse(harness._is_server(old["pid"]))
            finally:
                self.assertEqual(self.run_harness("stop", "--state", state).returncode, 0)


if __name__ == "__main__":
    unittest.main()
