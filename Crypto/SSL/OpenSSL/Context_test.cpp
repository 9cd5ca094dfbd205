// The OpenSSL context and engine: building contexts from configurations
// (stores, self-signed certificates, verification, the cipher list traced
// against `openssl ciphers`), and an initiator and an acceptor filter
// talking to each other over a socket pair.
#include "Crypto/SSL/OpenSSL/Context.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Common/CryptoExceptions.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/Filter.hpp"
#include "Crypto/SSL/FilterTesting.hpp"
#include "Crypto/SSL/OpenSSL/Engine.hpp"
#include "tests/support/ErrorNumber.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/SocketStream.hpp"
#include "tests/support/TestCertificates.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/TraceRecorder.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using Crypto::SSL::Engine;
using Crypto::SSL::test::OwnedFilter;

// The certificates are made once for the whole suite and shared through s_pki, so tests must not
// change those files. The scratch directory belongs to a single test, because googletest builds a
// new fixture object for each one; files a test writes go there.
class OpenSSLContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pki = new keldor::test::TestCertificates();
    }
    static void TearDownTestSuite() { delete s_pki; }
    static std::string pki(const std::string& name) { return s_pki->path(name); }

    // A configuration with the given stores, verification and target.
    Crypto::ConfigurationHndl settings(const std::string& keyStore, const std::string& trustStore, bool verify,
                                       const char* target = "localhost") {
        Crypto::ConfigurationHndl configuration = Crypto::Configuration::create(Crypto::getAllocator());
        configuration->setProviderType(Crypto::Provider::ProviderTypes::TypeOpenSSL);
        // External and internal sides get the same stores and the same verification flag, so a
        // test can switch the context type without changing anything else. Self-signed creation is
        // not set here; tests that need it switch it on themselves.
        configuration->setExternalKeyStoreName(keyStore.c_str());
        configuration->setExternalTrustStoreName(trustStore.c_str());
        configuration->setInternalKeyStoreName(keyStore.c_str());
        configuration->setInternalTrustStoreName(trustStore.c_str());
        configuration->setExternalCertificateVerificationRequired(verify);
        configuration->setInternalCertificateVerificationRequired(verify);
        configuration->setTargetPrincipalName(target);
        configuration->setExternalValid();
        configuration->setInternalValid();
        return configuration;
    }

    // Returns an empty string when nothing is thrown, so comparing with an expected text also
    // catches a call that wrongly succeeds. Exceptions not derived from ubxc::exception pass
    // through and fail the test.
    static std::string messageOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const ubxc::exception& e) {
            return keldor::test::firstMessage(e);
        }
        return "";
    }

    static keldor::test::TestCertificates* s_pki;
    keldor::test::ScratchDirectory dir;
};

keldor::test::TestCertificates* OpenSSLContextTest::s_pki = nullptr;

TEST_F(OpenSSLContextTest, ContextsFromConfigurations) {
    auto configuration = settings(pki("client_store.pem"), pki("ca.pem"), true);
    Crypto::SSL::ContextHndl context = configuration->createContext(Crypto::SSL::EXTERNAL, Crypto::getAllocator());
    ASSERT_TRUE(context.is_valid());
    EXPECT_EQ(Crypto::Provider::ProviderTypes::TypeOpenSSL, context->getProviderType());
    EXPECT_STREQ(pki("client_store.pem").c_str(), context->getKeyStore()->getName());

    // The part up to the first colon comes from the error's own message; the rest is the prefix
    // and file name that loadKeyStore passes to throwCreateContext.
    EXPECT_EQ("Cannot create SSL context: SSL key store cannot be found: /nonexistent/key.pem",
              messageOf([&] {
                  settings("/nonexistent/key.pem", pki("ca.pem"), true)
                      ->createContext(Crypto::SSL::EXTERNAL, Crypto::getAllocator());
              }));
    // The key store is a good one here, so the build gets as far as loadTrustStore. Verification
    // is on, which turns the missing file into an error.
    EXPECT_EQ("Cannot create SSL context: SSL trust store cannot be found: /nonexistent/trust.pem",
              messageOf([&] {
                  settings(pki("client_store.pem"), "/nonexistent/trust.pem", true)
                      ->createContext(Crypto::SSL::EXTERNAL, Crypto::getAllocator());
              }));
    // Without verification no trust store is needed.
    EXPECT_TRUE(settings(pki("client_store.pem"), "/nonexistent/trust.pem", false)
                    ->createContext(Crypto::SSL::EXTERNAL, Crypto::getAllocator()).is_valid());
    // A key store file without a key: OpenSSL's error text.
    EXPECT_EQ(300010, keldor::test::errorNumberOf([&] {
                  settings(pki("client.pem"), pki("ca.pem"), true)
                      ->createContext(Crypto::SSL::EXTERNAL, Crypto::getAllocator());
              }));
    // The constructor throws this one before any SSL_CTX exists, and as a plain
    // ubxc::runtime_error, so it is caught by type instead of by error number.
    try {
        configuration->createContext(Crypto::SSL::SMART_DATA_ACCESS, Crypto::getAllocator());
        ADD_FAILURE() << "system PKI over OpenSSL";
    } catch (const ubxc::runtime_error& e) {
        EXPECT_STREQ("Feature not supported: System PKI not possible with OpenSSL!", e.what());
    }
    // The value 2 matches neither engine type, so createEngine has an empty handle to report.
    EXPECT_EQ(300012, keldor::test::errorNumberOf([&] {
                  context->createEngine(static_cast<Engine::Type>(2), Crypto::getAllocator());
              }));
}

// A context build that runs out of memory, in the traced cipher list or
// while it reads OpenSSL's error text, gives back the library objects it
// made (the leak checker of the test run sees the ones it does not).
TEST_F(OpenSSLContextTest, BuildsThatRunOutOfMemoryFreeWhatTheyMade) {
    // Without a recorder at this level traceCipherList returns at once, and its allocations would
    // not take part in the sweep.
    keldor::test::TraceRecorder trace(Crypto::TRACE_CRYPTO, Diagnose::Trace_Info);
    // The first store builds completely and so reaches the traced cipher list. The second has no
    // private key and so goes through failWithOpenSSLError, the other place that allocates while
    // it holds an SSL_CTX.
    for (const char* keyStore : {"client_store.pem", "client.pem"}) {
        SCOPED_TRACE(keyStore);
        // Built before the sweep and from the normal allocator, so the injected failures hit the
        // context build and not the setup.
        auto configuration = settings(pki(keyStore), pki("ca.pem"), true);
        keldor::test::FaultAllocator fa;
        EXPECT_GT(keldor::test::sweepAllocationFailures(
                      fa, [&] { configuration->createContext(Crypto::SSL::EXTERNAL, fa); }),
                  0u);
    }
}

// A context initialised a second time keeps the SSL_CTX its engines were
// made from; the leak checker of the test run sees one left behind.
TEST_F(OpenSSLContextTest, SecondInitializeKeepsTheLibraryContext) {
    auto configuration = settings(pki("client_store.pem"), pki("ca.pem"), true);
    Crypto::SSL::ContextHndl context = configuration->createContext(Crypto::SSL::EXTERNAL, Crypto::getAllocator());
    ASSERT_TRUE(context.is_valid());
    // getHandle() exists only in the OpenSSL class. The cast is valid because settings() chooses
    // the OpenSSL provider.
    auto& openssl = static_cast<Crypto::SSL::OpenSSL::Context&>(*context);
    Crypto::Provider::OpenSSLRAW::SSL_CTX* const first = openssl.getHandle();
    // createContext has already initialised the context, so the explicit initialize() below is the
    // second one.
    ASSERT_NE(nullptr, first);
    // The engine stays alive across the second call, which is the situation in which replacing the
    // SSL_CTX would matter.
    Crypto::SSL::EngineHndl engine = context->createEngine(Engine::TypeInitiator, Crypto::getAllocator());
    context->initialize();
    EXPECT_EQ(first, openssl.getHandle());
}

TEST_F(OpenSSLContextTest, SelfSignedOnlyForExternalContexts) {
    const std::string internal = dir.path("internal.pem");
    auto internalSettings = settings(internal, pki("ca.pem"), true);
    // Only the external flag is set, while the context below is an internal one. No certificate is
    // created, internal.pem stays missing and loadKeyStore throws.
    internalSettings->setExternalCreateSelfSignedCertificate(true);
    EXPECT_EQ(300010, keldor::test::errorNumberOf([&] {
                  internalSettings->createContext(Crypto::SSL::INTERNAL, Crypto::getAllocator());
              }));

    // A file of its own that does not exist yet, so a context can be built only if the certificate
    // was created first.
    const std::string external = dir.path("external.pem");
    // The trust store does not contain the new certificate. That does not matter here, because
    // loading a certificate into an SSL_CTX does not verify it against the trust store.
    auto externalSettings = settings(external, pki("ca.pem"), true);
    externalSettings->setExternalCreateSelfSignedCertificate(true);
    Crypto::SSL::ContextHndl context = externalSettings->createContext(Crypto::SSL::EXTERNAL, Crypto::getAllocator());
    ASSERT_TRUE(context.is_valid());
    ubxc::basic_string<char> subject(Crypto::getAllocator());
    context->getKeyStore()->getOwnCertificate()->getSubject()->getName(subject);
    // The subject is kSelfSignedSubject from Context.cpp.
    EXPECT_STREQ("CN=ZRN", subject.c_str());
}

TEST_F(OpenSSLContextTest, TracedCipherListAgainstOpensslCiphers) {
    struct Case {
        const char* configured; // empty: the default list
        // Null means that the configured string itself is what `openssl ciphers` is asked about.
        const char* list;
    };
    // The first case shows that an empty setting falls back to kDefaultCipherList; the second that
    // a configured list replaces it.
    const Case cases[] = {{"", "HIGH:!aNULL:!eNULL:!3DES:!MD5:!RC4"}, {"AES128-SHA:AES256-GCM-SHA384", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        auto configuration = settings(pki("client_store.pem"), pki("ca.pem"), true);
        configuration->setExternalSSLCipherSuites(c.configured);
        // Has to exist before createContext, because the list is traced during the build. Each
        // round has its own recorder, so the search below cannot find the line of the round
        // before.
        keldor::test::TraceRecorder trace(Crypto::TRACE_CRYPTO, Diagnose::Trace_Info);
        ASSERT_TRUE(configuration->createContext(Crypto::SSL::EXTERNAL, Crypto::getAllocator()).is_valid());
        const std::string list = c.list != nullptr ? c.list : c.configured;
        // OpenSSL's own list for it, in order (PSK suites included, as an
        // SSL object lists them); the trace stops after 100 names.
        std::string expected = keldor::test::runCommand("openssl ciphers -psk '" + list + "'");
        // Drops the trailing newline. If the command printed nothing else, find_last_not_of
        // returns npos, npos + 1 wraps to 0 and the whole string is erased.
        expected.erase(expected.find_last_not_of('\n') + 1);
        size_t names = 0;
        size_t cut = 0;
        // Counts colons and stops on the hundredth, which leaves cut at the end of the hundredth
        // name. With a limit of 2, "a:b:c" would stop at index 3 and give "a:b". A list with fewer
        // names runs to its end and is kept whole.
        for (; cut < expected.size() && names < 100; ++cut) {
            if (expected[cut] == ':' && ++names == 100) break;
        }
        expected = expected.substr(0, cut);
        const std::string text = trace.text();
        const size_t at = text.find("cipher-suites used: ");
        ASSERT_NE(std::string::npos, at) << text;
        // The label "cipher-suites used: " is 20 characters long, so the list starts at at + 20.
        // The length is the distance from there to the newline; without a newline it becomes huge
        // and substr stops at the end of the text.
        EXPECT_EQ(expected, text.substr(at + 20, text.find('\n', at) - at - 20));
    }
}

// An initiator and an acceptor filter over a socket pair, the acceptor
// verifying the client's certificate.
struct FilterPair {
    // The filters are given pointers to the streams inside this object, so the streams have to
    // outlive them; the order of the members below sees to that.
    FilterPair(const Crypto::ConfigurationHndl& clientSettings, const Crypto::ConfigurationHndl& serverSettings)
        : fds(socketPair()), clientSide(fds.first), serverSide(fds.second) {
        client.reset(Crypto::SSL::Filter::create(&clientSide, Crypto::SSL::Filter::TypeInitiator,
                                                 Crypto::SSL::EXTERNAL, clientSettings, Crypto::getAllocator()));
        server.reset(Crypto::SSL::Filter::create(&serverSide, Crypto::SSL::Filter::TypeAcceptor,
                                                 Crypto::SSL::EXTERNAL, serverSettings, Crypto::getAllocator()));
        client->setTimeout(0xFFFFFFFF);
        server->setTimeout(0xFFFFFFFF);
    }
    static std::pair<int, int> socketPair() {
        int pair[2] = {-1, -1};
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        // After a failure both descriptors are still -1.
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
        return {pair[0], pair[1]};
    }
    // Both handshakes, then "ping" from the client and "pong" back. A side
    // that fails shuts its socket down, so that the other one is not left
    // waiting for it, and the acceptor's thread is joined however the
    // initiator's side ends.
    void handshakeAndPing() {
        // The thread writes serverGot and serverError without a lock. That works because they are
        // read only after handshakeAndPing() has returned, and by then the thread has been joined.
        std::thread serverThread([&] {
            try {
                server->accept(nullptr, 0);
                char buffer[64];
                int64_t time = 0;
                const size_t n = server->receive(buffer, sizeof buffer, time);
                serverGot.assign(buffer, n);
                server->send("pong", 4, time);
            } catch (const ubxc::exception& e) {
                // An exception that leaves a thread's function ends the whole process, so the
                // error is kept as text for the test to compare.
                serverError = keldor::test::firstMessage(e);
                serverSide.shutdown();
            }
        });
        struct Joiner {
            std::thread& thread;
            keldor::test::SocketStream& side;
            ~Joiner() {
                // True only while an exception is unwinding this function. After a normal run the
                // socket stays open, and the tests go on using the connection.
                if (std::uncaught_exceptions() > 0) side.shutdown();
                thread.join();
            }
        } joiner{serverThread, clientSide};
        // The acceptor is already running in its thread; on a single thread each side would wait
        // for the other's handshake messages.
        client->connect();
        int64_t time = 0;
        EXPECT_EQ(4u, client->send("ping", 4, time));
        char buffer[16];
        const size_t n = client->receive(buffer, sizeof buffer, time);
        clientGot.assign(buffer, n);
    }

    // The order of these members matters. The descriptors come first because the streams are built
    // from them, and the filters come after the streams so that they are destroyed before them.
    std::pair<int, int> fds;
    keldor::test::SocketStream clientSide, serverSide;
    OwnedFilter<> client, server;
    std::string serverError, serverGot, clientGot;
};

TEST_F(OpenSSLContextTest, InitiatorAndAcceptorTalk) {
    // The initiator's target "localhost" is the name in the acceptor's certificate; the acceptor
    // is given an empty target.
    FilterPair pair(settings(pki("client_store.pem"), pki("ca.pem"), true, "localhost"),
                    settings(pki("server_store.pem"), pki("ca.pem"), true, ""));
    pair.handshakeAndPing();
    // Errors in the acceptor's thread show up only here, since that thread does not fail the test
    // itself.
    EXPECT_EQ("", pair.serverError);
    EXPECT_EQ("ping", pair.serverGot);
    EXPECT_EQ("pong", pair.clientGot);

    Crypto::SSL::EngineHndl engine = pair.client->getEngine();
    ubxc::basic_string<char> suite(Crypto::getAllocator());
    ASSERT_TRUE(engine->getCipherSuite(suite));
    // A TLS 1.3 suite: the context sets a lowest version but no highest, so two current ends
    // settle on 1.3, outside the reach of the configured cipher list.
    EXPECT_STREQ("TLS_AES_256_GCM_SHA384", suite.c_str());
    ubxc::basic_string<char> subject(Crypto::getAllocator());
    engine->getPeerCertificate()->getSubject()->getName(subject);
    EXPECT_STREQ("CN=localhost", subject.c_str());
    // The same string is used again, so the comparison below also relies on getName replacing the
    // text instead of appending to it.
    pair.server->getEngine()->getPeerCertificate()->getSubject()->getName(subject);
    EXPECT_STREQ("CN=client", subject.c_str());

    // The close notification reaches the acceptor as the end of the stream.
    pair.client->shutdown();
    char buffer[16];
    int64_t time = 0;
    EXPECT_EQ(0u, pair.server->receive(buffer, sizeof buffer, time));
}

TEST_F(OpenSSLContextTest, DamagedRecordIsAnErrorNotTheEnd) {
    FilterPair pair(settings(pki("client_store.pem"), pki("ca.pem"), false, "localhost"),
                    settings(pki("server_store.pem"), pki("ca.pem"), false, ""));
    pair.handshakeAndPing();
    ASSERT_EQ("pong", pair.clientGot);
    // A TLS record by hand: type 0x17 (application data), version 0x0303, length 0x0020, then the
    // 32 bytes that length announces. The explicit 5 is needed because the header contains a zero
    // byte, where a C string would end after three bytes.
    const std::string damaged = std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, '\x5a');
    int64_t time = 0;
    // Sent through the raw stream and not through the client filter, which would encrypt it into a
    // valid record.
    pair.clientSide.send(damaged.data(), damaged.size(), time);
    char buffer[16];
    try {
        pair.server->receive(buffer, sizeof buffer, time);
        // Reached when receive returns anything, including the 0 that stands for an orderly end of
        // the stream.
        ADD_FAILURE() << "a damaged record was read";
    } catch (const ubxc::exception& e) {
        EXPECT_EQ(301141, e.error_no());
        EXPECT_EQ("SSL decryption routine error", keldor::test::firstMessage(e));
        EXPECT_NE(nullptr, dynamic_cast<const Crypto::Exception*>(&e));
    }
}

// The output of a command started with popen, closed (after the command
// ends) however the test ends.
struct CommandOutput {
    explicit CommandOutput(const char* command) : output(::popen(command, "r")) {}
    ~CommandOutput() {
        if (output != nullptr) ::pclose(output);
    }
    CommandOutput(const CommandOutput&) = delete;
    CommandOutput& operator=(const CommandOutput&) = delete;
    FILE* output;
};

// A server that speaks TLS 1.1 only (security level 0, where OpenSSL still
// allows it): the command line's client gets through, ours is refused
// even when its cipher list allows level 0.
TEST_F(OpenSSLContextTest, NoProtocolBelowTls12) {
    const std::string script = dir.path("tls11_server.py");
    {
        std::ofstream out(script);
        // The script binds port 0, so the system picks a free port, and prints it only after
        // listen, so a client that has read the line can connect at once. Each print is flushed
        // because output to a pipe is otherwise held back and fgets would wait for it. It serves
        // two connections, one for the openssl client and one for ours, and prints a verdict for
        // each.
        out << "import socket, ssl, sys, warnings\n"
               "warnings.simplefilter('ignore')\n"
               "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
               "c.load_cert_chain(sys.argv[1])\n"
               "c.set_ciphers('DEFAULT:@SECLEVEL=0')\n"
               "c.minimum_version = c.maximum_version = ssl.TLSVersion.TLSv1_1\n"
               "s = socket.socket()\n"
               "s.bind(('127.0.0.1', 0))\n"
               "s.listen(2)\n"
               "print(s.getsockname()[1], flush=True)\n"
               "for _ in range(2):\n"
               "    a, _ = s.accept()\n"
               "    try:\n"
               "        c.wrap_socket(a, server_side=True).close()\n"
               "        print('accepted', flush=True)\n"
               "    except Exception as e:\n"
               "        print('refused', flush=True)\n"
               "        a.close()\n";
    }
    CommandOutput server(
        (std::string(keldor::test::pythonPath()) + " " + script + " " + pki("server_store.pem"))
            .c_str());
    ASSERT_NE(nullptr, server.output);
    char line[64] = {};
    ASSERT_NE(nullptr, std::fgets(line, sizeof line, server.output));
    const int port = std::atoi(line);
    // Its exit status is of no interest: the server reports the handshake.
    const int ignored = std::system(("echo | openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                     " -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' > /dev/null 2>&1").c_str());
    (void)ignored;
    ASSERT_NE(nullptr, std::fgets(line, sizeof line, server.output));
    // fgets keeps the newline, so it is part of the expected text.
    EXPECT_STREQ("accepted\n", line);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    std::string refusal;
    {
        // Closing the socket ends the server's second handshake, so the
        // server ends however this block does.
        keldor::test::SocketStream socket(fd);
        auto configuration = settings(pki("client_store.pem"), pki("ca.pem"), false);
        // Level 0 removes the security level as a possible reason for the refusal and leaves the
        // minimum version set in setProtocolAndCiphers.
        configuration->setExternalSSLCipherSuites("DEFAULT:@SECLEVEL=0");
        OwnedFilter<> filter(Crypto::SSL::Filter::create(&socket, Crypto::SSL::Filter::TypeInitiator,
                                                       Crypto::SSL::EXTERNAL, configuration, Crypto::getAllocator()));
        // If the handshake succeeded, messageOf would return an empty string and the check below
        // would fail.
        refusal = messageOf([&] { filter->connect(); });
        socket.shutdown();
    }
    // A result of 0 means the message starts with this text. What follows is OpenSSL's own wording
    // and is only printed on failure.
    EXPECT_EQ(0u, refusal.find("SSL handshake failed: OpenSSL error: ")) << refusal;
    // Waits for the server's second verdict, so it has to come after the block that closes the
    // socket.
    ASSERT_NE(nullptr, std::fgets(line, sizeof line, server.output));
    EXPECT_STREQ("refused\n", line);
}

TEST_F(OpenSSLContextTest, StandardSuiteNames) {
    EXPECT_STREQ("TLS_RSA_WITH_AES_256_CBC_SHA", Crypto::SSL::OpenSSL::standardCipherSuiteName("AES256-SHA"));
    EXPECT_STREQ("SSL_RSA_WITH_NULL_MD5", Crypto::SSL::OpenSSL::standardCipherSuiteName("NULL-MD5"));
    // A name without a translation comes back unchanged.
    EXPECT_STREQ("ECDHE-RSA-AES256-GCM-SHA384",
                 Crypto::SSL::OpenSSL::standardCipherSuiteName("ECDHE-RSA-AES256-GCM-SHA384"));
}

} // namespace
