"""SQL execution on SQLite for the test server, one connection per session.

Every session opens its own SQLite connection on the shared database file
and keeps its own transaction.  A request marked commit-immediately runs
and commits at once; otherwise the first statement opens a transaction
that lasts until COMMIT or ROLLBACK.  With DDL auto-commit (the default)
a DDL statement commits at once, together with the open transaction.  Each outcome carries what the reply
needs: the function code (DDL 1, INSERT 2, UPDATE 3, DELETE 4, COMMIT 11,
ROLLBACK 12), rows affected, transaction flags, or an error.  Queries
and procedure calls are not run here: statements.py answers them.

Server errors this engine reports (code, SQLSTATE):
    257 42000  SQL syntax error            259 42S02  unknown table
    260 42S22  unknown column              288 42S01  object already exists
    301 23000  unique constraint violated  287 23000  NOT NULL violated
    131 HY000  lock wait timeout           7   HY000  statement not supported
    2   HY000  any other failure
A text that no SQL statement starts like ("SELEC * FROM T", an empty text)
is a syntax error (257); a statement the server knows but does not run here
(BEGIN, VACUUM, PRAGMA, ...) is not supported (7).
The SQL text cannot attach other database files or change engine settings:
an authorizer refuses ATTACH, DETACH and PRAGMA.

Schemas: the tables a statement creates without a schema name go into the
shared database file, the default schema.  Every other schema is a database
file of its own beside it (schema_file), which a session attaches under the
schema's name when SET SCHEMA makes it the current one (use_schema): its
tables are then found by their schema-qualified names and, after those of
the default schema, by their plain names.
"""

import glob
import os
import re
import sqlite3
import time

import sqltext
from wire import FunctionCode, TransactionFlag

_FIRST_WORD = re.compile(r"^[\s(]*([A-Za-z]+)")
_FUNCTION_CODES = {
    "CREATE": FunctionCode.DDL, "DROP": FunctionCode.DDL,
    "ALTER": FunctionCode.DDL,
    "INSERT": FunctionCode.Insert, "REPLACE": FunctionCode.Insert,
    "UPDATE": FunctionCode.Update, "DELETE": FunctionCode.Delete,
    "SELECT": FunctionCode.Select, "WITH": FunctionCode.Select,
    "VALUES": FunctionCode.Select,
    "COMMIT": FunctionCode.Commit, "ROLLBACK": FunctionCode.Rollback,
}

# The words a statement may start with: SQLite's statements and those of
# the server's dialect that the test server answers elsewhere or refuses.
_STATEMENT_WORDS = frozenset({
    "ALTER", "ANALYZE", "ATTACH", "BEGIN", "COMMIT", "CREATE", "DELETE", "DETACH",
    "DROP", "END", "EXPLAIN", "INSERT", "PRAGMA", "REINDEX", "RELEASE", "REPLACE",
    "ROLLBACK", "SAVEPOINT", "SELECT", "UPDATE", "VACUUM", "VALUES", "WITH",
    "CALL", "GRANT", "LOCK", "MERGE", "REVOKE", "SET", "TRUNCATE", "UPSERT",
})

_DENIED_ACTIONS = {sqlite3.SQLITE_ATTACH, sqlite3.SQLITE_DETACH,
                   sqlite3.SQLITE_PRAGMA}


class SqlError(Exception):
    def __init__(self, code, sqlstate, text):
        super().__init__(text)
        self.code = code
        self.sqlstate = sqlstate
        self.text = text


class Outcome:
    """What one request did: function code, rows, transaction flags."""

    def __init__(self, function_code, rows_affected=None, flags=None, error=None):
        self.function_code = function_code
        self.rows_affected = rows_affected
        self.flags = flags or {}
        self.error = error
        self.processing_time = 0


def function_code_of(sql):
    match = _FIRST_WORD.match(sql)
    if not match:
        return FunctionCode.Nil
    return _FUNCTION_CODES.get(match.group(1).upper(), FunctionCode.Nil)


def start_error(sql):
    """The syntax error of a text that does not start like any statement (its
    first token, parentheses skipped, is no statement word), or None."""
    try:
        toks = sqltext.tokens(sql)
    except sqltext.SqlTextError as exc:
        return SqlError(257, "42000", str(exc))
    for t in toks:
        if t.text == "(":
            continue
        if t.kind == "word" and t.upper in _STATEMENT_WORDS:
            return None
        return SqlError(257, "42000", 'near "%s": syntax error' % t.text)
    return SqlError(257, "42000", "incomplete input")


# SQLite's own database names, which no attached schema can take: a schema
# of one of these names is the default one.
_RESERVED_SCHEMAS = frozenset({"MAIN", "TEMP"})


def schema_file(db_path, name):
    """The database file of schema `name`: beside the server's database,
    named by the hex digits of the name's UTF-8 bytes, so that every exact
    name has a file of its own."""
    return "%s.schema-%s" % (db_path, name.encode("utf-8", "surrogatepass").hex())


def remove_schemas(db_path):
    """Removes the files of a database's schemas."""
    for path in glob.glob(glob.escape(db_path) + ".schema-*"):
        os.remove(path)


def remove_database(db_path):
    """Removes a database file and the files of its schemas."""
    if os.path.exists(db_path):
        os.remove(db_path)
    remove_schemas(db_path)


def quote(name):
    """A name as a quoted SQLite identifier."""
    return '"' + name.replace('"', '""') + '"'


def map_error(exc):
    """SqlError for an SQLite exception."""
    text = str(exc)
    low = text.lower()
    if isinstance(exc, sqlite3.IntegrityError):
        if "not null" in low:
            return SqlError(287, "23000", text)
        return SqlError(301, "23000", text)
    if "syntax error" in low or "incomplete input" in low:
        return SqlError(257, "42000", text)
    if "no such table" in low:
        return SqlError(259, "42S02", text)
    if "no such column" in low:
        return SqlError(260, "42S22", text)
    if "already exists" in low:
        return SqlError(288, "42S01", text)
    if "locked" in low or "busy" in low:
        return SqlError(131, "HY000", text)
    if "not authorized" in low:
        return SqlError(7, "HY000", text)
    return SqlError(2, "HY000", text)


class SqlSession:
    """One session's SQLite connection and transaction state."""

    def __init__(self, db_path, busy_timeout=2.0):
        self.conn = sqlite3.connect(db_path, timeout=busy_timeout,
                                    isolation_level=None,
                                    check_same_thread=False)
        self.conn.set_authorizer(self._authorize)
        self.db_path = db_path
        self.schema = None  # the attached schema's name, None for the default
        self.write_started = False
        # Set while the server itself reads the catalog (PRAGMA table_info).
        self.internal = False

    def _authorize(self, action, *_):
        if action in _DENIED_ACTIONS and not self.internal:
            return sqlite3.SQLITE_DENY
        return sqlite3.SQLITE_OK

    def table_columns(self, table):
        """[(column name, declared type text)] of a table, [] when there is none."""
        return [(row[1], row[2]) for row in self.catalog("PRAGMA table_info(%s)" % quote(table))]

    def column_options(self, table):
        """{column name (upper case): (nullable, identity)} of a table's columns.
        An identity column is the rowid alias (the one INTEGER PRIMARY KEY
        column), which the store fills when an insert leaves it NULL."""
        info = self.catalog("PRAGMA table_info(%s)" % quote(table)) if table else []
        keys = [row for row in info if row[5]]
        return {row[1].upper(): (not row[3], len(keys) == 1 and bool(row[5]) and
                                 row[2].strip().upper() == "INTEGER") for row in info}

    def catalog(self, sql):
        """Rows of a catalog statement that the server runs for itself."""
        self.internal = True
        try:
            return self.conn.execute(sql).fetchall()
        except sqlite3.Error:
            return []
        finally:
            self.internal = False

    def use_schema(self, name):
        """Makes schema `name` the one whose tables plain names find after
        those of the default schema: its file is attached in place of the
        schema attached before.  Raises SqlError when SQLite refuses, as it
        does inside a transaction."""
        self.internal = True
        try:
            if self.schema is not None:
                self.conn.execute("DETACH DATABASE %s" % quote(self.schema))
                self.schema = None
            if name.upper() not in _RESERVED_SCHEMAS:
                self.conn.execute("ATTACH DATABASE ? AS %s" % quote(name),
                                  (schema_file(self.db_path, name),))
                self.schema = name
        except sqlite3.Error as exc:
            raise map_error(exc)
        finally:
            self.internal = False

    def close(self):
        try:
            if self.conn.in_transaction:
                self.conn.execute("ROLLBACK")
        except sqlite3.Error:
            pass
        self.conn.close()

    @property
    def in_transaction(self):
        return self.conn.in_transaction

    def execute(self, sql, commit_immediately, ddl_autocommit=True):
        """Runs one SQL text and reports its outcome."""
        started = time.monotonic()
        code = function_code_of(sql)
        if code == FunctionCode.Commit:
            return self.commit()
        if code == FunctionCode.Rollback:
            return self.rollback()
        if code == FunctionCode.Nil and start_error(sql) is not None:
            return Outcome(code, error=start_error(sql))
        if code in (FunctionCode.Select, FunctionCode.Nil):
            return Outcome(code, error=SqlError(
                7, "HY000", "statement not supported by the test server"))
        flags = {}
        if code == FunctionCode.DDL and ddl_autocommit:
            commit_immediately = True
        try:
            if not self.conn.in_transaction:
                self.conn.execute("BEGIN")
            cur = self.conn.execute(sql)
            rows = cur.rowcount if code != FunctionCode.DDL else 0
            cur.close()
        except sqlite3.Error as exc:
            outcome = Outcome(code, error=map_error(exc))
            if commit_immediately:
                self._end("ROLLBACK")
                outcome.flags = {TransactionFlag.RolledBack: True}
            return outcome
        except (ValueError, OverflowError) as exc:
            return Outcome(code, error=SqlError(2, "HY000", str(exc)))
        if commit_immediately:
            try:
                self._end("COMMIT")
            except sqlite3.Error as exc:
                self._end("ROLLBACK")
                return Outcome(code, error=map_error(exc),
                               flags={TransactionFlag.RolledBack: True})
            flags[TransactionFlag.Committed] = True
        elif not self.write_started:
            self.write_started = True
            flags[TransactionFlag.WriteTransactionStarted] = True
        outcome = Outcome(code, rows_affected=max(rows, 0), flags=flags)
        outcome.processing_time = int((time.monotonic() - started) * 1e6)
        return outcome

    def _end(self, verb):
        self.write_started = False
        if self.conn.in_transaction:
            self.conn.execute(verb)

    def commit(self):
        try:
            self._end("COMMIT")
        except sqlite3.Error as exc:
            self._end("ROLLBACK")
            return Outcome(FunctionCode.Commit, error=map_error(exc),
                           flags={TransactionFlag.RolledBack: True})
        return Outcome(FunctionCode.Commit,
                       flags={TransactionFlag.Committed: True})

    def rollback(self):
        try:
            self._end("ROLLBACK")
        except sqlite3.Error as exc:
            return Outcome(FunctionCode.Rollback, error=map_error(exc))
        return Outcome(FunctionCode.Rollback,
                       flags={TransactionFlag.RolledBack: True})
