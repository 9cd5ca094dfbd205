"""The test server's Kerberos method ("GSS") driven by a python3-gssapi
initiator through every token type, in a private MIT realm."""

import os
import sys
import tempfile
import unittest

import logon

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kdc"))
import kdc  # noqa: E402

KRB5 = b"1.2.840.113554.1.2.2"
HOSTBASED = b"1.2.840.113554.1.2.1.4"


def offer(token, name=b""):
    return logon.encode_payload([name, b"GSS", logon.encode_payload(token)])


def reply_token(answer):
    params = logon.decode_payload(answer)
    assert params[0] == b"GSS", params
    return logon.decode_payload(params[1])


class GssLogonTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="keldor-kdc-")
        cls.realm = kdc.Kdc(cls.tmp.name)
        cls.realm.start()
        cls.saved = {k: os.environ.get(k) for k in cls.realm.env}
        os.environ.update(cls.realm.env)
        import gss_logon
        cls.gss_logon = gss_logon

    @classmethod
    def tearDownClass(cls):
        cls.realm.stop()
        for key, value in cls.saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
        cls.tmp.cleanup()

    def setUp(self):
        self.state = self.gss_logon.GssState()
        self.state.set_external_name("alice@TEST.LOCAL", "DBUSER")
        self.cookies = logon.CookieRegistry()
        self.conversation = logon.LogonConversation(
            logon.UserStore(), self.cookies, (logon.GSS,), gss=(self.state, "localhost"))

    def initiator(self, mutual=True):
        import gssapi
        flags = gssapi.RequirementFlag.integrity
        if mutual:
            flags |= gssapi.RequirementFlag.mutual_authentication
        name = gssapi.Name("zrn@localhost", gssapi.NameType.hostbased_service)
        return gssapi.SecurityContext(name=name, usage="initiate", flags=flags)

    def test_every_token_type_and_the_cookie(self):
        answer = self.conversation.authenticate(offer([KRB5, b"\x01", b"1.2.840.113554.1.2.2.1", b"alice@TEST.LOCAL"]))
        self.assertEqual([KRB5, b"\x02", HOSTBASED, b"zrn@localhost", b"DBUSER"], reply_token(answer))
        self.assertTrue(self.conversation.continues())

        ctx = self.initiator()
        answer = self.conversation.authenticate(offer([KRB5, b"\x03", ctx.step()]))
        token = reply_token(answer)
        self.assertEqual([KRB5, b"\x06"], token[:2])
        self.assertIsNone(ctx.step(token[2]))
        self.assertTrue(ctx.complete)
        self.assertEqual([{"principal": "alice@TEST.LOCAL", "target": "zrn/localhost@TEST.LOCAL", "mutual": True,
                           "delegation": False, "delegated_credential": False}], self.state.logons)

        self.conversation.client_id = b"4711@client-host"
        answer = self.conversation.connect(logon.encode_payload(
            [b"", b"GSS", logon.encode_payload([KRB5, b"\x05"])]))
        token = reply_token(answer)
        self.assertEqual([KRB5, b"\x07"], token[:2])
        self.assertEqual(32, len(token[2]))
        self.assertTrue(self.cookies.validate(b"DBUSER", token[2], b"client-host", 4711))
        self.assertFalse(self.conversation.continues())

    def test_without_mutual_authentication_the_reply_has_no_token(self):
        self.conversation.authenticate(offer([KRB5, b"\x01", b"1.2.840.113554.1.2.2.1", b"alice@TEST.LOCAL"]))
        answer = self.conversation.authenticate(offer([KRB5, b"\x03", self.initiator(mutual=False).step()]))
        self.assertEqual([KRB5, b"\x06"], reply_token(answer))

    def test_refusals(self):
        cases = [
            ("principal without external name", [KRB5, b"\x01", b"1.2.840.113554.1.2.2.1", b"bob@TEST.LOCAL"]),
            ("context token first", [KRB5, b"\x03", b"\x60\x00"]),
            ("other mechanism", [b"1.3.6.1.5.5.2", b"\x01", b"1.2.840.113554.1.2.2.1", b"alice@TEST.LOCAL"]),
        ]
        for what, token in cases:
            with self.subTest(what):
                conversation = logon.LogonConversation(
                    logon.UserStore(), self.cookies, (logon.GSS,), gss=(self.state, "localhost"))
                self.assertIsNone(conversation.authenticate(offer(token)))

    def test_a_claimed_principal_must_match_the_authenticated_one(self):
        self.state.set_external_name("bob@TEST.LOCAL", "DBUSER")
        self.conversation.authenticate(offer([KRB5, b"\x01", b"1.2.840.113554.1.2.2.1", b"bob@TEST.LOCAL"]))
        # The ticket in the cache is alice's.
        self.assertIsNone(self.conversation.authenticate(offer([KRB5, b"\x03", self.initiator().step()])))


if __name__ == "__main__":
    unittest.main()
