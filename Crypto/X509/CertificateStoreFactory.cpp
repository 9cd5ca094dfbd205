// The store factory: a provider type and a store name make the store of
// the matching back end.
#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/X509/Certificate.hpp"
#include "Crypto/X509/Ciphrax/CertificateStore.hpp"
#include "Crypto/X509/OpenSSL/CertificateStore.hpp"

namespace Crypto::X509 {

CertificateStoreHndl CertificateStore::createInstance(ProviderType type, const char* storeName,
                                                      ubxc::allocator& allocator) {
    if (TRACE_CRYPTO.isTraceOn(Diagnose::Trace_Debug)) {
        CRYPTO_TRACE(Diagnose::Trace_Debug, "ENTER CertificateStore::createInstance (type=", static_cast<int>(type),
                     ", store=", storeName != nullptr ? storeName : "", ")");
    }
    switch (type) {
    case Provider::ProviderTypes::TypeOpenSSL:
        return impl::createCounted<CertificateStoreHndl, OpenSSL::CertificateStore>(allocator, storeName, allocator);
    case Provider::ProviderTypes::TypeCiphrax:
        return impl::createCounted<CertificateStoreHndl, Ciphrax::FileBasedCertificateStore>(allocator, storeName,
                                                                                             allocator);
    default:
        // No store for other types: callers take an empty store for "no key store".
        return CertificateStoreHndl();
    }
}

} // namespace Crypto::X509
