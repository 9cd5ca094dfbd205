"""LOB objects handed out by fetchone(uselob=True) and made by
dirodiru.LOB(): states, read, find, close and the argument checks; text
LOBs read in pieces that never split a surrogate pair, CLOB text beyond
Latin-1 on every read path, and searches of text counted in UTF-16 units."""

import sqlite3
import struct
import unittest

from dirodiru_testing import CursorTestCase, all_rows, dirodiru, reading


class UnboundLobTest(unittest.TestCase):
    def test_a_new_object_is_not_bound(self):
        lob = dirodiru.LOB()
        for call in (lambda: lob.read(), lambda: lob.write(b"x"), lambda: lob.find(b"x", 1)):
            with self.assertRaises(dirodiru.Error) as caught:
                call()
            self.assertEqual((0, "LOB is not bound to a Cursor object."), caught.exception.args)
        self.assertIsNone(lob.close())
        lob.__init__()  # initialising again keeps the object usable
        self.assertIsNone(lob.close())


class FetchedLobTest(CursorTestCase):
    def setUp(self):
        super().setUp()
        self.table("lobs", "b BLOB, c CLOB, n NCLOB")
        self.cursor.execute("INSERT INTO lobs VALUES (X'00010203040506070809', 'hello lob world', 'grüße \U0001F600 ende')")
        self.cursor.execute("INSERT INTO lobs VALUES (NULL, '', NULL)")
        self.cursor.execute("SELECT b, c, n FROM lobs")
        self.blob, self.clob, self.nclob = self.cursor.fetchone(uselob=True)

    def test_whole_values_without_uselob(self):
        self.assertEqual([(b"\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", "hello lob world", "grüße \U0001F600 ende"),
                          (None, "", None)],
                         self.rows("SELECT b, c, n FROM lobs"))

    def test_read_whole_and_in_pieces(self):
        self.assertEqual(b"\x00\x01\x02", self.blob.read(3))
        self.assertEqual(b"\x03\x04", self.blob.read(2))
        self.assertEqual(b"\x08\x09", self.blob.read(size=5, position=9))
        self.assertEqual("hello lob world", self.clob.read())
        self.assertEqual("lob", self.clob.read(3, 7))
        self.assertIsNone(self.clob.read(0))

    def test_nclob_read_counts_characters(self):
        self.assertEqual("grü", self.nclob.read(3))
        self.assertIsInstance(self.nclob.read(), str)

    def test_find(self):
        self.assertEqual(7, self.clob.find(b"lob", 3))
        self.assertEqual(11, self.clob.find(pattern=b"world", length=5, position=1))
        self.assertIsNone(self.clob.find(b"absent", 6, 1))
        self.assertEqual(3, self.blob.find(b"\x02\x03", 2, 1))
        # A memoryview pattern is taken as its bytes are.
        for lob, pattern in ((self.clob, b"world"), (self.blob, b"\x02\x03"), (self.nclob, b"ende")):
            self.assertEqual(lob.find(pattern, len(pattern), 1), lob.find(memoryview(pattern), len(pattern), 1))

    def test_find_checks_its_pattern(self):
        too_long = ("Invalid pattern length specified; pattern length should be lesser or equal to the "
                    "length of the given pattern string")
        cases = [
            ((b"lob", 4), too_long),
            (("lob", 4), too_long),
            ((b"x" * 300, 257), "Invalid pattern length specified; pattern length should be lesser or equal to 256"),
            ((5, 1), "Pattern should be a string object"),
            ((b"lob", -1), "Invalid pattern length[-1]"),
            ((b"lob", 3, 0), "Invalid position[0]"),
            ((b"lob", 3, -4), "Invalid position[-4]"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertRaisesError(0, text, self.clob.find, *args)
        self.assertRaisesError(0, "Invalid pattern length specified; pattern length should be lesser or equal "
                               "to 128 for search on NCLOB", self.nclob.find, "x" * 129, 129)
        self.assertRaisesError(0, "Couldn't convert pattern into utf16_le object", self.nclob.find, None, 0)

    def test_read_checks_size_and_position(self):
        cases = [((-1,), "Invalid size[-1]"), ((5, 0), "Invalid position[0]"), ((5, -7), "Invalid position[-7]")]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertRaisesError(0, text, self.blob.read, *args)
        with self.assertRaises(TypeError):
            self.blob.read("ten")

    def test_the_next_fetch_closes_the_objects_of_the_previous_row(self):
        row = self.cursor.fetchone(uselob=True)
        self.assertEqual(None, row[0])
        self.assertEqual(None, row[2])
        for lob in (self.blob, self.clob, self.nclob):
            self.assertRaisesError(0, "LOB is not bound to a Cursor object.", lob.read)
            self.assertIsNone(lob.close())
        self.assertIsInstance(row[1], dirodiru.LOB)
        self.assertIsNone(row[1].read())  # an empty CLOB reads as None

    def test_close_then_read_raises(self):
        self.assertIsNone(self.clob.close())
        self.assertRaisesError(0, "LOB is not bound to a Cursor object.", self.clob.read)
        self.assertIsNone(self.clob.close())
        self.assertEqual(b"\x00", self.blob.read(1))

    def test_a_fetched_object_is_of_the_module_type_even_when_the_name_is_replaced(self):
        original = dirodiru.LOB
        try:
            dirodiru.LOB = lambda: "not a LOB"
            self.cursor.execute("SELECT b FROM lobs")
            lob = self.cursor.fetchone(uselob=True)[0]
        finally:
            dirodiru.LOB = original
        self.assertIs(original, type(lob))
        self.assertEqual(b"\x00\x01", lob.read(2))

    def test_text_columns_hand_out_objects_that_read_as_nclob(self):
        # Without compatible metadata TEXT and BINTEXT keep their own types;
        # fetchone reads them as NCLOB, and so do the objects it hands out.
        text = "hello lob world"
        self.table("text_lobs", "t TEXT, b BINTEXT, n NCLOB")
        self.cursor.execute("INSERT INTO text_lobs VALUES (?, ?, ?)", (text, text, text))
        self.connection.commit()
        for compatible in ("0", "1"):
            cursor = self.connect({"COMPATIBLEMETADATA": compatible}).cursor()
            cursor.execute("SELECT t, b, n FROM text_lobs")
            for column, lob in zip("tbn", cursor.fetchone(uselob=True)):
                with self.subTest(compatible=compatible, column=column):
                    self.assertEqual(text, lob.read())
                    self.assertEqual("lo", lob.read(2, 7))
                    self.assertEqual(7, lob.find("lob", 3, 1))
                    self.assertEqual(11, lob.find(b"world", 5, 1))

    def test_write_checks_the_data_type(self):
        self.assertRaisesError(0, "Unsupported data type; cannot write data to LOB column[3]", self.nclob.write, 5)

    def test_lob_parameters_are_checked_before_anything_is_sent(self):
        self.table("lob_params", "k INTEGER, b BLOB, c CLOB")
        lob = dirodiru.LOB()
        self.assertRaisesError(0, "LOB object cannot be bound more than once", self.cursor.execute,
                               "INSERT INTO lob_params VALUES (?, ?, ?)", (1, lob, lob))
        self.assertRaisesError(0, "LOB parameter should be bound to LOB column", self.cursor.execute,
                               "INSERT INTO lob_params VALUES (?, ?, ?)", (dirodiru.LOB(), None, None))

    def test_write_through_a_lob_parameter_and_read_back(self):
        self.table("lob_written", "k INTEGER, b BLOB")
        lob = dirodiru.LOB()
        try:
            self.cursor.execute("INSERT INTO lob_written VALUES (?, ?)", (1, lob))
        except dirodiru.Error as error:
            if error.args[0] != -10808:
                raise
            self.skipTest("the library has no LOB parameters yet")
        self.assertEqual(3, lob.write(b"abc"))
        self.assertEqual(2, lob.write(memoryview(b"de")))
        self.assertEqual(0, lob.write(None))
        self.assertIsNone(lob.close())
        self.assertEqual([(b"abcde",)], self.rows("SELECT b FROM lob_written"))

    def test_text_after_a_cut_character_keeps_the_order_written(self):
        # The first byte of a two-byte character waits for the rest; text
        # written next cannot finish it, and must not overtake it.
        self.table("lob_cut", "k INTEGER, n NCLOB")
        lob = dirodiru.LOB()
        self.cursor.execute("INSERT INTO lob_cut VALUES (?, ?)", (1, lob))
        self.assertEqual(2, lob.write(b"a\xc3"))
        with self.assertRaises(dirodiru.Error):
            lob.write("x")
        for piece in (b"\xbc", "y"):
            try:
                lob.write(piece)
            except dirodiru.Error:
                pass
        try:
            lob.close()
        except dirodiru.Error:
            pass
        stored = self.rows("SELECT n FROM lob_cut")[0][0] or ""
        self.assertNotIn("x\u00fc", stored)

    def test_a_close_that_refuses_a_cut_character_says_why(self):
        self.table("lob_cut_close", "k INTEGER, n NCLOB")
        lob = dirodiru.LOB()
        self.cursor.execute("INSERT INTO lob_cut_close VALUES (?, ?)", (1, lob))
        self.assertEqual(2, lob.write(b"a\xc3"))
        with self.assertRaises(dirodiru.Error) as caught:
            lob.close()
        self.assertNotIn("reported no reason", str(caught.exception.args))
        self.assertIsNone(lob.close())

    def test_lob_parameters_are_written_under_autocommit(self):
        """Under autocommit the row is committed once its LOB objects are
        closed; what a second connection reads is what was written."""
        self.table("lob_autocommitted", "k INTEGER, b BLOB, n NCLOB")
        self.connection.setautocommit(True)
        blob, nclob = dirodiru.LOB(), dirodiru.LOB()
        self.cursor.execute("INSERT INTO lob_autocommitted VALUES (?, ?, ?)", (1, blob, nclob))
        self.assertEqual(3, blob.write(b"abc"))
        self.assertEqual(2, nclob.write(b"gr"))
        self.assertEqual(2, blob.write(b"de"))
        self.assertEqual(5, nclob.write("üße".encode()))
        self.assertIsNone(blob.close())
        self.assertIsNone(nclob.close())
        other = self.connect().cursor()
        other.execute("SELECT k, b, n FROM lob_autocommitted")
        self.assertEqual([(1, b"abcde", "grüße")], all_rows(other))

    def test_a_memoryview_is_written_as_the_bytes_it_shows(self):
        # Contiguous or not, a view writes what bytes() of it gives, as the
        # same view given as a parameter value stores.
        self.table("views_written", "k INTEGER, b BLOB, c CLOB, n NCLOB")
        views = [memoryview(b"abcdef"), memoryview(b"abcdef")[::2], memoryview(b"abcdef")[::-1],
                 memoryview(b"abc")[3::2]]
        for k, view in enumerate(views):
            lobs = (dirodiru.LOB(), dirodiru.LOB(), dirodiru.LOB())
            self.cursor.execute("INSERT INTO views_written VALUES (?, ?, ?, ?)", (2 * k,) + lobs)
            for lob in lobs:
                self.assertEqual(len(bytes(view)), lob.write(view))
                self.assertIsNone(lob.close())
            self.cursor.execute("INSERT INTO views_written VALUES (?, ?, ?, ?)", (2 * k + 1, view, view, view))
        shown = [bytes(view) for view in views]
        expected = [(k, b, b.decode("latin-1"), b.decode()) for b in shown for k in (0, 1)]
        got = [(k % 2, b, c, n) for k, b, c, n in self.rows("SELECT * FROM views_written ORDER BY k")]
        self.assertEqual(expected, got)

    def test_an_object_whose_initialisation_did_not_run_is_written_through(self):
        # LOB.__new__ alone, or a subclass whose __init__ leaves LOB's out,
        # makes an object that never ran the LOB initialisation. Bound a
        # second time, it is reset as any closed object is.
        class QuietLob(dirodiru.LOB):
            def __init__(self):
                pass

        self.table("uninitialised", "k INTEGER, b BLOB")
        objects = [("LOB.__new__", dirodiru.LOB.__new__(dirodiru.LOB)), ("subclass", QuietLob())]
        expected = []
        for number, (name, lob) in enumerate(objects):
            with self.subTest(name):
                for binding in range(2):
                    key = 10 * number + binding
                    self.cursor.execute("INSERT INTO uninitialised VALUES (?, ?)", (key, lob))
                    self.assertEqual(2, lob.write(b"%02d" % key))
                    self.assertIsNone(lob.close())
                    expected.append((key, b"%02d" % key))
        self.assertEqual(expected, self.rows("SELECT k, b FROM uninitialised ORDER BY k"))

    def test_a_rollback_ends_the_lob_parameter_and_the_cursor_runs_again(self):
        """The rollback ends the writing of a LOB parameter; the cursor that
        waited for its data executes again, and only what was committed
        afterwards is stored."""
        self.table("lob_rolled_back", "k INTEGER, b BLOB")
        self.connection.commit()
        self.connection.setautocommit(False)
        lob = dirodiru.LOB()
        self.cursor.execute("INSERT INTO lob_rolled_back VALUES (?, ?)", (1, lob))
        self.connection.rollback()
        self.assertRaisesError(-10909, "LOB object is not valid", lob.write, b"abc")
        self.cursor.execute("INSERT INTO lob_rolled_back VALUES (?, ?)", (2, b"de"))
        self.assertEqual(1, self.cursor.get_rows_affected())
        self.connection.commit()
        self.assertEqual([(2, b"de")], self.rows("SELECT k, b FROM lob_rolled_back"))

    def test_objects_of_a_closed_connection_say_why(self):
        self.connection.close()
        calls = [("read", self.blob.read, (2,)), ("read", self.clob.read, ()),
                 ("find", self.clob.find, (b"lob", 3)), ("find", self.blob.find, (b"\x02", 1)),
                 ("write", self.blob.write, (b"x",))]
        for name, call, args in calls:
            with self.subTest(call=name), self.assertRaises(dirodiru.Error) as caught:
                call(*args)
            code, text = caught.exception.args
            self.assertTrue(text, caught.exception.args)
            if name != "write":
                self.assertEqual((-10821, "Session not connected"), (code, text))

    def test_cursor_close_closes_its_objects(self):
        self.cursor.close()
        self.assertRaisesError(0, "LOB is not bound to a Cursor object.", self.blob.read)


class ReadPastTheEndTest(CursorTestCase):
    """A read from a position past the end of a LOB returns None, whether the
    row carried the value's data or only its descriptor."""

    def test_a_read_past_the_end_is_none_with_and_without_the_data_in_the_row(self):
        self.addCleanup(self.server.set, lob_inline=1024)
        self.table("past_end", "b BLOB, c CLOB, n NCLOB")
        self.cursor.execute("INSERT INTO past_end VALUES (X'000102', 'abc', 'a\U0001F600')")
        for inline in (1024, 0):
            self.server.set(lob_inline=inline)
            for column in ("b", "c", "n"):
                for size, position in ((1, 4), (5, 5), (5, 10), (1, 1000)):
                    with self.subTest(inline=inline, column=column, size=size, position=position):
                        self.cursor.execute("SELECT %s FROM past_end" % column)
                        (lob,) = self.cursor.fetchone(uselob=True)
                        self.assertIsNone(lob.read(size, position))
                        # The value itself still reads whole afterwards.
                        self.assertIsNotNone(lob.read(10, 1))


class HostileDescriptorTest(CursorTestCase):
    """A BLOB descriptor in an execute reply whose length claims more than the
    server's value holds: the server answers each read-LOB request with the
    value's last piece, and reading the rest ends with the invalid-reply error
    after a few requests instead of asking again for ever."""

    # (what is changed, offset in the descriptor, bytes written there); the
    # character length is what a BLOB's read counts against.
    CASES = (("a byte of the character length", 5, b"\xf8"),
             ("the character length", 4, struct.pack("<Q", 2 ** 40)))

    def test_reading_past_the_value_the_server_holds_ends_with_an_error(self):
        self.table("long_lob", "b BLOB, k INTEGER")
        self.cursor.execute("INSERT INTO long_lob VALUES (randomblob(70000), 1)")
        for name, offset, patch in self.CASES:
            with self.subTest(name):
                session = max(s["session"] for s in self.server.sessions())
                self.server.fault("corrupt_part", session=session, message_type=2, kind=5,
                                  offset=offset, hex=patch.hex())
                self.cursor.execute("SELECT b, k FROM long_lob")
                blob, k = self.cursor.fetchone(uselob=True)
                self.assertEqual(1, k)
                before = len(self.last_requests("ReadLOB"))
                self.assertEqual(1000, len(blob.read(1000)))
                self.assertRaisesError(-10905, "Invalid reply packet structure", blob.read, 200000)
                self.assertLess(len(self.last_requests("ReadLOB")) - before, 10)


class UnansweredReadTest(CursorTestCase):
    """A read-LOB reply without its part answers no request: after the first
    chunk, which came with the row, the read ends with the invalid-reply
    error, and the next read gets the value stored."""

    READ_LOB = 16

    def test_a_reply_without_its_part_is_an_invalid_reply(self):
        self.table("unanswered", "b BLOB")
        self.cursor.execute("INSERT INTO unanswered VALUES (randomblob(5000))")
        ((stored,),) = self.rows("SELECT b FROM unanswered")
        self.cursor.execute("SELECT b FROM unanswered")
        (blob,) = self.cursor.fetchone(uselob=True)
        session = max(s["session"] for s in self.server.sessions())
        self.server.fault("drop_part", session=session, message_type=self.READ_LOB, kind=18)
        self.assertRaisesError(-10905, "Invalid reply packet structure", blob.read, 5000)
        self.assertEqual(stored, blob.read(size=5000, position=1))


class DescriptorAgainstDataTest(CursorTestCase):
    """A descriptor whose lengths contradict the data that comes with it is
    an invalid reply on both reads (a whole value and a LOB object); the value
    is never read longer, shorter or with bytes the server did not send."""

    BLOB = bytes(range(117))
    TEXT = "gr\u00fc\u00dfe \U0001F600 ende"  # 12 characters, 13 UTF-16 units, 19 bytes of CESU-8

    def setUp(self):
        super().setUp()
        self.table("lengths", "b BLOB, n NCLOB")
        self.cursor.execute("INSERT INTO lengths VALUES (?, ?)", (self.BLOB, self.TEXT))
        self.session = max(s["session"] for s in self.server.sessions())

    def read(self, column, uselob):
        self.cursor.execute("SELECT %s FROM lengths" % column)
        (value,) = self.cursor.fetchone(uselob=uselob)
        return value.read() if uselob else value

    def test_lengths_that_contradict_the_data_are_an_invalid_reply(self):
        units, size = 13, 19
        # (column, what, character length, byte length): the descriptor opens
        # the row, its character length at 4 and its byte length at 12.
        cases = (
            ("b", "bytes beyond the data", 117, 671),
            ("b", "both lengths beyond the data", 671, 671),
            ("b", "bytes short of the data", 100, 100),
            ("b", "a negative byte length", 117, 2 ** 64 - 5),
            ("b", "lengths near 2**63", 2 ** 63, 2 ** 63),
            ("n", "characters beyond the data", units + 5, size),
            ("n", "bytes beyond the data", units, size + 5),
            ("n", "both lengths beyond the data", units + 5, size + 5),
            ("n", "fewer characters than the data holds", units - 2, size),
            ("n", "a negative character length", 2 ** 64 - 1, size),
        )
        for column, what, chars, nbytes in cases:
            for uselob in (False, True):
                with self.subTest(what, column=column, uselob=uselob):
                    self.server.fault("corrupt_part", session=self.session, message_type=2, kind=5, offset=4,
                                      hex=struct.pack("<QQ", chars, nbytes).hex())
                    self.assertRaisesError(-10905, "Invalid reply packet structure", self.read, column, uselob)
        # A BLOB is read by its byte length: when the bytes end the value
        # where the read asked, a larger character length does not matter.
        # The reads without a fault give the values inserted.
        for fault in (True, False):
            for uselob in (False, True):
                with self.subTest(fault=fault, uselob=uselob):
                    if fault:
                        self.server.fault("corrupt_part", session=self.session, message_type=2, kind=5, offset=4,
                                          hex=struct.pack("<Q", 671).hex())
                    self.assertEqual(self.BLOB, self.read("b", uselob))
                    self.assertEqual(self.TEXT, self.read("n", uselob))


class FailingFindTest(CursorTestCase):
    """A find whose exchange fails gives the module's error with a text."""

    FIND_LOB = 18

    def setUp(self):
        super().setUp()
        self.table("found", "b BLOB")
        self.cursor.execute("INSERT INTO found VALUES (X'00010203040506070809')")
        self.cursor.execute("SELECT b FROM found")
        (self.blob,) = self.cursor.fetchone(uselob=True)
        self.session = max(s["session"] for s in self.server.sessions())

    def test_a_found_position_outside_the_value_is_a_malformed_reply(self):
        for position in ("ffffffffffffff7f", "0b00000000000000", "feffffffffffffff"):
            with self.subTest(position=position):
                self.server.fault("corrupt_part", session=self.session, message_type=self.FIND_LOB, kind=50,
                                  offset=0, hex=position)
                try:
                    error = self.assertRaisesError(-10905, None, self.blob.find, b"\x02", 1)
                finally:
                    # A find that fails before its request is sent leaves
                    # the fault armed for the next one.
                    self.server.control("clear_faults")
                self.assertTrue(error.args[1], error.args)
        self.assertEqual(3, self.blob.find(b"\x02", 1))

    def test_a_reply_with_a_warning_gives_the_position(self):
        self.server.fault("warning_only", session=self.session, message_type=self.FIND_LOB)
        self.assertEqual(bytes(range(10)).find(b"\x05\x06") + 1, self.blob.find(b"\x05\x06", 2))

    def test_a_lost_reply_has_a_text(self):
        self.server.fault("close_after_read", session=self.session, message_type=self.FIND_LOB)
        with self.assertRaises(dirodiru.Error) as caught:
            self.blob.find(b"\x02", 1)
        self.assertTrue(caught.exception.args[1], caught.exception.args)


class WholeReadTest(CursorTestCase):
    """A read without a size and a fetch without uselob read the whole value
    in pieces; the length a descriptor claims sizes no allocation."""

    def setUp(self):
        super().setUp()
        self.table("whole", "b BLOB, n NCLOB")

    def test_values_of_several_pieces_arrive_whole(self):
        # The BLOB spans two pieces; the test server builds large NCLOB
        # results too slowly for a unit test, so the text takes one.
        blob = bytes(i % 251 for i in range((1 << 20) + 5))
        text = "".join("\U0001F600" if i % 4 == 3 else chr(0x61 + i % 26) for i in range(5001))
        self.cursor.execute("INSERT INTO whole VALUES (?, ?)", (blob, text))
        self.assertEqual([(blob, text)], self.rows("SELECT b, n FROM whole"))
        self.cursor.execute("SELECT b, n FROM whole")
        got_blob, got_text = self.cursor.fetchone(uselob=True)
        self.assertEqual(blob, got_blob.read())
        self.assertEqual(text, got_text.read())

    def test_a_forged_length_gives_the_modules_error(self):
        # The BLOB's descriptor opens the row (character and byte lengths at
        # 4 and 12); the NCLOB's follows the BLOB's 32 bytes and 10 of data.
        self.cursor.execute("INSERT INTO whole VALUES (X'00010203040506070809', 'abc')")
        session = max(s["session"] for s in self.server.sessions())
        cases = [
            ("BLOB claims 2**50 bytes", 4, struct.pack("<QQ", 1 << 50, 1 << 50), 0, True),
            ("NCLOB claims 2**62 characters", 46, struct.pack("<QQ", 1 << 62, 1 << 62), 1, True),
            ("BLOB claims 2**32 - 1 bytes", 4, struct.pack("<QQ", (1 << 32) - 1, (1 << 32) - 1), 0, False),
        ]
        for name, offset, lengths, column, uselob in cases:
            with self.subTest(name):
                self.server.fault("corrupt_part", session=session, message_type=2, kind=5, offset=offset,
                                  hex=lengths.hex())
                self.cursor.execute("SELECT b, n FROM whole")
                with self.assertRaises(dirodiru.Error) as caught:
                    row = self.cursor.fetchone(uselob=uselob)
                    if uselob:
                        row[column].read()
                self.assertTrue(caught.exception.args[1], caught.exception.args)


def units(text):
    """The UTF-16 code units of a text."""
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def expected_read(text, size, position):
    """What LOB.read(size, position) gives of a text: the units from the
    position, ending before a pair the size has room for half of; one
    that begins at the second half of a pair begins a unit earlier, and a
    single unit at a pair is the pair."""
    data = text.encode("utf-16-le", "surrogatepass")
    unit = [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]

    def half(i, low):
        return 0 <= i < len(unit) and unit[i] & 0xFC00 == (0xDC00 if low else 0xD800)

    start = position - 1
    if start >= len(unit):
        return None
    if half(start, True) and half(start - 1, False):
        start -= 1
    end = min(position - 1 + size, len(unit))
    if half(end - 1, False) and half(end, True):
        end -= 1
    if end <= start:
        end = start + 2
    return data[2 * start:2 * end].decode("utf-16-le", "surrogatepass")


def lone_surrogates(text):
    return [hex(ord(c)) for c in text if 0xD800 <= ord(c) <= 0xDFFF]


class TextPiecesTest(CursorTestCase):
    """NCLOB text read in pieces of 1 to 8 UTF-16 units, each read going on
    where the last one ended: a piece that has room for half a pair ends
    before it, a piece of one unit at a pair delivers the pair, and the
    pieces put together give the value the server holds."""

    # A pair at every unit offset from 0 to 8, two pairs in a row, and a
    # pair ending the value.
    TEXTS = ["x" * k + "\U0001F600\U0001F600y\U00010348end\U0001F600" for k in range(9)]

    def setUp(self):
        super().setUp()
        self.addCleanup(self.server.set, lob_inline=1024)
        self.table("pieces", "k INTEGER, n NCLOB")
        self.cursor.executemany("INSERT INTO pieces VALUES (?, ?)", tuple(enumerate(self.TEXTS)))

    def pieces(self, k, size, at_position):
        """The pieces of one value; with at_position each read names the
        position after the units the earlier pieces hold, else it goes on
        from the object's own position."""
        self.cursor.execute("SELECT n FROM pieces WHERE k = %d" % k)
        (lob,) = self.cursor.fetchone(uselob=True)
        pieces, read = [], 0
        for _ in range(100):
            piece = lob.read(size, read + 1) if at_position or read == 0 else lob.read(size)
            if piece is None:
                return pieces
            pieces.append(piece)
            read += units(piece)
        self.fail("the reads do not end: %r" % pieces)

    def test_pieces_read_on_from_each_other_give_the_value_whole(self):
        # The data with the row, with the row up to the first high
        # surrogate (k + 3 bytes of CESU-8), and every piece through a
        # read-LOB request.
        for k, text in enumerate(self.TEXTS):
            for inline in (1024, k + 3, 0):
                self.server.set(lob_inline=inline)
                for size in range(1, 9):
                    for at_position in (False, True):
                        with self.subTest(inline=inline, pair_at=k, size=size, at_position=at_position):
                            pieces = self.pieces(k, size, at_position)
                            self.assertEqual(text, "".join(pieces), pieces)
                            self.assertEqual([], lone_surrogates("".join(pieces)), pieces)
                            self.assertTrue(all(1 <= units(p) <= max(size, 2) for p in pieces), pieces)

    def test_a_piece_with_room_for_half_a_pair_ends_before_it(self):
        self.cursor.execute("INSERT INTO pieces VALUES (99, ?)", ("abc\U0001F600def",))
        cases = [((4, 1), "abc"), ((1, 4), "\U0001F600"), ((2, 4), "\U0001F600"), ((3, 4), "\U0001F600d"),
                 ((1, 3), "c"), ((2, 3), "c")]
        for args, expected in cases:
            with self.subTest(args=args):
                self.cursor.execute("SELECT n FROM pieces WHERE k = 99")
                (lob,) = self.cursor.fetchone(uselob=True)
                self.assertEqual(expected, lob.read(*args))

    def test_a_read_never_begins_with_half_a_pair(self):
        # From every position and for every size, CLOB and NCLOB, with and
        # without the data in the row, against expected_read; reads in
        # steps of one size from the positions they name give the value
        # once. A lone second half, planted in the database, reads as the
        # value holds it.
        text = "a\U0001F600b\U0001F600\U0001F600cd\U00010348"
        self.table("halves", "k INTEGER, c CLOB, n NCLOB")
        self.cursor.execute("INSERT INTO halves VALUES (1, ?, ?)", (text, text))
        self.connection.commit()
        with sqlite3.connect(self.server.db) as db:
            db.execute("INSERT INTO halves VALUES (2, ?, ?)", (b"c\xed\xb0\x80d", b"c\xed\xb0\x80d"))
        for k, value in ((1, text), (2, "c\udc00d")):
            for inline in (1024, 0):
                self.server.set(lob_inline=inline)
                for column in ("c", "n"):
                    self.cursor.execute("SELECT %s FROM halves WHERE k = %d" % (column, k))
                    (lob,) = self.cursor.fetchone(uselob=True)
                    for size in range(1, 6):
                        for position in range(1, units(value) + 2):
                            with self.subTest(k=k, inline=inline, column=column, size=size, position=position):
                                self.assertEqual(expected_read(value, size, position), lob.read(size, position))
                        if size > 1:
                            strides = [lob.read(size, position) for position in range(1, units(value) + 1, size)]
                            self.assertEqual(value, "".join(p for p in strides if p is not None), size)

    def test_a_value_whose_pair_straddles_the_modules_read_piece_reads_whole(self):
        # One character before 2**18 pairs puts a pair across unit 2**19,
        # where the whole read's first 1 MiB piece ends.
        text = "b" + "\U0001F600" * (1 << 18)
        self.server.set(lob_inline=-1)
        self.cursor.execute("INSERT INTO pieces VALUES (100, ?)", (text,))
        self.cursor.execute("SELECT n FROM pieces WHERE k = 100")
        (got,) = self.cursor.fetchone()
        self.assertEqual(len(text), len(got))
        self.assertEqual([], lone_surrogates(got)[:4])
        self.assertTrue(got == text, "first difference at %d" % next(
            (i for i, (a, b) in enumerate(zip(got, text)) if a != b), -1))


class MalformedTextTest(CursorTestCase):
    """NCLOB bytes that are no well-formed CESU-8. A lone surrogate half is a
    UTF-16 code unit of its own: the text holds it as the server does (as
    NVARCHAR text does), on the whole-value route and read by a LOB object,
    whole or in pieces, wherever a chunk ends. Bytes that name no code unit
    end the read with an error, never with a value; the next read of the
    value gives it as stored."""

    # (form, CESU-8 planted in the database); Python's UTF-8 codec, passing
    # surrogates, is the peer that reads them.
    HALVES = [
        ("lone high", b"ab\xed\xa0\x80xcd"),
        ("lone low", b"ab\xed\xb0\x80xcd"),
        ("lone high at the end", b"abcx\xed\xa0\x80"),
        ("two high halves", b"ab\xed\xa0\x80\xed\xa0\x81cd"),
        ("a low half before a high one", b"ab\xed\xb0\x80\xed\xa0\x80cd"),
        ("a high half before a three-byte character", b"ab\xed\xa0\x80\xe2\x82\xacd"),
    ]

    # (form, text stored, offset in its CESU-8, bytes written there in the
    # row): the descriptor's lengths still fit the bytes.
    UNDECODABLE = [
        ("cut-off sequence at the end", "ab\u00e9\u00e9", 4, b"\xe2\x82"),
        ("cut-off sequence before a character", "ab\u00e9cd", 2, b"\xc3\x78"),
        ("a continuation byte first", "ab\u00e9cd", 2, b"\x80\x78"),
        ("four-byte form", "ab\U0001F600cd", 2, b"\xf0\x9f\x98\x80\xc3\xa9"),
    ]

    def setUp(self):
        super().setUp()
        self.addCleanup(self.server.set, lob_inline=1024)
        self.table("malformed", "k INTEGER, n NCLOB")

    def reads(self, k):
        """(route, a call that selects row k and reads its value): whole, a
        LOB object's read() and its pieces of 1 to 3 units joined."""
        def whole():
            self.cursor.execute("SELECT n FROM malformed WHERE k = %d" % k)
            return self.cursor.fetchone()[0]

        def by_object(size):
            self.cursor.execute("SELECT n FROM malformed WHERE k = %d" % k)
            (lob,) = self.cursor.fetchone(uselob=True)
            return lob.read() if size is None else "".join(iter(lambda: lob.read(size), None))

        return [("whole", whole)] + [("read(%s)" % size, lambda size=size: by_object(size)) for size in (None, 1, 2, 3)]

    def test_lone_surrogate_halves_are_kept(self):
        self.connection.commit()
        with sqlite3.connect(self.server.db) as db:
            db.executemany("INSERT INTO malformed VALUES (?, ?)", list(enumerate(cesu for _, cesu in self.HALVES)))
        for k, (form, cesu) in enumerate(self.HALVES):
            expected = cesu.decode("utf-8", "surrogatepass")
            # All data with the row, none, and chunks ending after byte 3,
            # 5 and 6 (inside and after a half).
            for inline in (1024, 0, 3, 5, 6):
                self.server.set(lob_inline=inline)
                for route, read in self.reads(k):
                    with self.subTest(form, inline=inline, route=route):
                        self.assertEqual(expected, read())

    def test_bytes_naming_no_code_unit_are_an_error(self):
        session = max(s["session"] for s in self.server.sessions())
        for k, (form, text, at, planted) in enumerate(self.UNDECODABLE):
            self.cursor.execute("INSERT INTO malformed VALUES (?, ?)", (k, text))
            for route, read in self.reads(k):
                with self.subTest(form, route=route):
                    # The next reply of the server: the one to the read's
                    # execution, whose row brings the value's bytes.
                    self.server.fault("corrupt_part", session=session, message_type=2, kind=5, offset=32 + at,
                                      hex=planted.hex())
                    with self.assertRaises(dirodiru.Error) as caught:
                        read()
                    self.assertIn(caught.exception.args[0], (-10905, -10427))
            for route, read in self.reads(k):
                with self.subTest(form, route=route, fault=False):
                    self.assertEqual(text, read())


class ClobTextTest(CursorTestCase):
    """A str written to a CLOB column reads back equal on every read path,
    characters above U+00FF and beyond U+FFFF included."""

    TEXTS = ["\u20ac a\u0100 \U0001F600", "plain", "caf\u00e9 \u00ff", "", None]

    def setUp(self):
        self.connection = self.connect({"SCROLLABLERESULT": "TRUE"})
        self.cursor = self.connection.cursor()
        self.table("clobs", "k INTEGER, c CLOB")
        self.cursor.executemany("INSERT INTO clobs VALUES (?, ?)", tuple(enumerate(self.TEXTS)))
        self.connection.commit()
        self.expected = [(k, t) for k, t in enumerate(self.TEXTS)]

    def test_whole_values_read_back_moved_to_by_next_and_by_a_scroll(self):
        # The server's file holds every character written.
        with sqlite3.connect(self.server.db) as db:
            self.assertEqual(self.expected, db.execute("SELECT k, c FROM clobs ORDER BY k").fetchall())
        for row_read in (True, False):
            with self.subTest(row_read=row_read):
                cursor = reading(self.cursor, row_read)
                cursor.execute("SELECT k, c FROM clobs ORDER BY k")
                self.assertEqual(self.expected, all_rows(cursor))

    def test_lob_objects_read_back_whole_and_in_pieces(self):
        self.cursor.execute("SELECT k, c FROM clobs ORDER BY k")
        for k, text in self.expected:
            with self.subTest(k=k):
                _, lob = self.cursor.fetchone(uselob=True)
                if text is None:
                    self.assertIsNone(lob)
                    continue
                self.assertEqual(text or None, lob.read())
                pieces = [lob.read(2, 1)] if text else []
                while pieces and pieces[-1] is not None:
                    pieces.append(lob.read(2))
                self.assertEqual(text, "".join(pieces[:-1]))
        self.cursor.execute("SELECT c FROM clobs WHERE k = 0")
        (lob,) = self.cursor.fetchone(uselob=True)
        self.assertEqual("a\u0100", lob.read(2, 3))
        self.assertEqual("\U0001F600", lob.read(2, 6))
        # Searches count UTF-16 units too; a bytes pattern is Latin-1 text.
        self.assertEqual([4, 2, 6, 5, None], [lob.find("\u0100", 1, 1), lob.find(b" a", 2, 1),
                                              lob.find("\U0001F600", 2, 1), lob.find(b" ", 1, 3),
                                              lob.find(b"\xe9", 1, 1)])

    def test_text_written_through_a_lob_object_reads_back(self):
        lob = dirodiru.LOB()
        self.cursor.execute("INSERT INTO clobs VALUES (?, ?)", (9, lob))
        lob.write(self.TEXTS[0])
        lob.write(b" caf\xe9")
        self.assertIsNone(lob.close())
        self.assertEqual([(self.TEXTS[0] + " caf\u00e9",)], self.rows("SELECT c FROM clobs WHERE k = 9"))

    def test_scrolled_rows_read_back(self):
        for uselob in (False, True):
            self.cursor.execute("SELECT k, c FROM clobs ORDER BY k", scrollable=True)
            for k in (0, 2, 1):
                with self.subTest(uselob=uselob, k=k):
                    self.assertTrue(self.cursor.absolute(k + 1))
                    got, value = self.cursor.fetchone(uselob=uselob)
                    self.assertEqual(k, got)
                    self.assertEqual(self.TEXTS[k], value.read() if uselob else value)
            self.assertTrue(self.cursor.relative(-1))
            self.assertEqual(self.expected[0], self.cursor.fetchone())


def utf16_find(text, pattern, position):
    """The 1-based position, in UTF-16 code units, of the first pattern in
    text at or after position (also 1-based), or None: Python's own search
    over the units, matching only at the start of a unit."""
    haystack = text.encode("utf-16-le", "surrogatepass")
    needle = pattern.encode("utf-16-le", "surrogatepass")
    at = 2 * (position - 1)
    while True:
        found = haystack.find(needle, at)
        if found < 0:
            return None
        if found % 2 == 0:
            return found // 2 + 1
        at = found + 1


class TextFindTest(CursorTestCase):
    """find on CLOB and NCLOB objects: the start position and the position
    found count UTF-16 code units, with pairs beyond U+FFFF before the
    matches, and reading the pattern's length at the position found gives
    the pattern back."""

    TEXT = "\U0001F600a\u20acb\U00010348abc\U0001F600d\u00e9f abc \U0001F600abc"
    # (pattern, start): before, at, just after and far after a match; at a
    # pair and inside one; a pattern that is absent or only in part there.
    CASES = [("abc", 1), ("abc", 7), ("abc", 8), ("abc", 15), ("abc", 17), ("abc", 22), ("abc", 23),
             ("\U0001F600", 1), ("\U0001F600", 2), ("\U0001F600", 10), ("\U0001F600abc", 1),
             ("\u20acb", 1), ("\u00e9f abc", 3), ("\U00010348", 5), ("c \U0001F600", 1),
             (b"abc", 8), (b" abc", 1), ("abd", 1), ("abc", 25)]

    def setUp(self):
        super().setUp()
        self.table("searched", "c CLOB, n NCLOB")
        self.cursor.execute("INSERT INTO searched VALUES (?, ?)", (self.TEXT, self.TEXT))
        self.cursor.execute("SELECT c, n FROM searched")
        self.lobs = dict(zip(("CLOB", "NCLOB"), self.cursor.fetchone(uselob=True)))

    def test_positions_count_utf16_units(self):
        for column, lob in self.lobs.items():
            for pattern, start in self.CASES:
                text = pattern.decode("latin-1") if isinstance(pattern, bytes) else pattern
                expected = utf16_find(self.TEXT, text, start)
                with self.subTest(column=column, pattern=text, start=start):
                    found = lob.find(pattern, units(text), start)
                    self.assertEqual(expected, found)
                    if found is not None:
                        self.assertEqual(text, lob.read(units(text), found))



class RefusedExecutemanyLobTest(CursorTestCase):
    """The LOB objects of an executemany refused for them were never filled:
    writing and closing them say so, not the statement's refusal again."""

    def test_write_and_close_report_the_object_not_valid(self):
        self.table("lob_rows", "k INTEGER, b BLOB")
        lobs = [dirodiru.LOB(), dirodiru.LOB()]
        self.assertRaisesError(-10345, None, self.cursor.executemany, "INSERT INTO lob_rows VALUES (?, ?)",
                               ((1, lobs[0]), (2, lobs[1])))
        self.assertRaisesError(-10909, "LOB object is not valid", lobs[0].write, b"x")
        for lob in lobs:
            self.assertRaisesError(-10909, "LOB object is not valid", lob.close)
            # The object is closed all the same: it is no longer bound.
            self.assertIsNone(lob.close())
            self.assertRaisesError(0, "LOB is not bound to a Cursor object.", lob.write, b"x")

if __name__ == "__main__":
    unittest.main()
