// The TLS filter over a scripted engine and a scripted byte stream: record
// framing, the handshake loop and its failures, pieces of sends, buffered
// receives, records without application data, shutdown.
#include "Crypto/SSL/Filter.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/SSL/FilterTesting.hpp"
#include "tests/support/ErrorNumber.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/TraceRecorder.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using Crypto::SSL::Engine;
using Crypto::SSL::Filter;
using Crypto::SSL::FilterWithStepByStepHandshake;
using Crypto::SSL::test::OwnedFilter;

// A TLS record: header (type, version 3.3, length) and body.
std::string record(unsigned char type, const std::string& body) {
    // The two length bytes go high byte first and count the body alone: a body of 300 bytes gives
    // 0x01 and 0x2C. A body over 65535 bytes would lose its upper bits here, so tests keep each
    // record below that.
    std::string r;
    r += static_cast<char>(type);
    r += '\x03';
    r += '\x03';
    r += static_cast<char>(body.size() >> 8);
    r += static_cast<char>(body.size() & 0xFF);
    return r + body;
}

// A byte stream that serves `incoming` in reads of at most `chunk` bytes
// and then reports the end of the stream (0); keeps what was sent.
class ScriptedStream : public Communication::Raw::Stream {
public:
    void connect() override {}
    void accept(const void*, size_t) override {}
    size_t send(const void* data, size_t length, int64_t& time) override {
        // Sends append to one string without marking where each began, so tests compare the exact
        // order of bytes on the wire and not the number of calls.
        sent.append(static_cast<const char*>(data), length);
        time = 1;
        return length;
    }
    // Takes nothing and records nothing, so a gathered send of the filter shows up in `sent` only
    // if it reaches the predecessor through the flat overload above.
    size_t send(const iovec*, size_t, int64_t&) override { return 0; }
    size_t receive(void* data, size_t length, int64_t& time) override {
        ++receives;
        time = 1;
        // At the end of the script the remainder is 0, which the filter sees as the peer closing.
        // The subtraction is unsigned, so position must never pass incoming.size(): a test that
        // shortens or replaces incoming has to reset position as well.
        size_t n = std::min({length, chunk, incoming.size() - position});
        std::memcpy(data, incoming.data() + position, n);
        position += n;
        return n;
    }
    // The mode is ignored and the call still counts in `receives`, so a non-blocking receive of
    // the filter that touched the network would be noticed.
    size_t receive(void* data, size_t length, Mode, int64_t& time) override { return receive(data, length, time); }
    void shutdown() override {}
    Mode getMode() override { return ModeBlocking; }
    bool isEncrypted() override { return false; }
    void waitMessage(size_t) override { ++waits; }
    void setTimeout(unsigned int timeout) override { timeouts.push_back(timeout); }

    std::string incoming;
    size_t position = 0;
    size_t chunk = 1 << 20;
    std::string sent;
    int receives = 0;
    int waits = 0;
    std::vector<unsigned int> timeouts;
};

// An engine whose "protection" is framing: encrypt sends the bytes as one
// application record, decrypt hands a record's body back. Bodies "TICKET"
// (no application data), "CLOSE" (close notification) and "RENEGOTIATE"
// (answered with a record for the peer) are special. The
// handshake sends "HELLO", and finishes on the first server record with
// "FIN"; handshakeResults replaces that with results of its own.
class ScriptedEngine : public Engine {
public:
    explicit ScriptedEngine(ubxc::allocator& allocator) : Engine(allocator) {}
    Result getHandshakeStatus() const override { return status; }
    size_t getPacketBufferSize() const override { return 16384; }
    Crypto::SSL::ContextHndl getContext() const override { return Crypto::SSL::ContextHndl(); }
    Crypto::Configuration* getConfiguration() const override { return nullptr; }
    Crypto::X509::CertificateHndl getPeerCertificate() const override { return Crypto::X509::CertificateHndl(); }
    bool getCipherSuite(ubxc::basic_string<char>&) override { return false; }
    Type getType() const override { return TypeInitiator; }
    void getErrorDescription(ubxc::basic_string<char>& text) override { text.assign("scripted failure"); }
    void cleanErrorStack() override {}
    // Hands out the close record on every call and keeps no state of its own, so sending it only
    // once is up to the filter.
    void shutdown(void*& output, size_t& outputLength) override { give(record(21, "CLOSE"), output, outputLength); }

    Result status = Initializing;
    // Input length of each encrypt call that took its data; calls answered with a want or with
    // Closed leave no entry.
    std::vector<size_t> wrapped;
    std::deque<Result> handshakeResults;
    // These two count down, one per encrypt call, while closedOnEncrypt stays in force until a
    // test resets it.
    int wantReadOnEncrypt = 0;
    int wantWriteOnEncrypt = 0;
    bool closedOnEncrypt = false;

protected:
    Result evaluate(const void*, size_t inputLength, void*& output, size_t& outputLength) override {
        output = nullptr;
        outputLength = 0;
        // Scripted results come first, one per call, and are also stored as the status, so a
        // Failed here is what getHandshakeStatus reports from then on. Only NeedWrap comes with
        // output.
        if (!handshakeResults.empty()) {
            status = handshakeResults.front();
            handshakeResults.pop_front();
            if (status == NeedWrap) give("HELLO", output, outputLength);
            return status;
        }
        // A client's first step has no input and yields HELLO. The status then becomes NeedWrap,
        // so another step without input returns NeedWrap with no output and HELLO is not sent
        // twice.
        if (inputLength == 0) {
            // The first flight once; later steps without input wait.
            if (status == Initializing) give("HELLO", output, outputLength);
            status = NeedWrap;
            return status;
        }
        // Any input finishes the handshake, whatever it contains. Finished comes together with
        // output, so the filter must send these last bytes before it stops its loop. An acceptor
        // gets here on its first record without ever producing HELLO.
        status = Finished;
        give("FIN", output, outputLength);
        return status;
    }
    Result encrypt(const void* input, size_t inputLength, void*& output, size_t& outputLength) override {
        output = nullptr;
        outputLength = 0;
        // The checks run in a fixed order: wanted reads, then closed, then wanted writes, then the
        // data. In the first three cases the input is not taken, so after a want the caller must
        // offer the same piece again.
        if (wantReadOnEncrypt > 0) {
            --wantReadOnEncrypt;
            return NeedUnwrap;
        }
        if (closedOnEncrypt) return Closed; // the peer is gone: nothing protected
        if (wantWriteOnEncrypt > 0) {
            // Protocol bytes to send before the data is taken.
            --wantWriteOnEncrypt;
            give(record(22, "KEYUPDATE"), output, outputLength);
            return NeedWrap;
        }
        wrapped.push_back(inputLength);
        give(record(23, std::string(static_cast<const char*>(input), inputLength)), output, outputLength);
        return Ok;
    }
    Result decrypt(const void* input, size_t inputLength, void*& output, size_t& outputLength) override {
        // The input must be a whole record with its 5-byte header; anything shorter would make the
        // unsigned subtraction wrap.
        const std::string body(static_cast<const char*>(input) + 5, inputLength - 5);
        output = nullptr;
        outputLength = 0;
        if (body == "CLOSE") return Closed;
        // Ok without output means the record was used up but carried nothing for the application.
        // The filter has to read on, since returning 0 would tell its caller that the peer closed.
        if (body == "TICKET" || body.empty()) return Ok;
        if (body == "RENEGOTIATE") {
            // A protocol request whose answer goes back to the peer.
            give(record(22, "RENEGOTIATED"), output, outputLength);
            // The status tells whom the output is for: with NeedWrap it goes to the peer, with Ok
            // it is application data.
            return NeedWrap;
        }
        give(body, output, outputLength);
        return Ok;
    }

private:
    // The output points into m_Output, so it is valid only until the next call that gives output;
    // the filter must send or copy it before then.
    void give(const std::string& bytes, void*& output, size_t& outputLength) {
        m_Output = bytes;
        output = m_Output.data();
        outputLength = m_Output.size();
    }
    std::string m_Output;
};

// Hands out one prepared engine whatever the role or allocator asked for, so a test can script
// that engine through its own pointer before the handshake starts. An unset handle stands for a
// context that yields no engine.
class ScriptedContext : public Crypto::SSL::Context {
public:
    ScriptedContext(Crypto::Configuration* configuration, ubxc::allocator& allocator)
        : Context(configuration, Crypto::SSL::EXTERNAL, allocator) {}
    void initialize() override {}
    Crypto::SSL::EngineHndl createEngine(Engine::Type, ubxc::allocator&) override { return engine; }
    Crypto::Provider::ProviderTypes::Type getProviderType() const override {
        return Crypto::Provider::ProviderTypes::None;
    }
    Crypto::X509::CertificateStoreHndl getKeyStore() const override { return Crypto::X509::CertificateStoreHndl(); }
    void getErrorDescription(ubxc::basic_string<char>&) override {}

    Crypto::SSL::EngineHndl engine;
};

// Every connection type gets the same context, so one assignment to `context` changes or removes
// it for all of them.
class ScriptedConfiguration : public Crypto::Configuration {
public:
    explicit ScriptedConfiguration(ubxc::allocator& allocator) : Configuration(allocator) {}
    Crypto::ConfigurationHndl copy(ubxc::allocator&) override { return Crypto::ConfigurationHndl(); }
    void reconfigure() override {}
    void cleanup() override {}
    Crypto::SSL::ContextHndl getExternalSSLContext() override { return context; }
    Crypto::SSL::ContextHndl getDatabaseReplicationSSLContext() override { return context; }
    Crypto::SSL::ContextHndl getHttpsSSLContext() override { return context; }
    Crypto::SSL::ContextHndl getInternalSSLContext() override { return context; }
    Crypto::SSL::ContextHndl getSystemPKISSLContext() override { return context; }

    Crypto::SSL::ContextHndl context;
};

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The first allocator is where the object is created; the arguments after it go to the
        // constructor, which here takes an allocator too.
        configuration =
            Crypto::impl::createCounted<Crypto::ConfigurationHndl, ScriptedConfiguration>(
                Crypto::getAllocator(), Crypto::getAllocator());
        auto contextHandle = Crypto::impl::createCounted<Crypto::SSL::ContextHndl, ScriptedContext>(
            Crypto::getAllocator(), configuration.get(), Crypto::getAllocator());
        auto* context = static_cast<ScriptedContext*>(contextHandle.get());
        context->engine = Crypto::impl::createCounted<Crypto::SSL::EngineHndl, ScriptedEngine>(
            Crypto::getAllocator(), Crypto::getAllocator());
        // A plain pointer beside the counted handle: it is valid only as long as something still
        // holds the engine, and each SetUp replaces it.
        engine = static_cast<ScriptedEngine*>(context->engine.get());
        static_cast<ScriptedConfiguration*>(configuration.get())->context = contextHandle;
        // The downcast relies on create returning an Initiator for this type, which derives from
        // the step-by-step class.
        filter = static_cast<FilterWithStepByStepHandshake*>(
            Filter::create(&stream, Filter::TypeInitiator, Crypto::SSL::EXTERNAL, configuration,
                           Crypto::getAllocator()));
    }
    // Also after a SetUp that a shortage ended early.
    void TearDown() override {
        // The filter goes first, because its destructor may still send the close notification
        // through the engine and the stream. It is null when a test has destroyed it itself.
        if (filter != nullptr) Crypto::impl::destroyIn(filter, Crypto::getAllocator());
        filter = nullptr;
        // Breaks the configuration -> context -> engine cycle of the script.
        if (configuration.is_valid()) {
            static_cast<ScriptedConfiguration*>(configuration.get())->context = Crypto::SSL::ContextHndl();
        }
    }

    // A finished handshake: the filter then carries application data.
    void establish() {
        // One server record is enough for the scripted engine to finish. Afterwards incoming and
        // position are reset together, so that the next script is read from its start, and the
        // handshake's bytes and reads are dropped from the counts. The engine keeps its Finished
        // status.
        stream.incoming = record(22, "SERVERHELLO");
        filter->connect();
        stream.incoming.clear();
        stream.position = 0;
        stream.sent.clear();
        stream.receives = 0;
    }

    ScriptedStream stream;
    Crypto::ConfigurationHndl configuration;
    ScriptedEngine* engine = nullptr;
    FilterWithStepByStepHandshake* filter = nullptr;
    int64_t time = 0;
};

TEST_F(FilterTest, HandshakeSendsEachFlightAndTheLastOne) {
    stream.incoming = record(22, "SERVERHELLO");
    // The record has 5 + 11 = 16 bytes, so it needs at least six reads of 3 bytes, and even the
    // header is split over two of them.
    stream.chunk = 3; // the server's record arrives in pieces
    filter->connect();
    // FIN arrives together with the Finished status, so this also shows that the last flight is
    // not dropped when the loop ends.
    EXPECT_EQ("HELLOFIN", stream.sent);
    EXPECT_EQ(Engine::Finished, engine->status);
    EXPECT_EQ(3000u, stream.timeouts.front()); // the filter's default before every read
}

TEST_F(FilterTest, HandshakePhases) {
    stream.incoming = record(22, "SERVERHELLO");
    // The first phase ends once the client's flight is sent, before any read. The next connect
    // goes on from the engine's state, which is why HELLO appears only once below.
    filter->connect(FilterWithStepByStepHandshake::ClientHandshakePhase_ONE);
    EXPECT_EQ("HELLO", stream.sent);
    EXPECT_EQ(0, stream.receives);
    filter->connect(FilterWithStepByStepHandshake::ClientHandshakePhase_TWO);
    EXPECT_EQ("HELLOFIN", stream.sent); // read the server's flight, sent the next
    EXPECT_EQ(Engine::Finished, engine->status);
}

TEST_F(FilterTest, HandshakeFailures) {
    struct Case {
        const char* name;
        std::string incoming;
        std::deque<Engine::Result> results;
        int number;
        const char* text;
    };
    // The cut body keeps the 5 header bytes and 3 of the 11 announced. In the last case the engine
    // answers Ok, which is no handshake result to go on with, so the filter throws with the
    // engine's own description.
    const Case cases[] = {
        {"zero-length header", record(22, ""), {}, 300012,
         "Cannot create SSL engine: Received invalid SSL Record Header"},
        {"end of stream at the header", "", {}, 300013, "SSL handshake failed: Channel closed during handshake."},
        {"end of stream in the body", record(22, "SERVERHELLO").substr(0, 8), {}, 300013,
         "SSL handshake failed: Channel closed during handshake."},
        {"engine failure", "", {Engine::Ok}, 300012, "Cannot create SSL engine: scripted failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh filter and engine, since a failed handshake leaves its state
        // behind. gtest has already run SetUp once, so TearDown must come first or that filter
        // would leak. The stream is not rebuilt, hence the reset of incoming and position.
        TearDown();
        SetUp();
        stream.incoming = c.incoming;
        stream.position = 0;
        engine->handshakeResults = c.results;
        try {
            filter->connect();
            ADD_FAILURE() << "connected";
        } catch (const ubxc::exception& e) {
            EXPECT_EQ(c.number, e.error_no());
            EXPECT_EQ(c.text, keldor::test::firstMessage(e));
        }
    }
}

// A configuration may yield no context (the process-wide one for a
// replication connection, a provider without contexts): the handshake then
// fails like a context that yields no engine, in either role.
TEST_F(FilterTest, NoContextFailsTheHandshake) {
    // The fixture's own filter was created while the context was still there, so each role gets a
    // new filter below, created after the context is gone.
    static_cast<ScriptedConfiguration*>(configuration.get())->context = Crypto::SSL::ContextHndl();
    for (Filter::Type type : {Filter::TypeInitiator, Filter::TypeAcceptor}) {
        SCOPED_TRACE(type);
        const OwnedFilter<FilterWithStepByStepHandshake> noContext(static_cast<FilterWithStepByStepHandshake*>(
            Filter::create(&stream, type, Crypto::SSL::DATABASE_REPLICATION, configuration, Crypto::getAllocator())));
        try {
            if (type == Filter::TypeInitiator) {
                noContext->connect();
            } else {
                noContext->accept(nullptr, 0);
            }
            ADD_FAILURE() << "handshake ran without a context";
        } catch (const ubxc::exception& e) {
            EXPECT_EQ(300012, e.error_no());
            EXPECT_EQ("Cannot create SSL engine: Failed to create SSL engine!", keldor::test::firstMessage(e));
        }
        EXPECT_FALSE(noContext->getEngine().is_valid());
    }
    // Both filters are destroyed by now, so this covers their destructors too: without an engine
    // there is no close notification to send.
    EXPECT_EQ("", stream.sent);
}

// The server handshake traces each step of reading a client record: the
// header taken from the caller's bytes, the rest of it read, the body.
TEST_F(FilterTest, ServerHandshakeTracesEachStepOfARecord) {
    const std::string hello = record(22, "CLIENTHELLO");
    // The record's 16 bytes are split: accept gets the first 3 as already read, and the stream
    // holds the other 13, which are 2 of the header and the 11 of the body.
    stream.incoming = hello.substr(3);
    OwnedFilter<FilterWithStepByStepHandshake> acceptor(static_cast<FilterWithStepByStepHandshake*>(
        Filter::create(&stream, Filter::TypeAcceptor, Crypto::SSL::EXTERNAL, configuration, Crypto::getAllocator())));
    keldor::test::TraceRecorder trace(Crypto::TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug);
    acceptor->accept(hello.data(), 3);
    // The text is taken before the acceptor is destroyed, so traces of its closing stay out of the
    // comparison.
    const std::string traced = trace.text();
    acceptor.reset();
    // Only the first three bytes are compared, because the destructor has added the close
    // notification after them.
    EXPECT_EQ("FIN", stream.sent.substr(0, 3));
    // The numbers follow the split: 3 bytes given plus got=2 complete the 5-byte header, 11 is the
    // body length it announces, clientLength=16 is the whole record and serverLength=3 is FIN.
    const char* const steps[] = {
        "Filter::Acceptor::accept: checking SSL handshake status",
        "Filter::Acceptor::accept: writing header",
        "Filter::Acceptor::accept: receive (I)",
        "Filter::Acceptor::accept: receive (I) got=2, header.getLength()=11, sizeof(header)=5",
        "Filter::Acceptor::accept: headerLength=11, sizeof(header)=5",
        "Filter::Acceptor::accept: creating client data, clientLength=0",
        "Filter::Acceptor::accept: received request (II), got=11",
        "Filter::Acceptor::accept, wrap result= 6, serverLength=3, clientLength=16",
        "Filter::Acceptor::accept: sent reply, got=3",
    };
    size_t at = 0;
    for (const char* step : steps) {
        // Each search starts at the previous match, which checks the order. A missing step leaves
        // the position alone, so the later ones are still checked.
        const size_t found = traced.find(step, at);
        EXPECT_NE(std::string::npos, found) << step << " in order in\n" << traced;
        if (found != std::string::npos) at = found;
    }
}

TEST_F(FilterTest, SendCutsIntoPacketSizedPieces) {
    establish();
    std::vector<unsigned char> data(40000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(40000u, filter->send(data.data(), data.size(), time));
    // 40000 - 2 * 16384 = 7232 remains for the last piece. Each piece becomes one record, which
    // adds 3 * 5 header bytes on the wire.
    EXPECT_EQ((std::vector<size_t>{16384, 16384, 7232}), engine->wrapped);
    EXPECT_EQ(40000u + 3 * 5, stream.sent.size());
    EXPECT_GT(time, 0);
    // Here 0 is simply the length asked for and not a sign of a closed peer, so a caller should
    // not send nothing and then test for 0.
    EXPECT_EQ(0u, filter->send(data.data(), 0, time));

    std::string a = "abc", b = "defgh";
    iovec pieces[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
    stream.sent.clear();
    EXPECT_EQ(8u, filter->send(pieces, 2, time));
    // The two pieces leave as one record of 8 bytes, not as records of 3 and 5.
    EXPECT_EQ(record(23, "abcdefgh"), stream.sent);
}

TEST_F(FilterTest, ReceiveServesOneRecordThroughManySmallReads) {
    establish();
    std::string body(100, 'x');
    // The letters repeat every 26 bytes while the reads take 10, so a read that was repeated or
    // skipped would show in the comparison.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    stream.incoming = record(23, body);
    std::string got;
    char buffer[10];
    for (int i = 0; i < 10; ++i) {
        // ASSERT ends the test here, as a short read would make the append below copy stale bytes.
        ASSERT_EQ(10u, filter->receive(buffer, sizeof buffer, time));
        got.append(buffer, 10);
    }
    EXPECT_EQ(body, got);
    EXPECT_EQ(1, stream.receives); // header and body in one read
    // All 100 bytes have been served, so the non-blocking call returns 0, and the unchanged count
    // below shows that it did not ask the stream.
    EXPECT_EQ(0u, filter->receive(buffer, sizeof buffer, Communication::Raw::Stream::ModeNonBlocking, time));
    EXPECT_EQ(1, stream.receives);
    // waitMessage returns at once while bytes are buffered.
    stream.incoming += record(23, "0123456789ABC");
    // 10 of the 13 bytes are taken and 3 stay decrypted in the filter. The network would not
    // announce those, so waiting on the predecessor could block although data is ready.
    EXPECT_EQ(10u, filter->receive(buffer, sizeof buffer, time));
    filter->waitMessage(100);
    EXPECT_EQ(0, stream.waits);
    // Once the last 3 bytes are gone, waitMessage has to pass the wait on.
    EXPECT_EQ(3u, filter->receive(buffer, sizeof buffer, Communication::Raw::Stream::ModeNonBlocking, time));
    filter->waitMessage(100);
    EXPECT_EQ(1, stream.waits);
}

TEST_F(FilterTest, RecordsWithoutApplicationDataAreSkipped) {
    establish();
    // Session tickets and an empty record before the data: no end of stream.
    stream.incoming = record(22, "TICKET") + record(23, "") + record(23, "data");
    char buffer[16];
    // A single call passes over both records without data and returns the third one's 4 bytes.
    EXPECT_EQ(4u, filter->receive(buffer, sizeof buffer, time));
    EXPECT_EQ("data", std::string(buffer, 4));
    // The close notification and the end of the stream are 0.
    stream.incoming += record(21, "CLOSE");
    EXPECT_EQ(0u, filter->receive(buffer, sizeof buffer, time));
    // Asked again after the close, the filter still answers 0 and does not throw.
    EXPECT_EQ(0u, filter->receive(buffer, sizeof buffer, time));
}

TEST_F(FilterTest, DataReadWhileSendingIsKeptForTheNextReceive) {
    establish();
    // The first encrypt asks for input, so send reads and decrypts a record before it can offer
    // "ping" again. The decrypted bytes belong to the application and must not be lost or sent
    // back.
    engine->wantReadOnEncrypt = 1;
    stream.incoming = record(23, "early reply");
    EXPECT_EQ(4u, filter->send("ping", 4, time));
    EXPECT_EQ(record(23, "ping"), stream.sent);
    char buffer[32];
    // The non-blocking mode shows that the reply comes from the filter's buffer and not from a new
    // read.
    EXPECT_EQ(11u, filter->receive(buffer, sizeof buffer, Communication::Raw::Stream::ModeNonBlocking, time));
    EXPECT_EQ("early reply", std::string(buffer, 11));
    // The peer closed while the engine wanted to read: 0.
    engine->wantReadOnEncrypt = 1;
    // The script is used up, so the read that the engine asks for meets the end of the stream.
    EXPECT_EQ(0u, filter->send("ping", 4, time));
}

TEST_F(FilterTest, ProtocolAnswerReadWhileSendingGoesToThePeer) {
    establish();
    engine->wantReadOnEncrypt = 1;
    stream.incoming = record(22, "RENEGOTIATE");
    EXPECT_EQ(4u, filter->send("ping", 4, time));
    // The answer goes out before the data, since the engine gave it while "ping" was still
    // waiting. It must not reach the application either, which the non-blocking receive below
    // checks.
    EXPECT_EQ(record(22, "RENEGOTIATED") + record(23, "ping"), stream.sent);
    char buffer[32];
    EXPECT_EQ(0u, filter->receive(buffer, sizeof buffer, Communication::Raw::Stream::ModeNonBlocking, time));
}

TEST_F(FilterTest, SendToAClosedConnectionReportsNothingSent) {
    establish();
    engine->closedOnEncrypt = true;
    EXPECT_EQ(0u, filter->send("ping", 4, time));
    // iovec has a non-const base pointer, hence the casts; sending only reads the bytes.
    const iovec pieces[] = {{const_cast<char*>("pi"), 2}, {const_cast<char*>("ng"), 2}};
    EXPECT_EQ(0u, filter->send(pieces, 2, time));
    EXPECT_EQ("", stream.sent);
}

TEST_F(FilterTest, ProtocolBytesBeforeAPieceLeaveThePieceToWrite) {
    establish();
    // encrypt runs three times for the one piece: two calls give protocol bytes to send and the
    // third takes the data, so `wrapped` holds a single 4.
    engine->wantWriteOnEncrypt = 2;
    EXPECT_EQ(4u, filter->send("ping", 4, time));
    EXPECT_EQ(record(22, "KEYUPDATE") + record(22, "KEYUPDATE") + record(23, "ping"), stream.sent);
    EXPECT_EQ((std::vector<size_t>{4}), engine->wrapped);
}

TEST_F(FilterTest, NoDataBeforeTheHandshakeNorAfterItFailed) {
    char buffer[8];
    // Before the handshake there is no session but also no failure, so the calls return 0 and do
    // not throw.
    EXPECT_EQ(0u, filter->receive(buffer, sizeof buffer, time));
    iovec piece = {buffer, sizeof buffer};
    EXPECT_EQ(0u, filter->send(&piece, 1, time));
    // A failed handshake is no session: both directions refuse.
    engine->handshakeResults = {Engine::Failed};
    EXPECT_EQ(300012, keldor::test::errorNumberOf([&] { filter->connect(); }));
    // The engine's status stays Failed, so each later call is refused with 300014, distinct from
    // the 300012 of the handshake itself.
    EXPECT_EQ(300014, keldor::test::errorNumberOf([&] { filter->send(buffer, sizeof buffer, time); }));
    EXPECT_EQ(300014, keldor::test::errorNumberOf([&] { filter->send(&piece, 1, time); }));
    EXPECT_EQ(300014, keldor::test::errorNumberOf([&] { filter->receive(buffer, sizeof buffer, time); }));
}

TEST_F(FilterTest, ShutdownOnceThenEveryOperationRefuses) {
    establish();
    filter->shutdown();
    // A second shutdown is silent: it neither throws nor sends another notification.
    filter->shutdown();
    EXPECT_EQ(record(21, "CLOSE"), stream.sent);
    char buffer[4];
    // The lambdas read the filter member when they run, so the loop has to finish before the
    // filter is destroyed below.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"Filter: called connect after shutdown!", [&] { filter->connect(); }},
        {"Filter: called accept after shutdown!", [&] { filter->accept(nullptr, 0); }},
        {"Filter: called send after shutdown!", [&] { filter->send(buffer, 4, time); }},
        {"Filter: called receive after shutdown!", [&] { filter->receive(buffer, 4, time); }},
        {"Filter: called waitMessage after shutdown!", [&] { filter->waitMessage(1); }},
    };
    for (const auto& [text, call] : calls) {
        try {
            call();
            ADD_FAILURE() << text;
        } catch (const ubxc::runtime_error& e) {
            EXPECT_STREQ(text, e.what());
        }
    }
    // Destroyed by hand to see what the destructor sends; the null pointer then keeps TearDown
    // from destroying it again.
    Crypto::impl::destroyIn(filter, Crypto::getAllocator());
    filter = nullptr;
    EXPECT_EQ(record(21, "CLOSE"), stream.sent); // nothing more on destruction
}

TEST_F(FilterTest, CreateAndContextNames) {
    // An unknown type gives null and no exception, so callers that pass on a computed type must
    // check the result.
    EXPECT_EQ(nullptr, Filter::create(&stream, static_cast<Filter::Type>(2), Crypto::SSL::EXTERNAL, configuration,
                                      Crypto::getAllocator()));
    EXPECT_STREQ("INVALID", Crypto::SSL::convertContextTypeToString(static_cast<Crypto::SSL::ContextType>(7)));
    EXPECT_STREQ("SYSTEMPKI", Crypto::SSL::convertContextTypeToString(Crypto::SSL::SMART_DATA_ACCESS));
    EXPECT_TRUE(filter->isEncrypted());
    EXPECT_EQ(Communication::Raw::Stream::ModeBlocking, filter->getMode());
    // Creating the filter does not create an engine; that waits for the handshake, so getEngine is
    // empty until then.
    EXPECT_FALSE(filter->getEngine().is_valid());
}

} // namespace
