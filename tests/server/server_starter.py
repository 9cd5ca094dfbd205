#!/usr/bin/python3
"""Starts loopback test servers in a few milliseconds each, for a run that
starts thousands of them (the allocation failure sweep runs a test again
and again, and every run of a test starts its own server).

    server_starter.py --socket PATH

It imports the server once and then answers each connection on the Unix
socket PATH: the connection sends one line, the server's command-line
arguments as a JSON list; the starter forks a process that runs the server
with them, its standard output being the connection, so that the client
reads "PID pid" and then the server's banner ("PORTS ...", "CONTROL ...",
"READY"). The client stops the server with the control command "shutdown".
The starter ends when its standard input reaches its end.
"""

import argparse
import json
import os
import signal
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import keldor_test_server  # noqa: E402


def serve_one(connection):
    """The forked server: its output is the connection; it never returns."""
    try:
        os.setsid()
        line = connection.makefile("rb").readline()
        arguments = json.loads(line)
        null = os.open(os.devnull, os.O_RDWR)
        os.dup2(null, 0)
        os.dup2(connection.fileno(), 1)
        sys.stdout = os.fdopen(1, "w", buffering=1)
        print("PID %d" % os.getpid(), flush=True)
        status = keldor_test_server.main(arguments)
    except BaseException:  # the server's own failures end this process only
        status = 1
    os._exit(status or 0)


def main(argv):
    p = argparse.ArgumentParser(description="fast starts of loopback test servers")
    p.add_argument("--socket", required=True, help="Unix socket to listen on")
    args = p.parse_args(argv)
    # The servers end on their own; nobody waits for them.
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(args.socket)
    os.chmod(args.socket, 0o600)
    listener.listen(64)

    def watch_stdin():
        while os.read(0, 4096):
            pass
        os.unlink(args.socket)
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    while True:
        connection, _ = listener.accept()
        if os.fork() == 0:
            listener.close()
            serve_one(connection)
        connection.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
