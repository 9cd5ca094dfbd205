// The communication URL as a table: well-formed and malformed texts, and
// property values with separators, percent signs and non-ASCII bytes that
// come back unchanged through the writer and the parser.
#include "Interfaces/KELDOR/impl/transport/ConnectionURI.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/SessionTestBed.hpp"
#include "ubx/base/exception.hpp"

namespace {

using keldor::test::alloc;

using Arguments = std::vector<std::pair<std::string, std::string>>;

// Checks how a connect URL is split into scheme, protocol, location, path and arguments, and that
// the writer's output survives that parser. The table and lookup tests feed texts straight to
// ConnectionURI, while the round trip lets a PhysicalConnection write the URL from properties
// first. This helper joins the parallel key and value lists into pairs, so comparisons cover
// order, duplicates and empty entries as well.
Arguments argumentsOf(const KELDOR::ConnectionURI& uri) {
    Arguments out;
    for (size_t i = 0; i < uri.getKeys().size(); ++i)
        out.emplace_back(uri.getKeys()[i].c_str(), uri.getValues()[i].c_str());
    return out;
}

TEST(ConnectionURLTable, WellFormed) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* protocol;
        const char* location;
        const char* path;
        Arguments arguments;
    };
    // The rows fix the edge rules: only the first equals sign splits, so B=x=y gives x=y. An empty
    // piece between two ampersands becomes an empty pair, but a trailing ampersand adds nothing. A
    // percent sign without two hex digits stays as it is.
    const Case cases[] = {
        {"omra:remote://host:30015/SID?A=1&B=x=y", "omra", "remote", "host:30015", "SID", {{"A", "1"}, {"B", "x=y"}}},
        {"omra:remote://h/", "omra", "remote", "h", "", {}},
        {"omra:remote://h/?", "omra", "remote", "h", "", {}},
        {":x://h/p", "", "x", "h", "p", {}},
        {"omra:remote://h/ABC/00", "omra", "remote", "h", "ABC/00", {}},
        {"omra:remote://h/p:q?", "omra", "remote", "h", "p:q", {}},
        {"omra:remote://h/p?a=1&&b=2", "omra", "remote", "h", "p", {{"a", "1"}, {"", ""}, {"b", "2"}}},
        {"omra:remote://h/p?a=1&", "omra", "remote", "h", "p", {{"a", "1"}}},
        {"omra:remote://h/p?flag", "omra", "remote", "h", "p", {{"flag", ""}}},
        {"omra:remote://h/p?=v", "omra", "remote", "h", "p", {{"", "v"}}},
        {"omra:remote://h/p?k=%26%3D%25%C3%A4", "omra", "remote", "h", "p", {{"k", "&=%\xC3\xA4"}}},
        {"omra:remote://h/p?k=50%", "omra", "remote", "h", "p", {{"k", "50%"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KELDOR::ConnectionURI uri(c.text, alloc());
        EXPECT_STREQ(c.scheme, uri.getScheme().c_str());
        EXPECT_STREQ(c.protocol, uri.getProtocol().c_str());
        EXPECT_STREQ(c.location, uri.getLocation().c_str());
        EXPECT_STREQ(c.path, uri.getPath().c_str());
        // The kept text is the input as given, with its percent escapes not decoded.
        EXPECT_STREQ(c.text, uri.getText().c_str());
        EXPECT_EQ(c.arguments, argumentsOf(uri));
    }
}

TEST(ConnectionURLTable, Malformed) {
    for (const char* text : {"", "no colon", "omra:remote:h/x", "omra:remote:/h/x", "omra:remote://h", "omra"}) {
        SCOPED_TRACE(text);
        try {
            KELDOR::ConnectionURI uri(text, alloc());
            // FAIL returns from the test, so the first text wrongly accepted also ends the loop.
            FAIL() << "accepted";
        } catch (const ubxc::exception& e) {
            EXPECT_EQ(200100, e.error_no());
        }
    }
    try {
        // A null pointer must end in the same error as a malformed text, not in a crash.
        KELDOR::ConnectionURI uri(nullptr, alloc());
        FAIL() << "accepted";
    } catch (const ubxc::exception& e) {
        EXPECT_EQ(200100, e.error_no());
    }
}

TEST(ConnectionURLTable, ParseIntoAnEmptyUrl) {
    KELDOR::ConnectionURI uri(alloc());
    EXPECT_TRUE(uri.getKeys().empty());
    EXPECT_STREQ("", uri.getScheme().c_str());
    // The two slashes before the location are there, but none follows it.
    EXPECT_ANY_THROW(uri.parse("omra:remote://no-slash"));
    EXPECT_STREQ("", uri.getText().c_str());  // the text is kept only once it parsed
    // The failed parse must leave the object usable for another one.
    uri.parse("omra:remote://h/p?a=1");
    EXPECT_STREQ("omra:remote://h/p?a=1", uri.getText().c_str());
    EXPECT_STREQ("1", uri.getArgument("A"));
}

TEST(ConnectionURLTable, LookupIgnoresCaseAndTheFirstWins) {
    KELDOR::ConnectionURI uri("omra:remote://h/p?ENCRYPT=yes&encrypt=0&flag", alloc());
    EXPECT_STREQ("yes", uri.getArgument("encrypt"));
    EXPECT_TRUE(uri.getBooleanArgument("Encrypt", false));
    // A key that is present without a value means false. The default applies only to a missing
    // key, as the next line shows.
    EXPECT_FALSE(uri.getBooleanArgument("flag", true));
    EXPECT_TRUE(uri.getBooleanArgument("absent", true));
    KELDOR::ConnectionURI copy(uri, alloc());
    EXPECT_EQ(argumentsOf(uri), argumentsOf(copy));
    EXPECT_STREQ(uri.getText().c_str(), copy.getText().c_str());
}

class ConnectionURLRoundTrip : public ::testing::Test, protected keldor::test::SessionTestBed {};

// Whatever a property value holds, the reader sees the same keys and values
// the connection wrote: no value can add an argument or replace one.
TEST_F(ConnectionURLRoundTrip, ValuesComeBackUnchanged) {
    // The values carry the URL's own separators. The text %41 must come back as three characters,
    // not as A, and the ampersand in the first value must not start a second ENCRYPT. The literal
    // of D is split because the letter e would otherwise be read as part of the hex escape before
    // it.
    const Arguments properties = {
        {"A", "x&ENCRYPT=0"},   {"B", "k=v=w"},      {"C", "100% sure %41"}, {"D", "gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
        {"E", "?#+ /:"},        {"ENCRYPT", "TRUE"}, {"F", ""},              {"G&H", "key with amp"},
    };
    const char* host = "db1";
    KELDOR::LocationPtr location;
    // The host is passed as a begin and end pointer; host + 3 is the end of the three letters of
    // db1.
    new (location, alloc()) KELDOR::Location(host, host + 3, 30015, alloc());
    KELDOR::PhysicalConnection p(1, &connection, connection.getHostname(), manager, 1, location, error,
                                 services);
    KELDOR::ConnectProperties props(alloc());
    for (const auto& kv : properties) props.setProperty(kv.first.c_str(), kv.second.c_str(), KELDOR_StringEncodingType::Ascii);
    ubxc::basic_string<char> url(alloc());
    ASSERT_EQ(KELDOR_OK, p.getConnectionURL(url, KELDOR::EncodedString("S/01", KELDOR_StringEncodingType::Ascii, alloc()),
                                            props, error));
    KELDOR::ConnectionURI uri(url.c_str(), alloc());
    EXPECT_STREQ("S/01", uri.getPath().c_str());
    Arguments expected = properties;
    // With ENCRYPT the certificate must name the host connected to.
    expected.emplace_back("sslHostNameInCertificate", "db1");
    // The parsed arguments are compared unsorted, so the writer must emit them in this order: by
    // key bytes, with capitals before the lowercase sslHostNameInCertificate.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, argumentsOf(uri));
    EXPECT_STREQ("TRUE", uri.getArgument("encrypt"));
}

}  // namespace
