// The rules that leave edge cases out: which rule decides a value at an
// edge, and which edges of a size lie past the caller's buffer.
#include "tests/support/EdgeCases.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace keldor::test::sweep {
namespace {

TEST(EdgeCases, RulesDecideEachValueAtEachEdge) {
    EdgeRules rules;
    rules.exclude("#0", "null", "null undefined");
    rules.exclude("#1.key", "", "every edge undefined");
    rules.bound("#2", "past the buffer");
    rules.exclude("#2", "max", "max undefined");
    struct Case {
        std::string value;
        ErasedEdge edge;
        const char* reason;  // null: the case is made
    };
    const std::vector<Case> cases = {
        {"#0", {"null", false}, "null undefined"},
        {"#0", {"0", false}, nullptr},
        {"#1", {"null", false}, nullptr},
        {"#1.key", {"null", false}, "every edge undefined"},
        {"#1.key", {"max", true}, "every edge undefined"},
        {"#2", {"top bit", true}, "past the buffer"},
        {"#2", {"one past", false}, nullptr},
        // The rule for the edge, not the bound, gives the reason.
        {"#2", {"max", true}, "max undefined"},
        {"#3", {"max", true}, nullptr},
    };
    for (const Case& c : cases) {
        const std::string* reason = rules.exclusionOf(c.value, c.edge);
        EXPECT_EQ(c.reason != nullptr ? c.reason : "(made)", reason != nullptr ? *reason : "(made)")
            << c.value << "=" << c.edge.name;
    }
}

// One past the valid size is the buffer's exact end; larger sizes, not the
// negative ones, lie past it.
TEST(EdgeCases, SizesBeyondOnePastTheValidOneLiePastTheBuffer) {
    const auto pastOf = [](auto valid) {
        std::vector<std::string> past;
        for (const auto& edge : edgesOf(valid))
            if (erasedEdge(edge, valid).pastTheBuffer) past.push_back(edge.name);
        return past;
    };
    EXPECT_EQ((std::vector<std::string>{"-1", "top bit"}), pastOf(std::size_t{8}));
    EXPECT_EQ((std::vector<std::string>{"max"}), pastOf(long{8}));
    EXPECT_EQ((std::vector<std::string>{}), pastOf(static_cast<const char*>("text")));
}

}  // namespace
}  // namespace keldor::test::sweep
