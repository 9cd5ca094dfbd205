"""fetchone's character and binary reads: every str written to a character
column reads back equal, whichever characters it holds; bytes that are no
valid CESU-8 (overlong forms included) are a conversion error; the text
types read as text with and without compatible metadata; trailing blanks
are chopped from character values only. Each read is made through the
whole-row read and value by value, where a scroll reached the row
(dirodiru_testing's reading)."""

import sqlite3
import unittest

import dirodiru
from dirodiru_testing import SCROLLABLE, CursorTestCase, all_rows, reading

# Through the whole-row read, and value by value (reading).
ROW_READS = (True, False)

# ASCII, Latin-1, other BMP and non-BMP text, and mixes of them.
TEXTS = ["", "plain ascii ~", "caf\u00e9 \u00ff\u0080", "a\u20acb", "\u4e2d\u6587\uffff", "\u0800\u07ff",
         "a\U0001F600b", "\U00010000\U0010FFFF", "\u00e9\u20ac\U0001D11E x", "a\x00b", "tail  "]


def cesu8(text):
    """The CESU-8 bytes of a text: each UTF-16 unit in UTF-8 on its own."""
    units = text.encode("utf-16-le", "surrogatepass")
    halves = "".join(chr(int.from_bytes(units[i:i + 2], "little")) for i in range(0, len(units), 2))
    return halves.encode("utf-8", "surrogatepass")


def text_of(data):
    """The text of CESU-8 bytes by Python's codecs, or None where they are no
    valid CESU-8: the UTF-8 codec refuses overlong and malformed sequences,
    the UTF-16 codec a surrogate outside a pair."""
    try:
        halves = data.decode("utf-8", "surrogatepass")
        return halves.encode("utf-16-le", "surrogatepass").decode("utf-16-le")
    except UnicodeError:
        return None


# Bytes stored as they are in a character column: well-formed sequences at
# the edges of each length, overlong forms of the same values, malformed ones.
PLANTED = [
    b"\x7f", b"\xc2\x80", b"\xdf\xbf", b"\xe0\xa0\x80", b"\xef\xbf\xbf", b"\xed\xa0\xbd\xed\xb8\x80",
    b"\xc0\x80", b"\xc1\xbf", b"\xc0\xaf", b"\xe0\x80\x80", b"\xe0\x9f\xbf", b"\xe0\x80\xaf",
    b"a\xc0\x80b", b"ab\xe0\x9f\xbfcd", b"a\x80b", b"a\xc3\x41",
    # Behind more text than the declared length: read after the buffer is full.
    b"x" * 8 + b"\xc0\x80", b"x" * 8 + b"\xe0\x80\x80",
]


class TextReadTest(CursorTestCase):

    connect_properties = SCROLLABLE

    def outcomes(self, sql, row_read):
        """Each row, or the error it raised; reading goes on after an error."""
        cursor = reading(self.cursor, row_read)
        cursor.execute(sql)
        result = []
        while True:
            try:
                row = cursor.fetchone()
            except dirodiru.Error as error:
                result.append(("error", error.args[0]))
                continue
            if row is None:
                return result
            result.append(row)

    def test_every_text_written_reads_back_equal(self):
        self.table("texts", "k INTEGER, v VARCHAR(40), n NVARCHAR(40), s VARCHAR(2)")
        self.cursor.executemany("INSERT INTO texts VALUES (?, ?, ?, ?)",
                                tuple((k, t, t, t) for k, t in enumerate(TEXTS)))
        self.cursor.execute("INSERT INTO texts VALUES (?, ?, ?, ?)", (len(TEXTS), None, None, None))
        expected = [(k, t, t, t) for k, t in enumerate(TEXTS)] + [(len(TEXTS), None, None, None)]
        for row_read in ROW_READS:
            with self.subTest(row_read=row_read):
                cursor = reading(self.cursor, row_read)
                cursor.execute("SELECT k, v, n, s FROM texts ORDER BY k")
                self.assertEqual(expected, all_rows(cursor))
        # What the server stored is the CESU-8 of each text.
        with sqlite3.connect(self.server.db) as db:
            stored = db.execute("SELECT v, n FROM texts WHERE k < ? ORDER BY k", (len(TEXTS),)).fetchall()
        for text, (v, n) in zip(TEXTS, stored):
            for value in (v, n):
                self.assertEqual(cesu8(text), value.encode("utf-8", "surrogatepass")
                                 if isinstance(value, str) else bytes(value), text)

    def test_bytes_that_are_no_cesu8_are_a_conversion_error(self):
        self.table("planted", "k INTEGER, v VARCHAR(4), n NVARCHAR(4)")
        with sqlite3.connect(self.server.db) as db:
            db.executemany("INSERT INTO planted VALUES (?, ?, ?)", [(k, b, b) for k, b in enumerate(PLANTED)])
        # The error of a byte that starts no character is the one of every
        # other invalid sequence.
        self.assertIsNone(text_of(b"a\x80b"))
        self.cursor.execute("SELECT n FROM planted WHERE k = %d" % PLANTED.index(b"a\x80b"))
        with self.assertRaises(dirodiru.Error) as invalid:
            self.cursor.fetchone()
        corrupt = invalid.exception.args[0]
        self.assertNotEqual(0, corrupt)
        expected = [(text_of(b),) if text_of(b) is not None else ("error", corrupt) for b in PLANTED]
        for row_read in ROW_READS:
            for column in ("v", "n"):
                with self.subTest(row_read=row_read, column=column):
                    got = self.outcomes("SELECT %s FROM planted ORDER BY k" % column, row_read)
                    self.assertEqual(list(zip(PLANTED, expected)), list(zip(PLANTED, got)))


class TextTypesTest(CursorTestCase):

    def test_the_text_types_read_as_text_with_and_without_compatible_metadata(self):
        values = (1, "s\u00e9\u20ac", "AB-42", "t\U0001F600\u20ac", b"bin text")
        expected = (1, "s\u00e9\u20ac", "AB-42", "t\U0001F600\u20ac", "bin text")
        self.table("texttypes", "k INTEGER, s SHORTTEXT(10), a ALPHANUM(10), t TEXT, b BINTEXT")
        self.cursor.execute("INSERT INTO texttypes VALUES (?, ?, ?, ?, ?)", values)
        self.cursor.execute("INSERT INTO texttypes VALUES (2, NULL, NULL, NULL, NULL)")
        self.connection.commit()
        for compatible in ("0", "1"):
            for row_read in ROW_READS:
                with self.subTest(compatible=compatible, row_read=row_read):
                    connection = self.connect(dict(SCROLLABLE, COMPATIBLEMETADATA=compatible))
                    cursor = reading(connection.cursor(), row_read)
                    cursor.execute("SELECT k, s, a, t, b FROM texttypes ORDER BY k")
                    self.assertEqual(expected, cursor.fetchone())
                    self.assertEqual((2, None, None, None, None), cursor.fetchone())


class ChopBlanksTest(CursorTestCase):

    def test_blanks_are_chopped_from_character_values_only(self):
        self.table("blanks", "k INTEGER, v VARCHAR(8), n NVARCHAR(8), vb VARBINARY(8), bs BSTRING(8), "
                             "c CHAR(6), bn BINARY(4)")
        written = (1, "ab  ", "\u20ac  ", b"A  ", b"  ", "x ", b"\x00 ")
        self.cursor.execute("INSERT INTO blanks VALUES (?, ?, ?, ?, ?, ?, ?)", written)
        self.connection.commit()
        chopped = (1, "ab", "\u20ac", b"A  ", b"  ", "x", b"\x00 ")
        # The first five columns also travel as row-slot records when asked
        # for; CHAR and BINARY keep the classic layout.
        for chop, expected in (("TRUE", chopped), ("FALSE", written)):
            for slots, columns in (("0", 7), ("1", 5)):
                for row_read in ROW_READS:
                    with self.subTest(chop=chop, slots=slots, row_read=row_read):
                        connection = self.connect(dict(SCROLLABLE, CHOPBLANKS=chop, ROWSLOTIMAGERESULT=slots))
                        cursor = reading(connection.cursor(), row_read)
                        cursor.execute("SELECT %s FROM blanks" % ", ".join(["k", "v", "n", "vb", "bs", "c",
                                                                            "bn"][:columns]))
                        self.assertEqual(expected[:columns], cursor.fetchone())

if __name__ == "__main__":
    unittest.main()
