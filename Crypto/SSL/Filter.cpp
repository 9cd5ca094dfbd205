// The TLS filter: record framing, the client and server handshake loops,
// encrypted send and buffered receive, shutdown.
#include "Crypto/SSL/Filter.hpp"

#include <cstdio>
#include <cstring>
#include <new>

#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoErrors.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "ubx/base/stdexcept.hpp"

namespace Crypto::SSL {

namespace {

// A TLS record header is one type byte, two version bytes and two length bytes; the length counts
// the body only, so a whole record is kHeaderSize plus that length.
constexpr size_t kHeaderSize = 5;
constexpr unsigned int kDefaultTimeout = 3000;
// Room for a few records of 16 KB in one read.
constexpr size_t kReadAheadSize = 65536;

// The length is big-endian in the last two header bytes: 0x01 0x2C gives 1 * 256 + 44 = 300. Two
// bytes cap it at 65535. The caller must have all five header bytes in place.
size_t recordBodyLength(const unsigned char* header) {
    return (static_cast<size_t>(header[3]) << 8) | header[4];
}

template <class... Parts>
void tracePacket(const char* file, int line, const Parts&... parts) {
    traceRecord(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, file, line, parts...);
}

[[noreturn]] void throwWithText(const ubxc::impl::ErrorCodeImpl& code, const char* file, int line, const char* text) {
    ubxc::exception error(file, line, code);
    error << ubxc::msgarg_text("ErrorText", text);
    ubxc::tThrow(error);
}

[[noreturn]] void throwChannelClosed() {
    throwWithText(Crypto__ErrorSSLHandshake(), __FILE__, __LINE__, "Channel closed during handshake.");
}

} // namespace

// --- Creation and destruction

Filter* Filter::create(Communication::Raw::Stream* predecessor, Type type, ContextType contextType,
                       ConfigurationHndl configuration, ubxc::allocator& allocator) {
    switch (type) {
    // The allocator serves twice: constructIn places the filter in it, and the filter goes on
    // using it for its engine and its read-ahead block. It has to outlive the filter.
    case TypeInitiator: return impl::constructIn<Initiator>(allocator, predecessor, contextType, configuration, allocator);
    case TypeAcceptor: return impl::constructIn<Acceptor>(allocator, predecessor, contextType, configuration, allocator);
    }
    return nullptr;
}

Filter* Filter::create(Communication::Raw::Stream* predecessor, Type type, ContextType contextType,
                       ubxc::allocator& allocator) {
    return create(predecessor, type, contextType, Configuration::getConfiguration(), allocator);
}

// Only picks the context; the engine is made by the first connect or accept. The context handle
// may turn out invalid, which is tolerated here and checked where the engine is created.
Filter::Filter(Communication::Raw::Stream* predecessor, ContextType contextType, ConfigurationHndl configuration,
               Type type, ubxc::allocator& allocator)
    : Communication::Raw::Filter(predecessor), m_hConfiguration(configuration), m_AppData(), m_Allocator(allocator),
      m_Type(type), m_Timeout(kDefaultTimeout), m_ShutdownAlreadyCalled(false) {
    switch (contextType) {
    case INTERNAL: m_hContext = m_hConfiguration->getInternalSSLContext(); break;
    case SMART_DATA_ACCESS: m_hContext = m_hConfiguration->getSystemPKISSLContext(); break;
    case DATABASE_REPLICATION: m_hContext = m_hConfiguration->getDatabaseReplicationSSLContext(); break;
    case HTTPS: m_hContext = m_hConfiguration->getHttpsSSLContext(); break;
    // EXTERNAL lands here, and so does any value without a case of its own.
    default: m_hContext = m_hConfiguration->getExternalSSLContext(); break;
    }
}

Filter::~Filter() {
    // An exception leaving a destructor would end the program, so a failing send is swallowed
    // here. After an explicit shutdown this call does nothing.
    try {
        shutdown();
    } catch (const ubxc::exception&) {
        // The connection is going anyway; the close notification is a courtesy.
    }
    // Comes after shutdown and goes back to the allocator fill took the block from. The pointer is
    // null if nothing was ever read.
    if (m_ReadAhead != nullptr) m_Allocator.deallocate(m_ReadAhead);
}

// --- Helpers

void Filter::checkNotShutdown(const char* operation) const {
    if (!m_ShutdownAlreadyCalled) return;
    // The longest name passed in, waitMessage, makes a text of 42 characters; snprintf would cut a
    // longer one rather than overrun the array.
    char text[64];
    std::snprintf(text, sizeof text, "Filter: called %s after shutdown!", operation);
    ubxc::tThrow(ubxc::runtime_error(__FILE__, __LINE__, text));
}

const char* Filter::contextName() const {
    // Without a context the name falls back to EXTERNAL, so the error traces can still be written
    // when the missing context is itself the reason for the failure.
    return convertContextTypeToString(m_hContext.is_valid() ? m_hContext->getContextType() : EXTERNAL);
}

const char* Filter::keyStoreName() const {
    if (!m_hContext.is_valid()) return "";
    X509::CertificateStoreHndl store = m_hContext->getKeyStore();
    return store.is_valid() ? store->getName() : "";
}

// Returns only when all n bytes are handed to the predecessor, which may take them in parts. The
// time spent is added to the caller's count, not assigned, so several sends and reads can share
// one total. With n of 0 nothing is written.
void Filter::rawSend(const void* data, size_t n, int64_t& time) {
    // The socket keeps the time-out it was last given, a read's included:
    // a send runs under this filter's own.
    m_Predecessor->setTimeout(m_Timeout);
    size_t sent = 0;
    while (sent < n) {
        int64_t spent = 0;
        sent += m_Predecessor->send(static_cast<const unsigned char*>(data) + sent, n - sent, spent);
        time += spent;
    }
}

// Makes at least n unread bytes lie in one stretch from m_ReadStart; the unread bytes are those
// between m_ReadStart and m_ReadEnd. Returns false when the predecessor delivers nothing, and
// bytes that had arrived by then stay pending. Any call may move or replace the block, so pointers
// into it must not be kept across one.
bool Filter::fill(size_t n, int64_t& time) {
    size_t pending = m_ReadEnd - m_ReadStart;
    if (pending >= n) return true;
    if (m_ReadAheadSize < n) {
        // The first read allocates 65536 bytes. The largest record the header can announce is 5 +
        // 65535 = 65540 bytes, so one more, slightly larger block may be needed. Unread bytes are
        // carried to its front before the old block is freed.
        const size_t size = n > kReadAheadSize ? n : kReadAheadSize;
        auto* block = static_cast<unsigned char*>(m_Allocator.allocate(size));
        if (pending > 0) std::memcpy(block, m_ReadAhead + m_ReadStart, pending);
        if (m_ReadAhead != nullptr) m_Allocator.deallocate(m_ReadAhead);
        m_ReadAhead = block;
        m_ReadAheadSize = size;
        m_ReadStart = 0;
        m_ReadEnd = pending;
    } else if (m_ReadStart + n > m_ReadAheadSize || pending == 0) {
        // Moves the unread bytes to the front when n bytes would not fit behind m_ReadStart: with
        // a start of 65000 and n of 1000, 66000 is past 65536. With nothing pending it merely
        // resets both offsets and frees the whole block for the next read. Source and target can
        // overlap, hence memmove.
        std::memmove(m_ReadAhead, m_ReadAhead + m_ReadStart, pending);
        m_ReadStart = 0;
        m_ReadEnd = pending;
    }
    while (m_ReadEnd - m_ReadStart < n) {
        m_Predecessor->setTimeout(m_Timeout);
        int64_t spent = 0;
        // Asks for all the free space, not just the missing bytes, so one read can bring in
        // several records. The space is never zero here: m_ReadEnd is below m_ReadStart + n, which
        // the steps above keep within the block. A count of 0 therefore comes from the stream
        // itself.
        const size_t count = m_Predecessor->receive(m_ReadAhead + m_ReadEnd, m_ReadAheadSize - m_ReadEnd, spent);
        time += spent;
        if (count == 0) return false;
        m_ReadEnd += count;
    }
    return true;
}

// Copies out of the read-ahead and returns either n or 0, never a partial count. Bytes copied
// before the stream ended are consumed all the same. Asking for 0 bytes also returns 0, which
// callers would take for a closed channel, so they must not ask for an empty body.
size_t Filter::rawReceive(void* data, size_t n, int64_t& time) {
    for (size_t got = 0; got < n;) {
        // Refills only once the read-ahead is empty, and then asks for a single byte, so whatever
        // has arrived is used before waiting for more.
        if (m_ReadEnd == m_ReadStart && !fill(1, time)) return 0;
        const size_t pending = m_ReadEnd - m_ReadStart;
        const size_t take = pending < n - got ? pending : n - got;
        std::memcpy(static_cast<unsigned char*>(data) + got, m_ReadAhead + m_ReadStart, take);
        m_ReadStart += take;
        got += take;
    }
    return n;
}

// Hands out one whole record, header included, in place and without a copy. The pointer holds
// until the next fill, so the record must be unwrapped before anything else is read. If the body
// does not arrive, m_ReadStart stays at the header.
bool Filter::nextRecord(const unsigned char*& record, size_t& length, int64_t& time) {
    if (!fill(kHeaderSize, time)) return false;
    // A record without body is handed on as it is (the engine judges it).
    length = kHeaderSize + recordBodyLength(m_ReadAhead + m_ReadStart);
    if (!fill(length, time)) return false;
    // Taken only now, because the fill for the body may have moved the header it measured a moment
    // ago.
    record = m_ReadAhead + m_ReadStart;
    m_ReadStart += length;
    return true;
}

// Only a failed handshake throws. One that is merely unfinished is passed back, and the callers
// decide what that means for them.
Engine::Result Filter::establishedStatus() const {
    const Engine::Result status = m_hEngine->getHandshakeStatus();
    if (status == Engine::Failed) {
        // A failed handshake leaves nothing to send or receive over.
        ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, Crypto__ErrorSSLHandshakeGeneric()));
    }
    return status;
}

// --- Client handshake

void Filter::Initiator::createEngine() {
    tracePacket(__FILE__, __LINE__, "Filter::Initiator::connect: create SSL engine");
    // A configuration may have yielded no context (one of a provider that
    // makes none); that is no engine either.
    if (m_hContext.is_valid()) m_hEngine = m_hContext->createEngine(Engine::TypeInitiator, m_Allocator);
    if (!m_hEngine.is_valid()) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Filter::Initiator::connect ", contextName(),
                     ": failed to create SSL engine!");
        throwWithText(Crypto__ErrorSSLCreateEngine(), __FILE__, __LINE__, "Failed to create SSL engine!");
    }
    tracePacket(__FILE__, __LINE__, "Filter::Initiator::connect: Successfully created SSL engine");
}

// Traces a failed send and passes the same exception on unchanged. An empty flight writes nothing.
void Filter::Initiator::sendFlight(const void* output, size_t length, int64_t& time) {
    tracePacket(__FILE__, __LINE__, "Filter::Initiator::connect: sending request [", length, "]");
    try {
        rawSend(output, length, time);
    } catch (const ubxc::exception& e) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Filter::Initiator::connect ", contextName(),
                     ": caught exception sending request: ", e.what());
        throw;
    }
    tracePacket(__FILE__, __LINE__, "Filter::Initiator::connect: sent request, got=", length);
}

// Reads exactly one record into the buffer. Whatever the stream delivered beyond it stays in the
// read-ahead, for the next round here or for nextRecord once the handshake is over.
void Filter::Initiator::receiveServerRecord(Crypto::Buffer& record, int64_t& time) {
    unsigned char header[kHeaderSize];
    try {
        if (rawReceive(header, kHeaderSize, time) == 0) throwChannelClosed();
    } catch (const ubxc::exception& e) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Filter::Initiator::connect ", contextName(),
                     ": caught exception receiving request: ", e.what());
        throw;
    }
    const size_t length = recordBodyLength(header);
    // An empty body ends the handshake here, while nextRecord and the acceptor pass such a record
    // to the engine. The check also keeps the body read below from asking for 0 bytes.
    if (length == 0) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Filter::Initiator::connect ", contextName(),
                     ": failed to create SSL engine: Received invalid SSL Record Header");
        throwWithText(Crypto__ErrorSSLCreateEngine(), __FILE__, __LINE__, "Received invalid SSL Record Header");
    }
    record.clear(false);
    record.reserve(length + kHeaderSize);
    record.append(header, kHeaderSize);
    // The used size covers the body before it has arrived, so that rawReceive can write it
    // straight behind the five header bytes.
    record.size_used(length + kHeaderSize);
    if (rawReceive(static_cast<unsigned char*>(record.get_nc()) + kHeaderSize, length, time) == 0) throwChannelClosed();
    tracePacket(__FILE__, __LINE__, "Filter::Initiator::connect: received reply, got=", length + kHeaderSize);
}

// Each round gives the engine the last server record, sends what it answers and reads the next
// record. The first round has no record yet, so wrap gets empty input. The engine lives in the
// filter, so a caller can run the handshake in phases and a later call goes on where the earlier
// one returned; any other phase value loops until the engine reports Finished.
void Filter::Initiator::connect(ClientHandshakePhase phase) {
    CRYPTO_TRACE(Diagnose::Trace_Debug, "ENTER Filter::Initiator::connect (SSL ", contextName(), ", keystore=",
                 keyStoreName(), ")");
    checkNotShutdown("connect");
    Crypto::Buffer serverRecord;
    void* output = nullptr;
    size_t outputLength = 0;
    int64_t time = 0;
    if (!m_hEngine.is_valid()) createEngine();

    for (;;) {
        tracePacket(__FILE__, __LINE__, "Filter::Initiator::connect: checking SSL handshake status");
        if (m_hEngine->getHandshakeStatus() == Engine::Finished) break;
        CRYPTO_TRACE(Diagnose::Trace_Debug, "Filter::Initiator::connect ", contextName(),
                     ": SSL handshake: not finished");
        const size_t serverLength = serverRecord.size_used();
        const Engine::Result result = m_hEngine->wrap(serverRecord.get(), serverLength, output, outputLength);
        // The record has been used up. Clearing it keeps the next round from feeding the same
        // bytes again if no new record is read in between.
        serverRecord.clear(false);
        tracePacket(__FILE__, __LINE__, "Filter::Initiator::connect: wrap result= ", static_cast<int>(result),
                    ", serverLength=", serverLength, ", clientLength=", outputLength);
        if (result == Engine::Finished) {
            // The last step can still leave bytes for the server, and they have to go out before
            // the loop sees the finished status and ends.
            if (outputLength > 0) sendFlight(output, outputLength, time);
            continue;
        }
        if (result != Engine::NeedUnwrap && result != Engine::NeedWrap) {
            ubxc::basic_string<char> text(m_Allocator);
            m_hEngine->getErrorDescription(text);
            CRYPTO_TRACE(Diagnose::Trace_Error, "Filter::Initiator::connect ", contextName(),
                         ": failed to create SSL engine: ", text.c_str());
            throwWithText(Crypto__ErrorSSLCreateEngine(), __FILE__, __LINE__, text.c_str());
        }
        sendFlight(output, outputLength, time);
        if (phase == ClientHandshakePhase_ONE) return;
        // Phase two ends with the first answer that is not empty. If the engine took a record but
        // has nothing to say yet, the loop reads the next one.
        if (phase == ClientHandshakePhase_TWO && outputLength != 0) return;
        // The handshake may have completed although wrap asked for more. Reading on would then
        // wait for a handshake record that need not come, or take one that belongs to the data
        // phase.
        if (m_hEngine->getHandshakeStatus() == Engine::Finished) continue;
        receiveServerRecord(serverRecord, time);
    }
}

// --- Server handshake

void Filter::Acceptor::receiveClientRecord(Crypto::Buffer& record, const unsigned char*& pending, size_t& remaining,
                                           int64_t& time) {
    unsigned char header[kHeaderSize];
    const size_t fromCaller = remaining < kHeaderSize ? remaining : kHeaderSize;
    if (fromCaller > 0) {
        tracePacket(__FILE__, __LINE__, "Filter::Acceptor::accept: writing header");
        std::memcpy(header, pending, fromCaller);
    }
    pending += fromCaller;
    remaining -= fromCaller;
    tracePacket(__FILE__, __LINE__, "Filter::Acceptor::accept: receive (I)");
    try {
        if (fromCaller < kHeaderSize) {
            const size_t got = rawReceive(header + fromCaller, kHeaderSize - fromCaller, time);
            if (got == 0) throwChannelClosed();
            tracePacket(__FILE__, __LINE__, "Filter::Acceptor::accept: receive (I) got=", got,
                        ", header.getLength()=", recordBodyLength(header), ", sizeof(header)=", kHeaderSize);
        }
    } catch (const ubxc::exception& e) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Filter::Acceptor::accept ", contextName(),
                     ": caught exception in receive I: ", e.what());
        throw;
    }
    const size_t length = recordBodyLength(header);
    tracePacket(__FILE__, __LINE__, "Filter::Acceptor::accept: headerLength=", length, ", sizeof(header)=",
                kHeaderSize);
    record.clear(false);
    record.reserve(length + kHeaderSize);
    record.append(header, kHeaderSize);
    // Takes no more than this record's body: for a length of 300 with 100 bytes remaining, 100 are
    // copied and 200 read from the stream. With 500 remaining, 300 are copied and 200 are left for
    // the next round.
    const size_t copied = remaining < length ? remaining : length;
    if (copied > 0) record.append(pending, copied);
    pending += copied;
    remaining -= copied;
    record.size_used(length + kHeaderSize);
    tracePacket(__FILE__, __LINE__, "Filter::Acceptor::accept: creating client data, clientLength=", copied);
    try {
        // The length test comes first because rawReceive returns 0 for a request of 0 bytes, and a
        // body already complete, or empty, would look like a closed channel.
        if (copied < length &&
            rawReceive(static_cast<unsigned char*>(record.get_nc()) + kHeaderSize + copied, length - copied, time) == 0) {
            throwChannelClosed();
        }
    } catch (const ubxc::exception& e) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Filter::Acceptor::accept ", contextName(),
                     ": caught exception in receive II: ", e.what());
        throw;
    }
    tracePacket(__FILE__, __LINE__, "Filter::Acceptor::accept: received request (II), got=", length - copied);
}

// The server's counterpart of connect: it reads before it answers, and drives the engine through
// unwrap. The data given is what the caller has already taken off the stream and may be null.
// Phase one returns after one record and its reply, and a later call continues with the same
// engine.
void Filter::Acceptor::accept(const void* data, size_t length, ServerHandshakePhase phase) {
    CRYPTO_TRACE(Diagnose::Trace_Debug, "ENTER Filter::Acceptor::accept (SSL ", contextName(), ", keystore=",
                 keyStoreName(), ", inputLength=", length, ")");
    checkNotShutdown("accept");
    if (!m_hEngine.is_valid()) {
        if (m_hContext.is_valid()) m_hEngine = m_hContext->createEngine(Engine::TypeAcceptor, m_Allocator);
        if (!m_hEngine.is_valid()) {
            throwWithText(Crypto__ErrorSSLCreateEngine(), __FILE__, __LINE__, "Failed to create SSL engine!");
        }
    }
    m_hEngine->cleanErrorStack();
    const unsigned char* pending = static_cast<const unsigned char*>(data);
    size_t remaining = pending != nullptr ? length : 0;
    Crypto::Buffer record;
    int64_t time = 0;
    for (;;) {
        tracePacket(__FILE__, __LINE__, "Filter::Acceptor::accept: checking SSL handshake status");
        // Checked before each read, so a finished handshake neither waits for nor consumes another
        // record.
        if (m_hEngine->getHandshakeStatus() == Engine::Finished) return;
        CRYPTO_TRACE(Diagnose::Trace_Debug, "Filter::Acceptor::accept ", contextName(),
                     ": SSL handshake: not finished, length = ", remaining);
        receiveClientRecord(record, pending, remaining, time);
        void* output = nullptr;
        size_t outputLength = 0;
        const Engine::Result result = m_hEngine->unwrap(record.get(), record.size_used(), output, outputLength);
        tracePacket(__FILE__, __LINE__, "Filter::Acceptor::accept, wrap result= ", static_cast<int>(result),
                    ", serverLength=", outputLength, ", clientLength=", record.size_used());
        if (result != Engine::Finished && result != Engine::NeedUnwrap && result != Engine::NeedWrap) {
            ubxc::basic_string<char> text(m_Allocator);
            m_hEngine->getErrorDescription(text);
            CRYPTO_TRACE(Diagnose::Trace_Error, "Filter::Acceptor::accept ", contextName(),
                         ": error during SSL handshake: ", text.c_str());
            throwWithText(Crypto__ErrorSSLHandshake(), __FILE__, __LINE__, text.c_str());
        }
        // The reply may be empty, when the engine needs further records first; then nothing is
        // written.
        rawSend(output, outputLength, time);
        tracePacket(__FILE__, __LINE__, "Filter::Acceptor::accept: sent reply, got=", outputLength);
        if (phase == ServerHandshakePhase_ONE) return;
    }
}

// --- Data

bool Filter::sendPieces(const unsigned char* data, size_t length, int64_t& sendtime) {
    const size_t pieceSize = m_hEngine->getPacketBufferSize();
    for (size_t offset = 0; offset < length;) {
        const size_t piece = length - offset < pieceSize ? length - offset : pieceSize;
        void* output = nullptr;
        size_t outputLength = 0;
        Engine::Result result = m_hEngine->wrap(data + offset, piece, output, outputLength);
        // The engine can hold a piece back for protocol traffic of its own. Each turn deals with
        // one such demand and offers the same piece again, with offset unchanged, until wrap asks
        // for nothing more.
        while (result == Engine::NeedUnwrap || result == Engine::NeedWrap) {
            if (result == Engine::NeedWrap) {
                // Protocol bytes the engine had to send first: the piece
                // itself is still to be written.
                rawSend(output, outputLength, sendtime);
                result = m_hEngine->wrap(data + offset, piece, output, outputLength);
                continue;
            }
            const unsigned char* record = nullptr;
            size_t recordLength = 0;
            if (!nextRecord(record, recordLength, sendtime)) return false;
            void* appData = nullptr;
            size_t appLength = 0;
            const Engine::Result read = m_hEngine->unwrap(record, recordLength, appData, appLength);
            if (read == Engine::Closed) return false;
            if (read == Engine::NeedWrap) {
                // The engine's answer to a protocol record is for the peer.
                rawSend(appData, appLength, sendtime);
            } else if (appLength > 0) {
                // Application data that arrives meanwhile is the next receive's.
                m_AppData.append(appData, appLength);
            }
            result = m_hEngine->wrap(data + offset, piece, output, outputLength);
        }
        // A closed connection protected nothing: the piece is not sent.
        if (result == Engine::Closed) return false;
        rawSend(output, outputLength, sendtime);
        // Moves on only after the protected piece has gone out, so a piece the engine postponed is
        // never skipped.
        offset += piece;
    }
    return true;
}

size_t Filter::send(const void* data, size_t length, int64_t& sendtime) {
    tracePacket(__FILE__, __LINE__, "ENTER Filter::send: length=", length);
    checkNotShutdown("send");
    sendtime = 0;
    // Sending before the handshake is established counts as a programming error here, whereas the
    // overload for iovec returns 0. A failed handshake throws in both.
    if (!m_hEngine.is_valid() || !Engine::established(establishedStatus())) {
        Diagnose::AssertError::triggerAssertUnreachable(__FILE__, __LINE__);
    }
    if (length == 0) return 0;
    return sendPieces(static_cast<const unsigned char*>(data), length, sendtime) ? length : 0;
}

// Joins the elements into one buffer first, so pieces are cut from the whole and not per element:
// ten elements of 20 bytes can share a record instead of taking one each. The result is the full
// total or 0.
size_t Filter::send(const iovec* iov, size_t count, int64_t& sendtime) {
    tracePacket(__FILE__, __LINE__, "ENTER Filter::send: size=", count);
    checkNotShutdown("send");
    sendtime = 0;
    if (!m_hEngine.is_valid() || !Engine::established(establishedStatus())) return 0;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += iov[i].iov_len;
    if (total == 0) return 0;
    Crypto::Buffer gathered;
    gathered.reserve(total);
    for (size_t i = 0; i < count; ++i) {
        if (iov[i].iov_len > 0) gathered.append(iov[i].iov_base, iov[i].iov_len);
    }
    return sendPieces(static_cast<const unsigned char*>(gathered.get()), total, sendtime) ? total : 0;
}

// Hands out decrypted bytes from the front and keeps the rest: with 100 held and 30 asked for, it
// returns 30 and leaves 70.
size_t Filter::serveAppData(void* data, size_t length) {
    const size_t held = m_AppData.size_used();
    const size_t count = length < held ? length : held;
    std::memcpy(data, m_AppData.get(), count);
    m_AppData.trimFront(count);
    return count;
}

// Returns as soon as it has some data, at most one record's worth, and does not wait to fill the
// buffer. A result of 0 stands for a closed stream, but also for an engine that is missing or not
// yet established.
size_t Filter::receive(void* data, size_t length, int64_t& receivetime) {
    tracePacket(__FILE__, __LINE__, "ENTER Filter::receive: appLength=", length);
    checkNotShutdown("receive");
    receivetime = 0;
    if (!m_hEngine.is_valid() || !Engine::established(establishedStatus())) return 0;
    // Data left from an earlier record, or collected during a send, is older than anything still
    // to be read, so it goes first and the stream is not touched.
    if (m_AppData.size_used() > 0) return serveAppData(data, length);

    void* output = nullptr;
    size_t outputLength = 0;
    for (;;) {
        const unsigned char* record = nullptr;
        size_t recordLength = 0;
        if (!nextRecord(record, recordLength, receivetime)) return 0;
        const Engine::Result result = m_hEngine->unwrap(record, recordLength, output, outputLength);
        // The record gave no result by itself; the engine needs the next one.
        if (result == Engine::NeedUnwrap) continue;
        if (result == Engine::NeedWrap) {
            // A protocol record can call for an answer. It is sent at once, and reading goes on,
            // as the caller has no data yet.
            rawSend(output, outputLength, receivetime);
            continue;
        }
        if (result == Engine::Closed) return 0;
        // A record without application data (a session ticket, say) is no
        // end of the stream: read on.
        if (outputLength > 0) break;
    }
    const size_t count = outputLength < length ? outputLength : length;
    std::memcpy(data, output, count);
    // If a record yields 1000 bytes and the caller takes 400, the other 600 are kept for the next
    // call. Assigning loses nothing, since m_AppData was found empty above and the loop does not
    // add to it.
    if (outputLength > count) m_AppData.assign(static_cast<unsigned char*>(output) + count, outputLength - count);
    return count;
}

// Any mode but blocking serves only data that is already decrypted. Neither the stream nor the
// engine is asked, and 0 means that nothing is held.
size_t Filter::receive(void* data, size_t length, Mode mode, int64_t& receivetime) {
    if (mode == ModeBlocking) return receive(data, length, receivetime);
    checkNotShutdown("receive");
    receivetime = 0;
    return m_AppData.size_used() > 0 ? serveAppData(data, length) : 0;
}

void Filter::waitMessage(size_t timeout) {
    checkNotShutdown("waitMessage");
    // Bytes in the read-ahead have already left the predecessor, which might then wait for new
    // ones although a record is at hand.
    if (m_AppData.size_used() > 0 || m_ReadEnd > m_ReadStart) return;
    m_Predecessor->waitMessage(timeout);
}

void Filter::shutdown() {
    if (m_ShutdownAlreadyCalled) return;
    // Set before anything can throw, so a failed notification is not tried again by the
    // destructor, and from here on connect, accept, send, receive and waitMessage refuse to run.
    m_ShutdownAlreadyCalled = true;
    // Without an engine no handshake was begun, so there is no session to close.
    if (!m_hEngine.is_valid()) return;
    void* output = nullptr;
    size_t outputLength = 0;
    m_hEngine->shutdown(output, outputLength);
    // The engine is shut down in any case; only sending its closing bytes needs the predecessor.
    if (m_Predecessor == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Info, "Stream already destroyed, not able to sent SSL shutdown");
        return;
    }
    int64_t time = 0;
    rawSend(output, outputLength, time);
}

} // namespace Crypto::SSL
