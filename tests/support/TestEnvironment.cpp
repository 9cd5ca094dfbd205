// Paths and small process helpers for tests that consult a real peer.
#include "tests/support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace keldor::test {

const char* sourceDir() { return KELDOR_TEST_SOURCE_DIR; }
const char* buildDir() { return KELDOR_TEST_BUILD_DIR; }
const char* pythonPath() { return KELDOR_TEST_PYTHON; }

std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run: " << command;
        return output;
    }
    char chunk[4096];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "command failed (" << status << "): " << command;
    return output;
}

std::string runPython(const std::string& program) {
    char path[] = "/tmp/keldor-test-XXXXXX.py";
    const int fd = mkstemps(path, 3);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create a temporary file";
        return {};
    }
    close(fd);
    std::ofstream(path) << program;
    // Python is the oracle: it keeps the neutral locale whatever locale the
    // test program runs in (its sqlite3 tells an INSERT by the C library's
    // tolower, for one).
    std::string output = runCommand("LC_ALL=C.UTF-8 " + std::string(pythonPath()) + " " + path);
    unlink(path);
    return output;
}

}  // namespace keldor::test
