#!/usr/bin/python3
"""declared_functions.py lists the public functions of the headers it is
given and nothing that they include, also where a header's declarations
follow what it includes from the standard library, sit in a C linkage block
or carry no file of their own in clang's syntax tree."""
import os
import subprocess
import sys
import tempfile
import unittest

LISTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "declared_functions.py")

FIRST = """#pragma once
#include <string>
#include <vector>
#include "helper.hpp"
namespace outer {
int alone(int a, long b);
int twice(int a);
int twice(double a);
class Visible {
public:
    Visible();
    ~Visible();
    void method(const std::string& text);
    virtual int pure() = 0;
    Visible(const Visible&) = delete;
private:
    void hidden();
};
}
extern "C" {
int c_call(void* handle, unsigned length);
}
int outer::alone(int a, long b);
"""
SECOND = """#pragma once
#include <map>
extern "C" int second_call();
struct Open { void member(int, int, int); };
"""
HELPER = """#pragma once
int helper_only(int);
"""
EXPECTED = ["Open::member/3", "c_call/2", "outer::Visible::Visible/0", "outer::Visible::method/1",
            "outer::Visible::pure/0", "outer::Visible::~Visible/0", "outer::alone/2", "outer::twice/1",
            "outer::twice/1", "second_call/0"]


def listed(*arguments):
    """The lines the lister writes for the headers above, given `arguments`."""
    with tempfile.TemporaryDirectory() as root:
        for name, text in (("first.hpp", FIRST), ("second.hpp", SECOND), ("helper.hpp", HELPER)):
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, LISTER, "-I", root, *arguments, "first.hpp", "second.hpp"],
                              cwd=root, capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            raise AssertionError(done.stderr)
        return done.stdout.splitlines()


class DeclaredFunctions(unittest.TestCase):
    def test_lists_the_public_functions_of_the_headers_only(self):
        self.assertEqual(listed(), EXPECTED)

    def test_lists_the_members_of_the_classes_named(self):
        self.assertEqual(listed("--of", "outer::Visible"), [e for e in EXPECTED if e.startswith("outer::Visible::")])
        self.assertEqual(listed("--of", "outer::Visible", "--of", "Open"),
                         [e for e in EXPECTED if e.startswith(("outer::Visible::", "Open::"))])


if __name__ == "__main__":
    unittest.main()
