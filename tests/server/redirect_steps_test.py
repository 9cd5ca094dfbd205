"""Per-port redirections of a database name: a chain and a cycle of DB connect info answers."""

import unittest

from server_test import (DB_CONNECT_INFO, P_DBCI, ServerTestCase, client_options,
                         client_part, read_options)


class RedirectStepsTest(ServerTestCase):
    PORTS = 3

    def answer(self, name, port_index):
        reply = self.client(port_index).exchange(DB_CONNECT_INFO, [client_part(
            P_DBCI, client_options([(1, 29, name.encode())]), 1)])
        self.assertEqual(reply.kind, 2)
        return read_options(*reply.part(P_DBCI))

    def test_chain_and_cycle(self):
        ports = self.server.ports
        self.server.set(redirect_steps={"CHAIN": {"0": 1, "1": 2},
                                        "CYCLE": {"0": 1, "1": 2, "2": 0}})
        try:
            cases = (
                ("CHAIN", 0, {2: b"127.0.0.1", 3: ports[1], 4: False}),
                ("chain", 1, {2: b"127.0.0.1", 3: ports[2], 4: False}),
                ("CHAIN", 2, {4: True}),          # the end of the chain
                ("CYCLE", 2, {2: b"127.0.0.1", 3: ports[0], 4: False}),
            )
            for name, port_index, expected in cases:
                with self.subTest(name=name, port=port_index):
                    self.assertEqual(self.answer(name, port_index), expected)
        finally:
            self.server.set(redirect_steps={"CHAIN": None, "CYCLE": None})
        self.assertEqual(self.answer("KELDOR", 1), {4: True})

    def test_unknown_port_index_is_refused(self):
        from harness import ServerError
        with self.assertRaises(ServerError):
            self.server.set(redirect_steps={"BAD": {"0": 7}})


if __name__ == "__main__":
    unittest.main()
