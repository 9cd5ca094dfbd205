// Absent, empty and malformed arguments and objects in the wrong state,
// swept over the binding's entry points over the stand-in library: each
// call reports the status its interface names (or, where the interface
// says so, returns nothing and leaves the error alone), never a crash and
// never a result.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "Authentication/GSS/BindingTesting.hpp"
#include "Authentication/GSS/Manager.hpp"

namespace Authentication::GSS {
namespace {

using testing::kerberosSet;

// A set that exists but has no member, to be told from OidSet(), which the rows below pass for a
// set that is absent. The manager turns down both in the same silent way.
OidSet emptySet() {
    return createSet(getAllocator());
}

// A context the manager made. Its factories answer empty when they find no
// memory; the contexts asked for here are made without a peer otherwise.
ubxc::smart_ptr<Context> made(ubxc::smart_ptr<Context> context) {
    if (!context) throw std::bad_alloc();
    return context;
}

// Gives a Kerberos context that has taken no step yet. The error passed in is the one the row is
// judged by, so the calls made on the context afterwards write their report over whatever creation
// left there.
ubxc::smart_ptr<Context> initiator(Error& error) {
    return made(
        Manager::getInstance()->createInitiatorContext(ubxc::smart_ptr<Name>(), Oid(OID_KERBEROS5), 0, error));
}

// A credential whose acquisition was refused: it holds no library handle.
ubxc::smart_ptr<Credential> refusedCredential() {
    // The refusal goes into an error of its own, which ends with this function; the row's error
    // then shows just what the impersonation that receives the credential reports.
    Error error(getAllocator());
    const unsigned int initiate = GSS_C_INITIATE;
    ubxc::smart_ptr<Credential> credential;
    // The absent name makes the constructor refuse, yet the object exists, so the pointer is set
    // while handle() is null. That differs from the row with an absent service credential, and
    // both must give the same report.
    createGssObject<CredentialGSSAPI>(credential, ubxc::smart_ptr<Name>(), -1, kerberosSet(), initiate, error);
    return credential;
}

// What getMechanism() must give after the call: a null pointer for None, the Kerberos OID for
// Kerberos. Untouched means more: the call must have left the earlier error alone, so the loop
// skips the status checks for it.
enum class Mech { None, Kerberos, Untouched };

// A single call with its expected report. The call builds its own objects and returns whether a
// result came back, which must be false in each row. The lambdas capture the test's locals by
// reference, so a row must not outlive the test body.
struct Row {
    const char* what;
    // Runs the call; true when it handed back a result (an object, a token,
    // an established context).
    std::function<bool(Error&)> call;
    OM_uint32 major;   // the status reported (GSS_S_FAILURE for a text)
    const char* text;  // the text of a text report, else null
    Mech mechanism;
};

bool present(const void* p) {
    return p != nullptr;
}

TEST(GssArgumentChecks, EveryEntryPointRefusesWhatItChecks) {
    Manager* manager = Manager::getInstance();
    const Oid kerberos(OID_KERBEROS5);
    const Oid hostBased(OID_NT_HOSTBASED_SERVICE);
    const unsigned int initiate = GSS_C_INITIATE;
    const unsigned int both = GSS_C_BOTH;
    const Row rows[] = {
        {"service name, null text",
         [&](Error& e) {
             NameGSSAPI name(nullptr, hostBased, kerberos, e);
             return present(name.handle());
         },
         GSS_S_BAD_NAME, nullptr, Mech::Kerberos},
        {"service name, empty text",
         [&](Error& e) {
             NameGSSAPI name("", hostBased, kerberos, e);
             return present(name.handle());
         },
         GSS_S_BAD_NAME, nullptr, Mech::Kerberos},
        {"manager service name, empty text",
         [&](Error& e) {
             // Judges the returned pointer and not a handle: the manager has to give back no
             // object at all, where the constructor above leaves an object without a handle.
             return present(
                 manager->createNameFromServicePrincipalName(testing::text(""), hostBased, kerberos, e).get());
         },
         GSS_S_BAD_NAME, nullptr, Mech::Kerberos},
        {"manager service name, unassigned mechanism",
         [&](Error& e) {
             return present(
                 manager
                     ->createNameFromServicePrincipalName(testing::text("host@a"), hostBased, Oid("1.3.6.1.5.5.1.1"), e)
                     .get());
         },
         0, nullptr, Mech::Untouched},
        {"credential, absent name",
         [&](Error& e) {
             CredentialGSSAPI credential(ubxc::smart_ptr<Name>(), -1, kerberosSet(), initiate, e);
             return present(credential.handle());
         },
         GSS_S_FAILURE, "Invalid name for credential.", Mech::Kerberos},
        {"credential, absent name and no mechanisms",
         [&](Error& e) {
             // With no set there is no mechanism to name, so the same text report as in the row
             // before must carry a null mechanism.
             CredentialGSSAPI credential(ubxc::smart_ptr<Name>(), -1, OidSet(), initiate, e);
             return present(credential.handle());
         },
         GSS_S_FAILURE, "Invalid name for credential.", Mech::None},
        {"manager credential, empty mechanism set",
         [&](Error& e) {
             return present(manager->createCredential(testing::noName(), -1, emptySet(), initiate, e).get());
         },
         0, nullptr, Mech::Untouched},
        {"manager credential, absent mechanism set",
         [&](Error& e) {
             return present(manager->createCredential(testing::noName(), -1, OidSet(), initiate, e).get());
         },
         0, nullptr, Mech::Untouched},
        {"imported credential, odd token",
         [&](Error& e) {
             CredentialGSSAPI credential(testing::text("ABC"), -1, kerberosSet(), initiate, e);
             return present(credential.handle());
         },
         GSS_S_FAILURE, "Bad token", Mech::None},
        {"imported credential, not base16",
         [&](Error& e) {
             // Two characters pass the test for an even length, so it is the g that has to be
             // caught; ABC above fails on its length alone.
             CredentialGSSAPI credential(testing::text("0g"), -1, kerberosSet(), initiate, e);
             return present(credential.handle());
         },
         GSS_S_FAILURE, "Bad token", Mech::None},
        {"impersonation, absent service credential",
         [&](Error& e) {
             CredentialGSSAPI credential(ubxc::smart_ptr<Credential>(), testing::noName(), -1, kerberosSet(), initiate,
                                         e);
             return present(credential.handle());
         },
         GSS_S_FAILURE, "Invalid service credential", Mech::Kerberos},
        {"impersonation, refused service credential",
         [&](Error& e) {
             CredentialGSSAPI credential(refusedCredential(), testing::noName(), -1, kerberosSet(), initiate, e);
             return present(credential.handle());
         },
         GSS_S_FAILURE, "Invalid service credential", Mech::Kerberos},
        {"delegation, absent credentials",
         [&](Error& e) {
             CredentialGSSAPI credential(ubxc::smart_ptr<Credential>(), ubxc::smart_ptr<Credential>(), -1,
                                         kerberosSet(), both, e);
             return present(credential.handle());
         },
         GSS_S_FAILURE, "Invalid service credential", Mech::Kerberos},
        {"delegation, no mechanisms",
         [&](Error& e) {
             // A usable credential is passed in both places, which leaves the empty mechanism set
             // as the reason for the refusal.
             ubxc::smart_ptr<Credential> user =
                 manager->createCredential(testing::noName(), -1, kerberosSet(), both, e);
             CredentialGSSAPI credential(user, user, -1, emptySet(), both, e);
             return present(credential.handle());
         },
         GSS_S_FAILURE, "Invalid service credential", Mech::None},
        {"acceptor step, null input",
         [&](Error& e) {
             ubxc::smart_ptr<Context> context =
                 made(manager->createAcceptorContext(ubxc::smart_ptr<Credential>(), kerberos, e));
             // Non-null and non-zero values beforehand show that a refused step clears both
             // outputs; with null and 0 a call that left them alone would pass too. The made-up
             // pointer is compared and not read through.
             void* output = reinterpret_cast<void*>(1);
             size_t length = 7;
             bool accepted = context->acceptSecContext(nullptr, 16, output, length, e);
             EXPECT_EQ(nullptr, output);
             EXPECT_EQ(0u, length);
             return accepted;
         },
         GSS_S_CALL_INACCESSIBLE_READ, nullptr, Mech::Kerberos},
        {"acceptor step, empty input",
         [&](Error& e) {
             ubxc::smart_ptr<Context> context =
                 made(manager->createAcceptorContext(ubxc::smart_ptr<Credential>(), kerberos, e));
             void* output = nullptr;
             size_t length = 0;
             return context->acceptSecContext("x", 0, output, length, e);
         },
         GSS_S_CALL_INACCESSIBLE_READ, nullptr, Mech::Kerberos},
        {"established before any step", [&](Error& e) { return initiator(e)->isEstablished(e); },
         GSS_S_CALL_INACCESSIBLE_READ, nullptr, Mech::Kerberos},
        {"source name before any step", [&](Error& e) { return present(initiator(e)->getSrcName(e).get()); },
         GSS_S_CALL_INACCESSIBLE_READ, nullptr, Mech::Kerberos},
        {"initiator context, unassigned mechanism",
         [&](Error& e) {
             return present(
                 manager->createInitiatorContext(ubxc::smart_ptr<Name>(), Oid("1.3.6.1.5.5.1.1"), 0, e).get());
         },
         0, nullptr, Mech::Untouched},
        {"initiator context, empty mechanism",
         [&](Error& e) { return present(manager->createInitiatorContext(ubxc::smart_ptr<Name>(), Oid(), 0, e).get()); },
         0, nullptr, Mech::Untouched},
        {"export without a delegated credential",
         [&](Error& e) {
             // The text beforehand shows that a failed export writes nothing. This row needs the
             // thread to have no delegated credential installed, so a row that installs one has to
             // remove it again.
             ubxc::string token(testing::text("kept"));
             manager->exportDelegatedCredential(token, e);
             EXPECT_EQ("kept", testing::str(token));
             return false;
         },
         GSS_S_FAILURE, "No Delegated credential.", Mech::None},
        {"export through a handle cleaned up",
         [&](Error& e) {
             ubxc::smart_ptr<DelegatedCredentialHandle> handle =
                 manager->setDelegatedCredential(kerberosSet(), initiate, e, testing::text("00"));
             if (!handle) {
                 ADD_FAILURE() << "no delegated credential to clean up: " << testing::str(e);
                 return false;
             }
             // Drops the credential but leaves the handle object in place, so the export must
             // notice the loss by itself. Its text has a small d in delegated where the manager's
             // row has a capital, and the search is case-sensitive.
             handle->cleanup();
             ubxc::string token(testing::text("kept"));
             handle->exportCredential(token, e);
             EXPECT_EQ("kept", testing::str(token));
             return false;
         },
         GSS_S_FAILURE, "No delegated credential.", Mech::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Error error(getAllocator());
        // Starts with a text report so that both outcomes can be seen: an Untouched row must still
        // show it, and in the other rows a call that reports nothing fails on the text or status
        // it was expected to set.
        error.assign(nullptr, "earlier");
        EXPECT_FALSE(row.call(error)) << testing::str(error);
        if (row.mechanism == Mech::Untouched) {
            EXPECT_EQ(Error::TextMessage, error.getMessageType()) << testing::str(error);
            EXPECT_NE(std::string::npos, testing::str(error).find("earlier"));
            continue;
        }
        EXPECT_EQ(row.major, error.getMajor()) << testing::str(error);
        if (row.text != nullptr) {
            EXPECT_EQ(Error::TextMessage, error.getMessageType()) << testing::str(error);
            EXPECT_NE(std::string::npos, testing::str(error).find(row.text)) << testing::str(error);
        } else {
            EXPECT_EQ(0u, error.getMinor());
        }
        if (row.mechanism == Mech::None) {
            EXPECT_EQ(nullptr, error.getMechanism());
        } else {
            // ASSERT leaves the test at once, since the next line would dereference the null
            // mechanism; the rows that follow are then not run.
            ASSERT_NE(nullptr, error.getMechanism());
            EXPECT_TRUE(error.getMechanism()->equals(OID_KERBEROS5));
        }
    }
    // The handle cleaned up in the last row had put a credential in the thread's slot; it must be
    // gone when the table is done, so later tests on this thread start without one.
    EXPECT_FALSE(manager->getDelegatedCredential());
}

}  // namespace
}  // namespace Authentication::GSS
