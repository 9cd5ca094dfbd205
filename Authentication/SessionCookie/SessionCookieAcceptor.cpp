// The two steps of the session-cookie acceptor.
#include "Authentication/SessionCookie/SessionCookieAcceptor.hpp"

#include <cstdlib>
#include <cstring>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/Catalog/AbstractCatalogInfo.hpp"

namespace Authentication {

namespace {

// Runs the server half as a small state machine: the first evaluate checks the presented cookie,
// the next stamps its last connect time, and both answer with the method name and an empty
// parameter. Each evaluate creates a new output codec, which the step handlers fill through
// writeReply. The first step leaves the hashed cookie in m_sessionCookie, and the connect step
// relies on finding it there. A failure in either step moves the state to Completed, from which
// evaluate returns only errors.
constexpr size_t kCookieLength = 32;

// The process id as the catalog keeps it: base 10 with leading blanks and a
// sign, up to the first non-digit, truncated to 32 bits.
int64_t processIdOf(const ubxc::basic_string<char>& text) {
    // "  +4711xyz" gives 4711, a text without digits gives 0, and 4294967297 wraps to 1 through
    // the 32-bit cast.
    return static_cast<int64_t>(static_cast<int32_t>(std::strtoll(text.c_str(), nullptr, 10)));
}

// Wipes a text that holds a presented cookie when it goes out of scope.
struct WipedOnExit {
    ubxc::basic_string<char>& text;
    ~WipedOnExit() {
        if (!text.empty()) Common::wipeBytes(&text[0], text.size());
    }
};

} // namespace

MethodSessionCookie::Acceptor::Acceptor(ubxc::allocator& allocator) : MethodSessionCookie(allocator) {}

MethodSessionCookie::Acceptor::~Acceptor() = default;

bool MethodSessionCookie::Acceptor::evaluate(const void* inputData, size_t inputLength, void*& outputData,
                                             size_t& outputLength, Manager::Status& out_status) {
    outputData = nullptr;
    outputLength = 0;
    if (inputData == nullptr || inputLength == 0 || m_status == Completed) {
        m_status = Completed;
        out_status = Manager::StatusError;
        return false;
    }
    m_outCodec = Codec::create(m_Allocator);
    bool ok = false;
    if (m_status == Initialized) {
        ok = handleAuthRequest(inputData, inputLength);
        // Set even when the check failed; the failure path below then overwrites it with
        // Completed, so a refused client cannot go on to the connect step.
        m_status = Authenticated;
    } else {
        ok = handleConnectRequest();
    }
    if (ok && m_outCodec && m_outCodec->get(outputData, outputLength)) {
        out_status = Manager::StatusComplete;
        return true;
    }
    // Drops whatever get may have set, so a failed call hands out no output.
    outputData = nullptr;
    outputLength = 0;
    m_status = Completed;
    out_status = Manager::StatusError;
    return false;
}

bool MethodSessionCookie::Acceptor::parseAuthRequest(const void* inputData, size_t inputLength,
                                                     ubxc::basic_string<char>& clientCookie,
                                                     ubxc::basic_string<char>& clientPid,
                                                     ubxc::basic_string<char>& clientHostname) {
    ubxc::smart_ptr<Codec> request = Codec::create(m_Allocator);
    if (!request || !request->assign(inputData, inputLength) || request->getParameterCount() != 2) return false;
    Common::Buffer name{nullptr, 0};
    if (!request->getParameter(name) || !name.equals(getMethodName())) return false;
    ubxc::basic_string<char> field(m_Allocator);
    // Declared after field, so it is destroyed first and wipes the characters while the string
    // still owns them.
    WipedOnExit wipeField{field};
    if (!request->readParameter(field)) return false;
    clientCookie.assign(field.data(), field.size() < kCookieLength ? field.size() : kCookieLength);
    if (field.size() < kCookieLength) return false;
    // Starting at 32 skips any "@" among the cookie characters. With "1@a@b" behind the cookie,
    // the process id is "1" and the host "a@b".
    const size_t at = field.find('@', kCookieLength);
    if (at == ubxc::basic_string<char>::npos) return false;
    clientPid.assign(field.data() + kCookieLength, at - kCookieLength);
    clientHostname.assign(field.data() + at + 1, field.size() - at - 1);
    // Checks the copy itself, because handleAuthRequest copies exactly 32 bytes out of this
    // string.
    return clientCookie.size() == kCookieLength;
}

bool MethodSessionCookie::Acceptor::handleAuthRequest(const void* inputData, size_t inputLength) {
    ubxc::basic_string<char> cookie(m_Allocator), pid(m_Allocator), host(m_Allocator);
    WipedOnExit wipeCookie{cookie};
    if (!parseAuthRequest(inputData, inputLength, cookie, pid, host)) return false;

    Catalog::AbstractCatalogInfo* catalog = Catalog::AbstractCatalogInfo::getInstance();
    if (catalog == nullptr) {
        AUTH_TRACE(Trace_Error, "CatalogInfo is NULL!");
        return false;
    }
    if (m_LogonName.empty()) {
        AUTH_TRACE(Trace_Error, "logon name is NULL!");
        return false;
    }
    std::memcpy(m_sessionCookie.getCookie(), cookie.data(), kCookieLength);
    m_sessionCookie.getCookie()[kCookieLength] = '\0';
    SessionCookie::SessionCookieManager manager(m_Allocator);
    // Must come before validateCookie, which hands only the hashed form to the registry.
    manager.hashCookie(m_sessionCookie);

    // An unknown user ends the check before the registry is asked, and shares its trace text and
    // result with a wrong cookie.
    if (!catalog->isUserValid(m_LogonName) ||
        !manager.validateCookie(m_LogonName, host, processIdOf(pid), m_sessionCookie)) {
        AUTH_TRACE(Trace_Info, "unsuccessful login attempt with SessionCookie!");
        return false;
    }
    return writeReply();
}

bool MethodSessionCookie::Acceptor::handleConnectRequest() {
    // The reply is written before the stamp, but evaluate discards it if the stamp fails.
    if (!writeReply()) return false;
    if (Catalog::AbstractCatalogInfo::getInstance() == nullptr) return false;
    SessionCookie::SessionCookieManager manager(m_Allocator);
    const bool stamped = manager.updateLastConnectTime(m_sessionCookie);
    AUTH_TRACE(Trace_Debug, "SessionCookie: updated last connect time");
    return stamped;
}

bool MethodSessionCookie::Acceptor::writeReply() {
    // Gives the empty parameter a valid address to go with its length of 0.
    static const char empty = 0;
    return m_outCodec && m_outCodec->writeParameter(getMethodName()) && m_outCodec->writeParameter(&empty, 0);
}

} // namespace Authentication
