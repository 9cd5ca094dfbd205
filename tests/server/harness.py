#!/usr/bin/python3
"""Starts and stops the loopback test server for tests.

In Python tests:

    with TestServer(ports=3) as srv:
        srv.ports, srv.user, srv.password, srv.requests(), srv.fault(...)

From other test programs (a ctest fixture), as a command:

    harness.py start --state FILE [--ports N] [--user U --password P]
    harness.py check --state FILE
    harness.py stop  --state FILE

"start" leaves the server running in the background and writes its
process id, ports, control port, control token and database file as JSON
into FILE (readable by its owner only);
"stop" shuts it down and removes FILE.  A server started this way also
stops by itself when its lifetime (default 1800 s) ends.
"""

import argparse
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import sqlengine

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
ENTRY = os.path.join(HERE, "keldor_test_server.py")
DEFAULT_USER = "KELDOR_TEST"
DEFAULT_PASSWORD = "Loopback-Secret-1"
START_TIMEOUT = 20.0
PASSWORD_VARIABLE = "KELDOR_TEST_SERVER_PASSWORD"
SANITIZER_RUNTIMES = ("libclang_rt.", "libasan.", "libtsan.", "libubsan.")


class ServerError(Exception):
    pass


def control_request(port, token, request, timeout=10.0):
    """Sends one control command to the server on `port`, returns the answer."""
    request = dict(request, token=token)
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(json.dumps(request).encode() + b"\n")
        buf = b""
        while not buf.endswith(b"\n"):
            chunk = sock.recv(1 << 20)
            if not chunk:
                raise ServerError("control connection closed")
            buf += chunk
    answer = json.loads(buf)
    if not answer.get("ok"):
        raise ServerError(answer.get("error", "control command failed"))
    return answer


def _server_environment():
    """The caller's environment without a sanitizer runtime preloaded for
    the client under test: the server is plain Python, and under such a
    runtime's allocator, which copies a block on every realloc, each large
    value it builds costs time quadratic in its size."""
    env = dict(os.environ)
    preload = [p for p in env.get("LD_PRELOAD", "").replace(":", " ").split()
               if not os.path.basename(p).startswith(SANITIZER_RUNTIMES)]
    if preload:
        env["LD_PRELOAD"] = " ".join(preload)
    else:
        env.pop("LD_PRELOAD", None)
    return env


def _read_banner(proc, timeout):
    """Ports and control port from the server's first output lines."""
    deadline = time.monotonic() + timeout
    ports, control, token, buf = None, None, None, b""
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise ServerError("server did not become ready")
        ready, _, _ = select.select([proc.stdout], [], [], remaining)
        if not ready:
            continue
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            raise ServerError("server exited during start-up (%s)" % proc.poll())
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            words = line.decode().split()
            if words and words[0] == "PORTS":
                ports = [int(w) for w in words[1:]]
            elif words and words[0] == "CONTROL" and len(words) == 3:
                control, token = int(words[1]), words[2]
            elif words == ["READY"]:
                if ports is None or control is None:
                    raise ServerError("incomplete start-up banner")
                return ports, control, token


class TestServer:
    """A server subprocess on free ports with its own temporary database."""

    def __init__(self, ports=1, user=DEFAULT_USER, password=DEFAULT_PASSWORD,
                 db=None, methods=None, database=None, idle_timeout=None,
                 lifetime=600.0, extra_args=()):
        self.user = user
        self.password = password
        self._wanted = ports
        self._db = db
        self._args = list(extra_args)
        if methods is not None:
            self._args += ["--methods", ",".join(methods)]
        if database is not None:
            self._args += ["--database", database]
        if idle_timeout is not None:
            self._args += ["--idle-timeout", str(idle_timeout)]
        self._args += ["--lifetime", str(lifetime)]
        self._tmp = None
        self.proc = None
        self.ports = []
        self.control_port = None
        self._token = None

    @property
    def db(self):
        return self._db

    def start(self):
        if self._db is None:
            self._tmp = tempfile.mkdtemp(prefix="keldor-server-")
            self._db = os.path.join(self._tmp, "test.db")
        cmd = [PYTHON, ENTRY, "--db", self._db, "--ports", str(self._wanted),
               "--exit-on-stdin-eof"] + self._args
        env = _server_environment()
        if self.user is not None:
            cmd += ["--user", self.user, "--password-env", PASSWORD_VARIABLE]
            env[PASSWORD_VARIABLE] = self.password
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=None, env=env)
        try:
            self.ports, self.control_port, self._token = _read_banner(
                self.proc, START_TIMEOUT)
        except ServerError:
            self.stop()
            raise
        return self

    def stop(self):
        if self.proc is not None:
            if self.proc.poll() is None and self.control_port:
                try:
                    control_request(self.control_port, self._token,
                                    {"cmd": "shutdown"}, 5.0)
                except (OSError, ServerError, ValueError):
                    pass
            for stream in (self.proc.stdin, self.proc.stdout):
                if stream:
                    stream.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
            self.proc = None
        if self._tmp:
            shutil.rmtree(self._tmp, ignore_errors=True)
            self._tmp = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ------------------------------------------------------------ control

    def control(self, cmd, **fields):
        fields["cmd"] = cmd
        return control_request(self.control_port, self._token, fields)

    def log(self, since=0):
        return self.control("log", since=since)["entries"]

    def requests(self, since=0):
        """Decoded requests in arrival order."""
        return [e for e in self.log(since) if e["type"] == "request"]

    def events(self, name=None):
        return [e for e in self.log() if e["type"] == "event"
                and (name is None or e["event"] == name)]

    def clear_log(self):
        self.control("clear_log")

    def fault(self, action, **spec):
        self.control("fault", action=action, **spec)

    def set(self, **settings):
        self.control("set", **settings)

    def register_cookie(self, user, cookie, host, pid):
        self.control("register_cookie", user=user, cookie=cookie, host=host, pid=pid)

    def add_user(self, user, password):
        self.control("add_user", user=user, password=password)

    def sessions(self):
        return self.control("sessions")["sessions"]


# ---------------------------------------------------------------- command line

def _default_db(state_path):
    """The database of a server started without --db: beside its state file."""
    return os.path.join(os.path.dirname(os.path.abspath(state_path)), "keldor-test-server.db")


def _cli_start(args):
    if os.path.exists(args.state):
        _cli_stop(args)          # a server left behind by an interrupted run
    os.makedirs(os.path.dirname(os.path.abspath(args.state)), exist_ok=True)
    db = args.db or _default_db(args.state)
    if not args.db:
        sqlengine.remove_database(db)
    cmd = [PYTHON, ENTRY, "--db", db, "--ports", str(args.ports),
           "--user", args.user, "--password-env", PASSWORD_VARIABLE,
           "--lifetime", str(args.lifetime)]
    env = dict(os.environ)
    env[PASSWORD_VARIABLE] = args.password
    with open(args.state + ".stderr", "wb") as err:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=err,
                                start_new_session=True, env=env)
    try:
        ports, control, token = _read_banner(proc, START_TIMEOUT)
    except ServerError:
        proc.kill()
        raise
    finally:
        proc.stdout.close()
    state = {"pid": proc.pid, "ports": ports, "control": control,
             "token": token, "db": db, "user": args.user}
    tmp = args.state + ".tmp"
    # The file holds the control token: only its owner may read it.
    with os.fdopen(os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        json.dump(state, f)
    os.replace(tmp, args.state)
    return 0


def _load_state(path):
    with open(path) as f:
        return json.load(f)


def _cli_check(args):
    state = _load_state(args.state)
    answer = control_request(state["control"], state["token"], {"cmd": "ping"})
    return 0 if answer["ports"] == state["ports"] else 1


def _alive(pid):
    """Whether the process still runs; an exited one awaiting its reaper does not."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def _is_server(pid):
    """Whether `pid` is a running test server (and not a process that took over
    the number of one that ended)."""
    if not pid or not _alive(pid):
        return False
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return os.path.basename(ENTRY).encode() in f.read()
    except OSError:
        return False


def _cli_stop(args):
    if not os.path.exists(args.state):
        return 0
    try:
        state = _load_state(args.state)
    except (OSError, ValueError):
        os.remove(args.state)
        return 0
    try:
        control_request(state["control"], state["token"], {"cmd": "shutdown"}, 5.0)
    except (OSError, ServerError, ValueError, KeyError):
        pass
    pid = state.get("pid", 0)
    deadline = time.monotonic() + 10
    while _is_server(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    if _is_server(pid):
        os.kill(pid, signal.SIGKILL)
    if state.get("db") == _default_db(args.state):
        sqlengine.remove_schemas(state["db"])
    os.remove(args.state)
    stderr = args.state + ".stderr"
    if os.path.exists(stderr) and os.path.getsize(stderr) == 0:
        os.remove(stderr)
    return 0


def main(argv):
    p = argparse.ArgumentParser(description="start or stop the test server")
    p.add_argument("action", choices=("start", "check", "stop"))
    p.add_argument("--state", required=True, help="JSON file with the server's ports")
    p.add_argument("--ports", type=int, default=3)
    p.add_argument("--user", default=DEFAULT_USER)
    p.add_argument("--password", default=DEFAULT_PASSWORD)
    p.add_argument("--db", default=None)
    p.add_argument("--lifetime", type=float, default=1800.0)
    args = p.parse_args(argv)
    return {"start": _cli_start, "check": _cli_check, "stop": _cli_stop}[args.action](args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
