// Test-only access to transport state that only the server's replies set:
// the packet size a logon granted and a location's standby role.
#pragma once

#include <cstddef>

#include "Interfaces/KELDOR/impl/transport/Location.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"

namespace KELDOR {

struct TransportTesting {
    static void setPacketSize(PhysicalConnection& connection, size_t size) { connection.m_packetsize = size; }
    static void makeStandby(Location& location) { location.standby = true; }
};

}  // namespace KELDOR
