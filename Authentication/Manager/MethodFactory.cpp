// The client-side method factory: one initiator per method type.
#include <cstring>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/JWT/MethodJWT.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/Kerberos/MethodGSS.hpp"
#include "Authentication/SCRAM/MethodSCRAM.hpp"
#include "Authentication/X509/MethodX509Internal.hpp"
#include "Authentication/QEVLogon/MethodQEVLogon.hpp"
#include "Authentication/SAML/MethodSAML.hpp"
#include "Authentication/SessionCookie/MethodSessionCookie.hpp"

namespace Authentication {

namespace {

// Turns a method type and an optional logon name into a client-side method object. The two create
// overloads form a chain: the text form measures the name and calls the pointer-and-length form,
// whose switch picks the initiator class, and make builds that class in memory from the caller's
// allocator. The result is either a new method or nullptr, so callers have to test it.
template <class Initiator>
Method* make(const void* logonName, size_t length, ubxc::allocator& allocator) {
    void* block = allocator.allocate(sizeof(Initiator));
    try {
        return new (block) Initiator(logonName, length, allocator);
    } catch (...) {
        // Placement new does not give the block back when the constructor throws, so it is
        // returned here before the exception travels on.
        allocator.deallocate(block);
        throw;
    }
}

} // namespace

Method* Method::create(MethodType type, const void* logonName, size_t length, ubxc::allocator& allocator) {
    // Keeps the pair consistent, so that no initiator sees a null name with a length other than 0.
    if (logonName == nullptr) length = 0;
    switch (type) {
    case TypeSCRAMSHA256:
        // The two SCRAM types need a logon name up front; the types below are also created without
        // one.
        return logonName ? make<MethodSCRAMSHA256::Initiator>(logonName, length, allocator) : nullptr;
    case TypeSCRAMMD5:
        return logonName ? make<MethodSCRAMMD5::Initiator>(logonName, length, allocator) : nullptr;
    case TypeSAML:
        return make<MethodSAML::Initiator>(logonName, length, allocator);
    case TypeQEVLogon:
        return make<MethodQEVLogon::Initiator>(logonName, length, allocator);
    case TypeJWT:
        return make<MethodJWT::Initiator>(logonName, length, allocator);
    case TypeSessionCookie:
        return make<MethodSessionCookie::Initiator>(logonName, length, allocator);
    case TypeX509Internal:
        return make<MethodX509Internal::Initiator>(logonName, length, allocator);
    case TypeGSSAPI:
        return make<MethodGSS::Initiator>(logonName, length, allocator);
    case TypeSpnegoInternal:
        AUTH_TRACE(Trace_Warning, "cannot create authentication method: SPNEGO not supported at client");
        return nullptr;
    default:
        return nullptr;
    }
}

Method* Method::create(MethodType type, const char* logonName, ubxc::allocator& allocator) {
    size_t length = logonName ? std::strlen(logonName) : 0;
    // An empty text counts as no name: "" gives length 0 and passes nullptr, so TypeSCRAMSHA256
    // yields nullptr while TypeSAML still yields a method.
    return create(type, length ? logonName : nullptr, length, allocator);
}

} // namespace Authentication
