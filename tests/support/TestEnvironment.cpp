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

namespace {

// The program in a temporary file (removed by the caller), or an empty
// name after reporting the failure.
std::string programFile(const std::string& program) {
    char path[] = "/tmp/keldor-test-XXXXXX.py";
    const int fd = mkstemps(path, 3);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create a temporary file";
        return {};
    }
    close(fd);
    std::ofstream(path) << program;
    return path;
}

// The command that runs a program file with the test's Python. Python is
// the oracle: it keeps the neutral locale whatever locale the test program
// runs in (its sqlite3 tells an INSERT by the C library's tolower, for one).
std::string pythonCommand(const std::string& path) {
    return "LC_ALL=C.UTF-8 " + std::string(pythonPath()) + " " + path;
}

}  // namespace

std::string runPython(const std::string& program) {
    const std::string path = programFile(program);
    if (path.empty()) return {};
    std::string output = runCommand(pythonCommand(path));
    unlink(path.c_str());
    return output;
}

void runPythonLines(const std::string& program, const std::function<void(const std::string&)>& line) {
    const std::string path = programFile(program);
    if (path.empty()) return;
    const std::string command = pythonCommand(path);
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char* buffer = nullptr;
        std::size_t size = 0;
        for (ssize_t n; (n = getline(&buffer, &size, pipe)) > 0;)
            line(std::string(buffer, std::size_t(n) - (buffer[n - 1] == '\n' ? 1 : 0)));
        free(buffer);
        const int status = pclose(pipe);
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ADD_FAILURE() << "command failed (" << status << "): " << command;
    } else {
        ADD_FAILURE() << "cannot run: " << command;
    }
    unlink(path.c_str());
}

}  // namespace keldor::test
