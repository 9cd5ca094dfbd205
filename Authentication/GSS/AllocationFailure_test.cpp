// Allocation failure at every entry point of the GSS-API binding, over the
// stand-in library: each call runs with the n-th heap request of this
// program failing (the preloaded failing heap; the
// binding's objects come from the authentication allocator, which takes
// its blocks from the heap), for every n until it runs untouched. After
// each failing run: no exception left the call, the call reported the
// failure in its GSS error (never success), no block is left and the same
// call again gives the clean run's answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/BindingTesting.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "tests/support/FailingHeapControls.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace Authentication::GSS {
namespace {

using FailingHeap = keldor::test::FailingHeapControls;

// What a call gave: its answer, or the major status it reported.
struct Outcome {
    bool ok = false;
    std::string text;
    OM_uint32 major = 0;
    // A long answer, kept as the binding made it and read after the run:
    // the test makes no request of its own while the failure is armed.
    ubxc::string* kept = nullptr;
};

OidSet kerberosSet() { return createSet(Oid(OID_KERBEROS5)); }

// The mechanism a context was made for, read through the member's pointer.
struct ContextMechanism : Context {
    static const Oid& of(const Context& context) { return context.*(&ContextMechanism::m_Mechanism); }
};

using testing::libraryCalls;

// The user the stand-in library displays every name as.
const char kFakeUser[] = "someone@FAKE";

// One entry point: run makes the call (its inputs made before arming, in
// the fixture) and says what it gave.
struct Call {
    const char* name;
    std::function<Outcome(Error&)> run;
    // Another answer a run short of memory may give, as documented.
    std::string degraded = "";
};

class GssAllocationFailure : public ::testing::Test {
protected:
    GssAllocationFailure() : manager(Manager::getInstance()), error(getAllocator()) {}

    std::vector<Call> calls() {
        const unsigned int initiate = GSS_C_INITIATE;
        return {
            {"createNameFromServicePrincipalName",
             [this](Error& e) {
                 ubxc::smart_ptr<Name> name = manager->createNameFromServicePrincipalName(
                     spn, principalType, kerberos, e);
                 return Outcome{bool(name), name ? "name" : "", e.getMajor()};
             }},
            {"createCredential",
             [this, initiate](Error& e) {
                 ubxc::smart_ptr<Credential> credential = manager->createCredential(noName, -1, mechs, initiate, e);
                 return Outcome{bool(credential), credential ? "credential" : "", e.getMajor()};
             }},
            {"Credential::getName",
             [this](Error& e) {
                 ubxc::smart_ptr<Name> name = credential->getName(e);
                 return Outcome{bool(name), name ? "name" : "", e.getMajor()};
             }},
            {"createInitiatorContext and a first step",
             [this](Error& e) {
                 ubxc::smart_ptr<Context> context =
                     manager->createInitiatorContext(noTarget, kerberos, 0, e);
                 if (!context) return Outcome{false, "", e.getMajor()};
                 void* token = nullptr;
                 size_t length = 0;
                 const bool stepped = context->initSecContext(nullptr, 0, token, length, e);
                 if (token != nullptr) getAllocator().deallocate(token);
                 return Outcome{stepped, stepped ? "token of " + std::to_string(length) : "", e.getMajor()};
             }},
            {"setDelegatedCredential",
             [this, initiate](Error& e) {
                 ubxc::smart_ptr<DelegatedCredentialHandle> handle =
                     manager->setDelegatedCredential(mechs, initiate, e, token);
                 const bool installed = handle && manager->getDelegatedCredential().get() == handle->credential().get();
                 return Outcome{bool(handle), installed ? "installed" : "", e.getMajor()};
             }},
            {"getNameAndTypeFromCanonicalHostname",
             [this](Error& e) {
                 // A usage outside the cached three: every call looks afresh.
                 const unsigned int uncached = 6;
                 manager->getNameAndTypeFromCanonicalHostname(mechs, uncached, e, principal, principalNameType);
                 const bool typed = principalNameType && !principalNameType->empty();
                 principalNameType.reset();
                 return Outcome{!principal.empty(), typed ? "with its type" : "", e.getMajor(), &principal};
             }},
            {"getNameAndTypeFromCanonicalHostname for this host's acceptor",
             [this](Error& e) {
                 // A provider of its own each time, since a provider keeps
                 // the acceptor's answer once found; this host's names are
                 // set, so the answer is the credential of its principal.
                 ubxc::smart_ptr<Provider> fresh = Provider::createProvider("libgssapi_krb5.so.2", nullptr, e);
                 // An empty provider with the error untouched is how it
                 // reports a shortage.
                 if (!fresh) return Outcome{false, "", e.getMajor() != 0 ? e.getMajor() : GSS_S_FAILURE};
                 // The stand-in shows every name alike: whether the answer
                 // is this host's principal or the default credential shows
                 // in the names the library was asked to import.
                 const int importsBefore = libraryCalls("gss_import_name");
                 fresh->getNameAndTypeFromCanonicalHostname(mechs, GSS_C_ACCEPT, e, principal, principalNameType);
                 const bool hostPrincipal = libraryCalls("gss_import_name") > importsBefore;
                 principalNameType.reset();
                 principal.clear();
                 return Outcome{e.getMajor() == 0, hostPrincipal ? "host principal" : "default",
                                e.getMajor()};
             },
             // A principal that could not be imported or acquired for want
             // of memory is a host skipped, as any failure of the library.
             "default"},
            {"createAcceptorContext and a first step",
             [this](Error& e) {
                 ubxc::smart_ptr<Context> context = manager->createAcceptorContext(credential, kerberos, e);
                 if (!context) return Outcome{false, "", e.getMajor()};
                 if (!ContextMechanism::of(*context).equals(kerberos)) return Outcome{true, "other mechanism"};
                 void* reply = nullptr;
                 size_t length = 0;
                 const bool stepped = context->acceptSecContext("i", 1, reply, length, e);
                 if (reply != nullptr) getAllocator().deallocate(reply);
                 return Outcome{stepped, stepped ? "reply of " + std::to_string(length) : "", e.getMajor()};
             }},
            {"exportDelegatedCredential",
             [this](Error& e) {
                 // The binding asks no library for an export: the clean
                 // answer is its refusal.
                 Manager::installDelegation(nullptr, delegated);
                 manager->exportDelegatedCredential(exported, e);
                 manager->cleanupDelegation();
                 exported.clear();
                 return refusal(e);
             },
             refusedForMemory()},
            {"setupDelegationForUser",
             [this](Error& e) {
                 // Impersonation is not in the stand-in's table either.
                 ubxc::smart_ptr<DelegatedCredentialHandle> handle = manager->setupDelegationForUser(user, e);
                 if (handle) return Outcome{true, "installed"};
                 return refusal(e);
             },
             refusedForMemory()},
            {"Error::toText with the library's messages",
             [this](Error& e) {
                 e.assign(&kerberos, GSS_S_FAILURE, 7);
                 ubxc::string text = e.toText();
                 rendered.swap(text);
                 // An empty text is how it reports a shortage.
                 return Outcome{!rendered.empty(), "", rendered.empty() ? GSS_S_FAILURE : 0u, &rendered};
             },
             // Without memory for its copy of the mechanism the error keeps
             // none and renders with the fixed texts.
             withoutMechanism()},
        };
    }

    // A refusal is an answer too, when the error reports it.
    static Outcome refusal(Error& e) {
        return Outcome{e.getMajor() != 0, "refused " + std::to_string(e.getMajor()), e.getMajor()};
    }
    static std::string refusedForMemory() { return "refused " + std::to_string(GSS_S_FAILURE); }

    static std::string withoutMechanism() {
        Error e(getAllocator());
        e.assign(nullptr, GSS_S_FAILURE, 7);
        return testing::str(e.toText());
    }

    // The answer read from an Outcome's kept string, which gives its
    // blocks back.
    static void takeKept(Outcome& outcome) {
        if (outcome.kept == nullptr) return;
        outcome.text = testing::str(*outcome.kept);
        ubxc::string(getAllocator()).swap(*outcome.kept);
        outcome.kept = nullptr;
    }

    // One run of a host lookup with a heap request failing.
    struct HostLookupRun {
        Provider& provider;
        Error& error;
        bool hit;       // the run met the failing request
        bool imported;  // the run asked the library to import a name
    };

    // The host lookup for usage of a fresh provider with the n-th heap
    // request failing, for n = 1, 2, ... until a run meets no failure or
    // judge answers false; judge sees each run with the principal and type
    // it left, which are cleared after it. Answers the number of failing
    // runs that judge let go on.
    template <class Judge>
    size_t everyFailingHostLookup(unsigned int usage, Judge judge) {
        size_t failingRuns = 0;
        for (std::uint64_t n = 1; n < 400; ++n) {
            SCOPED_TRACE("heap request " + std::to_string(n) + " failing of the host lookup");
            ubxc::smart_ptr<Provider> fresh = Provider::createProvider("libgssapi_krb5.so.2", nullptr, error);
            EXPECT_TRUE(fresh);
            if (!fresh) break;
            const int importsBefore = libraryCalls("gss_import_name");
            Error e(getAllocator());
            heap.failAt(n);
            fresh->getNameAndTypeFromCanonicalHostname(mechs, usage, e, principal, principalNameType);
            const bool hit = heap.hit() != 0;
            heap.failAt(0);
            const bool goOn = judge(HostLookupRun{*fresh, e, hit, libraryCalls("gss_import_name") > importsBefore});
            principal.clear();
            principalNameType.reset();
            if (!hit || !goOn) break;
            ++failingRuns;
        }
        return failingRuns;
    }

    Manager* manager;
    Error error;
    ubxc::string rendered{getAllocator()};
    ubxc::string spn = testing::text("zrn@localhost");
    ubxc::string token = testing::text("00");
    ubxc::smart_ptr<Name> noName = testing::noName();
    ubxc::smart_ptr<Name> noTarget;
    Oid kerberos{OID_KERBEROS5};
    Oid principalType{OID_KRB5_NT_PRINCIPAL_NAME};
    OidSet mechs = kerberosSet();
    ubxc::smart_ptr<Credential> credential;
    ubxc::smart_ptr<Credential> delegated;
    ubxc::string exported{getAllocator()};
    ubxc::string user = testing::text(kFakeUser);
    ubxc::string principal{getAllocator()};
    ubxc::smart_ptr<Oid> principalNameType;
    FailingHeap heap;
};

TEST_F(GssAllocationFailure, EveryEntryPointUnderEveryAllocationFailure) {
    if (!heap.loaded()) GTEST_SKIP() << "runs with the failing heap preloaded";
    credential = manager->createCredential(noName, -1, mechs, GSS_C_INITIATE, error);
    ASSERT_TRUE(credential) << testing::str(error);
    {
        ubxc::smart_ptr<DelegatedCredentialHandle> handle =
            manager->setDelegatedCredential(mechs, GSS_C_INITIATE, error, token);
        ASSERT_TRUE(handle) << testing::str(error);
        delegated = handle->credential();
    }
    ASSERT_FALSE(manager->getDelegatedCredential());
    manager->setHostnames(testing::hostNames({"localhost"}));
    // This program: the binding and its allocator. The stand-in library
    // plays a C library that reports its own shortage; it is not watched.
    ASSERT_GT(heap.watchAddress(reinterpret_cast<const void*>(&getAllocator)), 0);

    for (const Call& call : calls()) {
        const int failuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        // A clean run first: the answer, and the state a first use makes once.
        Error cleanError(getAllocator());
        Outcome clean = call.run(cleanError);
        takeKept(clean);
        ASSERT_TRUE(clean.ok) << call.name << ": " << testing::str(cleanError);
        size_t runs = 0;
        for (std::uint64_t n = 1;; ++n) {
            const std::string where = std::string(call.name) + ", heap request " + std::to_string(n) + " failing";
            Outcome outcome;
            std::string escaped;
            bool hit = false;
            heap.track(1);
            {
                Error e(getAllocator());
                heap.failAt(n);
                try {
                    outcome = call.run(e);
                } catch (const std::exception& x) {
                    escaped = x.what();
                } catch (...) {
                    escaped = "an unknown exception";
                }
                hit = heap.hit() != 0;
                heap.failAt(0);
            }
            // The answer was made while the books were kept: its copy is
            // made outside them, and the original's blocks leave them.
            heap.track(0);
            takeKept(outcome);
            const Outcome answer = outcome;
            std::string().swap(outcome.text);
            const size_t left = heap.live();
            EXPECT_EQ(escaped, "") << where << ": an exception left the call";
            EXPECT_EQ(left, 0u) << where << ": blocks left";
            if (!hit) {
                EXPECT_EQ(answer.text, clean.text) << where << ": untouched run";
                break;
            }
            ++runs;
            if (answer.ok) {
                EXPECT_TRUE(answer.text == clean.text || answer.text == call.degraded)
                    << where << ": succeeded with another answer: " << answer.text;
            } else if (escaped.empty()) {
                EXPECT_NE(answer.major, 0u) << where << ": failed without a GSS error";
            }
            Error again(getAllocator());
            Outcome repeated = call.run(again);
            takeKept(repeated);
            EXPECT_EQ(repeated.text, clean.text) << where << ": the same call again";
            // One report a call: the first run that shows the fault.
            if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() !=
                    failuresBefore ||
                n > 2000)
                break;
        }
        std::printf("%-42s %4zu failing runs\n", call.name, runs);
    }
}

// Before the library is asked for this host's principal, the search
// builds only its own identifiers and texts: without memory for any of
// them it reports the shortage, never the default credential, which
// would accept for whatever principal the keytab holds.
TEST_F(GssAllocationFailure, TheHostSearchReportsItsOwnShortageRatherThanTakeTheDefault) {
    if (!heap.loaded()) GTEST_SKIP() << "runs with the failing heap preloaded";
    ASSERT_GT(heap.watchAddress(reinterpret_cast<const void*>(&getAllocator)), 0);
    manager->setHostnames(testing::hostNames({"localhost"}));
    const size_t pointsBeforeTheImport = everyFailingHostLookup(GSS_C_ACCEPT, [&](const HostLookupRun& run) {
        if (!run.hit) {
            EXPECT_FALSE(principal.empty());
            return false;
        }
        if (run.imported) return false;
        EXPECT_TRUE(principal.empty()) << testing::str(principal);
        EXPECT_TRUE(run.error.reportsShortage()) << testing::str(run.error);
        return true;
    });
    // At least the three identifiers (short texts need no block of their own).
    EXPECT_GE(pointsBeforeTheImport, 3u);
}

// The principal the lookup keeps for every later call is whole or not kept:
// after a run short of memory, the next call of the same provider, with
// memory, answers the clean run's name and type.
TEST_F(GssAllocationFailure, TheKeptPrincipalIsWholeOrNotKept) {
    if (!heap.loaded()) GTEST_SKIP() << "runs with the failing heap preloaded";
    ASSERT_GT(heap.watchAddress(reinterpret_cast<const void*>(&getAllocator)), 0);
    const unsigned int initiate = GSS_C_INITIATE;
    // Name and type of a provider's answer, as texts.
    auto answer = [this, initiate](Provider& provider, Error& e) {
        provider.getNameAndTypeFromCanonicalHostname(mechs, initiate, e, principal, principalNameType);
        std::string text = testing::str(principal) + " of type " +
                           (principalNameType ? testing::str(principalNameType->toString()) : "none");
        principal.clear();
        principalNameType.reset();
        return text;
    };
    ubxc::smart_ptr<Provider> first = Provider::createProvider("libgssapi_krb5.so.2", nullptr, error);
    ASSERT_TRUE(first);
    const std::string clean = answer(*first, error);
    ASSERT_EQ(0u, clean.find(kFakeUser)) << clean;
    ASSERT_EQ(std::string::npos, clean.find("of type none")) << clean;
    const size_t failingRuns = everyFailingHostLookup(initiate, [&](const HostLookupRun& run) {
        principal.clear();
        principalNameType.reset();
        Error again(getAllocator());
        EXPECT_EQ(clean, answer(run.provider, again)) << testing::str(again);
        return true;
    });
    // The credential, its name and the kept copy at least.
    EXPECT_GE(failingRuns, 3u);
}

// A name's type is its copy or the shortage, never an empty answer that a
// caller would take for a name without a type and replace with a fallback;
// the host lookup reports that shortage in its error.
TEST_F(GssAllocationFailure, ANameTypeIsCopiedOrTheShortageReported) {
    if (!heap.loaded()) GTEST_SKIP() << "runs with the failing heap preloaded";
    ASSERT_GT(heap.watchAddress(reinterpret_cast<const void*>(&getAllocator)), 0);
    ubxc::smart_ptr<Name> name = manager->createNameFromServicePrincipalName(spn, principalType, kerberos, error);
    ASSERT_TRUE(name) << testing::str(error);
    size_t failingRuns = 0;
    for (std::uint64_t n = 1; n < 100; ++n) {
        SCOPED_TRACE("heap request " + std::to_string(n) + " failing");
        bool raised = false;
        heap.failAt(n);
        try {
            name->getNameType(principalNameType);
        } catch (const std::bad_alloc&) {
            raised = true;
        }
        const bool hit = heap.hit() != 0;
        heap.failAt(0);
        EXPECT_EQ(hit, raised);
        if (raised) {
            EXPECT_FALSE(principalNameType);
        } else {
            ASSERT_TRUE(principalNameType);
            EXPECT_TRUE(principalNameType->equals(principalType));
        }
        principalNameType.reset();
        if (!hit) break;
        ++failingRuns;
    }
    // The shared block and the octets.
    EXPECT_GE(failingRuns, 2u);

    // A principal is answered with its type, or the error says why not.
    everyFailingHostLookup(GSS_C_INITIATE, [&](const HostLookupRun& run) {
        if (!principal.empty() && !principalNameType) {
            EXPECT_NE(0u, run.error.getMajor()) << testing::str(principal);
        }
        return true;
    });
}

// With the authentication trace on, a name's import is followed by its
// trace line: a line without memory is left out, and every name the
// library imported is released with its name object, never lost in a
// constructor that throws.
TEST_F(GssAllocationFailure, AnImportedNameIsReleasedWhenItsTraceFindsNoMemory) {
    if (!heap.loaded()) GTEST_SKIP() << "runs with the failing heap preloaded";
    ASSERT_GT(heap.watchAddress(reinterpret_cast<const void*>(&getAllocator)), 0);
    keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Debug);
    size_t failingRuns = 0;
    for (std::uint64_t n = 1; n < 400; ++n) {
        SCOPED_TRACE("heap request " + std::to_string(n) + " failing");
        const int imported = libraryCalls("gss_import_name");
        const int released = libraryCalls("gss_release_name");
        bool hit = false;
        std::string escaped;
        {
            Error e(getAllocator());
            heap.failAt(n);
            try {
                ubxc::smart_ptr<Name> name = manager->createNameFromServicePrincipalName(spn, principalType, kerberos, e);
            } catch (const std::exception& x) {
                escaped = x.what();
            }
            hit = heap.hit() != 0;
            heap.failAt(0);
        }
        EXPECT_EQ("", escaped);
        EXPECT_EQ(libraryCalls("gss_import_name") - imported, libraryCalls("gss_release_name") - released);
        if (!hit) break;
        ++failingRuns;
    }
    EXPECT_GE(failingRuns, 2u);
}

// A credential asked for a set of mechanisms is acquired for that set or
// not at all: a borrowed set without memory would let the library acquire
// for its default mechanisms, whatever they are.
TEST_F(GssAllocationFailure, ACredentialIsNeverAcquiredForMechanismsItDidNotAskFor) {
    if (!heap.loaded()) GTEST_SKIP() << "runs with the failing heap preloaded";
    ASSERT_GT(heap.watchAddress(reinterpret_cast<const void*>(&getAllocator)), 0);
    const char* const forTheDefault = "gss_acquire_cred for the default mechanisms";
    size_t failingRuns = 0;
    for (std::uint64_t n = 1; n < 100; ++n) {
        SCOPED_TRACE("heap request " + std::to_string(n) + " failing");
        const int before = libraryCalls(forTheDefault);
        Error e(getAllocator());
        heap.failAt(n);
        ubxc::smart_ptr<Credential> acquired = manager->createCredential(noName, -1, mechs, GSS_C_INITIATE, e);
        const bool hit = heap.hit() != 0;
        heap.failAt(0);
        EXPECT_EQ(before, libraryCalls(forTheDefault));
        EXPECT_EQ(acquired ? 0u : GSS_S_FAILURE, e.getMajor());
        if (!hit) {
            EXPECT_TRUE(acquired) << testing::str(e);
            break;
        }
        ++failingRuns;
    }
    // The borrowed set's descriptor and members at least.
    EXPECT_GE(failingRuns, 2u);
}

} // namespace
} // namespace Authentication::GSS
