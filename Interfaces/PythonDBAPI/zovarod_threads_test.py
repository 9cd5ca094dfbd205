"""Threads sharing one connection, each with its own cursor: every chunk
that executemany reports done is stored exactly once, every chunk it
reports failed is absent, and no call fails; with autocommit on (a query
after each chunk) and off (a commit after each chunk). A second connection
is the oracle."""

import threading
import unittest

from dirodiru_testing import ServerTestCase, all_rows, dirodiru

THREADS, CHUNKS, ROWS = 4, 10, 50


def key_of(thread, chunk, row):
    return (thread * CHUNKS + chunk) * ROWS + row


class SharedConnectionThreadsTest(ServerTestCase):
    def run_threads(self, autocommit):
        table = "threads_%s" % ("autocommit" if autocommit else "commit")
        shared = self.connect()
        reader = self.connect()
        setup = shared.cursor()
        setup.execute("DROP TABLE IF EXISTS %s" % table)
        setup.execute("CREATE TABLE %s (k INTEGER, t INTEGER, c INTEGER)" % table)
        shared.commit()
        shared.setautocommit(autocommit)
        done = {}
        failed_calls = []  # also what a thread raised otherwise
        start = threading.Barrier(THREADS)

        def work(thread):
            cursor = shared.cursor()
            start.wait()
            for chunk in range(CHUNKS):
                rows = tuple((key_of(thread, chunk, row), thread, chunk) for row in range(ROWS))
                try:
                    cursor.executemany("INSERT INTO %s VALUES (?, ?, ?)" % table, rows)
                    done[thread, chunk] = True
                except dirodiru.Error as error:
                    done[thread, chunk] = False
                    failed_calls.append(("executemany", thread, chunk, error.args))
                try:
                    if autocommit:
                        cursor.execute("SELECT COUNT(*) FROM %s WHERE t = %d" % (table, thread))
                        all_rows(cursor)
                    else:
                        shared.commit()
                except dirodiru.Error as error:
                    failed_calls.append(("query" if autocommit else "commit", thread, chunk, error.args))

        def guarded(thread):
            try:
                work(thread)
            except BaseException as error:  # reported by the main thread
                failed_calls.append(("thread", thread, None, repr(error)))

        workers = [threading.Thread(target=guarded, args=(t,)) for t in range(THREADS)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        if not autocommit:
            shared.commit()

        check = reader.cursor()
        check.execute("SELECT k FROM %s" % table)
        stored = {}
        for (key,) in all_rows(check):
            stored[key] = stored.get(key, 0) + 1
        lost, duplicated, failed_but_stored = [], [], []
        for (thread, chunk), reported_done in sorted(done.items()):
            counts = [stored.get(key_of(thread, chunk, row), 0) for row in range(ROWS)]
            if any(n > 1 for n in counts):
                duplicated.append((thread, chunk))
            if reported_done and counts != [1] * ROWS:
                lost.append((thread, chunk))
            if not reported_done and any(counts):
                failed_but_stored.append((thread, chunk))
        self.assertEqual(THREADS * CHUNKS, len(done))
        self.assertEqual([], failed_calls)
        self.assertEqual(([], [], []), (lost, duplicated, failed_but_stored),
                         "chunks lost, duplicated, reported failed but stored")
        self.assertEqual(THREADS * CHUNKS * ROWS, sum(stored.values()))

    def test_four_threads_each_with_a_cursor_on_one_connection(self):
        for autocommit in (True, False):
            with self.subTest(autocommit=autocommit):
                self.run_threads(autocommit)


if __name__ == "__main__":
    unittest.main()
