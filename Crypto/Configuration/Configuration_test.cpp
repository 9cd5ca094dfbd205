// The crypto configuration: validation of a new external set, guarded
// getters, the protocol range from words, the per-connection
// configuration, and the context factory.
#include "Crypto/Configuration/Configuration.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Configuration/ClientConfiguration.hpp"
#include "tests/support/ExceptionText.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using Crypto::Configuration;
using Crypto::ConfigurationHndl;
using Crypto::Provider::Provider;

// The fixture pairs the process-wide default configuration, which all tests here share, with a
// fresh client configuration for each test. Tests may change client freely, but a change to
// defaults would stay visible to the tests that run later in the same process.
class ConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The default configuration of this process uses OpenSSL.
        ::unsetenv("SECUDIR");
        // The provider is chosen from the environment when the default configuration is built, so
        // SECUDIR has to be gone before this call. Removing it later would not undo a choice
        // already made.
        defaults = Configuration::getConfiguration();
        client = Configuration::create(Crypto::getAllocator());
    }
    // The "ErrorText" of the ErrorSSLConfiguration exception call throws
    // (the short printed form of one that had no memory for its data or
    // arguments, which states the loss).
    template <class Call>
    static std::string refusal(Call call) {
        try {
            call();
        } catch (const ubxc::exception& e) {
            // A wrong error number is recorded without ending the helper, so the text is still
            // returned and the caller's comparison reports it as well. Exceptions outside the
            // ubxc::exception family pass through to the test.
            EXPECT_EQ(e.error_no(), 300001) << keldor::test::printed(e);
            if (!keldor::test::isWhole(e)) return keldor::test::printedShort(e);
            const char* text = e.get_msgarg_by_name("ErrorText");
            // A missing argument and an empty text both come back as "", so a caller cannot tell
            // these two apart.
            return text != nullptr ? text : "";
        }
        // The marker keeps a call that succeeded distinct from a refusal with an empty reason,
        // which is a valid result for a configuration that was never validated.
        return "(no exception)";
    }
    ConfigurationHndl defaults, client;
};

TEST_F(ConfigurationTest, NewClientConfigurationStartsFromTheDefaults) {
    EXPECT_EQ(defaults->getProviderType(), Provider::TypeOpenSSL);
    EXPECT_FALSE(client->isExternalValid());
    // The variant that does not throw answers even while the external set is not valid, where the
    // guarded getters refuse.
    EXPECT_EQ(client->getProviderTypeNoThrow(), Provider::TypeOpenSSL);
    EXPECT_TRUE(client->externalCertificateVerificationRequired());
    EXPECT_TRUE(client->internalCertificateVerificationrequired());
    // Never validated: the getters refuse with an empty reason.
    EXPECT_EQ(refusal([&] { client->getExternalKeyStoreName(); }), "");
    // Three nulls form a valid set: nothing is overridden, and the store names then equal those of
    // the defaults.
    client->setNewExternalConfiguration(nullptr, nullptr, nullptr);
    EXPECT_TRUE(client->isExternalValid());
    EXPECT_STREQ(client->getExternalKeyStoreName(), defaults->getExternalKeyStoreName());
    EXPECT_STREQ(client->getExternalTrustStoreName(), defaults->getExternalTrustStoreName());
    EXPECT_NE(Configuration::create(Crypto::getAllocator()).get(), client.get());
}

TEST_F(ConfigurationTest, NewExternalSetRules) {
    // The rule texts are compared in full, so a change of wording in the configuration has to be
    // repeated here.
    const std::string keyRule = "sslCryptoProvider and sslTrustStoreName must be set if sslKeyStoreName is specified";
    const std::string trustRule = "sslCryptoProvider and sslKeyStoreName must be set if sslTrustStoreName is specified";
    // One external set with its expected outcome. A null storedKey means that the stored name is
    // not checked, not that it must be null.
    struct Case {
        const char* provider;
        const char* key;
        const char* trust;
        std::string refusal; // empty: the set is valid
        const char* storedKey;
    } cases[] = {
        {"openssl", "k.pem", "t.pem", "", "k.pem"},
        {"openssl", "k.pem", "", keyRule, "k.pem"},
        {"openssl", "k.pem", nullptr, keyRule, "k.pem"},
        {nullptr, "k.pem", "t.pem", keyRule, "k.pem"},
        {nullptr, nullptr, "t.pem", trustRule, nullptr},
        {"openssl", nullptr, "t.pem", trustRule, nullptr},
        {nullptr, nullptr, "", "", nullptr},
        {"", nullptr, nullptr, "", nullptr},
        {"OPENSSL", "k.pem", "t.pem", "unknown crypto provider 'OPENSSL'", nullptr},
        {"ciphrax ", nullptr, nullptr, "unknown crypto provider 'ciphrax '", nullptr},
    };
    for (const Case& c : cases) {
        // A std::string cannot be built from a null pointer, and the trace has to show null and ""
        // as different inputs.
        SCOPED_TRACE(std::string(c.provider ? c.provider : "(null)") + "/" + (c.key ? c.key : "(null)") + "/" +
                     (c.trust ? c.trust : "(null)"));
        ConfigurationHndl config = Configuration::create(Crypto::getAllocator());
        // A bad set does not throw here. The configuration keeps the reason, and the getters and
        // createContext throw it later, which the checks below rely on.
        config->setNewExternalConfiguration(c.provider, c.key, c.trust);
        EXPECT_EQ(config->isExternalValid(), c.refusal.empty());
        if (c.refusal.empty()) {
            EXPECT_EQ(config->getProviderType(), Provider::TypeOpenSSL);
        } else {
            EXPECT_EQ(refusal([&] { config->getProviderType(); }), c.refusal);
            EXPECT_EQ(refusal([&] { config->createContext(Crypto::SSL::EXTERNAL, Crypto::getAllocator()); }),
                      c.refusal);
            EXPECT_EQ(config->getProviderTypeNoThrow(), Provider::TypeOpenSSL);
            // A copy keeps the refusal.
            ConfigurationHndl copied = config->copy(Crypto::getAllocator());
            EXPECT_FALSE(copied->isExternalValid());
            EXPECT_EQ(refusal([&] { copied->getExternalTrustStoreName(); }), c.refusal);
        }
        if (c.storedKey != nullptr) {
            // Forcing the set valid lifts the refusal and makes the stored name readable. For
            // "openssl", "k.pem" and an empty trust store the set is refused, yet "k.pem" was
            // stored and is returned here.
            config->setExternalValid();
            EXPECT_STREQ(config->getExternalKeyStoreName(), c.storedKey);
        }
    }
}

TEST_F(ConfigurationTest, ProtocolRangeFromWords) {
    using Crypto::SSL::ProtocolVersion;
    // The words as given and the range expected from them. Lower case is accepted ("tls10"), and
    // "SSL30" as the maximum gives HIGHEST_AVAILABLE instead of counting as a maximum below the
    // minimum.
    struct Case {
        const char* min;
        const char* max;
        ProtocolVersion wantMin, wantMax;
    } cases[] = {
        {"TLS11", "TLS12", Crypto::SSL::TLS11, Crypto::SSL::TLS12},
        {"SSL30", "MAX", Crypto::SSL::SSL30, Crypto::SSL::HIGHEST_AVAILABLE},
        {"TLS11", "SSL30", Crypto::SSL::TLS11, Crypto::SSL::HIGHEST_AVAILABLE},
        {"tls10", "MAX", Crypto::SSL::TLS10, Crypto::SSL::HIGHEST_AVAILABLE},
        // Maximum below minimum: the range stays as it was (the start values).
        {"TLS12", "TLS10", Crypto::SSL::TLS10, Crypto::SSL::HIGHEST_AVAILABLE},
    };
    for (const Case& c : cases) {
        // Each row needs its own configuration because a rejected pair leaves the earlier range in
        // place. With a shared object, "TLS12" to "TLS10" would show the range of the row before
        // it, not the start values.
        ConfigurationHndl config = Configuration::create(Crypto::getAllocator());
        config->setSSLVersions(ubxc::basic_string<char>(c.min, Crypto::getAllocator()),
                               ubxc::basic_string<char>(c.max, Crypto::getAllocator()));
        ProtocolVersion min, max;
        config->getSSLVersions(min, max);
        EXPECT_EQ(min, c.wantMin) << c.min << " " << c.max;
        EXPECT_EQ(max, c.wantMax) << c.min << " " << c.max;
    }
}

TEST_F(ConfigurationTest, NullSettersAndContexts) {
    client->setTargetPrincipalName("db.example");
    // Null is ignored by this setter, so the earlier name stays. The key store setter below treats
    // null differently and leaves an empty name.
    client->setTargetPrincipalName(nullptr);
    EXPECT_STREQ(client->getTargetPrincipalName().c_str(), "db.example");
    client->setExternalKeyStoreName(nullptr);
    // The getter refuses until the external set is marked valid, so this has to come before the
    // name is read.
    client->setExternalValid();
    EXPECT_STREQ(client->getExternalKeyStoreName(), "");

    client->setProviderType(Provider::None);
    // Without a provider the result is an empty handle, not an exception.
    EXPECT_FALSE(client->createContext(Crypto::SSL::EXTERNAL, Crypto::getAllocator()).is_valid());
    // Real providers need the TLS layer's contexts: a definite failure.
    client->setProviderType(Provider::TypeOpenSSL);
    // The error number differs from the 300001 that refusal() insists on, so the exception is
    // caught by hand.
    try {
        client->getExternalSSLContext();
        ADD_FAILURE() << "a context without the TLS layer";
    } catch (const ubxc::exception& e) {
        EXPECT_EQ(e.error_no(), 300010);
    }
    // Both getters are virtual, so the call through the member pointer reaches the client
    // configuration's own version.
    for (auto getter : {&Configuration::getInternalSSLContext, &Configuration::getSystemPKISSLContext}) {
        try {
            (client.get()->*getter)();
            ADD_FAILURE() << "an internal context from a client configuration";
        } catch (const ubxc::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Not Possible!");
        }
    }
    // The default configuration answers this request with an empty handle, where the client
    // configuration above throws for the contexts it does not offer.
    EXPECT_FALSE(defaults->getDatabaseReplicationSSLContext().is_valid());
}

} // namespace
