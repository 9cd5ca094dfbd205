// Where tests find the source tree, the build tree and the Python peer.
#pragma once

#include <functional>
#include <string>

namespace keldor::test {

const char* sourceDir();
const char* buildDir();
// Debian's /usr/bin/python3 (the interpreter the peers and python3-dev belong to).
const char* pythonPath();

// Runs a shell command and returns its standard output; fails the calling
// test (through ADD_FAILURE) when the command exits non-zero.
std::string runCommand(const std::string& command);

// Runs a Python program given as text with the test's Python, in the neutral
// locale C.UTF-8, and returns what it printed.
std::string runPython(const std::string& program);

// Runs a Python program as runPython does and hands each line it prints
// (without its line end) to `line` as it arrives, so that a table of many
// millions of lines is never held whole.
void runPythonLines(const std::string& program, const std::function<void(const std::string&)>& line);

}  // namespace keldor::test
