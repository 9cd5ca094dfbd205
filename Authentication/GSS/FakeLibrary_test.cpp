// The binding over a stand-in GSS-API library (testlib/FakeGssLibrary.cpp),
// which this test program finds first as "libgssapi_krb5.so.2": missing
// entry points, the extension fallbacks, a library listing 101 mechanisms,
// several messages per status, a failing gss_display_name and a context
// exchange that never completes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/BindingTesting.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "tests/support/HostileLocale.hpp"
#include "tests/support/ScopedEnv.hpp"

namespace Authentication::GSS {
namespace {

using keldor::test::ScopedEnv;

std::string library(const char* name) { return std::string(FAKE_GSS_DIR) + "/" + name; }

using testing::libraryCalls;

using testing::kerberosSet;

TEST(GssFakeLibrary, TheManagerAssignsSpnegoAndKerberos) {
    OidSet mechs = Manager::getInstance()->getProvidedMechanisms();
    ASSERT_TRUE(mechs);
    ASSERT_EQ(2u, mechs->size());
    EXPECT_TRUE((*mechs)[0].equals(OID_SPNEGO));
    EXPECT_TRUE((*mechs)[1].equals(OID_KERBEROS5));
    EXPECT_GE(libraryCalls("gss_indicate_mechs"), 1);
    // Not assigned: nothing is created and the error stays as it was.
    Error error(getAllocator());
    error.assign(nullptr, "earlier");
    EXPECT_FALSE(Manager::getInstance()->createInitiatorContext(ubxc::smart_ptr<Name>(), Oid("1.3.6.1.5.5.1.1"), 0, error));
    EXPECT_EQ(Error::TextMessage, error.getMessageType());
}

TEST(GssFakeLibrary, LoadingAndTheExtensionFallbacks) {
    Oid kerberos(OID_KERBEROS5);
    Error error(getAllocator());
    EXPECT_FALSE(Provider::createProvider(library("libfakegss_nowrap.so").c_str(), &kerberos, error));
    EXPECT_EQ(GSS_S_FAILURE, error.getMajor());
    EXPECT_EQ(0u, error.getMinor());
    EXPECT_EQ(nullptr, error.getMechanism());
    EXPECT_FALSE(Provider::createProvider("", &kerberos, error));
    EXPECT_EQ(GSS_S_FAILURE, error.getMajor()) << testing::str(error);
    EXPECT_FALSE(Provider::createProvider(library("no-such-library.so").c_str(), &kerberos, error));
    EXPECT_EQ(Error::TextMessage, error.getMessageType()) << testing::str(error);

    ubxc::smart_ptr<Provider> provider =
        Provider::createProvider(library("libfakegss_noimport.so").c_str(), &kerberos, error);
    ASSERT_TRUE(provider) << testing::str(error);
    GSS_API* table = provider->table();
    EXPECT_EQ(nullptr, table->gss_release_oid);
    OM_uint32 minor = 99;
    gss_buffer_desc buffer{0, nullptr};
    gss_cred_id_t credential = nullptr;
    EXPECT_EQ(GSS_S_UNAVAILABLE, table->gss_import_cred(&minor, &buffer, &credential));
    EXPECT_EQ(0u, minor);
    // The library exports these; the table never asks it.
    EXPECT_EQ(GSS_S_UNAVAILABLE, table->gss_export_cred(&minor, nullptr, &buffer));
    EXPECT_EQ(GSS_S_UNAVAILABLE, table->gss_acquire_cred_impersonate_name(&minor, nullptr, nullptr, 0, nullptr, 0,
                                                                          &credential, nullptr, nullptr));
    EXPECT_EQ(GSS_S_UNAVAILABLE, table->gss_store_cred(&minor, nullptr, 0, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(0, libraryCalls("gss_export_cred"));
    EXPECT_EQ(0, libraryCalls("gss_acquire_cred_impersonate_name"));
}

// A second load keeps the one table and the provider's hold of the
// library: its end closes the library, which leaves the process.
TEST(GssFakeLibrary, ASecondLoadLeavesTheLibraryTheProvidersToClose) {
    const std::string path = library("libfakegss_noimport.so");
    {
        Error error(getAllocator());
        ProviderGSSAPI provider(path.c_str(), error);
        ASSERT_TRUE(provider.isLoaded()) << testing::str(error);
        GSS_API* table = provider.table();
        EXPECT_TRUE(provider.loadLibrary(error));
        EXPECT_EQ(table, provider.table());
    }
    void* stillLoaded = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(nullptr, stillLoaded);
    if (stillLoaded != nullptr) ::dlclose(stillLoaded);
}

// The report of a library the loader cannot open is the C locale's in an
// application's Turkish locale, whose C library translates the loader's texts.
TEST(GssFakeLibrary, ALoadFailureReadsTheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    const auto report = [] {
        Error error(getAllocator());
        ProviderGSSAPI provider(library("libgssapi_missing.so").c_str(), error);
        EXPECT_FALSE(provider.isLoaded());
        return testing::str(error);
    };
    const std::string c = keldor::test::inCLocale(report);
    EXPECT_NE(c.find("cannot open shared object file"), std::string::npos) << c;
    const std::string hostile = keldor::test::inHostileLocale(report);
    EXPECT_EQ(c, hostile) << hostile;
}

TEST(GssFakeLibrary, ALibraryListing101MechanismsKeepsItsSet) {
    for (int count : {100, 101}) {
        SCOPED_TRACE(count);
        ScopedEnv mechs("FAKE_GSS_MECHS", std::to_string(count).c_str());
        int released = libraryCalls("gss_release_oid_set");
        Error error(getAllocator());
        ubxc::smart_ptr<Provider> provider =
            Provider::createProvider(library("libgssapi_krb5.so.2").c_str(), nullptr, error);
        ASSERT_TRUE(provider) << testing::str(error);
        EXPECT_EQ(static_cast<size_t>(count), provider->getAssignedMechs()->size());
        EXPECT_EQ(count <= 100 ? released + 1 : released, libraryCalls("gss_release_oid_set"));
    }
}

TEST(GssFakeLibrary, SeveralStatusMessagesAreJoined) {
    ScopedEnv messages("FAKE_GSS_STATUS_MESSAGES", "3");
    Oid kerberos(OID_KERBEROS5);
    ASSERT_TRUE(!kerberos.empty());
    Error error(getAllocator());
    error.assign(&kerberos, GSS_S_FAILURE, 7);
    EXPECT_EQ("Kerberos error. Major: \"unspecified, unspecified, unspecified [851968]\", minor: \"minor 7 part 1, "
              "minor 7 part 2, minor 7 part 3 [7]\"",
              testing::str(error));
    error.assign(&kerberos, GSS_S_BAD_NAME, 0);
    EXPECT_EQ("Kerberos error. Major: \"major 131072 part 1, major 131072 part 2, major 131072 part 3 [131072]\", "
              "minor: \" []\"",
              testing::str(error));
}

TEST(GssFakeLibrary, FailingDisplayName) {
    Manager* manager = Manager::getInstance();
    Error error(getAllocator());
    const unsigned int initiate = GSS_C_INITIATE;
    ubxc::smart_ptr<Credential> credential =
        manager->createCredential(testing::noName(), -1, kerberosSet(), initiate, error);
    ASSERT_TRUE(credential) << testing::str(error);
    ubxc::smart_ptr<Context> context = manager->createInitiatorContext(ubxc::smart_ptr<Name>(), Oid(OID_KERBEROS5), 0, error);
    ASSERT_TRUE(context) << testing::str(error);
    void* token = nullptr;
    size_t length = 0;
    ASSERT_TRUE(context->initSecContext(nullptr, 0, token, length, error)) << testing::str(error);
    EXPECT_EQ(GSS_S_CONTINUE_NEEDED, error.getMajor());
    EXPECT_EQ(1u, length);
    getAllocator().deallocate(token);

    ScopedEnv fail("FAKE_GSS_DISPLAY_NAME_FAIL", "1");
    int released = libraryCalls("gss_release_name");
    EXPECT_FALSE(credential->getName(error));
    EXPECT_EQ(GSS_S_BAD_NAME, error.getMajor()) << testing::str(error);
    EXPECT_EQ(42u, error.getMinor());
    EXPECT_EQ(nullptr, error.getMechanism());
    EXPECT_FALSE(context->getSrcName(error));
    EXPECT_EQ(GSS_S_BAD_NAME, error.getMajor());
    ASSERT_NE(nullptr, error.getMechanism());
    EXPECT_TRUE(error.getMechanism()->equals(OID_KERBEROS5));
    // The library's names were handed back on both failures.
    EXPECT_EQ(released + 2, libraryCalls("gss_release_name"));
}

TEST(GssFakeLibrary, DelegationExchangeStopsAfter32Rounds) {
    Manager* manager = Manager::getInstance();
    Error error(getAllocator());
    const unsigned int both = GSS_C_BOTH;
    ubxc::smart_ptr<Credential> service =
        manager->createCredential(testing::noName(), -1, kerberosSet(), both, error);
    ASSERT_TRUE(service) << testing::str(error);
    ubxc::smart_ptr<Credential> user =
        manager->createCredential(testing::noName(), -1, kerberosSet(), both, error);
    ASSERT_TRUE(user) << testing::str(error);
    int accepted = libraryCalls("gss_accept_sec_context");
    CredentialGSSAPI delegated(service, user, -1, kerberosSet(), both, error);
    ASSERT_EQ(GSS_S_CONTINUE_NEEDED, error.getMajor()) << testing::str(error);
    ASSERT_NE(nullptr, error.getMechanism());
    EXPECT_TRUE(error.getMechanism()->equals(OID_KERBEROS5));
    EXPECT_EQ(accepted + 32, libraryCalls("gss_accept_sec_context"));
}

// A refused initiator step may come with a token (an error token for the
// peer); it goes back to the library like the token of any other step.
TEST(GssFakeLibrary, ARefusedInitiatorStepHandsItsTokenBack) {
    ScopedEnv refuse("FAKE_GSS_INIT_STATUS", "851968");  // GSS_S_FAILURE
    Error error(getAllocator());
    ubxc::smart_ptr<Context> context =
        Manager::getInstance()->createInitiatorContext(ubxc::smart_ptr<Name>(), Oid(OID_KERBEROS5), 0, error);
    ASSERT_TRUE(context) << testing::str(error);
    const int released = libraryCalls("gss_release_buffer");
    void* output = nullptr;
    size_t outputLength = 99;
    EXPECT_FALSE(context->initSecContext(nullptr, 0, output, outputLength, error));
    EXPECT_EQ(GSS_S_FAILURE, error.getMajor());
    EXPECT_EQ(nullptr, output);
    EXPECT_EQ(0u, outputLength);
    EXPECT_EQ(released + 1, libraryCalls("gss_release_buffer"));
}

// A thread's delegated credential is the one its newest handle installed:
// a handle that an older delegation left behind takes nothing with it when
// it goes, and the current handle's end clears the slot.
TEST(GssFakeLibrary, AnOlderHandleLeavesTheNewerDelegationInPlace) {
    Manager* manager = Manager::getInstance();
    Error error(getAllocator());
    const unsigned int initiate = GSS_C_INITIATE;
    ubxc::smart_ptr<DelegatedCredentialHandle> older =
        manager->setDelegatedCredential(kerberosSet(), initiate, error, testing::text("00"));
    ASSERT_TRUE(older) << testing::str(error);
    ubxc::smart_ptr<DelegatedCredentialHandle> newer =
        manager->setDelegatedCredential(kerberosSet(), initiate, error, testing::text("01"));
    ASSERT_TRUE(newer) << testing::str(error);
    older.reset();
    EXPECT_EQ(newer->credential().get(), manager->getDelegatedCredential().get());

    // A holder that replaces its handle by a new delegation keeps the new one.
    newer = manager->setDelegatedCredential(kerberosSet(), initiate, error, testing::text("02"));
    ASSERT_TRUE(newer) << testing::str(error);
    EXPECT_EQ(newer->credential().get(), manager->getDelegatedCredential().get());

    newer.reset();
    EXPECT_FALSE(manager->getDelegatedCredential());
}

} // namespace
} // namespace Authentication::GSS
