// A logical connection logged on to a loopback test server that one test
// suite shares: the server with its user, the connect call with connect
// properties, and the server's request log and counters. Header-only, for
// the statement tests of the connectivity layer.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "Interfaces/KELDOR/impl/properties/ConnectProperties.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/ServerLog.hpp"

namespace keldor::test {

struct LoggedOnTestBed : ConnectingTestBed {
    // For SetUpTestSuite and TearDownTestSuite of the suite.
    static void startServer(const char* user, const char* password, int ports = 1) {
        s_user = user;
        s_password = password;
        s_server = new LoopbackServer(ports);
        addServerUser(*s_server, user, password);
    }
    static void stopServer() {
        delete s_server;
        s_server = nullptr;
    }

    // Connects to the server's first port with the given connect properties.
    KELDOR_Retcode logOn(std::initializer_list<std::pair<const char*, const char*>> properties = {}) {
        constexpr auto ascii = KELDOR_StringEncodingType::Ascii;
        KELDOR::ConnectProperties p(runtime.global_allocator());
        for (auto& kv : properties) p.setProperty(kv.first, kv.second, ascii);
        const std::string host = "127.0.0.1:" + std::to_string(s_server->ports[0]);
        return connection.connect(host.c_str(), -3, "KELDOR", -3, s_user.c_str(), -3, s_password.c_str(), -3,
                                  ascii, p, nullptr);
    }

    std::string serverLog() const { return s_server->control("\"cmd\": \"log\""); }
    void clearServerLog() const { s_server->control("\"cmd\": \"clear_log\""); }
    // A counter of the server (statement ids, dropped statements, ...); 0
    // while the server has not counted anything under that name.
    long serverCounter(const char* name) const {
        const long value = memberValue(s_server->control("\"cmd\": \"counters\""), name);
        return value < 0 ? 0 : value;
    }
    // How many logged requests carry sql as their command text.
    size_t sendsOf(const std::string& sql) const { return occurrences(serverLog(), "\"text\": \"" + sql + "\""); }

    inline static LoopbackServer* s_server = nullptr;
    inline static std::string s_user;
    inline static std::string s_password;
};

}  // namespace keldor::test
