"""The store after a writer or a key conversion that ended half-way, seen
from the outside: the engine's test driver is killed at each file system
call of a put and of a conversion (strace fault injection) and stopped by a
file size limit. After each fault every value that was acknowledged reads
back (the interrupted put's key as its old or its new value), the next put
and conversion succeed once a left lock file is old, only the data and key
files are left, and the independent reader (store_format.py) reads every
value under the last key. Also: an encrypted put's clock calibration keeps
no other writer out."""

import json
import os
import re
import resource
import shutil
import signal
import subprocess
import time

import store_format as sf
from store_tool import KEYS, StoreCase, put_call

STRACE = shutil.which("strace")
# The calls at which a store call is killed: every opening of a file and
# every call that changes what lies on disk. A kill before a call that only
# reads leaves the files as a kill before the next of these calls does.
KILL_CALLS = ("openat", "write", "pwrite64", "ftruncate", "fsync", "fdatasync", "rename", "link", "unlink",
              "fchmod")
# The driver's marker calls around the store's calls (kastelfs_tool.cpp).
BEGIN = "kastelfs_tool: store calls begin"
END = "kastelfs_tool: store calls end"
TRACE_LINE = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)$")

OLD_KEY = bytes(range(1, 25))
NEW_KEY = bytes(range(31, 55))
LATER_KEY = bytes(range(61, 85))
STABLE = {
    "E/STABLE": (b"stable secret", False, False),
    "P/STABLE": (b"stable plain", True, False),
    "B/STABLE": (b"\x00\x01\x02", False, True),
    "L/STABLE": (b"l" * 6000, True, False),
}
# Written by the independent writer under the default key.
DEFAULT_KEYED = ("D/DEFAULT", b"under the default key")
CHANGING = {"E/X": (b"old secret", b"new secret", False), "P/X": (b"old plain", b"new plain", True)}
OPERATIONS = {
    "plain put": (put_call("P/X", CHANGING["P/X"][1], plaintext=True), "P/X"),
    "encrypted put": (put_call("E/X", CHANGING["E/X"][1]), "E/X"),
    "conversion": (("convert", NEW_KEY.hex()), None),
}
AFTER = ("Z/AFTER", b"after the fault")


class AfterAFault(StoreCase):
    def setUp(self):
        super().setUp()
        self.assertIsNotNone(STRACE, "strace is not installed (scripts/install-deps.sh installs it)")
        self.write("KEY", sf.key_file(OLD_KEY))
        calls = [put_call("E/X", b"older secret")]
        calls += [put_call(key, value, plaintext, binary) for key, (value, plaintext, binary) in STABLE.items()]
        calls += [put_call(key, old, plaintext) for key, (old, _, plaintext) in CHANGING.items()]
        for outcome in self.calls(*calls):
            self.assertEqual(outcome["rc"], 0, outcome["text"])
        with open(self.path("DAT"), "ab") as f:
            f.write(sf.build_record(KEYS, bytes(24), DEFAULT_KEYED[0], DEFAULT_KEYED[1], False, False))
        self.baseline = self.dir
        self.run_dir = os.path.join(self.tmp.name, "run")

    def fresh_store(self):
        """A copy of the baseline store at the same path for every run."""
        shutil.rmtree(self.run_dir, ignore_errors=True)
        shutil.copytree(self.baseline, self.run_dir)
        return self.run_dir

    def acknowledged(self):
        values = {key: value for key, (value, _, _) in STABLE.items()}
        values.update({key: old for key, (old, _, _) in CHANGING.items()})
        values[DEFAULT_KEYED[0]] = DEFAULT_KEYED[1]
        return values

    def check_after_fault(self, directory, changing_key):
        """The checks after a fault of a call that changed changing_key (or
        none): values, the next put and conversion, the files left."""
        expected = self.acknowledged()
        keys = sorted(expected)
        seen = self.calls(*[("get", key) for key in keys], ("list",), directory=directory)
        for key, got in zip(keys, seen):
            self.assertEqual(got["rc"], 0, "%s: %s" % (key, got["text"]))
            value = bytes.fromhex(got["value"])
            if key == changing_key:
                self.assertIn(value, (expected[key], CHANGING[key][1]), key)
                expected[key] = value
            else:
                self.assertEqual(value, expected[key], key)
        listing = seen[-1]
        self.assertEqual(listing["rc"], 0, listing["text"])
        self.assertEqual({line[0] for line in listing["lines"]}, set(keys))

        lock = self.path("LCK", directory)
        if os.path.exists(lock):  # left by the killed call: old enough to be taken over
            left = time.time() - 11 * 60
            os.utime(lock, (left, left))
        after = self.calls(put_call(*AFTER), ("convert", LATER_KEY.hex()), *[("get", key) for key in keys],
                           directory=directory)
        self.assertEqual(after[0]["rc"], 0, after[0]["text"])
        self.assertEqual(after[1]["rc"], 0, after[1]["text"])
        for key, got in zip(keys, after[2:]):
            self.assertEqual((got["rc"], bytes.fromhex(got.get("value", ""))), (0, expected[key]), key)
        self.assertEqual(sorted(os.listdir(directory)), ["KVLT_ZRN.DAT", "KVLT_ZRN.KEY"])

        with open(self.path("KEY", directory), "rb") as f:
            self.assertEqual(f.read()[12:36], LATER_KEY)
        expected[AFTER[0]] = AFTER[1]
        records = sf.parse_records(self.data(directory))
        self.assertEqual(sorted(r.key for r in records), sorted(expected))
        for record in records:
            self.assertFalse(record.deleted, record.key)
            self.assertEqual(sf.read_value(KEYS, LATER_KEY, record), expected[record.key], record.key)

    # ---- kills at each file system call ----

    def kill_points(self, call):
        """(system call, its invocation number, its trace line) for every
        call of KILL_CALLS between the driver's markers, from a traced run."""
        trace = os.path.join(self.tmp.name, "trace")
        subprocess.run([STRACE, "-f", "-qq", "-o", trace, "-e", "trace=access," + ",".join(KILL_CALLS)]
                       + self.command(call, directory=self.fresh_store()), env=self.env, check=True,
                       capture_output=True)
        counts = {name: 0 for name in KILL_CALLS}
        points, inside = [], False
        with open(trace) as f:
            for line in f:
                match = TRACE_LINE.match(line)
                if match is None:
                    continue
                name, rest = match.groups()
                if name == "access":
                    inside = inside or BEGIN in rest
                    if END in rest:
                        break
                    continue
                counts[name] += 1
                if inside:
                    points.append((name, counts[name], line.strip()))
        return points

    def kill_at(self, call, name, number):
        """Runs call, killed on entering the number-th call of name."""
        trace = os.path.join(self.tmp.name, "killed")
        run = subprocess.run([STRACE, "-f", "-qq", "-o", trace, "-e", "trace=" + name,
                              "-e", "inject=%s:signal=KILL:when=%d" % (name, number)]
                             + self.command(call, directory=self.fresh_store()), env=self.env, capture_output=True,
                             text=True)
        self.assertEqual(run.stdout, "", "the call ended before its kill point")
        with open(trace) as f:
            traced = [line for line in f if TRACE_LINE.match(line)]
        self.assertEqual(len(traced), number, "the kill came at another call")
        return self.run_dir

    def kill_at_each_call(self, operation):
        call, changing_key = OPERATIONS[operation]
        points = self.kill_points(call)
        self.assertGreater(len(points), 5)
        for name, number, line in points:
            with self.subTest(operation=operation, killed_at=line):
                self.check_after_fault(self.kill_at(call, name, number), changing_key)
        return len(points)

    def test_a_plain_put_killed_at_each_file_system_call(self):
        self.record_points("plain put", self.kill_at_each_call("plain put"))

    def test_an_encrypted_put_killed_at_each_file_system_call(self):
        self.record_points("encrypted put", self.kill_at_each_call("encrypted put"))

    def test_a_conversion_killed_at_each_file_system_call(self):
        self.record_points("conversion", self.kill_at_each_call("conversion"))

    def record_points(self, operation, count):
        print("\n%s: %d kill points" % (operation, count), end=" ", flush=True)

    # ---- a file size limit ----

    def test_a_file_size_limit_stops_puts_and_conversions(self):
        size = len(self.data())
        cases = [
            ("plain put", size + 100),  # the append is cut inside the record
            ("plain put", size),         # no byte of it fits
            ("encrypted put", size + 100),
            ("conversion", size // 2),   # the data file's backup is cut
        ]
        for operation, limit in cases:
            call, changing_key = OPERATIONS[operation]
            for disposition in (signal.SIG_DFL, signal.SIG_IGN):
                with self.subTest(operation=operation, limit=limit, sigxfsz=disposition.name):
                    directory = self.fresh_store()
                    before = {name: open(os.path.join(directory, name), "rb").read() for name in os.listdir(directory)}

                    def limited(limit=limit, disposition=disposition):
                        signal.signal(signal.SIGXFSZ, disposition)
                        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                    run = subprocess.run(self.command(call, directory=directory), env=self.env, capture_output=True,
                                         text=True, preexec_fn=limited)
                    if disposition == signal.SIG_DFL:
                        self.assertEqual(run.returncode, -signal.SIGXFSZ, run.stdout)
                    else:
                        # Refused with -3, the files as they were.
                        self.assertEqual(json.loads(run.stdout)["rc"], -3, run.stdout)
                        after = {name: open(os.path.join(directory, name), "rb").read()
                                 for name in os.listdir(directory)}
                        self.assertEqual(after, before)
                    self.check_after_fault(directory, changing_key)


class Calibration(StoreCase):
    def test_the_clock_calibration_keeps_no_writer_out(self):
        # The first encrypted value of a process waits for the random
        # generator's clock calibration (about 0.6 s); a plain put from
        # another process 0.15 s later finds the store free.
        self.assertEqual(self.put("C/FIRST", b"v", plaintext=True)["rc"], 0)
        encrypted = subprocess.Popen(self.command(put_call("C/ENCRYPTED", b"secret"), preset_clock=False),
                                     env=self.env, stdout=subprocess.PIPE, text=True)
        time.sleep(0.15)
        plain = self.put("C/PLAIN", b"plain", plaintext=True)
        still_calibrating = encrypted.poll() is None
        out, _ = encrypted.communicate(timeout=120)
        self.assertTrue(still_calibrating, "the encrypted put ended before the plain one began")
        self.assertEqual(plain["rc"], 0, plain["text"])
        self.assertEqual(json.loads(out)["rc"], 0, out)
        self.assertEqual(bytes.fromhex(self.tool("get", "C/ENCRYPTED")["value"]), b"secret")
