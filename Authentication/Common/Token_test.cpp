// The typed token's type, name and data parameters.
#include "Authentication/Common/Token.hpp"

#include <gtest/gtest.h>

#include "Authentication/Common/Trace.hpp"

namespace {

TEST(Token, TypeParameter) {
    auto token = Authentication::Token::create(Authentication::getAllocator());
    ASSERT_TRUE(token->writeType(Authentication::Token::TypeConnectReply));
    void* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(token->read(data, length));
    // The parameter count comes first in two bytes, low byte first, then the length 1 and the type
    // byte 7.
    const unsigned char expected[] = {1, 0, 1, 7};
    // Must stop the test on a mismatch, as memcmp below reads length bytes from both sides.
    ASSERT_EQ(length, sizeof expected);
    EXPECT_EQ(memcmp(data, expected, length), 0);

    // Two parameters: the two bytes 1 and 2, then the single byte 0x2A.
    const unsigned char wrongSize[] = {2, 0, 2, 1, 2, 1, 0x2A};
    auto reader = Authentication::Token::create(wrongSize, sizeof wrongSize, Authentication::getAllocator());
    // Starts at a value other than TypeReject, so the check below proves that the failed read
    // reset it.
    Authentication::Token::Type type = Authentication::Token::TypeEstablishedReply;
    EXPECT_FALSE(reader->readType(type));
    EXPECT_EQ(type, Authentication::Token::TypeReject);
    size_t next = 0;
    ASSERT_TRUE(reader->readParameter(next));  // the position did not move
    EXPECT_EQ(next, 2u);
    void* skip = nullptr;
    // Taking the parameter moves the position on, so the next readType meets the one-byte
    // parameter.
    ASSERT_TRUE(reader->getParameter(skip, next));
    ASSERT_TRUE(reader->readType(type));
    EXPECT_EQ(static_cast<int>(type), 42);
}

TEST(Token, NamesAndAssign) {
    auto token = Authentication::Token::create(Authentication::getAllocator());
    // Neither refused call may leave a trace: an empty name written here would be the first one
    // the copy reads back.
    EXPECT_FALSE(token->writeName(ubxc::string(Authentication::getAllocator())));
    EXPECT_FALSE(token->assign(nullptr, 0));
    ASSERT_TRUE(token->writeName(ubxc::string("host/server", Authentication::getAllocator())));
    ASSERT_TRUE(token->writeOidText("1.2.840.113554.1.2.2"));
    void* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(token->read(data, length));
    auto copy = Authentication::Token::create(Authentication::getAllocator());
    ASSERT_TRUE(copy->assign(data, length));
    ubxc::string name(Authentication::getAllocator()), oid(Authentication::getAllocator());
    // Parameters carry no tag for their kind, so they have to be read in the order they were
    // written, name before identifier.
    ASSERT_TRUE(copy->readName(name));
    ASSERT_TRUE(copy->readOidText(oid));
    EXPECT_STREQ(name.c_str(), "host/server");
    EXPECT_STREQ(oid.c_str(), "1.2.840.113554.1.2.2");
}

} // namespace
