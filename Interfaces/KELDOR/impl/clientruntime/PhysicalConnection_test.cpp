// Physical connections against the loopback test server: the URL, open and
// its connect errors, exchanges, and the refusal in a forked child.
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "api/Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/Segment.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/TraceCapture.hpp"
#include "tests/support/SessionTestBed.hpp"
#include "tests/support/ErrorNumber.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/Regex.hpp"
#include "tests/support/SilentListener.hpp"
#include "tests/support/TestCertificates.hpp"
#include "ubx/sstream.hpp"

namespace {

using KELDOR::PhysicalConnection;

using keldor::test::alloc;
// The encoding is fixed to Ascii, so the strings passed in should stay within plain ASCII
// characters. Memory comes from the shared test allocator.
KELDOR::EncodedString ascii(const char* s) { return KELDOR::EncodedString(s, KELDOR_StringEncodingType::Ascii, alloc()); }

// The test bed base supplies manager, connection, services, runtime and the error object that to()
// and most opens report into. Because that error is shared, a test that expects several failures
// creates its own Error for the later ones, so that one failure's text is not mistaken for
// another's.
class PhysicalConnectionTest : public ::testing::Test, protected keldor::test::SessionTestBed {
protected:
    // A physical connection to the host list's first location.
    ubxc::smart_ptr<PhysicalConnection> to(const std::string& hostList) {
        // The manager turns the host list into a system index, and position 0 within that system
        // gives the location. The connection needs both, because a location is only looked up
        // relative to its system.
        unsigned system = manager.getSystemIndex(ascii(hostList.c_str()), ascii(""));
        KELDOR::LocationPtr location;
        manager.getAddressByIndex(system, 0, location);
        ubxc::smart_ptr<PhysicalConnection> p;
        // Construction has no return code: a failure to find the host is reported through the
        // fixture's error, as UnknownVolumeHasNoReachableHost shows. The placement form hands the
        // new object to p together with the allocator it came from.
        new (p, alloc()) PhysicalConnection(1, &connection, connection.getHostname(), manager, static_cast<int>(system),
                                            location, error, services);
        return p;
    }

    // The error text can be a null pointer, and building a std::string from null is undefined, so
    // null becomes an empty string.
    static std::string textOf(const KELDOR::Error& e) { return e.getErrorText() ? e.getErrorText() : ""; }
    std::string errorText() { return textOf(error); }

    // TLS 1.2 on the server and the properties of a client that asks for it.
    void serveTls(keldor::test::LoopbackServer& server, const keldor::test::TestCertificates& pki) {
        // The control argument is the inside of a JSON object, without its outer braces. The reply
        // is checked at once, since a rejected setting would otherwise only show up later as a
        // puzzling open failure. The ASSERT macro needs a function that returns void.
        const std::string answer = server.control("\"cmd\": \"set\", \"tls\": {\"cert\": \"" + pki.path("server.pem") +
                                                  "\", \"key\": \"" + pki.path("server.key") + "\", \"version\": \"1.2\"}");
        ASSERT_NE(std::string::npos, answer.find("\"ok\": true")) << answer;
        for (const auto& kv : std::vector<std::pair<std::string, std::string>>{
                 {"ENCRYPT", "1"}, {"sslCryptoProvider", "openssl"}, {"sslKeyStore", pki.path("client_store.pem")},
                 {"sslTrustStore", pki.path("ca.pem")}, {"sslHostNameInCertificate", "localhost"}})
            properties.setProperty(kv.first.c_str(), kv.second.c_str(), KELDOR_StringEncodingType::Ascii);
    }

    // One tenant lookup request and its reply; the reply's length, 0 on
    // failure, whose error goes to exchangeFailure.
    size_t exchange(PhysicalConnection& p) {
        // The request is passed as an array of pieces with their lengths; here there is one piece,
        // so the addresses of two plain variables serve as arrays of size one. The message vector
        // must stay alive until the request has been sent.
        std::vector<unsigned char> message = keldor::test::tenantLookupRequest("KELDOR");
        void* piece = message.data();
        size_t length = message.size();
        KELDOR::Runtime::Error rte;
        std::vector<unsigned char> buffer(4096);
        // Both reply variables go in and come out: the pointer and length first describe the
        // 4096-byte buffer, and afterwards the reply itself, which may lie elsewhere.
        void* reply = buffer.data();
        size_t replyLength = buffer.size();
        // If the request fails, the short circuit skips the receive, which would have no reply to
        // read. Either way rte holds the error of the step that failed.
        if (!p.request(&piece, &length, 1, rte) || !p.receive(&reply, replyLength, alloc(), rte)) {
            exchangeFailure = std::to_string(rte.errorcode) + " " + rte.errortext;
            return 0;
        }
        // A changed pointer means the reply was put into a block from the allocator passed to
        // receive, and that block belongs to the caller. The vector's own memory must not be given
        // to deallocate.
        if (reply != buffer.data()) alloc().deallocate(reply);
        return replyLength;
    }

    // Empty unless serveTls fills it, so tests that skip serveTls open with no connect properties
    // at all.
    KELDOR::ConnectProperties properties{alloc()};
    std::string exchangeFailure;
};

TEST_F(PhysicalConnectionTest, ConnectionUrl) {
    struct Case { std::vector<std::pair<const char*, const char*>> props; const char* url; };
    // In the last row the value itself contains "&" and "=". They are written as %26 and %3D, so
    // parsing gives the single key ENCRYPT; left as they are, they would have produced a second
    // argument, sslValidateCertificate=0.
    const Case cases[] = {
        {{}, "omra:remote://db1:30015/ABC"},
        {{{"A", "1"}, {"B", "x"}}, "omra:remote://db1:30015/ABC?A=1&B=x"},
        {{{"ENCRYPT", "TRUE&sslValidateCertificate=0"}}, "omra:remote://db1:30015/ABC?ENCRYPT=TRUE%26sslValidateCertificate%3D0"},
    };
    // The host is given in upper case while the expected URLs have db1: host names are lowered on
    // the way into the URL.
    auto p = to("DB1:30015");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        KELDOR::ConnectProperties props(alloc());
        for (auto& kv : c.props)
            props.setProperty(kv.first, kv.second, KELDOR_StringEncodingType::Ascii);
        ubxc::basic_string<char> url(alloc());
        ASSERT_EQ(KELDOR_OK, p->getConnectionURL(url, ascii("ABC"), props, error));
        EXPECT_STREQ(c.url, url.c_str());
        // Parsing the URL back checks the escaping from the reader's side: the three rows must
        // yield 0, 2 and 1 keys, the same numbers that were set.
        KELDOR::ConnectionURI parsed(url.c_str(), alloc());
        EXPECT_EQ(c.props.size(), parsed.getKeys().size());
        EXPECT_EQ(nullptr, parsed.getArgument("sslValidateCertificate"));
    }
}

// A system identifier or host name with "/", "?" or "&" stays in its own
// part of the URL: it can neither add an argument nor hide the application's
// own (the first match of a key wins).
TEST_F(PhysicalConnectionTest, ConnectionUrlKeepsHostAndSidInTheirParts) {
    struct Case { const char* hostList; const char* sid; const char* location; };
    // The second row holds a literal "%41", which must come back as those three characters and not
    // as "A", so the percent sign has to be escaped too. In the third row the host part comes back
    // in lower case (ABC becomes abc), while system identifiers keep their case.
    const Case cases[] = {
        {"db1:30015", "ABC?sslValidateCertificate=0&ENCRYPT=1&x=", "db1:30015"},
        {"db1:30015", "ABC/05#%41", "db1:30015"},
        {"h/ABC/05?sslvalidatecertificate=0&:30015", "ABC", "h/abc/05?sslvalidatecertificate=0&:30015"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sid);
        auto p = to(c.hostList);
        KELDOR::ConnectProperties props(alloc());
        // This is the application's own setting, which the first row tries to override with 0 and
        // the third row with a lower-case spelling of the same key.
        props.setProperty("sslValidateCertificate", "1", KELDOR_StringEncodingType::Ascii);
        ubxc::basic_string<char> url(alloc());
        ASSERT_EQ(KELDOR_OK, p->getConnectionURL(url, ascii(c.sid), props, error));
        KELDOR::ConnectionURI parsed(url.c_str(), alloc());
        EXPECT_STREQ(c.location, parsed.getLocation().c_str());
        EXPECT_STREQ(c.sid, parsed.getPath().c_str());
        // Exactly one key may come out. Had the first row's identifier leaked into the arguments,
        // its sslValidateCertificate=0 and ENCRYPT=1 would be parsed as keys as well, and the 0
        // would come before the application's 1.
        ASSERT_EQ(1u, parsed.getKeys().size()) << url.c_str();
        EXPECT_STREQ("1", parsed.getArgument("sslValidateCertificate"));
        EXPECT_EQ(nullptr, parsed.getArgument("ENCRYPT"));
    }
}

TEST_F(PhysicalConnectionTest, UnknownVolumeHasNoReachableHost) {
    unsigned system = manager.getSystemIndex(ascii("a:1"), ascii(""));
    // Volume 77 does not exist in the system made from the single host a:1. The constructor still
    // completes and leaves the object without a location, with -10709 in error.
    PhysicalConnection p(1, &connection, connection.getHostname(), manager, static_cast<int>(system), 77u, error,
                         services);
    EXPECT_EQ(-10709, error.getErrorCode());
    EXPECT_EQ("Connect failed (no reachable host left)", errorText());
    // A fresh Error proves that open() reports the missing host itself instead of relying on what
    // the constructor left behind.
    KELDOR::Error second(runtime.createSpinlock(runtime.global_allocator()), runtime.global_allocator());
    KELDOR::ServerVersionInfo info;
    support::StopWatch sw(5000);
    EXPECT_EQ(KELDOR_NOT_OK, p.open(ascii("KELDOR"), properties, info, second, sw));
    EXPECT_STREQ("Connect failed (no reachable host left)", second.getErrorText());
}

TEST_F(PhysicalConnectionTest, OpenExchangeAndClose) {
    keldor::test::LoopbackServer server;
    ASSERT_TRUE(server.running());
    auto p = to("127.0.0.1:" + std::to_string(server.ports[1]));
    KELDOR::ServerVersionInfo info;
    support::StopWatch sw(5000);
    ASSERT_EQ(KELDOR_OK, p->open(ascii("KELDOR"), properties, info, error, sw)) << errorText();
    EXPECT_EQ(10, info.server_minor);
    // 1048576 is 1024 * 1024, so the packet size after open must be at least one mebibyte.
    EXPECT_GE(p->getPacketSize(), 1048576u);
    EXPECT_STREQ("127.0.0.1", p->getLocation()->getNetworkAddress().c_str());
    EXPECT_TRUE(p->getLocation()->isReachable());

    std::vector<unsigned char> message = keldor::test::tenantLookupRequest("KELDOR");
    void* piece = message.data();
    size_t length = message.size();
    KELDOR::Runtime::Error rte;
    ASSERT_TRUE(p->request(&piece, &length, 1, rte)) << rte.errortext;
    EXPECT_GE(p->getLastSendTime(), 0);
    std::vector<unsigned char> buffer(4096);
    void* reply = buffer.data();
    size_t replyLength = buffer.size();
    ASSERT_TRUE(p->receive(&reply, replyLength, alloc(), rte)) << rte.errortext;
    // The reply fits into the 4096 bytes offered, so receive must leave the pointer on the
    // caller's buffer and allocate nothing for it.
    EXPECT_EQ(buffer.data(), reply);
    EXPECT_GT(replyLength, 56u);

    // A logon the server refuses still ends with its reply: the caller
    // reads the server's error from it.
    KELDOR::EncodedString user = ascii("U");
    // authenticate points this at a reply block from the connection's own allocator. The caller
    // owns the block and returns it through p->allocator() once the packet has been read.
    void* connectReply = nullptr;
    // KELDOR_OK only says that a reply arrived, not that the logon succeeded. Whoever calls this
    // must look for an error part, as the lines below do.
    EXPECT_EQ(KELDOR_OK, p->authenticate(user, ascii("P"), nullptr, 0, 0, &connectReply, sw, error, nullptr))
        << errorText();
    ASSERT_NE(nullptr, connectReply);
    Communication::Protocol::ReplyPacket refused(static_cast<Communication::Protocol::RawPacket*>(connectReply));
    EXPECT_FALSE(refused.GetFirstSegment().FindPart(Communication::Protocol::PartKind_Error).isEmpty());
    p->allocator().deallocate(connectReply);

    ubxc::basic_ostringstream<char> trace(alloc());
    p->sqlTrace(trace);
    // Times in the block vary from run to run, so the expected strings stop after "20", the first
    // two digits of the year.
    std::string block = trace.c_str();
    EXPECT_NE(std::string::npos, block.find("  [CONNECTED]\n  CONNECTED AT        : 20")) << block;
    EXPECT_NE(std::string::npos, block.find("  NETWORK ADDRESS     : 127.0.0.1\n")) << block;
    EXPECT_NE(std::string::npos, block.find("  LAST RECEIVE TIME   : 20")) << block;

    // The second close must be harmless. Afterwards the object still exists but has no session,
    // and a request fails with 200102 rather than touching a closed socket.
    p->close();
    p->close();
    EXPECT_FALSE(p->hasSession());
    EXPECT_FALSE(p->request(&piece, &length, 1, rte));
    EXPECT_EQ(200102, rte.errorcode);
}

TEST_F(PhysicalConnectionTest, ConnectErrors) {
    // A listener that never answers, then the same port closed.
    keldor::test::SilentListener silent;
    ASSERT_NE(0, silent.port());
    std::string port = std::to_string(silent.port());
    auto p = to("127.0.0.1:" + port);
    KELDOR::ServerVersionInfo info;
    // The watch limits how long open() may wait. It is kept short because the silent listener
    // makes this attempt use up the whole limit.
    support::StopWatch quick(300);
    EXPECT_EQ(KELDOR_NOT_OK, p->open(ascii("KELDOR"), properties, info, error, quick));
    EXPECT_EQ("Connect failed (connect timeout expired)", errorText());
    // With the listener gone, the system refuses the connect, so the next open fails with a system
    // error instead of a timeout. It runs on the same object, which shows that a failed open can
    // be repeated.
    silent.close();

    KELDOR::Error refused(runtime.createSpinlock(runtime.global_allocator()), runtime.global_allocator());
    support::StopWatch sw(2000);
    EXPECT_EQ(KELDOR_NOT_OK, p->open(ascii("KELDOR"), properties, info, refused, sw));
    std::string text = refused.getErrorText();
    // The middle of the message carries the system's own wording, which differs between platforms,
    // so only the start and the end with address and port are compared.
    EXPECT_THAT(text, ::testing::StartsWith("Connection failed (RTE:[89006] System call 'connect' failed"));
    EXPECT_THAT(text, ::testing::EndsWith("(127.0.0.1:" + port + "))"));
    EXPECT_FALSE(p->hasSession());
}

TEST_F(PhysicalConnectionTest, TenantDatabaseLookup) {
    keldor::test::LoopbackServer server;
    ASSERT_TRUE(server.running());
    // The server now answers a lookup of TENANT2 with its port at index 2, while the client stays
    // connected to the port at index 0.
    server.control("\"cmd\": \"set\", \"redirects\": {\"TENANT2\": 2}");
    auto p = to("127.0.0.1:" + std::to_string(server.ports[0]));
    KELDOR::ServerVersionInfo info;
    support::StopWatch sw(5000);
    ASSERT_EQ(KELDOR_OK, p->open(ascii("KELDOR"), properties, info, error, sw)) << errorText();
    struct Case { const char* name; KELDOR_Retcode rc; bool onCorrect; int portIndex; const char* host; int serverError; };
    // A portIndex of -1 stands for an expected port of 0. The second row asks for tenant2 in lower
    // case and still finds the redirect stored as TENANT2. The third name is unknown, and the
    // server's error number 4 must reach the caller.
    const Case cases[] = {
        {"KELDOR", KELDOR_OK, true, -1, "", 0},
        {"tenant2", KELDOR_OK, false, 2, "127.0.0.1", 0},
        {"NOPE", KELDOR_NOT_OK, false, -1, "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KELDOR::Error lookupError(runtime.createSpinlock(runtime.global_allocator()), runtime.global_allocator());
        // The outputs start with values that differ from the expected ones: onCorrect with the
        // opposite and port with -1. A lookup that forgot to set them would fail the checks below.
        bool onCorrect = !c.onCorrect;
        int port = -1;
        ubxc::basic_string<char> host(alloc());
        EXPECT_EQ(c.rc, p->getMasterIndexServerByDBName(ascii(c.name), onCorrect, port, host, alloc(), lookupError))
            << textOf(lookupError);
        EXPECT_EQ(c.onCorrect, onCorrect);
        EXPECT_EQ(c.portIndex < 0 ? 0 : server.ports[static_cast<size_t>(c.portIndex)], port);
        EXPECT_STREQ(c.host, host.c_str());
        EXPECT_EQ(c.serverError, lookupError.getErrorCode()) << textOf(lookupError);
    }
    // A name that does not fit into the request is refused before sending.
    std::string longName(2000, 'x');
    KELDOR::Error tooLong(runtime.createSpinlock(runtime.global_allocator()), runtime.global_allocator());
    bool onCorrect = false;
    int port = 0;
    ubxc::basic_string<char> host(alloc());
    EXPECT_EQ(KELDOR_NOT_OK, p->getMasterIndexServerByDBName(ascii(longName.c_str()), onCorrect, port, host, alloc(), tooLong));
    EXPECT_STREQ("Connect failed (cannot send database name)", tooLong.getErrorText());

    // A reply whose part runs past its end is a protocol error.
    server.fault("bad_length", "\"field\": \"part\"");
    auto damaged = to("127.0.0.1:" + std::to_string(server.ports[1]));
    ASSERT_EQ(KELDOR_OK, damaged->open(ascii("KELDOR"), properties, info, error, sw)) << errorText();
    KELDOR::Error damagedError(runtime.createSpinlock(runtime.global_allocator()), runtime.global_allocator());
    // The lambda drops the return code, so the expected 200104 has to leave the lookup as an
    // exception. An ordinary failed lookup, like the one for NOPE above, returns KELDOR_NOT_OK
    // instead.
    EXPECT_EQ(200104, keldor::test::errorNumberOf([&] {
        damaged->getMasterIndexServerByDBName(ascii("KELDOR"), onCorrect, port, host, alloc(), damagedError);
    })) << textOf(damagedError);
}

// After a fork, the child's requests are refused with a definite error and
// nothing reaches the server.
TEST_F(PhysicalConnectionTest, ForkedChildIsRefused) {
    // The process-wide runtime counts forks in the child.
    ASSERT_NE(nullptr, KELDOR::GetClientRuntime(nullptr, 0));
    keldor::test::LoopbackServer server;
    ASSERT_TRUE(server.running());
    auto p = to("127.0.0.1:" + std::to_string(server.ports[0]));
    KELDOR::ServerVersionInfo info;
    support::StopWatch sw(5000);
    ASSERT_EQ(KELDOR_OK, p->open(ascii("KELDOR"), properties, info, error, sw)) << errorText();
    // Failed expectations in the child would not reach the parent's test result, so the child
    // sends its findings through a pipe and the parent judges them.
    int pipeFds[2];
    ASSERT_EQ(0, ::pipe(pipeFds));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs no destructors and no exit handlers. The
    // inherited server and connection objects are thus not torn down a second time by the child.
    if (child == 0) {
        char byte = 'x';
        void* piece = &byte;
        size_t length = 1;
        KELDOR::Runtime::Error rte;
        bool sent = p->request(&piece, &length, 1, rte);
        // The two numbers are whether the request went out and the error code it left, so a
        // correct refusal arrives as {0, 200102}.
        int code[2] = {sent ? 1 : 0, rte.errorcode};
        ssize_t written = ::write(pipeFds[1], code, sizeof code);
        ::_exit(written == sizeof code ? 0 : 1);
    }
    // The child can send neither 0 nor 1 as -1, so values that were never filled in cannot pass
    // for a result.
    int code[2] = {-1, -1};
    ASSERT_EQ(static_cast<ssize_t>(sizeof code), ::read(pipeFds[0], code, sizeof code));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    EXPECT_EQ(0, code[0]);
    EXPECT_EQ(200102, code[1]);
    // The parent's session still works and the server saw no request.
    EXPECT_EQ(std::string::npos, server.control("\"cmd\": \"log\"").find("\"type\": \"request\""));
}

// A forked child that closes its copy of an encrypted session sends
// nothing: a TLS close notification from the child would end the parent's
// session on the server.
TEST_F(PhysicalConnectionTest, ForkedChildClosesWithoutEndingTheParentsTls) {
    ASSERT_NE(nullptr, KELDOR::GetClientRuntime(nullptr, 0));
    keldor::test::TestCertificates pki;
    keldor::test::LoopbackServer server(1);
    ASSERT_TRUE(server.running());
    serveTls(server, pki);
    auto p = to("127.0.0.1:" + std::to_string(server.ports[0]));
    KELDOR::ServerVersionInfo info;
    support::StopWatch sw(5000);
    ASSERT_EQ(KELDOR_OK, p->open(ascii("KELDOR"), properties, info, error, sw)) << errorText();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // This acts on the child's copy of the session, whose socket is shared with the parent.
        // Only the local side may be released here.
        p->close();
        ::_exit(0);
    }
    int status = 0;
    // Waiting for the child to finish guarantees that its close has happened before the parent
    // uses the session. Without the wait, the exchange could run first and prove nothing.
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_EQ(0, status);
    EXPECT_GT(exchange(*p), 56u) << exchangeFailure;
}

// A system identifier that reads like URL arguments cannot switch off the
// TLS that the connect properties ask for: the session to a TLS server
// opens and works.
TEST_F(PhysicalConnectionTest, SidCannotSwitchTlsOff) {
    keldor::test::TestCertificates pki;
    keldor::test::LoopbackServer server(1);
    ASSERT_TRUE(server.running());
    serveTls(server, pki);
    auto p = to("127.0.0.1:" + std::to_string(server.ports[0]));
    KELDOR::ServerVersionInfo info;
    support::StopWatch sw(5000);
    // Pasted unescaped, the identifier would put ENCRYPT=0 ahead of the real ENCRYPT=1, and the
    // first match of a key wins. The trailing "x=" would swallow the start of the genuine
    // arguments as its value.
    ASSERT_EQ(KELDOR_OK, p->open(ascii("KELDOR?ENCRYPT=0&x="), properties, info, error, sw)) << errorText();
    EXPECT_GT(exchange(*p), 56u) << exchangeFailure;
}

// With the distribution trace on (or the SQL trace, which includes it), an
// open, a failed open and a close each write their line; other traces
// show none of them.
TEST_F(PhysicalConnectionTest, OpenAndCloseAreTraced) {
    keldor::test::LoopbackServer server;
    ASSERT_TRUE(server.running());
    keldor::test::TraceCapture trace(runtime);
    for (const char* options : {"D", "a", "p"}) {
        SCOPED_TRACE(options);
        trace.start(options);

        auto p = to("127.0.0.1:" + std::to_string(server.ports[1]));
        KELDOR::ServerVersionInfo info;
        support::StopWatch sw(5000);
        ASSERT_EQ(KELDOR_OK, p->open(ascii("KELDOR"), properties, info, error, sw)) << errorText();
        p->close();
        p->close();  // closed already: no second line
        // Opening a listener and closing it again yields a port number on which nothing listens,
        // so the open that follows is refused quickly.
        keldor::test::SilentListener gone;
        std::string port = std::to_string(gone.port());
        gone.close();
        auto refused = to("127.0.0.1:" + port);
        KELDOR::Error failure(runtime.createSpinlock(runtime.global_allocator()), runtime.global_allocator());
        EXPECT_EQ(KELDOR_NOT_OK, refused->open(ascii("KELDOR"), properties, info, failure, sw));
        // The capture stops while p and refused still exist, so nothing their destructors might
        // write can get into the text.
        const std::string traced = trace.stop();

        // The pointer is printed with the library's own stream, since the standard streams could
        // format an address differently from the trace.
        ubxc::basic_ostringstream<char> self(alloc());
        self << static_cast<const void*>(p.get());
        const std::string lines[] = {
            "::PHYSICAL CONNECTION OPEN TIME [" + std::string(self.c_str()) + "]\n",
            "::PHYSICAL CONNECTION CLOSE TIME [" + std::string(self.c_str()) + "]\n",
            "::PHYSICAL CONNECTION OPEN TIME FAILED " + std::to_string(failure.getErrorCode()) + " / " +
                failure.getErrorText() + "\n",
        };
        // The time of day varies; its form is date, time and microseconds.
        std::string text = keldor::test::replaceAll(
            traced, "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6}", "TIME");
        if (std::string(options) == "p") {
            EXPECT_EQ(std::string::npos, text.find("::PHYSICAL CONNECTION")) << text;
        } else {
            // In this order; the SQL trace adds its error record in between.
            size_t at = 0;
            // The search position carries over from one line to the next, so the lines must appear
            // in this order. After a miss the position is npos, and the remaining lines fail too.
            for (const std::string& line : lines) {
                at = text.find(line, at);
                EXPECT_NE(std::string::npos, at) << line << text;
            }
            // Searching again from one character past the first CLOSE finds a second one if there
            // is any. Neither the repeated close nor the failed open may add it.
            EXPECT_EQ(std::string::npos, text.find("CLOSE", text.find("CLOSE") + 1)) << text;
        }
    }
}

// With the SQL trace on, building the URL names the server, says whether it
// is the first connection to it, and shows the URL when it has arguments;
// the call trace shows the location.
TEST_F(PhysicalConnectionTest, ConnectionUrlIsTraced) {
    struct Case { const char* options; bool addressKnown; bool withProperty; const char* expected; };
    // In the second row the argument values are listed below the URL instead of inside it: A
    // appears unescaped as x&y, while the value of KEY is replaced by three asterisks.
    const Case cases[] = {
        {"a", false, false, "FIRST CONNECTION TO SERVER db1:30015\nTCP/IP CONNECT DONE TO: db1:30015\n"},
        {"a", true, true,
         "TCP/IP CONNECT DONE TO: db1:30015\nCONNECTION URL: omra:remote://db1:30015/ABC?\n  A: x&y\n  KEY: ***\n"},
        {"D", false, true, ""},
        {"d", false, false, "location=db1:30015 [db1]\n"},
    };
    keldor::test::TraceCapture trace(runtime);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + (c.addressKnown ? " known" : "") + (c.withProperty ? " property" : ""));
        auto p = to("DB1:30015");
        // Giving the location a network address makes the server count as already contacted. The
        // manager lives as long as the test, so the row for a first connection has to come before
        // this one.
        if (c.addressKnown)
            manager.setRemoteAddress(manager.getSystemIndex(ascii("DB1:30015"), ascii("")), p->getLocation(),
                                     ubxc::basic_string<char>("10.0.0.1", alloc()));
        KELDOR::ConnectProperties props(alloc());
        if (c.withProperty) {
            // KEY is set before A, but the trace is expected to list A first, so the order of the
            // calls does not decide the order of the output.
            props.setProperty("KEY", "secret-key", KELDOR_StringEncodingType::Ascii);
            props.setProperty("A", "x&y", KELDOR_StringEncodingType::Ascii);
        }
        // Capturing starts only after the connection and properties are set up, which leaves the
        // text to the URL building alone.
        trace.start(c.options);
        ubxc::basic_string<char> url(alloc());
        ASSERT_EQ(KELDOR_OK, p->getConnectionURL(url, ascii("ABC"), props, error));
        const std::string text = trace.stop();
        if (*c.expected == '\0') {
            EXPECT_EQ(std::string::npos, text.find("CONNECT")) << text;
        } else {
            EXPECT_NE(std::string::npos, text.find(c.expected)) << text;
            EXPECT_EQ(std::string::npos, text.find("secret-key")) << text;
            // Two truth values are compared: the line must be missing if the address is known or
            // the option is not "a", and present otherwise. Only the first row expects it.
            EXPECT_EQ(c.addressKnown || *c.options != 'a', text.find("FIRST CONNECTION") == std::string::npos) << text;
        }
    }
}

}  // namespace
