"""Tests of reading statement texts: the CREATE TABLE rewrite for SQLite."""

import sqlite3
import unittest

import sqltext
import sqltypes


class RewriteCreateTableTest(unittest.TestCase):
    def columns_in_sqlite(self, sql):
        """[(name, declared type)] of the table SQLite makes of the rewritten text."""
        with sqlite3.connect(":memory:") as db:
            db.execute(sqltext.rewrite_create_table(sql, sqltypes.storage_declaration))
            return [(row[1], row[2]) for row in db.execute("PRAGMA table_info(t)")]

    def test_column_names_that_spell_a_type(self):
        # Each declared type is replaced where it stands, whatever the
        # column's name holds: a name containing its type's name, equal to
        # it, quoted, or equal to another column's type.
        text = sqltypes.TEXT_AFFINITY_WORD
        cases = [
            ("CREATE TABLE t (C_DATE DATE, C_TIME TIME)",
             [("C_DATE", text + " DATE"), ("C_TIME", text + " TIME")]),
            ("CREATE TABLE t (DATE DATE, TIMESTAMP TIMESTAMP)",
             [("DATE", text + " DATE"), ("TIMESTAMP", text + " TIMESTAMP")]),
            ('CREATE TABLE t ("DATE" DATE, "a DECIMAL" DECIMAL(10,2))',
             [("DATE", text + " DATE"), ("a DECIMAL", text + " DECIMAL(10,2)")]),
            ("CREATE TABLE t (decimal_total DECIMAL(12, 3), n INTEGER, DATE_OF DATE)",
             [("decimal_total", text + " DECIMAL(12, 3)"), ("n", "INTEGER"),
              ("DATE_OF", text + " DATE")]),
            ("CREATE TABLE t (TIME DATE, DATE TIME NOT NULL, k INTEGER PRIMARY KEY)",
             [("TIME", text + " DATE"), ("DATE", text + " TIME"), ("k", "INTEGER")]),
            ("CREATE TABLE t (a /* DATE */ DATE, b VARCHAR(5) DEFAULT 'DATE')",
             [("a", text + " DATE"), ("b", "VARCHAR(5)")]),
        ]
        for sql, expected in cases:
            with self.subTest(sql=sql):
                self.assertEqual(expected, self.columns_in_sqlite(sql))

    def test_partition_clause_and_other_texts(self):
        self.assertEqual("CREATE TABLE t (DATE %s DATE)" % sqltypes.TEXT_AFFINITY_WORD,
                         sqltext.rewrite_create_table(
                             "CREATE TABLE t (DATE DATE) PARTITION BY HASH (DATE) PARTITIONS 2",
                             sqltypes.storage_declaration))
        self.assertEqual('CREATE TABLE "S".t (DATE %s DATE)' % sqltypes.TEXT_AFFINITY_WORD,
                         sqltext.rewrite_create_table('CREATE TABLE "S".t (DATE DATE)',
                                                      sqltypes.storage_declaration))
        self.assertEqual("t", sqltext.parse_create_table("CREATE TABLE s.t (a INT)").name)
        self.assertEqual("DROP TABLE DATE",
                         sqltext.rewrite_create_table("DROP TABLE DATE", sqltypes.storage_declaration))


if __name__ == "__main__":
    unittest.main()
