// The trust storage slot.
#include "Crypto/X509/Certificate.hpp"

namespace Crypto::X509 {

TrustStorage** TrustStorage::getInstance() {
    static TrustStorage* s_TrustStorage = nullptr;
    return &s_TrustStorage;
}

} // namespace Crypto::X509
