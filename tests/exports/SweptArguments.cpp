// The cases of the arguments' edges: see SweptArguments.hpp.
#include "tests/exports/SweptArguments.hpp"

namespace keldor::exports {

void addEdgeCases(Row& row, const std::string& entry, const ArgumentEdges& edges, const EdgeRules& rules,
                  const std::function<std::function<std::string()>(const Change&)>& runOf) {
    for (const std::vector<SweptEdge>& argument : edges) {
        for (const auto& [edge, change] : argument) {
            const std::string label = keldor::test::sweep::argumentLabel(change.argument);
            const std::string what = keldor::test::sweep::edgeCaseText(label, edge.name);
            if (const std::string* reason = rules.exclusionOf(label, edge)) {
                row.exclusions.push_back({entry, what, *reason});
                continue;
            }
            row.cases.push_back({entry + " " + what, runOf(change)});
        }
    }
}

}  // namespace keldor::exports
