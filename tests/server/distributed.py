"""Distributed transaction starts and joins, as far as clients need them.

A client whose statement writes to several volumes starts a distributed
transaction on its primary session (XA start, message type 5) and joins
the other sessions to it (XA join, type 6).  The test server answers the
start with a fresh transaction id (part 11: one variable-length field of
eight random bytes) and a join with an empty reply.  Both are answered as
any other request: one sent with commit-immediately commits the session's
transaction and says so in the reply's transaction flags.  No two-phase
work happens: every session keeps its own SQLite transaction, committed or
rolled back as that session is told.
"""

import secrets

import replies
from wire import FunctionCode, Part, PartKind, TypeCode


def start(segment, sql, order):
    token = secrets.token_bytes(8)
    parts = [Part(PartKind.TransactionID, bytes([len(token)]) + token, 1)]
    return replies.reply(FunctionCode.Nil, parts + _committed(segment, sql, order))


def join(segment, sql, order):
    return replies.reply(FunctionCode.Nil, _committed(segment, sql, order))


def _committed(segment, sql, order):
    """The transaction flags of a request sent with commit-immediately,
    whose end commits the session's transaction; none otherwise."""
    if not segment.commit_immediately:
        return []
    outcome = sql.commit()
    return [replies.options_part(PartKind.TransactionFlags, [
        (key, TypeCode.BOOLEAN, value) for key, value in sorted(outcome.flags.items())], order)]
