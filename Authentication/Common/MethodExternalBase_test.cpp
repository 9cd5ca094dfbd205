// The ticket methods' prefixes, reply checks and cookie handling.
#include "Authentication/Common/MethodExternalBase.hpp"

#include <gtest/gtest.h>

#include "Authentication/Manager/MethodTesting.hpp"

#include <memory>
#include <string>

#include "Authentication/Common/Trace.hpp"
#include "tests/support/TraceRecorder.hpp"

using Authentication::Manager;
using Authentication::Method;
using namespace Authentication::test;

namespace {

// The rows show that the prefix match respects upper and lower case and that a ticket shorter than
// the prefix does not fit.
TEST(TicketMethods, PrefixDecidesWhichMethodTakesATicket) {
    struct Case {
        Authentication::MethodType type;
        const char* ticket;
        bool fits;
    } cases[] = {
        {Authentication::TypeJWT, "eyJhbGc", true},   {Authentication::TypeJWT, "EYJhbGc", false},
        {Authentication::TypeJWT, "e", false},         {Authentication::TypeJWT, "", false},
        {Authentication::TypeSAML, "<assertion", true}, {Authentication::TypeSAML, "", false},
        {Authentication::TypeQEVLogon, "Ajxyz", true},  {Authentication::TypeQEVLogon, "ajxyz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticket);
        MethodPtr method = makeMethod(c.type);
        // An empty ticket is refused and leaves the method without one.
        if (*c.ticket != '\0') {
            ASSERT_TRUE(method->setPlainVerifier(c.ticket));
        }
        EXPECT_EQ(method->verifyTicketPrefix(), c.fits);
    }
    EXPECT_STREQ(makeMethod(Authentication::TypeQEVLogon)->getMethodNameForView(), "QEVLOGON");
}

TEST(TicketMethods, ExchangeAndCookieLengths) {
    // The lengths lie below, at and one above the longest cookie that is stored.
    for (size_t cookieLength : {32, 64, 65}) {
        SCOPED_TRACE(cookieLength);
        MethodPtr method = makeMethod(Authentication::TypeSAML);
        void* output = nullptr;
        size_t length = 0;
        Manager::Status status = Manager::StatusInitial;
        // The failed call leaves the state at Initialized, so the same method can still start once
        // it has its ticket below.
        EXPECT_FALSE(method->evaluate(nullptr, 0, output, length, status));  // no ticket yet
        method->setPlainVerifier("<a/>");
        ASSERT_TRUE(method->evaluate(nullptr, 0, output, length, status));
        EXPECT_EQ(std::string(static_cast<char*>(output), length), payload({"SAML", "<a/>"}));
        // Completed is the state after the ticket has been sent; the user and the cookie are still
        // to come.
        EXPECT_TRUE(method->isCompleted());

        // The first reply names another method, the second has three fields instead of two. Both
        // are turned down before the state moves, so the proper reply below still finds the method
        // waiting for it.
        for (const std::string& bad : {payload({"JWT", "BOB"}), payload({"SAML", "BOB", "x"})})
            EXPECT_FALSE(method->evaluate(bad.data(), bad.size(), output, length, status));
        std::string auth = payload({"SAML", "BOB"});
        ASSERT_TRUE(method->evaluate(auth.data(), auth.size(), output, length, status));
        EXPECT_EQ(status, Manager::StatusFinal);
        // The answer to the user reply is the method name with an empty second field, as the
        // ticket has already been sent.
        EXPECT_EQ(std::string(static_cast<char*>(output), length), payload({"SAML", ""}));
        ubxc::string name(Authentication::getAllocator());
        method->getLogonName(name);
        EXPECT_STREQ(name.c_str(), "BOB");

        std::string cookie(cookieLength, 'k');
        std::string connect = payload({"SAML", cookie});
        ASSERT_TRUE(method->evaluate(connect.data(), connect.size(), output, length, status));
        // The connect step leads from Authenticated back to Completed and reports StatusContinue,
        // although the step before it reported StatusFinal.
        EXPECT_EQ(status, Manager::StatusContinue);
        const unsigned char* stored = method->getSessionCookieStr();
        if (cookieLength <= 64) {
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored)), cookie);
        } else {
            // With 65 bytes the reply itself was accepted above, but its cookie was not stored, so
            // the getter answers null.
            EXPECT_EQ(stored, nullptr);
        }
    }
}

TEST(TicketMethods, FirstStepNeedsAnEmptyLogonName) {
    MethodPtr method = makeMethod(Authentication::TypeJWT);
    method->setPlainVerifier("eyJ");
    // The ticket is valid for the method, so the name is what makes the step fail.
    method->setLogonName("ALICE");
    void* output = nullptr;
    size_t length = 0;
    Manager::Status status = Manager::StatusInitial;
    EXPECT_FALSE(method->evaluate(nullptr, 0, output, length, status));
    // The refusal comes before evaluate assigns the status, so the caller's value survives.
    EXPECT_EQ(status, Manager::StatusInitial);
}

// Every step opens with an entry record and closes with an exit record;
// between them the states before and after, unless the step is refused for
// its logon name.
TEST(TicketMethods, StepsAreTracedOnEntryAndExit) {
    struct Case {
        const char* logonName;
        bool stepTaken;
    } cases[] = {{"", true}, {"ALICE", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logonName);
        MethodPtr method = makeMethod(Authentication::TypeJWT);
        ASSERT_TRUE(method->setPlainVerifier("eyJ"));
        method->setLogonName(c.logonName);
        void* output = nullptr;
        size_t length = 0;
        Manager::Status status = Manager::StatusInitial;
        // Recording starts after the setup calls, so the text searched below comes from evaluate.
        keldor::test::TraceRecorder trace(Authentication::TRACE_AUTHENTICATION, Diagnose::Trace_Debug);
        const bool taken = method->evaluate(nullptr, 0, output, length, status);
        if (c.stepTaken) {
            ASSERT_TRUE(taken);
        } else {
            EXPECT_FALSE(taken);
        }
        const std::string text = trace.text();
        const size_t entry = text.find("Enter ");
        const size_t exit = text.find("Exit ");
        ASSERT_NE(entry, std::string::npos) << text;
        // The exit record is written when the entry object in evaluate goes out of scope, so it
        // appears on an early return too.
        ASSERT_NE(exit, std::string::npos) << text;
        EXPECT_LT(entry, exit) << text;
        // The first state is traced before the step and the second after it. A step refused for
        // its logon name reaches neither, hence both searches are compared with the same flag.
        EXPECT_EQ(text.find("status=INITIALIZED") != std::string::npos, c.stepTaken) << text;
        EXPECT_EQ(text.find("status=COMPLETED") != std::string::npos, c.stepTaken) << text;
    }
}

} // namespace
