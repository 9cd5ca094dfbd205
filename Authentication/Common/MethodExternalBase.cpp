// The four-message exchange shared by the ticket logons.
#include "Authentication/Common/MethodExternalBase.hpp"

#include <cstring>

#include "Authentication/Common/Trace.hpp"

namespace Authentication {

const char* MethodExternalBase::internalStatusText(InternalStatus status) {
    switch (status) {
    case Initialized:
        return "INITIALIZED";
    case Authenticated:
        return "AUTHENTICATED";
    case Completed:
        return "COMPLETED";
    default:
        return "ERROR";
    }
}

MethodExternalBase::MethodExternalBase(ubxc::allocator& allocator)
    : SimpleMethod(allocator), m_clientHostName(allocator), m_clientPid(allocator) {}

// The ticket copy was made with m_Allocator in setPlainVerifier, so it has to go back to the same
// allocator.
MethodExternalBase::~MethodExternalBase() { Common::releaseOwned(m_ticket, m_Allocator); }

void MethodExternalBase::setClientHostName(const char* text) { m_clientHostName.assign(text ? text : ""); }

void MethodExternalBase::setClientPid(const char* text) { m_clientPid.assign(text ? text : ""); }

bool MethodExternalBase::setPlainVerifier(const void* data, size_t length) {
    // Refused before m_ticket is touched, so a ticket set earlier stays in place.
    if (data == nullptr || length == 0) return false;
    return Common::assignOwnedCopy(m_ticket, data, length, m_Allocator);
}

bool MethodExternalBase::setPlainVerifier(const char* text) {
    // A null text becomes length 0, which the other overload refuses; strlen must not see the null
    // pointer.
    return setPlainVerifier(text, text ? std::strlen(text) : 0);
}

const unsigned char* MethodExternalBase::getSessionCookieStr() const {
    if (m_sessionCookie.isHashedCookieEmpty()) return nullptr;
    return reinterpret_cast<const unsigned char*>(m_sessionCookie.getHashedCookie());
}

bool MethodExternalBase::getSessionCookie(SessionCookie::Cookie& cookie) const {
    if (m_sessionCookie.isHashedCookieEmpty()) return false;
    cookie = m_sessionCookie;
    return true;
}

bool MethodExternalBase::verifyTicketPrefix() const {
    const char* prefix = getTicketPrefix();
    AUTH_TRACE(Trace_Debug, "expecting prefix '", prefix, "'");
    size_t length = std::strlen(prefix);
    // The length check comes first because memcmp would otherwise read past the end of a ticket
    // shorter than the prefix.
    if (m_ticket.m_Length < length) return false;
    return std::memcmp(m_ticket.m_pData, prefix, length) == 0;
}

// On success the codec stands behind the method name, so the caller's next getParameter reads the
// second field: the user or the cookie.
bool MethodExternalBase::openOwnReply(const void* input, size_t inputLength) {
    if (input == nullptr || inputLength == 0) return false;
    m_pInCodec = Codec::create(input, inputLength, m_Allocator);
    if (m_pInCodec->getParameterCount() != 2) return false;
    Common::Buffer name;
    return m_pInCodec->getParameter(name) && name.equals(getMethodName());
}

bool MethodExternalBase::processAuthReply(const void* input, size_t inputLength) {
    if (!openOwnReply(input, inputLength)) return false;
    Common::Buffer user;
    if (!m_pInCodec->getParameter(user)) return false;
    // From here on m_LogonName is filled, which is why evaluate asks for an empty name in its
    // first step alone.
    setLogonName(user.m_pData, user.m_Length);
    return true;
}

bool MethodExternalBase::processConnectReply(const void* input, size_t inputLength) {
    if (!openOwnReply(input, inputLength)) return false;
    Common::Buffer cookie;
    if (!m_pInCodec->getParameter(cookie)) return false;
    // An empty or overlong cookie is passed over without failing the reply, and a cookie stored
    // earlier then stays. A cookie of exactly HashedCookieLength bytes is still taken.
    if (cookie.m_Length <= SessionCookie::Cookie::HashedCookieLength && cookie.m_Length != 0) {
        std::memcpy(m_sessionCookie.getHashedCookie(), cookie.m_pData, cookie.m_Length);
        // Ends the text there, also over a longer cookie of an earlier reply.
        m_sessionCookie.getHashedCookie()[cookie.m_Length] = 0;
    }
    return true;
}

// Runs one step per call, chosen by m_status: Initialized sends the ticket, Completed reads the
// user from the reply, Authenticated reads the cookie. The states follow as Initialized,
// Completed, Authenticated, Completed, so Completed also stands for a ticket that was sent and
// awaits its answer.
bool MethodExternalBase::evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                                  Manager::Status& status) {
    Diagnose::TraceEntryExit entryExit(TRACE_AUTHENTICATION, Diagnose::Trace_Interface,
                                       "Authentication::MethodExternalBase::evaluate", __FILE__, __LINE__);
    // The server names the user, so a name set beforehand is refused. This return precedes the
    // state trace, leaving just the entry and exit records.
    if (m_status == Initialized && m_LogonName.size() != 0) return false;
    AUTH_TRACE(Trace_Debug, "status=", internalStatusText(m_status));
    m_pOutCodec = Codec::create(m_Allocator);
    if (!m_pOutCodec->writeParameter(getMethodName())) return false;
    switch (m_status) {
    case Initialized:
        if (!m_pOutCodec->writeParameter(m_ticket)) return false;
        break;
    case Completed:
        if (!m_pOutCodec->writeParameter("") || !processAuthReply(input, inputLength)) return false;
        break;
    case Authenticated:
        if (!processConnectReply(input, inputLength) || !m_pOutCodec->writeParameter("")) return false;
        break;
    default:
        return false;
    }
    if (!m_pOutCodec->get(output, outputLength)) return false;
    // The state and the caller's status change after everything above has succeeded. A refused
    // reply therefore leaves the state as it was, and the same step can be called again with
    // another reply.
    switch (m_status) {
    case Initialized:
        m_status = Completed;
        status = Manager::StatusContinue;
        break;
    case Completed:
        m_status = Authenticated;
        status = Manager::StatusFinal;
        break;
    default:
        m_status = Completed;
        status = Manager::StatusContinue;
        break;
    }
    AUTH_TRACE(Trace_Debug, "status=", internalStatusText(m_status));
    return true;
}

} // namespace Authentication
