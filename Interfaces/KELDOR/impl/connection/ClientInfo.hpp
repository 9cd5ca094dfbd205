// The client information of one logical connection, which its requests
// carry to the server.
#pragma once

#include "Interfaces/KELDOR/impl/properties/ConnectProperties.hpp"

namespace KELDOR {

class PhysicalConnectionSet;

// The client information of one connection. Every change marks each
// physical connection of the set, so that the next request on it carries
// the whole map; erasing marks none.
class ClientInfo : public ConnectProperties {
public:
    // physicalConnections must outlive the object.
    ClientInfo(ubxc::allocator& allocator, PhysicalConnectionSet& physicalConnections)
        : ConnectProperties(allocator), m_physicalConns(physicalConnections) {}

    using ConnectProperties::getProperty;
    using ConnectProperties::setProperty;
    void setProperty(const char* key, const char* value, KELDOR_StringEncodingType::Encoding encoding) override;
    void setProperty(const char* key, const char* value, long long length,
                     KELDOR_StringEncodingType::Encoding encoding) override;
    // KELDOR_NO_DATA_FOUND when absent; a value without bytes gives the
    // length -1 and KELDOR_OK; else the value converted into buffer.
    KELDOR_Retcode getProperty(const char* key, char* buffer, long long* lengthIndicator, long long bufferSize,
                               KELDOR_StringEncodingType::Encoding encoding, bool terminate) const;

private:
    PhysicalConnectionSet& m_physicalConns;
};

}  // namespace KELDOR
