"""Tests of SQL execution on SQLite: function codes, transactions, errors."""

import os
import sqlite3
import tempfile
import unittest

import sqlengine
from wire import FunctionCode, TransactionFlag


class SqlEngineTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.db = os.path.join(self.tmp.name, "t.db")
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            s.close()
        self.tmp.cleanup()

    def session(self, busy_timeout=2.0):
        s = sqlengine.SqlSession(self.db, busy_timeout)
        self.sessions.append(s)
        return s

    def count(self, table):
        with sqlite3.connect(self.db) as db:
            return db.execute("SELECT COUNT(*) FROM " + table).fetchone()[0]

    def test_function_codes(self):
        cases = (("  (create table x (a int)", FunctionCode.DDL),
                 ("Insert into x values (1)", FunctionCode.Insert),
                 ("UPDATE x SET a = 2", FunctionCode.Update),
                 ("delete from x", FunctionCode.Delete),
                 ("SELECT 1", FunctionCode.Select),
                 ("commit", FunctionCode.Commit),
                 ("-- comment\nSELECT 1", FunctionCode.Nil),
                 ("", FunctionCode.Nil))
        for sql, code in cases:
            with self.subTest(sql=sql):
                self.assertEqual(sqlengine.function_code_of(sql), code)

    def test_autocommit_and_transaction_flags(self):
        s = self.session()
        out = s.execute("CREATE TABLE x (a INT)", True)
        self.assertEqual((out.function_code, out.rows_affected, out.flags),
                         (FunctionCode.DDL, 0, {TransactionFlag.Committed: True}))
        steps = (
            ("INSERT INTO x VALUES (1)", {TransactionFlag.WriteTransactionStarted: True}, 0),
            ("INSERT INTO x VALUES (2)", {}, 0),
            ("COMMIT", {TransactionFlag.Committed: True}, 2),
            ("DELETE FROM x", {TransactionFlag.WriteTransactionStarted: True}, 2),
            ("ROLLBACK", {TransactionFlag.RolledBack: True}, 2),
            ("UPDATE x SET a = 3", {TransactionFlag.WriteTransactionStarted: True}, 2),
        )
        for sql, flags, visible in steps:
            with self.subTest(sql=sql):
                out = s.execute(sql, False)
                self.assertIsNone(out.error)
                self.assertEqual(out.flags, flags)
                self.assertEqual(self.count("x"), visible)
        # DDL commits at once, and with it the transaction that is open,
        # unless DDL auto-commit is off.
        out = s.execute("CREATE TABLE d1 (a INT)", False)
        self.assertEqual(out.flags, {TransactionFlag.Committed: True})
        self.assertEqual(self.count("x"), 2)
        s.execute("DELETE FROM x", False)
        out = s.execute("CREATE TABLE d2 (a INT)", False, ddl_autocommit=False)
        self.assertEqual(out.flags, {})
        s.rollback()
        self.assertEqual(self.count("x"), 2)
        with sqlite3.connect(self.db) as db:
            self.assertEqual(db.execute("SELECT name FROM sqlite_master WHERE name = 'd2'")
                             .fetchall(), [])
        s.execute("UPDATE x SET a = 3", False)
        # An autocommit request commits the transaction that is open.
        out = s.execute("INSERT INTO x VALUES (4)", True)
        self.assertEqual(out.flags, {TransactionFlag.Committed: True})
        self.assertFalse(s.in_transaction)
        with sqlite3.connect(self.db) as db:
            self.assertEqual(db.execute("SELECT a FROM x ORDER BY a").fetchall(),
                             [(3,), (3,), (4,)])

    def test_errors(self):
        s = self.session()
        s.execute("CREATE TABLE y (a INT PRIMARY KEY, b TEXT NOT NULL)", True)
        s.execute("INSERT INTO y VALUES (1, 'x')", True)
        cases = (
            ("INSERT INTO y VALUES (1, 'x')", 301, "23000"),
            ("INSERT INTO y VALUES (2, NULL)", 287, "23000"),
            ("INSERT INTO z VALUES (1)", 259, "42S02"),
            ("UPDATE y SET c = 1", 260, "42S22"),
            ("CREATE TABLE y (a INT)", 288, "42S01"),
            ("CREATE TABLE (", 257, "42000"),
            ("SELEC * FROM y", 257, "42000"),
            ("( INSRT INTO y VALUES (3, 'a')", 257, "42000"),
            ("42", 257, "42000"),
            ("", 257, "42000"),
            ("'unterminated", 257, "42000"),
            ("BEGIN", 7, "HY000"),
            ("VACUUM", 7, "HY000"),
            ("ATTACH DATABASE 'other.db' AS o", 7, "HY000"),
            ("PRAGMA writable_schema = ON", 7, "HY000"),
            ("SELECT * FROM y", 7, "HY000"),
            ("INSERT INTO y VALUES (3, 'a'); DROP TABLE y", 2, "HY000"),
        )
        for sql, code, sqlstate in cases:
            with self.subTest(sql=sql):
                err = s.execute(sql, True).error
                self.assertEqual((err.code, err.sqlstate), (code, sqlstate))
        self.assertEqual(self.count("y"), 1)
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "other.db")))

    def test_schemas(self):
        # A schema's tables are found by plain names in the sessions that
        # use it, and in no other; each exact name is a schema of its own.
        owner = self.session()
        owner.use_schema("MYSCHEMA")
        self.assertIsNone(owner.execute("CREATE TABLE MYSCHEMA.s (a INT)", True).error)
        for name, code in (("MYSCHEMA", None), ("myschema", 259), ("main", 259), ('a"b', 259)):
            with self.subTest(schema=name):
                user = self.session()
                user.use_schema(name)
                error = user.execute("INSERT INTO s VALUES (1)", True).error
                self.assertEqual(code, error.code if error else None)
        self.assertEqual(0, self.count("sqlite_master WHERE name = 's'"))
        owner.use_schema("OTHER")
        self.assertEqual(259, owner.execute("UPDATE s SET a = 2", True).error.code)
        # SQLite attaches no file inside a transaction.
        owner.use_schema("MYSCHEMA")
        self.assertIsNone(owner.execute("UPDATE s SET a = 2", False).error)
        with self.assertRaises(sqlengine.SqlError):
            owner.use_schema("OTHER")
        owner.rollback()
        for s in self.sessions:
            s.close()
        self.sessions = []
        sqlengine.remove_database(self.db)
        self.assertEqual([], os.listdir(self.tmp.name))

    def test_lock_wait_of_a_second_writer(self):
        first, second = self.session(), self.session(busy_timeout=0.1)
        first.execute("CREATE TABLE w (a INT)", True)
        first.execute("INSERT INTO w VALUES (1)", False)
        err = second.execute("INSERT INTO w VALUES (2)", True).error
        self.assertEqual((err.code, err.sqlstate), (131, "HY000"))
        first.commit()
        self.assertIsNone(second.execute("INSERT INTO w VALUES (2)", True).error)
        self.assertEqual(self.count("w"), 2)


if __name__ == "__main__":
    unittest.main()
