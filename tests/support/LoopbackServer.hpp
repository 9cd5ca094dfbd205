// A loopback test server owned by one test program: started on free ports
// through the server's harness, controlled through its control port
// (faults, request log), stopped when the object goes. Where the
// environment names a server starter (KELDOR_TEST_SERVER_STARTER, the Unix
// socket of tests/server/server_starter.py), the server is forked by it,
// which takes milliseconds, not the harness's interpreter starts.
#pragma once

#include <string>
#include <vector>

namespace keldor::test {

class LoopbackServer {
public:
    // Starts a server with `ports` SQL ports; fails the calling test when it cannot.
    explicit LoopbackServer(int ports = 3);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool running() const { return !ports.empty(); }
    // The server's SQLite database file, for tests that compare with it.
    std::string databasePath() const;
    // Sends one control command, its fields given as JSON members without
    // braces (for example "\"cmd\": \"clear_faults\""); returns the answer line.
    std::string control(const std::string& fields);
    // Whether every SQL port also listens on [::1] (the host has an IPv6
    // loopback).
    bool listensOnIpv6Loopback() { return control("\"cmd\": \"ping\"").find("\"ipv6\": true") != std::string::npos; }
    // Queues a fault, e.g. fault("delay", "\"seconds\": 2").
    std::string fault(const std::string& action, const std::string& fields = "");
    // The server's SQLite database file, which tests may seed directly.
    std::string database() const { return m_state.substr(0, m_state.rfind('/')) + "/keldor-test-server.db"; }

    std::vector<int> ports;
    int controlPort = 0;
    std::string user;

private:
    void startThroughStarter(const char* socketPath, int portCount);
    void stopStartedServer();
    void stopAndRemove();

    std::string m_state;
    std::string m_token;
    // The process of a server the starter forked; 0 for one of the harness.
    int m_pid = 0;
};

// The bytes of a tenant-database lookup request (little-endian), which the
// server answers before any logon without closing the session.
std::vector<unsigned char> tenantLookupRequest(const std::string& database);

}  // namespace keldor::test
