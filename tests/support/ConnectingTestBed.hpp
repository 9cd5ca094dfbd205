// What a logical connection needs to connect in a test: a runtime, its
// trace controller, a location manager and the default session services,
// and the connection over them; with the connection's error and the port
// of its anchor session. Header-only, for the tests of the connectivity
// layer that connect to the loopback test server.
#pragma once

#include <string>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/transport/SessionServices.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace keldor::test {

struct ConnectingTestBed {
    ConnectingTestBed() = default;
    // A connection that takes its memory from allocator (a counting one in
    // the benchmarks) instead of the runtime's global allocator.
    explicit ConnectingTestBed(ubxc::allocator& allocator)
        : connection{controller, runtime, allocator, ok, &manager, &services} {}

    int errorCode() const { return connection.applicationCheckError().getErrorCode(); }
    std::string errorText() const {
        const char* text = connection.applicationCheckError().getErrorText();
        return text != nullptr ? text : "";
    }
    // Connects to the loopback server on port as user with password and no
    // connect properties.
    KELDOR_Retcode connectTo(int port, const char* user, const char* password) {
        KELDOR::ConnectProperties properties(alloc());
        const std::string host = "127.0.0.1:" + std::to_string(port);
        return connection.connect(host.c_str(), -3, "KELDOR", -3, user, -3, password, -3,
                                  KELDOR_StringEncodingType::Ascii, properties, nullptr);
    }
    // The port of the anchor session, 0 when there is none.
    unsigned short anchorPort() {
        KELDOR::PhysicalConnectionSet& sessions = connection.getPhysicalConnections();
        auto anchor = sessions.getConnection(sessions.getAnchorConnectionID());
        return anchor && anchor->getLocation() ? anchor->getLocation()->getPort() : 0;
    }

    TestRuntime runtime;
    TestController controller{runtime};
    KELDOR::LocationManager manager{runtime};
    KELDOR::ChannelSessionServices services{runtime};
    bool ok = true;  // false: the connection could not be built
    KELDOR::Connection connection{controller, runtime, runtime.global_allocator(), ok, &manager, &services};
};

// Makes user with password known to the server.
inline void addServerUser(LoopbackServer& server, const std::string& user, const std::string& password) {
    server.control("\"cmd\": \"add_user\", \"user\": \"" + user + "\", \"password\": \"" + password + "\"");
}

}  // namespace keldor::test
