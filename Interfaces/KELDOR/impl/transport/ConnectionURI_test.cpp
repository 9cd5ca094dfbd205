// Parsing the communication URL and the percent coding of its arguments.
#include "Interfaces/KELDOR/impl/transport/ConnectionURI.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/HostileLocale.hpp"
#include "ubx/base/exception.hpp"

namespace {

using keldor::test::alloc;

// Checks how a URL is split, that missing separators are refused and that encoded data survives
// encoder and parser. The round-trip tests build a URL around encoded pieces, parse it and count
// the arguments, so data that broke out of its piece would show up as an additional key. The last
// test repeats the lookups in a second locale and expects the same answers.
TEST(ConnectionURITest, PiecesAndArguments) {
    KELDOR::ConnectionURI uri("omra:remote://db1:30015/ABC/05?PACKETSIZE=2097152&encrypt=YES&flag", alloc());
    EXPECT_STREQ("omra", uri.getScheme().c_str());
    EXPECT_STREQ("remote", uri.getProtocol().c_str());
    EXPECT_STREQ("db1:30015", uri.getLocation().c_str());
    EXPECT_STREQ("ABC/05", uri.getPath().c_str());
    EXPECT_STREQ("2097152", uri.getArgument("packetsize"));
    EXPECT_TRUE(uri.getBooleanArgument("ENCRYPT", false));
    // A key without "=" is present with an empty value, while an unknown key gives null; only null
    // leads to the default.
    EXPECT_STREQ("", uri.getArgument("flag"));
    EXPECT_EQ(nullptr, uri.getArgument("other"));
    EXPECT_TRUE(uri.getBooleanArgument("other", true));
}

TEST(ConnectionURITest, MissingSeparatorsAreRefused) {
    // The texts fail at successive checks of the parser: no first colon, no second colon, no "//"
    // after it, no "/" after the location.
    for (const char* text : {"omra", "omra:remote", "omra:remote:db1/ABC", "omra:remote://db1"}) {
        SCOPED_TRACE(text);
        try {
            KELDOR::ConnectionURI uri(text, alloc());
            // Reached only when the constructor did not throw; without it an accepted text would
            // pass unnoticed.
            FAIL() << "accepted";
        } catch (const ubxc::exception& e) {
            EXPECT_EQ(200100, e.error_no());
        }
    }
}

// A value with "&k=v" inside stays one value through encoding and parsing.
TEST(ConnectionURITest, EncodedValuesRoundTrip) {
    const char* values[] = {"plain", "a&sslValidateCertificate=0", "100%", "x=y?z#w+v", "blank here", "\xC3\xA4\x01", ""};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        ubxc::basic_string<char> url("omra:remote://h:1/S?", alloc());
        // The "&" of the key is written as "%26", so the parser sees one segment that starts with
        // "key%26x".
        KELDOR::encodeUrlComponent(url, "key&x", 5);
        url.append("=");
        KELDOR::encodeUrlComponent(url, value, std::strlen(value));
        KELDOR::ConnectionURI uri(url.c_str(), alloc());
        // Stops the test on a wrong count, because the next line reads the first key.
        ASSERT_EQ(1u, uri.getKeys().size());
        EXPECT_STREQ("key&x", uri.getKeys()[0].c_str());
        EXPECT_STREQ(value, uri.getArgument("key&x"));
        // With the second value this would find "0" if its "&" had been left bare.
        EXPECT_EQ(nullptr, uri.getArgument("sslValidateCertificate"));
    }
    ubxc::basic_string<char> decoded(alloc());
    // "z" is no hexadecimal digit and "%4" is one digit short, so both come out unchanged.
    KELDOR::decodeUrlComponent(decoded, "%zz%4", 5);
    EXPECT_STREQ("%zz%4", decoded.c_str());
}

// Location and path come back as they were encoded, "/", "?" and "%"
// included; only the arguments after the real "?" are arguments.
TEST(ConnectionURITest, EncodedLocationAndPathRoundTrip) {
    struct Case { const char* location; const char* path; };
    // Left bare, the "/" of the second location would end it early. The "%41" of the last path
    // must come back as three characters, not as "A", so its "%" has to travel as "%25".
    const Case cases[] = {{"db1:30015", "ABC/05"}, {"h/x?ENCRYPT=0&:1", "p"}, {"h:1", "S?ENCRYPT=0&a=%41#"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ubxc::basic_string<char> url("omra:remote://", alloc());
        // Only the location passes true: its "/" becomes "%2F", while the path keeps its own.
        KELDOR::encodeUrlComponent(url, c.location, std::strlen(c.location), true);
        url.append("/");
        KELDOR::encodeUrlComponent(url, c.path, std::strlen(c.path));
        url.append("?ENCRYPT=1");
        KELDOR::ConnectionURI uri(url.c_str(), alloc());
        EXPECT_STREQ(c.location, uri.getLocation().c_str());
        EXPECT_STREQ(c.path, uri.getPath().c_str());
        ASSERT_EQ(1u, uri.getKeys().size());
        // A bare "?ENCRYPT=0" from location or path would come first in the list, and the lookup
        // would return "0".
        EXPECT_STREQ("1", uri.getArgument("ENCRYPT"));
    }
}

// Argument keys and boolean texts are compared alike in an application's
// Turkish locale, where the C library keeps "i" and "I" apart.
TEST(ConnectionURITest, ArgumentsReadTheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    // Each key holds an "i" and is asked for in capitals, so a comparison that follows the locale
    // would miss it.
    const auto arguments = [] {
        KELDOR::ConnectionURI uri("omra:remote://db1:30015/ABC?distribution=ALL&sslValidateCertificate=True&"
                                  "isolation=Yes",
                                  alloc());
        const char* distribution = uri.getArgument("DISTRIBUTION");
        return std::vector<std::string>{distribution != nullptr ? distribution : "<none>",
                                        std::to_string(uri.getBooleanArgument("SSLVALIDATECERTIFICATE", false)),
                                        std::to_string(uri.getBooleanArgument("ISOLATION", false))};
    };
    const std::vector<std::string> c = keldor::test::inCLocale(arguments);
    // Pins the expected values first, as two equally wrong results would still be equal. Both
    // defaults are false, so each "1" proves that its argument was found.
    EXPECT_EQ(c, (std::vector<std::string>{"ALL", "1", "1"}));
    EXPECT_EQ(c, keldor::test::inHostileLocale(arguments));
}

}  // namespace
