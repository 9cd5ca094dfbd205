"""The allocation failure mode of the Python module's tests, the twin of
AllocationFailureMode.cpp: one test of a unittest module runs twice without
failures (the second run counts the heap requests its thread makes in the
module, the client library and the C++ runtime), then once for each chosen
n with the n-th of them failing, in a process that preloads the failing
heap. After each failing run the test has passed or ended in MemoryError or
the client's shortage error (-10760); no descriptor is left open; and the
test run again without failures passes, leaving no more heap blocks of the
module or the library and no more Python blocks than before.

    alloc_failure_unittest.py --list MODULE     the module's test names
    alloc_failure_unittest.py MODULE TEST       the sweep of one test

The settings and the report file come from the environment as for the
programs (KELDOR_ALLOC_FAILURE, ..._POINTS, ..._PLAN_FD, ..._COLD,
..._HANG_SECONDS, ..._SHORTAGE, ..._CHILD_PRELOAD)."""

import ctypes
import faulthandler
import gc
import importlib
import json
import os
import sys
import time
import traceback
import unittest


def shortage_texts():
    """The texts that report a shortage of memory (alloc_failure_shortage.txt)."""
    path = os.environ.get("KELDOR_ALLOC_FAILURE_SHORTAGE")
    if not path:
        return []
    with open(path) as f:
        return [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]


def test_names(module):
    loader = unittest.TestLoader()
    names = []

    def walk(suite):
        for item in suite:
            if isinstance(item, unittest.TestSuite):
                walk(item)
            else:
                names.append("%s.%s" % (type(item).__name__, item._testMethodName))

    walk(loader.loadTestsFromModule(module))
    return names


def exception_message(traceback_text):
    """The message of the exception a traceback ends in, all its lines (an
    assertion's diff names the answers the run gave), without the frames."""
    lines = traceback_text.strip().splitlines()
    frames = [i for i, line in enumerate(lines) if line.startswith("  File ")]
    start = frames[-1] + 1 if frames else 0
    while start < len(lines) and lines[start].startswith(" "):
        start += 1
    return "\n".join(lines[start:])


def number(name, otherwise):
    text = os.environ.get(name, "")
    return int(text) if text else otherwise


class Heap:
    def __init__(self):
        lib = ctypes.CDLL(None)
        self.loaded = hasattr(lib, "failing_heap_thread_requests")
        if not self.loaded:
            return
        lib.failing_heap_fail_at.argtypes = [ctypes.c_uint64]
        lib.failing_heap_thread_requests.restype = ctypes.c_uint64
        lib.failing_heap_live.restype = ctypes.c_size_t
        lib.failing_heap_watch.argtypes = [ctypes.c_char_p]
        lib.failing_heap_delivery_stack.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_int]
        self.lib = lib
        self.symbolize = getattr(lib, "__sanitizer_symbolize_pc", None)
        if self.symbolize is not None:
            self.symbolize.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]
            # The symboliser starts a helper process on first use, whose
            # pipes would count as descriptors a run left open.
            here = ctypes.cast(lib.failing_heap_live, ctypes.c_void_p).value
            self.symbolize(here, b"%f", ctypes.create_string_buffer(256), 256)

    def stack(self):
        frames = (ctypes.c_void_p * 64)()
        depth = self.lib.failing_heap_delivery_stack(frames, 64)
        lines = []
        for i in range(depth):
            if not frames[i]:
                continue
            text = ctypes.create_string_buffer(1024)
            if self.symbolize is not None:
                self.symbolize(frames[i] - 1, b"%f %L", text, 1024)
                line = text.value.decode(errors="replace")
            else:
                line = hex(frames[i])
            if "FailingHeap.cpp" in line or "failing_heap" in line:
                continue
            lines.append(line)
        return lines[:24]


class Sweep:
    def __init__(self, module_name, test_name):
        self.report = open(os.environ["KELDOR_ALLOC_FAILURE"], "a")
        self.test_name = test_name
        self.heap = Heap()
        if not self.heap.loaded:
            self.finish("setup", "the failing heap is not preloaded", 2)
        self.module = importlib.import_module(module_name)
        class_name, _, method = test_name.partition(".")
        self.test_class = getattr(self.module, class_name)
        self.method = method
        for name in (b"libkeldor", b"dirodiru", b"libstdc++"):
            self.heap.lib.failing_heap_watch(name)
        self.heap.lib.failing_heap_track(1)
        # The processes the tests start get the preloads of the test's own
        # environment, not the failing heap.
        if os.environ.get("KELDOR_ALLOC_FAILURE_CHILD_PRELOAD"):
            os.environ["LD_PRELOAD"] = os.environ["KELDOR_ALLOC_FAILURE_CHILD_PRELOAD"]
        else:
            os.environ.pop("LD_PRELOAD", None)
        self.hang_seconds = number("KELDOR_ALLOC_FAILURE_HANG_SECONDS", 120)
        self.shortage = shortage_texts()
        self.hits = 0
        self.n = 0

    def line(self, event):
        self.report.write(json.dumps(event) + "\n")
        self.report.flush()

    def finish(self, event, detail, status, start=0, until=0):
        self.line({"event": event, "test": self.test_name, "detail": detail, "hits": self.hits, "from": start,
                   "until": until})
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)

    def finding(self, kind, detail, with_stack):
        self.line({"event": "finding", "test": self.test_name, "n": self.n, "kind": kind, "detail": detail[:4000],
                   "stack": self.heap.stack() if with_stack else []})

    def attempt(self, n, limit):
        """Runs the test once with the n-th request failing (0: none);
        returns (hit, requests, result)."""
        test = self.test_class(self.method)
        result = unittest.TestResult()
        faulthandler.dump_traceback_later(limit, exit=True)
        before = self.heap.lib.failing_heap_thread_requests()
        self.heap.lib.failing_heap_fail_at(n)
        try:
            test.run(result)
        finally:
            hit = self.heap.lib.failing_heap_hit() != 0
            self.heap.lib.failing_heap_fail_at(0)
            faulthandler.cancel_dump_traceback_later()
        return hit, self.heap.lib.failing_heap_thread_requests() - before, result

    @staticmethod
    def problems(result):
        return [text for _, text in result.errors + result.failures] + (
            ["unexpected success"] if result.unexpectedSuccesses else [])

    def balance(self):
        gc.collect()
        return self.heap.lib.failing_heap_live(), sys.getallocatedblocks()

    @staticmethod
    def descriptors():
        open_now = {}
        for fd in os.listdir("/proc/self/fd"):
            try:
                open_now[fd] = os.readlink("/proc/self/fd/" + fd)
            except OSError:
                pass
        return open_now

    @staticmethod
    def listed_points(from_plan=True):
        """The points of POINTS, or else (from_plan) those the sweep answers
        on the plan descriptor once it has read the count. A cold process
        that counts is given no points: it must not wait for them."""
        text = os.environ.get("KELDOR_ALLOC_FAILURE_POINTS")
        if text is None and from_plan and os.environ.get("KELDOR_ALLOC_FAILURE_PLAN_FD"):
            with os.fdopen(int(os.environ["KELDOR_ALLOC_FAILURE_PLAN_FD"])) as plan:
                text = plan.read()
        return [int(n) for n in (text or "").replace("\n", "").split(",") if n]

    def run(self):
        setup_module = getattr(self.module, "setUpModule", None)
        if setup_module:
            setup_module()
        self.test_class.setUpClass()
        cold = number("KELDOR_ALLOC_FAILURE_COLD", 0)
        points = self.listed_points(from_plan=False)[:1] if cold else None
        if not cold or not points:
            for _ in range(1 if cold else 2):
                started = time.monotonic()
                hit, count, result = self.attempt(0, 900)
                seconds = time.monotonic() - started
                if result.skipped:
                    self.finish("skipped", result.skipped[0][1], 0)
                if self.problems(result):
                    self.finish("clean_failed", self.problems(result)[0][-2000:], 0)
            self.limit = max(self.hang_seconds, 30 * seconds)
            self.line({"event": "clean", "test": self.test_name, "count": count, "seconds": seconds, "leaks": 0})
            if cold:
                self.finish("done", "", 0)
            points = self.listed_points()
        else:
            self.limit = self.hang_seconds
        self.sweep(points, cold)
        self.test_class.tearDownClass()
        teardown_module = getattr(self.module, "tearDownModule", None)
        if teardown_module:
            teardown_module()
        self.finish("done", "", 0)

    def sweep(self, points, cold):
        base_fds = self.descriptors()
        base_live = self.balance()
        base_live = self.balance()
        for index, n in enumerate(points):
            self.n = n
            self.line({"event": "at", "n": n})
            hit, _, result = self.attempt(n, self.limit)
            problems = self.problems(result)
            if not hit:
                if problems:
                    self.finding("clean_failed" if index == len(points) - 1 else "unsteady",
                                 "fails without meeting the failure: " + problems[0], False)
                continue
            self.hits += 1
            if problems and not any(marker in exception_message(problems[0]) for marker in self.shortage):
                self.finding("wrong_answer", problems[0], True)
            if cold:
                continue
            # What the failed test's traceback held (its objects, a file of
            # its oracle) goes before the descriptors are counted.
            del result, problems
            gc.collect()
            fds = self.descriptors()
            extra = {fd: target for fd, target in fds.items() if base_fds.get(fd) != target}
            if extra:
                self.finding("descriptor", "left open: %s" % extra, True)
                base_fds = fds
            _, _, again = self.attempt(0, self.limit)
            if self.problems(again):
                self.finding("state", "the test without failures fails after the run at n: " + self.problems(again)[0],
                             True)
                self.finish("restart", "", 3, n + 1)
            del again
            live = self.balance()
            if live[0] > base_live[0] or live[1] > base_live[1] + 50:
                # A cache or free list may keep blocks on first use of a
                # path: the same runs again show whether they leave blocks
                # every time. Python's own blocks are held against what two
                # runs without failures add just after (a test whose clean
                # runs grow the interpreter's caches drifts by itself); the
                # module's and the library's blocks must not grow at all.
                self.attempt(n, self.limit)
                self.attempt(0, self.limit)
                again_live = self.balance()
                self.attempt(0, self.limit)
                self.attempt(0, self.limit)
                clean_live = self.balance()
                drift = max(clean_live[1] - again_live[1], 0)
                if again_live[0] > live[0] or again_live[1] > live[1] + drift + 50:
                    self.finding("leak", "each run at n leaves heap blocks of the module or the library "
                                 "(%d, then %d) or Python blocks (%d, then %d, where two runs without "
                                 "failures added %d) behind"
                                 % (live[0] - base_live[0], again_live[0] - live[0], live[1] - base_live[1],
                                    again_live[1] - live[1], drift), True)
                base_live = clean_live


def main():
    if sys.argv[1] == "--list":
        print("\n".join(test_names(importlib.import_module(sys.argv[2]))))
        return 0
    faulthandler.enable()
    Sweep(sys.argv[1], sys.argv[2]).run()
    return 0


if __name__ == "__main__":
    sys.path.insert(0, os.getcwd())
    sys.exit(main())
