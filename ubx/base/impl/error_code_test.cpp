// Error codes, categories and the registry, including concurrent first
// registrations.
#include "ubx/base/error_code.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/StringSink.hpp"

namespace {

using keldor::test::StringSink;

// Codes that nothing else in this test program calls, so their first call
// is the registration under test.
UBXC_DEFINE_ERROR(test, LOOKUP_ONE, 4242001, "Lookup $X$")
UBXC_DEFINE_ERROR(test, LOOKUP_TWO, 4242001, "Lookup again $X$")

TEST(ErrorRegistry, CodeIsFoundOnlyAfterItsDefinitionFunctionRan) {
    // Has to come before the first call below; the macro alone must not put the code on the list.
    EXPECT_STREQ(ubxc::error_code::error_no_to_text(4242001), "Unknown");
    const ubxc::impl::ErrorCodeImpl& one = test__ERR_LOOKUP_ONE();
    EXPECT_STREQ(ubxc::error_code::error_no_to_text(4242001), "Lookup $X$");
    EXPECT_STREQ(one.name(), "ERR_LOOKUP_ONE");
    // Calling again returns the same entry and registers nothing new.
    const ubxc::impl::ErrorCodeImpl* head = ubxc::impl::ErrorCodeImpl::first();
    EXPECT_EQ(&test__ERR_LOOKUP_ONE(), &one);
    // An unchanged head shows that the second call pushed nothing.
    EXPECT_EQ(ubxc::impl::ErrorCodeImpl::first(), head);
    // Two entries with one number: the one registered last wins.
    test__ERR_LOOKUP_TWO();
    EXPECT_STREQ(ubxc::error_code::error_no_to_text(4242001), "Lookup again $X$");
}

// The pattern of other subsystems' definition functions: fill the entry,
// register it and keep the returned previous head as its link.
const ubxc::impl::ErrorCodeImpl& own__ERR_SELF_FILLED() {
    // Default construction does not register, so the entry can be filled first and pushed as a
    // separate step.
    static ubxc::impl::ErrorCodeImpl entry;
    // The initialiser of a local static runs once, even when threads arrive together, so the entry
    // cannot be pushed twice.
    static const bool registered = [] {
        // Filling has to precede registering, since the entry becomes visible to lookups on other
        // threads with the push.
        entry.define(4242101, "Self filled $W$", ubxc::system_category(), "ERR_SELF_FILLED");
        entry.set_next(ubxc::impl::ErrorCodeImpl::register_error(entry));
        return true;
    }();
    (void)registered;
    return entry;
}

TEST(ErrorRegistry, EntriesFilledAndRegisteredByTheirOwner) {
    // Read before the first call of the definition function, as the new entry must link to exactly
    // this one.
    const ubxc::impl::ErrorCodeImpl* head = ubxc::impl::ErrorCodeImpl::first();
    const ubxc::impl::ErrorCodeImpl& e = own__ERR_SELF_FILLED();
    EXPECT_EQ(ubxc::impl::ErrorCodeImpl::first(), &e);
    EXPECT_EQ(e.next(), head);
    EXPECT_EQ(&e.category(), &ubxc::system_category());
    EXPECT_STREQ(ubxc::error_code::error_no_to_text(4242101), "Self filled $W$");
}

// Constructing the object is enough to make number 0 known, because its text comes from the
// definition function.
TEST(ErrorCode, DefaultCodeIsNoErrorAndRegistersIt) {
    ubxc::error_code e;
    EXPECT_FALSE(e.is_valid());
    EXPECT_EQ(e.value(), 0);
    EXPECT_STREQ(e.text(), "Default constructed empty exception object");
    EXPECT_STREQ(ubxc::error_code::error_no_to_text(0), "Default constructed empty exception object");
    ubxc::error_code s(5, ubxc::system_category());
    EXPECT_TRUE(s.is_valid());
    // Clearing resets the category too, not just the number, so the system category must be gone
    // afterwards.
    s.clear();
    EXPECT_EQ(&s.category(), &ubxc::generic_category());
}

TEST(ErrorCode, PrintsCategoryTextAndNumber) {
    // The rows cover a category name used as text, a negative number in both notations and a
    // registered code with its own text. The same -1 appears signed as -1 and unsigned as
    // 4294967295.
    struct Case {
        ubxc::error_code code;
        bool unsigned_number;
        const char* expected;
    } cases[] = {
        {ubxc::error_code(5, ubxc::system_category()), false, "system:5"},
        {ubxc::error_code(-1, ubxc::iostream_category()), false, "iostream:-1"},
        {ubxc::error_code(-1, ubxc::iostream_category()), true, "iostream:4294967295"},
        {ubx__ERR_UBX_RANGE(), false, "Range error:1000012"},
    };
    for (const Case& c : cases) {
        StringSink out;
        ubxc::print_error_code(out, c.code, c.unsigned_number);
        EXPECT_EQ(out.text, c.expected);
        EXPECT_TRUE(out.good());
    }
    StringSink out;
    // A null text cannot be printed; the sink must remember the failure.
    ubxc::print_error_code(out, ubxc::error_code(1, nullptr, ubxc::generic_category()));
    EXPECT_FALSE(out.good());
}

TEST(ErrorCategory, EquivalenceComparesCategoriesByIdentity) {
    // Bears the same name as the generic category but is another object, so a comparison by name
    // would wrongly make the two equal.
    class Other : public ubxc::error_category {
    public:
        const char* name() const override { return "generic"; }
    } other;
    const ubxc::error_category& g = ubxc::generic_category();
    EXPECT_STREQ(g.name(), "generic");
    EXPECT_STREQ(ubxc::iostream_category().name(), "iostream");
    EXPECT_TRUE(g.equivalent(7, ubxc::error_condition(7, g)));
    EXPECT_FALSE(g.equivalent(7, ubxc::error_condition(7, other)));
    EXPECT_FALSE(g.equivalent(7, ubxc::error_condition(8, g)));
    // This overload takes a code and a number: both the number and the category the call is made
    // on must match.
    EXPECT_TRUE(g.equivalent(ubxc::error_code(3, g), 3));
    EXPECT_FALSE(other.equivalent(ubxc::error_code(3, g), 3));
    ubxc::error_condition c = ubxc::error_code(9, ubxc::system_category()).default_error_condition();
    EXPECT_EQ(c.value(), 9);
    EXPECT_EQ(&c.category(), &ubxc::system_category());
}

// Many codes registering for the first time on many threads at once: none
// may be lost from the list.
#define RACE_CODE(n) UBXC_DEFINE_ERROR(race, C##n, 4243000 + n, "race " #n)
// Sixteen separate definition functions, numbered 4243000 to 4243015, so that each has its own
// first call and all of them contend for the one list head.
RACE_CODE(0) RACE_CODE(1) RACE_CODE(2) RACE_CODE(3) RACE_CODE(4) RACE_CODE(5) RACE_CODE(6) RACE_CODE(7)
RACE_CODE(8) RACE_CODE(9) RACE_CODE(10) RACE_CODE(11) RACE_CODE(12) RACE_CODE(13) RACE_CODE(14) RACE_CODE(15)

TEST(ErrorRegistry, ConcurrentFirstRegistrationsLoseNoCode) {
    using Fn = const ubxc::impl::ErrorCodeImpl& (*)();
    // All share one signature, so plain function pointers let each thread run a different
    // definition.
    Fn codes[] = {race__ERR_C0,  race__ERR_C1,  race__ERR_C2,  race__ERR_C3, race__ERR_C4,  race__ERR_C5,
                  race__ERR_C6,  race__ERR_C7,  race__ERR_C8,  race__ERR_C9, race__ERR_C10, race__ERR_C11,
                  race__ERR_C12, race__ERR_C13, race__ERR_C14, race__ERR_C15};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (Fn f : codes)
        threads.emplace_back([&go, f] {
            // Threads spin here until all have been started, which brings the first calls close
            // together; without the gate early threads would finish before later ones exist.
            while (!go.load()) {
            }
            f();
        });
    go.store(true);
    for (auto& t : threads) t.join();
    // Checked after the joins, when all pushes are complete. A push that overwrote another one
    // would leave its number as "Unknown".
    for (int n = 0; n < 16; ++n)
        EXPECT_EQ(std::string(ubxc::error_code::error_no_to_text(4243000 + n)), "race " + std::to_string(n));
    // Lookup by number would not notice an entry listed twice, so the entries are counted as well.
    size_t count = 0;
    for (const auto& e : ubxc::error_registry::instance())
        if (e.error_no() >= 4243000 && e.error_no() < 4243016) ++count;
    EXPECT_EQ(count, 16u);
}

} // namespace
