#!/usr/bin/python3
"""Client CPU per row of the Python module against the loopback test server.

    dirodiru_bench.py [--rows N] [--lob-mib M] [--repeat R]

Prints, for autocommit on and off, the median over R runs of the client CPU
(time.process_time) per row of fetchone over N rows and of executemany of
N rows of eight columns (INT, BIGINT, DOUBLE, DECIMAL(18,4), VARCHAR(30),
NVARCHAR(30), DATE, TIMESTAMP); then the read rate of an M MiB BLOB read
through LOB.read(size) in 1 MiB pieces, in MB/s of client CPU and of wall
time, beside the MB/s of the test server's own CPU while it sent them.
It asserts nothing; ctest runs it once on a small N to keep it working.
Goals: 1.7 us/row fetch, 6 us/row insert, 1.5 GB/s LOB read where the
server is not the limit.
"""

import argparse
import datetime
import decimal
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "server"))

import dirodiru  # noqa: E402
import harness  # noqa: E402

COLUMNS = ("i INT, b BIGINT, d DOUBLE, m DECIMAL(18,4), v VARCHAR(30), n NVARCHAR(30), "
           "dt DATE, ts TIMESTAMP")
INSERT = "INSERT INTO rows8 VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
PIECE = 1 << 20


def rows_of(count):
    day = datetime.date(2024, 1, 1)
    stamp = datetime.datetime(2024, 1, 1, 12, 0, 0, 250000)
    return tuple((i, i * 1000003, i / 7.0, decimal.Decimal(i) / 16, b"row %d" % i,
                  "zeile \u00e4 %d" % i, day, stamp) for i in range(count))


def server_cpu(server):
    """User and system CPU seconds of the server process so far."""
    with open("/proc/%d/stat" % server.proc.pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def median_cpu(runs, work):
    times = []
    for _ in range(runs):
        started = time.process_time()
        work()
        times.append(time.process_time() - started)
    return statistics.median(times)


def bench_rows(connection, count, runs, autocommit):
    connection.setautocommit(autocommit)
    cursor = connection.cursor()
    cursor.execute("DROP TABLE IF EXISTS rows8")
    cursor.execute("CREATE TABLE rows8 (%s)" % COLUMNS)
    rows = rows_of(count)

    def insert():
        cursor.execute("DELETE FROM rows8")
        cursor.executemany(INSERT, rows)
        if not autocommit:
            connection.commit()

    insert_cpu = median_cpu(runs, insert)

    def fetch():
        cursor.execute("SELECT * FROM rows8")
        while cursor.fetchone() is not None:
            pass

    fetch_cpu = median_cpu(runs, fetch)
    mode = "on " if autocommit else "off"
    print("autocommit %s  executemany %8.2f us/row   fetchone %8.2f us/row   (%d rows, median of %d)"
          % (mode, insert_cpu / count * 1e6, fetch_cpu / count * 1e6, count, runs))


def bench_lob(server, connection, mib):
    connection.setautocommit(True)
    cursor = connection.cursor()
    cursor.execute("DROP TABLE IF EXISTS big")
    cursor.execute("CREATE TABLE big (b BLOB)")
    lob = dirodiru.LOB()
    try:
        # A LOB parameter is written after its execute, inside the execute's
        # transaction: auto-commit would end it at the execute.
        connection.setautocommit(False)
        cursor.execute("INSERT INTO big VALUES (?)", (lob,))
        piece = os.urandom(PIECE)
        for _ in range(mib):
            lob.write(piece)
        lob.close()
        connection.commit()
        connection.setautocommit(True)
    except dirodiru.Error as error:
        if error.args[0] != -10808:
            raise
        # No LOB parameters in the library yet: the server makes the value.
        print("(BLOB made by the server: %s)" % error.args[1])
        cursor.execute("DELETE FROM big")
        cursor.execute("INSERT INTO big VALUES (randomblob(%d))" % (mib * PIECE))
    cursor.execute("SELECT b FROM big")
    lob = cursor.fetchone(uselob=True)[0]
    size = 0
    wall = time.perf_counter()
    cpu = time.process_time()
    served = server_cpu(server)
    while True:
        data = lob.read(PIECE)
        if not data:
            break
        size += len(data)
    wall = time.perf_counter() - wall
    cpu = time.process_time() - cpu
    served = server_cpu(server) - served
    mb = size / 1e6
    print("BLOB read of %d MiB in 1 MiB pieces: %.0f MB/s client CPU, %.0f MB/s wall, %s server CPU"
          % (size >> 20, mb / cpu if cpu else float("inf"), mb / wall,
             "%.0f MB/s" % (mb / served) if served else "unmeasured"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rows", type=int, default=100000)
    parser.add_argument("--lob-mib", type=int, default=256)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    with harness.TestServer(lifetime=3600.0) as server:
        connection = dirodiru.connect("127.0.0.1:%d" % server.ports[0], "KELDOR", server.user, server.password,
                                      None)
        for autocommit in (True, False):
            bench_rows(connection, args.rows, args.repeat, autocommit)
        bench_lob(server, connection, args.lob_mib)
        connection.close()


if __name__ == "__main__":
    main()
