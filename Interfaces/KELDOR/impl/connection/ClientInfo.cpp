// The client info: every change through setProperty marks the physical
// connections; reading a value into a caller's buffer; the snapshot a
// request carries. Each access holds the object's lock.
#include "Interfaces/KELDOR/impl/connection/ClientInfo.hpp"

#include <new>

#include "Interfaces/KELDOR/impl/transport/PhysicalConnectionSet.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

// The value is stored first and the connections are marked after it, both under the lock, so a
// mark never precedes its value. If storing throws, nothing is marked.
void ClientInfo::setProperty(const char* key, const char* value, KELDOR_StringEncodingType::Encoding encoding) {
    std::lock_guard<std::mutex> guard(m_lock);
    ConnectProperties::setProperty(key, value, encoding);
    m_physicalConns.signalChangeOfClientInfo();
}

void ClientInfo::setProperty(const char* key, const char* value, long long length,
                             KELDOR_StringEncodingType::Encoding encoding) {
    std::lock_guard<std::mutex> guard(m_lock);
    ConnectProperties::setProperty(key, value, length, encoding);
    m_physicalConns.signalChangeOfClientInfo();
}

void ClientInfo::erase(const char* key) {
    std::lock_guard<std::mutex> guard(m_lock);
    ConnectProperties::erase(key);
}

// Calls the base class by name, as the other methods here do: m_lock is not recursive, so a locked
// method that called another locked one of this object would block itself.
void ClientInfo::clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    ConnectProperties::clear();
}

bool ClientInfo::empty() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return ConnectProperties::empty();
}

// The lock covers the lookup only, not the caller's use of the returned pointer. Where other
// threads may change the entry, the overload below fits better, as it converts into the caller's
// buffer under the lock.
const char* ClientInfo::getProperty(const char* key, const char* defaultValue) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return ConnectProperties::getProperty(key, defaultValue);
}

KELDOR_Retcode ClientInfo::getProperty(const char* key, char* buffer, long long* lengthIndicator, long long bufferSize,
                                       KELDOR_StringEncodingType::Encoding encoding, bool terminate) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const EncodedString* value = getValue(key);
    if (value == nullptr) return KELDOR_NO_DATA_FOUND;
    // The caller's buffer stays untouched here; only the length -1 tells this case from a
    // converted value, since both can return KELDOR_OK.
    if (value->isEmpty() || value->length() == 0) {
        if (lengthIndicator != nullptr) *lengthIndicator = -1;
        return KELDOR_OK;
    }
    return value->convert(buffer, encoding, bufferSize, lengthIndicator, nullptr, terminate);
}

// names[i] and values[i] belong together, so both vectors must keep the same length. Former
// content is dropped first, and a caller can reuse its vectors.
void ClientInfo::snapshot(std::vector<std::unique_ptr<EncodedString>>& names, std::vector<Value>& values) const {
    std::lock_guard<std::mutex> guard(m_lock);
    names.clear();
    values.clear();
    try {
        for (auto it = begin(); it != end(); ++it) {
            // The name goes in before its value, so a failure in between leaves names one entry
            // longer; the handlers therefore empty both.
            names.push_back(
                std::make_unique<EncodedString>(it->first.c_str(), -3, KELDOR_StringEncodingType::Ascii, m_allocator));
            values.push_back(it->second);
        }
    } catch (const ubxc::bad_alloc&) {
        // A name without its value must not stay behind for the reader.
        names.clear();
        values.clear();
        throw;
    } catch (const std::bad_alloc& e) {
        names.clear();
        values.clear();
        // Turns the standard exception into the library's type and passes the original along as
        // its cause.
        ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, e));
    }
}

}  // namespace KELDOR
