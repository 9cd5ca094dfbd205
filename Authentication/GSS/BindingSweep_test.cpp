// Every entry point of the GSS-API binding's interface (Manager.hpp and
// Context.hpp), swept by its parameter types over the stand-in library:
// each text empty, holding a NUL and very long, each identifier empty and
// unassigned, each mechanism set absent and empty, each name, credential,
// handle and provider absent, each count at its edges, and each context
// refused by the library; every call reports through its error object or
// gives its result, never both, never a crash and never an exception. A
// completeness check matches the rows with the headers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Authentication/GSS/BindingTesting.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "tests/support/EntrySweep.hpp"

namespace Authentication::GSS {
namespace {

using keldor::test::Edge;
using keldor::test::sweep::entry;
using keldor::test::sweep::Rows;
using keldor::test::sweep::Variant;

// The process-wide manager over the stand-in library; the calling thread's
// delegation is cleared when a case ends.
class GssFixture {
public:
    GssFixture() : manager(Manager::getInstance()) {}
    ~GssFixture() { manager->cleanupDelegation(); }
    GssFixture(const GssFixture&) = delete;
    GssFixture& operator=(const GssFixture&) = delete;

    keldor::test::sweep::Held<Error> error() { return {std::make_shared<Error>(getAllocator())}; }
    Oid kerberos() { return Oid(OID_KERBEROS5); }
    Oid hostBased() { return Oid(OID_NT_HOSTBASED_SERVICE); }
    OidSet kerberosSet() { return createSet(Oid(OID_KERBEROS5)); }
    ubxc::smart_ptr<Name> serviceName() {
        Error e(getAllocator());
        return manager->createNameFromServicePrincipalName(testing::text("host@server"), hostBased(), kerberos(), e);
    }
    ubxc::smart_ptr<Credential> credential() {
        Error e(getAllocator());
        return manager->createCredential(testing::noName(), -1, kerberosSet(), GSS_C_INITIATE, e);
    }
    // A delegated credential installed for the calling thread, held by its
    // handle until the case ends.
    ubxc::smart_ptr<DelegatedCredentialHandle> delegation() {
        Error e(getAllocator());
        m_delegation = manager->setDelegatedCredential(kerberosSet(), GSS_C_INITIATE, e, testing::text("00"));
        return m_delegation;
    }
    const DelegatedCredentialHandle* heldDelegation() const { return m_delegation.get(); }

    // The edges of the binding's types.
    std::vector<Edge<ubxc::string>> edges(const ubxc::string&) {
        return {{"empty", testing::text("")},
                {"with a NUL", testing::text(std::string("host\0@server", 12))},
                {"long", testing::text(std::string(100000, 'a') + "@server")}};
    }
    std::vector<Edge<Oid>> edges(const Oid&) { return {{"empty", Oid()}, {"unassigned", Oid("1.3.6.1.5.5.1.1")}}; }
    std::vector<Edge<OidSet>> edges(const OidSet&) { return {{"absent", OidSet()}, {"empty", createSet(getAllocator())}}; }
    std::vector<Edge<ubxc::smart_ptr<Name>>> edges(const ubxc::smart_ptr<Name>&) {
        return {{"absent", {}}, {"without text", testing::noName()}};
    }
    std::vector<Edge<ubxc::smart_ptr<Credential>>> edges(const ubxc::smart_ptr<Credential>&) { return {{"absent", {}}}; }
    std::vector<Edge<ubxc::smart_ptr<Provider>>> edges(const ubxc::smart_ptr<Provider>&) { return {{"absent", {}}}; }
    std::vector<Edge<HostNames>> edges(const HostNames&) {
        return {{"absent", {}}, {"empty", testing::hostNames({})}};
    }

    Manager* manager;
    // The receiver of the context rows.
    ubxc::smart_ptr<Context> context;

private:
    ubxc::smart_ptr<DelegatedCredentialHandle> m_delegation;
};

// What a call handed back, if anything.
template <class R>
bool present(const R& result) {
    if constexpr (requires { result.get(); })
        return result.get() != nullptr;
    else if constexpr (std::is_same_v<R, bool>)
        return result;
    else
        return false;
}

// Makes a call and says whether it handed something back.
template <class F>
bool handsBack(F&& call) {
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        return false;
    } else {
        return present(call());
    }
}

// Whether the error object reports a failure: a calling or routine error,
// or a text; a supplementary status (continue needed) is none.
bool reportsFailure(const Error& error) {
    return (error.getMajor() & 0xFFFF0000u) != 0 || error.getMessageType() == Error::TextMessage;
}

// A report on the error object, or a result, never both; the valid call
// gives its result when `wanted`, else no result (with or without a
// report: the stand-in library refuses what it does not offer).
template <class Call>
std::string judged(Call&& call, Error& error, const Variant& v, bool wanted) {
    bool result = false;
    try {
        result = call();
    } catch (...) {
        return "an exception left the binding";
    }
    if (result && reportsFailure(error)) return "a result and a report: " + testing::str(error);
    if (v.isValidCall() && result != wanted)
        return std::string("the valid call gave ") + (result ? "a result" : "no result") +
               (reportsFailure(error) ? ": " + testing::str(error) : "");
    return "";
}

// The row of a manager method that reports through the Error argument at
// index E; `wanted`: whether the valid call hands a result back.
template <std::size_t E, class P, class Valid>
auto managerRow(const char* name, P method, Valid valid, bool wanted = true) {
    return entry<GssFixture>(name, method,
                             [method, wanted](GssFixture& f, auto& args, const Variant& v) {
                                 Error& error = std::get<E>(args);
                                 return judged(
                                     [&] {
                                         return handsBack([&] {
                                             return std::apply([&](auto&... a) { return (f.manager->*method)(a...); }, args);
                                         });
                                     },
                                     error, v, wanted);
                             })
        .valid(valid);
}

// The calls that report nowhere: they must not crash, and hand back
// `wanted` on the valid call.
template <class P, class Valid>
auto quietRow(const char* name, P method, Valid valid, bool wanted) {
    return entry<GssFixture>(name, method,
                             [method, wanted](GssFixture& f, auto& args, const Variant& v) -> std::string {
                                 bool result = false;
                                 try {
                                     result = handsBack([&] {
                                         return std::apply([&](auto&... a) { return (f.manager->*method)(a...); }, args);
                                     });
                                 } catch (...) {
                                     return "an exception left the binding";
                                 }
                                 return v.isValidCall() && result != wanted ? "the valid call gave another result" : "";
                             })
        .valid(valid);
}

// A context step: the initiator's first step (no input) or the acceptor's
// step over a token (the stand-in library answers any token); the output
// the binding allocated goes back to its allocator.
template <bool kInitiator>
auto stepRow(const char* name) {
    using Args = std::tuple<const void*, size_t, void*, size_t, keldor::test::sweep::Held<Error>>;
    auto step = kInitiator ? &Context::initSecContext : &Context::acceptSecContext;
    return entry<GssFixture>(name, step,
                             [step](GssFixture& f, Args& a, const Variant& v) -> std::string {
                                 void*& output = std::get<2>(a);
                                 Error& error = std::get<4>(a);
                                 output = nullptr;
                                 const std::string fault = judged(
                                     [&] {
                                         return ((*f.context).*step)(std::get<0>(a), std::get<1>(a), output, std::get<3>(a), error) ||
                                                output != nullptr;
                                     },
                                     error, v, true);
                                 if (output != nullptr) getAllocator().deallocate(output);
                                 return fault;
                             })
        .valid([](GssFixture& f) {
            Error e(getAllocator());
            f.context = kInitiator ? f.manager->createInitiatorContext(f.serviceName(), f.kerberos(), 0, e)
                                   : f.manager->createAcceptorContext({}, f.kerberos(), e);
            return kInitiator ? Args{nullptr, 0, nullptr, 0, f.error()} : Args{"no token", 8, nullptr, 0, f.error()};
        })
        .state("refused by the library",
               [](GssFixture& f, Args&) {
                   Error e(getAllocator());
                   createGssObject<ContextGSSAPI>(f.context, ubxc::smart_ptr<Name>(), Oid(), 0, e);
               })
        .bounds("#1", "the caller's input holds the length it gives");
}

Rows gssRows() {
    using M = Manager;
    Rows rows;
    const auto e = [](GssFixture& f) { return f.error(); };

    rows.push_back(managerRow<3>("Authentication::GSS::Manager::createNameFromServicePrincipalName",
                                 &M::createNameFromServicePrincipalName, [e](GssFixture& f) {
                                     return std::tuple{testing::text("host@server"), f.hostBased(), f.kerberos(), e(f)};
                                 }));
    rows.push_back(managerRow<3>("Authentication::GSS::Manager::createInitiatorContext", &M::createInitiatorContext,
                                 [e](GssFixture& f) { return std::tuple{f.serviceName(), f.kerberos(), 0, e(f)}; }));
    rows.push_back(managerRow<2>("Authentication::GSS::Manager::createAcceptorContext", &M::createAcceptorContext,
                                 [e](GssFixture& f) { return std::tuple{f.credential(), f.kerberos(), e(f)}; }));
    rows.push_back(managerRow<4>("Authentication::GSS::Manager::createCredential", &M::createCredential,
                                 [e](GssFixture& f) {
                                     return std::tuple{testing::noName(), -1, f.kerberosSet(), GSS_C_INITIATE + 0u, e(f)};
                                 }));
    // The stand-in library has no impersonation: the valid call is refused
    // with a report.
    rows.push_back(managerRow<4>("Authentication::GSS::Manager::createDelegateCredentialForUser",
                                 &M::createDelegateCredentialForUser,
                                 [e](GssFixture& f) {
                                     return std::tuple{f.serviceName(), -1, f.kerberosSet(), GSS_C_INITIATE + 0u, e(f)};
                                 },
                                 false));
    rows.push_back(managerRow<2>("Authentication::GSS::Manager::getNameAndTypeFromCanonicalHostname",
                                 &M::getNameAndTypeFromCanonicalHostname,
                                 [e](GssFixture& f) {
                                     return std::tuple{f.kerberosSet(), GSS_C_ACCEPT + 0u, e(f), testing::text(""),
                                                       ubxc::smart_ptr<Oid>()};
                                 },
                                 false));
    rows.push_back(managerRow<2>("Authentication::GSS::Manager::setDelegatedCredential", &M::setDelegatedCredential,
                                 [e](GssFixture& f) {
                                     return std::tuple{f.kerberosSet(), GSS_C_INITIATE + 0u, e(f), testing::text("00")};
                                 }));
    rows.push_back(managerRow<1>("Authentication::GSS::Manager::exportDelegatedCredential", &M::exportDelegatedCredential,
                                 [e](GssFixture& f) {
                                     f.delegation();
                                     return std::tuple{testing::text(""), e(f)};
                                 },
                                 false)
                       .state("no delegation", [](GssFixture& f, auto&) { f.manager->cleanupDelegation(); }));
    rows.push_back(managerRow<1>("Authentication::GSS::Manager::setupDelegationForUser", &M::setupDelegationForUser,
                                 [e](GssFixture& f) { return std::tuple{testing::text("user"), e(f)}; }, false));
    rows.push_back(managerRow<1>("Authentication::GSS::Manager::installHandle", &M::installHandle,
                                 [e](GssFixture& f) { return std::tuple{f.credential(), e(f)}; }));

    rows.push_back(quietRow("Authentication::GSS::Manager::getInitDelegationContext", &M::getInitDelegationContext,
                            [](GssFixture& f) {
                                f.delegation();
                                return std::tuple{testing::text("host"), testing::text("server")};
                            },
                            true)
                       .state("no delegation", [](GssFixture& f, auto&) { f.manager->cleanupDelegation(); }));
    rows.push_back(quietRow("Authentication::GSS::Manager::setHostnames", &M::setHostnames,
                            [](GssFixture&) { return std::tuple{testing::hostNames({"server"})}; }, false));
    rows.push_back(quietRow("Authentication::GSS::Manager::getHostnames", &M::getHostnames,
                            [](GssFixture& f) {
                                f.manager->setHostnames(testing::hostNames({"server"}));
                                return std::tuple<>{};
                            },
                            true)
                       .state("never set", [](GssFixture& f, auto&) { f.manager->setHostnames({}); }));
    rows.push_back(quietRow("Authentication::GSS::Manager::getDelegatedCredential", &M::getDelegatedCredential,
                            [](GssFixture& f) {
                                f.delegation();
                                return std::tuple<>{};
                            },
                            true)
                       .state("no delegation", [](GssFixture& f, auto&) { f.manager->cleanupDelegation(); }));
    rows.push_back(quietRow("Authentication::GSS::Manager::cleanupDelegation", &M::cleanupDelegation,
                            [](GssFixture& f) {
                                f.delegation();
                                return std::tuple<>{};
                            },
                            false));
    rows.push_back(quietRow("Authentication::GSS::Manager::getProvider", &M::getProvider,
                            [](GssFixture&) { return std::tuple<>{}; }, true));
    rows.push_back(quietRow("Authentication::GSS::Manager::getProvidedMechanisms", &M::getProvidedMechanisms,
                            [](GssFixture&) { return std::tuple<>{}; }, true));

    // The thread's delegation slot: installed for a handle, released only
    // by the handle that holds it.
    using Install = std::tuple<DelegatedCredentialHandle*, ubxc::smart_ptr<Credential>>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::Manager::installDelegation", &M::installDelegation,
                                     [](GssFixture& f, Install& a, const Variant&) -> std::string {
                                         Manager::installDelegation(std::get<0>(a), std::get<1>(a));
                                         return f.manager->getDelegatedCredential().get() == std::get<1>(a).get()
                                                    ? ""
                                                    : "another credential is installed";
                                     })
                       .valid([](GssFixture& f) { return Install{nullptr, f.credential()}; }));
    using Release = std::tuple<const DelegatedCredentialHandle*>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::Manager::releaseDelegation", &M::releaseDelegation,
                                     [](GssFixture& f, Release& a, const Variant&) -> std::string {
                                         const bool installed = static_cast<bool>(f.manager->getDelegatedCredential());
                                         const bool holder = installed && std::get<0>(a) == f.heldDelegation();
                                         Manager::releaseDelegation(std::get<0>(a));
                                         const bool released = !f.manager->getDelegatedCredential();
                                         return released == (holder || !installed) ? "" : "the slot was left wrong";
                                     })
                       .valid([](GssFixture& f) { return Release{f.delegation().get()}; })
                       .state("no delegation", [](GssFixture& f, Release&) { f.manager->cleanupDelegation(); })
                       .state("no handle, no delegation", [](GssFixture& f, Release& a) {
                           f.manager->cleanupDelegation();
                           std::get<0>(a) = nullptr;
                       }));

    using Made = std::tuple<ubxc::smart_ptr<Provider>>;
    rows.push_back(keldor::test::sweep::Entry<GssFixture, const ubxc::smart_ptr<Provider>&>(
                       keldor::test::sweep::entryKey("Authentication::GSS::Manager::Manager", 1),
                       [](GssFixture&, Made& a, const Variant& v) -> std::string {
                           Manager manager(std::get<0>(a));
                           Error error(getAllocator());
                           const bool hasMechanisms = static_cast<bool>(manager.getProvidedMechanisms());
                           manager.createInitiatorContext({}, Oid(OID_KERBEROS5), 0, error);
                           return !v.isValidCall() || hasMechanisms ? "" : "a manager over the provider has no mechanisms";
                       })
                       .valid([](GssFixture& f) { return Made{f.manager->getProvider()}; }));
    rows.push_back(entry<GssFixture>("Authentication::GSS::Manager::getInstance", &M::getInstance,
                                     [](GssFixture& f, std::tuple<>&, const Variant&) -> std::string {
                                         return Manager::getInstance() == f.manager ? "" : "a second manager";
                                     }));
    rows.push_back(entry<GssFixture>("Authentication::GSS::callInterface", &callInterface,
                                     [](GssFixture&, std::tuple<>&, const Variant&) -> std::string {
                                         return callInterface() != nullptr ? "" : "no function table";
                                     }));

    // Contexts.
    rows.push_back(stepRow<true>("Authentication::GSS::Context::initSecContext"));
    rows.push_back(stepRow<false>("Authentication::GSS::Context::acceptSecContext"));
    const auto withInitiator = [](GssFixture& f) {
        Error e(getAllocator());
        f.context = f.manager->createInitiatorContext(f.serviceName(), f.kerberos(), 0, e);
    };
    const auto refused = [](GssFixture& f, auto&) {
        Error e(getAllocator());
        createGssObject<ContextGSSAPI>(f.context, ubxc::smart_ptr<Name>(), Oid(), 0, e);
    };
    using Reports = std::tuple<keldor::test::sweep::Held<Error>>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::Context::isEstablished", &Context::isEstablished,
                                     [](GssFixture& f, Reports& a, const Variant& v) {
                                         Error& error = std::get<0>(a);
                                         return judged([&] { return f.context->isEstablished(error); }, error, v, false);
                                     })
                       .valid([withInitiator](GssFixture& f) {
                           withInitiator(f);
                           void* out = nullptr;
                           size_t length = 0;
                           Error e(getAllocator());
                           f.context->initSecContext(nullptr, 0, out, length, e);
                           if (out != nullptr) getAllocator().deallocate(out);
                           return Reports{f.error()};
                       })
                       .state("before any step", [withInitiator](GssFixture& f, Reports&) { withInitiator(f); })
                       .state("refused by the library", refused));
    rows.push_back(entry<GssFixture>("Authentication::GSS::Context::getSrcName", &Context::getSrcName,
                                     [](GssFixture& f, Reports& a, const Variant& v) {
                                         Error& error = std::get<0>(a);
                                         return judged([&] { return present(f.context->getSrcName(error)); }, error, v, false);
                                     })
                       .valid([withInitiator](GssFixture& f) {
                           withInitiator(f);
                           return Reports{f.error()};
                       })
                       .state("refused by the library", refused));
    // The flags are plain values the caller keeps on the context.
    const auto flagsRow = [withInitiator](const char* name, auto method, bool adds) {
        return entry<GssFixture>(name, method,
                                 [method, adds](GssFixture& f, std::tuple<OM_uint32>& a, const Variant&) -> std::string {
                                     f.context->setFlags(0x40);
                                     ((*f.context).*method)(std::get<0>(a));
                                     const OM_uint32 wanted = adds ? 0x40 | std::get<0>(a) : std::get<0>(a);
                                     return f.context->getFlags() == wanted ? "" : "other flags were kept";
                                 })
            .valid([withInitiator](GssFixture& f) {
                withInitiator(f);
                return std::tuple<OM_uint32>{GSS_C_MUTUAL_FLAG};
            });
    };
    rows.push_back(flagsRow("Authentication::GSS::Context::setFlags", &Context::setFlags, false));
    rows.push_back(flagsRow("Authentication::GSS::Context::addFlags", &Context::addFlags, true));
    const auto readRow = [withInitiator](const char* name, auto method) {
        return entry<GssFixture>(name, method,
                                 [method](GssFixture& f, std::tuple<>&, const Variant&) -> std::string {
                                     ((*f.context).*method)();
                                     return "";
                                 })
            .valid([withInitiator](GssFixture& f) {
                withInitiator(f);
                return std::tuple<>{};
            })
            .state("refused by the library", [](GssFixture& f, auto&) {
                Error e(getAllocator());
                createGssObject<ContextGSSAPI>(f.context, ubxc::smart_ptr<Name>(), Oid(), 0, e);
            });
    };
    rows.push_back(readRow("Authentication::GSS::Context::getFlags", &Context::getFlags));
    rows.push_back(readRow("Authentication::GSS::Context::getReturnedFlags", &Context::getReturnedFlags));
    // Releasing the last reference destroys the context through the
    // interface, with or without a library context.
    rows.push_back(keldor::test::sweep::Entry<GssFixture>(
                       keldor::test::sweep::entryKey("Authentication::GSS::Context::~Context", 0),
                       [](GssFixture& f, std::tuple<>&, const Variant&) {
                           f.context.reset();
                           return std::string();
                       })
                       .valid([withInitiator](GssFixture& f) {
                           withInitiator(f);
                           return std::tuple<>{};
                       })
                       .state("refused by the library", refused));
    using Initiator = std::tuple<ubxc::smart_ptr<Name>, Oid, int, keldor::test::sweep::Held<Error>>;
    rows.push_back(keldor::test::sweep::Entry<GssFixture, const ubxc::smart_ptr<Name>&, const Oid&, int, Error&>(
                       keldor::test::sweep::entryKey("Authentication::GSS::ContextGSSAPI::ContextGSSAPI", 4),
                       [](GssFixture&, Initiator& a, const Variant& v) {
                           Error& error = std::get<3>(a);
                           return judged(
                               [&] {
                                   ContextGSSAPI context(std::get<0>(a), std::get<1>(a), std::get<2>(a), error);
                                   return !error.hasError();
                               },
                               error, v, true);
                       })
                       .valid([](GssFixture& f) { return Initiator{f.serviceName(), f.kerberos(), 0, f.error()}; }));
    using Acceptor = std::tuple<ubxc::smart_ptr<Credential>, Oid, keldor::test::sweep::Held<Error>>;
    rows.push_back(keldor::test::sweep::Entry<GssFixture, const ubxc::smart_ptr<Credential>&, const Oid&, Error&>(
                       keldor::test::sweep::entryKey("Authentication::GSS::ContextGSSAPI::ContextGSSAPI", 3),
                       [](GssFixture&, Acceptor& a, const Variant& v) {
                           Error& error = std::get<2>(a);
                           return judged(
                               [&] {
                                   ContextGSSAPI context(std::get<0>(a), std::get<1>(a), error);
                                   return !error.hasError();
                               },
                               error, v, true);
                       })
                       .valid([](GssFixture& f) { return Acceptor{ubxc::smart_ptr<Credential>(), f.kerberos(), f.error()}; }));
    return rows;
}

TEST(GssBindingSweep, EveryEntryPointReportsOrGivesItsResult) {
    // The case that found a fault runs in every run.
    keldor::test::sweep::run("gss_binding_sweep", gssRows(),
                             {200, {"Authentication::GSS::Manager::releaseDelegation/1 [no handle, no delegation]"}, true});
}

TEST(GssBindingSweep, EveryDeclaredEntryPointHasARow) {
    keldor::test::sweep::expectRowForEveryDeclaration(gssRows(), KELDOR_DECLARED_ENTRIES);
}

}  // namespace
}  // namespace Authentication::GSS
