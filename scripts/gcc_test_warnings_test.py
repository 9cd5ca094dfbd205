#!/usr/bin/python3
"""The batched g++ reading of test sources on small builds: its verdict is
that of reading each source alone, whatever the batches hold."""
import contextlib
import importlib.util
import io
import os
import shutil
import tempfile
import textwrap
import unittest
import unittest.mock

_spec = importlib.util.spec_from_file_location(
    "gcc_test_warnings", os.path.join(os.path.dirname(__file__), "gcc-test-warnings.py"))
reader = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(reader)

RULE = """rule CXX_COMPILER__t_Release
  depfile = $DEP_FILE
  command = /src/cmake/compile-for-diagnostics.sh /usr/bin/g++ $DEFINES $INCLUDES $FLAGS -MD -MT $out -MF $DEP_FILE -o $out -c $in
  description = Building CXX object $out

rule CXX_COMPILER__library_Release
  command = /usr/bin/g++ $DEFINES $INCLUDES $FLAGS -o $out -c $in
"""


class BatchedReadingTest(unittest.TestCase):
    def make_build(self, sources, headers=None):
        """A build whose test target reads sources (path -> text) for its
        diagnostics alone, each with an include directory of its own,
        include/<its name>, where headers (path -> text) go."""
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        build = os.path.join(root, "build")
        os.makedirs(os.path.join(build, "CMakeFiles"))
        with open(os.path.join(build, "CMakeFiles", "rules.ninja"), "w") as f:
            f.write(RULE)
        lines = []
        for name, text in sources.items():
            path = os.path.join(root, "src", name)
            include = os.path.join(root, "include", os.path.splitext(os.path.basename(name))[0])
            os.makedirs(include, exist_ok=True)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(textwrap.dedent(text))
            lines += ["build t/%s.o: CXX_COMPILER__t_Release %s" % (name, path),
                      "  INCLUDES = -I%s" % include,
                      "  FLAGS = -Wall -Wextra -Werror -std=c++20", ""]
        lines += ["build lib.o: CXX_COMPILER__library_Release %s" % os.path.join(root, "src", "lib.cpp"), ""]
        with open(os.path.join(build, "build.ninja"), "w") as f:
            f.write("\n".join(lines))
        for name, text in (headers or {}).items():
            with open(os.path.join(root, "include", name), "w") as f:
                f.write(textwrap.dedent(text))
        return build

    def run_reader(self, build, batch=12):
        out = io.StringIO()
        argv = ["gcc-test-warnings.py", build, "--jobs", "2", "--batch", str(batch)]
        with contextlib.redirect_stdout(out), unittest.mock.patch("sys.argv", argv):
            status = reader.main()
        return status, out.getvalue()

    def test_only_the_test_targets_sources_are_read(self):
        build = self.make_build({"a.cpp": "int a() { return 1; }\n", "b.cpp": "int b() { return 2; }\n"})
        self.assertEqual(sorted(os.path.basename(source) for _, _, source, _ in reader.diagnostic_reads(build)),
                         ["a.cpp", "b.cpp"])

    def test_clean_sources_pass_in_one_batch(self):
        build = self.make_build({"a.cpp": "int a() { return 1; }\n", "b.cpp": "int b() { return 2; }\n"})
        status, out = self.run_reader(build)
        self.assertEqual(status, 0, out)
        self.assertIn("2 source(s) in 1 batch(es), 0 read again in halves, 0 source(s) with diagnostics", out)

    def test_a_clash_the_batching_does_not_foresee_costs_time_not_a_verdict(self):
        # Each source means its own header's Thing; in one unit, the first
        # source's using-directive makes the second's Thing ambiguous.
        thing = "#pragma once\nnamespace %s { struct Thing { int v = 1; }; }\n"
        build = self.make_build({
            "a/one.cpp": '#include "one.hpp"\nusing namespace one;\nint a() { return Thing{}.v; }\n',
            "b/two.cpp": '#include "two.hpp"\nusing namespace two;\nint b() { return Thing{}.v; }\n',
        }, {"one/one.hpp": thing % "one", "two/two.hpp": thing % "two"})
        status, out = self.run_reader(build)
        self.assertEqual(status, 0, out)
        self.assertIn("1 read again in halves, 0 source(s) with diagnostics", out)

    def test_a_warning_fails_and_names_its_source_alone(self):
        build = self.make_build({
            "a.cpp": "int a() { return 1; }\n",
            "b.cpp": "int b() { int unused = 0; return 2; }\n",
            "c.cpp": "int c() { return 3; }\n",
        })
        status, out = self.run_reader(build)
        self.assertEqual(status, 1)
        self.assertEqual(out.count("does not read"), 1, out)
        self.assertIn("b.cpp clean:", out)
        self.assertIn("unused variable", out)

    def test_what_a_source_turns_off_stays_off_for_it_alone(self):
        build = self.make_build({
            "a.cpp": '#pragma GCC diagnostic ignored "-Wunused-variable"\nint a() { int quiet = 0; return 1; }\n',
            "b.cpp": "int b() { int loud = 0; return 2; }\n",
        })
        status, out = self.run_reader(build)
        self.assertEqual(status, 1, out)
        self.assertIn("b.cpp clean:", out)
        self.assertNotIn("a.cpp clean:", out)

    def test_sources_that_define_the_same_name_go_to_different_batches(self):
        helper = "namespace {\nint helper() { return %d; }\n}\nint %s() { return helper(); }\n"
        build = self.make_build({"a.cpp": helper % (1, "a"), "b.cpp": helper % (2, "b")})
        status, out = self.run_reader(build)
        self.assertEqual(status, 0, out)
        self.assertIn("2 source(s) in 2 batch(es), 0 read again in halves", out)

    def test_names_a_source_defines_at_namespace_scope(self):
        cases = [
            ("int helper(int x) { int local = x; return local; }", {"helper"}),
            ("const std::string kName = other(3);", {"kName"}),
            ("struct Fixture : public testing::Test { int member = 0; };", {"Fixture"}),
            ("namespace a::b { void inner(); }", {"inner"}),
            ("static std::size_t (*const volatile pointer)(const char*) = strlen;", {"pointer"}),
            ("TEST_F(Suite, Name) { int local = 0; }", {"Suite_Name_Test"}),
            ("KELDOR_MACRO(x);\ntemplate <typename T> T twice(T t) { return t + t; }", {"twice"}),
            ("using Alias = std::vector<int>;\nusing std::string;\nusing namespace std;", set()),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                with tempfile.NamedTemporaryFile("w", suffix=".cpp") as f:
                    f.write(text)
                    f.flush()
                    defined, _, _, _ = reader.names_of(f.name)
                self.assertEqual(defined, expected)

    def test_aliases_clash_only_when_they_differ(self):
        def names(text):
            with tempfile.NamedTemporaryFile("w", suffix=".cpp") as f:
                f.write(text)
                f.flush()
                return reader.names_of(f.name)
        same = names("using Bytes = std::vector<unsigned char>;")
        self.assertFalse(reader.clash(same, names("using Bytes = std::vector<unsigned char>;")))
        self.assertTrue(reader.clash(same, names("using Bytes = std::string;")))
        self.assertTrue(reader.clash(names("using keldor::test::alloc;"), names("int f() { return alloc(); }")))


if __name__ == "__main__":
    unittest.main()
