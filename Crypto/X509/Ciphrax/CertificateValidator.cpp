// Validation of one certificate and its received chain against the
// trusted certificates of a Ciphrax PSE.
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Provider/Ciphrax/CiphraxCall.hpp"
#include "Crypto/X509/Ciphrax/CertificateStore.hpp"
#include "Crypto/X509/CiphraxCertificate.hpp"
#include "Grundix/Synchronization/LockedScope.hpp"
#include "ubx/base/new.hpp"

namespace Crypto::X509::Ciphrax {

using Provider::ciphraxCall;
using RawCertificate = Provider::CiphraxRAW::Certificate;

// The certificate must pass two library checks in turn: first its validity, then its signature
// chain against m_PSE. Every early return gives false, and valid becomes true only on the last
// branch, so a failed call can never pass for a good certificate.
bool CertificateValidator::validate(CertificateHndl& cert, const ubxc::vector<CertificateHndl>& chain) {
    if (!cert.is_valid()) return false;
    if (m_PSE == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "PSE is NULL");
        return false;
    }
    // Only Ciphrax certificates carry a library handle: an empty or foreign
    // entry cannot be verified, as the OpenSSL store also finds.
    const auto* certificate = dynamic_cast<const Certificate*>(cert.get());
    if (certificate == nullptr) return false;
    // One empty or foreign link rejects the whole chain. This runs before the allocation below, so
    // nothing has to be released on this return.
    for (const CertificateHndl& link : chain)
        if (dynamic_cast<const Certificate*>(link.get()) == nullptr) return false;
    RawCertificate* handle = certificate->m_Handle;
    RawCertificate** handles = nullptr;
    // An empty chain is passed as a null array with count 0. Three links give an array of three
    // pointers, borrowed from the Certificate objects; only the array itself is freed at the end.
    if (!chain.empty()) {
        handles = static_cast<RawCertificate**>(m_Allocator.allocate(chain.size() * sizeof(RawCertificate*)));
        // The static_cast relies on the loop above having accepted each link.
        for (size_t i = 0; i < chain.size(); ++i) handles[i] = static_cast<Certificate*>(chain[i].get())->m_Handle;
    }
    bool valid = false;
    {
        // The lock covers both checks and the reading of the error text, so no other holder of
        // m_Mutex runs library calls between a failure and its text.
        Synchronization::LockedScope<Synchronization::Mutex, false> scope(m_Mutex);
        const int validity = ciphraxCall<int(const RawCertificate*, int)>(m_API.SsfCheckCertificateValidity, handle, 0);
        if (validity != 0) {
            CRYPTO_TRACE(Diagnose::Trace_Info, "Certificate not valid! (SsfCheckCertificateValidity: ", validity, ")");
        } else {
            // rc tells whether the check could run, status what it found. Both are needed: rc 0
            // with status 0 is a completed check that refuses the certificate.
            int status = 0;
            void* result = nullptr;
            const int rc = ciphraxCall<int(void*, const RawCertificate*, int, RawCertificate**, uint32_t, int, int,
                                           int*, void**)>(m_API.SsfCheckCertificate, m_PSE, handle, 0, handles,
                                                          static_cast<uint32_t>(chain.size()), 0, 0, &status,
                                                          &result);
            if (rc != 0) {
                // The library's text only serves the record: without memory
                // for it the record goes without, and the check still fails.
                ubxc::basic_string<char> text(m_Allocator);
                bool haveText = true;
                try {
                    m_API.getLastErrorText(text);
                } catch (const ubxc::bad_alloc&) {
                    haveText = false;
                }
                CRYPTO_TRACE(Diagnose::Trace_Error, "Error during validation of Certificate: ",
                             haveText ? text.c_str() : "");
            } else {
                valid = status == 1;
                CRYPTO_TRACE(Diagnose::Trace_Info, valid ? "Certificate verification succeeded!"
                                                         : "Certificate verification failed!");
                // The result text serves the trace alone, so it is fetched only when that trace
                // level is on.
                if (TRACE_CRYPTO.isTraceOn(Diagnose::Trace_Info)) {
                    const int mode = TRACE_CRYPTO.isTraceOn(Diagnose::Trace_FullDebug) ? 2 : 0;
                    char* text = nullptr;
                    if (ciphraxCall<int(void*, int, char**)>(m_API.SsfCertificateVerificationResultGetResultText,
                                                             result, mode, &text) == 0) {
                        CRYPTO_TRACE(Diagnose::Trace_Info, "Certificate verification result: ",
                                     text != nullptr ? text : "");
                    }
                    if (text != nullptr) m_API.aux_free_String(&text);
                }
            }
            // The result object is released whether the check failed or not, but only after its
            // text has been read from it.
            if (result != nullptr) ciphraxCall<void(void**)>(m_API.SsfDelCertificateVerificationResult, &result);
        }
    }
    if (handles != nullptr) m_Allocator.deallocate(handles);
    return valid;
}

} // namespace Crypto::X509::Ciphrax
