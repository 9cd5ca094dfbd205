// The rows of the GSS-API binding's sweep for the manager (Manager.hpp)
// and the security contexts (Context.hpp): every entry point with each text
// empty, holding a NUL and very long, each identifier empty and
// unassigned, each mechanism set absent and empty, each name, credential,
// handle and provider absent, each count at its edges, and each context
// refused by the library.
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Authentication/GSS/BindingSweepFixture.hpp"

namespace Authentication::GSS::sweep {
namespace {

using keldor::test::sweep::entry;

// Both row makers below take this as their accessor, so a row's method runs on whatever manager
// the fixture holds when the call is made. It hands out a plain pointer and the caller must not
// delete it.
Manager* onManager(GssFixture& f) { return f.manager; }

// E is the zero-based position of the Error in the argument tuple that valid returns. It can't be
// deduced, so each row spells it out, while P and Valid follow from the arguments. Adding a
// parameter before the Error in a method means raising E in its row as well.
template <std::size_t E, class P, class Valid>
auto managerRow(const char* name, P method, Valid valid, bool wanted = true) {
    return reportingRow<E>(name, method, onManager, valid, wanted);
}

// For manager methods that take no Error, so there is no position to give. Unlike managerRow it
// has no default for wanted, so each caller has to state it.
template <class P, class Valid>
auto quietRow(const char* name, P method, Valid valid, bool wanted) {
    return quietRowOn(name, method, onManager, valid, wanted);
}

// A context step: the initiator's first step (no input) or the acceptor's
// step over a token (the stand-in library answers any token); the output
// the binding allocated goes back to its allocator.
template <bool kInitiator>
auto stepRow(const char* name) {
    using Args = std::tuple<const void*, size_t, void*, size_t, Held<Error>>;
    // The conditional needs both member pointers to have one type, so the two steps must keep the
    // same signature. Giving either method an overload would also stop this line from compiling.
    auto step = kInitiator ? &Context::initSecContext : &Context::acceptSecContext;
    return entry<GssFixture>(name, step,
                             [step](GssFixture& f, Args& a, const Variant& v) -> std::string {
                                 // A reference into the tuple, so the pointer the step writes is
                                 // the same one that is tested and freed below.
                                 void*& output = std::get<2>(a);
                                 Error& error = std::get<4>(a);
                                 // Clears whatever the arguments held in the output slot. After
                                 // this a non-null pointer can only come from the call itself.
                                 // Without it, a leftover value would count as a result and then
                                 // be passed to the allocator.
                                 output = nullptr;
                                 const std::string fault = judged(
                                     [&] {
                                         // A step counts as having produced something if it
                                         // returns true or if it wrote a token. An initiator that
                                         // returns false because the exchange goes on, but has set
                                         // output, therefore still passes as a success. The call
                                         // stands left of the ||, so output is read only after it.
                                         return ((*f.context).*step)(std::get<0>(a), std::get<1>(a), output, std::get<3>(a), error) ||
                                                output != nullptr;
                                     },
                                     error, v, true);
                                 // Runs whatever the verdict was, so a token is freed even when
                                 // fault names a failure. The fault is stored first for this
                                 // reason: returning the result of judged directly would skip the
                                 // release.
                                 if (output != nullptr) getAllocator().deallocate(output);
                                 return fault;
                             })
        .valid([](GssFixture& f) {
            // Creating the context gets an error of its own, so a report from the setup does not
            // end up in the Error that the tested call receives.
            Error e(getAllocator());
            // The context travels in the fixture and not in the tuple. The step above dereferences
            // f.context, so it has to be set here before the call, and the refused state replaces
            // it afterwards.
            f.context = made(kInitiator ? f.manager->createInitiatorContext(f.serviceName(), f.kerberos(), 0, e)
                                        : f.manager->createAcceptorContext({}, f.kerberos(), e),
                             e, "context");
            // The initiator starts with a null input of length 0. The acceptor gets the 8
            // characters of "no token", counted without the closing NUL. The null pointer and 0
            // that follow are the starting values of the output and its length.
            return kInitiator ? Args{nullptr, 0, nullptr, 0, f.error()} : Args{"no token", 8, nullptr, 0, f.error()};
        })
        .state("refused by the library", [](GssFixture& f, Args&) { f.context = refusedContext(); })
        .bounds("#1", "the caller's input holds the length it gives");
}

}  // namespace

// Builds the table afresh on each call and returns it by value. Each valid function first brings
// the fixture into the needed state and then returns the arguments in the order of the method's
// parameters; a state function then changes the fixture or those arguments.
Rows managerRows() {
    using M = Manager;
    Rows rows;
    // The rows outlive this function, so their functions capture e, and later withInitiator, by
    // value. A capture by reference would dangle once the rows are returned.
    const auto e = [](GssFixture& f) { return f.error(); };

    rows.push_back(managerRow<3>("Authentication::GSS::Manager::createNameFromServicePrincipalName",
                                 &M::createNameFromServicePrincipalName, [e](GssFixture& f) {
                                     // Counting from 0, the text is 0, the name type 1, the
                                     // mechanism 2 and the error 3, which is the 3 given to
                                     // managerRow.
                                     return std::tuple{testing::text("host@server"), f.hostBased(), f.kerberos(), e(f)};
                                 }));
    rows.push_back(managerRow<3>("Authentication::GSS::Manager::createInitiatorContext", &M::createInitiatorContext,
                                 [e](GssFixture& f) { return std::tuple{f.serviceName(), f.kerberos(), 0, e(f)}; }));
    rows.push_back(managerRow<2>("Authentication::GSS::Manager::createAcceptorContext", &M::createAcceptorContext,
                                 [e](GssFixture& f) { return std::tuple{f.credential(), f.kerberos(), e(f)}; }));
    rows.push_back(managerRow<4>("Authentication::GSS::Manager::createCredential", &M::createCredential,
                                 [e](GssFixture& f) {
                                     // The tuple's element types are deduced from these values.
                                     // Adding 0u turns the int of the macro into an unsigned int,
                                     // while -1 stays an int. The call starts from no name, and
                                     // the error comes fifth, at index 4.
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
                                     // The error stands in the middle here: mechanisms 0, usage 1,
                                     // error 2, with two more arguments after it. The index is
                                     // therefore 2 and not that of the last element.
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
                                     // Puts a delegation in place so that there is one to export.
                                     // The "no delegation" state runs cleanupDelegation to take it
                                     // away again, which leaves the same arguments facing an empty
                                     // slot.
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
                                // Called for its effect on the fixture and the manager; the handle
                                // it returns is not needed by this row.
                                f.delegation();
                                return std::tuple{testing::text("host"), testing::text("server")};
                            },
                            true)
                       .state("no delegation", [](GssFixture& f, auto&) { f.manager->cleanupDelegation(); }));
    rows.push_back(quietRow("Authentication::GSS::Manager::setHostnames", &M::setHostnames,
                            [](GssFixture&) { return std::tuple{testing::hostNames({"server"})}; }, false));
    rows.push_back(quietRow("Authentication::GSS::Manager::getHostnames", &M::getHostnames,
                            [](GssFixture& f) {
                                // The getter is given something to return. The manager is the one
                                // getInstance returns, so hostnames from another row may still be
                                // on it; the "never set" state therefore assigns an empty value
                                // instead of counting on a fresh manager.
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
                                // Without a delegation in place the valid call would only clean up
                                // an empty slot.
                                f.delegation();
                                return std::tuple<>{};
                            },
                            false));
    // This getter and the next take no arguments and need no preparation, hence the empty tuples.
    rows.push_back(quietRow("Authentication::GSS::Manager::getProvider", &M::getProvider,
                            [](GssFixture&) { return std::tuple<>{}; }, true));
    rows.push_back(quietRow("Authentication::GSS::Manager::getProvidedMechanisms", &M::getProvidedMechanisms,
                            [](GssFixture&) { return std::tuple<>{}; }, true));

    // The thread's delegation slot: installed for a handle, released only
    // by the handle that holds it.
    using Install = std::tuple<DelegatedCredentialHandle*, ubxc::smart_ptr<Credential>>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::Manager::installDelegation", &M::installDelegation,
                                     [](GssFixture& f, Install& a, const Variant&) -> std::string {
                                         // The function is static, so no manager is passed. The
                                         // check that follows reads the slot back through the
                                         // fixture's manager, which works because both look at the
                                         // same slot of the current thread.
                                         Manager::installDelegation(std::get<0>(a), std::get<1>(a));
                                         // Compares the pointers, so an equal copy of the
                                         // credential would fail. For an empty credential both
                                         // sides are null, which means installing nothing must
                                         // leave the slot empty.
                                         return f.manager->getDelegatedCredential().get() == std::get<1>(a).get()
                                                    ? ""
                                                    : "another credential is installed";
                                     })
                       .valid([](GssFixture& f) { return Install{nullptr, f.credential()}; }));
    using Release = std::tuple<const DelegatedCredentialHandle*>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::Manager::releaseDelegation", &M::releaseDelegation,
                                     [](GssFixture& f, Release& a, const Variant&) -> std::string {
                                         // Has to be read before the release, since afterwards
                                         // there is no telling an emptied slot from one that was
                                         // empty all along.
                                         const bool installed = static_cast<bool>(f.manager->getDelegatedCredential());
                                         const bool holder = installed && std::get<0>(a) == f.heldDelegation();
                                         Manager::releaseDelegation(std::get<0>(a));
                                         const bool released = !f.manager->getDelegatedCredential();
                                         // Three cases: with a credential installed and its own
                                         // handle given, the slot must end up empty; with a
                                         // credential installed and another handle or null given,
                                         // it must stay filled; with nothing installed, it must
                                         // stay empty whatever the handle.
                                         return released == (holder || !installed) ? "" : "the slot was left wrong";
                                     })
                       .valid([](GssFixture& f) { return Release{f.delegation().get()}; })
                       .state("no delegation", [](GssFixture& f, Release&) { f.manager->cleanupDelegation(); })
                       .state("no handle, no delegation", [](GssFixture& f, Release& a) {
                           // The state before this one empties the slot but keeps the old handle
                           // in the arguments. This one clears both, so null is passed against an
                           // empty slot.
                           f.manager->cleanupDelegation();
                           std::get<0>(a) = nullptr;
                       }));

    using Made = std::tuple<ubxc::smart_ptr<Provider>>;
    // The address of a constructor can't be taken, so entry has nothing to deduce from. The
    // parameter types are written out as template arguments, and the key gets the number of
    // parameters, here 1.
    rows.push_back(keldor::test::sweep::Entry<GssFixture, const ubxc::smart_ptr<Provider>&>(
                       keldor::test::sweep::entryKey("Authentication::GSS::Manager::Manager", 1),
                       [](GssFixture&, Made& a, const Variant& v) -> std::string {
                           // A separate manager on the stack, apart from the shared one, so the
                           // provider under test never reaches the fixture's manager. It is
                           // destroyed when the function returns.
                           Manager manager(std::get<0>(a));
                           Error error(getAllocator());
                           const bool hasMechanisms = static_cast<bool>(manager.getProvidedMechanisms());
                           // Asks the new manager for a context without a name. Neither the result
                           // nor the error is looked at; the call only has to return, also when
                           // the provider is absent.
                           manager.createInitiatorContext({}, Oid(OID_KERBEROS5), 0, error);
                           // Only the valid call is held to having mechanisms. With an absent
                           // provider, for example, isValidCall is false and the row passes once
                           // the calls above have returned.
                           return !v.isValidCall() || hasMechanisms ? "" : "a manager over the provider has no mechanisms";
                       })
                       .valid([](GssFixture& f) { return Made{f.manager->getProvider()}; }));
    rows.push_back(entry<GssFixture>("Authentication::GSS::Manager::getInstance", &M::getInstance,
                                     [](GssFixture& f, std::tuple<>&, const Variant&) -> std::string {
                                         // Compares identity: another call must give the very
                                         // object the fixture already holds.
                                         return Manager::getInstance() == f.manager ? "" : "a second manager";
                                     }));
    rows.push_back(entry<GssFixture>("Authentication::GSS::callInterface", &callInterface,
                                     [](GssFixture&, std::tuple<>&, const Variant&) -> std::string {
                                         return callInterface() != nullptr ? "" : "no function table";
                                     }));

    // Contexts.
    rows.push_back(stepRow<true>("Authentication::GSS::Context::initSecContext"));
    rows.push_back(stepRow<false>("Authentication::GSS::Context::acceptSecContext"));
    // Takes only the fixture, so it serves both as the first step of a valid function and,
    // wrapped, as a state. Each call puts a new context in the fixture and drops the fixture's
    // reference to the former one.
    const auto withInitiator = [](GssFixture& f) {
        Error e(getAllocator());
        f.context = made(f.manager->createInitiatorContext(f.serviceName(), f.kerberos(), 0, e), e, "initiator context");
    };
    // The auto& parameter lets one function serve rows with different argument tuples, such as
    // Reports and the empty tuple of the destructor row.
    const auto refused = [](GssFixture& f, auto&) { f.context = refusedContext(); };
    using Reports = std::tuple<Held<Error>>;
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
                           // Takes the first step, so that the valid call asks about a context
                           // already in use. The outcome and e are ignored, and the token is freed
                           // at once because nothing here answers it. The "before any step" state
                           // makes a new context to undo this.
                           f.context->initSecContext(nullptr, 0, out, length, e);
                           if (out != nullptr) getAllocator().deallocate(out);
                           return Reports{f.error()};
                       })
                       .state("before any step", [withInitiator](GssFixture& f, Reports&) { withInitiator(f); })
                       .state("refused by the library", refused));
    rows.push_back(entry<GssFixture>("Authentication::GSS::Context::getSrcName", &Context::getSrcName,
                                     [](GssFixture& f, Reports& a, const Variant& v) {
                                         Error& error = std::get<0>(a);
                                         // present turns the returned name into the yes or no that
                                         // judged works with; the name itself is not compared with
                                         // anything.
                                         return judged([&] { return present(f.context->getSrcName(error)); }, error, v, false);
                                     })
                       .valid([withInitiator](GssFixture& f) {
                           // Unlike the isEstablished row, no step is taken, so the name is asked
                           // of a context that has only been created.
                           withInitiator(f);
                           return Reports{f.error()};
                       })
                       .state("refused by the library", refused));
    // The flags are plain values the caller keeps on the context.
    const auto flagsRow = [withInitiator](const char* name, auto method, bool adds) {
        return entry<GssFixture>(name, method,
                                 [method, adds](GssFixture& f, std::tuple<OM_uint32>& a, const Variant&) -> std::string {
                                     // Gives the context a known flag first, which is what tells
                                     // replacing from adding. Starting from no flags, setFlags and
                                     // addFlags would give the same result.
                                     f.context->setFlags(0x40);
                                     ((*f.context).*method)(std::get<0>(a));
                                     // With GSS_C_MUTUAL_FLAG, which is 2, setFlags must leave 0x2
                                     // and addFlags 0x42. With 0 they must leave 0 and 0x40.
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
                                     // The value read is dropped, so no particular flags are
                                     // demanded; the row only requires that the getter returns, on
                                     // a new context and on a refused one.
                                     return "";
                                 })
            .valid([withInitiator](GssFixture& f) {
                withInitiator(f);
                return std::tuple<>{};
            })
            .state("refused by the library", [](GssFixture& f, auto&) { f.context = refusedContext(); });
    };
    rows.push_back(readRow("Authentication::GSS::Context::getFlags", &Context::getFlags));
    rows.push_back(readRow("Authentication::GSS::Context::getReturnedFlags", &Context::getReturnedFlags));
    // Releasing the last reference destroys the context through the
    // interface, with or without a library context.
    rows.push_back(keldor::test::sweep::Entry<GssFixture>(
                       keldor::test::sweep::entryKey("Authentication::GSS::Context::~Context", 0),
                       [](GssFixture& f, std::tuple<>&, const Variant&) {
                           f.context.reset();
                           // The function declares no return type, so a plain "" would make it
                           // return a const char* instead of a string.
                           return std::string();
                       })
                       .valid([withInitiator](GssFixture& f) {
                           withInitiator(f);
                           return std::tuple<>{};
                       })
                       .state("refused by the library", refused));
    using Initiator = std::tuple<ubxc::smart_ptr<Name>, Oid, int, Held<Error>>;
    // This row and the next share one name. The parameter counts in their keys, 4 and 3, tell the
    // two constructors apart and must follow the signatures.
    rows.push_back(keldor::test::sweep::Entry<GssFixture, const ubxc::smart_ptr<Name>&, const Oid&, int, Error&>(
                       keldor::test::sweep::entryKey("Authentication::GSS::ContextGSSAPI::ContextGSSAPI", 4),
                       [](GssFixture&, Initiator& a, const Variant& v) {
                           Error& error = std::get<3>(a);
                           return judged(
                               [&] {
                                   // A constructor returns nothing, so success is read from the
                                   // error alone. The object goes out of scope as the function
                                   // returns, which runs the destructor for each variant too,
                                   // including those where construction reported an error.
                                   ContextGSSAPI context(std::get<0>(a), std::get<1>(a), std::get<2>(a), error);
                                   return !error.hasError();
                               },
                               error, v, true);
                       })
                       .valid([](GssFixture& f) { return Initiator{f.serviceName(), f.kerberos(), 0, f.error()}; }));
    using Acceptor = std::tuple<ubxc::smart_ptr<Credential>, Oid, Held<Error>>;
    // The valid arguments carry an empty credential, so an acceptor without one is an ordinary
    // call here and not a fault. The acceptor step row creates its context in the same way.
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

}  // namespace Authentication::GSS::sweep
