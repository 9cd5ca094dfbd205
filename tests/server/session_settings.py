"""Session statements the test server answers itself rather than running
them as SQL on SQLite.

    SET SCHEMA name                     the name as a plain identifier
                                        (letters, digits, _, # and $, not
                                        starting with a digit; folded to
                                        upper case) or a delimited one in
                                        double quotes ("" inside for one ");
                                        the session's SQL engine uses that
                                        schema (sqlengine.py) and the reply
                                        reports it in the statement context;
                                        anything else after SET SCHEMA is a
                                        syntax error (257)
    SET TRANSACTION ISOLATION LEVEL x   READ COMMITTED, REPEATABLE READ or
                                        SERIALIZABLE; kept on the session
    ALTER SYSTEM CANCEL SESSION 'id'    logged only: the test server cannot
                                        stop a statement that runs
    ALTER SYSTEM DISCONNECT SESSION 'id'
                                        closes the session whose server
                                        connection id is id
The session keeps what was set in `current_schema` and `isolation_level`.
"""

import re

import replies
import sqlengine
import wire
from wire import FunctionCode, PartKind, TypeCode

SYNTAX_ERROR = 257
UNKNOWN_SESSION = 7
CONNECTION_ID_BASE = 100000

_ISOLATION = re.compile(
    r"^\s*SET\s+TRANSACTION\s+ISOLATION\s+LEVEL\s+"
    r"(READ\s+COMMITTED|REPEATABLE\s+READ|SERIALIZABLE)\s*$", re.I)
_SET_SCHEMA = re.compile(r"^\s*SET\s+SCHEMA\b", re.I)
_SCHEMA = re.compile(
    r'^\s*SET\s+SCHEMA\s+(?:"((?:[^"]|"")+)"|([A-Za-z_#$][A-Za-z0-9_#$]*))\s*$', re.I)
_SESSION = re.compile(
    r"^\s*ALTER\s+SYSTEM\s+(CANCEL|DISCONNECT)\s+SESSION\s+'(\d+)'\s*$", re.I)


def _done(session, schema=None):
    parts = []
    if schema is not None:
        name = schema.encode("utf-8")
        parts.append(replies.options_part(PartKind.StatementContext, [
            (wire.StatementContext.SchemaName, TypeCode.STRING, name)], session.order))
    return replies.reply(FunctionCode.Nil, parts)


def _error(session, code, text, sqlstate="HY000"):
    return replies.error(FunctionCode.Nil, code, text, session.order, sqlstate=sqlstate)


def answer(session, sql):
    """The reply to one of the statements above, or None for any other text."""
    match = _ISOLATION.match(sql)
    if match:
        session.isolation_level = " ".join(match.group(1).upper().split())
        return _done(session)
    if _SET_SCHEMA.match(sql):
        match = _SCHEMA.match(sql)
        if not match:
            return _error(session, SYNTAX_ERROR, "sql syntax error: " + sql, "42000")
        if match.group(1) is not None:
            name = match.group(1).replace('""', '"')
        else:
            name = match.group(2).upper()
        try:
            session.sql.use_schema(name)
        except sqlengine.SqlError as exc:
            return _error(session, exc.code, exc.text, exc.sqlstate)
        session.current_schema = name
        return _done(session, name)
    match = _SESSION.match(sql)
    if match:
        number = int(match.group(2)) - CONNECTION_ID_BASE
        target = session.server.find_session(number)
        if target is None:
            return _error(session, UNKNOWN_SESSION, "session %s not found" % match.group(2))
        if match.group(1).upper() == "DISCONNECT":
            target.shutdown()
        return _done(session)
    return None
