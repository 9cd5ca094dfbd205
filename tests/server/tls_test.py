"""The TLS listener and its faults, against Python's ssl client; the certificate helper against openssl verify."""

import os
import socket
import ssl
import subprocess
import tempfile
import unittest

import certs
import harness

HANDSHAKE = bytes.fromhex("ffffffff04001404000100010101")


def host_has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed after %d bytes" % len(data))
        data += chunk
    return data


class TlsListenerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="keldor-tls-")
        cls.pki = certs.make_pki(cls.tmp.name)
        cls.server = harness.TestServer(ports=2).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def setUp(self):
        self.server.clear_log()

    def set_tls(self, **settings):
        settings.setdefault("cert", self.pki["server"])
        settings.setdefault("key", self.pki["server_key"])
        answer = self.server.control("set", tls=settings)
        self.assertTrue(answer["ok"], answer)

    def client_context(self, cert=None, key=None):
        context = ssl.create_default_context(cafile=self.pki["ca"])
        if cert:
            context.load_cert_chain(cert, key)
        return context

    def open(self, context, port_index=0, server_name="localhost", address="127.0.0.1"):
        raw = socket.create_connection((address, self.server.ports[port_index]), timeout=10)
        try:
            return context.wrap_socket(raw, server_hostname=server_name)
        except Exception:
            raw.close()
            raise

    def protocol_handshake(self, sock):
        sock.sendall(HANDSHAKE)
        return recv_exact(sock, 8)

    def tls_events(self):
        return [e for e in self.server.log() if e.get("event") == "tls"]

    def test_versions_sni_and_protocol_over_tls(self):
        for version, expected in (("1.2", "TLSv1.2"), ("1.3", "TLSv1.3")):
            with self.subTest(version=version):
                self.server.clear_log()
                self.set_tls(version=version)
                with self.open(self.client_context()) as sock:
                    self.assertEqual(sock.version(), expected)
                    self.assertEqual(len(self.protocol_handshake(sock)), 8)
                events = self.tls_events()
                self.assertEqual(len(events), 1)
                self.assertEqual(events[0]["server_name"], "localhost")
                self.assertEqual(events[0]["version"], expected)
                self.assertFalse(events[0]["client_certificate"])

    def test_tls_only_on_the_ports_named(self):
        self.set_tls(ports=[1])
        with socket.create_connection(("127.0.0.1", self.server.ports[0]), timeout=10) as plain:
            self.assertEqual(len(self.protocol_handshake(plain)), 8)
        with self.open(self.client_context(), port_index=1) as sock:
            self.assertEqual(len(self.protocol_handshake(sock)), 8)

    def test_each_port_on_both_loopback_addresses(self):
        # Python's client checks an address against the certificate's IP
        # address entries: the server's certificate names both loopbacks.
        ipv6 = self.server.control("ping")["ipv6"]
        self.assertEqual(host_has_ipv6_loopback(), ipv6)
        self.set_tls(cert=self.pki["ipsan"], key=self.pki["ipsan_key"])
        for address in ("127.0.0.1", "::1") if ipv6 else ("127.0.0.1",):
            for port_index in (0, 1):
                with self.subTest(address=address, port_index=port_index):
                    with self.open(self.client_context(), port_index, address, address) as sock:
                        self.assertEqual(len(self.protocol_handshake(sock)), 8)
        self.assertEqual(4 if ipv6 else 2, len(self.tls_events()))
        # A wildcard never names an address.
        self.set_tls(cert=self.pki["wildip"], key=self.pki["wildip_key"])
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.open(self.client_context(), server_name="127.0.0.1")

    def test_mutual_tls(self):
        self.set_tls(client_ca=self.pki["ca"])
        with self.open(self.client_context(self.pki["client"], self.pki["client_key"])) as sock:
            self.assertEqual(len(self.protocol_handshake(sock)), 8)
        self.assertTrue(self.tls_events()[0]["client_certificate"])
        # No certificate, or one of a CA the server does not trust: refused.
        for cert, key in ((None, None), (self.pki["untrusted"], self.pki["untrusted_key"])):
            with self.subTest(cert=cert):
                with self.assertRaises((ssl.SSLError, ConnectionError)):
                    with self.open(self.client_context(cert, key)) as sock:
                        # TLS 1.3 reports the refusal on the first read.
                        self.protocol_handshake(sock)

    def test_faults(self):
        self.set_tls(fault="close_in_handshake")
        with self.assertRaises((ssl.SSLError, ConnectionError)):
            self.open(self.client_context())
        self.set_tls(fault="zero_length_record")
        with self.assertRaises(ssl.SSLError):
            self.open(self.client_context())
        self.set_tls(fault="split_records", version="1.2")
        with self.open(self.client_context()) as sock:
            self.assertEqual(len(self.protocol_handshake(sock)), 8)
        # A fault is used up by its session.
        with self.open(self.client_context()) as sock:
            self.assertEqual(len(self.protocol_handshake(sock)), 8)

    def test_settings_refused(self):
        for bad in ({"version": "1.1"}, {"fault": "nonsense"}, {"colour": 1},
                    {"cert": "/nonexistent.pem"}):
            with self.subTest(bad=bad):
                settings = dict(dict(cert=self.pki["server"], key=self.pki["server_key"]), **bad)
                with self.assertRaises(harness.ServerError):
                    self.server.control("set", tls=settings)
        self.assertTrue(self.server.control("set", tls=None)["ok"])


class CertificateHelperTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="keldor-pki-")
        cls.pki = certs.make_pki(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def verify(self, name):
        result = subprocess.run(["openssl", "verify", "-CAfile", self.pki["ca"], self.pki[name]],
                                capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def test_verdicts(self):
        for name in ("server", "other", "cnonly", "othersan", "nulcn", "nuldns", "wildcard", "client",
                     "ipsan", "wildip"):
            with self.subTest(name=name):
                self.assertEqual(self.verify(name)[0], 0)
        code, text = self.verify("expired")
        self.assertNotEqual(code, 0)
        self.assertIn("expired", text)
        code, text = self.verify("untrusted")
        self.assertNotEqual(code, 0)
        self.assertIn("unable to get local issuer", text)

    def test_names(self):
        def san(name):
            return certs.openssl("x509", "-in", self.pki[name], "-noout", "-ext",
                                 "subjectAltName").decode()
        self.assertIn("DNS:localhost", san("server"))
        self.assertIn("DNS:*.zone.test", san("wildcard"))
        self.assertIn("DNS:other.test", san("other"))
        self.assertEqual(san("cnonly"), "")
        self.assertIn("DNS:other.test", san("othersan"))
        self.assertIn("IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1", san("ipsan"))
        self.assertIn("DNS:*.0.0.1", san("wildip"))
        # The NUL stays in the name: the command line shows it as \00.
        for name in ("nulcn", "nuldns"):
            subject = certs.openssl("x509", "-in", self.pki[name], "-noout", "-subject").decode()
            self.assertIn("CN = localhost\\00.other.test", subject)
        self.assertEqual(san("nulcn"), "")
        self.assertIn(b"localhost\x00.other.test",
                      certs.openssl("x509", "-in", self.pki["nuldns"], "-outform", "DER"))

    def test_keys_private_and_bundles_open(self):
        for name in ("ca", "server", "client"):
            self.assertEqual(os.stat(self.pki[name + "_key"]).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(self.pki["server_store"]).st_mode & 0o777, 0o600)
        text = certs.openssl("pkcs12", "-in", self.pki["client_p12"], "-nodes",
                             "-passin", "pass:" + certs.P12_PASSPHRASE).decode()
        self.assertIn("PRIVATE KEY", text)
        self.assertEqual(text.count("BEGIN CERTIFICATE"), 2)


if __name__ == "__main__":
    unittest.main()
