// The set-up of a benchmark against the loopback test server: a server of
// the program's own with one user, and a connection to its first port whose
// allocator counts every allocation (the "allocations" counters).
#pragma once

#include <string>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/transport/SessionServices.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace keldor::test {

class BenchConnection {
public:
    // Starts the server and connects; failure() tells what went wrong.
    BenchConnection(const char* user, const char* password) {
        if (!server.running()) {
            m_failure = "the loopback test server did not start";
            return;
        }
        addServerUser(server, user, password);
        KELDOR::ConnectProperties properties(counting);
        const std::string host = "127.0.0.1:" + std::to_string(server.ports[0]);
        if (!m_built ||
            connection.connect(host.c_str(), -3, "KELDOR", -3, user, -3, password, -3,
                               KELDOR_StringEncodingType::Ascii, properties, nullptr) != KELDOR_OK)
            m_failure = "connect failed";
    }
    ~BenchConnection() {
        if (connection.isConnected()) connection.close(false, false, false);
    }
    BenchConnection(const BenchConnection&) = delete;
    BenchConnection& operator=(const BenchConnection&) = delete;

    // Null when connected.
    const char* failure() const { return m_failure; }

    LoopbackServer server{1};
    FaultAllocator counting{"bench"};
    TestRuntime runtime;
    TestController controller{runtime};
    KELDOR::LocationManager manager{runtime};
    KELDOR::ChannelSessionServices services{runtime};

private:
    bool m_built = true;
    const char* m_failure = nullptr;

public:
    KELDOR::Connection connection{controller, runtime, counting, m_built, &manager, &services};
};

}  // namespace keldor::test
