// The accepting security context and the initiator's name.
#include "Authentication/Kerberos/GSSAcceptorBase.hpp"

#include <exception>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Context.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/ObjectCreation.hpp"
#include "Authentication/GSS/TraceScope.hpp"
#include "ubx/base/exception.hpp"

namespace Authentication {

// Supplies what GSS acceptors share: the expected external name, the accepting context and the
// name read out of it. A derived acceptor sets m_pMechanism, calls establishContext, feeds the
// context the client's tokens and calls retrieveUserFromGssContext once the exchange is done.
// Failures collect in m_Error, which the destructor traces a last time.
GssOutputBlock::~GssOutputBlock() {
    if (data != nullptr) getAllocator().deallocate(data);
}

MethodGSS::AbstractGSSAcceptor::AbstractGSSAcceptor(ubxc::allocator& allocator)
    : MethodGSS(allocator),
      m_UserPrincipalName(allocator),
      m_UserFromGssContext(allocator),
      m_ExternalName(allocator) {}

MethodGSS::AbstractGSSAcceptor::~AbstractGSSAcceptor() {
    if (!m_Error.hasError()) return;
    // The destructor lets no exception out: a last trace of the error that
    // finds no memory for its text is left out.
    try {
        m_Error.trace(Diagnose::Trace_Error, "Error during Kerberos: ", __FILE__, __LINE__);
    } catch (const ubxc::exception&) {
    } catch (const std::exception&) {
    }
}

bool MethodGSS::AbstractGSSAcceptor::setExternalName(const void* pData, size_t length) {
    // Null or zero length withdraws an earlier name instead of keeping it.
    if (pData == nullptr || length == 0)
        m_ExternalName.clear();
    else
        m_ExternalName.assign(static_cast<const char*>(pData), length);
    return true;
}

bool MethodGSS::AbstractGSSAcceptor::establishContext() {
    GSS::Manager* manager = GSS::Manager::getInstance();
    // A second call must keep the existing context, since a new one would lose the progress of a
    // running exchange.
    if (m_pContext) return true;
    if (!m_pMechanism) return false;
    // This host's default accept credential (the keytab's keys) for the
    // method's mechanism.
    const unsigned int accept = GSS::GSS_C_ACCEPT;
    ubxc::smart_ptr<GSS::Name> noName;
    GSS::OidSet mechs = GSS::createSet(*m_pMechanism);
    if (!GSS::createGssObject<GSS::Name>(noName) || !mechs) {
        m_Error.reportShortage();
        return false;
    }
    ubxc::smart_ptr<GSS::Credential> credential = manager->createCredential(noName, -1, mechs, accept, m_Error);
    if (!credential) return false;
    // A failed creation leaves m_pContext null, so a later call starts again with a new
    // credential.
    m_pContext = manager->createAcceptorContext(credential, *m_pMechanism, m_Error);
    return static_cast<bool>(m_pContext);
}

bool MethodGSS::AbstractGSSAcceptor::retrieveUserFromGssContext() {
    GSS::GssTraceScope scope("retrieveUserFromGssContext", __FILE__, __LINE__);
    scope.arg("this", static_cast<const void*>(this));
    if (!m_pContext) return false;
    ubxc::smart_ptr<GSS::Name> name = m_pContext->getSrcName(m_Error);
    if (!name) return false;
    try {
        // The conversion may run out of memory halfway; the name is then cleared so that no
        // partial user name is compared or handed out.
        name->toString(m_UserFromGssContext);
    } catch (const std::bad_alloc&) {
        m_UserFromGssContext.clear();
        m_Error.reportShortage();
        return false;
    }
    return true;
}

}  // namespace Authentication
