// The operations of the SPNEGO acceptor beyond those of every method, which
// the token acceptor drives: choosing the mechanism, and accepting one raw
// token that yields the initiator's name. The SPNEGO acceptor that the
// method acceptor factory makes for TypeSpnegoInternal derives from Method
// and from this; the token acceptor finds it through a cross cast.
#pragma once

#include <cstddef>

#include "Authentication/Manager/Manager.hpp"
#include "ubx/string.hpp"

namespace Authentication {

class SpnegoAcceptorInterface {
public:
    // Chooses the SPNEGO mechanism; false when the GSS-API library lacks it.
    virtual bool initialize() = 0;
    // Accepts one raw SPNEGO token. The output token is the caller's, a
    // block of Authentication::getAllocator(); on completion externalName is
    // the initiator's name and status StatusComplete.
    virtual bool evaluate(const void* inputData, size_t inputLength, void*& outputData, size_t& outputLength,
                          ubxc::basic_string<char>& externalName, Manager::Status& status) = 0;

protected:
    SpnegoAcceptorInterface() = default;
    // Objects are destroyed as methods, never through this interface.
    ~SpnegoAcceptorInterface() = default;
};

} // namespace Authentication
