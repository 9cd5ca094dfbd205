"""Distributed transaction starts and joins: a transaction id, an empty join reply."""

import unittest

from statements_test import StatementTestCase

XA_START, XA_JOIN, P_TRANSACTION_ID = 5, 6, 11


class DistributedTransactionTest(StatementTestCase):
    def test_start_gives_a_fresh_transaction_id(self):
        c = self.statement_client()
        ids = []
        for _ in range(2):
            reply = c.request(XA_START, [])
            self.assertEqual(reply.kind, 2)
            _, count, data = reply.part(P_TRANSACTION_ID)
            self.assertEqual(count, 1)
            self.assertEqual(data[0], 8)  # one field of eight bytes
            ids.append(bytes(data[1:9]))
        self.assertNotEqual(ids[0], ids[1])

    def test_join_answers_without_parts(self):
        c = self.statement_client(port_index=1)
        reply = c.request(XA_JOIN, [])
        self.assertEqual(reply.kind, 2)
        self.assertEqual(reply.kinds(), [])


if __name__ == "__main__":
    unittest.main()
