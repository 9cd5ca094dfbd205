#!/usr/bin/python3
"""The include order check on small trees: includes go down the layers the
README lists, tests included; an allowance line lets one include go up and
must still be needed."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-include-order.py")
IMPL = "Interfaces/KELDOR/impl"
LAYERS = """# Layers

1. `low/`: the bottom layer.
2. `mid/`: the middle layer.
3. `mid/inner/`: a folder inside the middle one, above it.
4. `high/`: the top layer.
"""


def include(header):
    return f'#include "{IMPL}/{header}"\n'


class IncludeOrderCheckTest(unittest.TestCase):
    def run_check(self, files, allowances=(), options=()):
        """The check's exit code and output on a tree of `files` (paths
        relative to impl/) whose README allows `allowances` (pairs)."""
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        readme = LAYERS + "\n## Includes that go up\n" + "".join(
            f"- `{source}` includes `{header}`\n" for source, header in allowances)
        for path, text in {"README.md": readme, **files}.items():
            full = os.path.join(root, IMPL, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, "--root", root, *options], capture_output=True, text=True)
        return done.returncode, done.stdout

    def test_outcomes(self):
        up = "// The middle layer.\n#include <vector>\n" + include("high/Top.hpp")
        cases = [
            ("an include downwards passes",
             {"high/Top.cpp": include("low/Base.hpp") + include("mid/Middle.hpp"),
              "mid/Middle.cpp": include("low/Base.hpp") + include("mid/Other.hpp")}, (), []),
            ("a folder inside another lies above it",
             {"mid/inner/Deep.cpp": include("mid/Middle.hpp")}, (), []),
            ("an include upwards fails, naming file, line and folder",
             {"mid/Middle.cpp": up}, (),
             [f'{IMPL}/mid/Middle.cpp:3: includes "{IMPL}/high/Top.hpp" of `high/`, above `mid/`']),
            ("the folder inside counts as above its outer folder",
             {"mid/Middle.hpp": include("mid/inner/Deep.hpp")}, (), [f"{IMPL}/mid/Middle.hpp:1:"]),
            ("an include sideways to an unlisted folder fails",
             {"low/Base.cpp": include("side/Helper.hpp")}, (),
             [f'{IMPL}/low/Base.cpp:1: includes "{IMPL}/side/Helper.hpp" of a folder README.md does not list']),
            ("a file in an unlisted folder fails",
             {"side/Helper.cpp": include("low/Base.hpp")}, (), [f"{IMPL}/side/Helper.cpp: lies in no folder"]),
            ("an allowance lets that include pass",
             {"mid/Middle.cpp": up}, [("mid/Middle.cpp", "high/Top.hpp")], []),
            ("an allowance lets no other include pass",
             {"mid/Middle.cpp": up + include("high/Else.hpp"), "mid/Middle.hpp": include("high/Top.hpp")},
             [("mid/Middle.cpp", "high/Top.hpp")],
             [f"{IMPL}/mid/Middle.cpp:4:", f"{IMPL}/mid/Middle.hpp:1:"]),
            ("an allowance the code no longer needs fails",
             {"mid/Middle.cpp": include("low/Base.hpp")}, [("mid/Middle.cpp", "high/Top.hpp")],
             ["allows `mid/Middle.cpp` to include `high/Top.hpp`, which it does not"]),
            ("tests count like other files",
             {"low/Base_test.cpp": include("low/Base.hpp") + include("high/Top.hpp")}, (),
             [f"{IMPL}/low/Base_test.cpp:2:"]),
        ]
        for what, files, allowances, reported in cases:
            with self.subTest(what):
                code, output = self.run_check(files, allowances)
                lines = output.splitlines()
                self.assertEqual(1 if reported else 0, code, output)
                self.assertEqual(len(reported), len(lines), output)
                for text, line in zip(reported, lines):
                    self.assertIn(text, line)

    def test_graph_names_folders_that_include_each_other(self):
        code, output = self.run_check(
            {"low/Base.cpp": include("mid/Middle.hpp"), "mid/Middle.cpp": include("low/Base.hpp"),
             "high/Top.cpp": include("low/Base.hpp")},
            [("low/Base.cpp", "mid/Middle.hpp")], ["--graph"])
        self.assertEqual(0, code, output)
        self.assertIn("high: uses `low/`\n", output)
        self.assertIn("pairs of folders that include each other: 1\n  low/ <-> mid/\n", output)


if __name__ == "__main__":
    unittest.main()
