// The rows of the GSS-API binding's sweep for the provider (Provider.hpp):
// the interface's operations on the manager's provider and on one without
// a library, the factories, loading and releasing the library, the status
// texts of the stand-in library and the trace texts of descriptors, held
// against the texts the provider's rules give for known octets.
#include <bitset>
#include <string>
#include <tuple>

#include "Authentication/GSS/BindingSweepFixture.hpp"

namespace Authentication::GSS::sweep {
namespace {

using keldor::test::sweep::Entry;
using keldor::test::sweep::entry;
using keldor::test::sweep::entryKey;

Provider* onProvider(GssFixture& f) { return f.provider.get(); }
// The cast is not checked at run time, so the rows that use it must have put a ProviderGSSAPI, or
// null, into f.provider. A fixture holding another kind of Provider would give undefined behaviour
// here and no failed case.
ProviderGSSAPI* onLibraryProvider(GssFixture& f) { return static_cast<ProviderGSSAPI*>(f.provider.get()); }

// A provider of the stand-in library of the case's own, or one whose
// library could not be had.
ubxc::smart_ptr<Provider> ownProvider() {
    Error e(getAllocator());
    const Oid kerberos = identifier(OID_KERBEROS5);
    return made(Provider::createProvider(kLibrary, &kerberos, e), e, "provider");
}
ubxc::smart_ptr<Provider> unloadedProvider() {
    ubxc::smart_ptr<Provider> provider;
    Error e(getAllocator());
    // The cast gives the null the type const char*, since a bare nullptr would be deduced as
    // std::nullptr_t. Whatever the constructor reports into e is dropped, because an unloaded
    // provider is what is wanted; a false answer is treated as want of memory and ends the set-up.
    if (!createGssObject<ProviderGSSAPI>(provider, static_cast<const char*>(nullptr), e)) throw std::bad_alloc();
    return provider;
}

// The receiver: the manager's provider (the valid state) or one without a
// library.
template <class E>
E& withUnloaded(E& row) {
    // The step overwrites the provider that the valid set-up put into the fixture, so it has to
    // run after that set-up. The judges of the status, getAssignedMechs and table rows compare
    // v.state with this exact text; renaming the state here alone would make them expect a loaded
    // library. The second parameter is generic because the argument tuple differs from row to row.
    return row.state("without a library", [](GssFixture& f, auto&) { f.provider = unloadedProvider(); });
}

template <class Valid>
auto onManagersProvider(Valid valid) {
    // The set-up is captured by copy, as the returned function is kept in a row and runs after
    // this call has ended. The provider is put in place before valid(f), so the argument values
    // are built with it already there.
    return [valid](GssFixture& f) {
        f.provider = f.manager->getProvider();
        return valid(f);
    };
}

// A factory of the interface: a report or a result, never both; the valid
// call on the manager's provider gives `wanted`.
template <std::size_t E, class P, class Valid>
auto factoryRow(const char* name, P method, Valid valid, bool wanted = true) {
    // E is the position of the Error among the method's arguments, counted from 0. The tuple for
    // createNameFromServicePrincipalName is text, type, mechanism, error, hence 3;
    // createCredential has one argument more, hence 4. A method that gains a parameter before its
    // Error needs this number raised as well.
    auto row = reportingRow<E>(name, method, onProvider, onManagersProvider(valid), wanted);
    // withUnloaded answers with a reference to the local row, but the plain auto return type drops
    // the reference, so a copy leaves the function. Changing the return type to decltype(auto)
    // would leave the caller with a dangling reference.
    return withUnloaded(row);
}

// The trace text of descriptor octets: "lgth:", the count, a blank, then
// each octet as "0" and its binary digits, each followed by a blank.
std::string described(const unsigned char* octets, size_t length) {
    // The two octets 0x2A 0x86, for example, become "lgth:2 0101010 010000110 " with the closing
    // blank, and a length of 0 gives "lgth:0 " without reading octets.
    std::string text = "lgth:" + std::to_string(length) + " ";
    for (size_t i = 0; i < length; ++i) {
        std::string digits = std::bitset<8>(octets[i]).to_string();
        // The leading zeros go, and the "0" put in front below is a fixed prefix. Octet 5 is
        // 00000101, is cut to 101 and appears as "0101"; octet 0 has no 1 at all, loses its 8
        // digits and appears as "0".
        digits.erase(0, digits.find('1') == std::string::npos ? 8 : digits.find('1'));
        text += "0" + digits + " ";
    }
    return text;
}

// A trace text written into the caller's string: the wanted one, or with
// the allocator of the text exhausted none (a shortage may propagate).
std::string judgeTraceText(const ubxc::string& text, const std::string& wanted, const Variant& v) {
    // The wanted text passes in a shortage too, since a call may get by without allocating. An
    // empty text is excused just for the shortage cases; elsewhere it counts as a mismatch unless
    // it is the wanted one.
    if (testing::str(text) == wanted || (shortOfMemory(v) && text.empty())) return "";
    // Both texts are cut to 60 characters to keep the message readable, as swept lengths can make
    // them long. The comparison above used them whole, so two texts that look alike in a message
    // may differ further on.
    return "the text is \"" + testing::str(text).substr(0, 60) + "\", not \"" + wanted.substr(0, 60) + "\"";
}

// The creating operations go through factoryRow; the others bring a judge of their own that states
// what their result must look like. Each row added here also gets the state without a library.
void addInterfaceRows(Rows& rows) {
    using P = Provider;
    rows.push_back(factoryRow<3>("Authentication::GSS::Provider::createNameFromServicePrincipalName",
                                 &P::createNameFromServicePrincipalName, [](GssFixture& f) {
                                     return std::tuple{testing::text("host@server"), f.hostBased(), f.kerberos(), f.error()};
                                 }));
    rows.push_back(factoryRow<4>("Authentication::GSS::Provider::createCredential", &P::createCredential,
                                 [](GssFixture& f) {
                                     // The tuple takes its element types from the values.
                                     // GSS_C_INITIATE alone is an int, and adding 0u makes it the
                                     // unsigned int that the usage flags are passed as, with the
                                     // value unchanged.
                                     return std::tuple{f.serviceName(), -1, f.kerberosSet(), GSS_C_INITIATE + 0u, f.error()};
                                 }));
    // The stand-in library has no impersonation: refused with a report.
    rows.push_back(factoryRow<4>("Authentication::GSS::Provider::createDelegateCredentialForUser",
                                 &P::createDelegateCredentialForUser,
                                 [](GssFixture& f) {
                                     // These are the same values that the createCredential row
                                     // above expects to succeed with. The false after the set-up
                                     // turns the expectation round, so here a result from the
                                     // valid call would be the failure.
                                     return std::tuple{f.serviceName(), -1, f.kerberosSet(), GSS_C_INITIATE + 0u, f.error()};
                                 },
                                 false));
    rows.push_back(factoryRow<3>("Authentication::GSS::Provider::createDelegateCredentialFromToken",
                                 &P::createDelegateCredentialFromToken, [](GssFixture& f) {
                                     return std::tuple{testing::text("00"), f.kerberosSet(), GSS_C_INITIATE + 0u, f.error()};
                                 }));
    rows.push_back(factoryRow<3>("Authentication::GSS::Provider::createInitiatorContext", &P::createInitiatorContext,
                                 [](GssFixture& f) { return std::tuple{f.serviceName(), f.kerberos(), 0, f.error()}; }));
    rows.push_back(factoryRow<2>("Authentication::GSS::Provider::createAcceptorContext", &P::createAcceptorContext,
                                 [](GssFixture& f) { return std::tuple{f.credential(), f.kerberos(), f.error()}; }));

    // This side's principal: name and type both, or neither (with the
    // report of what failed).
    using Principal = std::tuple<OidSet, unsigned int, Held<Error>, ubxc::string, ubxc::smart_ptr<Oid>>;
    auto principal = entry<GssFixture>(
        "Authentication::GSS::Provider::getNameAndTypeFromCanonicalHostname", &P::getNameAndTypeFromCanonicalHostname,
        [](GssFixture& f, Principal& a, const Variant& v) -> std::string {
            // The three names refer to elements of the tuple itself, which the call below receives
            // as its outputs. Copies would keep the values from before the call, and the checks
            // would judge those.
            Error& error = std::get<2>(a);
            ubxc::string& spn = std::get<3>(a);
            ubxc::smart_ptr<Oid>& type = std::get<4>(a);
            if (std::string e = noException(
                    [&] { f.provider->getNameAndTypeFromCanonicalHostname(std::get<0>(a), std::get<1>(a), error, spn, type); }, v);
                !e.empty())
                return e;
            // The comparison is true when exactly one of the two is missing. The set-up starts
            // with the text "before" and no type, so a call that fails and leaves both alone is
            // caught here: the text is not empty (false) while the type is absent (true). A
            // failing call therefore has to clear the text.
            if (spn.empty() != !type) return "a name without a type or a type without a name";
            if (!spn.empty() && reportsFailure(error)) return "a principal and a report: " + testing::str(error);
            // This comes after the general rules because an absent principal is a proper answer
            // for odd arguments. Just the unaltered valid call is obliged to find one.
            if (v.isValidCall() && spn.empty()) return "the valid call found no principal: " + testing::str(error);
            return "";
        });
    // The state is added to principal itself, so the returned reference can be ignored. It has to
    // be added before the row is pushed below.
    withUnloaded(principal);
    rows.push_back(principal.valid(onManagersProvider([](GssFixture& f) {
        return Principal{f.kerberosSet(), GSS_C_INITIATE + 0u, f.error(), testing::text("before"), ubxc::smart_ptr<Oid>()};
    })));

    // The library's status texts, for an assigned mechanism only; other
    // mechanisms and a provider without a library leave the text alone.
    using Status = std::tuple<const Oid*, uint32_t, ubxc::string>;
    // One builder serves both status methods, which differ in the method pointer and in kind. That
    // word is at once the first word of the expected text and the switch for the special case of a
    // major failure.
    const auto statusRow = [](const char* name, auto method, const char* kind) {
        auto row = entry<GssFixture>(name, method, [method, kind](GssFixture& f, Status& a, const Variant& v) -> std::string {
            const Oid* mechanism = std::get<0>(a);
            const uint32_t status = std::get<1>(a);
            ubxc::string& text = std::get<2>(a);
            // The text is copied before the call, since the call writes into the same string. This
            // copy is what the text must still be when the mechanism is not an assigned one or no
            // library is there.
            const std::string before = testing::str(text);
            if (std::string e = noException([&] { ((*f.provider).*method)(mechanism, status, text); }, v); !e.empty())
                return e;
            // The null test has to come first, because the sweep also passes no mechanism and
            // equals is called through the pointer. The identifiers are compared by content, so
            // any Oid object with the right value counts as assigned.
            const bool assigned = mechanism != nullptr && (mechanism->equals(OID_KERBEROS5) || mechanism->equals(OID_SPNEGO)) &&
                                  v.state != "without a library";
            std::string wanted = before;
            // The valid call has status 5 and so expects "major 5 part 1" or "minor 5 part 1".
            // GSS_S_FAILURE is 13 shifted left by 16, or 851968: as a major status it must read
            // "unspecified", while the same number as a minor status is nothing special and reads
            // "minor 851968 part 1".
            if (assigned)
                wanted = std::string(kind) == "major" && status == GSS_S_FAILURE
                             ? "unspecified"
                             : std::string(kind) + " " + std::to_string(status) + " part 1";
            return judgeTraceText(text, wanted, v);
        });
        // withUnloaded returns the row it was given, so the second state lands on the same row. It
        // replaces the text alone; the mechanism and status stay valid, which leaves the output
        // string as the one place where memory runs out.
        withUnloaded(row).state("text on an exhausted allocator",
                                [](GssFixture& f, Status& a) { std::get<2>(a) = ubxc::string(f.exhausted()); });
        return row.valid(onManagersProvider([](GssFixture& f) {
            // Status holds a bare pointer to the identifier, and the call is made after this
            // set-up has returned. The identifier is therefore kept in the fixture; the address of
            // a local one would dangle by then.
            f.oid = f.kerberos();
            return Status{&f.oid, 5u, testing::text("before")};
        }));
    };
    rows.push_back(statusRow("Authentication::GSS::Provider::getDisplayStatusMajor", &P::getDisplayStatusMajor, "major"));
    rows.push_back(statusRow("Authentication::GSS::Provider::getDisplayStatusMinor", &P::getDisplayStatusMinor, "minor"));

    using None = std::tuple<>;
    auto assigned = entry<GssFixture>("Authentication::GSS::Provider::getAssignedMechs", &P::getAssignedMechs,
                                      [](GssFixture& f, None&, const Variant& v) -> std::string {
                                          const OidSet mechs = f.provider->getAssignedMechs();
                                          // Without a library a null set and an empty set are both
                                          // accepted; a set with members is not.
                                          if (v.state == "without a library") return mechs && !mechs->empty() ? "mechanisms without a library" : "";
                                          // The null and size tests protect the two element
                                          // accesses after them. The order is part of the rule:
                                          // SPNEGO at 0 and Kerberos 5 at 1, so the same two
                                          // mechanisms the other way round fail the case.
                                          if (!mechs || mechs->size() != 2 || !(*mechs)[0].equals(OID_SPNEGO) ||
                                              !(*mechs)[1].equals(OID_KERBEROS5))
                                              return "not SPNEGO and Kerberos 5";
                                          return "";
                                      });
    withUnloaded(assigned);
    rows.push_back(assigned.valid(onManagersProvider([](GssFixture&) { return None{}; })));

    auto delegation = quietRowOn("Authentication::GSS::Provider::getInitDelegationContext", &P::getInitDelegationContext,
                                 onProvider, onManagersProvider([](GssFixture&) {
                                     return std::tuple{testing::text("host"), testing::text("server")};
                                 }),
                                 true);
    rows.push_back(withUnloaded(delegation));

    // The end of a provider of the case's own leaves the manager's provider
    // (over the same library) working.
    auto end = Entry<GssFixture>(entryKey("Authentication::GSS::Provider::~Provider", 0),
                                 [](GssFixture& f, None&, const Variant&) -> std::string {
                                     // The reset drops the case's hold on its provider, which runs
                                     // the destructor under test. The judge then goes through the
                                     // manager instead of f.provider, which is null from here on.
                                     f.provider.reset();
                                     Error e(getAllocator());
                                     return f.manager->createNameFromServicePrincipalName(testing::text("host@server"), f.hostBased(),
                                                                                          f.kerberos(), e)
                                                ? ""
                                                : "the manager's provider no longer works: " + testing::str(e);
                                 })
                   .valid([](GssFixture& f) {
                       // The case needs a provider it alone holds. With the manager's provider the
                       // reset would give up one hold while the manager kept the object in use,
                       // and no destructor would run.
                       f.provider = ownProvider();
                       return None{};
                   });
    rows.push_back(withUnloaded(end));

    auto table = entry<GssFixture>("Authentication::GSS::Provider::table", &P::table,
                                   [](GssFixture& f, None&, const Variant& v) -> std::string {
                                       // Two truth values are compared: whether there is a table
                                       // and whether there should be one. A missing table on a
                                       // loaded provider and a table on an unloaded one both fail.
                                       return (f.provider->table() != nullptr) == (v.state != "without a library") ? "" : "another table";
                                   });
    withUnloaded(table);
    rows.push_back(table.valid(onManagersProvider([](GssFixture&) { return None{}; })));
}

// A provider made by a factory or constructor: loaded with its report at
// 0, or none (not loaded) with a report.
std::string judgeProvider(Provider* made, bool loaded, Error& error, const Variant& v) {
    // Loaded is passed apart from the pointer because the two kinds of caller know it differently.
    // A factory answers with a null pointer when it fails, whereas a constructor leaves an object
    // either way and has to be asked with isLoaded.
    if (loaded && error.getMajor() != 0) return "a provider and a report: " + testing::str(error);
    if (!loaded && error.getMajor() == 0) return "no provider and no report";
    if (loaded && (made == nullptr || made->table() == nullptr)) return "a provider without a table";
    // For altered arguments it is enough that provider and report exclude each other, as checked
    // above. The valid call must in addition succeed, and its report is shown when it does not.
    if (v.isValidCall() && !loaded) return "the valid call gave no provider: " + testing::str(error);
    return "";
}

void addFactoryRows(Rows& rows) {
    using Create = std::tuple<const char*, const Oid*, Held<Error>>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::Provider::createProvider", &Provider::createProvider,
                                     [](GssFixture&, Create& a, const Variant& v) -> std::string {
                                         Error& error = std::get<2>(a);
                                         ubxc::smart_ptr<Provider> made;
                                         // The result is assigned to a variable outside the
                                         // lambda, so that it outlives the guarded call and can be
                                         // judged below.
                                         if (std::string e = noException([&] { made = Provider::createProvider(std::get<0>(a), std::get<1>(a), error); }, v);
                                             !e.empty())
                                             return e;
                                         return judgeProvider(made.get(), static_cast<bool>(made), error, v);
                                     })
                       .valid([](GssFixture& f) {
                           f.oid = f.kerberos();
                           return Create{kLibrary, &f.oid, f.error()};
                       }));
    using Default = std::tuple<Held<Error>>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::Provider::createDefaultProvider", &Provider::createDefaultProvider,
                                     [](GssFixture&, Default& a, const Variant& v) {
                                         Error& error = std::get<0>(a);
                                         const ubxc::smart_ptr<Provider> made = Provider::createDefaultProvider(error);
                                         return judgeProvider(made.get(), static_cast<bool>(made), error, v);
                                     })
                       .valid([](GssFixture& f) { return Default{f.error()}; }));

    using Named = std::tuple<const char*, Held<Error>>;
    // C++ gives no pointer to a constructor, so there is nothing from which to deduce the
    // parameter types; they are written out here along with the key. The 2 is the number of
    // parameters and tells this constructor from the one with 3 below. Types, tuple and count have
    // to be changed together.
    rows.push_back(Entry<GssFixture, const char*, Error&>(
                       entryKey("Authentication::GSS::ProviderGSSAPI::ProviderGSSAPI", 2),
                       [](GssFixture&, Named& a, const Variant& v) {
                           Error& error = std::get<1>(a);
                           // The object lives on the stack and is destroyed when the judge
                           // returns, so each case also runs the destructor, for providers that
                           // loaded and those that did not.
                           ProviderGSSAPI made(std::get<0>(a), error);
                           return judgeProvider(&made, made.isLoaded(), error, v);
                       })
                       .valid([](GssFixture& f) { return Named{kLibrary, f.error()}; }));
    using ForMechanism = std::tuple<const char*, const Oid*, Held<Error>>;
    rows.push_back(Entry<GssFixture, const char*, const Oid*, Error&>(
                       entryKey("Authentication::GSS::ProviderGSSAPI::ProviderGSSAPI", 3),
                       [](GssFixture&, ForMechanism& a, const Variant& v) {
                           Error& error = std::get<2>(a);
                           ProviderGSSAPI made(std::get<0>(a), std::get<1>(a), error);
                           return judgeProvider(&made, made.isLoaded(), error, v);
                       })
                       .valid([](GssFixture& f) {
                           // The identifier stays in the fixture for the same reason as in the
                           // rows above: the tuple carries just its address.
                           f.oid = f.kerberos();
                           return ForMechanism{kLibrary, &f.oid, f.error()};
                       }));
}

// A provider of the case's own (the valid state), one without a library,
// and one whose library was released.
template <class E>
E& withLibraryStates(E& row) {
    withUnloaded(row);
    return row.state("released", [](GssFixture& f, auto&) {
        Error e(getAllocator());
        // This releases the library of whatever provider the valid set-up chose. Rows with these
        // states must therefore use onOwnProvider; on the manager's provider the release would
        // take the library from an object that other rows rely on. The report is dropped, as the
        // release has a row of its own.
        onLibraryProvider(f)->releaseLibrary(e);
    });
}

template <class Valid>
auto onOwnProvider(Valid valid) {
    return [valid](GssFixture& f) {
        // A new provider is made each time the set-up runs, so a case may load and release as it
        // likes without leaving its changes to the next.
        f.provider = ownProvider();
        return valid(f);
    };
}

void addLibraryRows(Rows& rows) {
    using Reports = std::tuple<Held<Error>>;
    using None = std::tuple<>;
    // Loading again keeps one table and one hold of the library; a
    // provider without a library name loads none, and leaves no table to
    // call through.
    auto load = entry<GssFixture>("Authentication::GSS::ProviderGSSAPI::loadLibrary", &ProviderGSSAPI::loadLibrary,
                                  [](GssFixture& f, Reports& a, const Variant&) -> std::string {
                                      ProviderGSSAPI& provider = *onLibraryProvider(f);
                                      // The pointer is null for a provider without a library and
                                      // for a released one. The check for a second table is then
                                      // skipped, and the agreement with isLoaded and the count of
                                      // mechanisms decide.
                                      GSS_API* before = provider.table();
                                      const bool loaded = provider.loadLibrary(std::get<0>(a));
                                      if (loaded != provider.isLoaded()) return "the answer and the provider disagree";
                                      if (before != nullptr && provider.table() != before) return "a second table";
                                      // The question about mechanisms gets an Error of its own, so
                                      // it neither meets nor overwrites the report that
                                      // loadLibrary left in the case's argument.
                                      Error e(getAllocator());
                                      const OidSet mechs = provider.getImplementedMechs(e);
                                      if (!mechs) throw std::bad_alloc();  // the answer to a shortage
                                      // The expected count follows the answer of the load, not the
                                      // state. The valid provider is loaded already, answers true
                                      // and must show 2 mechanisms; an answer of false must go
                                      // with 0. A released provider may thus give either answer,
                                      // provided that the two agree.
                                      return mechs->size() == (loaded ? 2u : 0u) ? "" : "other mechanisms";
                                  });
    withLibraryStates(load);
    rows.push_back(load.valid(onOwnProvider([](GssFixture& f) { return Reports{f.error()}; })));

    auto release = entry<GssFixture>("Authentication::GSS::ProviderGSSAPI::releaseLibrary", &ProviderGSSAPI::releaseLibrary,
                                     [](GssFixture& f, Reports& a, const Variant&) -> std::string {
                                         ProviderGSSAPI& provider = *onLibraryProvider(f);
                                         // True is demanded in each state, so releasing a library
                                         // that was not loaded or is already released has to count
                                         // as success.
                                         if (!provider.releaseLibrary(std::get<0>(a))) return "a release failed";
                                         return provider.isLoaded() || provider.table() != nullptr ? "the library stayed" : "";
                                     });
    withLibraryStates(release);
    rows.push_back(release.valid(onOwnProvider([](GssFixture& f) { return Reports{f.error()}; })));

    auto implemented = entry<GssFixture>("Authentication::GSS::ProviderGSSAPI::getImplementedMechs",
                                         &ProviderGSSAPI::getImplementedMechs,
                                         [](GssFixture& f, Reports& a, const Variant& v) -> std::string {
                                             const OidSet mechs = onLibraryProvider(f)->getImplementedMechs(std::get<0>(a));
                                             // No set is the answer to a shortage of memory.
                                             if (!mechs) throw std::bad_alloc();
                                             // An empty state means that neither "without a
                                             // library" nor "released" was applied, so the
                                             // provider is still loaded and has 2 mechanisms. The
                                             // two named states expect an empty set, which differs
                                             // from the null set handled above.
                                             const size_t wanted = v.state.empty() ? 2 : 0;
                                             return mechs->size() == wanted ? "" : std::to_string(mechs->size()) + " mechanisms";
                                         });
    withLibraryStates(implemented);
    rows.push_back(implemented.valid(onOwnProvider([](GssFixture& f) { return Reports{f.error()}; })));

    auto loaded = entry<GssFixture>("Authentication::GSS::ProviderGSSAPI::isLoaded", &ProviderGSSAPI::isLoaded,
                                    [](GssFixture& f, None&, const Variant& v) -> std::string {
                                        // The equality is evaluated before the conditional: the
                                        // provider must say it is loaded exactly when no state was
                                        // applied.
                                        return onLibraryProvider(f)->isLoaded() == v.state.empty() ? "" : "another answer";
                                    });
    withLibraryStates(loaded);
    rows.push_back(loaded.valid(onOwnProvider([](GssFixture&) { return None{}; })));

    // A host's canonical name; a host that does not resolve leaves the
    // caller's text as it was.
    using Host = std::tuple<ubxc::string, ubxc::string>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::ProviderGSSAPI::getCanonicalHostname",
                                     &ProviderGSSAPI::getCanonicalHostname,
                                     [](GssFixture&, Host& a, const Variant& v) -> std::string {
                                         ubxc::string& name = std::get<1>(a);
                                         const std::string before = testing::str(name);
                                         const bool resolved = ProviderGSSAPI::getCanonicalHostname(std::get<0>(a), name);
                                         if (v.isValidCall() && !resolved) return "localhost did not resolve";
                                         // The canonical name depends on the machine that runs the
                                         // test, so any text that is not empty will do. This test
                                         // comes before the one for a shortage because a call that
                                         // succeeded in spite of it is judged like any other.
                                         if (resolved) return name.empty() ? "a resolved host without a name" : "";
                                         // In a shortage the old text need not survive, but a
                                         // failed call may not leave a partly written name behind.
                                         if (shortOfMemory(v)) return name.empty() ? "" : "a name without memory";
                                         return testing::str(name) == before ? "" : "a host that did not resolve changed the text";
                                     })
                       .valid([](GssFixture&) { return Host{testing::text("localhost"), testing::text("before")}; })
                       .state("name on an exhausted allocator",
                              [](GssFixture& f, Host& a) { std::get<1>(a) = ubxc::string(f.exhausted()); }));

    // Trace texts of descriptors and sets.
    using Descriptor = std::tuple<const gss_OID_desc*, ubxc::string, Held<ubxc::allocator>>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::ProviderGSSAPI::printOIDDesc", &ProviderGSSAPI::printOIDDesc,
                                     [](GssFixture&, Descriptor& a, const Variant& v) -> std::string {
                                         const gss_OID_desc* desc = std::get<0>(a);
                                         ubxc::string& text = std::get<1>(a);
                                         if (std::string e = noException([&] { ProviderGSSAPI::printOIDDesc(desc, text, std::get<2>(a)); }, v, true);
                                             !e.empty())
                                             return e;
                                         // A null descriptor is expected as the word NULL, not as
                                         // an empty text. The earlier content "before" must be
                                         // gone in both cases, as the whole string is compared.
                                         const std::string wanted =
                                             desc == nullptr ? "NULL" : described(static_cast<const unsigned char*>(desc->elements), desc->length);
                                         return judgeTraceText(text, wanted, v);
                                     })
                       .valid([](GssFixture& f) {
                           // The length knob below casts const away and writes through this
                           // pointer, so the descriptor handed out must not itself be a const
                           // object.
                           return Descriptor{f.kerberosDescriptor(), testing::text("before"), f.authentication()};
                       })
                       .knob<OM_uint32>("#0.length",
                                        [](Descriptor& a) -> OM_uint32& { return const_cast<gss_OID_desc*>(std::get<0>(a))->length; })
                       .bounds("#0.length", "the caller's descriptor holds the octets it counts")
                       .exclude("#0", "without octets", "the caller's descriptor holds the octets it counts"));

    using Set = std::tuple<const gss_OID_set_desc*, ubxc::string, Held<ubxc::allocator>>;
    rows.push_back(entry<GssFixture>("Authentication::GSS::ProviderGSSAPI::printOIDSetDesc", &ProviderGSSAPI::printOIDSetDesc,
                                     [](GssFixture&, Set& a, const Variant& v) -> std::string {
                                         const gss_OID_set_desc* set = std::get<0>(a);
                                         ubxc::string& text = std::get<1>(a);
                                         if (std::string e = noException([&] { ProviderGSSAPI::printOIDSetDesc(set, text, std::get<2>(a)); }, v, true);
                                             !e.empty())
                                             return e;
                                         std::string wanted = "NULL";
                                         if (set != nullptr) {
                                             // A set with one member of the single octet 5 gives
                                             // "set lgth:1 (lgth:1 0101 )", and an empty set gives
                                             // "set lgth:0 ()". Members need no separator, since
                                             // each described text ends with a blank.
                                             wanted = "set lgth:" + std::to_string(set->count) + " (";
                                             for (size_t i = 0; i < set->count; ++i)
                                                 wanted += described(static_cast<const unsigned char*>(set->elements[i].elements),
                                                                     set->elements[i].length);
                                             wanted += ")";
                                         }
                                         return judgeTraceText(text, wanted, v);
                                     })
                       .valid([](GssFixture& f) { return Set{f.librarySet(), testing::text("before"), f.authentication()}; })
                       .knob<size_t>("#0.count",
                                     [](Set& a) -> size_t& { return const_cast<gss_OID_set_desc*>(std::get<0>(a))->count; })
                       .bounds("#0.count", "the library's set holds the members it counts"));
}

}  // namespace

// The rows are built anew on each call and hold functions, not providers; providers are made when
// a case's set-up runs. Both tests collect these rows, and the second matches them with the
// declared entry points, so an operation added to the provider's interface needs a row in one of
// the three groups.
Rows providerRows() {
    Rows rows;
    addInterfaceRows(rows);
    addFactoryRows(rows);
    addLibraryRows(rows);
    return rows;
}

}  // namespace Authentication::GSS::sweep
