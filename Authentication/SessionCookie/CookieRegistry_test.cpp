// The cookie registry over the in-memory catalog, with a clock the tests
// move: registration, matching the connection, expiry, maximum lifetime and
// ageing.
#include "Authentication/SessionCookie/CookieRegistry.hpp"

#include <gtest/gtest.h>

#include "tests/support/InMemoryCatalog.hpp"
#include "ubx/base/ubx_except.hpp"

namespace {

using Authentication::SessionCookie::CookieLifetimes;
using Authentication::SessionCookie::CookieRegistry;
using String = ubxc::basic_string<char>;

// Drives the registry against an in-memory catalog and a hand-set clock, so that each time limit
// can be hit to the second. The fixture owns both and hands out registries that refer to them; a
// registry can be rebuilt with other lifetimes while the records stay. Tests register a cookie,
// then move the clock or write time stamps directly into the catalog's record, and look at the
// validation result or at which records are left. This one hashed value is the cookie in the tests
// that go through registration.
constexpr const char* kHashed = "5d41402abc4b2a76b9719d911017c592aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr uint64_t kMinute = 60;

class CookieRegistryTest : public ::testing::Test {
protected:
    // The defaults are 180 minutes after a session's end and 7 days (10080 minutes) in all. The
    // registry refers to the fixture's catalog and clock, which outlive it within a test.
    CookieRegistry registry(CookieLifetimes lifetimes = {180, 7 * 24 * 60}) {
        return CookieRegistry(&catalog, clock, lifetimes);
    }
    String text(const char* s) { return String(s, allocator); }
    // The defaults are the connection registerNow uses, so a bare validate(r) fails just for
    // reasons of time or a missing record.
    bool validate(CookieRegistry& r, const char* user = "ALICE", const char* host = "client.example",
                  int64_t pid = 4711) {
        return r.validateCookie(text(user), text(host), pid, kHashed);
    }
    // Registers the cookie for ALICE on client.example, process 4711.
    void registerNow(CookieRegistry& r) {
        ASSERT_TRUE(r.registerCookie(text("ALICE"), text("client.example"), 4711, kHashed));
    }

    ubxc::allocator& allocator = ubxc::allocator::internal_global_allocator();
    // Declared before catalog, which is constructed with it; members are initialised in the order
    // of declaration.
    keldor_test::ManualCookieClock clock;
    keldor_test::InMemoryCatalog catalog{clock};
};

// One registration serves all cases; each refused case differs from it in a single value.
TEST_F(CookieRegistryTest, ValidOnlyForTheRegisteredConnection) {
    CookieRegistry r = registry();
    registerNow(r);
    struct Case {
        const char* user;
        const char* host;
        int64_t pid;
        bool valid;
    } const cases[] = {
        {"ALICE", "client.example", 4711, true},
        {"alice", "client.example", 4711, true}, // user in any letter case
        {"BOB", "client.example", 4711, false},
        {"ALICE", "Client.example", 4711, false}, // host exactly
        {"ALICE", "client.example", 4712, false},
        {"ALICEX", "client.example", 4711, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validate(r, c.user, c.host, c.pid), c.valid) << c.user << " " << c.host << " " << c.pid;
}

TEST_F(CookieRegistryTest, UnknownAndDeregisteredCookiesAreRefused) {
    CookieRegistry r = registry();
    EXPECT_FALSE(validate(r));
    registerNow(r);
    EXPECT_TRUE(r.deregisterCookie(kHashed));
    EXPECT_FALSE(validate(r));
    // The record is already gone, so a second removal reports failure.
    EXPECT_FALSE(r.deregisterCookie(kHashed));
}

TEST_F(CookieRegistryTest, FailedRegistrationIsReported) {
    catalog.failAddCookie = true;
    CookieRegistry r = registry();
    EXPECT_FALSE(r.registerCookie(text("ALICE"), text("client.example"), 4711, kHashed));
    // The failed registration must not leave a usable record behind.
    EXPECT_FALSE(validate(r));
}

TEST_F(CookieRegistryTest, WithoutCatalogEveryOperationFails) {
    CookieRegistry r(nullptr, clock, {180, 10080});
    EXPECT_FALSE(r.registerCookie(text("ALICE"), text("client.example"), 4711, kHashed));
    EXPECT_FALSE(validate(r));
    EXPECT_FALSE(r.deregisterCookie(kHashed));
    EXPECT_FALSE(r.updateLastConnectTime(kHashed));
    EXPECT_FALSE(r.updateSessionEndTime(kHashed));
    // An age of 0 passes the range check, so the call gets as far as the null catalog and returns
    // without throwing.
    r.ageCookies(0); // reports only
}

TEST_F(CookieRegistryTest, ExpiresOnlyAfterAnEndedSessionWithoutConnect) {
    // Times relative to the validation instant; the cookie is registered one
    // hour before it.
    const uint64_t now = clock.nowSeconds();
    // With the default 180 minutes, an end 10800 seconds ago is still valid and 10801 is not. A
    // connect at or after the end lifts this limit, and an end in the future gives a negative
    // elapsed time.
    struct Case {
        const char* what;
        uint64_t lastConnect;
        uint64_t sessionEnd;
        bool valid;
    } const cases[] = {
        {"never connected, never ended", 0, 0, true},
        {"ended exactly the validity ago", 0, now - 180 * kMinute, true},
        {"ended one second longer ago", 0, now - 180 * kMinute - 1, false},
        {"connected after the end", now - 200 * kMinute, now - 300 * kMinute, true},
        {"connected exactly at the end", now - 300 * kMinute, now - 300 * kMinute, true},
        {"session end in the future", 0, now + 1000, true},
    };
    for (const Case& c : cases) {
        // Leaves a single record after registration, so begin() below is the one of this case.
        catalog.records.clear();
        clock.set(now - 3600);
        CookieRegistry r = registry();
        registerNow(r);
        // Written directly into the record, since the cases need stamps at times other than the
        // clock's present one.
        catalog.records.begin()->second.lastConnect = c.lastConnect;
        catalog.records.begin()->second.sessionEnd = c.sessionEnd;
        clock.set(now);
        EXPECT_EQ(validate(r), c.valid) << c.what;
    }
}

TEST_F(CookieRegistryTest, LargeValiditySettingDoesNotWrapRound) {
    // 71582789 minutes times 60 is 44 seconds more than 2^32.
    CookieRegistry r = registry({71582789, 7 * 24 * 60});
    // If the validity were computed in 32 bits it would wrap to 44 seconds, and the cookie, whose
    // session ended 100 seconds before validation, would be refused.
    registerNow(r);
    // Puts the session end later than the registration, so that the rule for ended sessions
    // applies.
    clock.advance(10);
    ASSERT_TRUE(r.updateSessionEndTime(kHashed));
    clock.advance(100);
    EXPECT_TRUE(validate(r));
}

TEST_F(CookieRegistryTest, CookieExpiresAtItsMaximumLifetimeEvenInAnOpenSession) {
    // A lifetime of 60 minutes: after 30 + 30 minutes the age is 3600 seconds, which is not over
    // the limit; one second more is.
    CookieRegistry r = registry({180, 60});
    registerNow(r);
    clock.advance(30 * kMinute);
    ASSERT_TRUE(r.updateLastConnectTime(kHashed)); // session open, connected lately
    clock.advance(30 * kMinute);
    EXPECT_TRUE(validate(r)) << "exactly at the lifetime";
    clock.advance(1);
    EXPECT_FALSE(validate(r));
}

TEST_F(CookieRegistryTest, CookieOfUnknownAgeIsRefused) {
    CookieRegistry r = registry();
    registerNow(r);
    // 0 means "not set", which validation treats as past the maximum lifetime.
    catalog.records.begin()->second.createTime = 0;
    EXPECT_FALSE(validate(r));
}

TEST_F(CookieRegistryTest, AgeingRemovesEndedAndOutlivedCookiesOnly) {
    const uint64_t now = clock.nowSeconds();
    // For ageCookies(0) the threshold is the present time, so an end 10 seconds ago is below it
    // and an end right now is not. "outlived" is 3660 seconds old against a limit of 3600.
    // "age-unknown" stays, although validation would refuse it.
    struct Seed {
        const char* hashed;
        uint64_t createTime;
        uint64_t lastConnect;
        uint64_t sessionEnd;
        bool kept;
    } const seeds[] = {
        {"open", now - 100, 0, 0, true},
        {"open-connected", now - 100, now - 50, 0, true},
        {"ended", now - 100, 0, now - 10, false},
        {"ended-now", now - 100, 0, now, true}, // not below the threshold
        {"reconnected", now - 100, now - 5, now - 10, true},
        {"outlived", now - 61 * kMinute, now - 1, 0, false},
        {"age-unknown", 0, 0, 0, true},
    };
    for (const Seed& s : seeds) {
        keldor_test::InMemoryCatalog::Record record;
        record.user = "ALICE";
        record.createTime = s.createTime;
        record.lastConnect = s.lastConnect;
        record.sessionEnd = s.sessionEnd;
        catalog.records[s.hashed] = record;
    }
    // "ended" goes after 10 seconds despite the validity of 180 minutes, because ageing follows
    // its argument for ended sessions.
    registry({180, 60}).ageCookies(0);
    for (const Seed& s : seeds) EXPECT_EQ(catalog.records.count(s.hashed) == 1, s.kept) << s.hashed;
}

TEST_F(CookieRegistryTest, AgeingHonoursTheThresholdAndTheCatalogState) {
    keldor_test::InMemoryCatalog::Record record;
    // 100 seconds is far inside the default 7 days, so only the session end can cause the removal.
    record.createTime = clock.nowSeconds() - 100;
    record.sessionEnd = clock.nowSeconds() - 50;
    catalog.records["ended"] = record;

    // The threshold lies 60 seconds back and the session ended 50 seconds ago, after it, so the
    // record stays.
    registry().ageCookies(60);
    EXPECT_EQ(catalog.records.size(), 1u) << "ended 50 s ago, threshold 60 s";

    catalog.available = false;
    // Age 0 would remove the record, so its survival shows that ageing stopped before touching it.
    registry().ageCookies(0);
    EXPECT_EQ(catalog.records.size(), 1u) << "catalog not available";

    catalog.available = true;
    catalog.failSearch = true;
    registry().ageCookies(0);
    EXPECT_EQ(catalog.records.size(), 1u) << "listing failed";

    catalog.failSearch = false;
    // Now the threshold is 40 seconds back and the end lies before it. The same record goes, which
    // shows that the earlier calls kept it for their own reasons.
    registry().ageCookies(40);
    EXPECT_EQ(catalog.records.size(), 0u);
}

TEST_F(CookieRegistryTest, AgeingThresholdBefore1970IsARangeError) {
    clock.set(1000);
    // One second more than the clock's 1000 would put the threshold below zero.
    EXPECT_THROW(registry().ageCookies(1001), ubxc::time_overflow_error);
}

} // namespace
