#!/usr/bin/python3
"""Hostile replies: runs the client session of session.py (the module
dirodiru of a sanitizer build) through the mutating proxy, one changed
reply per seed, and fails on a sanitizer report, a signal or a session that
does not end.

    hostile_replies.py --build build/asan --seeds 1-80      (the test command)
    hostile_replies.py --build build/asan --seed 1234       (repeat one seed, shown whole)
    hostile_replies.py --build build/asan --seeds 1-5000 --log runs.jsonl

A seed picks the reply (counted over the session's connections, among as
many as a session without changes receives) and the kind of change; the
change's details come from the same seed. An error of the module is an
expected outcome; any other Python exception is reported, not failed.
The last line is "N passed, N failed"; the exit status is 1 on a failure.
"""

import argparse
import concurrent.futures
import json
import os
import queue
import random
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "server"))

import harness  # noqa: E402
import mutations  # noqa: E402
from proxy import Plan, Proxy  # noqa: E402

PYTHON = "/usr/bin/python3"
SESSION = os.path.join(HERE, "session.py")
SANITIZER_MARKS = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|"
                             r"UndefinedBehaviorSanitizer")
SESSIONS_PER_SERVER = 100   # a server is replaced after this many sessions
REPORT_LINES = 60


def sanitizer_runtime(build):
    """The AddressSanitizer runtime the build's compiler links, for LD_PRELOAD
    (the interpreter itself is not instrumented)."""
    compiler = None
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_CXX_COMPILER:"):
                compiler = line.split("=", 1)[1].strip()
    name = "libclang_rt.asan-x86_64.so" if "clang" in os.path.basename(compiler or "") else "libasan.so"
    return subprocess.run([compiler, "-print-file-name=" + name], check=True,
                          capture_output=True, text=True).stdout.strip()


def client_environment(build):
    env = dict(os.environ)
    env.update(PYTHONPATH=os.path.join(build, "python"), PYTHONDONTWRITEBYTECODE="1",
               LD_PRELOAD=sanitizer_runtime(build), ASAN_OPTIONS="detect_leaks=0:abort_on_error=0",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    symbolizer = "/usr/lib/llvm-15/bin/llvm-symbolizer"
    if os.path.exists(symbolizer):
        env["ASAN_SYMBOLIZER_PATH"] = symbolizer
    return env


def parse_seeds(text):
    """'A-B' or 'A,B,C' (ranges allowed in the list)."""
    seeds = []
    for item in text.split(","):
        low, _, high = item.partition("-")
        seeds += range(int(low), int(high or low) + 1)
    return seeds


class Servers:
    """One loopback server per parallel session, each replaced after a while
    so that tables left by broken sessions do not pile up."""

    def __init__(self, count):
        self.free = queue.Queue()
        for _ in range(count):
            self.free.put([harness.TestServer(lifetime=7200.0).start(), 0])

    def take(self):
        entry = self.free.get()
        if entry[1] >= SESSIONS_PER_SERVER:
            entry[0].stop()
            entry[:] = [harness.TestServer(lifetime=7200.0).start(), 0]
        entry[1] += 1
        return entry

    def give_back(self, entry):
        self.free.put(entry)

    def stop(self):
        while not self.free.empty():
            self.free.get()[0].stop()


class Outcome:
    def __init__(self, seed, plan, failure, output, errors, seconds):
        self.seed = seed
        self.plan = plan
        self.failure = failure          # None, or why the session failed
        self.output = output
        self.errors = errors
        self.seconds = seconds
        self.unexpected = [line for line in output.splitlines() if line.startswith("UNEXPECTED")]

    def record(self):
        return {"seed": self.seed, "failure": self.failure, "kind": self.plan.kind,
                "target": self.plan.target, "change": self.plan.done, "replies": self.plan.replies,
                "connections": self.plan.connections, "seconds": round(self.seconds, 2),
                "unexpected": self.unexpected,
                "steps": [line for line in self.output.splitlines() if line.startswith("step ")],
                "report": _report(self.errors) if self.failure else None}


def _report(errors):
    """The part of the client's standard error that tells what went wrong."""
    lines = errors.splitlines()
    for i, line in enumerate(lines):
        if SANITIZER_MARKS.search(line) or line.startswith("Fatal Python error"):
            return "\n".join(lines[max(0, i - 2):i + REPORT_LINES])
    return "\n".join(lines[-REPORT_LINES:])


def run_session(server, plan, env, tag, timeout):
    """Runs session.py through a proxy with `plan`; (failure or None, stdout, stderr)."""
    proxy = Proxy(server.ports[0], plan)
    env = dict(env, KELDOR_HOSTILE_PASSWORD=server.password)
    started = time.monotonic()
    process = subprocess.Popen([PYTHON, SESSION, "127.0.0.1:%d" % proxy.port, server.user, tag],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               errors="replace", env=env, start_new_session=True)
    try:
        output, errors = process.communicate(timeout=timeout)
        failure = None
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, errors = process.communicate()
        failure = "no end within %d s" % timeout
    finally:
        proxy.close()
    seconds = time.monotonic() - started
    if failure is None:
        if SANITIZER_MARKS.search(errors):
            failure = "sanitizer report"
        elif process.returncode < 0:
            failure = "signal %s" % signal.Signals(-process.returncode).name
        elif process.returncode != 0:
            failure = "exit status %d" % process.returncode
    if plan.error:
        failure = "proxy fault: " + plan.error.strip().splitlines()[-1]
        errors += "\n" + plan.error
    return failure, output, errors, seconds


def plan_for(seed, replies):
    rng = random.Random(seed)
    return Plan(target=rng.randrange(replies), kind=mutations.draw_kind(rng), rng=rng)


def baseline(servers, env, timeout):
    """The number of replies of a session without changes; the session must succeed."""
    entry = servers.take()
    try:
        plan = Plan()
        failure, output, errors, seconds = run_session(entry[0], plan, env, "baseline", timeout)
    finally:
        servers.give_back(entry)
    steps = [line for line in output.splitlines() if line.startswith("step ")]
    if failure or any(not line.endswith(": ok") for line in steps) or len(steps) < 10:
        sys.exit("the session without changes does not succeed (%s):\n%s\n%s"
                 % (failure, output, _report(errors)))
    print("session without changes: %d replies over %d connection(s) in %.1f s"
          % (plan.replies, plan.connections, seconds), flush=True)
    return plan.replies


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="sanitizer build directory")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--seeds", help="A-B or a list A,B,C-D")
    group.add_argument("--seed", type=int, help="one seed, its session shown whole")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="sessions at a time")
    parser.add_argument("--timeout", type=float, default=60.0, help="bound of one session (s)")
    parser.add_argument("--log", help="append one JSON line per session to this file")
    args = parser.parse_args(argv[1:])
    seeds = [args.seed] if args.seed is not None else parse_seeds(args.seeds)
    build = os.path.abspath(args.build)
    env = client_environment(build)
    started = time.monotonic()
    servers = Servers(max(1, min(args.jobs, len(seeds))))
    try:
        replies = baseline(servers, env, args.timeout)
        outcomes = run_all(seeds, replies, servers, env, args)
    finally:
        servers.stop()
    return summarise(outcomes, time.monotonic() - started)


def run_all(seeds, replies, servers, env, args):
    def one(seed):
        plan = plan_for(seed, replies)
        entry = servers.take()
        try:
            result = run_session(entry[0], plan, env, "s%d" % seed, args.timeout)
        finally:
            servers.give_back(entry)
        return Outcome(seed, plan, *result)

    outcomes = []
    log = open(args.log, "a") if args.log else None
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for outcome in pool.map(one, seeds):
            outcomes.append(outcome)
            show(outcome, args.seed is not None)
            if log:
                log.write(json.dumps(outcome.record()) + "\n")
                log.flush()
    if log:
        log.close()
    return outcomes


def show(outcome, whole):
    plan = outcome.plan
    change = plan.done or "no change made (the session ended before reply %d)" % plan.target
    if whole:
        print("seed %d: reply %d, %s: %s" % (outcome.seed, plan.target, plan.kind, change))
        print(outcome.output, end="")
        if outcome.failure:
            print(outcome.errors, end="")
    if outcome.failure:
        steps = [line for line in outcome.output.splitlines() if line.startswith("step ")]
        print("FAILED seed %d (%s): reply %d, %s: %s\n  steps done: %s\n%s" % (
            outcome.seed, outcome.failure, plan.target, plan.kind, change,
            "; ".join(steps) or "none", _report(outcome.errors)), flush=True)
        print("  repeat: hostile_replies.py --build BUILD --seed %d" % outcome.seed, flush=True)
    for line in outcome.unexpected:
        print("seed %d (not a failure): %s" % (outcome.seed, line), flush=True)


def summarise(outcomes, seconds):
    failed = [o for o in outcomes if o.failure]
    changed = sum(1 for o in outcomes if o.plan.done)
    unexpected = sum(1 for o in outcomes if o.unexpected)
    print("hostile replies: %d sessions in %.0f s, %d with a reply changed, %d with an exception "
          "outside the module's errors" % (len(outcomes), seconds, changed, unexpected))
    if failed:
        print("failed seeds: %s" % ",".join(str(o.seed) for o in failed))
    print("%d passed, %d failed" % (len(outcomes) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
