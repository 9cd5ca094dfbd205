// The in-process certificate method: built by the factory only, never offered.
#include "Authentication/X509/MethodX509Internal.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/Manager/Initiator.hpp"
#include "Authentication/Manager/MethodTesting.hpp"

using Authentication::Manager;
using Authentication::Method;

namespace {

// Checks that the method is reachable by direct creation only. An initiator set up under each of
// the listed policies must not hold it, while the factory builds one that runs through both steps.
// The second test reads the first step's output back through a codec and compares the verifier
// field with a local variable's address.
TEST(MethodX509Internal, NoPolicyOffersIt) {
    for (auto policy : {Manager::PolicyDefault, Manager::PolicyPassword, Manager::PolicyExternal,
                        Manager::PolicySessionCookie}) {
        // Four policies times two names make eight initiators, each set up from scratch.
        for (const char* name : {"", "ALICE"}) {
            auto initiator = Manager::createInitiatorSmartPtr(Authentication::getAllocator());
            initiator->setLogonName(name);
            initiator->setPolicy(policy);
            initiator->initialize(true);
            EXPECT_EQ(initiator->findMethod(Authentication::TypeX509Internal), nullptr);
        }
    }
}

TEST(MethodX509Internal, SendsTheAddressOnlyWhenCreatedDirectly) {
    Authentication::test::MethodPtr method(
        Method::create(Authentication::TypeX509Internal, nullptr, 0, Authentication::getAllocator()));
    ASSERT_NE(method, nullptr);
    int chain = 0;
    // The pointer is the whole value, so a length other than 0 is refused.
    EXPECT_FALSE(method->setPlainVerifier(&chain, 4));
    ASSERT_TRUE(method->setPlainVerifier(&chain, 0));
    void* output = nullptr;
    size_t length = 0;
    Manager::Status status;
    ASSERT_TRUE(method->evaluate(nullptr, 0, output, length, status));
    EXPECT_EQ(status, Manager::StatusContinue);
    auto codec = Authentication::Codec::create(output, length, Authentication::getAllocator());
    ubxc::string field(Authentication::getAllocator());
    ASSERT_TRUE(codec->readParameter(field));
    EXPECT_STREQ(field.c_str(), "X509Internal");
    ASSERT_TRUE(codec->readParameter(field));
    const void* address = &chain;
    ASSERT_EQ(field.size(), sizeof address);
    EXPECT_EQ(std::memcmp(field.data(), &address, sizeof address), 0);
    // The second step takes no input either; it moves the status from continue to final and leaves
    // the method authenticated.
    ASSERT_TRUE(method->evaluate(nullptr, 0, output, length, status));
    EXPECT_EQ(status, Manager::StatusFinal);
    EXPECT_TRUE(method->isAuthenticated());
}

} // namespace
