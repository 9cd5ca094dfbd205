"""Allocation failure through the whole test suite: every test of every unit
test program and every test of the Python module runs again with the n-th
heap request of its thread failing, for every n until a run meets no
failure (tests/support/AllocationFailureMode.cpp in the programs,
alloc_failure_unittest.py for the module), in processes that preload the
failing heap. The rows are the registered tests themselves (ctest's list,
each program's --gtest_list_tests, the module's unittest discovery; see
alloc_failure_rows.py); nothing is picked by hand.

    alloc_failure_sweep.py --build DIR check    the completeness check
    alloc_failure_sweep.py --build DIR run [--shard i/k] [--jobs n]
        [--only ROW_RE] [--test TEST_RE] [--points n,...] [--json FILE]
        [--journal FILE]

A run takes its slice through sweep_plan.py: a few tests drawn from the
dated seed, each with a sample of its points; KELDOR_SWEEP_DEPTH=deep (or
--all) takes every test and every point of its plan. It prints each finding
as row, test, n, what went wrong and the stack of the request that failed,
and fails when there is one or when a test could not be swept.

A test runs warm: in one process, run after run (the program restarted
after a crash, a hang or a leak, from the point after). A test that cannot
run twice in one process runs cold: one process per point.
"""

import argparse
import json
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from alloc_failure_rows import (EXCLUDED, FIXED, GTestRow, PythonRow, documented, fixed, known_open,  # noqa: E402
                                names_bound_twice, open_findings, python_rows, registered_rows)
from alloc_failure_sites import SiteClassifier, leaks_only_of_tests  # noqa: E402
from sweep_plan import SweepPlan  # noqa: E402

SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SHORTAGE_TEXTS = os.path.join(SOURCE_ROOT, "tests", "support", "alloc_failure_shortage.txt")
LEAK_SUPPRESSIONS = os.path.join(SOURCE_ROOT, "tests", "support", "alloc_failure_lsan.supp")
SERVER_STARTER = os.path.join(SOURCE_ROOT, "tests", "server", "server_starter.py")

# The plan of a test that makes `count` requests in a run of `seconds`:
# every point up to WHOLE; beyond, the first HEAD one by one and SPREAD more
# spread evenly over the rest (fewer for a run so long that they would take
# more than SPREAD_SECONDS); then the point after the last request, which
# must meet no failure. A test whose plan would take more than TEST_SECONDS
# (a slow run, as of a test that talks to a server) takes as many points as
# fit in that time, at least MIN_POINTS: half of them one by one from the
# first, the rest spread, so that the complete run fits in a night.
WHOLE, HEAD, SPREAD, SPREAD_SECONDS = 3000, 1000, 1000, 300
TEST_SECONDS, MIN_POINTS = 300, 30
# A slice: this many rows per shard, this many of each row's tests, each
# with a sample of this many points.
SLICE_ROWS = 3
SLICE_TESTS_PER_ROW = 2
SLICE_POINTS = 12
# A slice's points of one test take at most about this long: fewer points
# for a test whose run is slow (a test that starts servers, a Python test).
SLICE_TEST_SECONDS = 5
# The regression tests of FIXED take turns: each day's slice sweeps one in
# this many of them, the next day the next share. Swept all at once, they
# took most of the slice's time.
FIXED_TURNS = 4
# A regression test of the day's turn is swept at every point of its plan
# when that takes at most this long, else at as many points as fit, drawn
# from the day's seed (a slow test's whole plan took a shard minutes). A
# point takes about twice a clean run (the failing run's error paths, the
# checks after it).
FIXED_TEST_SECONDS = 15
POINT_COST = 2
# A process that writes nothing to its report for this long has hung
# outside any run its mode can time (a suite's set-up, its exit).
SILENCE_SECONDS = 900
# Processes one test may take before the rest of its points is given up.
MAX_PROCESSES = 300


def plan(count, seconds):
    budget = max(MIN_POINTS, int(TEST_SECONDS / max(seconds, 1e-6)))
    if count <= min(WHOLE, budget):
        return list(range(1, count + 1)) + [count + 1]
    if count <= WHOLE:
        head, spread = budget // 2, budget - budget // 2
    else:
        spread = min(SPREAD, max(100, int(SPREAD_SECONDS / max(seconds, 1e-6))))
        head = min(HEAD, max(budget - spread, budget // 2))
        spread = min(spread, budget - head) if head + spread > budget else spread
    rest = count - head
    return list(range(1, head + 1)) + sorted({head + (rest * i + spread - 1) // spread
                                              for i in range(1, spread + 1)}) + [count + 1]


def points_that_fit(seconds_available, seconds_per_run, runs_per_point=1):
    """How many points of a test whose clean run takes seconds_per_run fit
    in seconds_available, when a point takes runs_per_point such runs; at
    least one."""
    return max(1, int(seconds_available / max(runs_per_point * seconds_per_run, 1e-3)))


def sample(points, count, seed, name):
    """count points of a plan drawn from the seed, and its last point."""
    body, last = points[:-1], points[-1]
    if len(body) > count:
        body = sorted(random.Random("%d/%s" % (seed, name)).sample(body, count))
    return body + [last]


def asan_runtime(build):
    compiler = "clang++-15"
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_CXX_COMPILER:"):
                compiler = line.split("=", 1)[1].strip()
    return subprocess.run([compiler, "-print-file-name=libclang_rt.asan-x86_64.so"], capture_output=True,
                          text=True, check=True).stdout.strip()


def c_functions(build, scratch):
    """A file listing the C functions that libkeldor.so exports: no
    exception may leave them."""
    path = os.path.join(scratch, "c-functions.txt")
    names = set()
    listing = subprocess.run(["nm", "-D", "--defined-only", os.path.join(build, "libkeldor.so")],
                             capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "TtWw" and not fields[2].startswith("_Z"):
            names.add(fields[2])
    with open(path, "w") as f:
        f.write("\n".join(sorted(names)) + "\n")
    return path


def test_environment(environ):
    """The environment a swept test starts from: the stage's, without what
    is the stage's own. The tests run in the C locale whatever the stage's
    locale: loading a hostile application locale under the failing heap
    hangs the sanitizer's symbolizer, and the answers are judged by their
    texts in the C locale. A test that is a sweep of its own runs its slice:
    the depth of a complete run (KELDOR_SWEEP_DEPTH=deep, which
    `scripts/test.sh --deep` sets for every complete run) says how much of
    this sweep to take, and a test's own complete run under every one of its
    allocation failures would outlast the time a run may take."""
    env = dict(environ)
    for name in ("KELDOR_TEST_LOCALE", "LOCPATH", "LC_ALL", "LANG", "LANGUAGE", "KELDOR_SWEEP_DEPTH"):
        env.pop(name, None)
    return env


class Sweep:
    """The settings shared by every test of a run."""

    def __init__(self, build, scratch, seed, sample_points, seconds_per_test=None):
        self.build = build
        self.scratch = scratch
        self.seed = seed
        self.sample_points = sample_points
        self.seconds_per_test = seconds_per_test
        self.asan = asan_runtime(build)
        self.c_functions = c_functions(build, scratch)
        self.sites = SiteClassifier()
        self.known = open_findings()
        self.lock = threading.Lock()
        self.locks = {}
        # Every run of a test that has a loopback server of its own starts
        # one: the starter forks them from one interpreter.
        self.starter_socket = os.path.join(scratch, "server-starter.sock")
        self.starter = subprocess.Popen([sys.executable, SERVER_STARTER, "--socket", self.starter_socket],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.starter_socket) and time.monotonic() < deadline:
            time.sleep(0.05)

    def close(self):
        self.starter.stdin.close()
        self.starter.wait()
        self.sites.close()

    def environment(self, row):
        """The row's environment, with the failing heap preloaded in front of
        the sanitizer's runtime and leak checks that the mode makes itself."""
        env = test_environment(os.environ)
        env.update(row.environment)
        self.private_nss_home(env)
        own = [p for p in row.environment.get("LD_PRELOAD", "").split(":") if p]
        heap = os.path.join(self.build, "tests", "support", "libkeldor_failing_heap.so")
        env["LD_PRELOAD"] = ":".join([heap, self.asan] + [p for p in own if p != self.asan])
        env["KELDOR_ALLOC_FAILURE_CHILD_PRELOAD"] = ":".join(own)
        env["ASAN_OPTIONS"] = ("detect_leaks=1:leak_check_at_exit=0:verify_asan_link_order=0:abort_on_error=0:"
                               "strict_string_checks=1")
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
        env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % LEAK_SUPPRESSIONS
        env["KELDOR_BUILD_DIR"] = self.build
        env["KELDOR_ALLOC_FAILURE_C_FUNCTIONS"] = self.c_functions
        env["KELDOR_ALLOC_FAILURE_SHORTAGE"] = SHORTAGE_TEXTS
        env["KELDOR_ALLOC_FAILURE_ON_BEHALF"] = self.on_behalf(row)
        env["KELDOR_TEST_SERVER_STARTER"] = self.starter_socket
        return env

    def private_nss_home(self, env):
        """A test under nss_wrapper gets a password database and a home of
        its own process: the sweep runs tests of one row side by side, and
        a shared home would let one test's store meet another's."""
        passwd, home = env.get("NSS_WRAPPER_PASSWD"), env.get("KELDOR_NSS_HOME")
        if not passwd or not home:
            return
        root = tempfile.mkdtemp(prefix="nss-", dir=self.scratch)
        os.mkdir(os.path.join(root, "home"))
        with open(passwd) as f:
            entries = f.read().replace(home, os.path.join(root, "home"))
        with open(os.path.join(root, "passwd"), "w") as f:
            f.write(entries)
        if env.get("NSS_WRAPPER_GROUP"):
            shutil.copy(env["NSS_WRAPPER_GROUP"], os.path.join(root, "group"))
            env["NSS_WRAPPER_GROUP"] = os.path.join(root, "group")
        env["NSS_WRAPPER_PASSWD"] = os.path.join(root, "passwd")
        env["KELDOR_NSS_HOME"] = os.path.join(root, "home")

    def on_behalf(self, row):
        """The file of the ranges of the row's program and the library that
        ask for memory on behalf of their callers (written once a program)."""
        program = getattr(row, "program", None)
        path = os.path.join(self.scratch, "on-behalf.%s" % os.path.basename(program or "python"))
        with self.lock:
            lock = self.locks.setdefault(path, threading.Lock())
        with lock:
            if not os.path.exists(path):
                objects = [os.path.join(self.build, "libkeldor.so")] + ([program] if program else [])
                self.sites.on_behalf_ranges(objects, path + ".part")
                os.rename(path + ".part", path)
        return path

    def plan_of(self, row, test, count, seconds):
        points = plan(count, seconds)
        if not self.sample_points:
            return points
        if fixed(row.name, test):
            wanted = points_that_fit(FIXED_TEST_SECONDS, seconds, POINT_COST)
        else:
            wanted = self.sample_points
            if self.seconds_per_test is not None:
                wanted = min(wanted, points_that_fit(self.seconds_per_test, seconds))
        return sample(points, wanted, self.seed, "%s/%s" % (row.name, test))


def read_events(path):
    events = []
    if os.path.exists(path):
        with open(path, errors="replace") as f:
            for line in f:
                line = line.strip()
                if line.startswith("{") and line.endswith("}"):
                    try:
                        events.append(json.loads(line))
                    except ValueError:
                        pass
    return events


def text_of(path, marker=None, limit=6000):
    """The end of a process's output, or what follows the last marker."""
    try:
        with open(path, errors="replace") as f:
            text = f.read()
    except OSError:
        return ""
    if marker is not None and marker in text:
        return text[text.rindex(marker):][:limit]
    return text[-limit:]


class Conversation:
    """What the sweep answers a process on its plan descriptor: which sites
    of its requests are test code (saved to a file for the processes that
    follow), and the points to fail once it has reported its count."""

    def __init__(self, sweep, row, test, skip_file, points_of=None):
        self.sweep, self.row, self.test = sweep, row, test
        self.skip_file = skip_file
        self.points_of = points_of
        self.answered = set()

    def answers(self, events):
        for event in events:
            kind = event.get("event")
            if kind in self.answered:
                continue
            if kind == "sites":
                self.answered.add(kind)
                skipped = [i for i, (path, offset) in enumerate(event["sites"])
                           if self.sweep.sites.is_test_code(path, offset)]
                with open(self.skip_file, "w") as f:
                    f.writelines("%s %d\n" % tuple(event["sites"][i]) for i in skipped)
                yield ",".join(str(i) for i in skipped)
            elif kind == "clean" and self.points_of is not None:
                self.answered.add(kind)
                yield ",".join(str(n) for n in self.points_of(event))

    def done(self):
        return "clean" in self.answered or ("sites" in self.answered and self.points_of is None)


def run_process(row, test, env, output, report, conversation=None):
    """Runs one sweep process of a test, answering it through the
    conversation. Ends a process whose report stays unchanged for
    SILENCE_SECONDS. Returns its exit status (negative: a signal)."""
    command, cwd = row.command(test)
    env = dict(env, KELDOR_ALLOC_FAILURE=report)
    plan_read = plan_write = None
    if conversation is not None:
        plan_read, plan_write = os.pipe()
        env["KELDOR_ALLOC_FAILURE_PLAN_FD"] = str(plan_read)
    with open(output, "wb") as out:
        process = subprocess.Popen(command, env=env, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True,
                                   pass_fds=(plan_read,) if plan_read is not None else ())
    if plan_read is not None:
        os.close(plan_read)
    size, changed = -1, time.monotonic()
    try:
        while True:
            try:
                return process.wait(timeout=0.05 if plan_write is not None else 1)
            except subprocess.TimeoutExpired:
                pass
            now_size = os.path.getsize(report) if os.path.exists(report) else 0
            if now_size != size:
                size, changed = now_size, time.monotonic()
                if plan_write is not None:
                    for answer in conversation.answers(read_events(report)):
                        write_all(plan_write, answer.encode() + b"\n")
                    if conversation.done():
                        os.close(plan_write)
                        plan_write = None
            elif time.monotonic() - changed > SILENCE_SECONDS:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
                with open(report, "a") as f:
                    f.write(json.dumps({"event": "silent", "detail": "no report for %d s" % SILENCE_SECONDS}) + "\n")
                return -signal.SIGKILL
    finally:
        if plan_write is not None:
            os.close(plan_write)


def write_all(fd, data):
    try:
        while data:
            select.select([], [fd], [], 5)
            data = data[os.write(fd, data):]
    except OSError:
        pass


class Outcome:
    def __init__(self, row, test):
        self.row, self.test = row, test
        self.count = None
        self.seconds_per_run = None
        self.points = 0
        self.findings = []
        # Failing runs that gave the documented answer, by its reason.
        self.documented = {}
        self.status = "pending"
        self.detail = ""
        self.mode = "warm"
        self.seconds = 0.0
        # Whether a test left unswept is a known finding.
        self.open = False


def delivery_stack(sweep, row, test, n, env_extra):
    """The stack of the request that failed at point n, from a run of that
    point alone in which the failing heap prints it as it fails."""
    stem = os.path.join(sweep.scratch, "replay.%d" % threading.get_ident())
    for suffix in (".jsonl", ".out"):
        if os.path.exists(stem + suffix):
            os.unlink(stem + suffix)
    env = dict(sweep.environment(row), KELDOR_ALLOC_FAILURE_POINTS=str(n), FAILING_HEAP_PRINT_DELIVERY="1",
               **env_extra)
    run_process(row, test, env, stem + ".out", stem + ".jsonl")
    frames = []
    for line in text_of(stem + ".out", "failing heap: delivered", 20000).splitlines()[1:]:
        match = re.match(r"\s+(\S+)\+0x([0-9a-f]+)$", line)
        if not match:
            break
        if "failing_heap" in match.group(1):
            continue
        answer = subprocess.run(["llvm-symbolizer", "--obj=" + match.group(1), "0x%x" % (int(match.group(2), 16) - 1)],
                                capture_output=True, text=True).stdout.split("\n")
        frames.append("%s %s" % (answer[0], answer[1] if len(answer) > 1 else ""))
    return frames[:24]


def take_events(outcome, events, output):
    """Books a process's events; returns (the last point it started, its
    final event or None)."""
    last_at, final = None, None
    for event in events:
        kind = event.get("event")
        if kind == "clean" and outcome.count is None:
            outcome.count, outcome.seconds_per_run = event["count"], event["seconds"]
        elif kind == "at":
            last_at = event["n"]
            outcome.points += 1
        elif kind == "finding":
            reason = documented(outcome.row.name, event)
            if reason is not None:
                outcome.documented[reason] = outcome.documented.get(reason, 0) + 1
                continue
            if event["kind"] == "leak":
                report = text_of(output, "keldor-alloc-failure: leak check after n=%d" % event["n"])
                event["detail"] += "\n" + report
                if leaks_only_of_tests(report):
                    # The test's own blocks, left when the library's answer
                    # ended it early: a fault of the test.
                    event["kind"] = "test_leak"
            outcome.findings.append(event)
        elif kind not in ("clean", "sites"):
            final = event
    return last_at, final


def crash_finding(sweep, outcome, n, status, output, env_extra):
    text = text_of(output)
    kind = "hang" if "Timeout (" in text or status == -signal.SIGKILL else "crash"
    outcome.findings.append({"event": "finding", "test": outcome.test, "n": n, "kind": kind,
                             "detail": "exit status %s\n%s" % (status, text),
                             "stack": delivery_stack(sweep, outcome.row, outcome.test, n, env_extra)})


def sweep_warm(sweep, outcome, stem):
    """The points of one test in as few processes as it takes; returns
    False when the test cannot run twice in one process."""
    row, test = outcome.row, outcome.test
    points = None
    recheck_until = 0
    skip_file = stem + ".skip"
    for attempt in range(MAX_PROCESSES):
        report, output = "%s.%d.jsonl" % (stem, attempt), "%s.%d.out" % (stem, attempt)
        env = sweep.environment(row)
        env["KELDOR_ALLOC_FAILURE_RECHECK_UNTIL"] = str(recheck_until)
        conversation = None
        if points is None:
            def points_of(clean):
                nonlocal points
                points = sweep.plan_of(row, test, clean["count"], clean["seconds"])
                return points
            conversation = Conversation(sweep, row, test, skip_file, points_of)
        else:
            env["KELDOR_ALLOC_FAILURE_POINTS"] = ",".join(str(n) for n in points)
            env["KELDOR_ALLOC_FAILURE_SKIP_FILE"] = skip_file
        status = run_process(row, test, env, output, report, conversation)
        last_at, final = take_events(outcome, read_events(report), output)
        event = final.get("event") if final else None
        if event == "clean_failed" and attempt == 0:
            return False
        if event in ("done", "skipped", "clean_failed", "setup"):
            outcome.status, outcome.detail = event, final.get("detail", "")
            return True
        if event == "bisect":
            points = [n for n in points if n >= final["from"]]
            recheck_until = final["until"]
        elif event == "restart":
            points = [n for n in points if n >= final["from"]]
        elif last_at is not None and points is not None:
            crash_finding(sweep, outcome, last_at, status, output, {"KELDOR_ALLOC_FAILURE_SKIP_FILE": skip_file})
            points = [n for n in points if n > last_at]
        else:
            # Ended before its first failing run, or before its clean run
            # told how many requests it makes: nothing to go on from.
            outcome.status = "clean_crash"
            outcome.detail = "exit status %s before the first failing run\n%s" % (status, text_of(output))
            return True
        if not points:
            outcome.status = "done"
            return True
    outcome.status = "gave_up"
    return True


def sweep_cold(sweep, outcome, stem):
    """One process counts, then one process per point fails it."""
    row, test = outcome.row, outcome.test
    outcome.mode = "cold"
    env = dict(sweep.environment(row), KELDOR_ALLOC_FAILURE_COLD="1")
    report, output = stem + ".cold.jsonl", stem + ".cold.out"
    skip_file = stem + ".cold.skip"
    started = time.monotonic()
    status = run_process(row, test, env, output, report, Conversation(sweep, row, test, skip_file))
    # A point costs a whole process: its start and the suite's set-up too.
    process_seconds = time.monotonic() - started
    _, final = take_events(outcome, read_events(report), output)
    clean = [e for e in read_events(report) if e.get("event") == "clean"]
    if not clean:
        outcome.status = final.get("event", "clean_crash") if final else "clean_crash"
        outcome.detail = (final or {}).get("detail") or "exit status %s\n%s" % (status, text_of(output))
        return
    extra = {"KELDOR_ALLOC_FAILURE_COLD": "1", "KELDOR_ALLOC_FAILURE_LEAK_CHECK": "0" if clean[0]["leaks"] else "1",
             "KELDOR_ALLOC_FAILURE_SKIP_FILE": skip_file}
    env.update(extra)
    for n in sweep.plan_of(row, test, clean[0]["count"], max(clean[0]["seconds"], process_seconds)):
        report, output = "%s.cold%d.jsonl" % (stem, n), "%s.cold%d.out" % (stem, n)
        env["KELDOR_ALLOC_FAILURE_POINTS"] = str(n)
        status = run_process(row, test, env, output, report)
        last_at, final = take_events(outcome, read_events(report), output)
        if final is None and last_at is not None:
            crash_finding(sweep, outcome, n, status, output, extra)
        for path in (report, output):
            os.unlink(path)
    outcome.status = "done"


def sweep_test(sweep, row, test):
    outcome = Outcome(row, test)
    started = time.monotonic()
    stem = os.path.join(sweep.scratch, re.sub(r"[^A-Za-z0-9_.-]", "_", "%s.%s" % (row.name, test)))
    if not sweep_warm(sweep, outcome, stem):
        outcome.findings = []
        outcome.points = 0
        sweep_cold(sweep, outcome, stem)
    outcome.seconds = time.monotonic() - started
    for finding in outcome.findings:
        finding["open"] = known_open(sweep.known, row.name, test, finding["kind"])
    outcome.open = known_open(sweep.known, row.name, test, outcome.status)
    return outcome


def print_outcome(outcome, verbose):
    for finding in outcome.findings:
        print("%s %s %s n=%s %s: %s" % ("OPEN" if finding.get("open") else "FINDING", outcome.row.name,
                                        outcome.test, finding["n"], finding["kind"], finding["detail"].strip()))
        for frame in finding.get("stack", [])[:16]:
            print("    " + frame)
    if outcome.status not in ("done", "skipped"):
        print("%sNOT SWEPT %s %s: %s %s" % ("OPEN " if outcome.open else "", outcome.row.name, outcome.test,
                                           outcome.status, outcome.detail[:3000]))
    if verbose:
        print("%-50s %-70s %s %s count=%s points=%d %.1fs" % (outcome.row.name, outcome.test, outcome.mode,
                                                            outcome.status, outcome.count, outcome.points,
                                                            outcome.seconds))
    sys.stdout.flush()


def cases_of(args, build, seeds, deep):
    """The (row, test) pairs to sweep: every test of every row, or for a
    slice a few rows drawn from the seed and a few tests of each."""
    all_rows = [row for row in registered_rows(build) + python_rows(build, SOURCE_ROOT) if not row.excluded]
    rows = [row for row in all_rows if not args.only or re.search(args.only, row.name)]
    if not deep:
        chosen = set(seeds.slice([row.name for row in rows], SLICE_ROWS * args.shard_count))
        rows = [row for row in rows if row.name in chosen][args.shard_index::args.shard_count]
    cases = []
    for row in rows:
        tests = [test for test in row.tests() if not args.test or re.search(args.test, test)]
        if not deep and len(tests) > SLICE_TESTS_PER_ROW:
            tests = sorted(random.Random("%d/%s" % (seeds.seed, row.name)).sample(tests, SLICE_TESTS_PER_ROW))
        cases += [(row, test) for test in tests]
    if deep:
        return cases[args.shard_index::args.shard_count]
    # The fixed rows whose turn it is, shared out among the shares (all that
    # --only and --test take), and only of programs the build has (a program
    # a partial build lacks is a row of no known kind).
    by_name = {row.name: row for row in all_rows
               if isinstance(row, (GTestRow, PythonRow)) and (not args.only or re.search(args.only, row.name))}
    regressions = [(by_name[rule["row"]], rule["test"]) for rule in FIXED
                   if rule["row"] in by_name and (not args.test or re.search(args.test, rule["test"]))]
    if not args.only and not args.test:
        regressions = todays_turn(regressions, seeds.seed)
    return cases + [case for case in regressions[args.shard_index::args.shard_count] if case not in cases]


def todays_turn(regressions, seed):
    """The share of the regression tests whose turn it is on the day of the
    seed (a day number): the k-th of them on every FIXED_TURNS-th day."""
    return [case for k, case in enumerate(regressions) if (k + seed) % FIXED_TURNS == 0]


def outcome_record(outcome):
    return {"row": outcome.row.name, "test": outcome.test, "mode": outcome.mode, "status": outcome.status,
            "count": outcome.count, "seconds_per_run": outcome.seconds_per_run, "points": outcome.points,
            "seconds": outcome.seconds, "findings": outcome.findings, "documented": outcome.documented,
            "detail": outcome.detail}


def swept_before(path):
    """The (row, test) pairs a stopped run already recorded in its journal
    (one outcome a line), which a run with the same journal leaves out."""
    if not path or not os.path.exists(path):
        return set()
    with open(path) as f:
        records = [json.loads(line) for line in f if line.strip()]
    return {(record["row"], record["test"]) for record in records}


def run(args):
    build = os.path.abspath(args.build)
    seeds = SweepPlan("alloc_failure")
    deep = bool(seeds.deep or args.all or args.points or args.sample)
    cases = cases_of(args, build, seeds, deep)
    done = swept_before(args.journal)
    if done:
        print("alloc_failure_sweep: %d test(s) already in %s" % (sum((row.name, test) in done for row, test in cases),
                                                               args.journal))
        cases = [(row, test) for row, test in cases if (row.name, test) not in done]
    print("alloc_failure_sweep: %d test(s) of %d row(s), %d job(s)"
          % (len(cases), len({row.name for row, _ in cases}), args.jobs))
    sys.stdout.flush()
    started = time.monotonic()
    outcomes, lock = [], threading.Lock()
    with tempfile.TemporaryDirectory(prefix="keldor-alloc-failure-", dir=args.scratch) as scratch:
        if args.keep:
            scratch = tempfile.mkdtemp(prefix="keldor-alloc-failure-kept-", dir=args.scratch)
            print("alloc_failure_sweep: the processes' reports and output stay in " + scratch)
        sweep = Sweep(build, scratch, seeds.seed, args.sample or (None if deep else SLICE_POINTS),
                      None if deep else SLICE_TEST_SECONDS)
        if args.points:
            listed = [int(n) for n in args.points.split(",")]
            sweep.plan_of = lambda row, test, count, seconds: listed

        def worker():
            while True:
                with lock:
                    if not cases:
                        return
                    row, test = cases.pop(0)
                outcome = sweep_test(sweep, row, test)
                with lock:
                    outcomes.append(outcome)
                    print_outcome(outcome, args.verbose)
                    if args.journal:
                        with open(args.journal, "a") as journal:
                            journal.write(json.dumps(outcome_record(outcome)) + "\n")

        threads = [threading.Thread(target=worker) for _ in range(args.jobs)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        sweep.close()
    findings = sum(not f["open"] for o in outcomes for f in o.findings)
    known = sum(f["open"] for o in outcomes for f in o.findings)
    unswept = [o for o in outcomes if o.status not in ("done", "skipped") and not o.open]
    print("alloc_failure_sweep: %d test(s) (%d cold, %d skipped by the test, %d not swept), %d point(s), "
          "%d finding(s), %d open, %.0f s" % (len(outcomes), sum(o.mode == "cold" for o in outcomes),
                                              sum(o.status == "skipped" for o in outcomes), len(unswept),
                                              sum(o.points for o in outcomes), findings, known,
                                              time.monotonic() - started))
    if args.json:
        with open(args.json, "w") as f:
            json.dump([outcome_record(o) for o in outcomes], f, indent=1)
    return 1 if findings or unswept else 0


def check(args):
    """Fails when a registered unit test is neither swept nor excluded with
    a reason, when an exclusion or a fixed row names nothing, when a swept
    program does not carry the allocation failure mode, or when the rows'
    file binds a name twice."""
    build = os.path.abspath(args.build)
    rows = registered_rows(build) + python_rows(build, SOURCE_ROOT)
    problems = [problem for problem in (row.check() for row in rows if not row.excluded) if problem]
    used = {row.excluded_by for row in rows if row.excluded}
    for row in rows:
        if not row.excluded:
            used |= row.tests_excluded_by
    problems += ["exclusion %r names no registered test" % pattern for pattern in EXCLUDED if pattern not in used]
    swept_tests = {(row.name, test) for row in rows if not row.excluded for test in row.tests()}
    problems += ["fixed row %s %s names no swept test" % (rule["row"], rule["test"]) for rule in FIXED
                 if (rule["row"], rule["test"]) not in swept_tests]
    problems += ["the rows' file binds %s twice" % name for name in names_bound_twice()]
    problems += ["open finding %s %s %s names no swept test" % key for key in open_findings()
                 if not any(known_open({key: ""}, row, test, key[2]) for row, test in swept_tests)]
    for problem in problems:
        print("alloc_failure_sweep check: " + problem)
    swept = [row for row in rows if not row.excluded]
    print("alloc_failure_sweep check: %d row(s) with %d test(s) swept, %d row(s) excluded"
          % (len(swept), sum(len(row.tests()) for row in swept), len(rows) - len(swept)))
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("command", choices=("run", "check"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--shard", default="0/1", help="i/k: the i-th of k shares of the tests")
    parser.add_argument("--only", help="rows (ctest names) matching this expression")
    parser.add_argument("--test", help="tests matching this expression")
    parser.add_argument("--all", action="store_true", help="every test and every point, as a complete run")
    parser.add_argument("--points", help="these points only (comma-separated), for a replay")
    parser.add_argument("--sample", type=int, help="every test, with this many of its points drawn from the seed")
    parser.add_argument("--json", help="write every outcome to this file")
    parser.add_argument("--journal", help="add each outcome to this file as it ends, and leave out the tests "
                        "it already holds: a stopped run goes on where it stopped")
    parser.add_argument("--scratch", default=None, help="where the processes' reports go")
    parser.add_argument("--keep", action="store_true", help="keep the processes' reports and output")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    args.shard_index, args.shard_count = (int(x) for x in args.shard.split("/"))
    return check(args) if args.command == "check" else run(args)


if __name__ == "__main__":
    sys.exit(main())
