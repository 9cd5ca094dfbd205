"""Error texts in the form of the client's texts: UTF-8, or CESU-8 once a
command text shows a character beyond U+FFFF as two encoded surrogates."""

import unittest

import text_form
import wire
from statement_client import EXECUTE_DIRECT, P_COMMAND, P_ERROR, cesu8_bytes, client_part
from statements_test import StatementTestCase

SMILE = "\U0001F600"


class CommandFormTest(unittest.TestCase):
    def test_a_text_beyond_the_bmp_decides_the_form(self):
        cases = [
            ("CESU-8 pair", cesu8_bytes("t" + SMILE), False, True),
            ("UTF-8 four bytes", ("t" + SMILE).encode(), True, False),
            ("BMP only keeps UTF-8", "t\u00e4\u20ac".encode(), False, False),
            ("BMP only keeps CESU-8", "t\u00e4\u20ac".encode(), True, True),
        ]
        for what, data, before, after in cases:
            with self.subTest(what):
                self.assertEqual(text_form.command_form(data, before), after)

    def test_four_byte_characters_become_pairs_and_nothing_else_changes(self):
        cases = [
            (("no such table: t" + SMILE).encode(), cesu8_bytes("no such table: t" + SMILE)),
            ("t\u00e4\u20ac".encode(), "t\u00e4\u20ac".encode()),
            (b"t\xF0\x9F", b"t\xF0\x9F"),                  # cut: no character
            (b"t\xF4\x90\x80\x80", b"t\xF4\x90\x80\x80"),  # beyond U+10FFFF
        ]
        for utf8, cesu8 in cases:
            with self.subTest(utf8):
                self.assertEqual(text_form.cesu8_text(utf8), cesu8)


class SessionErrorTextTest(StatementTestCase):
    PORTS = 1

    def error_texts(self, client, command):
        reply = client.request(EXECUTE_DIRECT, [client_part(P_COMMAND, command)])
        _, count, data = reply.part(P_ERROR)
        return [(code, text) for code, _, _, _, text in wire.decode_errors(data, count)]

    def test_the_error_text_comes_in_the_form_of_the_command(self):
        sql = 'SELECT * FROM "t%s"' % SMILE
        expected = "no such table: t" + SMILE
        client = self.statement_client()
        self.assertEqual(self.error_texts(client, sql.encode()), [(259, expected.encode())])
        self.assertEqual(self.error_texts(client, cesu8_bytes(sql)), [(259, cesu8_bytes(expected))])
        self.assertEqual(self.error_texts(client, sql.encode()), [(259, expected.encode())])

if __name__ == "__main__":
    unittest.main()
