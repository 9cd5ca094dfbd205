// The exported property handles: the application's own property map and
// the view of a connection's client info. Neither has an error object, so a
// failure inside the library leaves the map as it was.
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/connection/ClientInfo.hpp"

using KELDOR::handles::isNull;

namespace {
using KELDOR_StringEncodingType::Encoding::Ascii;

ubxc::allocator& defaultAllocator() { return ubxc::allocator::internal_global_allocator(); }

// Runs the call and swallows whatever it throws, so no exception crosses the exported interface.
// The caller learns of a failure only through what the call left unset, which is why the methods
// below give their result a fallback value before they come here.
template <class Call>
void quietly(Call&& call) noexcept {
    try {
        call();
    } catch (...) {
    }
}
} // namespace

// When allocation or construction throws, m_prop stays null and the handle is still usable:
// setters do nothing and getProperty returns the caller's default.
KELDOR_ConnectProperties::KELDOR_ConnectProperties() : m_prop(nullptr) {
    ubxc::allocator& allocator = defaultAllocator();
    quietly([&] {
        void* block = allocator.allocate(sizeof(KELDOR::ConnectProperties));
        try {
            m_prop = new (block) KELDOR::ConnectProperties(allocator);
        } catch (...) {
            // m_prop is assigned only after the constructor returns, so on a throw the destructor
            // would never see this block; it has to be given back here.
            allocator.deallocate(block);
            throw;
        }
    });
}

// Copies the map itself, not the pointer, because each handle destroys its own map. A source
// without a map, or a failed copy, gives a handle without one.
KELDOR_ConnectProperties::KELDOR_ConnectProperties(const KELDOR_ConnectProperties& other) : m_prop(nullptr) {
    if (other.m_prop == nullptr) return;
    ubxc::allocator& allocator = other.m_prop->getAllocator();
    quietly([&] {
        void* block = allocator.allocate(sizeof(KELDOR::ConnectProperties));
        try {
            m_prop = new (block) KELDOR::ConnectProperties(*other.m_prop, allocator);
        } catch (...) {
            allocator.deallocate(block);
            throw;
        }
    });
}

KELDOR_ConnectProperties::~KELDOR_ConnectProperties() {
    if (m_prop == nullptr) return;
    // The allocator is fetched first because the map can't be asked for it once destroyed. The map
    // was built with placement new, so destruction and deallocation are separate steps.
    ubxc::allocator& allocator = m_prop->getAllocator();
    m_prop->~ConnectProperties();
    allocator.deallocate(m_prop);
}

void KELDOR_ConnectProperties::setProperty(const char* key, const char* value) {
    if (isNull(this) || m_prop == nullptr) return;
    quietly([&] { m_prop->setProperty(key, value, Ascii); });
}

const char* KELDOR_ConnectProperties::getProperty(const char* key, const char* defaultvalue) const {
    if (isNull(this) || m_prop == nullptr) return defaultvalue;
    // Preset so that a throwing lookup also returns the default.
    const char* value = defaultvalue;
    quietly([&] { value = m_prop->getProperty(key, defaultvalue); });
    return value;
}

void KELDOR_ConnectProperties::eraseProperty(const char* key) {
    if (isNull(this) || m_prop == nullptr) return;
    quietly([&] { m_prop->erase(key); });
}

KELDOR_ClientInfo::KELDOR_ClientInfo() : m_prop(nullptr) {}

// Keeps the pointer without copying, so changes made through this handle reach the info passed in,
// which must outlive its use here.
KELDOR_ClientInfo::KELDOR_ClientInfo(KELDOR::ClientInfo* info) : m_prop(info) {}

void KELDOR_ClientInfo::setProperty(const char* key, const char* value) { setProperty(key, value, Ascii); }

void KELDOR_ClientInfo::setProperty(const char* key, const char* value, KELDOR_StringEncodingType::Encoding encoding) {
    if (isNull(this) || m_prop == nullptr) return;
    quietly([&] { m_prop->setProperty(key, value, encoding); });
}

void KELDOR_ClientInfo::setProperty(const char* key, const char* value, long long length,
                                    KELDOR_StringEncodingType::Encoding encoding) {
    if (isNull(this) || m_prop == nullptr) return;
    quietly([&] { m_prop->setProperty(key, value, length, encoding); });
}

KELDOR_Retcode KELDOR_ClientInfo::getProperty(const char* key, char* buffer, long long* lengthindicator,
                                              long long size, KELDOR_StringEncodingType::Encoding encoding,
                                              bool terminate) {
    // Without an info the result is KELDOR_NO_DATA_FOUND, and buffer and lengthindicator are left
    // untouched; a lookup that throws gives KELDOR_NOT_OK instead.
    if (isNull(this) || m_prop == nullptr) return KELDOR_NO_DATA_FOUND;
    KELDOR_Retcode rc = KELDOR_NOT_OK;
    quietly([&] { rc = m_prop->getProperty(key, buffer, lengthindicator, size, encoding, terminate); });
    return rc;
}

const char* KELDOR_ClientInfo::getProperty(const char* key, const char* defaultvalue) {
    if (isNull(this) || m_prop == nullptr) return defaultvalue;
    const char* value = defaultvalue;
    quietly([&] { value = m_prop->getProperty(key, defaultvalue); });
    return value;
}
