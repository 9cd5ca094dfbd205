// The least of the certificate layer that the crypto providers need: a
// certificate with its subject and issuer principals, the certificate
// store and the trust storage slot. The TLS layer builds on these.
#pragma once

#include "ubx/base/refcounted.hpp"
#include "ubx/impl/memory.hpp"

namespace Crypto::X509 {

// A distinguished name.
class Principal : public ubxc::allocated_refcounted {
public:
    explicit Principal(ubxc::allocator& allocator) : ubxc::allocated_refcounted(allocator) {}
    // Whether both name the same distinguished name.
    virtual bool operator==(const Principal& other) const = 0;
};
using PrincipalHndl = ubxc::smartptr_handle<Principal>;

class Certificate : public ubxc::allocated_refcounted {
public:
    explicit Certificate(ubxc::allocator& allocator) : ubxc::allocated_refcounted(allocator) {}
    virtual PrincipalHndl getSubject() const = 0;
    virtual PrincipalHndl getIssuer() const = 0;
};
using CertificateHndl = ubxc::smartptr_handle<Certificate>;

// A file-based store of certificates; built by the TLS layer.
class CertificateStore : public ubxc::allocated_refcounted {
public:
    explicit CertificateStore(ubxc::allocator& allocator) : ubxc::allocated_refcounted(allocator) {}
    virtual bool open() = 0;
};
using CertificateStoreHndl = ubxc::smartptr_handle<CertificateStore>;

// The process-wide trust storage; no client process installs one.
class TrustStorage {
public:
    // The slot holding the installed trust storage (null in a client).
    static TrustStorage** getInstance();

protected:
    virtual ~TrustStorage() = default;
};

// A handle on a new object whose one initial reference it takes over.
template <class T, class Object>
ubxc::smartptr_handle<T> adoptReference(Object* object) {
    ubxc::smartptr_handle<T> handle(object);
    object->release();
    return handle;
}

} // namespace Crypto::X509
