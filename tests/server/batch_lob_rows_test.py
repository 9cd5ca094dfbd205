"""Rows of one Execute request that each carry their LOB data right behind
their fields, as a client's array execution writes them."""

import struct
import unittest

from statement_client import field
from statements_test import StatementTestCase


def rows_with_lob_data(rows):
    """The fields of (key, BLOB bytes) rows, each row followed by its LOB data,
    with LOB positions counted from the start of the parameters part."""
    out, data = [], b""
    for key, blob in rows:
        head = field(key, 3)
        position = len(data) + len(head) + 10
        row = head + struct.pack("<BBiI", 25, 2 | 4, len(blob), position) + blob
        out.append([row])
        data += row
    return out


class RowsWithLOBDataTest(StatementTestCase):
    def test_each_row_is_read_after_the_lob_data_of_the_row_before(self):
        c = self.statement_client()
        c.direct("CREATE TABLE IF NOT EXISTS interleaved (k INT, b BLOB)")
        statement = c.statement_id("INSERT INTO interleaved VALUES (?, ?)")
        rows = [(1, b"\x00\x01\x02"), (2, b""), (3, bytes(range(200)) * 3), (4, b"\x7f")]
        reply = c.execute(statement, rows_with_lob_data(rows))
        self.assertEqual(reply.rows_affected(), [1, 1, 1, 1])
        self.assertEqual(self.stored("SELECT k, b FROM interleaved ORDER BY k"),
                         [(k, b) for k, b in rows])


if __name__ == "__main__":
    unittest.main()
