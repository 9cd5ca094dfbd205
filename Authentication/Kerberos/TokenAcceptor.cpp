// Accepting one raw SPNEGO token with a SPNEGO acceptor made for it.
#include "Authentication/Kerberos/TokenAcceptor.hpp"

#include "Authentication/Common/Trace.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/Kerberos/SpnegoAcceptorInterface.hpp"

namespace Authentication {

Manager::TokenAcceptor::TokenAcceptor(ubxc::allocator& allocator) : Manager(allocator) {}

Manager::TokenAcceptor::~TokenAcceptor() { discardActualMethod(); }

void Manager::TokenAcceptor::discardActualMethod() {
    if (m_ActualMethod == nullptr) return;
    destroyMethod(m_ActualMethod);
    // Cleared so that neither the destructor nor the next evaluate destroys the same acceptor
    // twice.
    m_ActualMethod = nullptr;
}

bool Manager::TokenAcceptor::evaluate(const void* inputData, size_t inputLength, void*& outputData,
                                      size_t& outputLength, ubxc::basic_string<char>& externalName) {
    AUTH_TRACE(Trace_Debug, "ENTER evaluate, status=", static_cast<int>(m_InternalStatus));
    if (m_ActualMethod != nullptr) {
        // A token of its own for each call: the outcome of the previous one
        // must not outlive its acceptor.
        discardActualMethod();
        // Needed when the new acceptor fails before it writes a status: after a completed first
        // token, a second one that cannot initialize would otherwise still read as authenticated.
        m_EvalStatus = StatusError;
        m_InternalStatus = Uninitialized;
    }
    m_ActualMethod = Method::create(TypeSpnegoInternal, m_Allocator, false);
    // The cast of a null pointer is null, so a type the factory does not make and a method without
    // this interface end in the same branch.
    auto* spnego = dynamic_cast<SpnegoAcceptorInterface*>(m_ActualMethod);
    if (spnego == nullptr || !spnego->initialize()) {
        AUTH_TRACE(Trace_Warning, "SPNEGO error: failed to initialize method");
        return false;
    }
    // m_EvalStatus is filled by reference and is what isAuthenticated reads. A token taken with
    // StatusContinue therefore gives true and Completed here, yet isAuthenticated stays false.
    if (spnego->evaluate(inputData, inputLength, outputData, outputLength, externalName, m_EvalStatus)) {
        m_InternalStatus = Completed;
        AUTH_TRACE(Trace_Debug, "LEAVE evaluate, status=", static_cast<int>(m_InternalStatus));
        return true;
    }
    ubxc::string error(m_Allocator);
    m_ActualMethod->getError(error);
    if (!error.empty()) AUTH_TRACE(Trace_Warning, "SPNEGO error during token processing: ", error.c_str());
    m_InternalStatus = ManagerError;
    AUTH_TRACE(Trace_Debug, "LEAVE evaluate, status=", static_cast<int>(m_InternalStatus));
    return false;
}

} // namespace Authentication
