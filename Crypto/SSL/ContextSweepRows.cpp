// The rows of the TLS sweep for the context and the engine (Context.hpp),
// over each provider's context. The context is called never initialised,
// initialised once and twice, after a failed initialisation and after one
// that failed and found its key store; the engine fresh, after a finished
// handshake, after one that failed, after its shutdown and with the
// caller's handle on its context released. Each role, each engine type and
// result value, each input length at its edges and an exhausted allocator
// are swept too; null input with a length is left out, since the caller's
// input holds the length it gives. A call ends in its documented refusal
// (a thrown failure of the library, Failed, false, an empty handle) or the
// right result: the handshake between two engines in memory, the record a
// peer opens, the close notification it reads, the peer's certificate and
// the context an engine was made from.
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/SSL/Ciphrax/Context.hpp"
#include "Crypto/SSL/OpenSSL/Context.hpp"
#include "Crypto/SSL/TlsSweepTesting.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace keldor::test::tls {
namespace {

using Crypto::SSL::ContextHndl;
using Crypto::SSL::Engine;
using Crypto::SSL::EngineHndl;

// The bytes of an engine's output.
std::string bytesOf(const void* output, size_t length) {
    return output == nullptr ? std::string()
                             : std::string(static_cast<const char*>(output), length);
}

// One provider's client context over the client key store, the server
// engine it talks to, and the engines and states of the case.
template <Provider::Type kType>
class ContextFixture {
public:
    static constexpr bool kCiphrax = kType == Provider::TypeCiphrax;
    using BackEnd =
        std::conditional_t<kCiphrax, Crypto::SSL::Ciphrax::Context, Crypto::SSL::OpenSSL::Context>;

    ContextFixture() : provider(loadedProvider(kType)) {
        pki();
        throwOnAssertions();
        configuration = settings(keyStore("client"), "localhost");
        context = made(configuration);
        context->initialize();
    }

    std::string keyStore(const std::string& name) const {
        return kCiphrax ? pki().pse(name + ".pse") : pki().path(name + "_store.pem");
    }
    // A client configuration: the key store given, the CA trusted, the
    // server's certificate checked against target.
    static Crypto::ConfigurationHndl settings(const std::string& store, const char* target) {
        Crypto::ConfigurationHndl made = Crypto::Configuration::create(alloc());
        made->setProviderType(kType);
        made->setExternalKeyStoreName(store.c_str());
        made->setExternalTrustStoreName(kCiphrax ? store.c_str() : pki().path("ca.pem").c_str());
        made->setExternalCertificateVerificationRequired(true);
        made->setTargetPrincipalName(target);
        made->setExternalValid();
        return made;
    }
    // A context of the configuration, not yet initialised.
    static ContextHndl made(const Crypto::ConfigurationHndl& from) {
        return Crypto::impl::createCounted<ContextHndl, BackEnd>(alloc(), from.get(),
                                                                 Crypto::SSL::EXTERNAL, alloc());
    }
    // The library context behind a context; null before initialisation.
    static const void* handleOf(const ContextHndl& of) {
        return static_cast<BackEnd*>(of.get())->getHandle();
    }

    // The context's states.
    void neverInitialized() { context = made(configuration); }
    void initializedTwice() { context->initialize(); }
    // A key store that is not there yet: the initialisation fails.
    void failedInitialization() {
        missingStore = dir.path(kCiphrax ? "missing.pse" : "missing.pem");
        configuration = settings(missingStore, "localhost");
        context = made(configuration);
        initializeFailed = stepEndingOf([&] { context->initialize(); }).kind == Ending::Failure;
    }
    void keyStoreFound() { runCommand("cp " + keyStore("client") + " " + missingStore); }

    // The server's engine over its own context.
    EngineHndl server() {
        if (!serverContext.is_valid()) {
            serverConfiguration = settings(keyStore("server"), "");
            serverContext = made(serverConfiguration);
            serverContext->initialize();
        }
        return serverContext->createEngine(Engine::TypeAcceptor, alloc());
    }
    // Runs the handshake of client and server in memory: true when both
    // finished. A step that throws leaves its engine Failed; how the last
    // such step ended is kept in `failure`.
    static bool handshake(Engine& client, Engine& peer, std::string& failure) {
        void* output = nullptr;
        size_t length = 0;
        std::string toServer;
        std::string toClient;
        const auto step = [&](Engine& engine, std::string& in, std::string& out) {
            const Ending ending = stepEndingOf([&] { engine.wrap(in.data(), in.size(), output, length); });
            in.clear();
            out = ending.kind == Ending::Returned ? bytesOf(output, length) : std::string();
            if (ending.kind != Ending::Returned) failure = ending.shown();
        };
        step(client, toServer, toServer);
        for (int i = 0; i < 10 && (!Engine::established(client.getHandshakeStatus()) ||
                                   !Engine::established(peer.getHandshakeStatus()));
             ++i) {
            if (client.getHandshakeStatus() == Engine::Failed ||
                peer.getHandshakeStatus() == Engine::Failed)
                break;
            if (!toServer.empty() || !Engine::established(peer.getHandshakeStatus()))
                step(peer, toServer, toClient);
            if (!Engine::established(client.getHandshakeStatus())) step(client, toClient, toServer);
        }
        // The server's last bytes (its tickets) go to the client.
        if (!toClient.empty() && Engine::established(client.getHandshakeStatus()))
            stepEndingOf([&] { client.unwrap(toClient.data(), toClient.size(), output, length); });
        return Engine::established(client.getHandshakeStatus()) &&
               Engine::established(peer.getHandshakeStatus());
    }

    // The engine's states: made (fresh), after the handshake, after a
    // failed one, shut down, its context's handle released, an acceptor.
    void fresh() {
        engine = context->createEngine(Engine::TypeInitiator, alloc());
        madeFrom = context.get();
    }
    void established() {
        fresh();
        peer = server();
        handshook = handshake(*engine, *peer, handshakeFailure);
    }
    void failedHandshake() {
        // The server's certificate does not name the target.
        configuration = settings(keyStore("client"), "elsewhere.test");
        context = made(configuration);
        context->initialize();
        fresh();
        peer = server();
        handshake(*engine, *peer, handshakeFailure);
    }
    void shutDown() {
        established();
        void* output = nullptr;
        size_t length = 0;
        engine->shutdown(output, length);
    }
    void contextReleased() {
        fresh();
        context = ContextHndl();
    }
    void acceptor() {
        engine = server();
        madeFrom = serverContext.get();
    }

    // The edges of the interface's own types.
    std::vector<Edge<Engine::Type>> edges(const Engine::Type&) {
        return {{"acceptor", Engine::TypeAcceptor},
                {"2", static_cast<Engine::Type>(2)},
                {"-1", static_cast<Engine::Type>(-1)}};
    }
    std::vector<Edge<Engine::Result>> edges(const Engine::Result&) {
        std::vector<Edge<Engine::Result>> all;
        for (int value = -1; value <= Engine::Failed + 1; ++value)
            all.push_back({std::to_string(value), static_cast<Engine::Result>(value)});
        return all;
    }
    std::vector<Edge<Held<ubxc::allocator>>> edges(const Held<ubxc::allocator>&) {
        exhausted.failFrom(1);
        return {{"exhausted", byReference(exhausted)}};
    }

    Provider* provider;
    ScratchDirectory dir{"keldor-tls-sweep-"};
    // Declared before what it allocates, so that it outlives it.
    FaultAllocator exhausted;
    Crypto::ConfigurationHndl configuration;
    ContextHndl context;
    Crypto::ConfigurationHndl serverConfiguration;
    ContextHndl serverContext;
    EngineHndl engine;
    EngineHndl peer;
    const Crypto::SSL::Context* madeFrom = nullptr;
    std::string missingStore;
    // A record handed in, with room for one more byte.
    std::string record;
    bool initializeFailed = false;
    bool handshook = false;
    // How the step that failed the handshake ended, when one threw.
    std::string handshakeFailure;
};

// The context's lifecycle states besides initialised once.
template <class F, class E>
E withContextStates(E row) {
    row.state("never initialized", [](F& f, auto&) { f.neverInitialized(); });
    row.state("initialized twice", [](F& f, auto&) { f.initializedTwice(); });
    row.state("after a failed initialize", [](F& f, auto&) { f.failedInitialization(); });
    return row;
}

// The engine's states besides after the handshake (the valid one).
template <class F, class E>
E withEngineStates(E row) {
    row.state("fresh", [](F& f, auto&) { f.fresh(); });
    row.state("handshake failed", [](F& f, auto&) { f.failedHandshake(); });
    row.state("shut down", [](F& f, auto&) { f.shutDown(); });
    row.state("context released", [](F& f, auto&) { f.contextReleased(); });
    return row;
}

// A context call that returns a value the state cannot change.
template <class F, class Value, class Wanted>
std::string sameInEveryState(F& f, Value (Crypto::SSL::Context::*member)() const, Wanted wanted) {
    Value value{};
    const Ending ending = endingOf([&] { value = ((*f.context).*member)(); });
    if (ending.kind != Ending::Returned) return "the call ended in " + ending.shown();
    return wanted(f, value);
}

template <Provider::Type kType>
void addContextRows(Rows& rows) {
    using F = ContextFixture<kType>;
    using C = Crypto::SSL::Context;
    const std::string name = "Crypto::SSL::Context::";

    // Once initialised, a context keeps its library context and makes
    // engines that finish a handshake; a failed one stays refused until
    // its key store is there.
    auto initialize = entry<F>(
        name + "initialize", &C::initialize,
        [](F& f, std::tuple<>&, const Variant& v) -> std::string {
            if (v.state == "after a failed initialize" && !f.initializeFailed)
                return "the first initialize did not fail";
            const void* before = F::handleOf(f.context);
            const Ending ending = endingOf([&] { f.context->initialize(); });
            if (v.state == "after a failed initialize")
                return ending.kind == Ending::Failure
                           ? ""
                           : "a second initialize without a key store ended in " + ending.shown();
            if (ending.kind != Ending::Returned) return "the call ended in " + ending.shown();
            const void* after = F::handleOf(f.context);
            if (after == nullptr) return "no library context";
            if (before != nullptr && after != before) return "another library context";
            f.fresh();
            f.peer = f.server();
            return F::handshake(*f.engine, *f.peer, f.handshakeFailure)
                       ? ""
                       : "its engine does not finish a handshake: " + f.handshakeFailure;
        });
    initialize.valid([](F& f) {
        f.neverInitialized();
        return std::tuple<>{};
    });
    initialize.state("initialized once", [](F& f, auto&) { f.context->initialize(); });
    initialize.state("initialized twice", [](F& f, auto&) {
        f.context->initialize();
        f.context->initialize();
    });
    initialize.state("after a failed initialize", [](F& f, auto&) { f.failedInitialization(); });
    initialize.state("key store found after a failed initialize", [](F& f, auto&) {
        f.failedInitialization();
        f.keyStoreFound();
    });
    rows.push_back(initialize);

    // An engine of either role that finishes a handshake; none from a
    // context that is not initialised, for another role, or without memory.
    using Create = std::tuple<Engine::Type, Held<ubxc::allocator>>;
    rows.push_back(withContextStates<F>(
        entry<F>(name + "createEngine", &C::createEngine,
                 [](F& f, Create& a, const Variant& v) -> std::string {
                     const Engine::Type type = std::get<0>(a);
                     EngineHndl made;
                     const Ending ending =
                         endingOf([&] { made = f.context->createEngine(type, std::get<1>(a)); });
                     const bool usable =
                         (type == Engine::TypeInitiator || type == Engine::TypeAcceptor) &&
                         F::handleOf(f.context) != nullptr && v.edge != "exhausted";
                     if (!usable) {
                         made = EngineHndl();
                         if (f.exhausted.liveBlocks() != 0)
                             return "blocks of the exhausted allocator left behind";
                         return ending.kind == Ending::Failure ? ""
                                                               : "not refused: " + ending.shown();
                     }
                     if (ending.kind != Ending::Returned)
                         return "the call ended in " + ending.shown();
                     if (!made.is_valid() || made->getType() != type)
                         return "no engine of the role";
                     if (made->getContext().get() != f.context.get())
                         return "an engine of another context";
                     if (type == Engine::TypeAcceptor) return "";
                     f.peer = f.server();
                     return F::handshake(*made, *f.peer, f.handshakeFailure)
                                ? ""
                                : "the engine does not finish a handshake: " + f.handshakeFailure;
                 })
            .valid([](F&) {
                return Create{Engine::TypeInitiator, byReference(alloc())};
            })));

    rows.push_back(withContextStates<F>(entry<F>(
        name + "getProviderType", &C::getProviderType, [](F& f, std::tuple<>&, const Variant&) {
            return sameInEveryState(f, &C::getProviderType, [](F&, auto type) {
                return type == kType ? "" : "another provider";
            });
        })));
    rows.push_back(withContextStates<F>(
        entry<F>(name + "getKeyStore", &C::getKeyStore, [](F& f, std::tuple<>&, const Variant& v) {
            return sameInEveryState(
                f, &C::getKeyStore,
                [&v](F& g, const Crypto::X509::CertificateStoreHndl& store) -> std::string {
                    const std::string wanted = v.state == "after a failed initialize"
                                                   ? g.missingStore
                                                   : g.keyStore("client");
                    if (!store.is_valid()) return "no key store";
                    return store->getName() == wanted
                               ? ""
                               : "the key store " + std::string(store->getName());
                });
        })));
    rows.push_back(withContextStates<F>(entry<F>(
        name + "getConfiguration", &C::getConfiguration, [](F& f, std::tuple<>&, const Variant&) {
            return sameInEveryState(f, &C::getConfiguration, [](F& g, auto* made) {
                return made == g.configuration.get() ? "" : "another configuration";
            });
        })));
    rows.push_back(withContextStates<F>(entry<F>(
        name + "getContextType", &C::getContextType, [](F& f, std::tuple<>&, const Variant&) {
            return sameInEveryState(f, &C::getContextType, [](F&, auto type) {
                return type == Crypto::SSL::EXTERNAL ? "" : "another type";
            });
        })));
    // A description in every state, the text given replaced or kept.
    rows.push_back(withContextStates<F>(
        entry<F>(name + "getErrorDescription", &C::getErrorDescription,
                 [](F& f, std::tuple<Text>& a, const Variant&) -> std::string {
                     const Ending ending =
                         endingOf([&] { f.context->getErrorDescription(std::get<0>(a)); });
                     return ending.unlessReturned();
                 })
            .valid([](F&) { return std::tuple<Text>{Text("kept", alloc())}; })));
}

template <Provider::Type kType>
void addEngineRows(Rows& rows) {
    using F = ContextFixture<kType>;
    using E = Engine;
    const std::string name = "Crypto::SSL::Engine::";
    const auto afterHandshake = [](F& f) {
        f.established();
        return std::tuple<>{};
    };

    rows.push_back(sweep::Entry<F>(sweep::entryKey(name + "Engine", 1))
                       .notCalled("the base of each provider's engine: a context's createEngine "
                                  "makes them (its row)"));
    rows.push_back(entry<F>(name + "established", &E::established,
                            [](F&, std::tuple<E::Result>& a, const Variant&) -> std::string {
                                const E::Result status = std::get<0>(a);
                                const bool wanted =
                                    status == E::NotHandshaking || status == E::Finished;
                                return E::established(status) == wanted
                                           ? ""
                                           : "wrong for " + std::to_string(status);
                            })
                       .valid([](F&) { return std::tuple<E::Result>{E::Finished}; }));

    // The status of each state.
    rows.push_back(withEngineStates<F>(
        entry<F>(name + "getHandshakeStatus", &E::getHandshakeStatus,
                 [](F& f, std::tuple<>&, const Variant& v) -> std::string {
                     // A state built on a finished handshake names why it
                     // did not finish (an allocation that failed).
                     if ((v.isValidCall() || v.state == "shut down") && !f.handshook)
                         return "the handshake did not finish: " + f.handshakeFailure;
                     const E::Result status = f.engine->getHandshakeStatus();
                     const E::Result wanted = v.state == "handshake failed" ? E::Failed
                                              : v.state == "fresh" || v.state == "context released"
                                                  ? E::Initializing
                                                  : E::Finished;
                     return status == wanted ? "" : "the status is " + std::to_string(status);
                 })
            .valid(afterHandshake)));
    rows.push_back(withEngineStates<F>(
        entry<F>(name + "getPacketBufferSize", &E::getPacketBufferSize,
                 [](F& f, std::tuple<>&, const Variant&) -> std::string {
                     return f.engine->getPacketBufferSize() == 16384 ? "" : "another size";
                 })
            .valid(afterHandshake)));
    rows.push_back(withEngineStates<F>(
        entry<F>(name + "getContext", &E::getContext,
                 [](F& f, std::tuple<>&, const Variant&) -> std::string {
                     return f.engine->getContext().get() == f.madeFrom ? "" : "another context";
                 })
            .valid(afterHandshake)
            .state("acceptor", [](F& f, auto&) { f.acceptor(); })));
    rows.push_back(withEngineStates<F>(
        entry<F>(name + "getConfiguration", &E::getConfiguration,
                 [](F& f, std::tuple<>&, const Variant&) -> std::string {
                     return f.engine->getConfiguration() == f.configuration.get()
                                ? ""
                                : "another configuration";
                 })
            .valid(afterHandshake)));
    rows.push_back(withEngineStates<F>(
        entry<F>(name + "getType", &E::getType,
                 [](F& f, std::tuple<>&, const Variant& v) -> std::string {
                     const E::Type wanted =
                         v.state == "acceptor" ? E::TypeAcceptor : E::TypeInitiator;
                     return f.engine->getType() == wanted ? "" : "another role";
                 })
            .valid(afterHandshake)
            .state("acceptor", [](F& f, auto&) { f.acceptor(); })));

    // The server's certificate once the handshake has run; none before.
    rows.push_back(withEngineStates<F>(
        entry<F>(name + "getPeerCertificate", &E::getPeerCertificate,
                 [](F& f, std::tuple<>&, const Variant& v) -> std::string {
                     Crypto::X509::CertificateHndl peer;
                     const Ending ending = endingOf([&] { peer = f.engine->getPeerCertificate(); });
                     if (ending.kind != Ending::Returned)
                         return "the call ended in " + ending.shown();
                     const bool ran = v.state != "fresh" && v.state != "context released";
                     if (!ran)
                         return peer.is_valid() ? "a peer certificate before the handshake" : "";
                     if (peer.is_valid() && subjectOf(peer) != "CN=localhost")
                         return "the peer is " + subjectOf(peer);
                     return v.isValidCall() && !peer.is_valid() ? "no peer certificate" : "";
                 })
            .valid(afterHandshake)));
    // The suite once the handshake finished; false (the text kept) before.
    rows.push_back(withEngineStates<F>(
        entry<F>(name + "getCipherSuite", &E::getCipherSuite,
                 [](F& f, std::tuple<Text>& a, const Variant& v) -> std::string {
                     Text& suite = std::get<0>(a);
                     bool named = false;
                     const Ending ending =
                         endingOf([&] { named = f.engine->getCipherSuite(suite); });
                     if (ending.kind != Ending::Returned)
                         return "the call ended in " + ending.shown();
                     if (!named)
                         return v.isValidCall()                        ? "no suite"
                                : std::string(suite.c_str()) == "kept" ? ""
                                                                       : "the text was changed";
                     return suite.empty() || std::string(suite.c_str()) == "kept"
                                ? "a suite without a name"
                                : "";
                 })
            .valid([](F& f) {
                f.established();
                return std::tuple<Text>{Text("kept", alloc())};
            })));
    rows.push_back(withEngineStates<F>(
        entry<F>(name + "getErrorDescription", &E::getErrorDescription,
                 [](F& f, std::tuple<Text>& a, const Variant&) -> std::string {
                     const Ending ending =
                         endingOf([&] { f.engine->getErrorDescription(std::get<0>(a)); });
                     return ending.unlessReturned();
                 })
            .valid([](F& f) {
                f.established();
                return std::tuple<Text>{Text("kept", alloc())};
            })));
    rows.push_back(withEngineStates<F>(
        entry<F>(name + "cleanErrorStack", &E::cleanErrorStack,
                 [](F& f, std::tuple<>&, const Variant&) -> std::string {
                     const Ending ending = endingOf([&] { f.engine->cleanErrorStack(); });
                     return ending.unlessReturned();
                 })
            .valid(afterHandshake)));

    // The close notification after the handshake, which the peer reads as
    // Closed; nothing or a notification otherwise, never a failure.
    using Shutdown = std::tuple<void*, size_t>;
    rows.push_back(withEngineStates<F>(
        entry<F>(name + "shutdown", &E::shutdown,
                 [](F& f, Shutdown& a, const Variant& v) -> std::string {
                     void*& output = std::get<0>(a);
                     size_t& length = std::get<1>(a);
                     const Ending ending = endingOf([&] { f.engine->shutdown(output, length); });
                     if (ending.kind != Ending::Returned)
                         return "the call ended in " + ending.shown();
                     if (!v.isValidCall()) return "";
                     if (output == nullptr || length == 0) return "no close notification";
                     const std::string notification = bytesOf(output, length);
                     void* opened = nullptr;
                     size_t openedLength = 0;
                     E::Result read = E::Ok;
                     const Ending peer = stepEndingOf([&] {
                         read = f.peer->unwrap(notification.data(), notification.size(), opened,
                                               openedLength);
                     });
                     return peer.kind == Ending::Returned && read == E::Closed
                                ? ""
                                : "the peer does not read it as Closed";
                 })
            .valid([](F& f) {
                f.established();
                return Shutdown{nullptr, 0};
            })
            .exclude("#0", "", "an output the call sets")
            .exclude("#1", "", "an output the call sets")));

    // Application bytes after the handshake, which the peer opens; a
    // handshake step before it, Failed after a failed one.
    using Step = std::tuple<const void*, size_t, void*, size_t>;
    const auto stepJudge = [](bool wrap) {
        return [wrap](F& f, Step& a, const Variant& v) -> std::string {
            const void* input = std::get<0>(a);
            const size_t length = std::get<1>(a);
            void*& output = std::get<2>(a);
            size_t& outputLength = std::get<3>(a);
            E::Result result = E::Ok;
            const Ending ending = endingOf([&] {
                result = wrap ? f.engine->wrap(input, length, output, outputLength)
                              : f.engine->unwrap(input, length, output, outputLength);
            });
            if (ending.kind == Ending::Other || ending.kind == Ending::Assertion)
                return "the call ended in " + ending.shown();
            if (v.state == "handshake failed")
                return result == E::Failed && ending.kind == Ending::Returned ? "" : "not Failed";
            // No record flows after the close notification.
            if (v.state == "shut down")
                return ending.kind == Ending::Failure
                           ? ""
                           : "a step after the shutdown gave " + ending.shown();
            // Bytes of no handshake (the valid call's) end it, and it stays failed.
            if (v.state == "fresh" || v.state == "context released")
                return ending.kind == Ending::Failure && f.engine->getHandshakeStatus() == E::Failed
                           ? ""
                           : "the handshake took bytes of none: " + ending.shown();
            if (!v.isValidCall()) return "";
            if (ending.kind != Ending::Returned || result != E::Ok)
                return "the valid call gave " + std::to_string(result) + " " + ending.shown();
            if (!wrap)
                return bytesOf(output, outputLength) == "hello"
                           ? ""
                           : "opened \"" + bytesOf(output, outputLength) + "\"";
            const std::string record = bytesOf(output, outputLength);
            void* opened = nullptr;
            size_t openedLength = 0;
            f.peer->unwrap(record.data(), record.size(), opened, openedLength);
            return bytesOf(opened, openedLength) == "hello"
                       ? ""
                       : "the peer opened \"" + bytesOf(opened, openedLength) + "\"";
        };
    };
    // The fixture's buffer: five bytes and room for one more.
    static const char kHello[] = "hello!";
    rows.push_back(withEngineStates<F>(
        entry<F>(name + "wrap", &E::wrap, stepJudge(true))
            .valid([](F& f) {
                f.established();
                return Step{kHello, 5, nullptr, 0};
            })
            .bounds("#1", "the caller's input holds the length it gives")
            .exclude("#0", "null", "the caller's input holds the length it gives")
            .exclude("#2", "", "an output the call sets")
            .exclude("#3", "", "an output the call sets")));
    rows.push_back(withEngineStates<F>(
        entry<F>(name + "unwrap", &E::unwrap, stepJudge(false))
            .valid([](F& f) {
                f.established();
                void* output = nullptr;
                size_t length = 0;
                f.peer->wrap(kHello, 5, output, length);
                f.record = bytesOf(output, length) + '\0';
                return Step{f.record.data(), f.record.size() - 1, nullptr, 0};
            })
            .bounds("#1", "the caller's input holds the length it gives")
            .exclude("#0", "null", "the caller's input holds the length it gives")
            .exclude("#2", "", "an output the call sets")
            .exclude("#3", "", "an output the call sets")));
}

template <Provider::Type kType>
Rows rowsOf() {
    Rows rows;
    addContextRows<kType>(rows);
    addEngineRows<kType>(rows);
    return rows;
}

}  // namespace

Rows contextRows() {
    return bothProviders(rowsOf<Provider::TypeOpenSSL>(), rowsOf<Provider::TypeCiphrax>());
}

}  // namespace keldor::test::tls
