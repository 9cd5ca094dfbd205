// Test kit of the navigation tests: cursor moves named as the move oracle
// (resultset_oracle.py) names them, carried out on a result set and checked
// against the oracle's walk. Test-only, header-only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetTesting.hpp"
#include "tests/support/PythonRows.hpp"

namespace keldor::test {

// "next", "prev", "first", "last", "abs:R" or "rel:N".
inline KELDOR_Retcode moveResultSet(KELDOR::ResultSet& rs, const std::string& step) {
    const size_t colon = step.find(':');
    const std::string name = step.substr(0, colon);
    const long argument = colon == std::string::npos ? 0 : std::stol(step.substr(colon + 1));
    if (name == "next") return rs.next();
    if (name == "prev") return rs.previous();
    if (name == "first") return rs.first();
    if (name == "last") return rs.last();
    if (name == "abs") return rs.absolute(argument);
    if (name == "rel") return rs.relative(argument);
    ADD_FAILURE() << "unknown move " << step;
    return KELDOR_NOT_OK;
}

// Carries out the oracle's walk over a result of `count` rows (values 10,
// 20, ...) with the given row limit, type and rows per held block, and
// checks each move's outcome, the value reached and the row number.
inline void checkWalk(KELDOR::ResultSet& rs, int count, int64_t maxrows, bool forwardOnly, int64_t block,
                      const std::string& moves) {
    const std::vector<std::vector<std::string>> expected = pythonRows(
        "Interfaces/KELDOR/impl/resultset", "resultset_oracle",
        "walk(" + std::to_string(count) + ", " + std::to_string(maxrows) + ", " + (forwardOnly ? "True" : "False") +
            ", " + std::to_string(block) + ", '" + moves + "')");
    ASSERT_FALSE(expected.empty());
    for (size_t k = 0; k < expected.size(); ++k) {
        const std::string& step = expected[k][0];
        const std::string& outcome = expected[k][1];
        SCOPED_TRACE("move " + std::to_string(k + 1) + " " + step);
        const KELDOR_Retcode rc = moveResultSet(rs, step);
        const int error = rs.applicationCheckError().getErrorCode();
        if (outcome == "ok") {
            ASSERT_EQ(KELDOR_OK, rc) << error;
            EXPECT_EQ(std::stol(expected[k][2]), QueryTestBed::intValue(rs));
        } else if (outcome == "nodata") {
            EXPECT_EQ(KELDOR_NO_DATA_FOUND, rc);
            EXPECT_EQ(0, error);
        } else if (outcome == "notok") {
            EXPECT_EQ(KELDOR_NOT_OK, rc);
            EXPECT_EQ(0, error);
        } else {
            EXPECT_EQ(KELDOR_NOT_OK, rc);
            EXPECT_EQ(std::stoi(outcome), error);
        }
        // A row reached from the end keeps that numbering while the row
        // count is unknown.
        const int64_t row = rs.getRowNumber();
        EXPECT_EQ(std::stol(expected[k][3]), row >= 0 ? row : row + count + 1);
    }
}

}  // namespace keldor::test
