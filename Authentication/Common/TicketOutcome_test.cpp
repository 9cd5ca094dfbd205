// The ticket outcome records as a host reads them: initial values, the
// message setters, and the trace form of SAML attribute values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Authentication/JWT/JWTOutcome.hpp"
#include "Authentication/QEVLogon/QEVLogonOutcome.hpp"
#include "Authentication/SAML/SAMLOutcome.hpp"
#include "ubx/sstream.hpp"
#include "tests/support/GlobalAllocator.hpp"

namespace {

using namespace Authentication;

using keldor::test::alloc;

// All three records start out as Failure, so a record that nobody fills in reads as a refused
// logon. They differ elsewhere: SAML starts with dbUserExists true, and QEVLogon starts with error
// code 1.
TEST(TicketOutcome, InitialValues) {
    MethodJWTInfo jwt;
    MethodSAMLInfo saml;
    MethodQEVLogonInfo qev(alloc());
    struct Row {
        const char* record;
        MethodInfo::Result result;
        int errorCode;
        // The QEVLogon row enters a literal false here. Its message is checked after the loop by
        // EXPECT_STREQ against "", which fails on a null pointer as well as on other text.
        bool messageIsNull;
        bool dbUserExists;
    } const rows[] = {
        {"JWT", jwt.getResult(), jwt.getErrorCode(), jwt.getErrorMessage() == nullptr,
         jwt.getAuthenticationInfo().dbUserExists},
        {"SAML", saml.getResult(), saml.getErrorCode(), saml.getErrorMessage() == nullptr,
         saml.getAuthenticationInfo().dbUserExists},
        {"QEVLogon", qev.getResult(), qev.getErrorCode(), false,
         qev.getAuthenticationInfo().dbUserExists},
    };
    const Row expected[] = {
        {"JWT", MethodInfo::Failure, 0, true, false},
        {"SAML", MethodInfo::Failure, 0, true, true},
        {"QEVLogon", MethodInfo::Failure, 1, false, false},
    };
    // Rows are matched by index, so both arrays must keep the same order, and a row added to them
    // is compared only if this bound grows too.
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].record);
        EXPECT_EQ(rows[i].result, expected[i].result);
        EXPECT_EQ(rows[i].errorCode, expected[i].errorCode);
        EXPECT_EQ(rows[i].messageIsNull, expected[i].messageIsNull);
        EXPECT_EQ(rows[i].dbUserExists, expected[i].dbUserExists);
    }
    EXPECT_EQ(qev.getTicketType(), QEVLogon::QEVLOGON);
    EXPECT_STREQ(qev.getErrorMessage(), "");
    EXPECT_TRUE(jwt.getAuthenticationInfo().internalUserName.empty());
    EXPECT_TRUE(jwt.getAuthenticationInfo().userInfo.empty());
    EXPECT_FALSE(saml.getAuthenticationInfo().defaultConnectionAvailable);
    EXPECT_TRUE(saml.getAuthenticationInfo().userInfo.empty());
}

TEST(TicketOutcome, MessagesAreKeptOrCopied) {
    static const char text[] = "signature invalid";
    MethodJWTInfo jwt;
    jwt.setErrorMessage(text);
    // EXPECT_EQ on character pointers compares addresses, not text. Since the record keeps the
    // pointer, the text has to live as long as the record is read, which a static array does.
    EXPECT_EQ(jwt.getErrorMessage(), text) << "the checker's text itself, not a copy";
    jwt.setErrorMessage(nullptr);
    EXPECT_EQ(jwt.getErrorMessage(), nullptr);

    MethodSAMLInfo saml;
    saml.setErrorMessage(text);
    EXPECT_EQ(saml.getErrorMessage(), text);

    MethodQEVLogonInfo qev(alloc());
    std::string copy = "ticket expired";
    qev.setErrorMessage(copy.c_str());
    // Overwriting the source after the call shows that QEVLogon holds its own characters: a kept
    // pointer would now read "Xicket expired".
    copy[0] = 'X';
    EXPECT_STREQ(qev.getErrorMessage(), "ticket expired");
    qev.getErrorMessageRef().append(" (2)");
    EXPECT_STREQ(qev.getErrorMessage(), "ticket expired (2)");
    // Null empties the QEVLogon text and the getter still returns a string, whereas the JWT record
    // above hands the null back.
    qev.setErrorMessage(nullptr);
    EXPECT_STREQ(qev.getErrorMessage(), "");
    qev.setTicketType(QEVLogon::QEVASSERTION);
    EXPECT_EQ(qev.getTicketType(), QEVLogon::QEVASSERTION);
}

// Each value is followed by one space and the newline comes last. No values therefore leave one
// space after the colon, while a single empty value leaves two.
TEST(TicketOutcome, AttributeValuesTraceForm) {
    struct Case {
        const char* type;
        std::vector<const char*> values;
        bool hex;
        const char* printed;
    } const cases[] = {
        {"T", {"a", "b"}, false, "AttributeValues type: T, 2 values: a b \n"},
        {"T", {}, false, "AttributeValues type: T, 0 values: \n"},
        {"", {""}, false, "AttributeValues type: , 1 values:  \n"},
        // The count follows the stream's number format.
        {"mail", std::vector<const char*>(12, "x"), true,
         "AttributeValues type: mail, c values: x x x x x x x x x x x x \n"},
    };
    for (const Case& c : cases) {
        SAML::AttributeValues values(alloc());
        values.type = c.type;
        for (const char* v : c.values)
            values.values.push_back(ubxc::basic_string<char>(v, alloc()));
        ubxc::basic_ostringstream<char> out(alloc());
        // The flag is still set on the stream when the count is printed, so 12 values appear as
        // "c".
        if (c.hex) out << ubxc::hex;
        out << values;
        EXPECT_STREQ(out.c_str(), c.printed);
    }
}

TEST(TicketOutcome, SamlAttributesAreSharedWithTheRecord) {
    MethodSAMLInfo saml;
    SAML::AuthenticationInfo& info = saml.getAuthenticationInfo();
    ubxc::smart_ptr<SAML::AttributeValues> groups;
    // This form of new builds the object from the allocator and lets the smart pointer own it.
    new (groups, alloc()) SAML::AttributeValues(alloc());
    groups->type = "string";
    groups->values.push_back(ubxc::basic_string<char>("admins", alloc()));
    info.userInfo.insert({ubxc::basic_string<char>("groups", alloc()), groups});
    // Dropping the test's own reference leaves the map entry as the only owner, so the value read
    // below exists only because the record shares it.
    groups.reset();
    // A fatal check, because begin() of an empty map must not be dereferenced.
    ASSERT_EQ(info.userInfo.size(), 1u);
    EXPECT_STREQ(info.userInfo.begin()->second->values[0].c_str(), "admins");
}

}  // namespace
