"""Connections over TLS through the module: each refusal of the server's
certificate, made in a fresh process, says why; an address is checked
against the certificate's IP addresses; and a recording proxy between
client and server sees neither the SQL nor the password."""

import json
import os
import select
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

from dirodiru_testing import ServerTestCase, dirodiru

import certs  # noqa: E402 (tests/server, put on the path by dirodiru_testing)

PASSWORD = "Tls-Wire-Pw-93xQ"
MARKER = "Clear-Marker-5hT2"


def tls_properties(pki, **more):
    properties = {"ENCRYPT": "TRUE", "sslCryptoProvider": "openssl",
                  "sslKeyStore": pki["client_store"], "sslTrustStore": pki["ca"]}
    properties.update(more)
    return properties


# Connects once and prints the outcome as JSON: run in a process of its own,
# so that nothing an earlier connect left in the process decides the check.
CHILD = """
import json, sys
import dirodiru
address, user, password, properties = json.loads(sys.argv[1])
try:
    dirodiru.connect(address, "KELDOR", user, password, properties).close()
    print(json.dumps({"connected": True}))
except dirodiru.Error as e:
    print(json.dumps({"connected": False, "code": e.args[0], "text": e.args[1]}))
"""


class RecordingProxy:
    """Forwards TCP connections to a port and keeps every byte it forwards.
    One proxy serves a whole test class: its port stays the same, so that
    the client meets one address in every test."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.recorded = bytearray()
        # Connections are taken under the lock only, so that ending the
        # sessions finds each one either taken or still waiting.
        self.lock = threading.Lock()
        self.threads = []
        self.sockets = []
        self.closing = False
        self.accepting = threading.Thread(target=self._accept, daemon=True)
        self.accepting.start()

    def _waiting(self):
        return bool(select.select([self.listener], [], [], 0)[0])

    def _accept(self):
        while not self.closing:
            if not select.select([self.listener], [], [], 0.05)[0]:
                continue
            with self.lock:
                if self.closing or not self._waiting():
                    continue
                self._take(forward=True)

    def _take(self, forward):
        client, _ = self.listener.accept()
        self.sockets.append(client)
        if not forward:
            return
        try:
            server = socket.create_connection(("127.0.0.1", self.target_port))
        except OSError:
            client.shutdown(socket.SHUT_RDWR)
            return
        self.sockets.append(server)
        for source, sink in ((client, server), (server, client)):
            pump = threading.Thread(target=self._pump, args=(source, sink), daemon=True)
            pump.start()
            self.threads.append(pump)

    def _pump(self, source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                with self.lock:
                    self.recorded += data
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def end_sessions(self):
        """Ends the forwarded connections and hands out, and forgets, the
        bytes they carried. A pump ends when either side of its connection
        shuts: a client that closed its side has ended them already."""
        with self.lock:
            while self._waiting():
                self._take(forward=False)
            threads, sockets = self.threads, self.sockets
            self.threads, self.sockets = [], []
        for pump in threads:
            pump.join(2)
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for pump in threads:
            pump.join(10)
        for s in sockets:
            s.close()
        with self.lock:
            recorded, self.recorded = bytes(self.recorded), bytearray()
        return recorded

    def close(self):
        self.closing = True
        self.accepting.join(10)
        self.end_sessions()
        self.listener.close()


def encodings(text):
    """The forms in which a text's bytes could cross the wire."""
    raw = text.encode("utf-8")
    return [raw, text.encode("utf-16-le"), text.encode("utf-16-be"),
            raw.hex().encode(), raw.hex().upper().encode()]


class TlsTest(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tmp = tempfile.TemporaryDirectory()
        cls.pki = certs.make_pki(cls.tmp.name)
        cls.server.add_user("TLSWIRE", PASSWORD)
        cls.proxy = RecordingProxy(cls.server.ports[0])

    @classmethod
    def tearDownClass(cls):
        cls.proxy.close()
        cls.server.set(tls=None)
        cls.tmp.cleanup()
        super().tearDownClass()

    def serve(self, name):
        self.server.set(tls={"cert": self.pki[name], "key": self.pki[name + "_key"]})

    def connect_in_fresh_process(self, host, properties):
        address = "%s:%d" % (host, self.server.ports[0])
        arguments = json.dumps([address, self.server.user, self.server.password, properties])
        done = subprocess.run([sys.executable, "-c", CHILD, arguments], capture_output=True,
                              text=True, timeout=120, env=os.environ.copy())
        self.assertEqual(0, done.returncode, done.stderr)
        return json.loads(done.stdout.strip().splitlines()[-1])

    def test_each_refusal_says_why_in_a_fresh_process(self):
        cases = [
            ("expired", "localhost", "certificate has expired"),
            ("untrusted", "localhost", "unable to get local issuer certificate"),
            ("server", "127.0.0.1", "host name '127.0.0.1' does not match"),
            # A name with a NUL inside does not pass for the shorter host
            # name, and the common name counts only without DNS names.
            ("nulcn", "localhost",
             "host name 'localhost' does not match name in certificate 'localhost\\0.other.test'"),
            ("nuldns", "localhost", "host name 'localhost' does not match names in certificate"),
            ("othersan", "localhost",
             "host name 'localhost' does not match names in certificate: 'other.test, localhost'"),
        ]
        for certificate, host, reason in cases:
            with self.subTest(certificate=certificate, host=host):
                self.serve(certificate)
                outcome = self.connect_in_fresh_process(host, tls_properties(self.pki))
                self.assertFalse(outcome["connected"], outcome)
                self.assertNotEqual(0, outcome["code"])
                self.assertIn(reason, outcome["text"])
        # The same server is accepted under the name its certificate carries.
        self.serve("server")
        self.assertTrue(self.connect_in_fresh_process("localhost", tls_properties(self.pki))["connected"])

    def test_an_address_is_checked_against_the_addresses_of_the_certificate(self):
        # An IP address entry names its address whatever the spelling of the
        # target; a DNS name that spells the address names it too; a
        # wildcard never names an address.
        cases = [
            ("ipsan", "127.0.0.1", {}, None),
            ("ipsan", "localhost", {"sslHostNameInCertificate": "::1"}, None),
            ("ipsan", "localhost", {"sslHostNameInCertificate": "[0:0::1]"}, None),
            ("loopback", "127.0.0.1", {}, None),
            ("wildip", "127.0.0.1", {},
             "host name '127.0.0.1' does not match names in certificate: '*.0.0.1, wildip'"),
            ("ipsan", "localhost", {},
             "host name 'localhost' does not match names in certificate: '127.0.0.1, ::1, ipsan'"),
            ("server", "localhost", {"sslHostNameInCertificate": "::1"},
             "host name '::1' does not match names in certificate: 'localhost, localhost'"),
        ]
        for certificate, host, more, refusal in cases:
            with self.subTest(certificate=certificate, host=host, more=more):
                self.serve(certificate)
                outcome = self.connect_in_fresh_process(host, tls_properties(self.pki, **more))
                if refusal is None:
                    self.assertTrue(outcome["connected"], outcome)
                else:
                    self.assertFalse(outcome["connected"], outcome)
                    self.assertIn(refusal, outcome["text"])

    def wire_of_a_session(self, properties):
        """Everything a proxy saw of a logon, an insert and a query."""
        self.proxy.end_sessions()
        connection = None
        try:
            connection = dirodiru.connect("localhost:%d" % self.proxy.port, "KELDOR", "TLSWIRE", PASSWORD,
                                          properties)
            cursor = connection.cursor()
            # A session that ended early may have left the table.
            cursor.execute("DROP TABLE IF EXISTS TLS_WIRE")
            cursor.execute("CREATE TABLE TLS_WIRE (C VARCHAR(40))")
            cursor.execute("INSERT INTO TLS_WIRE VALUES ('%s')" % MARKER)
            cursor.execute("SELECT C FROM TLS_WIRE")
            self.assertEqual(MARKER, cursor.fetchone()[0])
            cursor.execute("DROP TABLE TLS_WIRE")
            connection.close()
        finally:
            if connection is not None:
                try:
                    connection.close()
                except dirodiru.Error:
                    pass  # closed above
            recorded = self.proxy.end_sessions()
        return recorded

    def test_nothing_of_the_sql_or_the_password_crosses_in_clear(self):
        # Without TLS the proxy sees the SQL: it records the session's bytes.
        self.server.set(tls=None)
        clear = self.wire_of_a_session(None)
        self.assertIn(MARKER.encode("utf-8"), clear)
        self.assertIn(b"TLS_WIRE", clear)
        self.serve("server")
        wire = self.wire_of_a_session(tls_properties(self.pki))
        self.assertGreater(len(wire), 1000)
        for secret in (MARKER, "TLS_WIRE", "TLSWIRE", PASSWORD):
            for form in encodings(secret):
                self.assertNotIn(form, wire, secret)


if __name__ == "__main__":
    unittest.main()
