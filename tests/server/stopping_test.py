"""Every way of stopping the server ends it with exit code 0 and its database closed."""

import os
import signal
import sqlite3
import subprocess
import tempfile
import unittest

import harness
from statement_client import StatementClient


class StoppingTest(unittest.TestCase):
    def start(self, directory):
        db = os.path.join(directory, "stop.db")
        env = dict(os.environ, **{harness.PASSWORD_VARIABLE: "secret"})
        proc = subprocess.Popen([harness.PYTHON, harness.ENTRY, "--db", db, "--ports", "1",
                                 "--exit-on-stdin-eof", "--user", "U",
                                 "--password-env", harness.PASSWORD_VARIABLE],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        ports, control, token = harness._read_banner(proc, harness.START_TIMEOUT)
        return proc, db, ports[0], control, token

    def open_transaction(self, port):
        """A session with a table and an uncommitted row: the journal exists until it ends."""
        c = StatementClient(port)
        c.handshake()
        _, _, reply, _ = c.scram_logon(b"U", b"secret")
        self.assertEqual(reply.kind, 2)
        c.direct("CREATE TABLE s (k INT)")
        self.assertEqual(c.direct("INSERT INTO s VALUES (1)", commit=0).rows_affected(), [1])
        return c

    def test_each_way_of_stopping(self):
        ways = {
            "SIGTERM": lambda proc, control, token: proc.send_signal(signal.SIGTERM),
            "SIGINT": lambda proc, control, token: proc.send_signal(signal.SIGINT),
            "end of input": lambda proc, control, token: proc.stdin.close(),
            "control port": lambda proc, control, token: harness.control_request(
                control, token, {"cmd": "shutdown"}),
        }
        for name, stop in ways.items():
            with self.subTest(way=name), tempfile.TemporaryDirectory() as directory:
                proc, db, port, control, token = self.start(directory)
                client = self.open_transaction(port)
                self.assertTrue(os.path.exists(db + "-journal"))
                stop(proc, control, token)
                try:
                    proc.wait(timeout=30)
                    err = proc.stderr.read()
                finally:
                    client.close()
                    for stream in (proc.stdin, proc.stdout, proc.stderr):
                        stream.close()
                self.assertEqual(proc.returncode, 0, err.decode(errors="replace"))
                self.assertNotIn(b"Fatal Python error", err)
                self.assertFalse(os.path.exists(db + "-journal"))
                with sqlite3.connect(db) as check:
                    self.assertEqual(check.execute("SELECT COUNT(*) FROM s").fetchone(), (0,))


if __name__ == "__main__":
    unittest.main()
