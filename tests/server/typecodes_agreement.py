"""Checks that the test server's table of type code facts (typecodes.py)
agrees with the client's (api/Communication/Protocol/TypeCodeFacts.hpp), as
the client's printer program prints it, so that the two cannot drift apart.

Run by ctest as: python3 typecodes_agreement.py <printer program>
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import typecodes  # noqa: E402
from wire import TypeCode  # noqa: E402

PRINTER = None


def client_table():
    """The client's rows as Facts, in its order."""
    out = subprocess.run([PRINTER], check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        code, name, family, pform, pwidth, rform, rwidth, classic = line.split()
        rows.append(typecodes.Facts(int(code), name, family, pform, int(pwidth), rform, int(rwidth),
                                    int(classic)))
    return rows


class TypeCodeTablesAgree(unittest.TestCase):

    def test_every_row_is_the_same(self):
        client = client_table()
        self.assertGreater(len(client), 40)
        self.assertEqual([f.code for f in client], [f.code for f in typecodes.TABLE])
        for mine, theirs in zip(typecodes.TABLE, client):
            with self.subTest(code=mine.code, name=mine.name):
                self.assertEqual(mine, theirs)

    def test_server_type_codes_name_rows_of_the_table(self):
        for member in TypeCode:
            with self.subTest(code=member.name):
                self.assertEqual(typecodes.BY_CODE[member.value].name, member.name)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: typecodes_agreement.py <printer program>")
    PRINTER = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
