"""Distributed transaction starts and joins, as far as clients need them.

A client whose statement writes to several volumes starts a distributed
transaction on its primary session (XA start, message type 5) and joins
the other sessions to it (XA join, type 6).  The test server answers the
start with a fresh transaction id (part 11: one variable-length field of
eight random bytes) and a join with an empty reply.  No two-phase work
happens: every session keeps its own SQLite transaction, committed or
rolled back as that session is told.
"""

import secrets

import replies
from wire import FunctionCode, Part, PartKind


def start(segment):
    token = secrets.token_bytes(8)
    return replies.reply(FunctionCode.Nil, [Part(PartKind.TransactionID, bytes([len(token)]) + token, 1)])


def join(segment):
    return replies.reply(FunctionCode.Nil, [])
