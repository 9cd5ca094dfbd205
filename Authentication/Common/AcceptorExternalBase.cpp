// The authentication and connect steps shared by the ticket acceptors.
#include "Authentication/Common/AcceptorExternalBase.hpp"

#include "Authentication/Common/Trace.hpp"
#include "Authentication/Configuration/DefaultConfiguration.hpp"
#include "Authentication/SessionCookie/ClientProcessId.hpp"

namespace Authentication {

// ExternalAcceptor lists its method class before this base, so the method is already constructed
// when its allocator is asked for here.
AcceptorExternalBase::AcceptorExternalBase(MethodExternalBase& method)
    : m_methodExternalBase(method),
      m_acceptorClientHostName(method.getAllocatorOfMethod()),
      m_acceptorClientPid(method.getAllocatorOfMethod()) {}

AcceptorExternalBase::~AcceptorExternalBase() = default;

bool AcceptorExternalBase::evaluate(const void* inputData, size_t inputLength, void*& outputData,
                                    size_t& outputLength, Manager::Status& out_status) {
    outputData = nullptr;
    outputLength = 0;
    SimpleMethod::InternalStatus& status = acceptorStatus();
    // A finished conversation takes no further request.
    if (inputData == nullptr || inputLength == 0 || status == SimpleMethod::Completed ||
        status == SimpleMethod::Error) {
        status = SimpleMethod::Completed;
        out_status = Manager::StatusError;
        return false;
    }
    // Each step starts a new reply codec. This drops the previous reply, which is why a caller may
    // use the returned bytes only until the next step.
    m_pOutCodec = Codec::create(acceptorAllocator());
    // A reply starts with the method name; the handlers below append the logon name or the cookie
    // as the second parameter.
    bool ok = m_pOutCodec->writeParameter(m_methodExternalBase.getMethodName());
    if (ok && status == SimpleMethod::Initialized) {
        ok = handleAuthRequest(inputData, inputLength);
        // The state moves on even when the handler failed, but then the failure path below
        // overwrites it with Completed, so no connect step can follow a refused ticket.
        status = SimpleMethod::Authenticated;
    } else if (ok) {
        ok = handleConnectRequest();
    }
    // The caller gets a pointer into the codec's payload, not a copy, so m_pOutCodec has to stay
    // alive after the return.
    if (ok && m_pOutCodec->get(outputData, outputLength)) {
        out_status = Manager::StatusComplete;
        return true;
    }
    outputData = nullptr;
    outputLength = 0;
    status = SimpleMethod::Completed;
    out_status = Manager::StatusError;
    return false;
}

bool AcceptorExternalBase::handleAuthRequest(const void* inputData, size_t inputLength) {
    // Outside a step there is no reply to answer into.
    if (!m_pOutCodec) return false;
    ubxc::smart_ptr<Codec> request = Codec::create(acceptorAllocator());
    // The request must hold exactly two parameters, the method name and the ticket, read in that
    // order.
    if (!request->assign(inputData, inputLength) || request->getParameterCount() != 2) return false;
    Common::Buffer name;
    if (!request->getParameter(name) || !name.equals(m_methodExternalBase.getMethodName()))
        return false;
    // The ticket is a view into the request codec and is valid only while that local codec lives,
    // so authenticate must be done with it on return.
    Common::Buffer ticket;
    if (!request->getParameter(ticket) || ticket.isEmpty()) return false;

    ubxc::basic_string<char>& logonName = acceptorLogonName();
    const bool authenticated = authenticate(logonName, ticket);
    if (MethodInfo* info = m_methodExternalBase.getMethodInfo())
        info->setResult(authenticated ? MethodInfo::Success : MethodInfo::Failure);
    // A ticket that passes the check but leaves no logon name is refused too, as there is no user
    // to answer with.
    if (!authenticated || logonName.size() == 0) return false;
    return m_pOutCodec->writeParameter(logonName);
}

bool AcceptorExternalBase::acceptMappedUser(const ubxc::basic_string<char>& mappedUser,
                                            ubxc::basic_string<char>& logonName,
                                            const char* methodName) {
    // With no claimed name, a ticket mapped to "ALICE" sets the logon name to "ALICE".
    if (mappedUser.size() != 0 && logonName.size() == 0) {
        logonName.assign(mappedUser);
        return true;
    }
    // The comparison is by bytes and case matters: "ALICE" mapped against a claimed "alice" is
    // refused. An empty mapped user never gets here as a match.
    if (mappedUser.size() != 0 && Common::Buffer(mappedUser.data(), mappedUser.size())
                                      .equals(logonName.data(), logonName.size()))
        return true;
    AUTH_TRACE(Trace_Info, "unsuccessful login attempt with ", methodName,
               " ticket! (the ticket's user is not the logon name: ", mappedUser.c_str(), " / ",
               logonName.c_str(), ")");
    return false;
}

// The connect request's bytes are not read. Host name and process id come from setClientHostName
// and setClientPid, which must both have delivered text before this step.
bool AcceptorExternalBase::handleConnectRequest() {
    if (!m_pOutCodec) return false;  // no reply under way: no cookie to hand out
    const ubxc::basic_string<char>& logonName = acceptorLogonName();
    if (m_acceptorClientHostName.size() == 0 || m_acceptorClientPid.size() == 0 ||
        logonName.size() == 0)
        return false;
    if (!DefaultConfiguration::getConfiguration()->isAuthenticationMethodActive(
            TypeSessionCookie)) {
        AUTH_TRACE(
            Trace_Debug,
            "skipping session cookie in connect reply, because session cookie is not activated");
        // The connect still succeeds; its reply then holds the method name alone.
        return true;
    }
    SessionCookie::SessionCookieManager cookies(acceptorAllocator());
    m_issuedCookie.clear();
    bool registered = cookies.createCookie(m_issuedCookie);
    if (registered) {
        cookies.hashCookie(m_issuedCookie);
        registered = cookies.registerCookie(
            logonName, m_acceptorClientHostName,
            SessionCookie::clientProcessIdOf(m_acceptorClientPid.c_str()), m_issuedCookie);
    }
    if (!registered) {
        // A cookie the catalog does not know would never log on again: the
        // logon stands, without a cookie.
        AUTH_TRACE(Trace_Warning, "session cookie not registered, connect reply without cookie");
        m_issuedCookie.clear();
        return true;
    }
    // The cookie is written with its fixed length, not up to a terminating zero.
    return m_pOutCodec->writeParameter(m_issuedCookie.getCookie(),
                                       SessionCookie::Cookie::CookieLength);
}

}  // namespace Authentication
