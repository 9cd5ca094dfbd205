#!/usr/bin/python3
"""Hostile replies: runs a client session of the sanitizer build through the
mutating proxy, one changed reply per seed, and fails on a sanitizer report,
a signal or a session that does not end. The clients (clients.py) are the
module dirodiru running session.py and the C++ handle API's bulk program;
with both, every eighth seed goes to the C++ program (its session takes
about four times as long) and the others to the module.

    hostile_replies.py --build build/asan --seeds 1-1000000 --slice 64   (the test command)
    hostile_replies.py --build build/asan --seed 1234       (repeat one seed, shown whole)
    hostile_replies.py --build build/asan --client cpp --seeds 1-5000 --log runs.jsonl

With --slice N the seeds are N of the range, drawn from the day's sweep seed
(tests/support/sweep_plan.py, printed; KELDOR_SWEEP_SEED=<seed> replays a
day's seeds), so that each day's run changes other replies; the C++
program keeps its share of them, and the seeds that once found a fault
(REGRESSION_SEEDS) run in every slice.

A seed picks the reply (counted over the session's connections, among as
many as its client's session without changes receives) and the kind of
change; the change's details come from the same seed. An error of the
module, or a failed check of the C++ program, is an expected outcome; any
other Python exception is reported, not failed.

Result oracle: each client's session without changes runs first and its
values are kept (the values do not depend on the seed). A session whose
change the oracle judges must read exactly those values, or read a first
part of them and then report an error: success with other values fails the
session ("wrong values"), shown with the first line that differs. A change
inside a value's own bytes may change that value and is not judged
(mutations.unchecked_reason says which changes are left out; oracle.py
judges).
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

sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))

import clients  # noqa: E402
import harness  # noqa: E402
import mutations  # noqa: E402
from oracle import wrong_values  # noqa: E402
from proxy import Plan, Proxy  # noqa: E402
from sweep_plan import SweepPlan  # noqa: E402

SANITIZER_MARKS = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|"
                             r"UndefinedBehaviorSanitizer")
SESSIONS_PER_SERVER = 100   # a server is replaced after this many sessions
REPORT_LINES = 60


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
            self.free.put([self.start(), 0])

    @staticmethod
    def start():
        """A server that announces fast data access, so that the C++ client
        may bind a table as a parameter."""
        server = harness.TestServer(lifetime=7200.0).start()
        server.set(connect_options={"31": [28, True]})
        return server

    def take(self):
        entry = self.free.get()
        if entry[1] >= SESSIONS_PER_SERVER:
            entry[0].stop()
            entry[:] = [self.start(), 0]
        entry[1] += 1
        return entry

    def give_back(self, entry):
        self.free.put(entry)

    def stop(self):
        while not self.free.empty():
            self.free.get()[0].stop()


class Outcome:
    def __init__(self, seed, client, plan, failure, output, errors, seconds, expected_values):
        self.seed = seed
        self.client = client
        self.plan = plan
        self.output = output
        self.errors = errors
        self.seconds = seconds
        self.unexpected = [line for line in output.splitlines() if line.startswith("UNEXPECTED")]
        self.steps = client.steps(output)
        self.judged = failure is None and plan.unchecked is None
        self.wrong = wrong_values(client.values(output), expected_values) if self.judged else None
        if failure is None and self.wrong:
            failure = "wrong values"
        self.failure = failure          # None, or why the session failed

    def record(self):
        return {"seed": self.seed, "client": self.client.name, "failure": self.failure,
                "kind": self.plan.kind,
                "target": self.plan.target, "change": self.plan.done, "replies": self.plan.replies,
                "connections": self.plan.connections, "seconds": round(self.seconds, 2),
                "unexpected": self.unexpected,
                "steps": self.steps, "judged": self.judged, "unchecked": self.plan.unchecked,
                "wrong": self.wrong,
                "report": _report(self.errors) if self.failure else None}


def _report(errors):
    """The part of the client's standard error that tells what went wrong."""
    lines = errors.splitlines()
    for i, line in enumerate(lines):
        if SANITIZER_MARKS.search(line) or line.startswith("Fatal Python error"):
            return "\n".join(lines[max(0, i - 2):i + REPORT_LINES])
    return "\n".join(lines[-REPORT_LINES:])


def run_session(client, server, plan, tag, timeout):
    """Runs the client's session through a proxy with `plan`;
    (failure or None, stdout, stderr, seconds, exit status)."""
    proxy = Proxy(server.ports[0], plan)
    command, env = client.command("127.0.0.1:%d" % proxy.port, server, tag)
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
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
        elif process.returncode not in client.own_statuses:
            failure = "exit status %d" % process.returncode
    if plan.error:
        failure = "proxy fault: " + plan.error.strip().splitlines()[-1]
        errors += "\n" + plan.error
    return failure, output, errors, seconds, process.returncode


def plan_for(seed, replies):
    rng = random.Random(seed)
    return Plan(target=rng.randrange(replies), kind=mutations.draw_kind(rng), rng=rng)


CPP_EVERY = 8   # with both clients, the C++ program's share of the seeds


# Seeds whose change once ended in a fault: every slice runs them again.
REGRESSION_SEEDS = (
    262240,  # a failed execution's row read as a success
    504412,  # a LOB output described as another kind of LOB was read as that kind
)


def dated_slice(seeds, count, chosen):
    """count of the seeds, drawn from the day's sweep seed, and the
    regression seeds among them; with both clients the C++ program's seeds
    keep their share (one in CPP_EVERY), so that a day's run takes as long
    as another's."""
    plan = SweepPlan("hostile_replies")
    if len(chosen) == 1:
        drawn = plan.slice(seeds, count)
    else:
        cpp = [seed for seed in seeds if seed % CPP_EVERY == 0]
        python = [seed for seed in seeds if seed % CPP_EVERY != 0]
        cpp_count = min(len(cpp), count // CPP_EVERY)
        drawn = plan.slice(cpp, cpp_count) + plan.slice(python, count - cpp_count)
    given = set(seeds)
    return sorted(set(drawn) | {seed for seed in REGRESSION_SEEDS if seed in given})


def client_for(seed, chosen):
    """The client that runs a seed, of those chosen by --client."""
    if len(chosen) == 1:
        return chosen[0]
    by_name = {client.name: client for client in chosen}
    return by_name["cpp" if seed % CPP_EVERY == 0 else "python"]


BASELINE_ATTEMPTS = 3   # a session without changes that fails a check is tried again


def baseline(client, servers, timeout):
    """The number of replies of the client's session without changes and
    the values it read; the session must succeed. A failed check of the
    program's own (not a sanitizer report, signal or time-out) is shown and
    the session tried again, so that an intermittent fault is seen without
    failing the stage."""
    for attempt in range(1, BASELINE_ATTEMPTS + 1):
        entry = servers.take()
        try:
            plan = Plan()
            failure, output, errors, seconds, status = run_session(client, entry[0], plan,
                                                                   "baseline%d" % attempt, timeout)
        finally:
            servers.give_back(entry)
        if not failure and client.succeeded(output, status):
            break
        if failure or attempt == BASELINE_ATTEMPTS:
            sys.exit("the %s session without changes does not succeed (%s):\n%s\n%s"
                     % (client.name, failure or "exit status %d" % status, output, _report(errors)))
        print("%s session without changes, attempt %d, did not succeed (tried again): %s"
              % (client.name, attempt, "; ".join(client.steps(output))), flush=True)
    values, _ = client.values(output)
    print("%s session without changes: %d replies over %d connection(s), %d values, in %.1f s"
          % (client.name, plan.replies, plan.connections, len(values), seconds), flush=True)
    return plan.replies, values


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="sanitizer build directory")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--seeds", help="A-B or a list A,B,C-D")
    group.add_argument("--seed", type=int, help="one seed, its session shown whole")
    parser.add_argument("--client", choices=("both",) + tuple(clients.CLIENTS), default="both",
                        help="the client that runs the sessions (both: every eighth seed the C++ program)")
    parser.add_argument("--slice", type=int, metavar="N",
                        help="run N of the seeds, drawn from the day's sweep seed")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="sessions at a time")
    parser.add_argument("--timeout", type=float, default=60.0, help="bound of one session (s)")
    parser.add_argument("--log", help="append one JSON line per session to this file")
    args = parser.parse_args(argv[1:])
    seeds = [args.seed] if args.seed is not None else parse_seeds(args.seeds)
    build = os.path.abspath(args.build)
    chosen = clients.make(args.client, build)
    if args.slice is not None and args.seed is None:
        seeds = dated_slice(seeds, args.slice, chosen)
    started = time.monotonic()
    servers = Servers(max(1, min(args.jobs, len(seeds))))
    try:
        used = {client_for(seed, chosen).name for seed in seeds}
        unchanged = {client.name: baseline(client, servers, args.timeout)
                     for client in chosen if client.name in used}
        outcomes = run_all(seeds, chosen, unchanged, servers, args)
    finally:
        servers.stop()
    return summarise(outcomes, time.monotonic() - started)


def run_all(seeds, chosen, unchanged, servers, args):
    def one(seed):
        client = client_for(seed, chosen)
        replies, values = unchanged[client.name]
        plan = plan_for(seed, replies)
        entry = servers.take()
        try:
            result = run_session(client, entry[0], plan, "s%d" % seed, args.timeout)
        finally:
            servers.give_back(entry)
        return Outcome(seed, client, plan, *result[:4], values)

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
        print("seed %d (%s): reply %d, %s: %s" % (outcome.seed, outcome.client.name, plan.target,
                                                  plan.kind, change))
        print(outcome.output, end="")
        if outcome.failure:
            print(outcome.errors, end="")
    if outcome.wrong:
        print("FAILED seed %d (%s client, wrong values): reply %d, %s: %s\n  value %d read: %s\n"
              "  expected: %s\n  steps done: %s" % (
                  outcome.seed, outcome.client.name, plan.target, plan.kind, change,
                  outcome.wrong["line"], outcome.wrong["read"], outcome.wrong["expected"],
                  "; ".join(outcome.steps) or "none"), flush=True)
    elif outcome.failure:
        print("FAILED seed %d (%s client, %s): reply %d, %s: %s\n  steps done: %s\n%s" % (
            outcome.seed, outcome.client.name, outcome.failure, plan.target, plan.kind, change,
            "; ".join(outcome.steps) or "none", _report(outcome.errors)), flush=True)
        print("  repeat: hostile_replies.py --build BUILD --client %s --seed %d"
              % (outcome.client.name, outcome.seed), flush=True)
    for line in outcome.unexpected:
        print("seed %d (not a failure): %s" % (outcome.seed, line), flush=True)


def summarise(outcomes, seconds):
    failed = [o for o in outcomes if o.failure]
    changed = sum(1 for o in outcomes if o.plan.done)
    unexpected = sum(1 for o in outcomes if o.unexpected)
    judged = sum(1 for o in outcomes if o.plan.done and o.judged)
    print("hostile replies: %d sessions in %.0f s, %d with a reply changed (%d of them with values "
          "judged), %d with an exception outside the module's errors"
          % (len(outcomes), seconds, changed, judged, unexpected))
    if failed:
        print("failed seeds: %s" % ",".join(str(o.seed) for o in failed))
    print("%d passed, %d failed" % (len(outcomes) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
