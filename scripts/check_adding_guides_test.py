#!/usr/bin/python3
"""The guides' check on small trees: a file that names the example outside
comments must be in the guide, and a path the guide names must exist."""
import importlib.util
import os
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    "check_adding_guides", os.path.join(os.path.dirname(__file__), "check-adding-guides.py"))
check = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check)


class GuideCheckTest(unittest.TestCase):
    def tree(self, files):
        root = tempfile.mkdtemp()
        self.addCleanup(lambda: __import__("shutil").rmtree(root))
        base = {"docs/adding-a-column-type.md": "", "docs/adding-a-logon-method.md": ""}
        for path, text in {**base, **files}.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        return root

    def test_outcomes(self):
        cases = [
            ("a source naming the example in code must be named",
             {"a/Types.cpp": "case TypeCode_SECONDTIME: break;"}, ["a/Types.cpp"]),
            ("named in the guide: nothing to report",
             {"a/Types.cpp": "case TypeCode_SECONDTIME:",
              "docs/adding-a-column-type.md": "see `a/Types.cpp`"}, []),
            ("a name in a comment is no handling",
             {"a/Types.cpp": "// SECONDTIME is read elsewhere\n", "b/t.py": "# JWT\n"}, []),
            ("tests, benchmarks and the method's own folder are left out",
             {"a/Types_test.cpp": "SECONDTIME", "bench/b.cpp": "SECONDTIME",
              "Authentication/JWT/MethodJWT.hpp": "TypeJWT"}, []),
            ("another method's sources must be named",
             {"Authentication/Manager/Factory.cpp": "case TypeJWT:"},
             ["Authentication/Manager/Factory.cpp"]),
            ("a path the guide names must exist",
             {"docs/adding-a-logon-method.md": "edit `Authentication/Gone/Gone.cpp`"},
             ["Authentication/Gone/Gone.cpp"]),
        ]
        for what, files, reported in cases:
            with self.subTest(what):
                problems = check.missing_from_guides(self.tree(files))
                self.assertEqual(len(problems), len(reported), problems)
                for path, problem in zip(reported, problems):
                    self.assertIn(path, problem)


if __name__ == "__main__":
    unittest.main()
