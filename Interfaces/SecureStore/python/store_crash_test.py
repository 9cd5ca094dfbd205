"""The store after a writer or a key conversion that ended half-way, seen
from the outside: the engine's test driver is killed at each file system
call of a put and of a conversion (strace fault injection), the next
writer's recovery of a killed conversion is killed in turn, a power cut
ends any of them (power_cut.py builds what it leaves from a trace), an
append is left as zero bytes, and a file size limit stops them. After each fault every value that was acknowledged reads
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

import power_cut as pc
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
# The names whose renaming or removal settles what a conversion left.
SETTLED_NAMES = ("KVLT_ZRN.KEY", "KVLT_ZRN.DAT.new", "KVLT_ZRN.DA_", "KVLT_ZRN.KE_")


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

    def fresh_store(self, start=None):
        """A copy of the baseline store (or of start) at the same path for
        every run."""
        shutil.rmtree(self.run_dir, ignore_errors=True)
        shutil.copytree(start or self.baseline, self.run_dir)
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

        self.age_lock(directory)  # left by the ended call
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

    def kill_points(self, call, start=None):
        """(system call, its invocation number, its trace line) for every
        call of KILL_CALLS between the driver's markers, from a traced run."""
        trace = os.path.join(self.tmp.name, "trace")
        subprocess.run([STRACE, "-f", "-qq", "-o", trace, "-e", "trace=access," + ",".join(KILL_CALLS)]
                       + self.command(call, directory=self.fresh_store(start)), env=self.env, check=True,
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

    def kill_at(self, call, name, number, start=None):
        """Runs call, killed on entering the number-th call of name."""
        trace = os.path.join(self.tmp.name, "killed")
        run = subprocess.run([STRACE, "-f", "-qq", "-o", trace, "-e", "trace=" + name,
                              "-e", "inject=%s:signal=KILL:when=%d" % (name, number)]
                             + self.command(call, directory=self.fresh_store(start)), env=self.env,
                             capture_output=True, text=True)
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

    def record_points(self, operation, count, what="kill points"):
        print("\n%s: %d %s" % (operation, count, what), end=" ", flush=True)

    # ---- a kill of the recovery after a kill of a conversion ----

    def age_lock(self, directory):
        """Makes a lock file that a killed call left old enough to be taken
        over."""
        lock = self.path("LCK", directory)
        if os.path.exists(lock):
            left = time.time() - 11 * 60
            os.utime(lock, (left, left))

    def conversion_remains(self):
        """The stores that a conversion killed at one of its calls leaves
        with backups or temporary files for the next writer to settle, each
        copied to its own directory with its lock file aged."""
        conversion, _ = OPERATIONS["conversion"]
        remains, kinds = [], set()
        for name, number, line in self.kill_points(conversion):
            left = self.kill_at(conversion, name, number)
            # One store of each kind: the same files, each whole or not.
            kind = tuple(sorted((name, os.path.getsize(os.path.join(left, name))) for name in os.listdir(left)
                                if not name.startswith("KVLT_ZRN.LCK")))
            if kind in kinds or not any(name.endswith(("_", ".new")) for name, _ in kind):
                continue
            kinds.add(kind)
            self.age_lock(left)
            kept = os.path.join(self.tmp.name, "remains-%d" % len(remains))
            shutil.copytree(left, kept)
            remains.append((line, kept))
        return remains

    def test_a_recovery_killed_or_cut_after_a_conversion_killed(self):
        # The next writer settles what the conversion left; it is killed at
        # each step that renames or removes a file, or a power cut ends it
        # before it opens the data file, and the writer after it must
        # settle the store all the same.
        call, changing_key = OPERATIONS["plain put"]
        kills = cuts = 0
        for conversion_line, start in self.conversion_remains():
            for name, number, line in self.kill_points(call, start=start):
                if name not in ("rename", "unlink") or not any(n in line for n in SETTLED_NAMES):
                    continue
                with self.subTest(conversion_killed_at=conversion_line, recovery_killed_at=line):
                    self.check_after_fault(self.kill_at(call, name, number, start=start), changing_key)
                kills += 1
            with self.subTest(conversion_killed_at=conversion_line):
                cuts += self.check_power_cuts(call, changing_key, start, until=self.update_begins,
                                              store_files_only=True)
        self.record_points("conversion, then recovery", kills, "kill points")
        self.record_points("conversion, then recovery", cuts, "power-cut states")

    def update_begins(self, line):
        """True for the trace line where a put opens the data file for its
        update, past the recovery."""
        data_file = pc.traced_text(os.path.join(self.run_dir, "KVLT_ZRN.DAT")) + '"'
        return "open" in line and data_file in line and "O_RDWR" in line

    # ---- power cuts ----

    def power_cut_states(self, call, start=None, until=None):
        """The states a power cut during call can leave of the store."""
        directory = self.fresh_store(start)
        files = {}
        for name in os.listdir(directory):
            with open(os.path.join(directory, name), "rb") as f:
                files[name] = f.read()
        trace = os.path.join(self.tmp.name, "power-cut-trace")
        subprocess.run([STRACE, *pc.STRACE_OPTIONS, "-o", trace] + self.command(call, directory=directory),
                       env=self.env, check=True, capture_output=True)
        with open(trace) as f:
            lines = f.readlines()
        return pc.power_cut_states(directory, files, lines, pc.traced_text(BEGIN), pc.traced_text(END), until)

    def store_of(self, state):
        """The state's files in the run directory."""
        shutil.rmtree(self.run_dir, ignore_errors=True)
        os.mkdir(self.run_dir, 0o700)
        for name, content in state.items():
            descriptor = os.open(os.path.join(self.run_dir, name), os.O_WRONLY | os.O_CREAT, 0o600)
            os.write(descriptor, content)
            os.close(descriptor)
        return self.run_dir

    def check_power_cuts(self, call, changing_key, start=None, until=None, store_files_only=False):
        """Checks every state a power cut during call leaves; with
        store_files_only, one state of each that differs in other files
        than the lock files (whose states the puts' power cuts check)."""
        states = self.power_cut_states(call, start, until)
        if store_files_only:
            kinds = {}
            for state in states:
                kind = tuple(sorted(item for item in state.items() if not item[0].startswith("KVLT_ZRN.LCK")))
                kinds.setdefault(kind, state)
            states = list(kinds.values())
        for state in states:
            files = " ".join("%s:%d" % (name, len(content)) for name, content in sorted(state.items()))
            with self.subTest(files=files):
                self.check_after_fault(self.store_of(state), changing_key)
        return len(states)

    def test_a_power_cut_during_a_put(self):
        for operation in ("plain put", "encrypted put"):
            call, changing_key = OPERATIONS[operation]
            self.record_points(operation, self.check_power_cuts(call, changing_key), "power-cut states")

    def test_a_power_cut_during_a_conversion(self):
        call, changing_key = OPERATIONS["conversion"]
        self.record_points("conversion", self.check_power_cuts(call, changing_key), "power-cut states")

    # ---- a tail of zero bytes ----

    def test_a_zero_tail_is_a_torn_tail(self):
        # A file system that persists a file's new size before its data
        # leaves an append as zero bytes: read as the end, cut by the next
        # writer.
        baseline = len(self.data())
        for length in (1, 24, 176, 6176):
            with self.subTest(zero_bytes=length):
                self.check_after_fault(self.with_zero_tail(length), None)
                directory = self.with_zero_tail(length)
                put = self.calls(put_call(*AFTER), directory=directory)[0]
                self.assertEqual(put["rc"], 0, put["text"])
                if length >= 24:
                    self.assertIn("Partial record at file position %d cut off (%d bytes)" % (baseline, length),
                                  put["text"])
                data = self.data(directory)
                last = sf.parse_records(data)[-1]
                self.assertEqual((last.key, last.position, last.position + last.length), (AFTER[0], baseline, len(data)))

    def with_zero_tail(self, length):
        directory = self.fresh_store()
        with open(self.path("DAT", directory), "ab") as f:
            f.write(bytes(length))
        return directory

    # ---- a full disk ----

    def test_a_full_disk_names_its_cause(self):
        # The file system refuses a write with "no space left" (strace
        # fault injection): the call ends with -3 naming that cause, and the
        # store stays as it was.
        cases = [
            ("plain put", "pwrite64", "KVLT_ZRN.DAT>", "EOF at writing record data"),
            ("conversion", "write", "KVLT_ZRN.DA_.new>", "Unable to write the backup"),
            ("conversion", "write", "KVLT_ZRN.DAT.new>", "EOF at writing record data to temporary file"),
            ("conversion", "fsync", "KVLT_ZRN.DAT.new>", "EOF at writing record data to temporary file"),
            ("conversion", "write", "KVLT_ZRN.KEY.new>", "Cannot write new key into key file"),
        ]
        for operation, name, file, text in cases:
            call, changing_key = OPERATIONS[operation]
            with self.subTest(operation=operation, failing=name, file=file):
                number = self.first_call_on(call, name, file)
                directory = self.fresh_store()
                run = subprocess.run([STRACE, "-f", "-qq", "-o", os.path.join(self.tmp.name, "full"), "-e",
                                      "trace=" + name, "-e", "inject=%s:error=ENOSPC:when=%d" % (name, number)]
                                     + self.command(call, directory=directory), env=self.env, check=True,
                                     capture_output=True, text=True)
                outcome = json.loads(run.stdout)
                self.assertEqual(outcome["rc"], -3, outcome["text"])
                self.assertIn(text, outcome["text"])
                self.assertIn(": no space left on the device", outcome["text"])
                self.check_after_fault(directory, changing_key)

    def first_call_on(self, call, name, file):
        """The invocation number of the first system call name of call on a
        file whose path ends in file."""
        trace = os.path.join(self.tmp.name, "calls")
        subprocess.run([STRACE, "-f", "-qq", "-y", "-o", trace, "-e", "trace=access," + name]
                       + self.command(call, directory=self.fresh_store()), env=self.env, check=True,
                       capture_output=True)
        count, inside = 0, False
        with open(trace) as f:
            for line in f:
                match = TRACE_LINE.match(line)
                if match is None:
                    continue
                if match.group(1) == "access":
                    inside = inside or BEGIN in line
                    continue
                count += 1
                if inside and file in line.split(",")[0]:
                    return count
        self.fail("no %s on %s" % (name, file))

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
