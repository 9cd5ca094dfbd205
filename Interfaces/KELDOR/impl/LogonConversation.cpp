// The logon conversation of the client runtime: AUTHENTICATE rounds driven
// by the authentication manager, then CONNECT with the connect options and
// the client id.
#include "Interfaces/KELDOR/impl/ClientCommunication.hpp"
#include "Interfaces/KELDOR/impl/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/ClientRuntime.hpp"
#include "ubx/base/exception.hpp"

namespace KELDOR {

bool ClientRuntime::authenticate(const SessionHandle& session, const char*, size_t, KELDOR_StringEncodingType::Encoding,
                                 const char*, size_t, KELDOR_StringEncodingType::Encoding, char*, size_t, size_t, void*,
                                 void**, unsigned int, ubxc::allocator&, TraceContext*, Error& error, const char*) {
    if (!session) {
        setRuntimeError(error, ubxc::exception(__FILE__, __LINE__, KELDOR__ERR_KELDOR_SESSION_NOT_CONNECTED()));
        return false;
    }
    setRuntimeError(error, ubxc::exception(__FILE__, __LINE__, KELDOR__ERR_KELDOR_PROTOCOL_ERROR_AUTHENTICATION()));
    return false;
}

}  // namespace KELDOR
