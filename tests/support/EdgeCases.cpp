// The labels and the rule lookup of the edge cases: see EdgeCases.hpp.
#include "tests/support/EdgeCases.hpp"

#include <utility>

namespace keldor::test::sweep {

std::string argumentLabel(std::size_t i) {
    // Appended, not "#" + to_string(i): g++ 12 at -O3 warns of an overlap
    // in that operator+ that cannot happen (-Wrestrict).
    std::string label = "#";
    label.append(std::to_string(i));
    return label;
}

std::string edgeCaseText(const std::string& value, const std::string& edge) {
    return value + "=" + edge;
}

void EdgeRules::exclude(std::string value, std::string edge, std::string reason) {
    m_excluded.push_back({std::move(value), std::move(edge), std::move(reason)});
}

void EdgeRules::bound(std::string value, std::string reason) {
    m_bounded.push_back({std::move(value), "", std::move(reason)});
}

const std::string* EdgeRules::exclusionOf(const std::string& value, const ErasedEdge& edge) const {
    for (const Rule& rule : m_excluded)
        if (rule.value == value && (rule.edge.empty() || rule.edge == edge.name)) return &rule.reason;
    if (edge.pastTheBuffer)
        for (const Rule& rule : m_bounded)
            if (rule.value == value) return &rule.reason;
    return nullptr;
}

}  // namespace keldor::test::sweep
