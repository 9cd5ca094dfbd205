#!/usr/bin/python3
"""Client CPU per row of dirodiru beside psycopg2 over PostgreSQL, in one run.

    dirodiru_peer_bench.py [--rows N] [--repeat R] [--cpu C]

Both modules read and write the same N rows of eight columns (INTEGER,
BIGINT, DECIMAL(18,4), DOUBLE, VARCHAR(40), NVARCHAR(40), DATE, TIMESTAMP;
PostgreSQL takes VARCHAR and DOUBLE PRECISION for the national and the
double column): dirodiru against the loopback test server, psycopg2 against
a throw-away PostgreSQL cluster that this program creates in a temporary
directory (trust authentication, a free 127.0.0.1 port, run as the user
"postgres" when started as root) and stops by its process id at the end.

Measured is the client process's own CPU (getrusage: user plus system), so
neither server's work counts; the rows are made once, outside the clocks.
Each figure is the median of R rounds, the two modules taking turns, so
that a neighbour's load falls on both alike. Printed:
  - fetchone: execute of the SELECT plus a fetchone loop, in us per row, for
    both modules and their ratio (dirodiru / psycopg2);
  - executemany: dirodiru's executemany beside psycopg2's execute_values
    and its executemany, and the two ratios.
For steady figures pin the program to one quiet core: --cpu C pins the
client (the servers started before stay unpinned), or run it under
"taskset -c C". It asserts nothing.

Needs Debian's PostgreSQL 15 server and psycopg2:
    apt-get install postgresql python3-psycopg2
and dirodiru on PYTHONPATH (build/release/python of a Release build).
"""

import argparse
import datetime
import decimal
import os
import pwd
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "server"))

PG_BIN = "/usr/lib/postgresql/15/bin"
PG_COLUMNS = ("i INTEGER, b BIGINT, m DECIMAL(18,4), d DOUBLE PRECISION, v VARCHAR(40), "
              "n VARCHAR(40), dt DATE, ts TIMESTAMP")
KELDOR_COLUMNS = ("i INTEGER, b BIGINT, m DECIMAL(18,4), d DOUBLE, v VARCHAR(40), n NVARCHAR(40), "
                  "dt DATE, ts TIMESTAMP")
SELECT = "SELECT i, b, m, d, v, n, dt, ts FROM rows8"
# The same rows beside a NULL NCLOB column: fetchone reads every row of a
# result with a LOB column value by value, not through the whole-row read.
SELECT_VALUE_BY_VALUE = "SELECT i, b, m, d, v, n, dt, ts, NULL AS l /*types l=NCLOB*/ FROM rows8"


def missing_requirements():
    """Why the peer cannot run here, or None."""
    try:
        import psycopg2  # noqa: F401
        import psycopg2.extras  # noqa: F401
    except ImportError:
        return "psycopg2 is missing: apt-get install python3-psycopg2"
    for program in ("initdb", "postgres"):
        if not os.access(os.path.join(PG_BIN, program), os.X_OK):
            return "PostgreSQL 15 is missing (%s/%s): apt-get install postgresql" % (PG_BIN, program)
    if os.geteuid() == 0:
        try:
            pwd.getpwnam("postgres")
        except KeyError:
            return "running as root needs the user \"postgres\" to run PostgreSQL"
    return None


def rows_of(count):
    day = datetime.date(2024, 1, 1)
    stamp = datetime.datetime(2024, 1, 1, 12, 0, 0, 250000)
    return [(i, i * 1000003, decimal.Decimal(i) / 16, i / 7.0, "row %d" % i, "zeile \u00e4 %d" % i,
             day + datetime.timedelta(days=i % 1000), stamp + datetime.timedelta(seconds=i))
            for i in range(count)]


def client_cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class PostgresCluster:
    """A throw-away cluster in a temporary directory, stopped by its pid."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="keldor-pg-")
        self.port = free_port()
        self.process = None
        self.account = None
        if os.geteuid() == 0:
            self.account = pwd.getpwnam("postgres")
            os.chown(self.directory, self.account.pw_uid, self.account.pw_gid)

    def _as_owner(self):
        if self.account is None:
            return {}
        return {"user": self.account.pw_uid, "group": self.account.pw_gid, "extra_groups": []}

    def start(self):
        data = os.path.join(self.directory, "data")
        subprocess.run([os.path.join(PG_BIN, "initdb"), "-D", data, "-A", "trust", "-U", "bench",
                        "--no-sync", "-E", "UTF8", "--locale=C"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       cwd=self.directory, **self._as_owner())
        log = open(os.path.join(self.directory, "postgres.log"), "wb")
        self.process = subprocess.Popen(
            [os.path.join(PG_BIN, "postgres"), "-D", data, "-p", str(self.port), "-k", self.directory,
             "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "synchronous_commit=off"],
            stdout=log, stderr=log, cwd=self.directory, **self._as_owner())
        log.close()
        import psycopg2
        deadline = time.monotonic() + 30
        while True:
            try:
                psycopg2.connect(host="127.0.0.1", port=self.port, user="bench", dbname="postgres").close()
                return
            except psycopg2.OperationalError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("PostgreSQL did not start; see %s/postgres.log" % self.directory)
                time.sleep(0.1)

    def connect(self):
        import psycopg2
        return psycopg2.connect(host="127.0.0.1", port=self.port, user="bench", dbname="postgres")

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGINT)  # fast shutdown
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()


def measured(work):
    started = client_cpu()
    work()
    return client_cpu() - started


class Peer:
    """psycopg2: its fetchone loop, execute_values and executemany."""

    def __init__(self, connection, rows):
        import psycopg2.extras
        self.execute_values = psycopg2.extras.execute_values
        self.connection = connection
        self.rows = rows
        cursor = connection.cursor()
        cursor.execute("DROP TABLE IF EXISTS rows8")
        cursor.execute("CREATE TABLE rows8 (%s)" % PG_COLUMNS)
        connection.commit()

    def _insert(self, how):
        cursor = self.connection.cursor()
        cursor.execute("DELETE FROM rows8")
        self.connection.commit()

        def work():
            if how == "values":
                self.execute_values(cursor, "INSERT INTO rows8 VALUES %s", self.rows)
            else:
                cursor.executemany("INSERT INTO rows8 VALUES (%s, %s, %s, %s, %s, %s, %s, %s)", self.rows)
            self.connection.commit()
        return measured(work)

    def execute_values_cpu(self):
        return self._insert("values")

    def executemany_cpu(self):
        return self._insert("many")

    def fetch_cpu(self):
        cursor = self.connection.cursor()

        def work():
            cursor.execute(SELECT)
            while cursor.fetchone() is not None:
                pass
        spent = measured(work)
        self.connection.commit()
        return spent


class Dirodiru:
    """dirodiru over the loopback test server: fetchone loop and executemany."""

    def __init__(self, connection, rows):
        self.connection = connection
        self.rows = tuple(rows)
        connection.setautocommit(False)
        cursor = connection.cursor()
        cursor.execute("DROP TABLE IF EXISTS rows8")
        cursor.execute("CREATE TABLE rows8 (%s)" % KELDOR_COLUMNS)
        connection.commit()

    def executemany_cpu(self):
        cursor = self.connection.cursor()
        cursor.execute("DELETE FROM rows8")
        self.connection.commit()

        def work():
            cursor.executemany("INSERT INTO rows8 VALUES (?, ?, ?, ?, ?, ?, ?, ?)", self.rows)
            self.connection.commit()
        return measured(work)

    def fetch_cpu(self, select=SELECT):
        cursor = self.connection.cursor()

        def work():
            cursor.execute(select)
            while cursor.fetchone() is not None:
                pass
        spent = measured(work)
        self.connection.commit()
        return spent


def check_same_rows(peer, ours):
    """Both sides hand out the same values, so both clocks time the same work."""
    theirs = peer.connection.cursor()
    theirs.execute(SELECT + " ORDER BY i")
    mine = ours.connection.cursor()
    mine.execute(SELECT + " ORDER BY i")
    for _ in range(3):
        a, b = theirs.fetchone(), mine.fetchone()
        if a != b:
            print("note: the rows differ: psycopg2 %r, dirodiru %r" % (a, b))
            break
    peer.connection.commit()
    ours.connection.commit()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rows", type=int, default=100000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--cpu", type=int, default=None, help="pin the client to this core")
    args = parser.parse_args()
    why = missing_requirements()
    if why is not None:
        print("dirodiru_peer_bench: skipped: %s" % why)
        return 0
    import dirodiru
    import harness
    rows = rows_of(args.rows)
    with PostgresCluster() as cluster, harness.TestServer(lifetime=3600.0) as server:
        pg = cluster.connect()
        kd = dirodiru.connect("127.0.0.1:%d" % server.ports[0], "KELDOR", server.user, server.password, None)
        if args.cpu is not None:
            os.sched_setaffinity(0, {args.cpu})
        peer, ours = Peer(pg, rows), Dirodiru(kd, rows)
        figures = {name: [] for name in ("values", "pgmany", "kdmany", "pgfetch", "kdfetch", "kdvalues")}
        for _ in range(args.repeat):
            figures["values"].append(peer.execute_values_cpu())
            figures["kdmany"].append(ours.executemany_cpu())
        figures["pgmany"].append(peer.executemany_cpu())  # slow: one round
        peer.execute_values_cpu()
        check_same_rows(peer, ours)
        for _ in range(args.repeat):
            figures["pgfetch"].append(peer.fetch_cpu())
            figures["kdfetch"].append(ours.fetch_cpu())
            figures["kdvalues"].append(ours.fetch_cpu(SELECT_VALUE_BY_VALUE))
        kd.close()
        pg.close()

    def us(name):
        return statistics.median(figures[name]) / args.rows * 1e6

    print("%d rows of 8 columns, client CPU, median of %d rounds%s" % (
        args.rows, args.repeat, "" if args.cpu is None else ", client on core %d" % args.cpu))
    print("fetchone     psycopg2 %6.3f us/row   dirodiru %6.3f us/row   ratio %.2f"
          % (us("pgfetch"), us("kdfetch"), us("kdfetch") / us("pgfetch")))
    print("             value by value (NULL NCLOB added)    dirodiru %6.3f us/row   ratio %.2f"
          % (us("kdvalues"), us("kdvalues") / us("pgfetch")))
    print("executemany  psycopg2 execute_values %6.3f us/row, executemany %6.3f us/row (one round)"
          % (us("values"), us("pgmany")))
    print("             dirodiru executemany    %6.3f us/row   ratio to execute_values %.2f, to executemany %.2f"
          % (us("kdmany"), us("kdmany") / us("values"), us("kdmany") / us("pgmany")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
