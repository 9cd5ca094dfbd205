#!/usr/bin/python3
"""The locale call check on small builds: a Ninja build compiles one C
source into an archive and a shared library made of it, and the check reads
their symbols and the dependency log as it reads the project's."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_locale_calls.py")

# The C-locale scope of the runtime, under the names the check knows.
SCOPE_HEADER = """#include <locale.h>
typedef struct { locale_t c; locale_t previous; } CrtCLocaleScope;
static inline CrtCLocaleScope crt_clocale_enter(void)
{
    CrtCLocaleScope s;
    s.c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    s.previous = uselocale(s.c);
    return s;
}
static inline void crt_clocale_leave(CrtCLocaleScope s) { uselocale(s.previous); freelocale(s.c); }
"""

BUILD = """rule cc
  command = gcc -O0 -fPIC -MD -MF $out.d -c $in -o $out
  depfile = $out.d
  deps = gcc
rule ar
  command = rm -f $out && ar rcs $out $in
rule so
  command = gcc -shared -o $out -Wl,--whole-archive $in -Wl,--no-whole-archive
build CMakeFiles/fix.dir/fix.c.o: cc ../src/fix.c
build libfix.a: ar CMakeFiles/fix.dir/fix.c.o
build libfixshared.so: so libfix.a
"""


def exclusion(routine, function, reason="the reason"):
    return f"Exclusion('fix.c', {routine!r}, {function!r}, {reason!r})"


class LocaleCallCheckTest(unittest.TestCase):
    def run_check(self, body, exclusions=(), units=("libfix.a fix", "libfixshared.so fixshared")):
        """The check's exit code and output on a build of fix.c (the scope
        header, <stdio.h>, <stdlib.h> and <ctype.h> included, then body)."""
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top)
        src, build = os.path.join(top, "src"), os.path.join(top, "build")
        os.makedirs(src)
        os.makedirs(build)
        files = {
            os.path.join(src, "scope.h"): SCOPE_HEADER,
            os.path.join(src, "fix.c"): '#include <ctype.h>\n#include <stdio.h>\n#include <stdlib.h>\n'
                                        '#include "scope.h"\n' + textwrap.dedent(body),
            os.path.join(build, "build.ninja"): BUILD,
            os.path.join(build, "units.txt"): "".join(f"{os.path.join(build, u)}\n" for u in units),
            os.path.join(top, "exclusions.py"): "import collections\n"
                "Exclusion = collections.namedtuple('Exclusion', 'path routine function reason')\n"
                f"EXCLUSIONS = [{', '.join(exclusions)}]\n",
        }
        for path, text in files.items():
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        subprocess.run(["ninja", "-C", build], check=True, capture_output=True)
        done = subprocess.run([sys.executable, CHECK, "--root", src, "--build", build, "--units",
                               os.path.join(build, "units.txt"), "--exclusions",
                               os.path.join(top, "exclusions.py")], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def test_outcomes(self):
        cases = [
            ("a call that follows the locale fails, naming file, line, routine and function",
             "double f(const char* s) { return strtod(s, 0); }\n", (), 1,
             ["fix.c:5: strtod in f follows the application's locale"]),
            ("an exclusion row accepts it",
             "double f(const char* s) { return strtod(s, 0); }\n", (exclusion("strtod", "f"),), 0, []),
            ("a row for another function does not, and is itself refused as naming nothing",
             "double f(const char* s) { return strtod(s, 0); }\n", (exclusion("strtod", "g"),), 1,
             ["fix.c:5: strtod in f follows", "no call of strtod in g of fix.c"]),
            ("a row naming a call that is gone fails",
             "int f(void) { return 1; }\n", (exclusion("strtod", "f"),), 1, ["no call of strtod in f of fix.c"]),
            ("a call inside the C-locale scope passes",
             """\
             double f(const char* s)
             {
                 CrtCLocaleScope scope = crt_clocale_enter();
                 double d = strtod(s, 0);
                 crt_clocale_leave(scope);
                 return d;
             }
             """, (), 0, []),
            ("a call after the scope was left fails",
             """\
             double f(const char* s)
             {
                 CrtCLocaleScope scope = crt_clocale_enter();
                 crt_clocale_leave(scope);
                 return strtod(s, 0);
             }
             """, (), 1, ["fix.c:9: strtod in f follows"]),
            ("a literal format without a conversion the locale changes passes",
             'int f(char* b, int n) { return snprintf(b, 8, "%d|%s", n, "x"); }\n', (), 0, []),
            ("a floating-point conversion fails, and so does grouping",
             'int f(char* b, double d) { return snprintf(b, 8, "%.2f", d); }\n'
             'int g(char* b, int n) { return snprintf(b, 8, "%\'d", n); }\n', (), 1,
             ["fix.c:5: snprintf in f follows", "fix.c:6: snprintf in g follows"]),
            ("a format of a file-local function is judged at each of its calls",
             'static int put(char* b, const char* format, int n) { return snprintf(b, 8, format, n); }\n'
             'int f(char* b) { return put(b, "%d", 1); }\n', (), 0, []),
            ("a character class fails (a table lookup of the locale)",
             "int f(int c) { return isalpha(c); }\n", (), 1, ["fix.c:5: isalpha in f follows"]),
            ("a class that is the same in every locale passes",
             "int f(int c) { return isdigit(c); }\n", (), 0, []),
            ("a call no line shows (behind a macro) fails on the object's symbol",
             "#define READ strtod\ndouble f(const char* s) { return READ(s, 0); }\n", (), 1,
             ["libfix.a:fix.c.o: refers to strtod (strtod), but no line of its sources calls it"]),
        ]
        for name, body, exclusions, rc, expected in cases:
            with self.subTest(name):
                code, output = self.run_check(body, exclusions)
                self.assertEqual(code, rc, output)
                for text in expected:
                    self.assertIn(text, output)

    def test_shared_library_imports_are_accounted_for_by_its_archives(self):
        body = "double f(const char* s) { return strtod(s, 0); }\n"
        # The archive's call accounts for the shared library's import.
        code, output = self.run_check(body, (exclusion("strtod", "f"),))
        self.assertEqual(code, 0, output)
        # Without the archive in the units, nothing does.
        code, output = self.run_check(body, (exclusion("strtod", "f"),), units=("libfixshared.so fixshared",))
        self.assertEqual(code, 1, output)
        self.assertIn("libfixshared.so: refers to strtod (strtod), but no line of its own sources nor of the "
                      "units' archives calls it", output)


if __name__ == "__main__":
    unittest.main()
