// The client info: every change through setProperty marks the physical
// connections; reading a value into a caller's buffer.
#include "Interfaces/KELDOR/impl/connection/ClientInfo.hpp"

#include "Interfaces/KELDOR/impl/transport/PhysicalConnectionSet.hpp"

namespace KELDOR {

void ClientInfo::setProperty(const char* key, const char* value, KELDOR_StringEncodingType::Encoding encoding) {
    ConnectProperties::setProperty(key, value, encoding);
    m_physicalConns.signalChangeOfClientInfo();
}

void ClientInfo::setProperty(const char* key, const char* value, long long length,
                             KELDOR_StringEncodingType::Encoding encoding) {
    ConnectProperties::setProperty(key, value, length, encoding);
    m_physicalConns.signalChangeOfClientInfo();
}

KELDOR_Retcode ClientInfo::getProperty(const char* key, char* buffer, long long* lengthIndicator, long long bufferSize,
                                       KELDOR_StringEncodingType::Encoding encoding, bool terminate) const {
    const EncodedString* value = getValue(key);
    if (value == nullptr) return KELDOR_NO_DATA_FOUND;
    if (value->isEmpty() || value->length() == 0) {
        if (lengthIndicator != nullptr) *lengthIndicator = -1;
        return KELDOR_OK;
    }
    return value->convert(buffer, encoding, bufferSize, lengthIndicator, nullptr, terminate);
}

}  // namespace KELDOR
