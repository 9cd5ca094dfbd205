// The edges of a sweep's values with their types erased, and the one rule
// lookup that decides which edge cases a row leaves out and why. An edge
// is its name (SweepEdges.hpp) and whether it lies past the caller's
// buffer; a rule leaves out a value at a named edge (or at every edge), or
// the sizes past the caller's buffer. The export sweep and the entry
// sweeps make their edge cases through these, out of line, for compile
// time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/SweepEdges.hpp"

namespace keldor::test::sweep {

struct ErasedEdge {
    std::string name;
    // Past the valid value plus one: beyond the caller's buffer for a
    // value that sizes one.
    bool pastTheBuffer = false;
};

// An edge of a value whose valid value is `valid`, erased.
template <class T>
ErasedEdge erasedEdge(const Edge<T>& edge, const T& valid) {
    return {edge.name, pastTheBuffer(edge.value, valid)};
}

// How cases and rules name argument i: "#2".
std::string argumentLabel(std::size_t i);

// How a case names its value at an edge: "#2=max", "#0.key=null".
std::string edgeCaseText(const std::string& value, const std::string& edge);

// The edge cases a row leaves out, each with its reason. A value is named
// by its label: "#2" for an argument, "#0.key" for a field.
class EdgeRules {
public:
    // Leaves out the value at the edge named `edge` ("" for every edge).
    void exclude(std::string value, std::string edge, std::string reason);
    // The value sizes a buffer of the caller's: its edges past the buffer
    // are left out.
    void bound(std::string value, std::string reason);

    // Why the value at the edge is left out, or null: a rule for the edge
    // before a bound.
    const std::string* exclusionOf(const std::string& value, const ErasedEdge& edge) const;

private:
    struct Rule {
        std::string value;
        std::string edge;
        std::string reason;
    };
    std::vector<Rule> m_excluded;
    std::vector<Rule> m_bounded;
};

}  // namespace keldor::test::sweep
