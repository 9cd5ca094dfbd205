// Calls an entry point of the Ciphrax table that the table keeps untyped
// (the TLS and certificate calls) with the signature its caller gives:
//   ciphraxCall<int(void**, int, int)>(api.SSL_CTX_new, &context, 768, 2)
#pragma once

#include "Crypto/Provider/Ciphrax/CiphraxRAW.hpp"

namespace Crypto::Provider {

template <class Signature, class... Arguments>
auto ciphraxCall(CiphraxRAW::TLSEntryPoint entry, Arguments... arguments) {
    // Through void(*)(), the generic function pointer type.
    return reinterpret_cast<Signature*>(reinterpret_cast<void (*)()>(entry))(arguments...);
}

} // namespace Crypto::Provider
