// Certificates, principals and public keys over Ciphrax library objects.
#include "Crypto/X509/CiphraxCertificate.hpp"

#include <cstring>
#include <new>
#include <string>

#include "Crypto/Common/Buffer.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Provider/Ciphrax/CiphraxCall.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"

namespace Crypto::X509::Ciphrax {

using Provider::ciphraxCall;
using Provider::CiphraxRAW::CertEntry;
using Provider::CiphraxRAW::CertEntryList;

namespace {

using OctetFree = void(unsigned char**, uint32_t*);
using ListFree = void(CertEntryList**);

// The DER content of the commonName identifier 2.5.4.3.
const unsigned char kCommonNameOid[] = {0x55, 0x04, 0x03};

// Collected data of one signature check.
struct VerifyCtxImpl {
    // All input so far in one block, owned by the context. Null until the first update that brings
    // bytes.
    void* data;
    // Number of bytes in data; 0 exactly as long as data is null.
    size_t length;
    // Set by verifyInit and first used in verifyFinal, because nothing is hashed while the data is
    // being collected.
    HashType hash;
};

// An entry of the subject alternative names is an IP address when its kind
// byte says so; every other entry is a DNS name.
bool isIPAddress(const CertEntry& entry) {
    // In these entries the identifier field holds a single kind byte instead of an object
    // identifier. Length and pointer are tested first, so that the byte is read only if it is
    // there.
    return entry.oid_len == 1 && entry.oid_ptr != nullptr &&
           entry.oid_ptr[0] == Provider::CiphraxRAW::ALT_NAME_IP_ADDRESS;
}

} // namespace

// --- Principal

Principal::Principal(ubxc::allocator& allocator, const Provider::CiphraxRAW::DName* name, Provider::CiphraxLib& api,
                     CertEntryList* list, CertificateHndl certificate)
    : Crypto::X509::Principal(allocator), m_Name(name), m_API(api), m_CertEntryList(list),
      m_CertHandle(certificate) {}

// Only the list is released, as the principal owns it. m_Name was obtained from the certificate's
// handle and is not freed here; m_CertHandle keeps that certificate alive, and as a member it is
// let go only after this body has run.
Principal::~Principal() {
    if (m_CertEntryList != nullptr) ciphraxCall<ListFree>(m_API.qevsecu_free_CertEntryList, &m_CertEntryList);
}

// Prints the whole entry list through the library. The text belongs to the library, so it is
// copied and then given back, also when the copy throws. If printing fails, name keeps its former
// content.
void Principal::getName(ubxc::basic_string<char>& name) const {
    char* text = nullptr;
    uint32_t length = 0;
    // A name that could not be printed is reported, never given as empty.
    if (ciphraxCall<int(const CertEntryList*, int, char**, uint32_t*)>(m_API.qevsecu_sprint_CertEntryList,
                                                                        m_CertEntryList, 0, &text, &length) != 0) {
        ubxc::tThrow(ubxc::runtime_error(__FILE__, __LINE__, "qevsecu_sprint_CertEntryList failed"));
    }
    try {
        name.assign(text != nullptr ? text : "");
    } catch (...) {
        if (text != nullptr) m_API.aux_free_String(&text);
        throw;
    }
    if (text != nullptr) m_API.aux_free_String(&text);
}

// Works from m_Name, not from the entry list. Unlike getName it does not report a failure: without
// a name or a converted text the argument stays as it was, so a caller that reuses a string should
// empty it first.
void Principal::getName_Latin1(ubxc::basic_string<char>& name) const {
    if (m_Name == nullptr) return;
    char* text = ciphraxCall<char*(const Provider::CiphraxRAW::DName*)>(m_API.aux_DName2Name, m_Name);
    if (text == nullptr) return;
    try {
        name.assign(text);
    } catch (...) {
        // The library's text must go back before the exception leaves, as the release below is not
        // reached.
        m_API.aux_free_String(&text);
        throw;
    }
    m_API.aux_free_String(&text);
}

// Gives the first commonName in list order, as a new string from the caller's allocator. A null
// pointer means there is none, which differs from a commonName that is present but empty.
ubxc::smart_ptr<ubxc::basic_string<char>> Principal::getCommonName(ubxc::allocator& allocator) const {
    if (m_CertEntryList == nullptr) return ubxc::smart_ptr<ubxc::basic_string<char>>();
    // The walk ends at the first match, so with two commonName entries the second is never looked
    // at.
    for (const CertEntry* entry = m_CertEntryList->firstentry; entry != nullptr; entry = entry->next) {
        // The whole identifier must be 2.5.4.3: one that is only a prefix of
        // it names another attribute.
        if (entry->oid_len != sizeof kCommonNameOid ||
            std::memcmp(entry->oid_ptr, kCommonNameOid, sizeof kCommonNameOid) != 0) {
            continue;
        }
        ubxc::smart_ptr<ubxc::basic_string<char>> result;
        new (result, allocator) ubxc::basic_string<char>(allocator);
        // The length comes from the entry, so a NUL inside the value does not cut it short: "a",
        // NUL, "b" stays three bytes.
        result->assign(entry->value_ptr != nullptr ? entry->value_ptr : "", entry->value_len);
        return result;
    }
    return ubxc::smart_ptr<ubxc::basic_string<char>>();
}

// The library compares the names themselves, so principals from two different certificates can be
// equal. A missing name equals nothing, which means that a principal without one is not even equal
// to itself.
bool Principal::operator==(const Crypto::X509::Principal& other) const {
    const auto* peer = dynamic_cast<const Principal*>(&other);
    if (peer == nullptr || m_Name == nullptr || peer->m_Name == nullptr) return false;
    return m_API.aux_cmp_DName(m_Name, peer->m_Name) == 0;
}

// --- Public key

PublicKey::PublicKey(ubxc::allocator& allocator, Provider::CiphraxRAW::Certificate* handle,
                     Provider::CiphraxLib& api, CertificateHndl certificate)
    : Crypto::X509::PublicKey(allocator), m_API(api), m_Handle(handle), m_CertHandle(certificate) {}

size_t PublicKey::getSize() const { ubxc::tThrow(ubxc::logic_error(__FILE__, __LINE__, "NOT IMPLEMENTED!")); }

// Starts a check whose order is verifyInit, any number of verifyUpdate calls, verifyFinal,
// verifyFree. Failure shows as a null context and not as an exception; the later steps accept
// null, and verifyFinal then returns false.
void PublicKey::verifyInit(VerifyCtx& context, HashType hash) const {
    void* block = getAllocator().allocateNoThrow(sizeof(VerifyCtxImpl));
    if (block == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "bad alloc!");
        context = nullptr;
        return;
    }
    context = new (block) VerifyCtxImpl{nullptr, 0, hash};
}

// Collects the input instead of hashing it, because verifyFinal computes the digest in one library
// call over a single block. Each call allocates exactly the new total and copies the old bytes:
// three updates of 100 bytes allocate 100, 200 and 300. Large inputs are therefore better passed
// in few pieces.
void PublicKey::verifyUpdate(VerifyCtx context, const void* input, size_t length) const {
    auto* impl = static_cast<VerifyCtxImpl*>(context);
    if (impl == nullptr || input == nullptr || length == 0) return;
    ubxc::allocator& allocator = getAllocator();
    void* grown = allocator.allocateNoThrow(impl->length + length);
    if (grown == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "bad alloc!");
        // The context is released here before the throw, so after this exception the caller must
        // neither use nor free it again. verifyFree clears only the local copy of the pointer.
        VerifyCtx gone = context;
        verifyFree(gone);
        ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "verification data", false));
    }
    // On the first update there is no old block, and memcpy must not be given a null pointer even
    // for zero bytes.
    if (impl->length > 0) std::memcpy(grown, impl->data, impl->length);
    std::memcpy(static_cast<unsigned char*>(grown) + impl->length, input, length);
    // The old block can go only now that its bytes have been copied. Pointer and length are
    // changed last, so they keep describing the old data until the new block is complete.
    if (impl->data != nullptr) allocator.deallocate(impl->data);
    impl->data = grown;
    impl->length += length;
}

// Works in two library steps: a digest over the collected bytes, then a check of the signature
// against that digest with the certificate's key. The context is only read, so the caller still
// has to call verifyFree afterwards, whatever the result.
bool PublicKey::verifyFinal(VerifyCtx context, const void* signature, uint32_t length) const {
    const auto* impl = static_cast<const VerifyCtxImpl*>(context);
    if (impl == nullptr || signature == nullptr || length == 0) return false;
    const char* algorithm = nullptr;
    switch (impl->hash) {
    case Provider::ProviderTypes::MD5:
        algorithm = "MD5";
        break;
    // DSS1 also stands for a SHA-1 digest, used with DSA keys, so both share one name.
    case Provider::ProviderTypes::SHA1:
    case Provider::ProviderTypes::DSS1:
        algorithm = "SHA1";
        break;
    case Provider::ProviderTypes::SHA256:
        algorithm = "SHA256";
        break;
    default:
        CRYPTO_TRACE(Diagnose::Trace_Error, "Unknown Hash Type!");
    }
    const uint32_t algorithmLength = algorithm != nullptr ? static_cast<uint32_t>(std::strlen(algorithm)) : 0;
    unsigned char* digest = nullptr;
    uint32_t digestLength = 0;
    // The numbers behind the fixed names are their lengths, 7 for "RAWHASH" and 6 for "RAWSIG"
    // below, and must be changed together with them.
    int rc = ciphraxCall<int(const char*, uint32_t, int, const void*, uint32_t, const char*, uint32_t,
                             unsigned char**, uint32_t*)>(m_API.SsfDigest, "RAWHASH", 7u, 0, impl->data,
                                                          static_cast<uint32_t>(impl->length), algorithm,
                                                          algorithmLength, &digest, &digestLength);
    if (rc != 0) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Error during hash calculation! (", rc, ")");
        // A digest may have been handed out despite the error, so the pointer decides about the
        // release, not rc.
        if (digest != nullptr) ciphraxCall<OctetFree>(m_API.SsfDELSsfOctetstring, &digest, &digestLength);
        return false;
    }
    // The digest is passed in place of the data, so the algorithm name has to be the one it was
    // computed with.
    rc = ciphraxCall<int(const char*, uint32_t, const char*, uint32_t, const unsigned char*, uint32_t, const void*,
                         uint32_t, const Provider::CiphraxRAW::Certificate*)>(
        m_API.SsfCheckSignature, "RAWSIG", 6u, algorithm, algorithmLength, digest, digestLength, signature, length,
        m_Handle);
    bool valid = false;
    // Only code 0 accepts the signature. The other cases choose the trace text and leave valid
    // false.
    switch (rc) {
    case 0:
        CRYPTO_TRACE(Diagnose::Trace_Info, "Signature verification successful!");
        valid = true;
        break;
    case 2:
        CRYPTO_TRACE(Diagnose::Trace_Warning, "invalid or unknown format!");
        break;
    case 10:
        CRYPTO_TRACE(Diagnose::Trace_Error, "Invalid or unknown signature algorithm!");
        break;
    case 27:
        CRYPTO_TRACE(Diagnose::Trace_Info, "Signature verification failed!");
        break;
    default:
        CRYPTO_TRACE(Diagnose::Trace_Warning, "Verification failed!");
    }
    if (digest != nullptr) ciphraxCall<OctetFree>(m_API.SsfDELSsfOctetstring, &digest, &digestLength);
    return valid;
}

// Takes the context by reference and sets it to null, so a second call with the same variable does
// nothing.
void PublicKey::verifyFree(VerifyCtx& context) const {
    auto* impl = static_cast<VerifyCtxImpl*>(context);
    if (impl == nullptr) return;
    // The data goes first, since its pointer is stored in the block released next. The struct has
    // no destructor to run, so giving back the memory is enough.
    if (impl->data != nullptr) getAllocator().deallocate(impl->data);
    getAllocator().deallocate(impl);
    context = nullptr;
}

// --- Certificate

Certificate::Certificate(ubxc::allocator& allocator, Provider::CiphraxRAW::Certificate* handle,
                         Provider::CiphraxLib& api)
    : Crypto::X509::Certificate(allocator), m_Handle(handle), m_API(api) {}

// The certificate owns the library handle. Principals and public keys made from it use that handle
// or names inside it, and each holds a CertificateHndl so that this does not run before they are
// gone.
Certificate::~Certificate() {
    if (m_Handle != nullptr) m_API.aux_free_Certificate(&m_Handle);
}

// Asks the library for one named part of the certificate. After true, the caller must release
// owned with SsfDELSsfOctetstring.
bool Certificate::readAttribute(const char* name, const unsigned char*& value, uint32_t& length,
                                unsigned char*& owned) const {
    owned = nullptr;
    length = 0;
    if (m_Handle == nullptr || name == nullptr) return false;
    const int rc = ciphraxCall<int(const Provider::CiphraxRAW::Certificate*, const char*, uint32_t, unsigned char**,
                                   uint32_t*)>(m_API.SsfParseCertificate, m_Handle, name,
                                               static_cast<uint32_t>(std::strlen(name)), &owned, &length);
    // value is only a read-only view of owned, so it must not be used after owned has been
    // released.
    value = owned;
    return rc == 0;
}

// Copies the attribute by its length and then releases the library's bytes. If the attribute can't
// be read, the argument stays unchanged and nothing is reported.
void Certificate::getAttribute(ubxc::basic_string<char>& attribute, const char* attributeName) const {
    const unsigned char* value = nullptr;
    uint32_t length = 0;
    unsigned char* owned = nullptr;
    if (!readAttribute(attributeName, value, length, owned)) return;
    try {
        attribute.assign(reinterpret_cast<const char*>(value), length);
    } catch (...) {
        ciphraxCall<OctetFree>(m_API.SsfDELSsfOctetstring, &owned, &length);
        throw;
    }
    CRYPTO_TRACE(Diagnose::Trace_Debug, "Got attribute ", attributeName, ", value=", attribute.c_str());
    ciphraxCall<OctetFree>(m_API.SsfDELSsfOctetstring, &owned, &length);
}

// The bytes go into the buffer just as the library delivers them; no hex digits are formed here. A
// failed read leaves the buffer unchanged.
void Certificate::getHexAttribute(Crypto::Buffer& attribute, const char* attributeName) const {
    const unsigned char* value = nullptr;
    uint32_t length = 0;
    unsigned char* owned = nullptr;
    if (!readAttribute(attributeName, value, length, owned)) return;
    try {
        attribute.assign(value, length);
    } catch (...) {
        ciphraxCall<OctetFree>(m_API.SsfDELSsfOctetstring, &owned, &length);
        throw;
    }
    ciphraxCall<OctetFree>(m_API.SsfDELSsfOctetstring, &owned, &length);
}

namespace {
// Common part of the four getters below, which differ only in the attribute name. Without a handle
// or on a library error, out keeps its former content, so a caller can't tell this from a
// successful read by a return value.
void fixedAttribute(const Certificate& certificate, ubxc::basic_string<char>& out, const char* name,
                    Provider::CiphraxLib& api) {
    unsigned char* value = nullptr;
    uint32_t length = 0;
    if (certificate.m_Handle == nullptr) return;
    if (ciphraxCall<int(const Provider::CiphraxRAW::Certificate*, const char*, uint32_t, unsigned char**,
                        uint32_t*)>(api.SsfParseCertificate, certificate.m_Handle, name,
                                    static_cast<uint32_t>(std::strlen(name)), &value, &length) != 0) {
        return;
    }
    try {
        out.assign(reinterpret_cast<const char*>(value), length);
    } catch (...) {
        // The copy failed, so the library's bytes are released here before the exception goes on.
        ciphraxCall<OctetFree>(api.SsfDELSsfOctetstring, &value, &length);
        throw;
    }
    ciphraxCall<OctetFree>(api.SsfDELSsfOctetstring, &value, &length);
}
} // namespace

void Certificate::getSerialNo(ubxc::basic_string<char>& serial) const {
    fixedAttribute(*this, serial, "SERIALNO", m_API);
}
void Certificate::getValidity(ubxc::basic_string<char>& validity) const {
    fixedAttribute(*this, validity, "VALIDITY", m_API);
}
void Certificate::getAlgorithm(ubxc::basic_string<char>& algorithm) const {
    fixedAttribute(*this, algorithm, "ALGID", m_API);
}
void Certificate::getFingerprint(ubxc::basic_string<char>& fingerprint) const {
    fixedAttribute(*this, fingerprint, "FINGERPRINT", m_API);
}

uint64_t Certificate::getValidFrom() const { Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__); }
uint64_t Certificate::getValidTo() const { Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__); }

// Joins two views of one name: the library's name object for comparing and the entry list for
// printing and searching. Both must exist, or the result is an empty handle. The caller has to
// make sure that m_Handle is set, and that kind selects the same name that it passes in.
PrincipalHndl Certificate::makePrincipal(const Provider::CiphraxRAW::DName* name, int kind) const {
    CertEntryList* list = nullptr;
    const int rc = ciphraxCall<int(const Provider::CiphraxRAW::Certificate*, int, int, CertEntryList**)>(
        m_API.qevsecu_create_CertEntryList, m_Handle, kind, 0, &list);
    if (name == nullptr || rc != 0) {
        CRYPTO_TRACE(Diagnose::Trace_Warning, "unable to retreive dname or certentrylist!");
        // The list may exist although name is null, so it has to be released on this way out too.
        if (list != nullptr) ciphraxCall<ListFree>(m_API.qevsecu_free_CertEntryList, &list);
        return PrincipalHndl();
    }
    ubxc::allocator& allocator = getAllocator();
    void* block = allocator.allocateNoThrow(sizeof(Principal));
    if (block == nullptr) {
        // No Principal exists yet to own the list, so it is freed before the throw.
        ciphraxCall<ListFree>(m_API.qevsecu_free_CertEntryList, &list);
        ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "principal", false));
    }
    // The principal gets a handle to this certificate, because name points into the certificate's
    // library object. The const_cast is needed only because the handle type takes a non-const
    // pointer.
    CertificateHndl self(const_cast<Certificate*>(this));
    // From here on the list belongs to the Principal, whose destructor frees it, so this method
    // must not.
    return adoptReference<Crypto::X509::Principal>(new (block) Principal(allocator, name, m_API, list, self));
}

// A certificate without a library handle gives an empty handle, so callers must test the result
// before using it.
PrincipalHndl Certificate::getSubject() const {
    if (m_Handle == nullptr) return PrincipalHndl();
    return makePrincipal(m_API.aux_get_subject_of_Certificate(m_Handle), Provider::CiphraxRAW::CERT_SUBJECT);
}

PrincipalHndl Certificate::getIssuer() const {
    if (m_Handle == nullptr) return PrincipalHndl();
    return makePrincipal(m_API.aux_get_issuer_of_Certificate(m_Handle), Provider::CiphraxRAW::CERT_ISSUER);
}

// The key object has no library object of its own: it works on this certificate's m_Handle and
// holds a reference to the certificate for that reason. Lack of memory gives an empty handle here,
// whereas makePrincipal throws.
PublicKeyHndl Certificate::getPublicKey() const {
    if (m_Handle == nullptr) return PublicKeyHndl();
    ubxc::allocator& allocator = getAllocator();
    void* block = allocator.allocateNoThrow(sizeof(PublicKey));
    if (block == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "bad alloc!");
        return PublicKeyHndl();
    }
    CertificateHndl self(const_cast<Certificate*>(this));
    return adoptReference<Crypto::X509::PublicKey>(new (block) PublicKey(allocator, m_Handle, m_API, self));
}

void Certificate::getDNSNames(ubxc::vector<ubxc::basic_string<char>>& names) const {
    getAltNames(false, names);
}

void Certificate::getIPAddresses(ubxc::vector<ubxc::basic_string<char>>& addresses) const {
    getAltNames(true, addresses);
}

// Both getters above walk the same list of alternative names, and the flag selects which kind is
// kept. The result is empty if there is no handle or the list can't be created.
void Certificate::getAltNames(bool addresses, ubxc::vector<ubxc::basic_string<char>>& values) const {
    // Cleared before the first return, so that no names of an earlier certificate remain after a
    // failure.
    values.clear();
    if (m_Handle == nullptr) return;
    CertEntryList* list = nullptr;
    if (ciphraxCall<int(const Provider::CiphraxRAW::Certificate*, int, int, CertEntryList**)>(
            m_API.qevsecu_create_CertEntryList, m_Handle, Provider::CiphraxRAW::CERT_SUBJECT_ALT_NAME, 0, &list) !=
        0) {
        return;
    }
    try {
        // The list's size counts both kinds, so it is an upper bound: with three DNS names and one
        // address, room for four is reserved and at most three are used.
        if (values.capacity() < list->size) values.reserve(list->size);
        // Each value with all its bytes: one cut at a NUL inside would match
        // a host it does not name, and an address is bytes, not text.
        for (const CertEntry* entry = list->firstentry; entry != nullptr; entry = entry->next) {
            // The comparison of two flags serves both getters: with addresses true only address
            // entries pass, with false only the others.
            if (isIPAddress(*entry) != addresses) continue;
            ubxc::basic_string<char> value(getAllocator());
            // An entry without a value is still added, as an empty string.
            if (entry->value_ptr != nullptr) value.assign(entry->value_ptr, entry->value_len);
            values.push_back(value);
        }
    } catch (...) {
        // Growing the vector or copying a value can throw, and the list would then have no owner
        // left to free it.
        ciphraxCall<ListFree>(m_API.qevsecu_free_CertEntryList, &list);
        throw;
    }
    ciphraxCall<ListFree>(m_API.qevsecu_free_CertEntryList, &list);
}

// Gives the certificate in DER form. A failed conversion is not reported otherwise than by an
// empty buffer, which is why the buffer is cleared first.
void Certificate::getASN1Encoded(Crypto::Buffer& der) const {
    der.clear(false);
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    const int rc = ciphraxCall<int(const Provider::CiphraxRAW::Certificate*, unsigned char**, uint32_t*)>(
        m_API.SsfCerttoASN1, m_Handle, &bytes, &length);
    try {
        if (rc == 0) der.assign(bytes, length);
    } catch (...) {
        ciphraxCall<OctetFree>(m_API.SsfDELSsfOctetstring, &bytes, &length);
        throw;
    }
    // Tested by pointer and not by rc, so bytes handed out along with an error are released as
    // well.
    if (bytes != nullptr) ciphraxCall<OctetFree>(m_API.SsfDELSsfOctetstring, &bytes, &length);
}

// Encodes the bytes from getASN1Encoded with the standard Base64 alphabet, three bytes to four
// characters, adding neither line breaks nor PEM header lines.
void Certificate::getB64Encoded(ubxc::basic_string<char>& text) const {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Crypto::Buffer der;
    getASN1Encoded(der);
    const size_t n = der.size_used();
    const auto* bytes = static_cast<const unsigned char*>(der.get());
    const size_t size = (4 * n + 2) / 3 + 3;
    std::string encoded(size, '\0');
    char* out = encoded.data();
    size_t i = 0;
    // Written as i + 2 < n because n is unsigned: n - 2 would wrap to a huge number for an empty
    // or one-byte input and the loop would read past the end.
    for (; i + 2 < n; i += 3) {
        // Three bytes form one 24-bit number that is cut into four 6-bit indexes: 4D 61 6E gives
        // 19, 22, 5 and 46, which is "TWFu".
        const unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = kAlphabet[group & 63];
    }
    // After the loop 0, 1 or 2 bytes are left, and 0 needs no padding. One byte fills two
    // characters, the second with four zero bits at its end: 4D gives 19 and 16, so "TQ==".
    if (n - i == 1) {
        *out++ = kAlphabet[bytes[i] >> 2];
        *out++ = kAlphabet[(bytes[i] & 3) << 4];
        *out++ = '=';
        *out++ = '=';
    } else if (n - i == 2) {
        // Two bytes give 16 bits, so the third character is filled up with two zero bits: 4D 61
        // gives 19, 22 and 4, so "TWE=".
        const unsigned group = (bytes[i] << 8) | bytes[i + 1];
        *out++ = kAlphabet[(group >> 10) & 63];
        *out++ = kAlphabet[(group >> 4) & 63];
        *out++ = kAlphabet[(group << 2) & 63];
        *out++ = '=';
    }
    *out = '\0';
    text.assign(encoded.data(), size);
}

} // namespace Crypto::X509::Ciphrax
