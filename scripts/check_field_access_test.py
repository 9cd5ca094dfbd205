#!/usr/bin/python3
"""The field check on small trees: which declarations count as fields an
object shows, the list of objects still allowed, and friends from other
folders."""
import contextlib
import importlib.util
import io
import os
import shutil
import tempfile
import unittest
import unittest.mock

_spec = importlib.util.spec_from_file_location(
    "check_field_access", os.path.join(os.path.dirname(__file__), "check-field-access.py"))
check = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check)

IMPL = "Interfaces/KELDOR/impl"
# The layers name the folders; g/sub/ is a layer of its own inside g/.
LAYERS = """# map

1. `f/`: low.
2. `g/`: middle.
3. `g/sub/`: high.
"""


class FieldCheckTest(unittest.TestCase):
    def run_check(self, files, listed=()):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        readme = LAYERS + "\n## Objects that show fields\n" + "".join(f"- `{c}` (`{f}/`)\n" for c, f in listed)
        for path, text in {"README.md": readme, **files}.items():
            full = os.path.join(root, IMPL, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out), unittest.mock.patch("sys.argv", ["check", "--root", root]):
            code = check.main()
        return code, out.getvalue()

    def test_what_counts_as_a_field_shown(self):
        cases = [
            ("public data member", "class A {\npublic:\n    int m_x = 0;\n};", True),
            ("private by default", "class A {\n    int m_x;\n};", False),
            ("private section", "class A {\npublic:\n    A();\nprivate:\n    int m_x;\n};", False),
            ("protected section", "class A {\nprotected:\n    int m_x;\n};", False),
            ("struct is a record", "struct A {\n    int x;\n};", False),
            ("methods and inline bodies", "class A {\npublic:\n    int x() const { return m_x; }\n"
             "    void set(int v) { m_x = v; }\nprivate:\n    int m_x;\n};", False),
            ("static constant", "class A {\npublic:\n    static constexpr int N = 3;\n};", False),
            ("type alias and enum", "class A {\npublic:\n    using T = int;\n    enum E { X, Y };\n};", False),
            ("brace initializer", "class A {\npublic:\n    int m_v[2]{1, 2};\n};", True),
            ("array with a size", "class A {\npublic:\n    char m_b[N + 1];\n};", True),
            ("function pointer member", "class A {\npublic:\n    void (*m_cb)(int);\n};", True),
            ("declaration macro in front", "class A {\npublic:\n    KELDOR_OUTPUTS\n    char m_c;\n};", True),
            ("declaration macro alone", "class A {\npublic:\n    KELDOR_OUTPUTS\n    using B::f;\n};", False),
            ("field in a comment", "class A {\npublic:\n    // int m_x;\n    A();\n};", False),
            ("nested struct inside a class", "class A {\npublic:\n    struct R { int x; };\n    A();\n};", False),
            ("nested class shows", "class A {\npublic:\n    class B {\n    public:\n        int m_y;\n    };\n};",
             True),
            ("multi-line base list", "class A : public B,\n          public C {\npublic:\n    int m_x;\n};", True),
        ]
        for label, header, shows in cases:
            with self.subTest(label):
                code, out = self.run_check({"f/A.hpp": header})
                self.assertEqual(code, 1 if shows else 0, out)

    def test_the_list_of_objects_still_allowed(self):
        shown = {"f/A.hpp": "class A {\npublic:\n    int m_x;\n};"}
        self.assertEqual(self.run_check(shown, listed=[("A", "f")])[0], 0)
        code, out = self.run_check({"f/A.hpp": "class A {\n    int m_x;\n};"}, listed=[("A", "f")])
        self.assertEqual(code, 1)
        self.assertIn("shows no field", out)

    def test_friends(self):
        files = {"f/A.hpp": "class A {\n    friend class B;\n    int m_x;\n};",
                 "g/B.hpp": "class B {\npublic:\n    B();\n};"}
        code, out = self.run_check(files)
        self.assertEqual(code, 1)
        self.assertIn("names B of `g/` its friend", out)
        same_folder = {"f/A.hpp": "class A {\n    friend class B;\n};", "f/B.hpp": "class B {\n};"}
        self.assertEqual(self.run_check(same_folder)[0], 0)
        nested_layer = {"g/A.hpp": "class A {\n    friend class B;\n};", "g/sub/B.hpp": "class B {\n};"}
        code, out = self.run_check(nested_layer)
        self.assertEqual(code, 1)
        self.assertIn("names B of `g/sub/` its friend", out)
        listed_in_nested = {"g/sub/C.hpp": "class C {\npublic:\n    int m_x;\n};"}
        self.assertEqual(self.run_check(listed_in_nested, listed=[("C", "g/sub")])[0], 0)


if __name__ == "__main__":
    unittest.main()
