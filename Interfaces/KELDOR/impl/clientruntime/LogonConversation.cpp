// The logon conversation of the client runtime: AUTHENTICATE rounds driven
// by the authentication manager, then CONNECT with the connect options and
// the client id. The runtime never reads the logon payloads itself.
#include <sys/utsname.h>

#include <cstring>

#include "Authentication/Common/Buffer.hpp"
#include "Authentication/Common/ShortageNotingAllocator.hpp"
#include "Authentication/Manager/Initiator.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Grundix/System/Environment.hpp"
#include "Grundix/System/SystemTime.hpp"
#include "Interfaces/KELDOR/impl/transport/ClientCommunication.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/errors/ReplyErrors.hpp"
#include "ubx/base/new.hpp"
#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectPropertyKeys.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceWriter.hpp"
#include "Encoding/char_encoding.hpp"
#include "Encoding/stringconversion.hpp"
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "api/Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/PacketTrace.hpp"
#include "api/Communication/Protocol/Segment.hpp"
#include "ubx/base/exception.hpp"

namespace KELDOR {

namespace {

namespace P = Communication::Protocol;
using Authentication::Manager;

constexpr size_t SessionCookieSize = 32;
constexpr uint32_t NoTimeout = 0xFFFFFFFFu;

[[noreturn]] void raise(const ubxc::error_code& code) { ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, code)); }

// A send or receive failed; the runtime has filled the error already.
struct ExchangeFailed {};

// Text converted into a buffer of the conversation's allocator; wiped and
// freed when it goes, since it may hold a password.
class ConvertedText {
public:
    ConvertedText(ubxc::allocator& allocator, support::UC::char_encoding target, const char* text, size_t length,
                  KELDOR_StringEncodingType::Encoding encoding)
        : m_allocator(allocator) {
        const auto source = static_cast<support::UC::char_encoding>(encoding);
        const uint64_t needed = target == support::UC::CHAR_ENCODING_CESU8
                                    ? support::UC::cesu8ByteLength(source, text, length)
                                    : support::UC::utf8ByteLength(source, text, length);
        m_data = static_cast<char*>(m_allocator.allocate(needed + 1));
        uint64_t written = 0;
        if (support::UC::convertString(target, m_data, needed + 1, &written, false, source, text, length, nullptr) !=
            support::UC::ConversionResult::Success) {
            release();
            ubxc::tThrow(support::UC::invalid_character_encoding(__FILE__, __LINE__));
        }
        m_length = static_cast<size_t>(written);
    }
    ~ConvertedText() { release(); }
    ConvertedText(const ConvertedText&) = delete;
    ConvertedText& operator=(const ConvertedText&) = delete;

    const char* data() const { return m_data; }
    size_t length() const { return m_length; }
    void release() {
        if (m_data == nullptr) return;
        Authentication::Common::wipeBytes(m_data, m_length);
        m_allocator.deallocate(m_data);
        m_data = nullptr;
    }

private:
    ubxc::allocator& m_allocator;
    char* m_data = nullptr;
    size_t m_length = 0;
};

// One logon on one session. It owns every buffer it receives into except
// the caller's packet, and hands exactly one of them out as the reply.
class LogonConversation {
public:
    LogonConversation(ClientRuntime& runtime, const SessionHandle& session, void* packet, unsigned int timeout,
                      ubxc::allocator& allocator, Runtime::TraceContext* trace, Runtime::Error& error)
        : m_runtime(runtime), m_session(session), m_allocator(allocator), m_methodMemory(allocator), m_trace(trace),
          m_error(error), m_packet(packet), m_buffer(packet), m_timeout(timeout == NoTimeout ? 0 : timeout),
          m_start(System::getSystemMilliTimeUTC()), m_clientid(runtime.global_allocator()) {}
    ~LogonConversation() { dropBuffer(); }
    LogonConversation(const LogonConversation&) = delete;
    LogonConversation& operator=(const LogonConversation&) = delete;

    // Prepares the manager: logon name, policy and verifier.
    void prepare(const char* username, size_t usernameLength, KELDOR_StringEncodingType::Encoding usernameEncoding,
                 const char* password, size_t passwordLength, KELDOR_StringEncodingType::Encoding passwordEncoding,
                 const char* cookie, size_t cookieLength);
    // Runs the rounds; true when `reply` holds a reply for the caller.
    bool run(void** reply, char* cookie, size_t cookieCapacity, const char* replayContextInfo);

private:
    // Hands the verifier to the manager, which keeps a copy of it.
    void handVerifier(const void* data, size_t length);
    bool authenticateRounds(const char* replayContextInfo);
    bool buildAuthenticate(const char* replayContextInfo);
    bool buildConnect();
    void exchange(size_t incomingLength);
    bool evaluateConnectReply(char* cookie, size_t cookieCapacity);
    // Makes the request buffer at least `size` bytes; the content is lost.
    void growBuffer(size_t size);
    // A reply may arrive in a buffer of its own length (an error segment
    // always does): the next request needs one of its full capacity.
    void ensureCapacity(size_t capacity);
    void dropBuffer();
    // One step of the manager: the reply's payload in, the next request's out.
    bool evaluate(const void* input, size_t length);
    // Reports a step that failed; one that failed for want of memory as the shortage.
    bool managerFailed();
    void throwIfShortOfMemory();
    bool fail(const ubxc::error_code& code);
    void checkBudget();
    uint32_t remainingBudget();
    ubxc::basic_ostream<char>* packetTrace();
    P::ReplySegment firstReplySegment();
    static bool addArgument(P::Part& part, const void* data, size_t length);

    ClientRuntime& m_runtime;
    const SessionHandle& m_session;
    ubxc::allocator& m_allocator;
    // The manager's allocator: its methods and codec report a failed
    // allocation only as a failed step.
    Authentication::Common::ShortageNotingAllocator m_methodMemory;
    Runtime::TraceContext* m_trace;
    Runtime::Error& m_error;
    ubxc::smart_ptr<Manager::Initiator> m_manager;

    void* m_packet;                // the caller's buffer
    void* m_buffer;                // the buffer in use: the caller's or one of ours
    size_t m_bufferSize = 0;       // its size when it is one of ours
    size_t m_requestCapacity = 0;  // of the AUTHENTICATE rounds
    size_t m_connectCapacity = 0;
    size_t m_replyLength = 0;

    Manager::Status m_status = Manager::StatusInitial;
    void* m_clientData = nullptr;
    size_t m_clientLength = 0;
    uint64_t m_serverSessionId = 0;
    uint32_t m_timeout;
    uint64_t m_start;
    int64_t m_lastSendTime = -1;
    int64_t m_lastReceiveTime = -1;
    ubxc::string m_clientid;
};

void LogonConversation::prepare(const char* username, size_t usernameLength,
                                KELDOR_StringEncodingType::Encoding usernameEncoding, const char* password,
                                size_t passwordLength, KELDOR_StringEncodingType::Encoding passwordEncoding,
                                const char* cookie, size_t cookieLength) {
    m_session->setUserName(username, usernameLength, usernameEncoding);
    ConvertedText logonName(m_allocator, support::UC::CHAR_ENCODING_CESU8, username, usernameLength,
                            usernameEncoding);
    struct utsname host;
    if (::uname(&host) != 0) host.nodename[0] = '\0';
    m_runtime.getClientId(host.nodename, std::strlen(host.nodename), KELDOR_StringEncodingType::Ascii, m_clientid);

    m_manager = Manager::createInitiatorSmartPtr(m_methodMemory);
    m_manager->setLogonName(logonName.data(), logonName.length());
    logonName.release();
    if (cookieLength > 0) {
        // The server binds a cookie to the process and host it was issued to.
        m_manager->setPolicy(Manager::PolicySessionCookie);
        m_manager->initialize(false);
        const size_t length = cookieLength + m_clientid.size();
        char* verifier = static_cast<char*>(m_allocator.allocate(length));
        std::memcpy(verifier, cookie, cookieLength);
        std::memcpy(verifier + cookieLength, m_clientid.data(), m_clientid.size());
        try {
            handVerifier(verifier, length);
        } catch (...) {
            Authentication::Common::wipeBytes(verifier, length);
            m_allocator.deallocate(verifier);
            throw;
        }
        Authentication::Common::wipeBytes(verifier, length);
        m_allocator.deallocate(verifier);
    } else {
        ConvertedText utf8(m_allocator, support::UC::CHAR_ENCODING_UTF8, password, passwordLength,
                           passwordEncoding);
        m_manager->setPolicy(Manager::PolicyDefault);
        m_manager->initialize(utf8.length() > 0);
        handVerifier(utf8.data(), utf8.length());
    }
}

// The manager refuses a non-empty verifier only when it cannot copy it: the
// shortage ends the logon as one, rather than as a missing credential once
// the server asks for the verifier.
void LogonConversation::handVerifier(const void* data, size_t length) {
    if (!m_manager->setPlainVerifier(data, length) && length != 0)
        m_allocator.throwBadAlloc(length, 1, __FILE__, __LINE__, nullptr);
}

bool LogonConversation::run(void** reply, char* cookie, size_t cookieCapacity, const char* replayContextInfo) {
    P::RequestPacket first(static_cast<P::RawPacket*>(m_buffer));
    m_requestCapacity = size_t(first.getVarpartSize()) + P::layout::PacketHeaderSize;
    if (!authenticateRounds(replayContextInfo)) return false;
    if (m_status != Manager::StatusFinal) {
        // The server answered AUTHENTICATE with an error: the caller reads it.
        *reply = m_buffer;
        m_buffer = m_packet;
        return true;
    }
    checkBudget();
    ensureCapacity(m_connectCapacity);
    while (!buildConnect()) growBuffer(m_connectCapacity + m_clientLength + m_clientid.size() + 4096);
    exchange(m_connectCapacity);
    if (!evaluateConnectReply(cookie, cookieCapacity)) return false;
    *reply = m_buffer;
    m_buffer = m_packet;
    return true;
}

// AUTHENTICATE until the manager is ready for CONNECT (StatusFinal) or the
// server reports an error (true, status left as it was).
bool LogonConversation::authenticateRounds(const char* replayContextInfo) {
    // An initial payload that could not be built (a method or the codec
    // without memory) is never sent: the server would count a failed logon.
    if (m_status == Manager::StatusInitial && !evaluate(nullptr, 0)) return managerFailed();
    for (;;) {
        switch (m_status) {
        case Manager::StatusContinue: break;
        case Manager::StatusVerifierRequest: return fail(KELDOR__ERR_KELDOR_LOGON_CREDENTIAL_MISSING());
        case Manager::StatusInitial: return fail(KELDOR__ERR_KELDOR_PROTOCOL_ERROR_AUTHENTICATION());
        case Manager::StatusError: return managerFailed();
        default: return false;
        }
        checkBudget();
        ensureCapacity(m_requestCapacity);
        while (!buildAuthenticate(replayContextInfo)) growBuffer(m_requestCapacity + m_clientLength + 4096);
        exchange(m_requestCapacity);

        P::ReplyPacket replyPacket(static_cast<P::RawPacket*>(m_buffer));
        if (m_serverSessionId == 0) m_serverSessionId = replyPacket.getSessionID();
        m_connectCapacity = std::max(m_requestCapacity, m_replyLength);
        P::ReplySegment segment = firstReplySegment();
        // Only an error ends the logon here: with warnings alone it runs to
        // its end, CONNECT and the check of the server's proof included.
        if (reportsErrorAboveWarning(segment)) return true;
        P::Part payload = segment.FindPart(P::PartKind_Authentication);
        if (payload.isEmpty()) return fail(KELDOR__ERR_KELDOR_PROTOCOL_ERROR());
        if (payload.getReadData() == nullptr || payload.getBufferLength() == 0)
            return fail(KELDOR__ERR_KELDOR_PROTOCOL_ERROR_AUTHENTICATION());
        if (!evaluate(payload.getReadData(), payload.getBufferLength())) return managerFailed();
        switch (m_status) {
        case Manager::StatusVerifierRequest: return fail(KELDOR__ERR_KELDOR_LOGON_CREDENTIAL_MISSING());
        case Manager::StatusContinue: continue;
        case Manager::StatusFinal: return true;
        default: return managerFailed();
        }
    }
}

// False when the buffer is too small for the message.
bool LogonConversation::buildAuthenticate(const char* replayContextInfo) {
    P::RequestPacket packet(static_cast<P::RawPacket*>(m_buffer));
    packet.reset(static_cast<unsigned>(m_requestCapacity));
    packet.setSessionID(m_serverSessionId);
    packet.setPacketCount(0);
    P::RequestSegment segment = packet.addSegment(P::MessageType_Authenticate);
    if (segment.isEmpty()) return false;

    const char* application = m_session->getConnectionURI().getArgument(PropertyKey::SessionVariableApplication);
    if (application == nullptr) application = System::Environment::getExecutable(false);
    P::ClientContextPart context(segment.addPart(P::PartKind_ClientContext));
    if (context.isEmpty() || context.addClientContext(BuildInfo::SIMPLE_VERSION, "KELDOR", application) != P::PI_OK)
        return false;
    segment.ClosePart(context);

    if (replayContextInfo != nullptr) {
        P::WorkloadReplayContextPart replay(segment.addPart(P::PartKind_WorkloadReplayContext));
        if (replay.isEmpty() ||
            replay.addTransactionInfo(replayContextInfo, static_cast<unsigned>(std::strlen(replayContextInfo))) !=
                P::PI_OK)
            return false;
        segment.ClosePart(replay);
    }

    P::Part authentication = segment.addPart(P::PartKind_Authentication);
    if (!addArgument(authentication, m_clientData, m_clientLength)) return false;
    segment.ClosePart(authentication);
    return true;
}

bool LogonConversation::buildConnect() {
    P::RequestPacket packet(static_cast<P::RawPacket*>(m_buffer));
    packet.reset(static_cast<unsigned>(m_connectCapacity));
    P::RequestSegment segment = packet.addSegment(P::MessageType_Connect);
    if (segment.isEmpty()) return false;
    P::Part context = segment.addPart(P::PartKind_ClientContext);
    if (context.isEmpty()) return false;
    segment.ClosePart(context);
    P::Part authentication = segment.addPart(P::PartKind_Authentication);
    if (!addArgument(authentication, m_clientData, m_clientLength)) return false;
    segment.ClosePart(authentication);
    P::ConnectOptionsPart options(segment.addPart(P::PartKind_ConnectOptions));
    if (options.isEmpty()) return false;
    m_runtime.setConnectOptions(m_session, options);
    segment.ClosePart(options);
    P::Part clientid = segment.addPart(P::PartKind_ClientID);
    if (!addArgument(clientid, m_clientid.data(), m_clientid.size())) return false;
    segment.ClosePart(clientid);
    return true;
}

// The whole argument or nothing: a payload that does not fit must not be
// written past the part.
bool LogonConversation::addArgument(P::Part& part, const void* data, size_t length) {
    if (part.isEmpty() || uint64_t(part.getBufferLength()) + length > part.getBufferSize()) return false;
    return part.AddArgument(data, static_cast<int>(length)) == P::PI_OK;
}

void LogonConversation::exchange(size_t incomingLength) {
    P::RequestPacket request(static_cast<P::RawPacket*>(m_buffer));
    request.storeProfile(m_lastSendTime, m_lastReceiveTime);
    if (ubxc::basic_ostream<char>* os = packetTrace()) *os << request;
    void* pieces[1] = {m_buffer};
    size_t lengths[1] = {size_t(request.getVarpartLength()) + P::layout::PacketHeaderSize};
    if (!m_runtime.request(m_session, pieces, lengths, 1, remainingBudget(), m_lastSendTime, m_error))
        throw ExchangeFailed();
    checkBudget();
    void* received = m_buffer;
    size_t length = incomingLength;
    if (!m_runtime.receive(m_session, &received, length, m_allocator, remainingBudget(), m_lastReceiveTime, m_error))
        throw ExchangeFailed();
    if (received != m_buffer) {
        dropBuffer();
        m_buffer = received;
        m_bufferSize = length;
    }
    m_replyLength = length;
    checkBudget();
    P::ReplyPacket reply(static_cast<P::RawPacket*>(m_buffer));
    if (!reply.validate(static_cast<unsigned>(length))) raise(KELDOR__ERR_KELDOR_PROTOCOL_ERROR());
    if (ubxc::basic_ostream<char>* os = packetTrace()) *os << reply;
}

bool LogonConversation::evaluateConnectReply(char* cookie, size_t cookieCapacity) {
    P::ReplySegment segment = firstReplySegment();
    P::Part payload = segment.FindPart(P::PartKind_Authentication);
    if (payload.isEmpty()) {
        // A reply with warnings alone still owes the server's proof.
        if (reportsErrorAboveWarning(segment)) return true;
        return fail(KELDOR__ERR_KELDOR_PROTOCOL_ERROR());
    }
    if (payload.getReadData() == nullptr || payload.getBufferLength() == 0)
        return fail(KELDOR__ERR_KELDOR_PROTOCOL_ERROR_AUTHENTICATION());
    if (!evaluate(payload.getReadData(), payload.getBufferLength())) {
        // The server's final word (for a password logon its proof that it
        // knows the verifier) did not check out: the session is not the
        // one the client meant to log on to.
        throwIfShortOfMemory();
        ubxc::string text(m_allocator);
        m_manager->getError(text);
        if (ubxc::basic_ostream<char>* os = packetTrace())
            *os << "WARNING : error evaluating CONNECT reply (error=" << text.c_str() << ")" << ubxc::endl;
        if (text.empty()) return fail(KELDOR__ERR_KELDOR_PROTOCOL_ERROR_AUTHENTICATION());
        m_error.setError(-1, text.c_str());
        return false;
    }
    if (m_status != Manager::StatusContinue && m_status != Manager::StatusFinal) return true;
    Authentication::Method* method = m_manager->getActualMethod();
    const char* name = method != nullptr ? method->getMethodName() : "";
    if (std::strcmp(name, "SAML") != 0 && std::strcmp(name, "GSS") != 0 && std::strcmp(name, "QEVLogon") != 0)
        return true;
    const unsigned char* issued = m_manager->getSessionCookieStr();
    if (issued != nullptr && cookie != nullptr && cookieCapacity >= SessionCookieSize)
        std::memcpy(cookie, issued, SessionCookieSize);
    void* logonName = nullptr;
    size_t logonNameLength = 0;
    if (m_manager->getLogonName(logonName, logonNameLength))
        m_session->setUserName(static_cast<const char*>(logonName), logonNameLength, KELDOR_StringEncodingType::CESU8);
    return true;
}

void LogonConversation::growBuffer(size_t size) {
    if (size > 0x7FFFFFFF) raise(KELDOR__ERR_KELDOR_PROTOCOL_ERROR_AUTHENTICATION());
    void* larger = m_allocator.allocate(size);
    dropBuffer();
    m_buffer = larger;
    m_bufferSize = size;
    if (m_status == Manager::StatusFinal) m_connectCapacity = size;
    else m_requestCapacity = size;
}

void LogonConversation::ensureCapacity(size_t capacity) {
    if (m_buffer != m_packet && m_bufferSize < capacity) growBuffer(capacity);
}

void LogonConversation::dropBuffer() {
    if (m_buffer != m_packet) m_allocator.deallocate(m_buffer);
    m_buffer = m_packet;
    m_bufferSize = 0;
}

bool LogonConversation::evaluate(const void* input, size_t length) {
    m_methodMemory.forget();
    return m_manager->evaluate(input, length, m_clientData, m_clientLength, m_status);
}

void LogonConversation::throwIfShortOfMemory() {
    if (m_methodMemory.sawShortage() || (m_manager && m_manager->stepFoundNoMemory()))
        m_allocator.throwBadAlloc(0, 1, __FILE__, __LINE__, nullptr);
}

// The manager's error text with code -1; an empty text leaves `error` as it was.
bool LogonConversation::managerFailed() {
    throwIfShortOfMemory();
    ubxc::string text(m_allocator);
    m_manager->getError(text);
    // A payload refused without a word is a damaged reply: say so rather
    // than fail with an empty error.
    if (text.empty()) return fail(KELDOR__ERR_KELDOR_PROTOCOL_ERROR_AUTHENTICATION());
    m_error.setError(-1, text.c_str());
    return false;
}

bool LogonConversation::fail(const ubxc::error_code& code) { raise(code); }

void LogonConversation::checkBudget() {
    if (m_timeout != 0 && System::getSystemMilliTimeUTC() > m_start + m_timeout)
        raise(KELDOR__ERR_KELDOR_CONNECT_TIMEOUT());
}

// What is left of the budget for one send or receive; at least 1 ms while a
// budget is set, since 0 would mean no limit to the channel.
uint32_t LogonConversation::remainingBudget() {
    if (m_timeout == 0) return NoTimeout;
    const uint64_t now = System::getSystemMilliTimeUTC();
    const uint64_t end = m_start + m_timeout;
    return now >= end ? 1 : static_cast<uint32_t>(std::max<uint64_t>(end - now, 1));
}

ubxc::basic_ostream<char>* LogonConversation::packetTrace() {
    return m_trace != nullptr ? m_trace->getTraceStream(TRACE_PACKET) : nullptr;
}

P::ReplySegment LogonConversation::firstReplySegment() {
    return P::ReplyPacket(static_cast<P::RawPacket*>(m_buffer)).GetFirstSegment();
}

} // namespace

bool ClientRuntime::authenticate(const SessionHandle& session, const char* username, size_t usernameLength,
                                 KELDOR_StringEncodingType::Encoding usernameEncoding, const char* password,
                                 size_t passwordLength, KELDOR_StringEncodingType::Encoding passwordEncoding,
                                 char* cookie, size_t cookieLength, size_t cookieCapacity, void* packet, void** reply,
                                 unsigned int timeout, ubxc::allocator& allocator, TraceContext* trace, Error& error,
                                 const char* replayContextInfo) {
    try {
        if (!session) raise(KELDOR__ERR_KELDOR_SESSION_NOT_CONNECTED());
        LogonConversation conversation(*this, session, packet, timeout, allocator, trace, error);
        conversation.prepare(username, usernameLength, usernameEncoding, password, passwordLength, passwordEncoding,
                             cookie, cookieLength);
        return conversation.run(reply, cookie, cookieCapacity, replayContextInfo);
    } catch (const ExchangeFailed&) {
        return false;
    } catch (const ubxc::exception& e) {
        error.setFromException(e);
        return false;
    }
}

} // namespace KELDOR
