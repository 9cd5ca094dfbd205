// Passwords, tickets and cookies that the methods copy are wiped before
// their memory goes back to the allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Authentication/Manager/MethodTesting.hpp"
#include "tests/support/SecretWatchingAllocator.hpp"

using Authentication::Manager;
using namespace Authentication::test;
using keldor::test::SecretWatchingAllocator;

namespace {

// Runs each listed method through creation, two password settings and two evaluate calls on an
// allocator that watches for the secret, then destroys it and checks what came back. The inner
// block matters: the method has to be gone before the counters are read.
TEST(SecretWiping, FreedCopiesHoldNoSecret) {
    struct Case {
        Authentication::MethodType type;
        const char* logonName;
        const char* secret;
    } cases[] = {
        {Authentication::TypeSCRAMSHA256, "ALICE", "correct horse battery"},
        {Authentication::TypeSCRAMMD5, "ALICE", "correct horse battery"},
        {Authentication::TypeJWT, nullptr, "eyJhbGciOiJIUzI1NiJ9.secret"},
        {Authentication::TypeSAML, nullptr, "<saml:Assertion>secret</saml:Assertion>"},
        {Authentication::TypeSessionCookie, "ALICE", "0123456789abcdef0123456789abcdef42@host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secret);
        SecretWatchingAllocator allocator(c.secret);
        {
            // The allocator is declared outside this block because MethodDeleter returns the
            // method's memory to it when the block ends.
            MethodPtr method(Authentication::Method::create(c.type, c.logonName, allocator));
            ASSERT_NE(method, nullptr);
            if (c.type == Authentication::TypeSessionCookie) method->setLogonName(c.logonName);
            ASSERT_TRUE(method->setPlainVerifier(c.secret));
            ASSERT_TRUE(method->setPlainVerifier(c.secret));  // replaces the first copy
            void* output = nullptr;
            size_t length = 0;
            Manager::Status status;
            ASSERT_TRUE(method->evaluate(nullptr, 0, output, length, status));  // the secret in a payload
            // Only the session-cookie method must manage a second evaluate; for the other types
            // the call is made but may fail, so memory used on that path is watched too.
            ASSERT_TRUE(method->evaluate(nullptr, 0, output, length, status) ||
                        c.type != Authentication::TypeSessionCookie);
        }
        EXPECT_EQ(allocator.leftBehind(), 0);
        // Zero live blocks shows that the secret check covered every block, since none is still in
        // use.
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
}

} // namespace
