// What the client's request and reply packets need of a connection, as small
// interfaces that the connection layer implements. Nothing here owns a
// connection; each interface is the seam where the real connection plugs in.
#pragma once

#include "api/Communication/Protocol/ProtocolCodes.hpp"
#include "Encoding/EncodedString.hpp"
#include "Encoding/StringEncodingType.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace KELDOR {

// The statement-sequence bytes last received from the server, echoed with
// later requests. Owns its bytes, allocated from `m_allocator`.
struct StatementContextInfo {
    explicit StatementContextInfo(ubxc::allocator& allocator) : m_allocator(allocator) {}
    ~StatementContextInfo() {
        if (m_data) m_allocator.deallocate(m_data);
    }
    StatementContextInfo(const StatementContextInfo&) = delete;
    StatementContextInfo& operator=(const StatementContextInfo&) = delete;

    ubxc::allocator& m_allocator;
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_space = 0;
};

// Where a session lives: the server's id of it and its primary host and
// port. `host` points into the storage the caller gave `endpoint`.
struct SessionEndpoint {
    int serverConnectionId = 0;
    std::uint64_t sessionId = 0;
    const char* host = "";
    unsigned hostLength = 0;
    unsigned short port = 0;
};

// The per-physical-connection state that building a request reads and clears.
class PhysicalSession {
public:
    virtual ~PhysicalSession() = default;
    // The host is copied into hostStorage: a topology update may rename
    // the session's location while the request is built.
    virtual SessionEndpoint endpoint(ubxc::basic_string<char>& hostStorage) const = 0;
    // Set when the session context or the client info must be sent on this
    // physical connection; cleared by the request packet once sent. Set by
    // any thread that changes the primary session or the client info.
    std::atomic<bool> m_sendPrimaryChangedMessage{true};
    std::atomic<bool> m_sendClientInfo{false};
};

// One client info property, in key order.
struct ClientInfoEntry {
    const KELDOR::EncodedString* name = nullptr;
    const KELDOR::EncodedString* value = nullptr;
};

// The connection as the request packet sees it. The physical sessions that
// `findSession` returns stay alive until the request packet's call returns
// (the connection holds them by counted references for that long).
class RequestContext {
public:
    virtual ~RequestContext() = default;
    virtual PhysicalSession* findSession(int clientConnectionId) = 0;
    virtual bool isSessionContextHandlingNecessary() const = 0;
    virtual int anchorConnectionId() const = 0;
    virtual int primaryConnectionId() const = 0;
    virtual const StatementContextInfo& statementContext() const = 0;
    // Clears the connection's error, then the number of client info entries.
    virtual std::size_t clientInfoCount() = 0;
    virtual ClientInfoEntry clientInfoAt(std::size_t index) const = 0;
    virtual bool clientInfoNullValueSupported() const = 0;
    virtual bool ignoreUnknownParts() const = 0;
    // A line of the distribution trace (trace flag 0x10); none by default.
    virtual bool distributionTraceOn() const { return false; }
    virtual void traceDistribution(const char* /*line*/) {}
    // Runs step(context) as the call `scope` of the connection's call trace,
    // between its entry and exit records; untraced by default.
    using TracedStep = void (*)(void* context);
    virtual void runTraced(const char* /*scope*/, TracedStep step, void* context) { step(context); }
};

// One error of a reply, handed to the error object, which copies what it
// keeps: `message` points into the reply and is valid while the reply is.
struct ReplyErrorDetails {
    int errorcode = 0;
    Communication::Protocol::ErrorLevelEnum severity = Communication::Protocol::ErrorLevel_Error;
    unsigned position = 0;
    char sqlstate[6] = {0, 0, 0, 0, 0, 0};
    const char* message = "";
    std::size_t messageLength = 0;
};

// The connection's error object and the settings the reply evaluation reads.
class ReplyErrorSink {
public:
    virtual ~ReplyErrorSink() = default;
    virtual bool isIgnoredServerWarning(int code) const = 0;
    // The encoding of single error texts: CESU-8 or UTF-8.
    virtual bool sendsSqlInCESU8() const = 0;
    // Counts an error code; true when the trace's stop-on-error condition is reached.
    virtual bool incrementErrorCounter(int code) = 0;
    virtual void stopTraceWriting() {}
    // Writes the recorded errors to the SQL trace when it is on (none by default).
    virtual void traceSqlErrors() {}
    // One error, its text in `encoding`.
    virtual void addSQLError(const ReplyErrorDetails& error, KELDOR_StringEncodingType::Encoding encoding) = 0;
    // Several errors at once, texts as they stand.
    virtual void addErrorCollection(const ReplyErrorDetails* errors, std::size_t count) = 0;
    // Client error -10916: an error was signalled without a message.
    virtual void setUnknownServerErrorMissing() = 0;
    virtual void addMemoryAllocationFailed() = 0;
    // The error entry the transaction evaluation looks at: whether there is
    // one, its code and severity.
    virtual bool currentError(int& code, Communication::Protocol::ErrorLevelEnum& severity) const = 0;
};

// The connection's one-slot cache of packet buffers.
class PacketCache {
public:
    virtual ~PacketCache() = default;
    virtual void releasePacket(void* buffer, unsigned size) = 0;
};

}  // namespace KELDOR
