// The client information of one logical connection, which its requests
// carry to the server.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Interfaces/KELDOR/impl/properties/ConnectProperties.hpp"

namespace KELDOR {

class PhysicalConnectionSet;

// The client information of one connection. Every change marks each
// physical connection of the set, so that the next request on it carries
// the whole map; erasing marks none. The application sets and reads it on
// any thread while other threads' requests carry it: every access takes the
// object's own lock, and a request carries a snapshot.
class ClientInfo : public ConnectProperties {
public:
    // physicalConnections must outlive the object.
    ClientInfo(ubxc::allocator& allocator, PhysicalConnectionSet& physicalConnections)
        : ConnectProperties(allocator), m_physicalConns(physicalConnections) {}

    void setProperty(const char* key, const char* value, KELDOR_StringEncodingType::Encoding encoding) override;
    void setProperty(const char* key, const char* value, long long length,
                     KELDOR_StringEncodingType::Encoding encoding) override;
    void erase(const char* key) override;
    void clear();
    bool empty() const;
    // defaultValue when absent; null when present without bytes; else the
    // stored bytes (terminated), valid until the entry changes.
    const char* getProperty(const char* key, const char* defaultValue = nullptr) const;
    // KELDOR_NO_DATA_FOUND when absent; a value without bytes gives the
    // length -1 and KELDOR_OK; else the value converted into buffer.
    KELDOR_Retcode getProperty(const char* key, char* buffer, long long* lengthIndicator, long long bufferSize,
                               KELDOR_StringEncodingType::Encoding encoding, bool terminate) const;
    // The entries as they are now: the names as ASCII texts, the values
    // held, so that a later change frees none that a request still writes.
    // A shortage leaves both empty and throws ubxc::bad_alloc, also where
    // the C++ runtime's heap refused the block: the library's callers know
    // the shortage by that type.
    void snapshot(std::vector<std::unique_ptr<EncodedString>>& names, std::vector<Value>& values) const;

private:
    PhysicalConnectionSet& m_physicalConns;
    mutable std::mutex m_lock;
};

}  // namespace KELDOR
