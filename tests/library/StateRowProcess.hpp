// One row of the state sweeps run in a process of its own: this program,
// started again with its test ProcessStateRow.Run and the row's name, under
// nss_wrapper with a home directory of its own, for the sweep's time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace keldor::test::state {

// Whether this program runs under ThreadSanitizer, the only build that sees
// a race whose values came through whole.
bool underThreadSanitizer();

// How long each row's threads run, and in how many fresh processes. Only
// ThreadSanitizer sees a race the values survived, so the other builds
// run each chosen row briefly, for its checks.
struct Pace {
    std::chrono::milliseconds duration;
    int processes;
};
Pace paceOf(bool deep);

struct ChildResult {
    bool passed = false;
    std::string report;  // why it failed, with its output
    uint64_t rounds = 0;
};

// Runs the row `name` in a process of its own, with settings ("NAME=value")
// added to its environment; attempt counts the row's processes from 0.
ChildResult runRowProcess(const std::string& name, const Pace& pace, int attempt,
                          const std::vector<std::string>& settings = {});

// The rows of names that KELDOR_STATE_ROWS names ('|' between them); the
// slice when it is not set.
std::vector<size_t> chosenRows(const std::vector<std::string>& names, std::vector<size_t> slice);

// Runs each chosen row in pace.processes processes of its own, each
// failure of a process a test failure, and prints what ran as "<what>:
// N row processes, N rounds, N s".
void runRowProcesses(const char* what, const std::vector<std::string>& names, const std::vector<size_t>& chosen,
                     const Pace& pace, const std::vector<std::string>& settings = {});

}  // namespace keldor::test::state
