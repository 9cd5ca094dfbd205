// Which method types a manager offers, in which order, and attaching them.
#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/Kerberos/MethodGSS.hpp"

namespace Authentication {

// Works out which logon methods a manager offers and attaches them one at a time. The first
// getNext fills m_Order from the manager's type and, for an initiator, its policy; each successful
// call then moves m_Type to the next entry. A following select creates the method for m_Type and
// adds it to the manager, so getNext has to come before select.
Method::Iter::Iter(Manager* manager) : m_Manager(*manager), m_Type(TypeNone), m_OrderLength(0), m_Position(0) {}

bool offersKerberos5(const GSS::OidSet& mechanisms) {
    // No library, or one without mechanisms: no Kerberos, and nothing to say.
    if (!mechanisms || mechanisms->empty()) return false;
    if (GSS::holdsKerberos5(mechanisms)) return true;
    AUTH_TRACE(Trace_Error, "Kerberos initialization failed - Kerberos 5 not provided by the lib!");
    return false;
}

bool Method::Iter::initMethodKerberos() {
    // A set that holds mechanisms is kept for later calls; a missing or empty one is requested
    // again.
    if (!m_ProvidedMechanismsSet || m_ProvidedMechanismsSet->empty())
        m_ProvidedMechanismsSet = GSS::Manager::getInstance()->getProvidedMechanisms();
    return offersKerberos5(m_ProvidedMechanismsSet);
}

bool Method::Iter::getNext() {
    // True only in the state the constructor leaves, so the order is built before the first entry
    // is handed out and not rebuilt during the walk.
    if (m_Type == TypeNone && m_Position == 0 && m_OrderLength == 0) {
        auto add = [this](MethodType type) { m_Order[m_OrderLength++] = type; };
        if (m_Manager.getType() == Manager::TypeInitiator) {
            switch (m_Manager.getPolicy()) {
            case Manager::PolicyDefault:
            case Manager::PolicyPassword:
                // The order of the add calls is the order of the offer: here getNext yields
                // SHA256, then MD5, and the third call returns false.
                add(TypeSCRAMSHA256);
                add(TypeSCRAMMD5);
                break;
            case Manager::PolicyExternal:
                if (initMethodKerberos()) add(TypeGSSAPI);
                add(TypeSAML);
                add(TypeQEVLogon);
                add(TypeJWT);
                break;
            case Manager::PolicySessionCookie:
                add(TypeSessionCookie);
                break;
            }
        } else {
            // Managers that are not initiators get this one list, whatever their policy.
            if (initMethodKerberos()) add(TypeGSSAPI);
            add(TypeSAML);
            add(TypeQEVLogon);
            add(TypeJWT);
            add(TypeSessionCookie);
            add(TypeSCRAMSHA256);
        }
    }
    if (m_Position >= m_OrderLength) return false;
    m_Type = m_Order[m_Position++];
    return true;
}

bool Method::Iter::select(bool forced) {
    Method* method = nullptr;
    ubxc::allocator& allocator = m_Manager.getAllocator();
    if (m_Manager.getType() == Manager::TypeInitiator) {
        void* name = nullptr;
        size_t length = 0;
        // Without a logon name the factory gets null and 0, which makes it refuse the SCRAM types
        // but still create the others.
        if (!m_Manager.getLogonName(name, length)) {
            name = nullptr;
            length = 0;
        }
        method = Method::create(m_Type, name, length, allocator);
    } else {
        // Only an acceptor asks whether the type is active; a checker or generator goes straight
        // to the factory.
        if (m_Manager.getType() == Manager::TypeAcceptor &&
            !Method::isActiveOnServerSide(m_Type)) {
            AUTH_TRACE(Trace_Debug, "Prepare authentication: method deactivated ", static_cast<int>(m_Type));
            return false;
        }
        method = Method::create(m_Type, allocator, forced);
    }
    // A type that yields no method is simply not attached; the caller can go on with getNext.
    if (method == nullptr) return false;
    m_Manager.addMethod(method);
    AUTH_TRACE(Trace_Debug, "Prepare authentication: added method ", method->getMethodName());
    return true;
}

} // namespace Authentication
