// The acceptor manager's conversation: method list, requests, evaluation.
#include "Authentication/Manager/AcceptorManager.hpp"

#include "Authentication/Common/Trace.hpp"
#include "Authentication/Manager/Method.hpp"

namespace Authentication {

Manager::Acceptor::Acceptor(ubxc::allocator& allocator, bool qevLogonForcedActivation)
    : Manager(allocator),
      m_ClientHostName(allocator),
      m_ClientPid(allocator),
      m_ClientOsUserName(allocator),
      m_ExternalNames(allocator),
      m_QevLogonForcedActivation(qevLogonForcedActivation) {}

Manager::Acceptor::~Acceptor() = default;

// Guards the calls that need the method list, which exists only once initialize has succeeded.
bool Manager::Acceptor::beforeFirstRequest() const {
    return m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods;
}

// Works once: a second call is refused. If no method ends up in the list the state stays
// Uninitialized, so setInputToken, setHashedVerifier and evaluate go on refusing.
bool Manager::Acceptor::initialize(bool) {
    if (m_InternalStatus != Uninitialized) return false;
    if (TRACE_AUTHENTICATION.isTraceOn(Diagnose::Trace_FullDebug))
        AUTH_TRACE(Trace_Debug, "Prepare authentication: adding available methods");
    Method::Iter iter(this);
    while (iter.getNext()) iter.select(m_QevLogonForcedActivation);
    if (m_pMethod == nullptr) return false;
    m_InternalStatus = InitialRequest;
    return true;
}

// Asks the whole list, not only m_ActualMethod, and one authenticated method is enough.
bool Manager::Acceptor::isAuthenticated() {
    if (beforeFirstRequest()) return false;
    for (Method* method = m_pMethod; method != nullptr; method = method->m_pNext)
        if (method->isAuthenticated()) return true;
    return false;
}

bool Manager::Acceptor::setInputToken(const void* inputData, size_t inputLength) {
    if (beforeFirstRequest()) return false;
    if (takeRequest(inputData, inputLength)) return true;
    // A refused request leaves nothing to evaluate: neither it nor the
    // request before it may reach an acceptor.
    m_pCodec.reset();
    return false;
}

bool Manager::Acceptor::takeRequest(const void* inputData, size_t inputLength) {
    m_pCodec = Codec::create(m_Allocator);
    if (!m_pCodec || !m_pCodec->assign(inputData, inputLength)) return false;
    const unsigned count = m_pCodec->getParameterCount();
    // A request is one logon name followed by pairs, so its count is odd and at least 3. A name
    // with two offers has 5 parameters, and 4 remain after the name is split off; a count of 4 is
    // refused.
    if (count < 3 || count % 2 == 0) return false;
    ubxc::smart_ptr<Codec> logonNameCodec = m_pCodec->splice(1);
    if (!logonNameCodec) return false;
    // In a follow-up request the name is split off but not read, so it cannot replace the logon
    // name already settled.
    if (m_InternalStatus != InitialRequest && m_InternalStatus != VerifierRequest) return true;

    String logonName(m_Allocator);
    if (!logonNameCodec->readParameter(logonName)) return false;
    // A name sent by the client wins; the offers are searched for external names only when it is
    // empty.
    if (!logonName.empty()) {
        setLogonName(logonName.data(), logonName.size());
        return true;
    }
    return collectExternalNames();
}

// Works on a copy of the payload, because splice takes the offers out of the codec and
// evaluateInitialRequest still needs them in m_pCodec.
bool Manager::Acceptor::collectExternalNames() {
    void* data = nullptr;
    size_t length = 0;
    if (!m_pCodec->get(data, length)) return false;
    ubxc::smart_ptr<Codec> offers = Codec::create(m_Allocator);
    if (!offers || !offers->assign(data, length)) return false;
    // Marks where this request's names begin. With 2 names from before and 1 added, a failed split
    // pops back to 2.
    const size_t namesBefore = m_ExternalNames.size();
    while (offers->getParameterCount() >= 2) {
        ubxc::smart_ptr<Codec> offer = offers->splice(2);
        if (!offer) {
            // The split of a loaded payload fails only for want of memory:
            // the request is refused rather than read with offers left out.
            while (m_ExternalNames.size() > namesBefore) m_ExternalNames.pop_back();
            return false;
        }
        Common::Buffer offerBytes{nullptr, 0};
        if (!offer->get(offerBytes)) continue;
        // Each applicable method is asked, so one offer can add several names;
        // evaluateInitialRequest, in contrast, gives an offer to the first applicable method only.
        for (Method* method = m_pMethod; method != nullptr; method = method->m_pNext) {
            if (!method->isApplicableToken(offerBytes.m_pData, offerBytes.m_Length)) continue;
            String name(m_Allocator);
            if (!method->parseExternalName(offerBytes, name)) continue;
            AUTH_TRACE(Trace_Info, "Extending list of expected external names by ", name.c_str(),
                           " (method: ", method->getMethodName(), ")");
            m_ExternalNames.push_back(name);
        }
    }
    return true;
}

// With nothing collected, names is left as it was, not cleared, so callers go by the returned
// count.
size_t Manager::Acceptor::getExternalNames(ubxc::vector<String>& names) {
    if (m_ExternalNames.empty()) return 0;
    names.clear();
    // Copied with the allocator of the target vector, so the caller's strings do not hang on this
    // manager's allocator.
    for (const String& name : m_ExternalNames) names.push_back(String(name, names.get_allocator()));
    return m_ExternalNames.size();
}

// Stops at the first method that refuses; those before it in the list have already taken the name.
bool Manager::Acceptor::setExternalName(const void* data, size_t length) {
    for (Method* method = m_pMethod; method != nullptr; method = method->m_pNext)
        if (!method->setExternalName(data, length)) return false;
    return true;
}

// Methods the verifier does not fit are skipped, so the result is true even if it fits none. False
// means that a fitting method refused it.
bool Manager::Acceptor::setHashedVerifier(const void* pData, size_t length) {
    if (beforeFirstRequest()) return false;
    for (Method* method = m_pMethod; method != nullptr; method = method->m_pNext) {
        if (!method->isApplicableVerifier(pData, length)) continue;
        if (!method->setHashedVerifier(pData, length)) return false;
    }
    if (m_InternalStatus == InitialRequest) m_InternalStatus = VerifierRequest;
    return true;
}

// Status and reply are reset first, so a failed call cannot expose the reply of an earlier one.
// The caller's status is written by the method acceptors alone: if none is reached it keeps its
// old value, so the return value has to be checked first.
bool Manager::Acceptor::evaluate(Status& status) {
    m_EvalStatus = StatusError;
    m_Output = Common::Buffer{nullptr, 0};
    bool evaluated = false;
    switch (m_InternalStatus) {
    case InitialRequest:
    case VerifierRequest:
        evaluated = evaluateInitialRequest(status);
        break;
    case FollowUpRequest:
        evaluated = evaluateFollowUpRequest(status);
        break;
    default:
        return false;
    }
    // A request is evaluated once: offers left behind the accepted one are
    // no follow-up request, and a step is not run twice on one request.
    m_pCodec.reset();
    return evaluated;
}

// Null texts become empty strings. They are stored before evaluating because
// evaluateFollowUpRequest passes host name and pid on to the method.
bool Manager::Acceptor::evaluateConnectRequest(Status& status, const char* clientOsUserName,
                                               const char* clientHostName, const char* clientPid) {
    m_ClientHostName = clientHostName != nullptr ? clientHostName : "";
    m_ClientPid = clientPid != nullptr ? clientPid : "";
    m_ClientOsUserName = clientOsUserName != nullptr ? clientOsUserName : "";
    return evaluate(status);
}

bool Manager::Acceptor::evaluateInitialRequest(Status& status) {
    // The client's offers are tried in the client's order; the list order
    // only decides which acceptor object takes an offer.
    while (m_pCodec && m_pCodec->getParameterCount() >= 2) {
        ubxc::smart_ptr<Codec> offer = m_pCodec->splice(2);
        if (!offer) return false;
        void* offerData = nullptr;
        size_t offerLength = 0;
        if (!offer->get(offerData, offerLength)) continue;
        Method* method = m_pMethod;
        while (method != nullptr && !method->isApplicableToken(offerData, offerLength)) method = method->m_pNext;
        if (method == nullptr) continue;

        AUTH_TRACE(Trace_Debug, "Method is applicable: ", method->getMethodName());
        AUTH_TRACE(Trace_Debug, "Injecting logon name into method: ", m_LogonName.c_str());
        method->setLogonName(m_LogonName.data(), m_LogonName.size());
        void* output = nullptr;
        size_t outputLength = 0;
        if (!method->evaluate(offerData, offerLength, output, outputLength, status)) {
            AUTH_TRACE(Trace_Debug, "evaluate was not successful for method: ",
                           method->getMethodName());
            continue;
        }
        AUTH_TRACE(Trace_Debug, "evaluate was successful for method: ", method->getMethodName());
        settleAfterInitialRequest(*method, status);
        m_Output = Common::Buffer{output, outputLength};
        // From here on only this method sees the follow-up requests.
        m_ActualMethod = method;
        m_EvalStatus = status;
        return true;
    }
    return false;
}

void Manager::Acceptor::takeOverLogonName(Method& method) {
    String name(m_Allocator);
    method.getLogonName(name);
    setLogonName(name.data(), name.size());
    AUTH_TRACE(Trace_Debug, "Got logon name from method: ", m_LogonName.c_str());
}

// StatusComplete from the method does not by itself end the conversation. A completed TypeJWT
// yields its logon name and still goes to FollowUpRequest, whereas TypeX509Internal goes to
// Completed at once. The SCRAM types keep the logon name the manager already has.
void Manager::Acceptor::settleAfterInitialRequest(Method& method, Status status) {
    if (status != StatusComplete) {
        AUTH_TRACE(Trace_Debug, "follow up request needed");
        m_InternalStatus = FollowUpRequest;
        return;
    }
    switch (method.getType()) {
    case TypeGSSAPI:
    case TypeSAML:
    case TypeQEVLogon:
    case TypeJWT:
        takeOverLogonName(method);
        AUTH_TRACE(Trace_Debug, "follow up request needed for session cookie sending");
        m_InternalStatus = FollowUpRequest;
        break;
    case TypeX509Internal:
        takeOverLogonName(method);
        AUTH_TRACE(Trace_Debug, "follow up request not needed");
        m_InternalStatus = Completed;
        break;
    case TypePlain:
    case TypeSCRAMMD5:
    case TypeSCRAMSHA256:
    case TypeSessionCookie:
    case TypeSpnegoInternal:
        AUTH_TRACE(Trace_Debug, "follow up request needed");
        m_InternalStatus = FollowUpRequest;
        break;
    default:
        break;
    }
}

bool Manager::Acceptor::evaluateFollowUpRequest(Status& status) {
    Method* method = m_ActualMethod;
    void* requestData = nullptr;
    size_t requestLength = 0;
    // Reached with no codec when evaluate is called again without a new request, since evaluate
    // drops the codec after each step.
    if (method == nullptr || !m_pCodec || !m_pCodec->get(requestData, requestLength)) return false;
    if (!method->isApplicableToken(requestData, requestLength)) return false;
    AUTH_TRACE(Trace_Debug, "Method is applicable: ", method->getMethodName());
    method->setClientHostName(m_ClientHostName.c_str());
    method->setClientPid(m_ClientPid.c_str());
    void* output = nullptr;
    size_t outputLength = 0;
    // A refusal leaves the state at FollowUpRequest, but the request is used up, so another
    // attempt needs a new setInputToken.
    if (!method->evaluate(requestData, requestLength, output, outputLength, status)) {
        AUTH_TRACE(Trace_Debug, "evaluate was not successful for method: ", method->getMethodName());
        return false;
    }
    AUTH_TRACE(Trace_Debug, "evaluate was successful for method: ", method->getMethodName());
    // For SAML the name is read at StatusFinal as well. That status is not StatusComplete, so the
    // state stays FollowUpRequest and one more request is expected.
    if (status == StatusFinal && method->getType() == TypeSAML) takeOverLogonName(*method);
    if (status == StatusComplete) {
        AUTH_TRACE(Trace_Debug, "follow up request not needed");
        m_InternalStatus = Completed;
    } else {
        AUTH_TRACE(Trace_Debug, "follow up request needed");
    }
    m_Output = Common::Buffer{output, outputLength};
    m_EvalStatus = status;
    return true;
}

// Returns true even without a reply; after a failed evaluation the caller gets null and length 0.
bool Manager::Acceptor::getOutputToken(void*& outputData, size_t& outputLength) {
    outputData = const_cast<void*>(m_Output.m_pData);
    outputLength = m_Output.m_Length;
    return true;
}

} // namespace Authentication
