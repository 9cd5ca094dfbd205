"""The server starter: each connection gets a server of its own, which
answers its control port and ends on "shutdown"; the starter ends with its
standard input."""

import json
import os
import socket
import subprocess
import tempfile
import time
import unittest

import harness

STARTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "server_starter.py")


def start(socket_path, db):
    """Asks the starter for a server; returns its pid, ports, control port and token."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.connect(socket_path)
        arguments = ["--db", db, "--ports", "2", "--user", "U", "--password", "P"]
        connection.sendall(json.dumps(arguments).encode() + b"\n")
        banner = b""
        while not banner.endswith(b"READY\n"):
            chunk = connection.recv(4096)
            if not chunk:
                raise AssertionError("the banner ended early: %r" % banner)
            banner += chunk
    fields = {line.split()[0]: line.split()[1:] for line in banner.decode().splitlines()}
    return int(fields["PID"][0]), [int(p) for p in fields["PORTS"]], int(fields["CONTROL"][0]), fields["CONTROL"][1]


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


class ServerStarterTest(unittest.TestCase):
    def test_each_connection_gets_its_own_server_until_shutdown(self):
        with tempfile.TemporaryDirectory() as scratch:
            socket_path = os.path.join(scratch, "starter.sock")
            starter = subprocess.Popen([harness.PYTHON, STARTER, "--socket", socket_path], stdin=subprocess.PIPE)
            try:
                deadline = time.monotonic() + 20
                while not os.path.exists(socket_path) and time.monotonic() < deadline:
                    time.sleep(0.02)
                servers = [start(socket_path, os.path.join(scratch, "db%d" % i)) for i in range(2)]
                self.assertNotEqual(servers[0][0], servers[1][0])
                for pid, ports, control, token in servers:
                    answer = harness.control_request(control, token, {"cmd": "ping"})
                    self.assertEqual(ports, answer["ports"])
                    harness.control_request(control, token, {"cmd": "shutdown"})
                    deadline = time.monotonic() + 10
                    while alive(pid) and time.monotonic() < deadline:
                        time.sleep(0.02)
                    self.assertFalse(alive(pid), "the server did not end on shutdown")
            finally:
                starter.stdin.close()
                self.assertEqual(0, starter.wait(timeout=10))
            self.assertFalse(os.path.exists(socket_path))


if __name__ == "__main__":
    unittest.main()
