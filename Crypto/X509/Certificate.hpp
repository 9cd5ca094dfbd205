// The abstract X.509 objects through which the TLS layer and the crypto
// core reach certificates of either back end: the certificate store (key or
// trust store), the certificate, the principal (a distinguished name), and
// the public key with its streaming signature check; plus the trust storage
// slot of the providers.
//
// All are reference counted (ubxc::allocated_refcounted) and travel in
// counted handles, an empty handle meaning "none". They hold no locks; each
// implementation states its own thread rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Crypto/Provider/ProviderTypes.hpp"
#include "ubx/base/refcounted.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/string.hpp"

namespace Crypto {
class Buffer;
}

namespace Crypto::X509 {

using ProviderType = Provider::ProviderTypes::Type;
using HashType = Provider::ProviderTypes::HashType;
using SignType = Provider::ProviderTypes::SignType;

// A distinguished name.
class Principal : public ubxc::allocated_refcounted {
public:
    explicit Principal(ubxc::allocator& allocator) : ubxc::allocated_refcounted(allocator) {}
    virtual ProviderType getType() const { return Provider::ProviderTypes::None; }
    // The name as one line of text; empty when there is none. A name that
    // cannot be made (no memory) is thrown, never given as empty.
    virtual void getName(ubxc::basic_string<char>& name) const { name.clear(); }
    virtual void getName_Latin1(ubxc::basic_string<char>& name) const { getName(name); }
    // The common name in lower case from allocator; null when the name has none.
    virtual ubxc::smart_ptr<ubxc::basic_string<char>> getCommonName(ubxc::allocator& allocator) const;
    // The implementation's own name object (may be null).
    virtual void* getHandle() const { return nullptr; }
    // Whether both name the same distinguished name.
    virtual bool operator==(const Principal& other) const = 0;
};
using PrincipalHndl = ubxc::smartptr_handle<Principal>;

// A key: its kind, algorithm and size.
class Key : public ubxc::allocated_refcounted {
public:
    enum KeyType { PUBLIC = 0, PRIVATE = 1 };
    enum CryptoType { RSA = 0, DSA = 1 };
    explicit Key(ubxc::allocator& allocator) : ubxc::allocated_refcounted(allocator) {}
    virtual KeyType getKeyType() const = 0;
    virtual CryptoType getCryptoType() const = 0;
    virtual size_t getSize() const = 0;
};

// A public key that checks signatures: verifyInit once, verifyUpdate per
// piece of signed data, verifyFinal with the signature, verifyFree always.
class PublicKey : public Key {
public:
    using VerifyCtx = void*;
    explicit PublicKey(ubxc::allocator& allocator) : Key(allocator) {}
    KeyType getKeyType() const override { return PUBLIC; }
    virtual void verifyInit(VerifyCtx& context, HashType hash) const = 0;
    virtual void verifyUpdate(VerifyCtx context, const void* input, size_t length) const = 0;
    virtual bool verifyFinal(VerifyCtx context, const void* signature, uint32_t length) const = 0;
    virtual void verifyFree(VerifyCtx& context) const = 0;
};
using PublicKeyHndl = ubxc::smartptr_handle<PublicKey>;

// One X.509 certificate. Getters that fill an out-parameter leave it as it
// was when the value cannot be had, unless the implementation says otherwise.
class Certificate : public ubxc::allocated_refcounted {
public:
    explicit Certificate(ubxc::allocator& allocator) : ubxc::allocated_refcounted(allocator) {}
    virtual ProviderType getType() const { return Provider::ProviderTypes::None; }
    virtual void getAttribute(ubxc::basic_string<char>& /*attribute*/, const char* /*attributeName*/) const {}
    virtual void getHexAttribute(Crypto::Buffer& /*attribute*/, const char* /*attributeName*/) const {}
    virtual PrincipalHndl getSubject() const = 0;
    virtual PrincipalHndl getIssuer() const = 0;
    virtual PublicKeyHndl getPublicKey() const { return PublicKeyHndl(); }
    virtual void getSerialNo(ubxc::basic_string<char>& /*serial*/) const {}
    virtual void getAll(ubxc::basic_string<char>& /*allInfo*/) const {}
    virtual void getValidity(ubxc::basic_string<char>& /*validity*/) const {}
    virtual uint64_t getValidFrom() const { return 0; }
    virtual uint64_t getValidTo() const { return 0; }
    virtual void getAlgorithm(ubxc::basic_string<char>& /*algorithm*/) const {}
    virtual void getFingerprint(ubxc::basic_string<char>& /*fingerprint*/) const {}
    // The DNS names of the subject alternative names, in certificate order.
    virtual void getDNSNames(ubxc::vector<ubxc::basic_string<char>>& names) const { names.clear(); }
    virtual void getASN1Encoded(Crypto::Buffer& der) const;
    virtual void getB64Encoded(ubxc::basic_string<char>& text) const { text.clear(); }
    // The IP addresses of the subject alternative names, in certificate
    // order, each as its bytes in network order (4 for IPv4, 16 for IPv6;
    // another count is kept as the certificate has it).
    virtual void getIPAddresses(ubxc::vector<ubxc::basic_string<char>>& addresses) const { addresses.clear(); }
};
using CertificateHndl = ubxc::smartptr_handle<Certificate>;

// A key store (own key and certificate) or a trust store of one back end.
class CertificateStore : public ubxc::allocated_refcounted {
public:
    // A null name gives an empty name.
    CertificateStore(const char* storeName, ubxc::allocator& allocator);
    explicit CertificateStore(ubxc::allocator& allocator) : CertificateStore(nullptr, allocator) {}

    // The store of the back end type named storeName, from allocator; an
    // empty handle for a type without stores.
    static ubxc::smartptr_handle<CertificateStore> createInstance(ProviderType type, const char* storeName,
                                                                  ubxc::allocator& allocator);

    const char* getName() const { return m_StoreName.c_str(); }

    virtual CertificateHndl getOwnCertificate() { return CertificateHndl(); }
    virtual bool createSelfSignedCertificate(const char* /*subjectName*/) { return false; }
    // The three-argument form with an empty passphrase.
    virtual bool importPKCS12(const void* data, size_t length);
    virtual bool importPKCS12(const void* /*data*/, size_t /*length*/,
                              const ubxc::basic_string<char>& /*passphrase*/) {
        return false;
    }
    virtual bool exportPKCS12(const char* /*psePin*/, const char* /*p12Pin*/, const char* /*pkcs12StoreName*/) {
        return false;
    }
    virtual bool importCert(const void* /*input*/, size_t /*length*/) { return false; }
    virtual bool validateCertificate(CertificateHndl& /*cert*/, const ubxc::vector<CertificateHndl>& /*chain*/) {
        return false;
    }
    virtual CertificateHndl findCertificate(const char* /*subjectName*/) { return CertificateHndl(); }
    virtual bool signData(const void* /*data*/, size_t /*datalen*/, ubxc::basic_string<char>& /*signedData*/,
                          HashType /*hash*/, SignType /*sign*/) {
        return false;
    }
    virtual bool verifySignature(const ubxc::basic_string<char>& /*signature*/,
                                 const ubxc::basic_string<char>& /*cleartext*/,
                                 const ubxc::basic_string<char>& /*signerName*/, HashType /*hash*/,
                                 SignType /*sign*/) {
        return false;
    }
    // Only the Ciphrax file-based store has these three; the base raises the
    // not-implemented assertion.
    virtual bool signCertificate(CertificateStore& toSignStore);
    virtual bool cleanup() { return false; }
    virtual void open();
    virtual void close();

protected:
    ubxc::basic_string<char> m_StoreName;
    ubxc::allocator& m_Allocator;
};
using CertificateStoreHndl = ubxc::smartptr_handle<CertificateStore>;

// The process-wide trust storage of an embedding server: named certificate
// stores of trusted certificates. No client process installs one; the slot
// lives with the other administration slots (CertAdm/AbstractPSEStoreManager).
class TrustStorage {
public:
    virtual ~TrustStorage() = default;
    // The store of that name; `create` makes a missing one. Empty when there is none.
    virtual CertificateStoreHndl getCertificateStore(const ubxc::basic_string<char>& storeName, bool create) = 0;
    // Replaces `names` with the names of the stores.
    virtual void getStoreList(ubxc::vector<ubxc::basic_string<char>>& names) = 0;
    // Whether the store of that name was there and is deleted.
    virtual bool deleteStore(const ubxc::basic_string<char>& storeName) = 0;
    // The slot holding the installed trust storage (null in a client).
    static ubxc::smart_ptr<TrustStorage>& getInstance();
};

// A handle on a new object whose one initial reference it takes over.
template <class T, class Object>
ubxc::smartptr_handle<T> adoptReference(Object* object) {
    ubxc::smartptr_handle<T> handle(object);
    object->release();
    return handle;
}

} // namespace Crypto::X509
