// The runtime's logon conversation against the loopback test server, read
// back byte for byte through the server's request log.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/transport/ClientCommunication.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceWriter.hpp"
#include "api/Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/Segment.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LogonPeer.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TraceCapture.hpp"
#include "tests/support/WirePeer.hpp"

namespace {

namespace P = Communication::Protocol;

using keldor::test::alloc;

constexpr const char* User = "LOGONUSER";
constexpr const char* Password = "Logon-Secret-7";

std::string clientId() {
    struct utsname host;
    ::uname(&host);
    return std::to_string(::getpid()) + "@" + host.nodename;
}

// What one logon call gave back.
struct Outcome {
    bool ok = false;
    KELDOR::Runtime::Error error;
    void* reply = nullptr;
    // The reply's first segment carries an error part.
    bool serverError() const {
        P::ReplyPacket packet(static_cast<P::RawPacket*>(reply));
        return !packet.GetFirstSegment().FindPart(P::PartKind_Error).isEmpty();
    }
};

class LogonConversationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        server.control("\"cmd\": \"add_user\", \"user\": \"" + std::string(User) + "\", \"password\": \"" +
                       Password + "\"");
    }
    void TearDown() override {
        for (void* b : buffers) alloc().deallocate(b);
    }

    KELDOR::SessionHandle open(const std::string& arguments = "") {
        std::string uri = "omra:remote://127.0.0.1:" + std::to_string(server.ports[0]) + "/KELDOR" + arguments;
        KELDOR::SessionHandle session;
        size_t packetsize = 0;
        KELDOR::ServerVersionInfo info;
        KELDOR::Runtime::Error error;
        EXPECT_TRUE(runtime.openSession(uri.c_str(), session, packetsize, info, nullptr, error, 5000))
            << error.errortext;
        return session;
    }

    // A request buffer of `capacity` bytes whose header says so.
    void* requestBuffer(size_t capacity) {
        void* b = alloc().allocate(capacity);
        buffers.push_back(b);
        P::RequestPacket(static_cast<P::RawPacket*>(b)).reset(static_cast<unsigned>(capacity));
        return b;
    }

    Outcome logon(const KELDOR::SessionHandle& session, const char* user, const char* password,
                  const char* replay = nullptr, size_t capacity = 65536, unsigned timeout = 5000,
                  std::string* cookie = nullptr, KELDOR::Runtime::TraceContext* trace = nullptr) {
        Outcome out;
        void* packet = requestBuffer(capacity);
        char cookieBuffer[32] = {};
        size_t cookieLength = 0;
        if (cookie != nullptr) {
            cookieLength = cookie->size();
            std::memcpy(cookieBuffer, cookie->data(), cookieLength);
        }
        out.ok = runtime.authenticate(session, user, std::strlen(user), KELDOR_StringEncodingType::Ascii, password,
                                      std::strlen(password), KELDOR_StringEncodingType::Ascii, cookieBuffer,
                                      cookieLength, sizeof cookieBuffer, packet, &out.reply, timeout, alloc(),
                                      trace, out.error, replay);
        if (out.ok && out.reply != packet) buffers.push_back(out.reply);
        return out;
    }

    // A Python expression over the requests the server logged, `reqs` being
    // their decoded forms in order; its value as compact JSON.
    std::string requests(const std::string& expression) {
        std::string log = server.control("\"cmd\": \"log\"");
        return keldor::test::wirePeer(
            "(lambda reqs: " + expression +
                ")([e['request'] for e in json.loads(data)['entries'] if e['type'] == 'request'])",
            std::vector<unsigned char>(log.begin(), log.end()));
    }
    // Session id, packet count, message type and part kinds of each request.
    std::string messages() {
        return requests("[[r['session_id'], r['packet_count'], s['message_type'], [p['kind'] for p in s['parts']]] "
                        "for r in reqs for s in r['segments']]");
    }
    // The options of the first part of `kind` in request `index`.
    std::string partOf(int index, int kind, const std::string& field) {
        return requests("[p['" + field + "'] for p in reqs[" + std::to_string(index) + "]['segments'][0]['parts'] " +
                        "if p['kind'] == " + std::to_string(kind) + "][0]");
    }

    keldor::test::LoopbackServer server{1};
    keldor::test::TestRuntime runtime;
    std::vector<void*> buffers;
};

// A one-round password logon: AUTHENTICATE (session id 0; client context,
// authentication) and CONNECT (empty client context, authentication,
// connect options, client id), both with packet count 0.
TEST_F(LogonConversationTest, PasswordLogonSendsTwoMessages) {
    KELDOR::SessionHandle session = open("?SESSIONVARIABLE:APPLICATION=logon-test&DISTRIBUTION=all");
    ASSERT_TRUE(session);
    Outcome out = logon(session, User, Password);
    ASSERT_TRUE(out.ok) << out.error.errortext;
    ASSERT_FALSE(out.serverError());
    P::ReplyPacket reply(static_cast<P::RawPacket*>(out.reply));
    EXPECT_NE(0u, reply.getSessionID());
    EXPECT_FALSE(reply.GetFirstSegment().FindPart(P::PartKind_ConnectOptions).isEmpty());

    EXPECT_EQ("[[0,0,65,[29,33]],[0,0,66,[29,33,42,35]]]", messages());
    EXPECT_EQ("[[1,29,\"" + std::string(KELDOR::BuildInfo::SIMPLE_VERSION) +
                  "\"],[2,29,\"KELDOR\"],[3,29,\"logon-test\"]]",
              partOf(0, 29, "options"));
    EXPECT_EQ("0", partOf(1, 29, "argument_count"));
    EXPECT_EQ("\"" + clientId() + "\"", partOf(1, 35, "text"));
    // The logon name leads every authentication payload.
    EXPECT_EQ("\"LOGONUSER\"", requests("reqs[0]['segments'][0]['parts'][1]['params'][0]"));
    EXPECT_EQ("\"LOGONUSER\"", requests("reqs[1]['segments'][0]['parts'][1]['params'][0]"));
    // The connect options in their order, the distribution pair after 10.
    EXPECT_EQ("[2,12,23,10,5,15,14,30,17,32,35]", requests("[o[0] for o in [p['options'] for p in "
                                                            "reqs[1]['segments'][0]['parts'] if p['kind'] == 42][0]]"));
    EXPECT_EQ("[[5,28,true],[15,3,3]]", requests("[o for o in [p['options'] for p in reqs[1]['segments'][0]['parts'] "
                                                 "if p['kind'] == 42][0] if o[0] in (5, 15)]"));

    const char* name = nullptr;
    size_t length = 0;
    KELDOR_StringEncodingType::Encoding encoding;
    runtime.getUserName(session, name, length, encoding);
    EXPECT_EQ(std::string(User), std::string(name, length));
}

// Without the application argument the program's name is sent; a replay
// context text travels in its own part between the other two.
TEST_F(LogonConversationTest, ReplayContextAndProgramName) {
    KELDOR::SessionHandle session = open();
    ASSERT_TRUE(session);
    Outcome out = logon(session, User, Password, "txn-info-1");
    ASSERT_TRUE(out.ok) << out.error.errortext;
    EXPECT_EQ("[[0,0,65,[29,72,33]],[0,0,66,[29,33,42,35]]]", messages());
    EXPECT_EQ("[[[2,29,\"txn-info-1\"]]]", partOf(0, 72, "rows"));
    EXPECT_EQ("\"keldorimpl_logon_test\"",
              requests("reqs[0]['segments'][0]['parts'][0]['options'][2][2].rsplit('/', 1)[-1]"));
}

// A request buffer too small for the message grows instead of being
// written past: the whole replay text arrives.
TEST_F(LogonConversationTest, SmallRequestBufferGrows) {
    KELDOR::SessionHandle session = open();
    ASSERT_TRUE(session);
    std::string text(3000, 'r');
    Outcome out = logon(session, User, Password, text.c_str(), 256);
    ASSERT_TRUE(out.ok) << out.error.errortext;
    EXPECT_FALSE(out.serverError());
    EXPECT_EQ("3000", requests("len(reqs[0]['segments'][0]['parts'][1]['rows'][0][0][2])"));
}

// Name and password in UCS-2: the name reaches the server in CESU-8, the
// password becomes UTF-8 for the proof, so the logon succeeds.
TEST_F(LogonConversationTest, WideNameAndPassword) {
    server.control("\"cmd\": \"add_user\", \"user\": \"M\\u00dcLLER\", \"password\": \"P\\u00e4ss-\\u20ac1\"");
    const std::u16string name = u"M\u00dcLLER";
    const std::u16string password = u"P\u00e4ss-\u20ac1";
    KELDOR::SessionHandle session = open();
    ASSERT_TRUE(session);
    void* packet = requestBuffer(65536);
    void* reply = nullptr;
    KELDOR::Runtime::Error error;
    ASSERT_TRUE(runtime.authenticate(session, reinterpret_cast<const char*>(name.data()), name.size() * 2,
                                     KELDOR_StringEncodingType::UCS2LE,
                                     reinterpret_cast<const char*>(password.data()), password.size() * 2,
                                     KELDOR_StringEncodingType::UCS2LE, nullptr, 0, 0, packet, &reply, 5000, alloc(),
                                     nullptr, error, nullptr))
        << error.errortext;
    if (reply != packet) buffers.push_back(reply);
    P::ReplyPacket connected(static_cast<P::RawPacket*>(reply));
    EXPECT_TRUE(connected.GetFirstSegment().FindPart(P::PartKind_Error).isEmpty());
    EXPECT_EQ(R"("M\u00dcLLER")", requests("reqs[0]['segments'][0]['parts'][1]['params'][0]"));
}

// Refusals of the server come back as a reply with its error, not as a
// failure: no method in common at AUTHENTICATE (no CONNECT follows), a
// wrong password or an unknown user at CONNECT.
TEST_F(LogonConversationTest, ServerRefusalIsTheCallersToRead) {
    struct Case {
        const char* methods;
        const char* user;
        const char* password;
        const char* messages;
    };
    const Case cases[] = {
        {"[\"SessionCookie\"]", User, Password, "[[0,0,65,[29,33]]]"},
        {"[\"SCRAMSHA256\", \"SCRAMMD5\"]", User, "wrong-password", "[[0,0,65,[29,33]],[0,0,66,[29,33,42,35]]]"},
        {"[\"SCRAMSHA256\", \"SCRAMMD5\"]", "NOBODY", "x", "[[0,0,65,[29,33]],[0,0,66,[29,33,42,35]]]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.methods) + c.user + c.password);
        server.control("\"cmd\": \"set\", \"methods\": " + std::string(c.methods));
        server.control("\"cmd\": \"clear_log\"");
        KELDOR::SessionHandle session = open();
        ASSERT_TRUE(session);
        Outcome out = logon(session, c.user, c.password);
        ASSERT_TRUE(out.ok) << out.error.errortext;
        EXPECT_TRUE(out.serverError());
        EXPECT_EQ(c.messages, messages());
    }
}

// A server whose final proof does not check out has not shown that it
// knows the user's verifier: the logon fails with the method's text.
TEST_F(LogonConversationTest, WrongServerProofFailsTheLogon) {
    server.control("\"cmd\": \"set\", \"wrong_server_proof\": true");
    KELDOR::SessionHandle session = open();
    ASSERT_TRUE(session);
    keldor::test::TestController controller(runtime);
    keldor::test::TraceCapture trace(runtime);
    trace.start("p");
    Outcome out = logon(session, User, Password, nullptr, 65536, 5000, nullptr, &controller);
    const std::string traced = trace.stop();
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(-1, out.error.errorcode);
    EXPECT_NE('\0', out.error.errortext[0]);
    EXPECT_EQ("[[0,0,65,[29,33]],[0,0,66,[29,33,42,35]]]", messages());
    // The packet trace shows the exchanges and why the logon failed.
    EXPECT_NE(std::string::npos, traced.find("WARNING : error evaluating CONNECT reply (error=")) << traced;
    EXPECT_NE(std::string::npos, traced.find("MESSAGE TYPE: CONNECT")) << traced;
}

// A session cookie logs on with the cookie followed by the client id as
// its verifier; no password is converted or sent.
TEST_F(LogonConversationTest, CookieLogon) {
    const std::string cookie = "0123456789abcdef0123456789abcdef";
    struct utsname host;
    ::uname(&host);
    server.control("\"cmd\": \"register_cookie\", \"user\": \"" + std::string(User) + "\", \"cookie\": \"" + cookie +
                   "\", \"host\": \"" + host.nodename + "\", \"pid\": " + std::to_string(::getpid()));
    KELDOR::SessionHandle session = open();
    ASSERT_TRUE(session);
    std::string given = cookie;
    Outcome out = logon(session, User, "\xff not even text", nullptr, 65536, 5000, &given);
    ASSERT_TRUE(out.ok) << out.error.errortext;
    EXPECT_FALSE(out.serverError());
    EXPECT_EQ("[\"LOGONUSER\",\"SessionCookie\",\"" + cookie + clientId() + "\"]",
              requests("reqs[0]['segments'][0]['parts'][1]['params']"));
}

// The budget covers the whole conversation: a server slower than it
// fails the logon with a timeout; -1 means no budget at all.
TEST_F(LogonConversationTest, TimeBudget) {
    server.fault("delay", "\"seconds\": 1");
    KELDOR::SessionHandle slow = open();
    ASSERT_TRUE(slow);
    Outcome late = logon(slow, User, Password, nullptr, 65536, 200);
    EXPECT_FALSE(late.ok);
    // The channel's own receive timeout (89009) may strike first; the
    // physical connection reports both as a connect timeout.
    EXPECT_TRUE(late.error.errorcode == 200109 || late.error.errorcode == 89009) << late.error.errortext;

    server.control("\"cmd\": \"clear_faults\"");
    KELDOR::SessionHandle unlimited = open();
    ASSERT_TRUE(unlimited);
    Outcome out = logon(unlimited, User, Password, nullptr, 65536, 0xFFFFFFFFu);
    EXPECT_TRUE(out.ok) << out.error.errortext;
}

// Every allocation of the conversation failing in turn, those of the
// logon methods and their payloads in every round included: the logon
// succeeds, or fails as the shortage (1000002) it met, never as a payload
// the client could not read.
TEST_F(LogonConversationTest, ShortageInAnyRoundIsReportedAsTheShortage) {
    keldor::test::FaultAllocator memory;
    std::string reported;
    const size_t points = keldor::test::sweepAllocationFailures(memory, [&] {
        KELDOR::SessionHandle session = open();
        if (!session) return;
        void* packet = requestBuffer(65536);
        void* reply = nullptr;
        KELDOR::Runtime::Error error;
        char cookie[32] = {};
        const bool ok = runtime.authenticate(session, User, std::strlen(User), KELDOR_StringEncodingType::Ascii,
                                             Password, std::strlen(Password), KELDOR_StringEncodingType::Ascii, cookie,
                                             0, sizeof cookie, packet, &reply, 5000, memory, nullptr, error, nullptr);
        if (ok && reply != packet) memory.deallocate(reply);
        if (memory.failureHit() && !ok && error.errorcode != 1000002)
            reported += std::to_string(error.errorcode) + " " + error.errortext + "\n";
        if (!memory.failureHit()) {
            EXPECT_TRUE(ok) << error.errortext;
        }
    });
    EXPECT_GT(points, 10u);
    EXPECT_EQ("", reported);
}

// Failures of the conversation itself are definite errors.
TEST_F(LogonConversationTest, DefiniteErrors) {
    Outcome none = logon(KELDOR::SessionHandle(), User, Password);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(200102, none.error.errorcode);

    // Damaged replies are protocol errors that say what failed, never
    // empty ones: a reply that does not parse, and an AUTHENTICATE payload
    // whose argument count is damaged, which the method refuses without a
    // text of its own.
    struct Case {
        const char* what;
        const char* action;
        const char* fields;
        int code;
    };
    const Case cases[] = {
        {"reply that does not parse", "bad_length", "\"field\": \"part\"", 200104},
        {"payload refused without a text", "corrupt_part",
         "\"message_type\": 65, \"kind\": 33, \"offset\": 0, \"hex\": \"0000\"", 200106},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        server.control("\"cmd\": \"clear_faults\"");
        server.fault(k.action, k.fields);
        KELDOR::SessionHandle session = open();
        ASSERT_TRUE(session);
        Outcome damaged = logon(session, User, Password);
        EXPECT_FALSE(damaged.ok);
        EXPECT_EQ(k.code, damaged.error.errorcode) << damaged.error.errortext;
        EXPECT_NE('\0', damaged.error.errortext[0]);
    }
}

// A session whose other end is the test server's logon acceptor itself,
// for the ticket methods the loopback server does not offer: each request's
// authentication payload goes to the acceptor, its answer comes back in a
// reply of one authentication part (or an error part when it refuses).
class PeerSession : public KELDOR::ClientCommunication {
public:
    PeerSession(KELDOR::Runtime& runtime, keldor::test::LogonPeer& peer)
        : ClientCommunication(runtime, alloc()), m_uri("omra:remote://peer:1/KELDOR", alloc()), m_peer(peer) {}

    void getRemoteAddress(ubxc::basic_string<char>& address) override { address.clear(); }
    void getVersionInfo(KELDOR::ServerVersionInfo&) override {}
    void open(unsigned int) override {}
    void close() override {}
    void request(void** buffers, size_t* sizes, size_t, unsigned int, int64_t& sendtime) override {
        std::vector<unsigned char> bytes(static_cast<unsigned char*>(buffers[0]),
                                         static_cast<unsigned char*>(buffers[0]) + sizes[0]);
        P::RequestPacket request(reinterpret_cast<P::RawPacket*>(bytes.data()));
        P::RequestSegment segment = request.getFirstSegment();
        P::Part part = segment.FindPart(P::PartKind_Authentication);
        keldor::test::Bytes payload(part.getReadData(), part.getReadData() + part.getBufferLength());
        keldor::test::Bytes answer;
        const bool accepted = segment.getMessageType() == P::MessageType_Authenticate
                                  ? m_peer.authenticate(payload, answer)
                                  : m_peer.connect(payload, answer);
        m_reply.assign(4096, 0);
        P::ReplyPacket reply(reinterpret_cast<P::RawPacket*>(m_reply.data()), static_cast<unsigned>(m_reply.size()));
        reply.Init(77, 0);
        P::ReplySegment out = reply.AddSegment(false);
        if (accepted) {
            P::Part authentication = out.addPart(P::PartKind_Authentication);
            authentication.AddArgument(answer.data(), static_cast<int>(answer.size()));
            out.ClosePart(authentication);
        } else {
            out.addErrorPart(10, 0, 7, P::ErrorLevel_Error, "28000", "refused");
        }
        m_reply.resize(32 + reply.getVarpartLength());
        sendtime = 0;
    }
    void receive(void** buffer, size_t buffersize, size_t& receivedbytes, unsigned int, int64_t& receivetime,
                 ubxc::allocator& allocator) override {
        if (m_reply.size() > buffersize) *buffer = allocator.allocate(m_reply.size());
        std::memcpy(*buffer, m_reply.data(), m_reply.size());
        receivedbytes = m_reply.size();
        receivetime = 0;
    }
    const KELDOR::ConnectionURI& getConnectionURI() const override { return m_uri; }
    void abort() override {}
    void breakChannel() override {}

private:
    KELDOR::ConnectionURI m_uri;
    keldor::test::LogonPeer& m_peer;
    std::vector<unsigned char> m_reply;
};

// A ticket logon whose server issues a session cookie: the cookie goes
// into the caller's buffer only when it has room for all 32 bytes, and the
// session's user becomes the one the ticket stands for.
TEST(TicketLogonTest, IssuedCookieNeedsRoomForIt) {
    keldor::test::TestRuntime runtime;
    for (size_t capacity : {size_t(32), size_t(16)}) {
        SCOPED_TRACE(capacity);
        keldor::test::LogonPeer peer;
        peer.addTicket("<saml-assertion/>", "SAMLUSER");
        peer.startConversation("SAML,JWT,QEVLogon");
        KELDOR::SessionHandle session;
        new (session, alloc()) PeerSession(runtime, peer);

        std::vector<unsigned char> packet(65536);
        P::RequestPacket(reinterpret_cast<P::RawPacket*>(packet.data())).reset(static_cast<unsigned>(packet.size()));
        char cookie[64];
        std::memset(cookie, 'z', sizeof cookie);
        void* reply = nullptr;
        KELDOR::Runtime::Error error;
        const char* ticket = "<saml-assertion/>";
        ASSERT_TRUE(runtime.authenticate(session, "", 0, KELDOR_StringEncodingType::Ascii, ticket, std::strlen(ticket),
                                         KELDOR_StringEncodingType::Ascii, cookie, 0, capacity, packet.data(), &reply,
                                         5000, alloc(), nullptr, error, nullptr))
            << error.errortext;
        P::ReplyPacket connected(static_cast<P::RawPacket*>(reply));
        EXPECT_TRUE(connected.GetFirstSegment().FindPart(P::PartKind_Error).isEmpty());
        if (reply != packet.data()) alloc().deallocate(reply);

        const std::string written(cookie, 32);
        if (capacity >= 32) EXPECT_EQ(std::string::npos, written.find('z')) << written;
        else EXPECT_EQ(std::string(32, 'z'), written);
        EXPECT_EQ(std::string(32, 'z'), std::string(cookie + 32, 32));
        const char* name = nullptr;
        size_t length = 0;
        KELDOR_StringEncodingType::Encoding encoding;
        runtime.getUserName(session, name, length, encoding);
        EXPECT_EQ("SAMLUSER", std::string(name, length));
        EXPECT_EQ(KELDOR_StringEncodingType::CESU8, encoding);
    }
}

}  // namespace
