"""Which sites of a test's heap requests are test code (the test, its
fixtures, the test kit, GoogleTest), for the allocation failure sweep: the
failing heap leaves their requests alone, so that only the library's
requests are numbered and failed.

A site is an object path and an offset into it (a return address); a
request from an allocator's own functions is sited at their caller, which
asked for it (on_behalf_ranges). Sites in libkeldor.so are the library's. A
site in a test program is decided by the innermost frame of its inlining
chain that is GoogleTest's (test code: its functions, whose names may come
after a return type, and its headers) or lies outside the system headers
(test code when it is a source of the tests, the kit or a layer's test
support, else the library's); a chain of system headers alone is the
library's, one without line tables GoogleTest's. llvm-symbolizer
reads the chains; answers are kept for the whole sweep."""

import os
import re
import subprocess
import threading

# Sources that are test code: the tests beside the code, the test-support
# headers of a layer, the kit and the stand-ins under tests/, the fake GSS
# library, and the generators of cases and models of the tests' sweeps
# (*_grammar.hpp).
TEST_SOURCE = re.compile(r"_test\.cpp$|[Tt]esting\.(hpp|cpp)$|Bed\.hpp$|_grammar\.hpp$|/tests/|/testlib/")
# GoogleTest's headers, whose templates the tests instantiate: test code.
GOOGLETEST_HEADERS = "/usr/include/gtest/"
# The functions that ask for memory on behalf of their callers, by their
# mangled names: those of an allocator (the foundation library's allocator
# interface, its malloc allocator and the others derived from it, the kit's
# fault allocator), the helpers that allocate an object and construct it,
# the forms of operator new, and the standard library's templates compiled
# into a program.
ON_BEHALF = re.compile(r"llocator\w*?\d+(allocate|realloc)|12construct_in|11constructIn|13createCounted|^_Zn[wa]|"
                       r"^_Z(N[KVRO]*)?(St|9__gnu_cxx)")
# The sources of such helpers when the compiler inlined them: a frame of
# them in an inlining chain is passed over for its caller's.
ON_BEHALF_SOURCE = re.compile(r"/ubx/base/construct_in\.hpp$|/Crypto/Common/AllocatedObject\.hpp$|"
                              r"/ubx/impl/memory\.hpp$|/ubx/base/new\.hpp$")


# A frame of a leak report: "#3 0x... in function file:line:column".
LEAK_FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ in (.*?) (/\S+?):\d+(:\d+)?$")
# Frames of a leak report that are the heap's or an allocator's, not the
# code that asked.
HEAP_FRAME = re.compile(r"FailingHeap\.cpp|sanitizer|/ubx/impl/memory\.cpp|/ubx/base/impl/import\.cpp|"
                        r"/ubx/base/memory\.hpp|/ubx/impl/memory\.hpp|FaultAllocator\.cpp")


def leaks_only_of_tests(report):
    """Whether every block of an LSan report was asked for by test code:
    the first frame of each block's stack outside the heap, the allocator
    and the system's sources decides, as for a site."""
    blocks = [block for block in re.split(r"\n(?=(?:Direct|Indirect) leak of)", report) if " leak of " in block]
    if not blocks:
        return False
    for block in blocks:
        owner = None
        for line in block.splitlines()[1:]:
            match = LEAK_FRAME.match(line)
            if not match:
                continue
            function, source = match.group(1), os.path.normpath(match.group(2))
            if function.startswith("testing::") or source.startswith(GOOGLETEST_HEADERS):
                owner = "test"
            elif source.startswith("/usr/") or HEAP_FRAME.search(source) or ON_BEHALF_SOURCE.search(source):
                continue
            else:
                owner = "test" if TEST_SOURCE.search(source) else "library"
            break
        if owner != "test":
            return False
    return True


class SiteClassifier:
    def __init__(self):
        self.known = {}
        self.symbolizers = {}
        # One lock for the tables, one for each program's symboliser.
        self.lock = threading.Lock()
        self.locks = {}

    def is_test_code(self, path, offset):
        if os.path.basename(path).startswith("libkeldor") or "/python/dirodiru" in path:
            return False
        if offset <= 0 or not os.path.isfile(path):
            # No caller found: the harness's own threads or start-up.
            return True
        key = (path, offset)
        with self.lock:
            lock = self.locks.setdefault(path, threading.Lock())
        with lock:
            if key not in self.known:
                self.known[key] = self._classify(path, offset)
            return self.known[key]

    def _classify(self, path, offset):
        with_lines = False
        for function, location in self._frames(path, offset - 1):
            if function.startswith("testing::"):
                return True
            source = location.rsplit(":", 2)[0]
            if not source.startswith("/"):
                continue
            with_lines = True
            # Not only this tree: a shared compiler cache may give objects
            # built in another checkout of it.
            source = os.path.normpath(source)
            if source.startswith(GOOGLETEST_HEADERS):
                return True
            if source.startswith("/usr/") or ON_BEHALF_SOURCE.search(source):
                continue
            return bool(TEST_SOURCE.search(source))
        # Code without line tables is GoogleTest's (the library's own has
        # them); system headers alone are a standard template the library's
        # code instantiated.
        return not with_lines

    def on_behalf_ranges(self, paths, out):
        """Writes the code ranges of the functions of the objects at paths
        that ask for memory on behalf of their callers to the file out, one
        "path begin end" a line."""
        with open(out, "w") as f:
            for path in paths:
                listing = subprocess.run(["nm", "--defined-only", "-S", path], capture_output=True,
                                         text=True).stdout
                for line in listing.splitlines():
                    fields = line.split(None, 3)
                    if len(fields) == 4 and fields[2] in "tTwW" and ON_BEHALF.search(fields[3]):
                        begin = int(fields[0], 16)
                        f.write("%s %d %d\n" % (path, begin, begin + int(fields[1], 16)))

    def _frames(self, path, address):
        """The function and file:line:column of each frame of the inlining
        chain at address, innermost first."""
        symbolizer = self.symbolizers.get(path)
        if symbolizer is None or symbolizer.poll() is not None:
            symbolizer = subprocess.Popen(["llvm-symbolizer", "--obj=" + path, "--inlining"],
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            self.symbolizers[path] = symbolizer
        symbolizer.stdin.write("0x%x\n" % address)
        symbolizer.stdin.flush()
        lines = []
        while True:
            line = symbolizer.stdout.readline()
            if not line or not line.strip():
                break
            lines.append(line.strip())
        # Pairs of a function's name and its location.
        return list(zip(lines[0::2], lines[1::2]))

    def close(self):
        for symbolizer in self.symbolizers.values():
            symbolizer.stdin.close()
            symbolizer.wait()
