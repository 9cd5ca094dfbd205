"""Distributed transaction starts and joins: a transaction id, an empty join
reply, and either, sent with commit-immediately, committing the session's
transaction as any request so sent does."""

import unittest

import wire
from statements_test import StatementTestCase

XA_START, XA_JOIN, P_TRANSACTION_ID, P_TRANSACTION_FLAGS = 5, 6, 11, 64
COMMITTED = 1


class DistributedTransactionTest(StatementTestCase):
    def test_start_gives_a_fresh_transaction_id(self):
        c = self.statement_client()
        ids = []
        for _ in range(2):
            reply = c.request(XA_START, [], commit=0)
            self.assertEqual(reply.kind, 2)
            _, count, data = reply.part(P_TRANSACTION_ID)
            self.assertEqual(count, 1)
            self.assertEqual(data[0], 8)  # one field of eight bytes
            ids.append(bytes(data[1:9]))
        self.assertNotEqual(ids[0], ids[1])

    def test_join_answers_without_parts(self):
        c = self.statement_client(port_index=1)
        reply = c.request(XA_JOIN, [], commit=0)
        self.assertEqual(reply.kind, 2)
        self.assertEqual(reply.kinds(), [])

    def test_commit_immediately_commits_the_sessions_transaction(self):
        for mtype, table in ((XA_START, "xa_started"), (XA_JOIN, "xa_joined")):
            with self.subTest(message_type=mtype):
                c = self.statement_client()
                self.assertEqual(c.direct("CREATE TABLE %s (a INT)" % table).kind, 2)
                self.assertEqual(c.direct("INSERT INTO %s VALUES (1)" % table, commit=0).kind, 2)
                self.assertEqual(self.stored("SELECT count(*) FROM %s" % table), [(0,)])
                reply = c.request(mtype, [])
                self.assertEqual(reply.kind, 2)
                _, count, data = reply.part(P_TRANSACTION_FLAGS)
                flags = wire.options_dict(wire.decode_options(data, count, "<"))
                self.assertEqual(flags.get(COMMITTED), True)
                self.assertEqual(self.stored("SELECT count(*) FROM %s" % table), [(1,)])


if __name__ == "__main__":
    unittest.main()
