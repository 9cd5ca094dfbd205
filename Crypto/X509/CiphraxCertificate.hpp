// Certificates, principals and public keys held as Ciphrax library
// objects, read through the Ciphrax binding. A principal and a public key
// keep their certificate alive through a counted handle.
#pragma once

#include "Crypto/Provider/Ciphrax/CiphraxLib.hpp"
#include "Crypto/X509/Certificate.hpp"

namespace Crypto::X509::Ciphrax {

class Principal : public Crypto::X509::Principal {
public:
    // Takes ownership of list (may be null). name is the library's name
    // object inside the certificate, never freed here: certificate keeps it
    // alive for the principal's lifetime.
    Principal(ubxc::allocator& allocator, const Provider::CiphraxRAW::DName* name, Provider::CiphraxLib& api,
              Provider::CiphraxRAW::CertEntryList* list = nullptr, CertificateHndl certificate = CertificateHndl());
    ~Principal() override;
    ProviderType getType() const override { return Provider::ProviderTypes::TypeCiphrax; }
    void getName(ubxc::basic_string<char>& name) const override;
    void getName_Latin1(ubxc::basic_string<char>& name) const override;
    // The value of the first attribute whose identifier is exactly 2.5.4.3.
    ubxc::smart_ptr<ubxc::basic_string<char>> getCommonName(ubxc::allocator& allocator) const override;
    void* getHandle() const override { return m_CertEntryList; }
    bool operator==(const Crypto::X509::Principal& other) const override;

private:
    const Provider::CiphraxRAW::DName* m_Name;
    Provider::CiphraxLib& m_API;
    Provider::CiphraxRAW::CertEntryList* m_CertEntryList;
    CertificateHndl m_CertHandle;
};

class PublicKey : public Crypto::X509::PublicKey {
public:
    PublicKey(ubxc::allocator& allocator, Provider::CiphraxRAW::Certificate* handle, Provider::CiphraxLib& api,
              CertificateHndl certificate);
    CryptoType getCryptoType() const override { return RSA; }
    // Not provided: throws "NOT IMPLEMENTED!".
    size_t getSize() const override;
    void verifyInit(VerifyCtx& context, HashType hash) const override;
    void verifyUpdate(VerifyCtx context, const void* input, size_t length) const override;
    bool verifyFinal(VerifyCtx context, const void* signature, uint32_t length) const override;
    void verifyFree(VerifyCtx& context) const override;

private:
    Provider::CiphraxLib& m_API;
    Provider::CiphraxRAW::Certificate* m_Handle;
    CertificateHndl m_CertHandle;
};

class Certificate : public Crypto::X509::Certificate {
public:
    // Takes ownership of handle.
    Certificate(ubxc::allocator& allocator, Provider::CiphraxRAW::Certificate* handle, Provider::CiphraxLib& api);
    ~Certificate() override;
    ProviderType getType() const override { return Provider::ProviderTypes::TypeCiphrax; }
    void getAttribute(ubxc::basic_string<char>& attribute, const char* attributeName) const override;
    void getHexAttribute(Crypto::Buffer& attribute, const char* attributeName) const override;
    PrincipalHndl getSubject() const override;
    PrincipalHndl getIssuer() const override;
    PublicKeyHndl getPublicKey() const override;
    void getSerialNo(ubxc::basic_string<char>& serial) const override;
    void getValidity(ubxc::basic_string<char>& validity) const override;
    uint64_t getValidFrom() const override;
    uint64_t getValidTo() const override;
    void getAlgorithm(ubxc::basic_string<char>& algorithm) const override;
    void getFingerprint(ubxc::basic_string<char>& fingerprint) const override;
    // Each name with all its bytes, a NUL included.
    void getDNSNames(ubxc::vector<ubxc::basic_string<char>>& names) const override;
    void getASN1Encoded(Crypto::Buffer& der) const override;
    // Base64 of the DER bytes, followed by one to three NUL characters.
    void getB64Encoded(ubxc::basic_string<char>& text) const override;
    void getIPAddresses(ubxc::vector<ubxc::basic_string<char>>& addresses) const override;

    Provider::CiphraxRAW::Certificate* m_Handle;
    Provider::CiphraxLib& m_API;

private:
    PrincipalHndl makePrincipal(const Provider::CiphraxRAW::DName* name, int kind) const;
    // The IP addresses (or else the DNS names) among the subject
    // alternative names, in the library's order; values is cleared first.
    void getAltNames(bool addresses, ubxc::vector<ubxc::basic_string<char>>& values) const;
    // The attribute's bytes; false when the library has none.
    bool readAttribute(const char* name, const unsigned char*& value, uint32_t& length, unsigned char*& owned) const;
};

} // namespace Crypto::X509::Ciphrax
