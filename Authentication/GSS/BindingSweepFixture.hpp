// The fixture and judges of the GSS-API binding's argument sweep
// (BindingSweep_test.cpp): the process-wide manager over the stand-in
// library, the receivers of the rows, the valid values and edges of the
// binding's types, and the rule every call is judged by: a report on its
// error object or a result, never both, never a crash and never an
// exception (a shortage of memory excepted where the interface lets
// ubxc::bad_alloc through).
#pragma once

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "Authentication/GSS/BindingTesting.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "tests/support/EntrySweep.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "ubx/sstream.hpp"

namespace Authentication::GSS::sweep {

using keldor::test::Edge;
using keldor::test::sweep::Held;
using keldor::test::sweep::Rows;
using keldor::test::sweep::Variant;

// The name of the stand-in library on the program's search path.
inline constexpr const char kLibrary[] = "libgssapi_krb5.so.2";

// Ends a case whose set-up could not make what it needs: as a shortage of
// memory when that was the reason, else naming what was not made.
[[noreturn]] inline void notMade(const char* what, bool shortage) {
    if (shortage) throw std::bad_alloc();
    throw std::runtime_error(std::string("the set-up made no ") + what);
}

// What a set-up made, or the end of the case when it made nothing (the
// reason read from the error object the making reported on).
template <class T>
T made(T object, const Error& error, const char* what) {
    if (!object) notMade(what, error.reportsShortage());
    return object;
}

// A valid identifier's text gives the empty identifier only when there was
// no memory for its octets.
inline Oid identifier(const char* text) {
    Oid oid(text);
    if (oid.empty()) throw std::bad_alloc();
    return oid;
}

// The process-wide manager over the stand-in library and the receivers of
// the rows, made afresh for every case; every helper that makes something
// ends the case when it cannot; the calling thread's delegation is
// cleared when a case ends.
class GssFixture {
    // First, so that it outlives whatever a case built on it.
    std::shared_ptr<keldor::test::FaultAllocator> m_exhausted = std::make_shared<keldor::test::FaultAllocator>("exhausted");

public:
    GssFixture() : manager(Manager::getInstance()) { m_exhausted->failFrom(1); }
    ~GssFixture() { manager->cleanupDelegation(); }
    GssFixture(const GssFixture&) = delete;
    GssFixture& operator=(const GssFixture&) = delete;

    Held<Error> error() { return {std::make_shared<Error>(getAllocator())}; }
    Oid kerberos() { return identifier(OID_KERBEROS5); }
    Oid hostBased() { return identifier(OID_NT_HOSTBASED_SERVICE); }
    // The set is refused as a whole when a copy found no memory.
    OidSet kerberosSet() {
        OidSet set = createSet(kerberos());
        if (!set) throw std::bad_alloc();
        return set;
    }
    ubxc::smart_ptr<Name> serviceName() {
        Error e(getAllocator());
        return made(manager->createNameFromServicePrincipalName(testing::text("host@server"), hostBased(), kerberos(), e),
                    e, "service name");
    }
    ubxc::smart_ptr<Credential> credential() {
        Error e(getAllocator());
        return made(manager->createCredential(testing::noName(), -1, kerberosSet(), GSS_C_INITIATE, e), e,
                    "credential");
    }
    // A credential whose construction failed: it holds no library handle.
    ubxc::smart_ptr<Credential> credentialWithoutHandle() {
        ubxc::smart_ptr<Credential> without;
        Error e(getAllocator());
        if (!createGssObject<CredentialGSSAPI>(without, ubxc::smart_ptr<Name>(), -1, kerberosSet(), GSS_C_INITIATE + 0u,
                                               e))
            throw std::bad_alloc();
        return without;
    }
    // A delegated credential installed for the calling thread, held by its
    // handle until the case ends.
    ubxc::smart_ptr<DelegatedCredentialHandle> delegation() {
        Error e(getAllocator());
        m_delegation = made(manager->setDelegatedCredential(kerberosSet(), GSS_C_INITIATE, e, testing::text("00")), e,
                            "delegated credential");
        return m_delegation;
    }
    const DelegatedCredentialHandle* heldDelegation() const { return m_delegation.get(); }
    // The same, handed over: the case holds the only reference.
    ubxc::smart_ptr<DelegatedCredentialHandle> ownDelegation() {
        delegation();
        ubxc::smart_ptr<DelegatedCredentialHandle> own = m_delegation;
        m_delegation.reset();
        return own;
    }
    // An allocator that refuses every request; what a case built on it
    // must have gone back to it when the case ends.
    keldor::test::FaultAllocator& exhausted() { return *m_exhausted; }
    Held<ubxc::allocator> exhaustedAllocator() { return {m_exhausted}; }
    // What make() builds on the exhausted allocator while it still gives
    // memory.
    template <class Make>
    auto beforeExhaustion(Make make) {
        m_exhausted->failAt(0);
        auto made = make(*m_exhausted);
        m_exhausted->failFrom(1);
        return made;
    }
    // Kerberos 5's octets in a descriptor, and the library's set of SPNEGO
    // and Kerberos 5; each with room for one more (octet or member).
    gss_OID_desc* kerberosDescriptor() { return &m_kerberosDescriptor; }
    gss_OID_set_desc* librarySet() { return &m_librarySet; }

    // The authentication allocator, the binding's own.
    Held<ubxc::allocator> authentication() {
        return {std::shared_ptr<ubxc::allocator>(&getAllocator(), [](ubxc::allocator*) {})};
    }

    // The valid values of the binding's types without a row's own.
    Held<ubxc::allocator> valid(std::type_identity<Held<ubxc::allocator>>) { return authentication(); }
    Held<Error> valid(std::type_identity<Held<Error>>) { return error(); }

    // The edges of the binding's types.
    std::vector<Edge<ubxc::string>> edges(const ubxc::string&) {
        return {{"empty", testing::text("")},
                {"with a NUL", testing::text(std::string("host\0@server", 12))},
                {"long", testing::text(std::string(100000, 'a') + "@server")}};
    }
    std::vector<Edge<const char*>> edges(const char* const&) {
        return {{"null", nullptr}, {"empty", ""}, {"long", longText().c_str()}};
    }
    std::vector<Edge<Oid>> edges(const Oid&) { return {{"empty", Oid()}, {"unassigned", Oid("1.3.6.1.5.5.1.1")}}; }
    std::vector<Edge<const Oid*>> edges(const Oid* const&) {
        return {{"null", nullptr}, {"empty", &m_emptyOid}, {"unassigned", &m_unassignedOid}};
    }
    std::vector<Edge<OidSet>> edges(const OidSet&) { return {{"absent", OidSet()}, {"empty", createSet(getAllocator())}}; }
    std::vector<Edge<ubxc::smart_ptr<Name>>> edges(const ubxc::smart_ptr<Name>&) {
        return {{"absent", {}}, {"without text", testing::noName()}};
    }
    std::vector<Edge<ubxc::smart_ptr<Credential>>> edges(const ubxc::smart_ptr<Credential>&) {
        return {{"absent", {}}, {"without handle", credentialWithoutHandle()}};
    }
    std::vector<Edge<ubxc::smart_ptr<Provider>>> edges(const ubxc::smart_ptr<Provider>&) { return {{"absent", {}}}; }
    std::vector<Edge<HostNames>> edges(const HostNames&) {
        return {{"absent", {}}, {"empty", testing::hostNames({})}};
    }
    std::vector<Edge<Held<ubxc::allocator>>> edges(const Held<ubxc::allocator>&) {
        return {{"exhausted", exhaustedAllocator()}};
    }
    // A descriptor: none, one without octets, one of no length.
    std::vector<Edge<const gss_OID_desc*>> edges(const gss_OID_desc* const&) {
        return {{"null", nullptr}, {"without octets", &m_descriptorWithoutOctets}, {"of no length", &m_emptyDescriptor}};
    }
    std::vector<Edge<const gss_OID_set_desc*>> edges(const gss_OID_set_desc* const&) {
        return {{"null", nullptr}, {"of no members", &m_emptySet}};
    }
    std::vector<Edge<const gss_buffer_desc*>> edges(const gss_buffer_desc* const&) {
        return {{"null", nullptr}, {"without bytes", &m_bufferWithoutBytes}};
    }

    Manager* manager;
    // The receivers of the rows.
    ubxc::smart_ptr<Context> context;
    ubxc::smart_ptr<Provider> provider;
    ubxc::smart_ptr<Credential> held;
    ubxc::smart_ptr<Name> name;
    ubxc::smart_ptr<DelegatedCredentialHandle> handle;
    std::shared_ptr<Error> report;
    Oid oid;
    OidSet set;
    std::shared_ptr<GssMechSet> mechSet;
    gss_buffer_desc buffer{0, nullptr};
    // An environment setting of the stand-in library for the case.
    std::shared_ptr<keldor::test::ScopedEnv> environment;

private:
    // A dotted identifier of 80,000 characters.
    static const std::string& longText() {
        static const std::string text = [] {
            std::string t = "1.2";
            while (t.size() < 80000) t += ".840";
            return t;
        }();
        return text;
    }

    ubxc::smart_ptr<DelegatedCredentialHandle> m_delegation;
    Oid m_emptyOid;
    Oid m_unassignedOid{"1.3.6.1.5.5.1.1"};
    unsigned char m_octet = 0x2a;
    gss_OID_desc m_descriptorWithoutOctets{4, nullptr};
    gss_OID_desc m_emptyDescriptor{0, &m_octet};
    gss_OID_set_desc m_emptySet{0, nullptr};
    gss_buffer_desc m_bufferWithoutBytes{3, nullptr};
    unsigned char m_kerberosOctets[10] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02, 0x00};
    unsigned char m_spnegoOctets[6] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
    gss_OID_desc m_kerberosDescriptor{9, m_kerberosOctets};
    gss_OID_desc m_setMembers[3] = {{6, m_spnegoOctets}, {9, m_kerberosOctets}, {6, m_spnegoOctets}};
    gss_OID_set_desc m_librarySet{2, m_setMembers};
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

// How a case names the binding's shortage report; listed among the texts
// that report a shortage (tests/support/alloc_failure_shortage.txt).
inline constexpr const char kShortageReport[] = "the GSS binding's shortage report";

// Whether the error object reports a failure: a calling or routine error,
// or a text; a supplementary status (continue needed) is none.
inline bool reportsFailure(const Error& error) {
    return (error.getMajor() & 0xFFFF0000u) != 0 || error.getMessageType() == Error::TextMessage;
}

// Whether the case gives the call an exhausted allocator, where the
// interface lets a shortage through as ubxc::bad_alloc.
inline bool shortOfMemory(const Variant& v) {
    return v.edge == "exhausted" || v.state.find("exhausted") != std::string::npos;
}

// Runs a call that must not throw; a shortage of memory is let through
// where the case brings one about and `shortageAllowed`. "" or what left it.
template <class Call>
std::string noException(Call&& call, const Variant& v, bool shortageAllowed = false) {
    try {
        call();
    } catch (const std::bad_alloc&) {
        return shortageAllowed && shortOfMemory(v) ? "" : "a shortage of memory left the binding";
    } catch (...) {
        return "an exception left the binding";
    }
    return "";
}

// The report a failed call left, for a case's fault text: the binding's
// shortage report (Error::reportsShortage) by that name, which a run that
// fails an allocation reads as the shortage answer.
inline std::string reportOf(Error& error) {
    if (error.reportsShortage()) return ": " + std::string(kShortageReport);
    return reportsFailure(error) ? ": " + testing::str(error) : "";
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
        return std::string("the valid call gave ") + (result ? "a result" : "no result") + reportOf(error);
    return "";
}

// The row of a method called on receiver(f) that reports through the Error
// argument at index E; `wanted`: whether the valid call hands a result back.
template <std::size_t E, class P, class Receiver, class Valid>
auto reportingRow(const char* name, P method, Receiver receiver, Valid valid, bool wanted = true) {
    return keldor::test::sweep::entry<GssFixture>(
               name, method,
               [method, receiver, wanted](GssFixture& f, auto& args, const Variant& v) {
                   Error& error = std::get<E>(args);
                   return judged(
                       [&] {
                           return handsBack([&] {
                               return std::apply([&](auto&... a) { return (receiver(f)->*method)(a...); }, args);
                           });
                       },
                       error, v, wanted);
               })
        .valid(valid);
}

// The row of a method that reports nowhere: it must not throw, and hands
// back `wanted` on the valid call.
template <class P, class Receiver, class Valid>
auto quietRowOn(const char* name, P method, Receiver receiver, Valid valid, bool wanted) {
    return keldor::test::sweep::entry<GssFixture>(
               name, method,
               [method, receiver, wanted](GssFixture& f, auto& args, const Variant& v) -> std::string {
                   bool result = false;
                   try {
                       result = handsBack([&] {
                           return std::apply([&](auto&... a) { return (receiver(f)->*method)(a...); }, args);
                       });
                   } catch (...) {
                       return "an exception left the binding";
                   }
                   return v.isValidCall() && result != wanted ? "the valid call gave another result" : "";
               })
        .valid(valid);
}

// A context of the library that refuses every step: made without a
// provider's context (no target, no mechanism).
inline ubxc::smart_ptr<Context> refusedContext() {
    ubxc::smart_ptr<Context> context;
    Error e(getAllocator());
    if (!createGssObject<ContextGSSAPI>(context, ubxc::smart_ptr<Name>(), Oid(), 0, e)) throw std::bad_alloc();
    return context;
}

// The rows of each header of the binding.
Rows managerRows();     // Manager.hpp, Context.hpp
Rows identifierRows();  // Oid.hpp, Error.hpp
Rows credentialRows();  // Name.hpp, Credential.hpp
Rows providerRows();    // Provider.hpp

}  // namespace Authentication::GSS::sweep
