// Threads that each repeat one step until a common time is up, for tests
// of state that several threads share: every role starts at once, runs at
// least a few rounds, and the first round that went wrong is reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace keldor::test {

class Race {
public:
    // One round of a role: "" when all was well, else what was wrong.
    using Step = std::function<std::string(int round)>;

    struct Outcome {
        std::vector<std::string> failures;  // "<role>: round <n>: <what>", one per failed role
        uint64_t rounds = 0;                // rounds of all roles together
    };

    void add(std::string name, Step step) { m_roles.push_back({std::move(name), std::move(step)}); }
    size_t size() const { return m_roles.size(); }

    // Runs each role on a thread of its own until duration has passed and it
    // ran minimumRounds; a role stops at its first failure (an exception
    // out of a step is one).
    Outcome run(std::chrono::milliseconds duration, int minimumRounds = 20);

private:
    struct Role {
        std::string name;
        Step step;
    };
    std::vector<Role> m_roles;
};

// "" when got equals wanted, else a sentence saying what was read.
std::string expectText(const std::string& what, const std::string& got, const std::string& wanted);

}  // namespace keldor::test
