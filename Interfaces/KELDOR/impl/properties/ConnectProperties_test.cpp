// Connect properties: case-sensitive keys, null and empty values, booleans,
// key checks, the masked trace, copies and distribution mode names.
#include "Interfaces/KELDOR/impl/properties/ConnectProperties.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "tests/support/EncodingNames.hpp"
#include "tests/support/FailEachAllocation.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/HostileLocale.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/sstream.hpp"

namespace {

using KELDOR::ConnectProperties;
using keldor::test::AllocationPoint;
using keldor::test::failEachAllocationInTurn;
using Communication::Protocol::DistributionMode;
using keldor::test::Ascii;

using keldor::test::alloc;

// Goes through the stream operator, so that and trace are tested together. The stream has an
// allocator of its own, which keeps a map's failing allocator out of the result.
std::string traced(const ConnectProperties& p) {
    ubxc::basic_ostringstream<char> os(alloc());
    os << p;
    return os.c_str();
}

// The error number of what `body` throws, 0 when it throws nothing.
template <class F>
int thrownErrorNumber(F body) {
    // Only ubxc exceptions are turned into a number; any other type passes through and fails the
    // test that called.
    try {
        body();
    } catch (const ubxc::exception& e) {
        return e.error_no();
    }
    return 0;
}

TEST(ConnectProperties, KeysAreCaseSensitive) {
    ConnectProperties p(alloc());
    p.setProperty("encrypt", "1", Ascii);
    // The default "x" comes back only if the upper-case key is truly absent; a present key would
    // give "1" or null.
    EXPECT_STREQ("x", p.getProperty("ENCRYPT", "x"));
    EXPECT_STREQ("1", p.getProperty("encrypt", "x"));
    EXPECT_FALSE(p.containsProperty("ENCRYPT"));
}

TEST(ConnectProperties, NullAndEmptyValuesReadAsNoValue) {
    ConnectProperties p(alloc());
    p.setProperty("N", nullptr, Ascii);
    p.setProperty("E", "", Ascii);
    for (const char* key : {"N", "E"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(p.containsProperty(key));
        // The default "d" must not appear, because the key exists even though it has no value.
        EXPECT_EQ(nullptr, p.getProperty(key, "d"));
        // Both defaults are tried, so a function that always answered true or always false would
        // fail one of the two checks.
        EXPECT_TRUE(p.getBooleanProperty(key, true));
        EXPECT_FALSE(p.getBooleanProperty(key, false));
    }
    // The one visible difference between the two entries: null was stored as null, "" as a text of
    // length 0.
    EXPECT_TRUE(p.getValue("N")->isEmpty());
    EXPECT_FALSE(p.getValue("E")->isEmpty());
}

TEST(ConnectProperties, BooleanTexts) {
    struct Case { const char* text; bool expected; };
    const Case cases[] = {{"yes", true}, {"Yes", true}, {"TRUE", true}, {"true", true}, {"1", true},
                          {"0", false}, {"no", false}, {"on", false},   {"2", false},   {" 1", false}};
    ConnectProperties p(alloc());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        p.setProperty("B", c.text, Ascii);
        // The default is the opposite of the expected answer, so a text that was ignored in favour
        // of the default would fail the check.
        EXPECT_EQ(c.expected, p.getBooleanProperty("B", !c.expected));
    }
    EXPECT_TRUE(p.getBooleanProperty("ABSENT", true));
}

TEST(ConnectProperties, SettingTwiceKeepsOneEntry) {
    ConnectProperties p(alloc());
    p.setProperty("A", "1", Ascii);
    p.setProperty("A", "2", Ascii);
    EXPECT_EQ(1u, p.size());
    // The trace shows that the second value replaced the first, which the size alone would not
    // prove.
    EXPECT_EQ("  A: 2\n", traced(p));
}

TEST(ConnectProperties, InvalidKeys) {
    ConnectProperties p(alloc());
    p.setProperty("A", "1", Ascii);
    // 200001 is the number of the invalid key error. The three calls cover both conditions of the
    // check in setProperty and the empty key in erase.
    EXPECT_EQ(200001, thrownErrorNumber([&] { p.setProperty("", "v", Ascii); }));
    EXPECT_EQ(200001, thrownErrorNumber([&] { p.setProperty(nullptr, "v", Ascii); }));
    EXPECT_EQ(200001, thrownErrorNumber([&] { p.erase(""); }));
    // The refused calls must have left the map alone, with "A" still in it.
    EXPECT_EQ(1u, p.size());
    // The length form does not check its key.
    p.setProperty("", "v", -3, Ascii);
    EXPECT_STREQ("v", p.getProperty("", nullptr));
    EXPECT_EQ(0, thrownErrorNumber([&] { p.erase("MISSING"); }));
    // The entries are "A" and the one under the empty key; erasing a missing key removed neither.
    EXPECT_EQ(2u, p.size());
}

TEST(ConnectProperties, ValuesKeepTheirEncodingAndLength) {
    ConnectProperties p(alloc());
    // The last two zero bytes are a terminator and not part of the value: the call below passes 4
    // bytes, which are the two characters "ab".
    const char ucs2[] = {'a', 0, 'b', 0, 0, 0};
    p.setProperty("U", ucs2, 4, KELDOR_StringEncodingType::UCS2LE);
    // Only the first three bytes are taken. The comparison with "abc" also shows that the stored
    // copy is terminated, since the source goes on with "d".
    p.setProperty("PART", "abcdef", 3, Ascii);
    EXPECT_EQ(KELDOR_StringEncodingType::UCS2LE, p.getValue("U")->encoding());
    EXPECT_EQ(4, p.getValue("U")->length());
    EXPECT_STREQ("abc", p.getProperty("PART"));
}

TEST(ConnectProperties, TraceMasksSensitiveKeysInKeyOrder) {
    // The keys are set out of order on purpose, so the expected text proves that the trace follows
    // key order and not the order of the calls.
    ConnectProperties p(alloc());
    p.setProperty("SSLTRUSTSTORE", "store-secret", Ascii);
    p.setProperty("KEY", "key-secret", Ascii);
    p.setProperty("DISTRIBUTION", "ALL", Ascii);
    p.setProperty("MYKEY", "other-secret", Ascii);
    EXPECT_EQ("  DISTRIBUTION: ALL\n  KEY: ***\n  MYKEY: ***\n  SSLTRUSTSTORE: ***\n", traced(p));
    EXPECT_EQ("", traced(ConnectProperties(alloc())));
}

TEST(ConnectProperties, SensitiveNames) {
    struct Case { const char* key; bool sensitive; };
    // The false cases sit close to the true ones: "KEYS" and "PWDS" have a letter after a name
    // that counts only at the end, while "PASS" and "TOKE" are cut short.
    const Case cases[] = {{"KEY", true},           {"key", true},           {"USERKEY", true},
                          {"sslKeyStore", true},   {"SSLINTERNALKEYSTORE", true}, {"sslTrustStore", true},
                          {"sslInternalTrustStore", true}, {"KEYS", false}, {"sslCryptoProvider", false},
                          // Keys that name a secret, in any case and anywhere in the key.
                          {"PASSWORD", true},      {"password", true},      {"PASSWORD_FILE", true},
                          {"dbPassWord2", true},   {"PWD", true},           {"pwd", true},
                          {"USERPWD", true},       {"CLIENTSECRET", true},  {"secret_x", true},
                          {"TOKEN", true},         {"accessToken", true},   {"COOKIE", true},
                          {"SESSIONCOOKIE", true}, {"PWDS", false},         {"PASS", false},
                          {"TOKE", false},         {"CURRENTUSER", false},  {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.sensitive, ConnectProperties::isSensitiveProperty(c.key));
        // The overload for encoded keys must give the same answer as the one for plain text.
        EXPECT_EQ(c.sensitive, ConnectProperties::isSensitiveProperty(KELDOR::EncodedString(c.key, Ascii, alloc())));
    }
}

// A value is written once, as its bytes were given: the UTF-8 the public
// interface hands over (tagged ASCII) is not read again as Latin-1.
TEST(ConnectProperties, TraceWritesValuesOnceInTheirBytes) {
    ConnectProperties p(alloc());
    p.setProperty("APPLICATION", "R\xC3\xA4tsel", Ascii);
    p.setProperty("LOCALE", "\xC3\xA9t\xC3\xA9", KELDOR_StringEncodingType::UTF8);
    // 0xE4 followed by 0 is one little-endian UCS2 character, which the trace writes as the two
    // UTF-8 bytes C3 A4. Values tagged ASCII or UTF8 keep the bytes they were given.
    const char ucs2[] = {'\xE4', 0, 'b', 0};
    p.setProperty("U", ucs2, 4, KELDOR_StringEncodingType::UCS2LE);
    p.setProperty("PASSWORD", "R\xC3\xA4tsel-Pw", Ascii);
    // The last literal is split before "b" because b is a hexadecimal digit: written together, the
    // escape would run on and take it in.
    EXPECT_EQ("  APPLICATION: R\xC3\xA4tsel\n  LOCALE: \xC3\xA9t\xC3\xA9\n  PASSWORD: ***\n  U: \xC3\xA4" "b\n", traced(p));
}

TEST(ConnectProperties, CopiesAreDeepAndAssignmentReplaces) {
    ConnectProperties a(alloc());
    a.setProperty("A", "1", Ascii);
    a.setProperty("N", nullptr, Ascii);
    ConnectProperties b(a);
    // Changes the source after the copy was made; if the two maps shared their entries, b would
    // now read "changed".
    a.setProperty("A", "changed", Ascii);
    EXPECT_STREQ("1", b.getProperty("A"));
    EXPECT_TRUE(b.getValue("N")->isEmpty());

    // Self-assignment must keep both entries, the null one included.
    b = b;
    EXPECT_EQ(2u, b.size());
    // An empty source has nothing to insert, so this runs only the step that erases surplus keys.
    b = ConnectProperties(alloc());
    EXPECT_TRUE(b.empty());
}

TEST(ConnectProperties, FailedAssignmentLeavesTargetUnchanged) {
    keldor::test::FaultAllocator fa;
    // The source does not use the fault allocator, so only memory asked for on the target's side
    // can run short.
    ConnectProperties source(alloc());
    source.setProperty("A", "1", Ascii);
    source.setProperty("B", "2", Ascii);
    ConnectProperties target(fa);
    target.setProperty("OLD", "x", Ascii);
    fa.failAt(2);
    EXPECT_ANY_THROW(target = source);
    fa.failAt(0);
    EXPECT_EQ("  OLD: x\n", traced(target));
    // The same assignment now succeeds, which shows that the failed one left the target usable and
    // not merely unchanged to look at.
    target = source;
    EXPECT_EQ("  A: 1\n  B: 2\n", traced(target));
}

TEST(ConnectProperties, AssignmentFailingAtAnyAllocationLeavesTargetUnchanged) {
    // The keys reach each step of the assignment: A and Z exist only in the source and are
    // inserted, KEPT is in both and changes its value, OLD is only in the target and is erased.
    ConnectProperties source(alloc());
    source.setProperty("A", "1", Ascii);
    source.setProperty("KEPT", "new", Ascii);
    source.setProperty("Z", nullptr, Ascii);
    keldor::test::FaultAllocator fa;
    ConnectProperties target(fa);
    target.setProperty("KEPT", "old", Ascii);
    target.setProperty("OLD", "x", Ascii);
    const std::string before = traced(target);
    std::string lastFailure;  // of the assignment without a failure of fa
    const size_t failures = failEachAllocationInTurn(fa, 1000, [&](AllocationPoint& point) {
        // Cleared in each round, so the messages at the end describe the last round and not an
        // earlier, intended failure.
        lastFailure.clear();
        point.failing([&] {
            // The exception is caught inside the round, so that the target can be compared after
            // every failure.
            try {
                target = source;
            } catch (const std::bad_alloc&) {
                lastFailure = "bad_alloc";
            } catch (...) {
                lastFailure = "another exception";
            }
        });
        // A round in which no allocation failed has completed the assignment, so the old content
        // is expected only after a hit.
        if (point.hit()) {
            EXPECT_EQ(before, traced(target));
        }
    });
    // Guards against an empty success: with hardly any failure met, the comparisons above would
    // have proved nothing about the later steps.
    EXPECT_GT(failures, 3u) << lastFailure;
    EXPECT_EQ(traced(source), traced(target)) << lastFailure;
}

TEST(ConnectProperties, DistributionModeNames) {
    using namespace Communication::Protocol;
    struct Case { const char* text; DistributionMode fallback; DistributionMode expected; };
    // Wherever the text is not null, the fallback differs from the expected mode, so returning the
    // fallback by mistake would be noticed. Only the null text is meant to give it.
    const Case cases[] = {
        {"Statement_Only", DistributionMode_Off, DistributionMode_Statement},
        {"statement", DistributionMode_Off, DistributionMode_Statement},
        {"CONNECTION", DistributionMode_Off, DistributionMode_Connection},
        {"all", DistributionMode_Off, DistributionMode_Statement_Connection},
        {"OFF", DistributionMode_Statement, DistributionMode_Off},
        {"nonsense", DistributionMode_Statement, DistributionMode_Off},
        {nullptr, DistributionMode_Connection, DistributionMode_Connection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(c.expected, ConnectProperties::StringToDistributionMode(c.text, c.fallback));
    }
    // Each mode from 0 to 3 must survive the way to its name and back.
    for (int mode = 0; mode <= 3; ++mode) {
        const auto m = static_cast<DistributionMode>(mode);
        EXPECT_EQ(m, ConnectProperties::StringToDistributionMode(ConnectProperties::DistributionModeToString(m),
                                                                 DistributionMode_Statement));
    }
    // 7 lies outside the modes tested above and takes the default branch.
    EXPECT_STREQ("OFF", ConnectProperties::DistributionModeToString(static_cast<DistributionMode>(7)));
}

// Which keys are secrets, which texts are true and which distribution mode
// a text names are decided alike in an application's Turkish locale, where
// the C library keeps "i" and "I" apart ("sessioncookie" must stay a secret
// and out of the trace).
TEST(ConnectProperties, DecisionsAreTheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    // The answers are gathered as one list of numbers, so the same code can run under both locales
    // and the results be compared in one step.
    const auto decisions = [] {
        std::vector<int> out;
        for (const char* key : {"sessioncookie", "SessionCookie", "COOKIE", "clientsecret", "sslinternalkeystore",
                                "SSLINTERNALTRUSTSTORE", "distribution"})
            out.push_back(ConnectProperties::isSensitiveProperty(key));
        for (const char* text : {"yes", "TRUE", "true", "Yes"}) out.push_back(ConnectProperties::isTrueText(text));
        // 99 is no mode's number, so a fallback returned by mistake would stand out in the list.
        for (const char* text : {"connection", "CONNECTION", "Connection", "statement_only", "ALL"})
            out.push_back(ConnectProperties::StringToDistributionMode(text, DistributionMode(99)));
        return out;
    };
    const std::vector<int> c = keldor::test::inCLocale(decisions);
    // Fixed expectations for "sessioncookie" and "sslinternalkeystore", the fifth key. Without
    // them, two lists that were wrong in the same way would still compare equal.
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[4], 1);
    EXPECT_EQ(c, keldor::test::inHostileLocale(decisions));
    // The trace of the properties, which the secrets must stay out of.
    const auto trace = [] {
        ConnectProperties p(alloc());
        p.setProperty("sessioncookie", "cookie-secret", Ascii);
        // An ordinary key beside the secret one, to show that masking stays limited to secrets.
        p.setProperty("distribution", "Connection", Ascii);
        return traced(p);
    };
    // The exact text is checked in the C locale first; the next line then needs only equality to
    // prove the masking in the other locale.
    EXPECT_EQ("  distribution: Connection\n  sessioncookie: ***\n", keldor::test::inCLocale(trace));
    EXPECT_EQ(keldor::test::inCLocale(trace), keldor::test::inHostileLocale(trace));
}

}  // namespace
