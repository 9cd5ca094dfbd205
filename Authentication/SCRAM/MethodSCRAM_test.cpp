// The password method's own steps: nonce, reply checks, missing password.
#include "Authentication/SCRAM/MethodSCRAM.hpp"

#include <gtest/gtest.h>

#include "Authentication/Manager/MethodTesting.hpp"

#include <memory>
#include <string>

#include "Authentication/Common/Trace.hpp"

using Authentication::Manager;
using Authentication::Method;
using namespace Authentication::test;

namespace {

// The step-1 nonce of a fresh method for name.
std::string nonceFor(const std::string& name) {
    // A fresh method is driven through step 1 only: the empty input asks it to open the
    // conversation, and StatusContinue says that it expects a reply.
    MethodPtr method = makeMethod(Authentication::TypeSCRAMSHA256, name.c_str());
    void* output = nullptr;
    size_t length = 0;
    Manager::Status status;
    EXPECT_TRUE(method->evaluate(nullptr, 0, output, length, status));
    EXPECT_EQ(status, Manager::StatusContinue);
    // The output is decoded by a separate codec, which reads fields in order, so the method name
    // has to be taken off before the nonce can be read.
    auto codec = Authentication::Codec::create(output, length, Authentication::getAllocator());
    EXPECT_EQ(codec->getParameterCount(), 2u);
    ubxc::string field(Authentication::getAllocator());
    codec->readParameter(field);
    EXPECT_STREQ(field.c_str(), "SCRAMSHA256");
    codec->readParameter(field);
    // The nonce is taken by data and size, because random bytes may include a zero, where a C
    // string would end early.
    return std::string(field.data(), field.size());
}

TEST(MethodSCRAM, NonceIsAllRandomWhateverTheNameLength) {
    // The prefix compared below is 6 characters, so 6 is the shortest name that fills it. 64 is
    // the nonce's own length and 80 exceeds it, so a name copied into the nonce would show in each
    // case.
    for (size_t nameLength : {6, 64, 80}) {
        SCOPED_TRACE(nameLength);
        std::string name(nameLength, 'N');
        std::string a = nonceFor(name), b = nonceFor(name);
        ASSERT_EQ(a.size(), 64u);
        // Both nonces come from separate methods with the same name, so a nonce that depended on
        // the name alone would be equal here.
        EXPECT_NE(a, b);
        EXPECT_NE(a.substr(0, 6), name.substr(0, 6));  // the name is not in it
    }
}

TEST(MethodSCRAM, ChallengeLengthRuleAndReplyShape) {
    struct Case {
        Authentication::MethodType type;
        const char* name;
        // Each of the two nested fields has a one-byte length prefix after the two-byte count. For
        // SHA-256 that gives 2 + 1 + 16 + 1 + 48 = 68, and for MD5 with a challenge of 23 it gives
        // 2 + 1 + 8 + 1 + 23 = 35.
        size_t salt, challenge;  // nested payload = 2 + prefixes + salt + challenge
        bool accepted;
    } cases[] = {
        {Authentication::TypeSCRAMSHA256, "SCRAMSHA256", 16, 48, true},   // 68 bytes
        {Authentication::TypeSCRAMSHA256, "SCRAMSHA256", 16, 49, false},  // 69
        {Authentication::TypeSCRAMSHA256, "SCRAMSHA256", 16, 30, false},  // 50
        {Authentication::TypeSCRAMMD5, "SCRAMMD5", 8, 23, true},          // 35
        {Authentication::TypeSCRAMMD5, "SCRAMMD5", 8, 32, true},          // 44
        {Authentication::TypeSCRAMMD5, "SCRAMMD5", 8, 24, false},         // 36
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.challenge));
        MethodPtr method = makeMethod(c.type, "ALICE");
        // The password is set before the reply arrives. Without it an acceptable reply would end
        // in StatusVerifierRequest instead of StatusFinal.
        ASSERT_TRUE(method->setPlainVerifier("pw"));
        void* output = nullptr;
        size_t length = 0;
        Manager::Status status;
        ASSERT_TRUE(method->evaluate(nullptr, 0, output, length, status));
        // Salt and challenge form a payload of their own, which travels as the second field of the
        // outer one, after the method name.
        std::string reply = payload({c.name, payload({std::string(c.salt, 's'), std::string(c.challenge, 'c')})});
        const bool accepted = method->evaluate(reply.data(), reply.size(), output, length, status);
        if (c.accepted) {
            ASSERT_TRUE(accepted);
        } else {
            EXPECT_FALSE(accepted);
        }
        EXPECT_EQ(status, c.accepted ? Manager::StatusFinal : Manager::StatusError);
    }
}

TEST(MethodSCRAM, RepliesForAnotherMethodOrOfAnotherShapeFail) {
    // The nested payload has the accepted sizes 16 and 48, so the refusals below come from the
    // outer shape: a foreign name, a third field, or no nested field.
    std::string nested = payload({std::string(16, 's'), std::string(48, 'c')});
    for (const std::string& reply :
         {payload({"SCRAMMD5", nested}), payload({"SCRAMSHA256", nested, "x"}), payload({"SCRAMSHA256"})}) {
        MethodPtr method = makeMethod(Authentication::TypeSCRAMSHA256, "ALICE");
        ASSERT_TRUE(method->setPlainVerifier("pw"));
        void* output = nullptr;
        size_t length = 0;
        Manager::Status status;
        ASSERT_TRUE(method->evaluate(nullptr, 0, output, length, status));
        EXPECT_FALSE(method->evaluate(reply.data(), reply.size(), output, length, status));
        EXPECT_EQ(status, Manager::StatusError);
        EXPECT_FALSE(method->evaluate(reply.data(), reply.size(), output, length, status));  // stays failed
    }
}

TEST(MethodSCRAM, MissingPasswordIsAskedForOnce) {
    MethodPtr method = makeMethod(Authentication::TypeSCRAMSHA256, "ALICE");
    void* output = nullptr;
    size_t length = 0;
    Manager::Status status;
    ASSERT_TRUE(method->evaluate(nullptr, 0, output, length, status));
    std::string reply = payload({"SCRAMSHA256", payload({std::string(16, 's'), std::string(48, 'c')})});
    ASSERT_TRUE(method->evaluate(reply.data(), reply.size(), output, length, status));
    // A missing password is not an error at this point. The call succeeds without output, and the
    // status tells the caller to set a password and evaluate the same reply again.
    EXPECT_EQ(status, Manager::StatusVerifierRequest);
    EXPECT_EQ(output, nullptr);
    // Repeating the reply without having set a password fails, so the request is made only once
    // per conversation.
    EXPECT_FALSE(method->evaluate(reply.data(), reply.size(), output, length, status));

    MethodPtr second = makeMethod(Authentication::TypeSCRAMSHA256, "ALICE");
    ASSERT_TRUE(second->evaluate(nullptr, 0, output, length, status));
    ASSERT_TRUE(second->evaluate(reply.data(), reply.size(), output, length, status));
    // A password of zero length is refused, but the refusal does not end the conversation: the
    // next one is taken and the same reply then yields the proof.
    EXPECT_FALSE(second->setPlainVerifier("", 0));
    ASSERT_TRUE(second->setPlainVerifier("pw"));
    ASSERT_TRUE(second->evaluate(reply.data(), reply.size(), output, length, status));
    EXPECT_EQ(status, Manager::StatusFinal);
    // The client has sent its last message, so it is completed, yet it is not authenticated until
    // the server's closing reply has been evaluated.
    EXPECT_TRUE(second->isCompleted());
    EXPECT_FALSE(second->isAuthenticated());
}

TEST(MethodSCRAM, NoMethodWithoutLogonName) {
    // Both SCRAM types need a logon name. The two types below are given one and still yield no
    // method.
    EXPECT_EQ(Method::create(Authentication::TypeSCRAMSHA256, nullptr, 0, Authentication::getAllocator()), nullptr);
    EXPECT_EQ(Method::create(Authentication::TypeSCRAMMD5, nullptr, 0, Authentication::getAllocator()), nullptr);
    EXPECT_EQ(Method::create(Authentication::TypeSpnegoInternal, "A", Authentication::getAllocator()), nullptr);
    EXPECT_EQ(Method::create(Authentication::TypePlain, "A", Authentication::getAllocator()), nullptr);
}

} // namespace
