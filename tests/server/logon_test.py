"""Tests of the logon acceptor: payload codec, SCRAM values, cookies."""

import hashlib
import hmac
import struct
import unittest

import logon

PASSWORD = b"correct horse"
CLIENT_NONCE = b"SYSTEM" + bytes(range(0x80, 0x80 + 58))

# Expected values for PASSWORD, salt 00 01 02 ..., server nonce 40 41 42 ...
# and CLIENT_NONCE, derived step by step in ScramVectorTest below.
VECTORS = {
    "SCRAMSHA256": {
        "client_verifier": "ebc44c55603328365df9f37b561e64ac58d0ef577279b5f9beda3b7c13a0c530",
        "server_verifier": "bfff2b06a835c8cc1e2ac6c3e45f0aebb4f2229e9011cf77b51e6cab0eefe182",
        "proof": "75008cabb3c574d9b88882db723646dd56263865983592815049aa79c75f26bd",
        "server_proof": "e2d29043e47d03eadf019a388f2e9d865ec40737505505353dfefc31a57bd85c",
    },
    "SCRAMMD5": {
        "client_verifier": "4555d3dae9967d69371743292be7c28e",
        "server_verifier": "e93bfdaae0115e1ada11d38e21d8735e",
        "proof": "baffd54f680e07116e8914e7c6c79811",
        "server_proof": "2de0c8a11db47093b1289b410125b863",
    },
}


def inputs(method):
    digest, salt_len, nonce_len = logon.SCRAM_METHODS[method]
    return digest, bytes(range(salt_len)), bytes(range(0x40, 0x40 + nonce_len))


class ScramVectorTest(unittest.TestCase):
    def test_values_follow_the_scheme_step_by_step(self):
        for method, expected in VECTORS.items():
            with self.subTest(method=method):
                digest, salt, server_nonce = inputs(method)
                salted = hmac.new(PASSWORD, salt, digest).digest()
                client_key = digest(salted).digest()
                client_verifier = digest(client_key).digest()
                server_verifier = hmac.new(salted, salt, digest).digest()
                shared = hmac.new(client_verifier, salt + server_nonce + CLIENT_NONCE,
                                  digest).digest()
                proof = bytes(a ^ b for a, b in zip(client_key, shared))
                server_proof = hmac.new(server_verifier, CLIENT_NONCE + salt + server_nonce,
                                        digest).digest()
                self.assertEqual(client_verifier.hex(), expected["client_verifier"])
                self.assertEqual(server_verifier.hex(), expected["server_verifier"])
                self.assertEqual(proof.hex(), expected["proof"])
                self.assertEqual(server_proof.hex(), expected["server_proof"])

    def test_module_computes_the_same_values(self):
        for method, expected in VECTORS.items():
            with self.subTest(method=method):
                digest, salt, server_nonce = inputs(method)
                cv, sv = logon.scram_verifiers(digest, PASSWORD, salt)
                self.assertEqual((cv.hex(), sv.hex()),
                                 (expected["client_verifier"], expected["server_verifier"]))
                proof = logon.scram_client_proof(digest, PASSWORD, salt, server_nonce,
                                                 CLIENT_NONCE)
                self.assertEqual(proof.hex(), expected["proof"])
                self.assertTrue(logon.scram_check_proof(digest, proof, cv, salt,
                                                        server_nonce, CLIENT_NONCE))
                self.assertEqual(logon.scram_server_proof(
                    digest, sv, salt, server_nonce, CLIENT_NONCE).hex(),
                    expected["server_proof"])

    def test_any_changed_input_fails_the_check(self):
        digest, salt, server_nonce = inputs("SCRAMSHA256")
        cv, _ = logon.scram_verifiers(digest, PASSWORD, salt)
        proof = bytes.fromhex(VECTORS["SCRAMSHA256"]["proof"])
        flip = lambda b: bytes([b[0] ^ 1]) + b[1:]
        cases = {
            "proof": (flip(proof), salt, server_nonce, CLIENT_NONCE),
            "salt": (proof, flip(salt), server_nonce, CLIENT_NONCE),
            "server nonce": (proof, salt, flip(server_nonce), CLIENT_NONCE),
            "client nonce": (proof, salt, server_nonce, flip(CLIENT_NONCE)),
            "short proof": (proof[:-1], salt, server_nonce, CLIENT_NONCE),
        }
        for label, (p, s, sn, cn) in cases.items():
            with self.subTest(label):
                self.assertFalse(logon.scram_check_proof(digest, p, cv, s, sn, cn))

    def test_long_password_and_empty_values(self):
        # A key longer than the HMAC block is digested first; empty inputs work.
        digest = hashlib.sha256
        for password, salt in ((b"p" * 100, b"salt"), (b"", b"")):
            with self.subTest(length=len(password)):
                cv, _ = logon.scram_verifiers(digest, password, salt)
                proof = logon.scram_client_proof(digest, password, salt, b"", b"")
                self.assertTrue(logon.scram_check_proof(digest, proof, cv, salt, b"", b""))


class PayloadTest(unittest.TestCase):
    def test_length_prefixes_as_written(self):
        cases = ((0, b"\x00"), (245, b"\xf5"), (246, b"\xff\x00\xf6"),
                 (247, b"\xff\x00\xf7"), (248, b"\xf8"), (250, b"\xfa"),
                 (251, b"\xff\x00\xfb"), (65535, b"\xff\xff\xff"))
        for length, prefix in cases:
            with self.subTest(length=length):
                data = logon.encode_payload([b"x" * length])
                self.assertEqual(data[:2], b"\x01\x00")
                self.assertEqual(data[2:2 + len(prefix)], prefix)
                self.assertEqual(logon.decode_payload(data), [b"x" * length])

    def test_accepted_forms(self):
        cases = (
            (b"\x01\x00\x00", [b""]),
            (b"\x00\x02\x01a\x01b", [b"a", b"b"]),            # count high byte first
            (b"\x01\x00\xf6\x03\x00abc", [b"abc"]),           # 2-byte little-endian
            (b"\x01\x00\xf7\x02\x00\x00\x00ab", [b"ab"]),     # 4-byte little-endian
        )
        for data, params in cases:
            with self.subTest(data=data):
                self.assertEqual(logon.decode_payload(data), params)

    def test_rejected_forms(self):
        cases = {
            "too short": b"\x01\x00",
            "count in both bytes": b"\x01\x01\x00",
            "count zero": b"\x00\x00\x00",
            "fewer parameters": b"\x02\x00\x01a",
            "trailing bytes": b"\x01\x00\x01ab",
            "parameter past end": b"\x01\x00\x05ab",
            "prefix cut off": b"\x01\x00\xff\x00",
            "too long": b"\x01\x00\xf7" + struct.pack("<I", 1048576) + b"x" * 1048576,
        }
        for label, data in cases.items():
            with self.subTest(label):
                with self.assertRaises(logon.PayloadError):
                    logon.decode_payload(data)


class ConversationTest(unittest.TestCase):
    def setUp(self):
        self.users = logon.UserStore()
        self.users.add("ALICE", PASSWORD)
        self.cookies = logon.CookieRegistry()

    def conversation(self, methods=logon.ALL_METHODS):
        return logon.LogonConversation(self.users, self.cookies, methods)

    def first(self, conv, offers, user=b"ALICE"):
        params = [user]
        for name, data in offers:
            params += [name, data]
        reply = conv.authenticate(logon.encode_payload(params))
        return None if reply is None else logon.decode_payload(reply)

    def proof_payload(self, conv, reply, password, method):
        digest = logon.SCRAM_METHODS[method][0]
        salt, server_nonce = logon.decode_payload(reply[1])
        proof = logon.scram_client_proof(digest, password, salt, server_nonce, CLIENT_NONCE)
        return logon.encode_payload([b"ALICE", method.encode(),
                                     logon.encode_payload([proof])])

    def test_offers_are_tried_in_the_client_order(self):
        cases = (
            (logon.ALL_METHODS, [b"SCRAMMD5", b"SCRAMSHA256"], b"SCRAMMD5"),
            ((logon.SCRAM_SHA256,), [b"SCRAMMD5", b"SCRAMSHA256"], b"SCRAMSHA256"),
            ((logon.SCRAM_SHA256,), [b"GSS", b"SCRAMSHA256"], b"SCRAMSHA256"),
            ((logon.SCRAM_SHA256,), [b"GSS", b"SCRAMMD5"], None),
        )
        for methods, names, chosen in cases:
            with self.subTest(methods=methods, names=names):
                reply = self.first(self.conversation(methods),
                                   [(n, CLIENT_NONCE) for n in names])
                self.assertEqual(reply[0] if reply else None, chosen)

    def test_full_exchange_and_bad_proofs(self):
        for method in (logon.SCRAM_SHA256, logon.SCRAM_MD5):
            for password, accepted in ((PASSWORD, True), (b"wrong", False)):
                with self.subTest(method=method, accepted=accepted):
                    conv = self.conversation((method,))
                    reply = self.first(conv, [(method.encode(), CLIENT_NONCE)])
                    answer = conv.connect(self.proof_payload(conv, reply, password, method))
                    self.assertEqual(answer is not None, accepted)
                    self.assertEqual(conv.authenticated, accepted)

    def test_malformed_requests(self):
        conv = self.conversation()
        cases = {
            "two parameters": [b"ALICE", b"SCRAMSHA256"],
            "four parameters": [b"ALICE", b"SCRAMSHA256", CLIENT_NONCE, b"x"],
            "lower-case method": [b"ALICE", b"scramsha256", CLIENT_NONCE],
        }
        for label, params in cases.items():
            with self.subTest(label):
                self.assertIsNone(conv.authenticate(logon.encode_payload(params)))
        self.assertIsNone(conv.authenticate(b"\x01\x01\x00"))
        self.assertIsNone(conv.connect(logon.encode_payload([b"ALICE", b"x", b"y"])))

    def test_connect_payload_must_name_the_method_and_carry_a_whole_proof(self):
        method = logon.SCRAM_SHA256
        for label, mutate in (
                ("other method", lambda p: [b"ALICE", b"SCRAMMD5", p[2]]),
                ("short proof", lambda p: [b"ALICE", p[1], logon.encode_payload(
                    [logon.decode_payload(p[2])[0][:-1]])]),
                ("extra field", lambda p: p + [b"x", b"y"])):
            with self.subTest(label):
                conv = self.conversation((method,))
                reply = self.first(conv, [(method.encode(), CLIENT_NONCE)])
                good = logon.decode_payload(self.proof_payload(conv, reply, PASSWORD, method))
                self.assertIsNone(conv.connect(logon.encode_payload(mutate(good))))

    def test_unknown_user_gets_a_salt_but_never_logs_on(self):
        conv = self.conversation((logon.SCRAM_SHA256,))
        reply = self.first(conv, [(b"SCRAMSHA256", CLIENT_NONCE)], user=b"MALLORY")
        salt, nonce = logon.decode_payload(reply[1])
        self.assertEqual((len(salt), len(nonce)), (16, 48))
        self.assertIsNone(conv.connect(self.proof_payload(conv, reply, PASSWORD,
                                                          logon.SCRAM_SHA256)))


class ServerProofKnobTest(unittest.TestCase):
    setUp = ConversationTest.setUp
    first = ConversationTest.first
    proof_payload = ConversationTest.proof_payload

    def test_proof_modes(self):
        method = logon.SCRAM_SHA256
        digest = logon.SCRAM_METHODS[method][0]
        for mode in ("real", "empty", "wrong"):
            with self.subTest(mode=mode):
                conv = logon.LogonConversation(
                    self.users, self.cookies, (method,),
                    send_server_proof=mode != "empty",
                    wrong_server_proof=mode == "wrong")
                reply = self.first(conv, [(method.encode(), CLIENT_NONCE)])
                answer = logon.decode_payload(
                    conv.connect(self.proof_payload(conv, reply, PASSWORD, method)))
                salt, server_nonce = logon.decode_payload(reply[1])
                _, server_verifier = logon.scram_verifiers(digest, PASSWORD, salt)
                real = logon.scram_server_proof(digest, server_verifier, salt,
                                                server_nonce, CLIENT_NONCE)
                expected = {"real": real, "empty": b"",
                            "wrong": bytes([real[0] ^ 1]) + real[1:]}[mode]
                self.assertEqual(answer, [method.encode(), expected])


class TicketTest(unittest.TestCase):
    def setUp(self):
        self.tickets = logon.TicketRegistry()
        self.tickets.add(b"eyJ.good", b"ALICE")
        self.tickets.add(b"<assertion/>", b"BOB")
        self.tickets.add(b"Ajticket", b"CAROL")

    def conversation(self):
        return logon.LogonConversation(logon.UserStore(), logon.CookieRegistry(),
                                       tuple(logon.TICKET_METHODS),
                                       tickets=self.tickets)

    def test_tickets(self):
        cases = (
            ("JWT", b"", b"eyJ.good", b"ALICE"),
            ("SAML", b"", b"<assertion/>", b"BOB"),
            ("QEVLogon", b"", b"Ajticket", b"CAROL"),
            ("JWT", b"", b"eyJ.unknown", None),
            ("JWT", b"", b"<assertion/>", None),   # another method's prefix
            ("SAML", b"ALICE", b"<assertion/>", None),  # a name is set
        )
        for method, name, ticket, user in cases:
            with self.subTest(method=method, ticket=ticket, name=name):
                conv = self.conversation()
                reply = conv.authenticate(logon.encode_payload([name, method, ticket]))
                if user is None:
                    self.assertIsNone(reply)
                    continue
                self.assertEqual(logon.decode_payload(reply), [method.encode(), user])
                final = logon.decode_payload(conv.connect(
                    logon.encode_payload([user, method, b""])))
                self.assertEqual(final[0], method.encode())
                self.assertEqual(len(final[1]), 32)


class CookieTest(unittest.TestCase):
    COOKIE = b"0123456789abcdef0123456789ABCDEF"

    def test_field_parsing(self):
        cases = (
            (COOKIE + b"77@host", (COOKIE, 77, b"host")),
            (COOKIE + b"@host", (COOKIE, 0, b"host")),
            (COOKIE + b" -5x@", (COOKIE, -5, b"")),
            (b"abc@def" + COOKIE[7:], None),          # "@" only inside the cookie
            (COOKIE[:31] + b"@host", None),
            (COOKIE + b"77", None),
        )
        for field, parsed in cases:
            with self.subTest(field=field):
                self.assertEqual(logon.parse_cookie_field(field), parsed)

    def test_validation(self):
        registry = logon.CookieRegistry(validity_minutes=180)
        registry.register("Alice", self.COOKIE, "host", 77)
        ended = b"E" * 32
        registry.register("Alice", ended, "host", 77, session_end=1000)
        cases = (
            ((b"ALICE", self.COOKIE, b"host", 77, 0), True),
            ((b"alice", self.COOKIE, b"host", 77, 0), True),
            ((b"BOB", self.COOKIE, b"host", 77, 0), False),
            ((b"ALICE", self.COOKIE, b"HOST", 77, 0), False),
            ((b"ALICE", self.COOKIE, b"host", 78, 0), False),
            ((b"ALICE", b"F" * 32, b"host", 77, 0), False),
            ((b"ALICE", ended, b"host", 77, 1000 + 10800), True),
            ((b"ALICE", ended, b"host", 77, 1000 + 10801), False),
        )
        for (user, cookie, host, pid, now), valid in cases:
            with self.subTest(user=user, host=host, pid=pid, now=now):
                self.assertEqual(registry.validate(user, cookie, host, pid, now=now), valid)
        # A connect after the session's end keeps the cookie from expiring.
        registry.touch(ended, now=5000)
        self.assertTrue(registry.validate(b"ALICE", ended, b"host", 77, now=10 ** 9))


COOKIE = CookieTest.COOKIE

if __name__ == "__main__":
    unittest.main()
