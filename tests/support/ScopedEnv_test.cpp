/*
 * Checks that ScopedEnv restores a variable's earlier value or absence, also when scopes nest, and
 * that a change of TZ reaches localtime_r at once.
 */
#include "tests/support/ScopedEnv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using keldor::test::ScopedEnv;

namespace {

const char* get(const char* name) { return std::getenv(name); }

TEST(ScopedEnv, RestoresTheOldValueOrItsAbsence) {
    ::unsetenv("KIT_SCOPED_ENV");
    {
        ScopedEnv v("KIT_SCOPED_ENV", "one");
        EXPECT_STREQ(get("KIT_SCOPED_ENV"), "one");
        v.set("two");
        EXPECT_STREQ(get("KIT_SCOPED_ENV"), "two");
        {
            ScopedEnv inner("KIT_SCOPED_ENV", nullptr);
            EXPECT_EQ(get("KIT_SCOPED_ENV"), nullptr);
        }
        // The inner scope restores what it found, "two", not the outer scope's first value.
        EXPECT_STREQ(get("KIT_SCOPED_ENV"), "two");
    }
    EXPECT_EQ(get("KIT_SCOPED_ENV"), nullptr);
}

// The C library reads TZ again at once, so localtime follows the scope.
TEST(ScopedEnv, TimeZoneChangesReachTheCLibrary) {
    // 12 * 3600 seconds after the epoch, noon in UTC.
    const std::time_t noon = 43200;
    std::tm t{};
    {
        // In POSIX TZ strings a negative offset lies east of UTC, so 12 becomes 15.
        ScopedEnv zone("TZ", "XST-3");
        localtime_r(&noon, &t);
        EXPECT_EQ(t.tm_hour, 15);
        zone.set("UTC0");
        localtime_r(&noon, &t);
        EXPECT_EQ(t.tm_hour, 12);
    }
}

}  // namespace
