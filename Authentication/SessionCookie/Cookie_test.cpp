// The session cookie value, its hashed form (against Python's hashlib) and
// the session-cookie method's two steps.
#include "Authentication/SessionCookie/Cookie.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/Manager/MethodTesting.hpp"
#include "Authentication/SessionCookie/MethodSessionCookie.hpp"
#include "tests/support/TestEnvironment.hpp"

using Authentication::Manager;
using Authentication::SessionCookie::Cookie;

namespace {

// Exercises the cookie value, its hash and the client half of the logon, with no catalog or server
// involved. The first two tests copy 32 characters straight into the cookie's own buffer, let
// SessionCookieManager fill the hashed part, and compare lengths, bytes and digest. The last one
// walks the client method through both evaluate calls and checks the exact bytes of the first
// message.
TEST(Cookie, LengthsFollowTheFirstCharacterAndClearWipesAll) {
    Cookie cookie;
    EXPECT_EQ(cookie.getCookieLength(), 0u);
    EXPECT_EQ(cookie.getHashedCookieLength(), 0u);
    std::memcpy(cookie.getCookie(), "0123456789abcdef0123456789abcdef", 32);
    EXPECT_EQ(cookie.getCookieLength(), 32u);
    Authentication::SessionCookie::SessionCookieManager(Authentication::getAllocator()).hashCookie(cookie);
    EXPECT_EQ(cookie.getHashedCookieLength(), 64u);
    cookie.clear();
    EXPECT_EQ(cookie.getCookieLength(), 0u);
    EXPECT_EQ(cookie.getHashedCookieLength(), 0u);
    // No cookie character stays behind.
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(cookie.getCookie()[i], 0) << i;
    // 64 characters, because a SHA-256 digest has 32 bytes and each takes two hex digits.
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(cookie.getHashedCookie()[i], 0) << i;
}

TEST(Cookie, HashedFormIsTheSha256HexOfTheCookie) {
    Cookie cookie;
    const char* text = "0123456789abcdef0123456789abcdef";
    std::memcpy(cookie.getCookie(), text, 32);
    Authentication::SessionCookie::SessionCookieManager(Authentication::getAllocator()).hashCookie(cookie);
    std::string expected = keldor::test::runPython(std::string("import hashlib\nprint(hashlib.sha256(b'") + text +
                                                   "').hexdigest())\n");
    // Python's print ends its output with a newline, which would make the comparison fail.
    expected.pop_back();
    EXPECT_EQ(std::string(cookie.getHashedCookie()), expected);
}

TEST(MethodSessionCookie, TwoSteps) {
    Authentication::test::MethodPtr method(Authentication::Method::create(Authentication::TypeSessionCookie, nullptr,
                                                                          0, Authentication::getAllocator()));
    ASSERT_NE(method, nullptr);
    void* output = nullptr;
    size_t length = 0;
    Manager::Status status = Manager::StatusInitial;
    // The second verifier must replace the first one: the message checked below holds only
    // "cookie1@host".
    method->setPlainVerifier("first");
    ASSERT_TRUE(method->setPlainVerifier("cookie1@host"));
    EXPECT_FALSE(method->evaluate(nullptr, 0, output, length, status));  // no logon name
    // The refused call uses up no step, so the next evaluate still produces the first message.
    EXPECT_EQ(status, Manager::StatusInitial);
    method->setLogonName("ALICE");
    ASSERT_TRUE(method->evaluate(nullptr, 0, output, length, status));
    EXPECT_EQ(status, Manager::StatusContinue);
    // A two-byte parameter count, low byte first, then each parameter behind a length byte: 2 + 1
    // + 13 + 1 + 12 = 29 bytes.
    const unsigned char first[] = {2, 0, 13, 'S', 'e', 's', 's', 'i', 'o', 'n', 'C', 'o', 'o', 'k', 'i', 'e',
                                   12, 'c', 'o', 'o', 'k', 'i', 'e', '1', '@', 'h', 'o', 's', 't'};
    ASSERT_EQ(length, sizeof first);
    EXPECT_EQ(std::memcmp(output, first, length), 0);
    ASSERT_TRUE(method->evaluate(nullptr, 0, output, length, status));
    EXPECT_EQ(status, Manager::StatusFinal);
    EXPECT_TRUE(method->isAuthenticated());
    EXPECT_EQ(method->getSessionCookieStr(), nullptr);
}

} // namespace
