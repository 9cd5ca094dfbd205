// The Ciphrax context and engine over the stand-in: version flags, key
// store choice, error descriptions, and an initiator and an acceptor
// engine talking to each other in memory (records without application
// data, the close notification, certificate refusals).
#include "Crypto/SSL/Ciphrax/Context.hpp"

#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>

#include "Crypto/CertAdm/PSEStoreManagerTesting.hpp"
#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Provider/Ciphrax/CiphraxCall.hpp"
#include "Crypto/Provider/ProviderTesting.hpp"
#include "Crypto/SSL/Ciphrax/Engine.hpp"
#include "tests/support/CiphraxPses.hpp"
#include "tests/support/ErrorNumber.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/Refusal.hpp"
#include "tests/support/TestCertificates.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace {

using Crypto::SSL::ContextHndl;
using Crypto::SSL::Engine;
using Crypto::SSL::EngineHndl;
using keldor::test::refusalOf;
using Types = Crypto::Provider::ProviderTypes;

// A test function of the stand-in library, looked up in the loaded library.
template <class Function>
Function standinFunction(const char* name) {
    void* library = ::dlopen(Crypto::Provider::CiphraxLib::getInstance().getLibraryName(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    auto function = reinterpret_cast<Function>(::dlsym(library, name));
    ::dlclose(library); // the binding keeps the library loaded
    return function;
}

class CiphraxContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keldor::test::loadedProvider(Types::TypeCiphrax);
        s_pki = new keldor::test::TestCertificates();
        s_secudir = ::getenv("SECUDIR");
        keldor::test::makeCiphraxPses(*s_pki, s_secudir);
    }
    static void TearDownTestSuite() { delete s_pki; }

    static Crypto::ConfigurationHndl settings(const char* pse, bool verify, const char* target = "localhost") {
        Crypto::ConfigurationHndl configuration = Crypto::Configuration::create(Crypto::getAllocator());
        configuration->setProviderType(Types::TypeCiphrax);
        configuration->setExternalKeyStoreName(pse);
        configuration->setExternalTrustStoreName(pse);
        configuration->setExternalCertificateVerificationRequired(verify);
        configuration->setTargetPrincipalName(target);
        configuration->setExternalValid();
        return configuration;
    }

    // A client engine over a context of clientPse and a server engine over
    // one of server.pse; the pair holds their settings and contexts too (a
    // context does not count its configuration), the engines go first.
    struct EnginePair {
        Crypto::ConfigurationHndl clientSettings, serverSettings;
        ContextHndl clientContext, serverContext;
        EngineHndl client, server;
    };
    static EnginePair enginePair(const char* clientPse) {
        EnginePair pair;
        pair.clientSettings = settings(clientPse, true);
        pair.serverSettings = settings("server.pse", false);
        pair.clientContext =
            pair.clientSettings->createContext(Types::TypeCiphrax, Crypto::SSL::EXTERNAL, Crypto::getAllocator());
        pair.serverContext =
            pair.serverSettings->createContext(Types::TypeCiphrax, Crypto::SSL::EXTERNAL, Crypto::getAllocator());
        pair.client = pair.clientContext->createEngine(Engine::TypeInitiator, Crypto::getAllocator());
        pair.server = pair.serverContext->createEngine(Engine::TypeAcceptor, Crypto::getAllocator());
        return pair;
    }

    // Runs the handshake between two engines in memory; the bytes that the
    // server sent after its last step are left in serverTail.
    static void handshake(Engine& client, Engine& server, std::string& serverTail) {
        std::string toServer;
        std::string toClient;
        void* output = nullptr;
        size_t length = 0;
        client.wrap(nullptr, 0, output, length);
        toServer.assign(static_cast<char*>(output), length);
        for (int step = 0; step < 10 && (client.getHandshakeStatus() != Engine::Finished ||
                                         server.getHandshakeStatus() != Engine::Finished);
             ++step) {
            if (!toServer.empty() || server.getHandshakeStatus() != Engine::Finished) {
                server.wrap(toServer.data(), toServer.size(), output, length);
                toClient.assign(static_cast<char*>(output), length);
                toServer.clear();
            }
            if (client.getHandshakeStatus() != Engine::Finished) {
                client.wrap(toClient.data(), toClient.size(), output, length);
                toServer.assign(static_cast<char*>(output), length);
                toClient.clear();
            }
        }
        serverTail = toClient;
        if (!toServer.empty()) {
            server.wrap(toServer.data(), toServer.size(), output, length);
            serverTail.assign(static_cast<char*>(output), length);
        }
    }

    static keldor::test::TestCertificates* s_pki;
    static std::string s_secudir;
};

keldor::test::TestCertificates* CiphraxContextTest::s_pki = nullptr;
std::string CiphraxContextTest::s_secudir;

TEST_F(CiphraxContextTest, VersionFlags) {
    using Crypto::SSL::ProtocolVersion;
    struct Case {
        ProtocolVersion minimum, maximum;
        bool blind;
        uint32_t flags;
    };
    const Case cases[] = {
        {Crypto::SSL::TLS10, Crypto::SSL::HIGHEST_AVAILABLE, false, 0xAE},
        {Crypto::SSL::TLS12, Crypto::SSL::TLS11, false, 0x32C},
        {Crypto::SSL::SSL30, Crypto::SSL::SSL30, false, 0xEC},
        {Crypto::SSL::HIGHEST_AVAILABLE, Crypto::SSL::TLS12, true, 0x23C},
        {Crypto::SSL::TLS11, Crypto::SSL::TLS12, false, 0x32C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minimum) + "-" + std::to_string(c.maximum));
        Crypto::ConfigurationHndl configuration = settings("client.pse", true);
        configuration->setSSLVersions(c.minimum, c.maximum);
        configuration->setBlindCAResponse(c.blind);
        auto context = Crypto::impl::createCounted<ContextHndl, Crypto::SSL::Ciphrax::Context>(
            Crypto::getAllocator(), configuration.get(), Crypto::SSL::EXTERNAL, Crypto::getAllocator());
        EXPECT_EQ(c.flags, static_cast<Crypto::SSL::Ciphrax::Context*>(context.get())->createVersionFlags(2));
        // Only type 2 looks at the blind CA response.
        EXPECT_EQ(c.flags & ~0x10u, static_cast<Crypto::SSL::Ciphrax::Context*>(context.get())->createVersionFlags(1));
    }
}

// A context build that runs out of memory while it traces the cipher
// suites gives back the library context it made: the stand-in counts the
// library contexts that are alive.
TEST_F(CiphraxContextTest, BuildsThatRunOutOfMemoryFreeWhatTheyMade) {
    auto liveContexts = standinFunction<int (*)()>("qevstandin_live_contexts");
    ASSERT_NE(nullptr, liveContexts);
    const int before = liveContexts();
    {
        keldor::test::TraceRecorder trace(Crypto::TRACE_CRYPTO, Diagnose::Trace_Info);
        Crypto::ConfigurationHndl configuration = settings("client.pse", true);
        keldor::test::FaultAllocator fa;
        EXPECT_GT(keldor::test::sweepAllocationFailures(
                      fa, [&] { configuration->createContext(Types::TypeCiphrax, Crypto::SSL::EXTERNAL, fa); }),
                  0u);
    }
    EXPECT_EQ(before, liveContexts());
}

// A context initialised a second time keeps the library context its
// engines were made from, and leaves no other behind.
TEST_F(CiphraxContextTest, SecondInitializeKeepsTheLibraryContext) {
    auto liveContexts = standinFunction<int (*)()>("qevstandin_live_contexts");
    ASSERT_NE(nullptr, liveContexts);
    const int before = liveContexts();
    {
        Crypto::ConfigurationHndl configuration = settings("client.pse", true);
        ContextHndl context = configuration->createContext(
            Types::TypeCiphrax, Crypto::SSL::EXTERNAL, Crypto::getAllocator());
        ASSERT_TRUE(context.is_valid());
        auto& ciphrax = static_cast<Crypto::SSL::Ciphrax::Context&>(*context);
        void* const first = ciphrax.getHandle();
        EngineHndl engine = context->createEngine(Engine::TypeInitiator, Crypto::getAllocator());
        context->initialize();
        EXPECT_EQ(first, ciphrax.getHandle());
        EXPECT_EQ(before + 1, liveContexts());
    }
    EXPECT_EQ(before, liveContexts());
}

// An error description that runs out of memory while it takes the printed
// error lines gives back the library's print buffer.
TEST_F(CiphraxContextTest, ErrorDescriptionsThatRunOutOfMemoryFreeThePrintBuffer) {
    auto liveBuffers = standinFunction<int (*)()>("qevstandin_live_bios");
    ASSERT_NE(nullptr, liveBuffers);
    // A pending error with printed lines: a PSE the library cannot load.
    Crypto::Provider::CiphraxLib& lib = Crypto::Provider::CiphraxLib::getInstance();
    void* libraryContext = nullptr;
    ASSERT_EQ(1, Crypto::Provider::ciphraxCall<int(void**, int, int)>(lib.SSL_CTX_new, &libraryContext, 768, 2));
    EXPECT_EQ(0, Crypto::Provider::ciphraxCall<int(void*, const char*, const char*, int, void*)>(
                     lib.SSL_CTX_set_default_pse_by_name, libraryContext, "missing.pse", nullptr, 0, nullptr));
    Crypto::Provider::ciphraxCall<void(void*)>(lib.SSL_CTX_free, libraryContext);

    const int before = liveBuffers();
    keldor::test::FaultAllocator fa;
    Crypto::SSL::Ciphrax::Util util(Crypto::getAllocator(), lib);
    std::string described;
    EXPECT_GT(keldor::test::sweepAllocationFailures(fa,
                                                    [&] {
                                                        ubxc::basic_string<char> text(fa);
                                                        int code = 0;
                                                        util.getErrorDescription(text, code);
                                                        described = text.c_str();
                                                    }),
              0u);
    EXPECT_EQ(before, liveBuffers());
    EXPECT_NE(std::string::npos, described.find("cannot load PSE")) << described;
    lib.aux_free_error();
}

// An engine whose buffer objects the library would not attach to the
// connection gives them back itself: the connection does not own them.
TEST_F(CiphraxContextTest, EngineThatCannotAttachItsBuffersFreesThem) {
    auto failNextSetBio = standinFunction<void (*)()>("qevstandin_fail_next_set_bio");
    auto liveBuffers = standinFunction<int (*)()>("qevstandin_live_bios");
    ASSERT_NE(nullptr, failNextSetBio);
    ASSERT_NE(nullptr, liveBuffers);
    Crypto::ConfigurationHndl configuration = settings("client.pse", true);
    ContextHndl context = configuration->createContext(Types::TypeCiphrax, Crypto::SSL::EXTERNAL,
                                                       Crypto::getAllocator());
    const int before = liveBuffers();
    failNextSetBio();
    EXPECT_EQ(300012, keldor::test::errorNumberOf([&] {
                  context->createEngine(Engine::TypeInitiator, Crypto::getAllocator());
              }));
    EXPECT_EQ(before, liveBuffers());
    // The next engine is made as usual.
    EXPECT_TRUE(context->createEngine(Engine::TypeInitiator, Crypto::getAllocator()).is_valid());
    Crypto::Provider::CiphraxLib::getInstance().aux_free_error();
}

TEST_F(CiphraxContextTest, ContextFailures) {
    // Replication needs an in-memory store of the PSE store manager.
    Crypto::ConfigurationHndl configuration = settings("client.pse", true);
    keldor::test::Refusal replication = refusalOf([&] {
        configuration->createContext(Types::TypeCiphrax, Crypto::SSL::DATABASE_REPLICATION,
                                     Crypto::getAllocator());
    });
    EXPECT_EQ(300010, replication.number);
    EXPECT_EQ("Cannot create SSL context: no key store found for DATABASE_REPLICATION", replication.text);

    // A PSE the library cannot load: the description behind the step's
    // prefix (no general error left from earlier calls).
    Crypto::Provider::CiphraxLib::getInstance().aux_free_error();
    Crypto::ConfigurationHndl missing = settings("missing.pse", true);
    keldor::test::Refusal refused =
        refusalOf([&] { missing->createContext(Types::TypeCiphrax, Crypto::SSL::EXTERNAL, Crypto::getAllocator()); });
    EXPECT_EQ(300010, refused.number);
    EXPECT_EQ("Cannot create SSL context: Error in api.SSL_CTX_set_default_pse_by_name - SSL error [101]: cannot "
              "load PSE " + s_secudir + "/missing.pse (code 23),, General error: Unknown error",
              refused.text);

    // A printout longer than 1023 characters is cut there (the library's
    // own failure for a PSE of a long name).
    Crypto::Provider::CiphraxLib& lib = Crypto::Provider::CiphraxLib::getInstance();
    void* libraryContext = nullptr;
    ASSERT_EQ(1, Crypto::Provider::ciphraxCall<int(void**, int, int)>(lib.SSL_CTX_new, &libraryContext, 768, 2));
    const std::string longName = "/" + std::string(1100, 'p');
    EXPECT_EQ(0, Crypto::Provider::ciphraxCall<int(void*, const char*, const char*, int, void*)>(
                     lib.SSL_CTX_set_default_pse_by_name, libraryContext, longName.c_str(), nullptr, 0, nullptr));
    Crypto::Provider::ciphraxCall<void(void*)>(lib.SSL_CTX_free, libraryContext);
    {
        Crypto::SSL::Ciphrax::Util util(Crypto::getAllocator(), lib);
        ubxc::basic_string<char> cut(Crypto::getAllocator());
        int code = 0;
        util.getErrorDescription(cut, code);
        const std::string text = cut.c_str();
        EXPECT_EQ(0u, text.find("SSL error [101]: cannot load PSE /ppp"));
        EXPECT_EQ(std::string("SSL error [101]: ").size() + 1023, text.find(", General error: ")) << text;
    }

    // Nothing pending: the code 0 and no printed lines.
    Crypto::Provider::CiphraxLib& api = Crypto::Provider::CiphraxLib::getInstance();
    api.aux_free_error();
    Crypto::SSL::Ciphrax::Util util(Crypto::getAllocator(), api);
    ubxc::basic_string<char> text(Crypto::getAllocator());
    int code = -1;
    util.getErrorDescription(text, code);
    EXPECT_EQ(0, code);
    EXPECT_STREQ("SSL error [0]: , General error: Unknown error", text.c_str());

    // An empty cipher-suite setting takes the default; a wrong one fails.
    Crypto::ConfigurationHndl suites = settings("client.pse", true);
    suites->setExternalSSLCipherSuites("NO-SUCH-SUITE");
    EXPECT_EQ(300010, refusalOf([&] {
                          suites->createContext(Types::TypeCiphrax, Crypto::SSL::EXTERNAL,
                                                Crypto::getAllocator());
                      }).number);
    suites->setExternalSSLCipherSuites("");
    keldor::test::TraceRecorder trace(Crypto::TRACE_CRYPTO, Diagnose::Trace_Debug);
    EXPECT_TRUE(suites->createContext(Types::TypeCiphrax, Crypto::SSL::EXTERNAL, Crypto::getAllocator()).is_valid());
    EXPECT_TRUE(trace.contains("SSL EXTERNAL cipher suites parameter used: PFS:HIGH::EC_HIGH")) << trace.text();
    EXPECT_TRUE(trace.contains("SSL EXTERNAL cipher-suites used: TLS_AES_256_GCM_SHA384:")) << trace.text();
}

// Empties a process-wide slot that a test filled, however the test ends:
// the next test finds it empty.
template <class T>
struct EmptiedAtTheEnd {
    ubxc::smart_ptr<T>& slot;
    ~EmptiedAtTheEnd() { slot.reset(); }
};

// An embedding server's PSE store manager in its slot, administered through
// the interface: the replication context takes the in-memory store assigned
// to DATABASE_REPLICATION (named like the PSE it loads) and is refused once
// the purpose is taken away again.
TEST_F(CiphraxContextTest, ReplicationTakesTheInMemoryStoreOfTheServersManager) {
    using Crypto::CertAdm::AbstractPSEStoreManager;
    ubxc::smart_ptr<AbstractPSEStoreManager>& slot = AbstractPSEStoreManager::getInstance();
    ASSERT_EQ(nullptr, slot.get());
    const EmptiedAtTheEnd<AbstractPSEStoreManager> emptied{slot};
    new (slot, Crypto::getAllocator()) Crypto::test::TestPSEStoreManager();
    AbstractPSEStoreManager& manager = *slot;
    const AbstractPSEStoreManager::String pse((s_secudir + "/server.pse").c_str(), Crypto::getAllocator());
    const AbstractPSEStoreManager::String other("other", Crypto::getAllocator());
    Crypto::CertAdm::Transaction transaction;
    const Crypto::CertAdm::PSEStoreEntryId id = manager.createPSEStore(transaction, pse, 7);
    manager.createPSEStore(transaction, other, 8);
    EXPECT_EQ(id, manager.getPSEStoreId(transaction, pse));
    manager.assignPurposeToPSEStore(transaction, pse, Crypto::CertAdm::DATABASE_REPLICATION);
    const Crypto::CertAdm::CertificateStoreEntryId own = manager.setOwnCertificateForPSEStore(
        transaction, pse, AbstractPSEStoreManager::String("server", Crypto::getAllocator()));
    manager.addCertificateToPSEStore(transaction, Crypto::CertAdm::CertificateStoreEntryId{5}, pse);
    manager.removeCertificateFromPSEStore(transaction, Crypto::CertAdm::CertificateStoreEntryId{5}, pse);
    auto& stores = static_cast<Crypto::test::TestPSEStoreManager&>(manager).stores;
    EXPECT_EQ(std::set<uint64_t>{own.value}, stores[pse.c_str()].certificates);
    manager.unsetOwnCertificateForPSEStore(transaction, pse);
    EXPECT_EQ(0u, stores[pse.c_str()].own);

    Crypto::ConfigurationHndl configuration = settings("client.pse", true);
    {
        keldor::test::TraceRecorder trace(Crypto::TRACE_CRYPTO, Diagnose::Trace_Debug);
        ContextHndl context = configuration->createContext(
            Types::TypeCiphrax, Crypto::SSL::DATABASE_REPLICATION, Crypto::getAllocator());
        EXPECT_TRUE(context.is_valid());
        EXPECT_TRUE(trace.contains("Got in-memory PSE store for SSL")) << trace.text();
    }
    EXPECT_EQ(std::vector<Crypto::CertAdm::Purpose>{Crypto::CertAdm::DATABASE_REPLICATION},
              static_cast<Crypto::test::TestPSEStoreManager&>(manager).asked);
    EXPECT_TRUE(manager
                    .getInMemCertStoreForPurpose(AbstractPSEStoreManager::String(
                        "DATABASE_REPLICATION", Crypto::getAllocator()))
                    .is_valid());

    manager.unassignPurposeFromPSEStore(transaction, pse);
    EXPECT_EQ(300010, refusalOf([&] {
                          configuration->createContext(Types::TypeCiphrax,
                                                       Crypto::SSL::DATABASE_REPLICATION,
                                                       Crypto::getAllocator());
                      }).number);
    manager.dropAllPSEStoresForUser(transaction, 8);
    manager.dropPSEStore(transaction, pse);
    EXPECT_TRUE(stores.empty());
    EXPECT_EQ(Crypto::CertAdm::PSEStoreEntryId{}, manager.getPSEStoreId(transaction, pse));
    EXPECT_EQ(12, transaction.steps);
}

// An embedding server's trust storage in its slot, reached through the
// Ciphrax provider as the crypto core hands it out.
TEST_F(CiphraxContextTest, TheProviderHandsOutTheServersTrustStorage) {
    ubxc::smart_ptr<Crypto::X509::TrustStorage>& slot = Crypto::X509::TrustStorage::getInstance();
    ASSERT_EQ(nullptr, slot.get());
    const EmptiedAtTheEnd<Crypto::X509::TrustStorage> emptied{slot};
    Crypto::Provider::Provider* provider = Crypto::Provider::Provider::getInstance(Types::TypeCiphrax);
    EXPECT_EQ(nullptr, provider->getTrustStorage());
    new (slot, Crypto::getAllocator()) Crypto::test::TestTrustStorage();
    Crypto::X509::TrustStorage* trust = provider->getTrustStorage();
    ASSERT_EQ(slot.get(), trust);
    const ubxc::basic_string<char> name("partners", Crypto::getAllocator());
    EXPECT_FALSE(trust->getCertificateStore(name, false).is_valid());
    Crypto::X509::CertificateStoreHndl store = trust->getCertificateStore(name, true);
    ASSERT_TRUE(store.is_valid());
    EXPECT_STREQ("partners", store->getName());
    EXPECT_EQ(store.get(), trust->getCertificateStore(name, false).get());
    ubxc::vector<ubxc::basic_string<char>> names(Crypto::getAllocator());
    trust->getStoreList(names);
    ASSERT_EQ(1u, names.size());
    EXPECT_STREQ("partners", names[0].c_str());
    EXPECT_TRUE(trust->deleteStore(name));
    EXPECT_FALSE(trust->deleteStore(name));
    trust->getStoreList(names);
    EXPECT_EQ(0u, names.size());
}

TEST_F(CiphraxContextTest, EnginesInMemory) {
    EnginePair engines = enginePair("client.pse");
    EngineHndl& client = engines.client;
    EngineHndl& server = engines.server;
    EXPECT_FALSE(client->getPeerCertificate().is_valid());
    EXPECT_EQ(300012, keldor::test::errorNumberOf([&] {
                  engines.clientContext->createEngine(static_cast<Engine::Type>(7), Crypto::getAllocator());
              }));

    std::string tickets;
    handshake(*client, *server, tickets);
    ASSERT_EQ(Engine::Finished, client->getHandshakeStatus());
    ASSERT_EQ(Engine::Finished, server->getHandshakeStatus());
    ubxc::basic_string<char> suite(Crypto::getAllocator());
    EXPECT_TRUE(client->getCipherSuite(suite));
    EXPECT_STREQ("TLS_AES_256_GCM_SHA384", suite.c_str());
    ubxc::basic_string<char> peer(Crypto::getAllocator());
    client->getPeerCertificate()->getSubject()->getName(peer);
    EXPECT_STREQ("CN=localhost", peer.c_str());

    // Session tickets carry no application data: no output, no end.
    void* output = nullptr;
    size_t length = 0;
    ASSERT_FALSE(tickets.empty());
    const Engine::Result afterTickets = client->unwrap(tickets.data(), tickets.size(), output, length);
    EXPECT_TRUE(afterTickets == Engine::Ok || afterTickets == Engine::NeedUnwrap) << afterTickets;
    EXPECT_EQ(0u, length);

    // Data both ways.
    ASSERT_EQ(Engine::Ok, client->wrap("hello", 5, output, length));
    const std::string record(static_cast<char*>(output), length);
    ASSERT_EQ(Engine::Ok, server->unwrap(record.data(), record.size(), output, length));
    EXPECT_EQ("hello", std::string(static_cast<char*>(output), length));

    // The close notification is Closed, not an error.
    server->shutdown(output, length);
    ASSERT_GT(length, 0u);
    const std::string close(static_cast<char*>(output), length);
    EXPECT_EQ(Engine::Closed, client->unwrap(close.data(), close.size(), output, length));
}

// A write that protected nothing is never reported as done: only the
// causes that say why (should read or write, closed) give a result, every
// other outcome fails the write, and the connection carries the next one.
TEST_F(CiphraxContextTest, AWriteThatProtectsNothingIsNoSuccess) {
    auto failNextWrite = standinFunction<void (*)(int)>("qevstandin_fail_next_write");
    ASSERT_NE(nullptr, failNextWrite);
    EnginePair engines = enginePair("client.pse");
    EngineHndl& client = engines.client;
    EngineHndl& server = engines.server;
    std::string tickets;
    handshake(*client, *server, tickets);
    ASSERT_EQ(Engine::Finished, client->getHandshakeStatus());

    struct Case {
        const char* name;
        int cause; // negative: the cause cannot be read
        int number; // 0: no exception, the result below
        Engine::Result result;
    };
    const Case cases[] = {
        {"no cause", 0, 301140, Engine::Ok},
        {"unknown cause", 3, 301140, Engine::Ok},
        {"cause not readable", -1, 301140, Engine::Ok},
        {"failure", 6, 301140, Engine::Ok},
        {"should read", 4, 0, Engine::NeedUnwrap},
        {"connection lost", 1, 0, Engine::Closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* output = nullptr;
        size_t length = 0;
        failNextWrite(c.cause);
        if (c.number != 0) {
            EXPECT_EQ(c.number, keldor::test::errorNumberOf([&] { client->wrap("lost", 4, output, length); }));
        } else {
            EXPECT_EQ(c.result, client->wrap("lost", 4, output, length));
        }
        EXPECT_EQ(0u, length);
        // The next write goes through.
        ASSERT_EQ(Engine::Ok, client->wrap("hello", 5, output, length));
        const std::string record(static_cast<char*>(output), length);
        ASSERT_EQ(Engine::Ok, server->unwrap(record.data(), record.size(), output, length));
        EXPECT_EQ("hello", std::string(static_cast<char*>(output), length));
    }
}

TEST_F(CiphraxContextTest, RefusedServerLeavesTheEngineFailed) {
    // A client that trusts another CA only.
    EnginePair engines = enginePair("other.pse");
    EngineHndl& client = engines.client;
    EngineHndl& server = engines.server;
    keldor::test::TraceRecorder trace(Crypto::TRACE_CRYPTO, Diagnose::Trace_Info);
    std::string tail;
    keldor::test::Refusal refusal = refusalOf([&] { handshake(*client, *server, tail); });
    EXPECT_EQ(300015, refusal.number);
    EXPECT_NE(std::string::npos, refusal.text.find("SSL error [9]: certificate verification failed"))
        << refusal.text;
    EXPECT_EQ(Engine::Failed, client->getHandshakeStatus());
    EXPECT_TRUE(trace.contains("EXTERNAL: failed to finish finished handshake (no peer cert, keystore=" +
                               s_secudir + "/other.pse)") ||
                trace.contains("EXTERNAL: failed to finish finished handshake (DN=CN=localhost"))
        << trace.text();
    EXPECT_TRUE(trace.contains("Initiator::evaluate EXTERNAL: certificate verification failed in SSL connect - "))
        << trace.text();
    void* output = nullptr;
    size_t length = 0;
    EXPECT_EQ(Engine::Failed, client->wrap("x", 1, output, length));
}

} // namespace
