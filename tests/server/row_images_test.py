"""Row images as the server lays them out: each type's bytes for the values a
column can hold, and whole chunks of several fields, gaps and overlaps."""

import sqlite3
import struct
import unittest

from row_images import PackedRows, TYPC, TYPDATE, TYPFLOAT, TYPINT, TYPINT1, TYPINT2, TYPINT8, TYPNUM, \
    TYPTIME, TYPX
from table_transfer import Layout


def utf16(text):
    return text.encode("utf-16-le").hex()


# (type, size, value, expected bytes in hex) of a field at offset 0 of column 0.
SINGLE_FIELDS = [
    (TYPC, 8, "ab", utf16("ab  ")),
    (TYPC, 7, "abc", utf16("abc") + "00"),                  # odd size: zero last byte
    (TYPC, 4, "abc", utf16("ab")),
    (TYPC, 4, None, utf16("  ")),
    (TYPC, 4, 42, utf16("42")),
    (TYPC, 1, "a", "00"),
    (TYPC, 4, "\U0001F600x", utf16("\U0001F600")),           # a pair takes two units
    (TYPC, 6, "\U0001F600", utf16("\U0001F600 ")),
    (TYPC, 6, "x\U0001F600y", utf16("x\U0001F600")),
    (TYPC, 4, "x\U0001F600", utf16("x") + "3dd8"),           # cut inside the pair
    (TYPNUM, 8, 42, utf16("0042")),
    (TYPDATE, 16, "2024-01-15", utf16("20240115")),
    (TYPTIME, 12, "10:11:12", utf16("101112")),
    (TYPTIME, 14, None, utf16("       ")),
    (TYPX, 4, b"\x01\x02", "01020000"),
    (TYPX, 2, b"\x01\x02\x03", "0102"),
    (TYPX, 2, None, "0000"),
    (TYPFLOAT, 8, 1.5, struct.pack("<d", 1.5).hex()),
    (TYPFLOAT, 8, 2, struct.pack("<d", 2.0).hex()),
    (TYPFLOAT, 8, None, bytes(8).hex()),
    (TYPINT, 4, -2, "feffffff"),
    (TYPINT, 4, "7", "07000000"),
    (TYPINT, 4, None, "00000000"),
    (TYPINT2, 2, 258, "0201"),
    (TYPINT1, 1, 255, "ff"),
    (TYPINT8, 8, 1 << 40, "0000000000010000"),
]


def field(field_type, size, offset, column):
    return (False, field_type, 0, size, offset, column)


class RowImagesTest(unittest.TestCase):
    def test_each_type_of_field(self):
        for field_type, size, value, expected in SINGLE_FIELDS:
            with self.subTest(type=field_type, size=size, value=value):
                layout = Layout(size, [field(field_type, size, 0, 0)])
                self.assertEqual(layout.encode_rows([[value]]).hex(), expected)

    def test_columns_the_row_lacks_are_empty_values(self):
        for column in (-1, 2):
            with self.subTest(column=column):
                layout = Layout(6, [field(TYPC, 4, 0, column), field(TYPINT1, 1, 4, column)])
                self.assertEqual(layout.encode_rows([["ab", 9]]).hex(), utf16("  ") + "0000")

    def test_a_chunk_is_its_rows_back_to_back(self):
        # Fields out of offset order, with gaps before, between and after them.
        layouts = {
            "gaps": Layout(24, [field(TYPX, 3, 12, 2), field(TYPINT2, 2, 2, 0), field(TYPC, 6, 5, 1)]),
            "overlap": Layout(8, [field(TYPX, 4, 0, 2), field(TYPINT1, 1, 1, 0), field(TYPC, 4, 2, 1)]),
        }
        rows = [[i, "r%d" % i, bytes([0xa0 + i]) * 3] for i in range(5)]
        for name, layout in layouts.items():
            with self.subTest(layout=name):
                self.assertEqual(layout.encode_rows(rows),
                                 b"".join(layout.encode_rows([row]) for row in rows))
        self.assertEqual(layouts["gaps"].encode_rows(rows[1:2]).hex(),
                         "0000" "0100" "00" + utf16("r1 ") + "00" "a1a1a1" + bytes(9).hex())

    def test_overlapping_fields_are_written_as_declared(self):
        x, byte, odd_text = field(TYPX, 4, 0, 0), field(TYPINT1, 1, 1, 1), field(TYPC, 1, 2, 1)
        for fields, expected in (([x, byte], "aa05aaaa"), ([byte, x], "aaaaaaaa"),
                                 ([x, odd_text], "aaaa00aa")):
            with self.subTest(expected=expected):
                self.assertEqual(Layout(4, fields).encode_rows([[b"\xaa" * 4, 5]]).hex(), expected)

    def test_values_that_do_not_fit_are_refused(self):
        for field_type, size, value in ((TYPINT1, 1, 256), (TYPINT2, 2, -40000), (TYPINT, 4, 1 << 31)):
            with self.subTest(type=field_type, value=value):
                with self.assertRaises(struct.error):
                    Layout(size, [field(field_type, size, 0, 0)]).encode_rows([[1], [value]])


class PackedRowsTest(unittest.TestCase):
    def test_chunks_cut_across_batches(self):
        class SmallBatches(PackedRows):
            BATCH = 4
        conn = sqlite3.connect(":memory:")
        rows = [(i, "r%d" % i) for i in range(11)]
        layout = Layout(10, [field(TYPINT2, 2, 0, 0), field(TYPC, 6, 4, 1)])
        conn.execute("CREATE TABLE t (a INT, b TEXT)")
        conn.executemany("INSERT INTO t VALUES (?, ?)", rows)
        cursor = conn.execute("SELECT a, b FROM t ORDER BY a")
        packed = SmallBatches(layout.packer, cursor)
        self.assertEqual(len(packed), 11)
        for start, count in ((0, 11), (0, 4), (3, 2), (3, 6), (4, 4), (7, 4), (10, 1), (11, 0), (2, 0)):
            with self.subTest(start=start, count=count):
                self.assertEqual(packed.images(start, count),
                                 layout.encode_rows(rows[start:start + count]))


if __name__ == "__main__":
    unittest.main()
