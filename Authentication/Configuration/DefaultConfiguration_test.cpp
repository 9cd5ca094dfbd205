// The acceptor configuration: defaults, the exchange of the active set and
// the process-wide handle.
#include "Authentication/Configuration/DefaultConfiguration.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Authentication/Common/Trace.hpp"

namespace {

using namespace Authentication;

TEST(DefaultConfigurationTest, FreshConfigurationAcceptsSha256ScramAndExternalMethods) {
    DefaultConfigurationHndl configuration = DefaultConfiguration::create(getAllocator());
    for (int type = TypeNone; type <= TypeJWT; ++type)
        EXPECT_EQ(configuration->isAuthenticationMethodActive(static_cast<MethodType>(type)), type >= TypeSCRAMSHA256)
            << type;
    EXPECT_EQ(configuration->getCookieValidityTime(), 180u);
    EXPECT_EQ(configuration->getCookieMaximumLifetime(), DefaultConfiguration::cDefaultCookieMaximumLifetime);
    EXPECT_TRUE(configuration->getUseSessionCookieForKerberos());
    EXPECT_EQ(configuration->getQevLogonCreation(), Assertion);
}

TEST(DefaultConfigurationTest, SettingTheActiveMethodsExchangesTheSets) {
    DefaultConfigurationHndl configuration = DefaultConfiguration::create(getAllocator());
    ubxc::allocator& other = ubxc::allocator::internal_global_allocator();
    DefaultConfiguration::MethodSet methods(other);
    methods.insert(TypeSCRAMMD5);
    configuration->setAuthenticationMethodsActive(methods);
    EXPECT_FALSE(configuration->isAuthenticationMethodActive(TypeSCRAMSHA256));
    EXPECT_TRUE(configuration->isAuthenticationMethodActive(TypeSCRAMMD5));
    EXPECT_EQ(methods.size(), 8u);
    EXPECT_EQ(methods.count(TypeSCRAMSHA256), 1u);
    EXPECT_EQ(methods.count(TypeSCRAMMD5), 0u);
}

TEST(DefaultConfigurationTest, ProcessWideHandle) {
    DefaultConfigurationHndl first = DefaultConfiguration::getConfiguration();
    DefaultConfigurationHndl second = DefaultConfiguration::getConfiguration();
    EXPECT_EQ(first.get(), second.get());

    const size_t references = first->getRefCount();
    DefaultConfiguration::setConfiguration(first);
    EXPECT_EQ(first->getRefCount(), references) << "installing the held object changes nothing";

    DefaultConfigurationHndl replacement = DefaultConfiguration::create(getAllocator());
    replacement->setCookieValidityTime(5);
    DefaultConfiguration::setConfiguration(replacement);
    EXPECT_EQ(DefaultConfiguration::getConfiguration()->getCookieValidityTime(), 5u);
    EXPECT_EQ(first->getRefCount(), references - 1) << "the slot released the former configuration";

    DefaultConfigurationHndl empty;
    DefaultConfiguration::setConfiguration(empty);
    DefaultConfigurationHndl fresh = DefaultConfiguration::getConfiguration();
    EXPECT_NE(fresh.get(), replacement.get());
    EXPECT_EQ(fresh->getCookieValidityTime(), 180u);
}

// Logons ask whether a method is active while the host switches the active
// set back and forth (the thread sanitizer build checks the locking).
TEST(DefaultConfigurationTest, ActiveSetChangesWhileLogonsAsk) {
    DefaultConfigurationHndl configuration = DefaultConfiguration::create(getAllocator());
    std::atomic<bool> stop{false};
    std::atomic<long> answers{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop.load())
                answers += configuration->isAuthenticationMethodActive(TypeSCRAMSHA256) ? 1 : 0;
        });
    DefaultConfiguration::MethodSet other(getAllocator());
    other.insert(TypeSCRAMMD5);
    for (int i = 0; i < 2000; ++i) configuration->setAuthenticationMethodsActive(other);
    stop = true;
    for (std::thread& t : readers) t.join();
    // An even number of exchanges: each side holds its own set again.
    EXPECT_EQ(other.size(), 1u);
    EXPECT_EQ(other.count(TypeSCRAMMD5), 1u);
    EXPECT_TRUE(configuration->isAuthenticationMethodActive(TypeSCRAMSHA256));
    EXPECT_FALSE(configuration->isAuthenticationMethodActive(TypeSCRAMMD5));
}

} // namespace
