"""The clients of the hostile-reply stage, each a program of the sanitizer
build run once per seed: the Python module's session (session.py) and the
C++ handle API's bulk program (demo/api/keldor_api_bulk_demo.cpp, built in
the sanitizer build as hostile_api_client). Each says how it is started,
which exit statuses are outcomes of its own (an error reported, a check
failed), when a session without changes succeeded, and which values a
session read before its first error (for the result oracle).
"""

import os
import subprocess
import sys

PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))
SESSION = os.path.join(HERE, "session.py")
SYMBOLIZER = "/usr/lib/llvm-15/bin/llvm-symbolizer"
# The time-outs end a stalled reply with an error of the library; they are
# long enough that a session without changes holds on a loaded machine (a
# time-out there would end a session early and hide its values).
CONNECT_PROPERTIES = {"COMMUNICATIONTIMEOUT": "10000", "CONNECTTIMEOUT": "10000"}


def values_before_error(output, is_value, is_error):
    """(the value lines of `output` before its first error line, whether an
    error line came)."""
    values = []
    for line in output.splitlines():
        if is_error(line):
            return values, True
        if is_value(line):
            values.append(line)
    return values, False


def sanitizer_environment():
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:abort_on_error=0",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    if os.path.exists(SYMBOLIZER):
        env["ASAN_SYMBOLIZER_PATH"] = SYMBOLIZER
    return env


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


class PythonClient:
    """session.py with the build's dirodiru; exit status 0 when it ran to its
    end, an error of the module being an outcome of the session."""
    name = "python"
    own_statuses = (0,)

    def __init__(self, build):
        self.env = dict(sanitizer_environment(), PYTHONPATH=os.path.join(build, "python"),
                        PYTHONDONTWRITEBYTECODE="1", LD_PRELOAD=sanitizer_runtime(build))

    def command(self, address, server, tag):
        return [PYTHON, SESSION, address, server.user, tag], dict(
            self.env, KELDOR_HOSTILE_PASSWORD=server.password)

    @staticmethod
    def steps(output):
        return [line for line in output.splitlines() if line.startswith("step ")]

    @staticmethod
    def values(output):
        """A step that ends otherwise than "ok" is an error."""
        return values_before_error(
            output, lambda line: line.startswith("value "),
            lambda line: (line.startswith("step ") and not line.endswith(": ok"))
            or line.startswith("UNEXPECTED"))

    def succeeded(self, output, status):
        steps = self.steps(output)
        return status == 0 and len(steps) >= 10 and all(line.endswith(": ok") for line in steps)


class CppClient:
    """hostile_api_client: status 1 when a check failed or the logon was
    refused (the outcome of a changed reply), 0 when every check held."""
    name = "cpp"
    own_statuses = (0, 1)
    # The sanitizers exit with a status of their own, apart from the program's.
    SANITIZER_STATUS = 66

    def __init__(self, build):
        self.program = os.path.join(build, "tests", "hostile", "hostile_api_client")
        if not os.access(self.program, os.X_OK):
            sys.exit("%s is missing: cmake --build %s --target hostile_api_client" % (self.program, build))
        env = sanitizer_environment()
        for variable in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            env[variable] += ":exitcode=%d" % self.SANITIZER_STATUS
        self.env = env

    def command(self, address, server, tag):
        properties = ["%s=%s" % item for item in CONNECT_PROPERTIES.items()]
        return [self.program, address, server.user] + properties, dict(
            self.env, KELDOR_DEMO_PASSWORD=server.password)

    @staticmethod
    def steps(output):
        """The program's sections, and each check that failed."""
        return [line.strip() for line in output.splitlines()
                if line.startswith("-- ") or line.rstrip().endswith("FAILED") or line == "connect failed"]

    @staticmethod
    def values(output):
        """A call that did not return what was wanted is an error, as is a
        refused logon."""
        return values_before_error(
            output, lambda line: line.startswith("  value "),
            lambda line: line.startswith("    returned ") or line == "connect failed")

    def succeeded(self, output, status):
        return status == 0 and "every check held" in output


CLIENTS = {client.name: client for client in (PythonClient, CppClient)}


def make(names, build):
    """The clients named by --client: 'python', 'cpp' or 'both'."""
    wanted = list(CLIENTS) if names == "both" else [names]
    return [CLIENTS[name](build) for name in wanted]
