// The cases of the arguments' edges: see SweptArguments.hpp.
#include "tests/exports/SweptArguments.hpp"

namespace keldor::exports {

namespace {

const std::string* exclusionOf(const EdgeRules& rules, const SweptEdge& edge) {
    for (const EdgeRule& rule : rules.excluded)
        if (rule.argument == edge.change.argument && rule.edge == edge.name) return &rule.reason;
    for (const EdgeRule& rule : rules.bounded)
        if (rule.argument == edge.change.argument && edge.pastTheBuffer) return &rule.reason;
    return nullptr;
}

}  // namespace

void addEdgeCases(Row& row, const std::string& entry, const ArgumentEdges& edges, const EdgeRules& rules,
                  const std::function<std::function<std::string()>(const Change&)>& runOf) {
    for (const std::vector<SweptEdge>& argument : edges) {
        for (const SweptEdge& edge : argument) {
            const std::string what = "#" + std::to_string(edge.change.argument) + "=" + edge.name;
            if (const std::string* reason = exclusionOf(rules, edge)) {
                row.exclusions.push_back({entry, what, *reason});
                continue;
            }
            row.cases.push_back({entry + " " + what, runOf(edge.change)});
        }
    }
}

}  // namespace keldor::exports
