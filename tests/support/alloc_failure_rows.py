"""The rows of the allocation failure sweep: every unit test that ctest
registers in a build (its programs and their tests, the Python module's test
modules and their tests), and the exclusions, each with its reason.

A row is one registered program (with the environment ctest gives it) or
one test module of the Python module; its tests are what the program's
--gtest_list_tests or unittest's discovery list."""

import fnmatch
import json
import os
import re
import subprocess
import sys

# Registered tests that are not swept, by ctest name or by "row/test"
# (shell patterns), with the reason.
EXCLUDED = {
    # Checks of sources, symbols and documents: no library code runs.
    "libkeldor_exports_public_api_only": "checks the symbol table of libkeldor.so; runs no library code",
    "impl_include_order": "checks the include lines of the sources; runs no library code",
    "impl_include_order_check_rules": "tests the include order checker, a Python script",
    "impl_field_access": "checks the class declarations of the sources; runs no library code",
    "impl_field_access_rules": "tests the field access checker, a Python script",
    "memlib_calls_no_c_library_routine": "checks the undefined symbols of the memory routines; runs no code",
    "typecode_tables_agree": "compares a printed constant table with the test server's; allocates nothing of the library",
    # This sweep: its completeness check and its slices.
    "alloc_failure_sweep_*": "the allocation failure sweep itself",
    # Sweeps of their own that steer the failing heap themselves.
    "keldorimpl_heap_failure_sweep_test": "steers the failing heap itself (its own sweep of the handle calls)",
    "authentication_gss_alloc_failure_test": "steers the failing heap itself (its own sweep of the GSS binding)",
    "dirodiru_alloc_failure": "steers the failing heap itself (its own sweep of the module's entry points)",
    "crypto_provider_alloc_failure_test": "fails each allocation of the providers through their allocator in turn and "
                                          "compares the answer with that failure's; a second failure from the heap "
                                          "changes the answer it expects",
    "securestore_alloc_failure_test": "fails each allocation of the store's engine in turn through the engine's own "
                                      "counter and expects that failure's answer; a second failure from the heap "
                                      "changes the answer it expects",
    # GoogleTest's death tests run the code under test in a child process;
    # the parent, which the sweep would fail, only watches it die.
    "*/*DeathTest.*": "the code under test runs in the death test's child, which the sweep does not fail",
}


# Tests that every slice sweeps at every point: each the regression test of
# a fault that the sweep found, at the point where it was found.
FIXED = [
    {"row": "crt_thr_test", "test": "ThrThreads.CreateWaitAndExitCodes",
     "fault": "a thread created while its table entry could not be allocated ran on after the call failed"},
    {"row": "keldorimpl_trace_test", "test": "TraceFileTest.WrapsAtTheMaximumSizeIntoOneArchive",
     "fault": "the trace file's name left its work buffer behind when the name found no memory for its text"},
    {"row": "dirodiru_module/zovarod_connection_test",
     "test": "ConnectionMethodsTest.test_setclientinfo_values_reach_the_server",
     "fault": "setclientinfo answered None when the value found no memory and was never stored"},
    {"row": "securestore_lock_test", "test": "Lock.LeftPerProcessLockFilesAreRemoved",
     "fault": "the lock file stayed open when flushing its directory after the removal found no memory"},
    {"row": "securestore_engine_test", "test": "Engine.EncryptedPayloadSizesFollowTheBlockRule",
     "fault": "the data file stayed open when the walk before an append found no memory for the record positions"},
    # The foundation library, the OS layer, the C runtime and the encodings.
    {"row": "ubx_import_test", "test": "AuxVector.FoundAfterTheEnvironmentMoved",
     "fault": "the auxiliary vector was taken from the zero that a variable removed in place leaves after the "
              "environment (the sweep's mode removes LD_PRELOAD before the tests run)"},
    {"row": "grundix_assert_test", "test": "GrundixAssert.ConditionAttachedUnlessEmpty",
     "fault": "the test read the first message of an exception that had no memory for any"},
    {"row": "ubx_fstream_test", "test": "FilebufTest.PseudoFileAndPipeAreRead",
     "fault": "the test read the last character of an empty text, and left its writer thread unjoined"},
    {"row": "ubx_collate_test", "test": "NamedCollate.FollowsTheLocalesRules",
     "fault": "the test left its C library locale object when a facet found no memory"},
    {"row": "ubx_facets_byname_test", "test": "NamedCtype.WideClassesAndCaseOfTheLocale",
     "fault": "the test left its C library locale object when a facet found no memory"},
    {"row": "ubx_time_byname_test", "test": "NamedTimeTables.ByNameHoldTheCLibraryNamesAndFormats",
     "fault": "the test left its C library locale object when the tables found no memory"},
    {"row": "grundix_file_access_test", "test": "Scratch.AWritingOpenIsRefusedWhileAnotherProcessHoldsTheLock",
     "fault": "the lock holder's pipes stayed open when its text found no memory after they were made"},
    {"row": "ubx_locale_catalog_test", "test": "LocaleCatalog.SharesOneHandlePerNameAndDestroysItWithTheLastUser",
     "fault": "a first acquire whose entry found no memory left the category's empty table behind"},
    {"row": "ubx_locale_catalog_test", "test": "LocaleCatalog.ReleaseFindsAHandleWhoseRecordedNameDiffers",
     "fault": "a release made a key string, which could fail, and the test kept its handles when it ended early"},
    {"row": "crt_nlsui_test", "test": "NlsuiFiles.FileCallsTakeUtf16Paths",
     "fault": "the test stayed in a directory it removed when the working directory's text found no memory"},
    {"row": "crt_nlsui_test", "test": "Nlsui.BoundedPrintf",
     "fault": "a bounded UTF-16 printf whose conversion found no memory answered the shorter text as a success"},
]


def fixed(row, test):
    return any(rule["row"] == row and rule["test"] == test for rule in FIXED)


# Findings known and not mended: tests/support/alloc_failure_open.txt lists
# them, one a line: row, test (a shell pattern: * for every test of the
# row), kind of finding, and what is wrong. A run prints a finding of such a
# line as OPEN and does not fail on it; another kind of finding in the same
# test still fails.
OPEN_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "alloc_failure_open.txt")


def known_open(known, row, test, kind):
    """Whether a finding of this kind in this test is a known open one."""
    return any(r == row and k == kind and matches(t, test) for r, t, k in known)


def open_findings(path=OPEN_FILE):
    """{(row, test, kind): what is wrong} of the known findings."""
    known = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                row, test, kind, what = line.split(None, 3)
                known[(row, test, kind)] = what
    return known


# Failing runs whose wrong-looking answer is the documented answer of the
# interface to a shortage, which the test's assertions cannot tell from
# another. A wrong answer of a run in a test of `rows` (a pattern or a tuple
# of them) whose failed request was asked for inside the function `stack`
# (when given) and whose first failure's text matches `text` (when given) is
# booked as documented, for `reason`, and not found.
DOCUMENTED = [
    {"rows": ("ubx_*", "grundix_*"), "stack": "ubxc::exception::",
     "reason": "an exception of the foundation library that has no memory for its data, a message or an argument "
               "keeps its type, loses that part and states the loss in its printed form"},
    {"rows": ("ubx_*", "grundix_*"), "stack": "ubxc::bad_alloc::build_",
     "reason": "a shortage exception that has no memory for its data or an argument keeps its type and loses that "
               "part, as every exception of the foundation library does"},
    {"rows": "ubx_*", "stack": "ubxc::basic_filebuf<char>::allocate_buffers_",
     "reason": "a file buffer that finds no memory for its buffers answers end of file, as its switch to input or "
               "output mode does for every failure"},
    {"rows": ("ubx_*", "grundix_*"), "stack": "ubxc::message_node::new_param",
     "reason": "an exception of the foundation library that has no memory for an argument leaves it out and states "
               "the loss in its printed form"},
    {"rows": "ubx_*", "stack": "ubxc::impl::underFailureRule",
     "reason": "a stream whose buffer finds no memory marks itself bad and keeps what it had written, under the "
               "foundation library's failure rule"},
    {"rows": "*printer*", "stack": "ubxc::impl::underFailureRule",
     "reason": "a printer of trace text writes to a stream, which marks itself bad and keeps what it had written "
               "when its buffer finds no memory: the trace text is shorter"},
    {"rows": "dirodiru_module/*", "stack": "::cancel(", "text": "False is not true",
     "reason": "the module's cancel() answers False when the cancel was not accepted, whatever the cause, and never "
               "raises: a cancel whose request found no memory answers False"},
    {"rows": "*", "stack": "KELDOR::Connection::reconnect(",
     "reason": "a reconnect after a lost session that finds no memory is a failed reconnect: the request fails with "
               "the communication error that lost the session (connection down), as for any reconnect that fails"},
    {"rows": "*", "stack": "KELDOR::Connection::getOrOpenConnection(",
     "reason": "a session to a statement's volume that cannot be opened leaves the statement on the primary session: "
               "the route changes, the statement's result does not (the tests of the route see the other route)"},
    {"rows": "keldorimpl_*", "stack": "ubxc::exception::exception(", "text": r"Unknown error \(no message\)",
     "reason": "a runtime error built from an exception that had no memory for its message reads 99999 "
               "\"Unknown error (no message)\""},
    # The foundation library, the OS layer, the C runtime and the encodings.
    {"rows": "ubx_locale_catalog_test", "stack": "countedTransform<", "text": "18446744073709551615",
     "reason": "a counted transform of the locale binding that has no memory for its copy of the text answers all "
               "ones, and sets nothing else"},
    {"rows": "crt_thr_test", "stack": "ensure_key", "text": "first use creates the key",
     "reason": "ThrKeyVarGet answers null, as for a key without a value, when the key it creates on first use finds "
               "no memory, and leaves the key variable unset"},
    {"rows": "ubx_ios_test", "stack": "allocate_words_",
     "reason": "a stream whose word slots cannot grow adds badbit and hands out its zeroed fallback slot, leaving "
               "its slots and their count unchanged: the index's value and the slot count are not the asked ones"},
]


def documented(row, finding):
    """The reason why a finding is the documented answer, or None."""
    if finding["kind"] != "wrong_answer":
        return None
    for rule in DOCUMENTED:
        patterns = rule["rows"] if isinstance(rule["rows"], tuple) else (rule["rows"],)
        if not any(matches(pattern, row) for pattern in patterns):
            continue
        if rule.get("stack") and not any(rule["stack"] in frame for frame in finding.get("stack", [])):
            continue
        if rule.get("text") and not re.search(rule["text"], finding.get("detail", "")):
            continue
        return rule["reason"]
    return None


def matches(pattern, name):
    return fnmatch.fnmatchcase(name, pattern)


def exclusion_of(name):
    for pattern in EXCLUDED:
        if matches(pattern, name):
            return pattern
    return None


class Row:
    excluded_by = None

    def __init__(self):
        # The test-level exclusions that took a test of this row.
        self.tests_excluded_by = set()

    @property
    def excluded(self):
        return self.excluded_by is not None

    def keep(self, test):
        pattern = exclusion_of(self.name + "/" + test)
        if pattern is not None:
            self.tests_excluded_by.add(pattern)
        return pattern is None


class GTestRow(Row):
    """A test program that ctest registers, with its environment."""

    def __init__(self, name, command, environment, cwd):
        super().__init__()
        self.name = name
        self.program = command[0]
        self.arguments = command[1:]
        self.environment = environment
        self.cwd = cwd
        self.excluded_by = exclusion_of(name)
        self._listing = None

    def _list(self):
        if self._listing is None:
            env = dict(os.environ)
            env.update(self.environment)
            env["KELDOR_ALLOC_FAILURE_PROBE"] = "1"
            env.setdefault("ASAN_OPTIONS", "")
            env["ASAN_OPTIONS"] += ":detect_leaks=0:verify_asan_link_order=0"
            result = subprocess.run([self.program] + self.arguments + ["--gtest_list_tests"], env=env, cwd=self.cwd,
                                    capture_output=True, text=True)
            self._listing = result.stdout
        return self._listing

    def tests(self):
        names, suite = [], None
        for line in self._list().splitlines():
            text = line.split("#")[0].rstrip()
            if not text or text.startswith("keldor-alloc-failure-mode") or text.startswith("Running main"):
                continue
            if not line.startswith(" "):
                suite = text
            elif suite is not None:
                name = suite + text.strip()
                if "DISABLED_" not in name and self.keep(name):
                    names.append(name)
        return names

    def check(self):
        listing = self._list()
        if "keldor-alloc-failure-mode" not in listing:
            return "%s: the program does not carry the allocation failure mode (link it through keldor_test)" % self.name
        if not self.tests():
            return "%s: the program lists no test" % self.name
        return None

    def command(self, test):
        return [self.program, "--gtest_filter=" + test, "--gtest_repeat=-1"], self.cwd


class PythonRow(Row):
    """One test module of the Python module, run by alloc_failure_unittest.py."""

    def __init__(self, name, directory, module, environment, source_root):
        super().__init__()
        self.name = name
        self.directory = directory
        self.module = module
        self.environment = environment
        self.runner = os.path.join(source_root, "tests", "support", "alloc_failure_unittest.py")
        self.excluded_by = exclusion_of(name)
        self._names = None

    def tests(self):
        if self._names is None:
            env = dict(os.environ)
            env.update(self.environment)
            result = subprocess.run([sys.executable, self.runner, "--list", self.module], env=env, cwd=self.directory,
                                    capture_output=True, text=True)
            self._names = [n for n in result.stdout.split() if self.keep(n)]
        return self._names

    def check(self):
        if not self.tests():
            return "%s: the test module lists no test" % self.name
        return None

    def command(self, test):
        return [sys.executable, self.runner, self.module, test], self.directory


def ctest_tests(build):
    result = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", "-L", "unit"], capture_output=True,
                            text=True, check=True)
    return json.loads(result.stdout)["tests"]


def properties_of(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def environment_of(properties):
    environment = {}
    for entry in properties.get("ENVIRONMENT", []):
        key, _, value = entry.partition("=")
        environment[key] = value
    for entry in properties.get("ENVIRONMENT_MODIFICATION", []):
        key, _, rest = entry.partition("=")
        operation, _, value = rest.partition(":")
        if operation == "string_append":
            environment[key] = environment.get(key, os.environ.get(key, "")) + value
        elif operation == "set":
            environment[key] = value
    return environment


def is_program(command, build):
    return bool(command) and command[0].startswith(build) and os.access(command[0], os.X_OK)


def registered_rows(build):
    """One row per unit test that ctest registers; a program registered once
    per test case (testsupport_test, ...) is one row."""
    rows, seen = [], {}
    for test in ctest_tests(build):
        properties = properties_of(test)
        command = test.get("command", [])
        cwd = properties.get("WORKING_DIRECTORY", build)
        environment = environment_of(properties)
        if is_program(command, build):
            key = (command[0], tuple(sorted(environment.items())))
            if key in seen:
                continue
            name = test["name"] if not any(a.startswith("--gtest_filter") for a in command[1:]) else os.path.basename(command[0])
            row = GTestRow(name, [command[0]], environment, cwd)
            seen[key] = row
            rows.append(row)
        elif not ("unittest" in command and "discover" in command):
            # Discovered Python tests are rows of python_rows.
            rows.append(OtherRow(test["name"], command))
    return rows


class OtherRow(Row):
    """A registered test that is neither a test program nor the module's
    tests: swept only if some kind of row takes it, which none does."""

    def __init__(self, name, command):
        super().__init__()
        self.name = name
        self.command = command
        self.excluded_by = exclusion_of(name)
        self.module_tests = None

    def tests(self):
        return []

    def check(self):
        return "%s: registered test of no known kind (%s): sweep it or exclude it with a reason" % (
            self.name, " ".join(os.path.basename(c) for c in self.command[:3]))


def python_rows(build, source_root):
    """The test modules of the Python module's ctest (dirodiru_module), found
    as its own unittest discovery finds them; the ctest itself is swept
    through them."""
    rows = []
    for test in ctest_tests(build):
        command = test.get("command", [])
        if "unittest" not in command or "discover" not in command:
            continue
        properties = properties_of(test)
        directory = command[command.index("-s") + 1]
        pattern = command[command.index("-p") + 1]
        environment = environment_of(properties)
        for file in sorted(os.listdir(directory)):
            if fnmatch.fnmatch(file, pattern):
                module = file[:-3]
                rows.append(PythonRow("%s/%s" % (test["name"], module), directory, module, environment, source_root))
    return rows
