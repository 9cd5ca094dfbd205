// The digest factory and the shared debug record of an ignored update.
#include "Crypto/Primitive/MAC.hpp"

#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Common/AllocatedObject.hpp"

namespace Crypto::Primitive {

// Builds one of the three digests by type in the caller's allocator, and destroys it through the
// allocator reference the object keeps, so callers need not remember where it came from.
// traceNullUpdate is the shared place where an update logs input it ignores.
MAC* MAC::create(Type type, ubxc::allocator& allocator) {
    switch (type) {
    case TypeMD5:
        return Crypto::impl::constructIn<MD5>(allocator, allocator);
    case TypeSHA1:
        return Crypto::impl::constructIn<SHA1>(allocator, allocator);
    case TypeSHA256:
        return Crypto::impl::constructIn<SHA256>(allocator, allocator);
    }
    return nullptr;
}

void MAC::destroy(MAC* mac) noexcept {
    if (mac != nullptr) Crypto::impl::destroyIn(mac, mac->m_Allocator);
}

void MAC::traceNullUpdate(const void* data, unsigned long length) {
    CRYPTO_TRACE(Diagnose::Trace_Debug, "Null parameters! input=", data, ", length=", length);
}

} // namespace Crypto::Primitive
