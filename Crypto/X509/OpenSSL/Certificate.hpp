// The OpenSSL back end's certificate, principal (distinguished name) and
// public key. Each wraps and owns one OpenSSL object, reached only through
// the OpenSSL binding. No locks: one object is used by one thread at a time.
#pragma once

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/X509/Certificate.hpp"

namespace Crypto::X509::OpenSSL {

class Principal : public Crypto::X509::Principal {
public:
    // Takes ownership of name (may be null: a principal without a name).
    Principal(ubxc::allocator& allocator, Provider::OpenSSLRAW::X509_NAME* name, Provider::OpenSSL& lib);
    // Builds the name from text such as "CN=host, O=org, C=DE" (most
    // specific part first); text that gives no valid name leaves none.
    Principal(const char* text, Provider::OpenSSL& lib, ubxc::allocator& allocator);
    ~Principal() override;
    Principal(const Principal&) = delete;
    Principal& operator=(const Principal&) = delete;

    ProviderType getType() const override { return Provider::ProviderTypes::TypeOpenSSL; }
    // One line: short field names, ", " between entries, most specific
    // first, RFC 2253 escaping, UTF-8.
    void getName(ubxc::basic_string<char>& name) const override;
    ubxc::smart_ptr<ubxc::basic_string<char>> getCommonName(ubxc::allocator& allocator) const override;
    void* getHandle() const override { return m_Handle; }
    bool operator==(const Crypto::X509::Principal& other) const override;

private:
    bool buildFromText(const char* text);

    Provider::OpenSSL& m_API;
    Provider::OpenSSLRAW::X509_NAME* m_Handle;
};

class PublicKey : public Crypto::X509::PublicKey {
public:
    // Takes over one reference of key.
    PublicKey(Provider::OpenSSLRAW::EVP_PKEY* key, Provider::OpenSSL& lib, ubxc::allocator& allocator);
    ~PublicKey() override;
    PublicKey(const PublicKey&) = delete;
    PublicKey& operator=(const PublicKey&) = delete;

    // RSA or DSA; ubxc::runtime_error "Crypto Type Not Known!" otherwise.
    CryptoType getCryptoType() const override;
    size_t getSize() const override;
    // A null context on any failure (SHA384 and SHA512 are not offered).
    void verifyInit(VerifyCtx& context, HashType hash) const override;
    void verifyUpdate(VerifyCtx context, const void* input, size_t length) const override;
    bool verifyFinal(VerifyCtx context, const void* signature, uint32_t length) const override;
    void verifyFree(VerifyCtx& context) const override;

private:
    Provider::OpenSSL& m_API;
    Provider::OpenSSLRAW::EVP_PKEY* m_Handle;
};

class Certificate : public Crypto::X509::Certificate {
public:
    // Takes ownership of certificate.
    Certificate(ubxc::allocator& allocator, Provider::OpenSSLRAW::X509* certificate, Provider::OpenSSL& lib);
    ~Certificate() override;
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    ProviderType getType() const override { return Provider::ProviderTypes::TypeOpenSSL; }
    PrincipalHndl getSubject() const override;
    PrincipalHndl getIssuer() const override;
    PublicKeyHndl getPublicKey() const override;
    // Not offered by this back end: the not-implemented assertion.
    void getSerialNo(ubxc::basic_string<char>& serial) const override;
    void getValidity(ubxc::basic_string<char>& validity) const override;
    uint64_t getValidFrom() const override;
    uint64_t getValidTo() const override;
    void getAlgorithm(ubxc::basic_string<char>& algorithm) const override;
    void getFingerprint(ubxc::basic_string<char>& fingerprint) const override;
    // Always cleared first; each name with all its bytes, a NUL included.
    void getDNSNames(ubxc::vector<ubxc::basic_string<char>>& names) const override;
    // Always cleared first.
    void getIPAddresses(ubxc::vector<ubxc::basic_string<char>>& addresses) const override;
    Provider::OpenSSLRAW::X509* get() const { return m_Certificate; }

private:
    PrincipalHndl makePrincipal(const Provider::OpenSSLRAW::X509_NAME* name) const;
    // The subject alternative names of one GENERAL_NAME kind, in
    // certificate order, each with all its bytes; values is cleared first.
    void getAltNames(int kind, ubxc::vector<ubxc::basic_string<char>>& values) const;

    Provider::OpenSSLRAW::X509* m_Certificate;
    Provider::OpenSSL& m_Lib;
};

} // namespace Crypto::X509::OpenSSL
