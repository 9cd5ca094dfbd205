#!/usr/bin/python3
"""Runs the loopback test server until it is told to stop.

    keldor_test_server.py --db FILE --user NAME --password PW --ports N

It listens on N free ports of 127.0.0.1 and prints, one per line,
"PORTS p1 p2 ...", "CONTROL p token" and "READY"; control commands must carry the token.  It stops on the control
command "shutdown", on SIGTERM or SIGINT, when its lifetime ends, and (with
--exit-on-stdin-eof) when its standard input is closed, so that a test
that dies does not leave it behind.
"""

import argparse
import locale
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import config  # noqa: E402
import heap_reuse  # noqa: E402
import logon  # noqa: E402
import server  # noqa: E402
import tls  # noqa: E402


def parse_args(argv):
    p = argparse.ArgumentParser(description="loopback database test server")
    p.add_argument("--db", required=True, help="SQLite database file")
    p.add_argument("--user", action="append", default=[],
                   help="logon name (repeatable, paired with --password)")
    p.add_argument("--password", action="append", default=[],
                   help="password of the --user at the same position")
    p.add_argument("--password-env", action="append", default=[],
                   help="name of an environment variable holding the password "
                        "of the --user at the same position (keeps it off the "
                        "command line)")
    p.add_argument("--ports", type=int, default=1, help="number of SQL ports")
    p.add_argument("--database", default="KELDOR", help="database name")
    p.add_argument("--host-name", default=config.HOST,
                   help="host name announced in topology and redirects")
    p.add_argument("--methods", default=",".join(logon.ALL_METHODS),
                   help="comma-separated logon methods to accept")
    p.add_argument("--idle-timeout", type=float, default=60.0,
                   help="seconds a session may stay idle")
    p.add_argument("--lifetime", type=float, default=1800.0,
                   help="seconds after which the server stops by itself")
    p.add_argument("--tls-cert", help="TLS on every SQL port with this certificate chain (PEM)")
    p.add_argument("--tls-key", help="private key of --tls-cert (PEM)")
    p.add_argument("--tls-client-ca", help="require client certificates signed by this CA")
    p.add_argument("--tls-version", choices=("1.2", "1.3"), help="the only TLS version offered")
    p.add_argument("--exit-on-stdin-eof", action="store_true",
                   help="stop when standard input reaches its end")
    args = p.parse_args(argv)
    for name in args.password_env:
        if name not in os.environ:
            p.error("environment variable %s is not set" % name)
        args.password.append(os.environ[name])
    if len(args.user) != len(args.password):
        p.error("every --user needs one --password or --password-env")
    if not args.idle_timeout > 0 or not args.lifetime > 0:
        p.error("--idle-timeout and --lifetime must be positive")
    if not 1 <= args.ports <= 64:
        p.error("--ports must be between 1 and 64")
    methods = [m for m in args.methods.split(",") if m]
    unknown = set(methods) - set(logon.ALL_METHODS)
    if unknown:
        p.error("unknown methods: %s" % ", ".join(sorted(unknown)))
    args.methods = methods
    return args


def main(argv):
    args = parse_args(argv)
    # The server plays the database, not the application: it keeps the
    # neutral locale whatever locale the clients under test run in. (Python's
    # sqlite3 tells an INSERT by the C library's tolower, which Turkish case
    # rules defeat: its row count would read -1.)
    locale.setlocale(locale.LC_ALL, "C.UTF-8")
    heap_reuse.keep_freed_memory()
    settings = config.Config(args.db, ports=args.ports,
                             database_name=args.database,
                             host_name=args.host_name, methods=args.methods,
                             idle_timeout=args.idle_timeout,
                             lifetime=args.lifetime)
    if args.tls_cert:
        settings.tls = tls.TlsSettings(args.tls_cert, args.tls_key or args.tls_cert,
                                       args.tls_client_ca, args.tls_version)
    srv = server.Server(settings)
    for user, password in zip(args.user, args.password):
        srv.users.add(user, password)
    srv.start()
    print("PORTS " + " ".join(str(p) for p in srv.ports))
    print("CONTROL %d %s" % (srv.control_port, srv.control_token))
    print("READY", flush=True)

    def stop(*_):
        srv.stopping.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if args.exit_on_stdin_eof:
        def watch_stdin():
            # os.read, not the buffered sys.stdin: a daemon thread blocked
            # inside a buffered reader aborts the interpreter at exit.
            while os.read(sys.stdin.fileno(), 4096):
                pass
            srv.stopping.set()
        threading.Thread(target=watch_stdin, daemon=True).start()
    srv.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
