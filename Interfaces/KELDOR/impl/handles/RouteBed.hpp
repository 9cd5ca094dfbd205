// What the route generators run on: a loopback test server that knows
// their user (renewed for a run longer than a server lives), connections
// logged on to it under auto-commit (released with the bed or the server),
// and the plain execution of the texts that set up their tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Statement.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace keldor::test::routes {

class RouteBed : public ::testing::Test {
protected:
    static constexpr const char* User = "ROUTES";
    static constexpr const char* Password = "Route-Pairs-1";

    void SetUp() override { renewServer(); }
    void TearDown() override { releaseConnections(); }

    LoopbackServer& server() { return *m_server; }

    // A new server in place of the last one; every connection it
    // made is released.
    void renewServer() {
        releaseConnections();
        m_server.reset();
        m_server = std::make_unique<LoopbackServer>(1);
        ASSERT_TRUE(m_server->running());
        m_server->control("\"cmd\": \"add_user\", \"user\": \"" + std::string(User) + "\", \"password\": \"" +
                          Password + "\"");
    }

    // A new connection under auto-commit; null, the failure reported, when
    // the logon fails.
    KELDOR_Connection* connect(const KELDOR_ConnectProperties& properties = KELDOR_ConnectProperties()) {
        KELDOR_Connection* c = environment.createConnection();
        if (c == nullptr) return nullptr;
        m_connections.push_back(c);
        const std::string host = "127.0.0.1:" + std::to_string(m_server->ports[0]);
        if (c->connect(host.c_str(), "KELDOR", User, Password, properties) != KELDOR_OK) {
            ADD_FAILURE() << c->error().getErrorText();
            return nullptr;
        }
        c->setAutoCommit(true);
        return c;
    }

    // Runs a UTF-8 text directly on `c`; a failure fails the test.
    static void run(KELDOR_Connection& c, const std::string& sql) {
        KELDOR_Statement* s = c.createStatement();
        ASSERT_NE(nullptr, s) << c.error().getErrorText();
        EXPECT_TRUE(KELDOR_Succeeded(
            s->execute(sql.c_str(), static_cast<KELDOR_Length>(sql.size()), KELDOR_StringEncodingType::UTF8)))
            << sql << ": " << s->error().getErrorText();
        c.releaseStatement(s);
    }

    TestRuntime runtime;
    KELDOR_Environment environment{&runtime};

private:
    void releaseConnections() {
        for (KELDOR_Connection* c : m_connections) environment.releaseConnection(c);
        m_connections.clear();
    }

    std::unique_ptr<LoopbackServer> m_server;
    std::vector<KELDOR_Connection*> m_connections;
};

} // namespace keldor::test::routes
