// Accepting one raw SPNEGO token.
#include "Authentication/Kerberos/SpnegoInternalAcceptor.hpp"

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Context.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/TraceScope.hpp"

namespace Authentication {

// Passes the allocator on to the base acceptor. No mechanism or context exists yet: initialize()
// chooses the first, and the first raw evaluate() makes the second.
MethodGSS::SpnegoInternalAcceptor::SpnegoInternalAcceptor(ubxc::allocator& allocator)
    : AbstractGSSAcceptor(allocator) {}

MethodGSS::SpnegoInternalAcceptor::~SpnegoInternalAcceptor() = default;

// Has to succeed before a raw token is evaluated, since it gives the method its mechanism. False
// means that the error text was not empty, that the library does not list SPNEGO, or that
// setMechanism() refused, as it does when its copy finds no memory.
bool MethodGSS::SpnegoInternalAcceptor::initialize() {
    GSS::GssTraceScope scope("initialize", __FILE__, __LINE__);
    scope.arg("this", static_cast<const void*>(this));
    GSS::OidSet provided = GSS::Manager::getInstance()->getProvidedMechanisms();
    GSS::Oid spnego(GSS::OID_SPNEGO);
    ubxc::string error(m_Allocator);
    getError(error);
    if (error.size() != 0) {
        AUTH_TRACE(Trace_Warning, "SPNEGO error getting mechanisms: ", error.c_str());
        return false;
    }
    if (spnego.containedIn(provided)) return setMechanism(spnego);
    AUTH_TRACE(Trace_Error, "initialize failed - SPNEGO not provided by the lib");
    return false;
}

bool MethodGSS::SpnegoInternalAcceptor::evaluate(const void* inputData, size_t inputLength,
                                                 void*& outputData, size_t& outputLength,
                                                 ubxc::basic_string<char>& externalName,
                                                 Manager::Status& status) {
    AUTH_TRACE(Trace_Debug, "ENTER evaluate, status=", internalStatusText(m_InternalStatus));
    // The context is made on the first token and kept, so a later call on the same object
    // continues with it. A failure here leaves GSSERROR, while a token that the context refuses
    // leaves REJECTED.
    if (!m_pContext && !establishContext()) {
        AUTH_TRACE(Trace_Warning, "SPNEGO: establish context failed");
        status = Manager::StatusError;
        m_InternalStatus = GSSERROR;
        return false;
    }
    if (!m_pContext->acceptSecContext(inputData, inputLength, outputData, outputLength, m_Error)) {
        AUTH_TRACE(Trace_Warning, "SPNEGO: request rejected");
        m_InternalStatus = REJECTED;
        status = Manager::StatusError;
        return false;
    }
    AUTH_TRACE(Trace_Debug, "SPNEGO: accepted context");
    if (m_pContext->isEstablished(m_Error)) {
        AUTH_TRACE(Trace_Debug, "SPNEGO: established=true");
        // An established context is not enough: without the initiator's name the step still fails,
        // so StatusComplete always comes with a name.
        if (!retrieveUserFromGssContext()) {
            AUTH_TRACE(Trace_Warning, "SPNEGO: getting external ID from context failed");
            m_InternalStatus = REJECTED;
            status = Manager::StatusError;
            return false;
        }
        // One copy stays in the method and the other goes to the caller. This is the only place
        // that writes externalName, so every other outcome leaves the caller's string as it was.
        m_ExternalName.assign(m_UserFromGssContext);
        externalName.assign(m_UserFromGssContext.c_str(), m_UserFromGssContext.size());
        AUTH_TRACE(Trace_Debug, "SPNEGO: external ID=", m_UserFromGssContext.c_str());
        status = Manager::StatusComplete;
        m_InternalStatus = AUTHENTICATED;
    } else {
        AUTH_TRACE(Trace_Warning, "SPNEGO: context not established after accepting context");
        // The return value is true here as well, so a caller must read status to tell this outcome
        // from a completed one.
        status = Manager::StatusContinue;
        m_InternalStatus = CONTINUE;
    }
    AUTH_TRACE(Trace_Debug, "Finished evaluate, status=", internalStatusText(m_InternalStatus));
    return true;
}

// The override for the logon conversation refuses without touching the context, the outputs or
// status, so the caller's status keeps the value it had before the call.
bool MethodGSS::SpnegoInternalAcceptor::evaluate(const void*, size_t, void*&, size_t&,
                                                 Manager::Status&) {
    AUTH_TRACE(Trace_Warning, "SPNEGO not supported for external authentication");
    return false;
}

}  // namespace Authentication
