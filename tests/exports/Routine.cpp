// The cases of a routine's row and how they judge a call: see Routine.hpp.
#include "tests/exports/Routine.hpp"

namespace keldor::exports {

Row RoutineCore::row() const {
    Row row{entry, {}, {}};
    // Each case captures this shared pointer, so the core outlives the Routine that built the row.
    // shared_from_this() needs an existing owner, which Routine's m_owner provides.
    const std::shared_ptr<const RoutineCore> self = shared_from_this();
    row.cases.push_back({entry + " valid", [self] { return self->run(nullptr, -1); }});
    Scene probe;
    addEdgeCases(row, entry, validEdges(probe), rules, [&](const Change& change) -> std::function<std::string()> {
        return [self, change] { return self->run(&change, -1); };
    });
    for (std::size_t i = 0; i < states.size(); ++i)
        row.cases.push_back({entry + " [" + states[i] + "]", [self, i] { return self->run(nullptr, static_cast<int>(i)); }});
    // Runs after the valid, edge and state cases are all added, so each of them gets both flags.
    for (SweepCase& c : row.cases) {
        c.slow = slow;
        c.ownProcess = ownProcess;
    }
    return row;
}

std::string RoutineCore::run(const Change* change, int state) const {
    Scene scene;
    const Outcome outcome = call(scene, change, state, false);
    // A row's check settles the case alone: the model is never called, so such a row can do
    // without one.
    if (outcome.judged) return *outcome.judged;
    Scene expectedScene;
    const Outcome expected = call(expectedScene, change, state, true);
    std::string problem;
    if (outcome.result != expected.result) problem += "result " + outcome.result + ", expected " + expected.result + "; ";
    if (compareErrno && outcome.error != expected.error)
        problem += "errno " + errnoName(outcome.error) + ", expected " + errnoName(expected.error) + "; ";
    // Differences accumulate, so one failing case can report result, errno and memory together.
    problem += memoryDifference(scene, expectedScene);
    return problem;
}

}  // namespace keldor::exports
