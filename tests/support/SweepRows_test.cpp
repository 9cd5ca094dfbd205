// The run of an argument sweep's rows: a case in a process of its own
// answers its parent whatever ends it.
#include "tests/support/SweepRows.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace keldor::test::sweep {
namespace {

// One case, in a process of its own, that run() makes in every run.
void runAlone(const std::function<std::string()>& body) {
    const Rows rows{{"thrower", {{"throws", body, false, true}}, {}}};
    run("sweep_rows_test", rows, {.slice = 1, .fixed = {"throws"}});
}

// A thrown exception must not leave the child, which would run its
// parent's tests on: the child's outcome names what ended it.
TEST(SweepRows, ACaseThatThrowsInItsOwnProcessNamesTheException) {
    EXPECT_NONFATAL_FAILURE(runAlone([]() -> std::string { throw std::bad_alloc(); }),
                            "the case ended with std::bad_alloc");
    EXPECT_NONFATAL_FAILURE(runAlone([]() -> std::string { throw std::runtime_error("thrown"); }),
                            "the case ended with an exception");
}

TEST(SweepRows, ACaseInItsOwnProcessAnswersItsOutcome) {
    EXPECT_NONFATAL_FAILURE(runAlone([] { return std::string("the outcome differs"); }), "the outcome differs");
    runAlone([] { return std::string(); });
}

}  // namespace
}  // namespace keldor::test::sweep
