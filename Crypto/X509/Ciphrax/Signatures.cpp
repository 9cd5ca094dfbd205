// Signing with a Ciphrax PSE and checking signatures with the certificate
// of a named signer in a PSE.
#include <cstring>

#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Provider/Ciphrax/CiphraxCall.hpp"
#include "Crypto/X509/Ciphrax/CertificateStore.hpp"
#include "Grundix/Diagnose/TracedCall.hpp"
#include "ubx/base/new.hpp"

namespace Crypto::X509::Ciphrax {

using Provider::ciphraxCall;
using Provider::CiphraxRAW::SigRcpSsfInfo;

namespace {

// Signing and verifying both take their names from here and from formatName, so equal arguments
// name the same algorithms on both sides. Every type without a case of its own gets the default
// name.
const char* hashName(HashType hash) {
    switch (hash) {
    case Provider::ProviderTypes::SHA384:
        return "SHA384";
    case Provider::ProviderTypes::SHA512:
        return "SHA512";
    case Provider::ProviderTypes::SHA256:
        return "SHA256";
    default:
        return "SHA1";
    }
}

// Only the RSA type selects PKCS1-V1.5; each other value selects DSA.
const char* formatName(SignType sign) { return sign == Provider::ProviderTypes::RSA ? "PKCS1-V1.5" : "DSA"; }

// The library takes each text with an explicit length, without the closing NUL: "SHA256" gives 6.
// The text must not be null.
uint32_t length(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }

// Only kNoMemory becomes an exception; other codes pass through for the caller to handle. As a
// throw leaves the method at once, library memory has to be released before this is called.
void throwIfNoMemory(int rc, const char* what) {
    if (rc == kNoMemory) ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, what, false));
}

} // namespace

// Signing takes three steps: create a signer record for the PSE, put it into a list, and sign with
// that list. A failed step skips the later ones and its code stays in rc, which decides the return
// value. Lack of memory is thrown, any other failure returns false.
bool CertificateStoreImpl::signData(const ubxc::basic_string<char>& pseName, const void* data, size_t datalen,
                                    ubxc::basic_string<char>& signedData, HashType hashType, SignType signType) {
    Diagnose::TracedCall call(TRACE_CRYPTO, "Crypto::X509::Ciphrax::CertificateStoreImpl::signData", __FILE__,
                              __LINE__);
    call.arg("this", static_cast<const void*>(this));
    call.arg("pseName.c_str()", pseName.c_str());
    checkBinding();
    // Emptied first, so that a caller who gets false does not find an earlier signature here.
    signedData.clear();
    const char* hash = hashName(hashType);
    const char* format = formatName(signType);
    SigRcpSsfInfo* record = nullptr;
    SigRcpSsfInfo* signers = nullptr;
    // The number after the text is its length and must change with it: "<implicit>" has 10
    // characters.
    int rc = ciphraxCall<int(const char*, uint32_t, int, int, const char*, uint32_t, int, int, int, SigRcpSsfInfo**)>(
        m_API.SsfNEWSigRcpSsfInfo, "<implicit>", 10u, 0, 0, pseName.c_str(), static_cast<uint32_t>(pseName.size()),
        0, 0, 28, &record);
    throwIfNoMemory(rc, "SsfNEWSigRcpSsfInfo");
    // Once inserted, the record belongs to the list, and signers is the pointer to release from
    // then on.
    if (rc == 0) rc = ciphraxCall<int(SigRcpSsfInfo*, SigRcpSsfInfo**)>(m_API.SsfINSSigRcpSsfInfo, record, &signers);
    unsigned char* signature = nullptr;
    uint32_t signatureLength = 0;
    // The library's records go back on every way out, also when copying
    // the signature runs out of memory.
    auto release = [&] {
        // Either the list or the single record is released, not both: the list includes the
        // record, so releasing the two would free it twice. A record that never reached a list
        // goes back through the same function.
        if (signers != nullptr) {
            ciphraxCall<void(SigRcpSsfInfo**)>(m_API.SsfDELSigRcpSsfInfoList, &signers);
        } else if (record != nullptr) {
            ciphraxCall<void(SigRcpSsfInfo**)>(m_API.SsfDELSigRcpSsfInfoList, &record);
        }
        if (signature != nullptr) {
            ciphraxCall<void(unsigned char**, uint32_t*)>(m_API.SsfDELSsfOctetstring, &signature, &signatureLength);
        }
    };
    if (rc == 0) {
        rc = ciphraxCall<int(const char*, uint32_t, const char*, uint32_t, int, int, const void*, int32_t,
                             const SigRcpSsfInfo*, int, int, unsigned char**, uint32_t*)>(
            m_API.SsfSignEx, format, length(format), hash, length(hash), 0, 1, data, static_cast<int32_t>(datalen),
            signers, 0, 0, &signature, &signatureLength);
        // The cases differ only in what they trace, except that case 0 also copies the signature.
        // A kNoMemory code is traced here as well and then thrown after the clean-up.
        switch (rc) {
        case 0:
            CRYPTO_TRACE(Diagnose::Trace_Info, "Signature creation successful!");
            try {
                // Copied by length, because a signature is binary and may contain NUL bytes.
                signedData.assign(reinterpret_cast<const char*>(signature), signatureLength);
            } catch (...) {
                // The rethrow bypasses the release call below, so the records have to go back
                // here.
                release();
                throw;
            }
            break;
        case 2:
            CRYPTO_TRACE(Diagnose::Trace_Warning, "invalid or unknown format!");
            break;
        case 10:
            CRYPTO_TRACE(Diagnose::Trace_Error, "Invalid or unknown signature algorithm!");
            break;
        case 27:
            CRYPTO_TRACE(Diagnose::Trace_Info, "Signature creation failed!");
            break;
        default:
            CRYPTO_TRACE(Diagnose::Trace_Warning, "Creation failed!");
        }
    }
    // This must stand before throwIfNoMemory, whose exception would otherwise leave the records
    // and the signature unreleased. The check below also catches a kNoMemory from the insertion,
    // as rc still holds it.
    release();
    throwIfNoMemory(rc, "SsfSignEx");
    return rc == 0;
}

// The library gets signature and clear text as separate inputs, together with the PSE and the name
// of the expected signer. The answer comes in two layers: rc for the call itself and uResult for
// the signer. Only zero in both gives true.
bool CertificateStoreImpl::verifySignature(const ubxc::basic_string<char>& pseName,
                                           const ubxc::basic_string<char>& signature,
                                           const ubxc::basic_string<char>& cleartext,
                                           const ubxc::basic_string<char>& signerName, HashType hashType,
                                           SignType signType) {
    Diagnose::TracedCall call(TRACE_CRYPTO, "Crypto::X509::Ciphrax::CertificateStoreImpl::verifySignature", __FILE__,
                              __LINE__);
    call.arg("this", static_cast<const void*>(this));
    call.arg("pseName.c_str()", pseName.c_str());
    checkBinding();
    static const char* const kPrefix = "verifySignature: ";
    const char* hash = hashName(hashType);
    const char* format = formatName(signType);
    SigRcpSsfInfo* results = nullptr;
    unsigned char* out = nullptr;
    uint32_t outLength = 0;
    const int rc = ciphraxCall<int(const char*, uint32_t, const char*, uint32_t, int, const char*, uint32_t,
                                   const char*, uint32_t, const char*, uint32_t, int, int, const char*, uint32_t, int,
                                   int, int, int, int, int, SigRcpSsfInfo**, unsigned char**, uint32_t*)>(
        m_API.SsfVerifyEx, format, length(format), hash, length(hash), 0, signature.c_str(),
        static_cast<uint32_t>(signature.size()), cleartext.c_str(), static_cast<uint32_t>(cleartext.size()),
        pseName.c_str(), static_cast<uint32_t>(pseName.size()), 0, 0, signerName.c_str(),
        static_cast<uint32_t>(signerName.size()), 0, 0, 0, 0, 0, 0, &results, &out, &outLength);
    // Stays false unless uResult is 0, so a successful call that returns no signer record is still
    // a refusal.
    bool valid = false;
    // kNoMemory is left out here because building the error text needs memory too; it is thrown
    // further down instead.
    if (rc != 0 && rc != kNoMemory) {
        ubxc::basic_string<char> text(m_Allocator);
        m_API.getLastErrorText(text);
        CRYPTO_TRACE(Diagnose::Trace_Warning, kPrefix, "an error occurred (", text.c_str(),
                     ") while verifying signature (rc=", rc, ")");
    } else if (rc == 0 && results != nullptr) {
        // The verdict is read from the first record of the list.
        switch (results->uResult) {
        case 0:
            CRYPTO_TRACE(Diagnose::Trace_Debug, kPrefix, "Signature is valid");
            valid = true;
            break;
        case 22:
            CRYPTO_TRACE(Diagnose::Trace_Warning, kPrefix, "Unknown Signer");
            break;
        case 26:
            CRYPTO_TRACE(Diagnose::Trace_Warning, kPrefix, "No Certificate");
            break;
        case 27:
            CRYPTO_TRACE(Diagnose::Trace_Warning, kPrefix, "Signer not OK");
            break;
        case 28:
            CRYPTO_TRACE(Diagnose::Trace_Warning, kPrefix, "Undefined result");
            break;
        default:
            CRYPTO_TRACE(Diagnose::Trace_Warning, kPrefix, "Undefined error: ", results->uResult);
        }
    }
    // The records and the output buffer go back before throwIfNoMemory, since its exception would
    // skip these lines.
    if (results != nullptr) ciphraxCall<void(SigRcpSsfInfo**)>(m_API.SsfDELSigRcpSsfInfoList, &results);
    if (out != nullptr) ciphraxCall<void(unsigned char**, uint32_t*)>(m_API.SsfDELSsfOctetstring, &out, &outLength);
    throwIfNoMemory(rc, "SsfVerifyEx");
    return valid;
}

// The store's own name serves as the PSE name, so a store signs with its own PSE.
bool FileBasedCertificateStore::signData(const void* data, size_t datalen, ubxc::basic_string<char>& signedData,
                                         HashType hashType, SignType signType) {
    return m_CertificateStoreImpl.signData(m_StoreName, data, datalen, signedData, hashType, signType);
}

// m_StoreName selects the PSE in which the signer is looked up; signerName selects the certificate
// within it.
bool FileBasedCertificateStore::verifySignature(const ubxc::basic_string<char>& signature,
                                                const ubxc::basic_string<char>& cleartext,
                                                const ubxc::basic_string<char>& signerName, HashType hashType,
                                                SignType signType) {
    return m_CertificateStoreImpl.verifySignature(m_StoreName, signature, cleartext, signerName, hashType, signType);
}

} // namespace Crypto::X509::Ciphrax
