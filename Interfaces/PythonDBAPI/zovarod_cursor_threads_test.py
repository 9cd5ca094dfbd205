"""Threads sharing one cursor: a call that finds the cursor busy in another
thread is refused with dirodiru.Error instead of racing it; every call
that runs gives a row of the queries run."""

import threading
import unittest

from dirodiru_testing import CursorTestCase, dirodiru

THREADS = 4
CALLS = 50
BUSY = (0, "cursor in use by another thread")


class SharedCursorTest(CursorTestCase):

    def test_four_threads_on_one_cursor(self):
        outcomes = {"done": 0, "busy": 0}
        unexpected = []
        lock = threading.Lock()
        start = threading.Barrier(THREADS)
        # A row read may come from another thread's execute: any of the
        # values selected, or None when that result was read already.
        selected = {(k,) for k in range(THREADS)} | {None}

        def work(k):
            start.wait()
            for _ in range(CALLS):
                for name, args, expected in (("execute", ("SELECT %d" % k,), {True}),
                                             ("fetchone", (), selected)):
                    try:
                        result = getattr(self.cursor, name)(*args)
                    except dirodiru.Error as error:
                        kind = "busy" if error.args == BUSY else "%s raised %r" % (name, error.args)
                    else:
                        kind = "done" if result in expected else "%s gave %r" % (name, result)
                    with lock:
                        if kind in outcomes:
                            outcomes[kind] += 1
                        else:
                            unexpected.append(kind)

        threads = [threading.Thread(target=work, args=(k,)) for k in range(THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual([], unexpected[:10])
        self.assertEqual(THREADS * CALLS * 2, outcomes["done"] + outcomes["busy"])
        self.assertGreater(outcomes["done"], 0)
        # Once the threads are done the cursor serves calls again.
        self.assertTrue(self.cursor.execute("SELECT 7"))
        self.assertEqual((7,), self.cursor.fetchone())

    def test_a_cursor_busy_in_another_thread_refuses_every_method(self):
        # The other thread's execute waits for a reply the server delays;
        # once its request has arrived, that thread is inside the call.
        session = max(s["session"] for s in self.server.sessions())
        self.server.fault("delay", seconds=1.0, session=session, message_type=2)
        arrived = len(self.last_requests("ExecuteDirect"))
        results = []
        worker = threading.Thread(target=lambda: results.append(self.cursor.execute("SELECT 42")))
        worker.start()
        while len(self.last_requests("ExecuteDirect")) == arrived:
            pass
        calls = [("execute", ("SELECT 1",)), ("executemany", ("SELECT 1",)), ("fetchone", ()),
                 ("absolute", (1,)), ("relative", (1,)), ("close", ()), ("description", ()),
                 ("setfetchsize", (3,)), ("nextset", ()), ("callproc", ("p",)), ("has_result_set", ())]
        for name, args in calls:
            with self.subTest(method=name):
                self.assertRaisesError(*BUSY, getattr(self.cursor, name), *args)
        worker.join()
        self.assertEqual([True], results)
        self.assertEqual((42,), self.cursor.fetchone())

    def test_a_lob_object_of_a_busy_cursor_refuses_every_method(self):
        # The other thread's execution binds the object as a parameter and
        # waits for a delayed reply; meanwhile the object's calls would use
        # the statement that execution runs on.
        self.table("busy_lob", "k INTEGER, b BLOB")
        sql = "INSERT INTO busy_lob VALUES (?, ?)"
        self.cursor.execute(sql, (0, b"prepared"))
        session = max(s["session"] for s in self.server.sessions())
        self.server.fault("delay", seconds=1.0, session=session, message_type=13)
        arrived = len(self.last_requests("Execute"))
        lob = dirodiru.LOB()
        results = []
        worker = threading.Thread(target=lambda: results.append(self.cursor.execute(sql, (1, lob))))
        worker.start()
        while len(self.last_requests("Execute")) == arrived:
            pass
        for name, args in (("write", (b"early",)), ("read", ()), ("find", (b"e", 1, 1)), ("close", ()),
                           ("__init__", ())):
            with self.subTest(method=name):
                self.assertRaisesError(*BUSY, getattr(lob, name), *args)
        worker.join()
        self.assertEqual([True], results)
        self.assertEqual(4, lob.write(b"late"))
        self.assertIsNone(lob.close())
        self.assertEqual([(0, b"prepared"), (1, b"late")], self.rows("SELECT k, b FROM busy_lob ORDER BY k"))


if __name__ == "__main__":
    unittest.main()
