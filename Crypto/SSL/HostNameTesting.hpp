// Shared by the host-name tests: an engine whose peer certificate the test
// gives, and our verdict on a target over it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/Context.hpp"
#include "tests/support/ExceptionText.hpp"

namespace Crypto::SSL::test {

// An engine with the given peer certificate, exposing the base's checks.
class CheckingEngine : public Engine {
public:
    CheckingEngine(Configuration* configuration, X509::CertificateHndl certificate)
        : Engine(Crypto::getAllocator()), m_Configuration(configuration), m_Certificate(std::move(certificate)) {}
    Result getHandshakeStatus() const override { return Finished; }
    size_t getPacketBufferSize() const override { return 16384; }
    ContextHndl getContext() const override { return ContextHndl(); }
    Configuration* getConfiguration() const override { return m_Configuration; }
    X509::CertificateHndl getPeerCertificate() const override { return m_Certificate; }
    bool getCipherSuite(ubxc::basic_string<char>&) override { return false; }
    Type getType() const override { return TypeInitiator; }
    void getErrorDescription(ubxc::basic_string<char>&) override {}
    void cleanErrorStack() override {}
    void shutdown(void*&, size_t&) override {}

    using Engine::checkForValidWildcard;
    using Engine::validateHostName;

protected:
    Result evaluate(const void*, size_t, void*&, size_t&) override { return Finished; }
    Result encrypt(const void*, size_t, void*&, size_t&) override { return Ok; }
    Result decrypt(const void*, size_t, void*&, size_t&) override { return Ok; }

private:
    Configuration* m_Configuration;
    X509::CertificateHndl m_Certificate;
};

// Whether the engine's check takes certificate (none: an empty handle) for
// target; the refusal's text in message. A refusal must be error 300015.
inline bool hostNameVerdict(X509::CertificateHndl certificate, const std::string& target, std::string& message) {
    ConfigurationHndl configuration = Configuration::create(Crypto::getAllocator());
    configuration->setTargetPrincipalName(target.c_str());
    CheckingEngine* engine =
        Crypto::impl::constructIn<CheckingEngine>(Crypto::getAllocator(), configuration.get(), std::move(certificate));
    auto handle = X509::adoptReference<CheckingEngine>(engine);
    try {
        engine->validateHostName();
        return true;
    } catch (const ubxc::exception& e) {
        EXPECT_EQ(300015, e.error_no()) << keldor::test::printed(e);
        message = keldor::test::firstMessage(e);
        return false;
    }
}

} // namespace Crypto::SSL::test
