// TCP channel: URL reading, connect phase with handshake, request sending
// and reply framing (56-byte head, then the rest into the final buffer).
#include "Interfaces/KELDOR/impl/transport/SocketCommunication.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include "Crypto/Configuration/Configuration.hpp"
#include "Grundix/Execution/Context.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectPropertyKeys.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "api/Communication/Protocol/ProtocolCodes.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

namespace {

constexpr unsigned NoTimeout = 0xFFFFFFFFu;
namespace layout = Communication::Protocol::layout;
// A reply's head: the packet header and the first segment header.
constexpr size_t HeadSize = layout::PacketHeaderAndReplySegmentHeaderSize;
constexpr size_t SegmentKindOffset = layout::PacketHeaderSize + layout::SegmentKind;

[[noreturn]] void raise(const ubxc::error_code& code) { ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, code)); }

uint32_t readLE32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Puts a socket or TLS filter back to the allocator it came from.
template <class T>
void destroyIn(ubxc::allocator& allocator, T*& object) {
    if (object != nullptr) {
        object->~T();
        allocator.deallocate(object);
        object = nullptr;
    }
}

// Shows in the calling thread's execution context what the thread waits
// for during one network step; a thread without a context runs the step
// without it.
class NetworkState {
public:
    explicit NetworkState(const Execution::ContextState& state) {
        if (Execution::Context* context = Execution::Context::currentOrNull()) m_scope.emplace(*context, state);
    }

private:
    std::optional<Execution::ContextStateScope> m_scope;
};

}  // namespace

InfoRequest::InfoRequest(ByteOrder order) {
    static const unsigned char prefix[13] = {0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x14, 0x04, 0x00, 0x01, 0x00, 0x01, 0x01};
    std::memcpy(m_data, prefix, sizeof prefix);
    m_data[13] = order == BYTEORDER_BIG_ENDIAN ? 0 : 1;
}

SocketCommunication::SocketCommunication(const char* uri, Runtime& runtime, ubxc::allocator& allocator)
    : ClientCommunication(runtime, allocator), m_uri(uri, allocator), m_host(allocator),
      m_forkStamp(runtime.getForkCount()) {
    if (std::strcmp(m_uri.getScheme().c_str(), "omra") != 0 ||
        std::strcmp(m_uri.getProtocol().c_str(), "remote") != 0) {
        ubxc::exception e(__FILE__, __LINE__, KELDOR__ERR_KELDOR_INVALID_COMMUNICATIONURI());
        e << ubxc::msgarg_text("uri", uri);
        ubxc::tThrow(e);
    }
    readLocation();
    readPacketSize();
}

SocketCommunication::~SocketCommunication() { dropStream(); }

// "host:port" splits at the last ":" before trailing digits; without a port
// the path "XXX/NN..." gives the default port of instance NN.
void SocketCommunication::readLocation() {
    const char* text = m_uri.getLocation().c_str();
    size_t length = m_uri.getLocation().size();
    size_t digits = length;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
    if (digits > 0 && digits < length && text[digits - 1] == ':') {
        unsigned long value = 0;
        for (size_t i = digits; i < length; ++i) value = value * 10 + unsigned(text[i] - '0');
        m_port = static_cast<unsigned short>(value);
        m_host.assign(text, digits - 1);
        return;
    }
    m_host.assign(text, length);
    const char* path = m_uri.getPath().c_str();
    if (m_uri.getPath().size() >= 6 && path[3] == '/' && std::isdigit(static_cast<unsigned char>(path[4])) &&
        std::isdigit(static_cast<unsigned char>(path[5]))) {
        unsigned instance = unsigned(path[4] - '0') * 10 + unsigned(path[5] - '0');
        unsigned base = m_uri.getArgument(PropertyKey::DatabaseName) ? 30013 : 30015;
        m_port = static_cast<unsigned short>(base + 100 * instance);
    }
}

// Decimal digits only (a sign or any other leading character keeps the
// default); large values saturate at the largest message size, so a
// negative or oversized text can never yield a huge packet size.
void SocketCommunication::readPacketSize() {
    const char* value = m_uri.getArgument(PropertyKey::PacketSize);
    if (value == nullptr) return;
    while (*value == ' ' || *value == '\t') ++value;
    unsigned long long parsed = 0;
    bool any = false;
    for (; std::isdigit(static_cast<unsigned char>(*value)); ++value) {
        any = true;
        parsed = parsed * 10 + unsigned(*value - '0');
        if (parsed > 0x7FFFFFFFull) parsed = 0x7FFFFFFFull;
    }
    if (any && parsed >= DefaultPacketSize) m_packetsize = static_cast<size_t>(parsed);
}

void SocketCommunication::getRemoteAddress(ubxc::basic_string<char>& address) {
    if (m_socket == nullptr) address.clear();
    else m_socket->socket().getRemoteAddress(address);
}

void SocketCommunication::getVersionInfo(ServerVersionInfo& info) {
    info.server_major = m_info.m_ServerMajor;
    info.server_minor = m_info.m_ServerMinor;
    info.response_major = m_info.m_ProtocolMajor;
    info.response_minor = m_info.m_ProtocolMinor;
}

void SocketCommunication::open(unsigned int timeout) {
    if (m_stream != nullptr) raise(KELDOR__ERR_KELDOR_SESSION_ALREADY_CONNECTED());
    if (timeout == 0) raise(KELDOR__ERR_KELDOR_CONNECT_TIMEOUT());
    Network::Address address(Network::Address::PROT_ANYTCPIP, m_host.c_str(), m_port, &m_allocator);
    {
        void* room = m_allocator.allocate(sizeof(Communication::Raw::ClientSocket));
        try {
            std::lock_guard<std::mutex> lock(m_socketLifetime);
            m_socket = new (room) Communication::Raw::ClientSocket();
        } catch (...) {
            m_allocator.deallocate(room);
            throw;
        }
    }
    support::StopWatch stopwatch(timeout);
    try {
        {
            NetworkState state(Execution::ContextState::NetworkConnect);
            // A failed connect closes the descriptor under the lock that
            // breakChannel holds while it shuts the socket down.
            m_socket->socket().connect(address, timeout, &m_socketLifetime);
        }
        m_stream = m_socket;
        if (m_uri.getBooleanArgument(Crypto::Configuration::cSslDatabaseReplicationConnection, false) ||
            m_uri.getBooleanArgument(Crypto::Configuration::cSslEncrypt, false))
            startEncryption(stopwatch);
        InfoRequest request(InfoRequest::BYTEORDER_LITTLE_ENDIAN);
        int64_t sendtime = 0;
        {
            NetworkState state(Execution::ContextState::NetworkWrite);
            if (stopwatch.hasTimeout()) m_stream->setTimeout(stopwatch.timeLeft());
            size_t sent = m_stream->send(request.m_data, request.m_size, sendtime);
            m_stream->setTimeout(NoTimeout);
            if (sent != request.m_size) Network::throwSocketShutdown();
        }
        unsigned char reply[8];
        receiveBuffer(reply, sizeof reply, stopwatch);
        m_info.m_ServerMajor = reply[0];
        m_info.m_ServerMinor = static_cast<uint16_t>(reply[1] | reply[2] << 8);
        m_info.m_ProtocolMajor = reply[3];
        m_info.m_ProtocolMinor = static_cast<uint16_t>(reply[4] | reply[5] << 8);
    } catch (const ubxc::exception& e) {
        dropStream();
        if (e.error_no() == Network__ERR_NETWORK_CONNECT_TIMEOUT().error_no()) raise(KELDOR__ERR_KELDOR_CONNECT_TIMEOUT());
        throw;
    } catch (...) {
        dropStream();
        throw;
    }
}

void SocketCommunication::close() {
    if (m_stream == nullptr || m_socket == nullptr) raise(KELDOR__ERR_KELDOR_SESSION_NOT_CONNECTED());
    // The descriptor goes also when the TLS close notice cannot be sent.
    try {
        if (m_ssl != nullptr) m_ssl->shutdown();
    } catch (...) {
        closeDescriptor();
        throw;
    }
    closeDescriptor();
}

// Under the lock that breakChannel holds from its choice of the descriptor
// to its shutdown: a break shuts the descriptor down before it is closed or
// finds it closed, and never reaches a number the system has handed to
// another file or socket after the close.
void SocketCommunication::closeDescriptor() {
    std::lock_guard<std::mutex> lock(m_socketLifetime);
    m_socket->socket().close();
}

void SocketCommunication::abort() {
    std::lock_guard<std::mutex> lock(m_socketLifetime);
    if (m_socket != nullptr) m_socket->socket().markAborted();
}

void SocketCommunication::breakChannel() {
    std::lock_guard<std::mutex> lock(m_socketLifetime);
    if (m_socket == nullptr) return;
    m_socket->socket().markAborted();
    // Shutting the socket down wakes a call another thread is blocked in and
    // makes the next one fail; that thread closes the descriptor when it
    // drops the socket. Closing it here would not wake the call, and the
    // number could be reused while the call still holds it. A forked child
    // shares the socket with its parent, whose session a shutdown would end
    // as well: the child closes its own copy of the descriptor.
    if (runtime().getForkCount() == m_forkStamp) m_socket->socket().shutdown();
    else m_socket->socket().close();
}

void SocketCommunication::useStream(Communication::Raw::Stream& stream) {
    if (m_stream != nullptr) raise(KELDOR__ERR_KELDOR_SESSION_ALREADY_CONNECTED());
    m_stream = &stream;
}

void SocketCommunication::dropStream() {
    std::lock_guard<std::mutex> lock(m_socketLifetime);
    m_stream = nullptr;
    destroyIn(m_allocator, m_ssl);
    destroyIn(m_allocator, m_socket);
}

void SocketCommunication::request(void** buffers, size_t* sizes, size_t numbuffers, unsigned int timeout,
                                  int64_t& sendtime) {
    sendtime = 0;
    if (m_stream == nullptr) raise(KELDOR__ERR_KELDOR_SESSION_NOT_CONNECTED());
    try {
        NetworkState state(Execution::ContextState::NetworkWrite);
        for (size_t i = 0; i < numbuffers; ++i) {
            int64_t piece = 0;
            if (timeout != NoTimeout) m_stream->setTimeout(timeout);
            size_t sent = m_stream->send(buffers[i], sizes[i], piece);
            if (timeout != NoTimeout) m_stream->setTimeout(NoTimeout);
            sendtime += piece;
            // A stream that took fewer bytes than asked lost part of the
            // request: the session cannot go on.
            if (sent != sizes[i]) Network::throwSocketShutdown();
        }
    } catch (...) {
        dropStream();
        throw;
    }
}

void SocketCommunication::receive(void** allocateReplyBuffer, size_t buffersize, size_t& receivedbytes,
                                  unsigned int timeout, int64_t& receivetime, ubxc::allocator& alloc) {
    receivetime = 0;
    if (m_stream == nullptr) raise(KELDOR__ERR_KELDOR_SESSION_NOT_CONNECTED());
    support::StopWatch stopwatch(timeout == 0 ? NoTimeout : timeout);
    receivedbytes = 0;
    unsigned char* ownBuffer = nullptr;
    bool inStep = false; // the message was read to its end: the session goes on
    try {
        unsigned char head[HeadSize];
        receivetime += receiveBuffer(head, sizeof head, stopwatch);
        uint32_t varpart = readLE32(head + layout::VarpartLength);
        if (varpart > MaxVarpartLength) raise(KELDOR__ERR_KELDOR_REPLY_TOO_LARGE());
        // The first segment header is part of the varpart: a shorter varpart
        // is no message at all.
        if (varpart < layout::SegmentHeaderSize) raise(KELDOR__ERR_KELDOR_PROTOCOL_ERROR());
        size_t length = size_t(varpart) + layout::PacketHeaderSize;
        unsigned char* target = static_cast<unsigned char*>(*allocateReplyBuffer);
        if (buffersize < length || head[SegmentKindOffset] == Communication::Protocol::SegmentKind_Error ||
            target == nullptr) {
            try {
                ownBuffer = static_cast<unsigned char*>(alloc.allocate(length));
            } catch (const ubxc::bad_alloc&) {
                // No room for this reply: read it past, so that the session
                // stays in step for the next request, and report the shortage.
                receivetime += skipBytes(length - HeadSize, stopwatch);
                inStep = true;
                throw;
            }
            target = ownBuffer;
        }
        std::memcpy(target, head, HeadSize);
        receivetime += receiveBuffer(target + HeadSize, length - HeadSize, stopwatch);
        receivedbytes = length;
        if (timeout != NoTimeout) m_stream->setTimeout(NoTimeout);
    } catch (...) {
        // A reply that broke off leaves the caller's pointer as it was:
        // the half-read buffer of its own goes back here, not to callers
        // that cannot tell it from theirs.
        if (ownBuffer != nullptr) alloc.deallocate(ownBuffer);
        if (!inStep) dropStream();
        throw;
    }
    if (ownBuffer != nullptr) *allocateReplyBuffer = ownBuffer;
}

int64_t SocketCommunication::skipBytes(size_t size, const support::StopWatch& stopwatch) {
    unsigned char scratch[4096];
    int64_t total = 0;
    for (size_t left = size; left > 0;) {
        const size_t piece = left < sizeof scratch ? left : sizeof scratch;
        total += receiveBuffer(scratch, piece, stopwatch);
        left -= piece;
    }
    return total;
}

int64_t SocketCommunication::receiveBuffer(void* buffer, size_t size, const support::StopWatch& stopwatch) {
    NetworkState state(Execution::ContextState::NetworkRead);
    int64_t total = 0;
    size_t done = 0;
    while (done < size) {
        if (stopwatch.hasTimeout()) m_stream->setTimeout(stopwatch.timeLeft());
        int64_t time = 0;
        size_t got = m_stream->receive(static_cast<char*>(buffer) + done, size - done, time);
        m_stream->setTimeout(NoTimeout);
        total += time;
        // A stream that makes no progress would be read again without end.
        if (got == 0) Network::throwSocketShutdown();
        done += got;
    }
    return total;
}

}  // namespace KELDOR
