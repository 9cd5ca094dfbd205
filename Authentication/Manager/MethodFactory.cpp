// The client-side method factory: one initiator per method type.
#include <cstring>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/Manager/Method.hpp"

namespace Authentication {

namespace {

template <class Initiator>
Method* make(const void* logonName, size_t length, ubxc::allocator& allocator) {
    void* block = allocator.allocate(sizeof(Initiator));
    try {
        return new (block) Initiator(logonName, length, allocator);
    } catch (...) {
        allocator.deallocate(block);
        throw;
    }
}

} // namespace

Method* Method::create(MethodType type, const void* logonName, size_t length, ubxc::allocator& allocator) {
    (void)logonName;
    (void)length;
    switch (type) {
    case TypeSpnegoInternal:
        AUTH_TRACE(Trace_Warning, "cannot create authentication method: SPNEGO not supported at client");
        return nullptr;
    default:
        (void)allocator;
        return nullptr;
    }
}

Method* Method::create(MethodType type, const char* logonName, ubxc::allocator& allocator) {
    size_t length = logonName ? std::strlen(logonName) : 0;
    return create(type, length ? logonName : nullptr, length, allocator);
}

} // namespace Authentication
