// The acceptor configuration: defaults, the exchange of the active set and
// the process-wide handle.
#include "Authentication/Configuration/DefaultConfiguration.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "Authentication/Common/Trace.hpp"
#include "Grundix/Synchronization/ReadWriteLock.hpp"

namespace {

using namespace Authentication;

// Pins the defaults that the other tests in this file build on: eight active methods, a validity
// time of 180, and Assertion as the creation mode. A changed default shows here first, but the
// tests that count methods or expect a default to be active then need the same change.
TEST(DefaultConfigurationTest, FreshConfigurationAcceptsSha256ScramAndExternalMethods) {
    DefaultConfigurationHndl configuration = DefaultConfiguration::create(getAllocator());
    // Walks the enumeration by its numeric values, so the expectation rests on declaration order:
    // whatever stands before TypeSCRAMSHA256 must be inactive, and everything from there up to
    // TypeJWT active. A method inserted into the enumeration falls on one side or the other by its
    // position alone.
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
    // The caller's set gets its allocator by another route than the configuration does, so the
    // exchange has to work without assuming that both sets were built on the same one.
    ubxc::allocator& other = ubxc::allocator::internal_global_allocator();
    DefaultConfiguration::MethodSet methods(other);
    methods.insert(TypeSCRAMMD5);
    configuration->setAuthenticationMethodsActive(methods);
    EXPECT_FALSE(configuration->isAuthenticationMethodActive(TypeSCRAMSHA256));
    EXPECT_TRUE(configuration->isAuthenticationMethodActive(TypeSCRAMMD5));
    // The argument is both input and output: it went in holding one method and comes back holding
    // the eight defaults. TypeSCRAMMD5 is no longer among them because it moved into the
    // configuration.
    EXPECT_EQ(methods.size(), 8u);
    EXPECT_EQ(methods.count(TypeSCRAMSHA256), 1u);
    EXPECT_EQ(methods.count(TypeSCRAMMD5), 0u);
}

TEST(DefaultConfigurationTest, ProcessWideHandle) {
    DefaultConfigurationHndl first = DefaultConfiguration::getConfiguration();
    DefaultConfigurationHndl second = DefaultConfiguration::getConfiguration();
    EXPECT_EQ(first.get(), second.get());

    // Counted while first, second and the process-wide slot all hold the object. The later checks
    // compare against this figure instead of a fixed number, so only the change made by each
    // setConfiguration call matters.
    const size_t references = first->getRefCount();
    DefaultConfiguration::setConfiguration(first);
    EXPECT_EQ(first->getRefCount(), references) << "installing the held object changes nothing";

    DefaultConfigurationHndl replacement = DefaultConfiguration::create(getAllocator());
    replacement->setCookieValidityTime(5);
    // Only the slot lets go of the old object here; first and second still hold it, which is why
    // the count drops by exactly one and first can still be asked for it.
    DefaultConfiguration::setConfiguration(replacement);
    EXPECT_EQ(DefaultConfiguration::getConfiguration()->getCookieValidityTime(), 5u);
    EXPECT_EQ(first->getRefCount(), references - 1) << "the slot released the former configuration";

    // Installing an empty handle clears the slot, and the next getConfiguration makes a new
    // configuration with the defaults: 180, not the 5 set above. The local replacement keeps the
    // former object alive, so its address cannot be reused and the pointer comparison is
    // meaningful. The slot is also left with default settings for whatever runs next in this
    // process.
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
    // The total depends on timing and is never compared; it only gives the readers a use for each
    // answer. It and the configuration are declared before the threads, which capture them by
    // reference, so the threads are joined before either is destroyed.
    std::atomic<long> answers{0};
    // Stopped and joined however the test ends.
    std::vector<std::jthread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&](std::stop_token stop) {
            while (!stop.stop_requested())
                answers += configuration->isAuthenticationMethodActive(TypeSCRAMSHA256) ? 1 : 0;
        });
    DefaultConfiguration::MethodSet other(getAllocator());
    other.insert(TypeSCRAMMD5);
    // The same set object is passed each time, so the contents alternate: the first call installs
    // TypeSCRAMMD5 and hands back the eight defaults, the second puts the defaults back and
    // returns the single method. After an odd count the checks below would have to be reversed.
    for (int i = 0; i < 2000; ++i) configuration->setAuthenticationMethodsActive(other);
    readers.clear();  // stops and joins them
    // An even number of exchanges: each side holds its own set again.
    EXPECT_EQ(other.size(), 1u);
    EXPECT_EQ(other.count(TypeSCRAMMD5), 1u);
    EXPECT_TRUE(configuration->isAuthenticationMethodActive(TypeSCRAMSHA256));
    EXPECT_FALSE(configuration->isAuthenticationMethodActive(TypeSCRAMMD5));
}

// The host changes the plain settings inside its hold while logons read
// them without a lock, as the cookie registry and the Kerberos acceptor do
// (the thread sanitizer build checks that these accesses do not race).
TEST(DefaultConfigurationTest, PlainSettingsChangeWhileLogonsRead) {
    DefaultConfigurationHndl configuration = DefaultConfiguration::create(getAllocator());
    std::atomic<long> seen{0};
    // Stopped and joined however the test ends.
    std::vector<std::jthread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&](std::stop_token stop) {
            while (!stop.stop_requested())
                seen += configuration->getCookieValidityTime() + configuration->getCookieMaximumLifetime() +
                        (configuration->getUseSessionCookieForKerberos() ? 1 : 0) +
                        configuration->getLastSuccessfulConnectUpdateInterval() +
                        configuration->getQevLogonCreation() + (configuration->getQevLogonDoesTrace() ? 1 : 0) +
                        (configuration->getQevLogonEnabledForNewUsers() ? 1 : 0);
        });
    for (uint32_t i = 0; i < 1000; ++i) {
        // Taken anew in each round. The readers do not take this lock, so it does not keep them
        // out: they may add up values from two different rounds, and the test therefore expects no
        // relation between the settings while they run.
        Synchronization::LockedScope<Synchronization::ExclusiveLock, false> hold(configuration->getReconfigureLock());
        configuration->setCookieValidityTime(i);
        configuration->setCookieMaximumLifetime(i + 1);
        configuration->setUseSessionCookieForKerberos(i % 2 == 0);
        configuration->setLastSuccessfulConnectUpdateInterval(static_cast<int32_t>(i));
        configuration->setQevLogonCreation(i % 2 == 0 ? Logon : Assertion);
        configuration->setQevLogonDoesTrace(i % 2 == 0);
        configuration->setQevLogonEnabledForNewUsers(i % 2 == 0);
    }
    readers.clear();  // stops and joins them
    // The last round has i = 999, which stores 999 as the validity time and 999 + 1 = 1000 as the
    // maximum lifetime.
    EXPECT_EQ(configuration->getCookieValidityTime(), 999u);
    EXPECT_EQ(configuration->getCookieMaximumLifetime(), 1000u);
}

// Every accessor of the configuration, each run once against a fresh
// configuration and checked. The ones that take the reconfigure lock must
// also run while the caller holds it, which is how a host changes several
// settings as one step.
struct Accessor {
    const char* name;
    // Answers true when the call had its expected effect. Entries change the object they are given
    // and some count on its defaults, so each needs a fresh configuration.
    std::function<bool(DefaultConfiguration&)> callAndCheck;
};

std::vector<Accessor> everyAccessor() {
    return {
        {"isAuthenticationMethodActive",
         [](DefaultConfiguration& c) {
             return c.isAuthenticationMethodActive(TypeSCRAMSHA256) && !c.isAuthenticationMethodActive(TypeSCRAMMD5);
         }},
        {"setAuthenticationMethodsActive",
         [](DefaultConfiguration& c) {
             DefaultConfiguration::MethodSet methods(getAllocator());
             methods.insert(TypeSCRAMMD5);
             // The exchange has to come first: && evaluates from left to right, so the size and
             // the active methods are read only after the call has succeeded.
             return c.setAuthenticationMethodsActive(methods) && methods.size() == 8 &&
                    c.isAuthenticationMethodActive(TypeSCRAMMD5) && !c.isAuthenticationMethodActive(TypeJWT);
         }},
        {"QevLogonCreation",
         [](DefaultConfiguration& c) {
             // Differs from the default, Assertion, so a setter that stored nothing would be
             // noticed.
             c.setQevLogonCreation(ReEntrance);
             return c.getQevLogonCreation() == ReEntrance;
         }},
        {"QevLogonTrustStoreName",
         [](DefaultConfiguration& c) {
             c.setQevLogonTrustStoreName(ubxc::basic_string<char>("trust", getAllocator()));
             return c.getQevLogonTrustStoreName() == "trust";
         }},
        {"QevLogonDoesTrace",
         [](DefaultConfiguration& c) {
             c.setQevLogonDoesTrace(true);
             return c.getQevLogonDoesTrace();
         }},
        {"QevLogonEnabledForNewUsers",
         [](DefaultConfiguration& c) {
             c.setQevLogonEnabledForNewUsers(true);
             return c.getQevLogonEnabledForNewUsers();
         }},
        {"CookieValidityTime",
         [](DefaultConfiguration& c) {
             c.setCookieValidityTime(7);
             return c.getCookieValidityTime() == 7u;
         }},
        {"CookieMaximumLifetime",
         [](DefaultConfiguration& c) {
             c.setCookieMaximumLifetime(9);
             return c.getCookieMaximumLifetime() == 9u;
         }},
        {"UseSessionCookieForKerberos",
         [](DefaultConfiguration& c) {
             c.setUseSessionCookieForKerberos(false);
             return !c.getUseSessionCookieForKerberos();
         }},
        {"LastSuccessfulConnectUpdateInterval",
         [](DefaultConfiguration& c) {
             // A negative value must come back unchanged, neither clamped nor turned into an
             // unsigned one.
             c.setLastSuccessfulConnectUpdateInterval(-3);
             return c.getLastSuccessfulConnectUpdateInterval() == -3;
         }},
        {"reconfigure",
         [](DefaultConfiguration& c) {
             c.reconfigure();
             return c.isAuthenticationMethodActive(TypeSCRAMSHA256);
         }},
    };
}

TEST(DefaultConfigurationTest, EveryAccessorRunsWhileTheHostHoldsTheReconfigureLock) {
    for (const Accessor& accessor : everyAccessor()) {
        SCOPED_TRACE(accessor.name);
        DefaultConfigurationHndl configuration = DefaultConfiguration::create(getAllocator());
        Synchronization::ReadWriteLock& lock = configuration->getReconfigureLock();
        {
            // This thread already owns the lock exclusively when the accessor runs. An accessor
            // that waited for the lock without recognising its own thread's hold would hang here
            // instead of failing.
            Synchronization::LockedScope<Synchronization::ExclusiveLock, false> hold(lock);
            EXPECT_TRUE(accessor.callAndCheck(*configuration));
            EXPECT_TRUE(lock.isLockedExclusive()) << "the host's hold stays as it was";
        }
        // Catches an accessor that acquired the lock once more and did not give it back: the scope
        // releases only its own hold, so the extra one would remain.
        EXPECT_FALSE(lock.isLocked());
    }
}

// Under the caller's intent hold, shared holders may be inside: the set may
// be read but not exchanged, and the refusal leaves both sets as they were.
TEST(DefaultConfigurationTest, TheActiveSetIsNotExchangedUnderTheCallersIntentHold) {
    DefaultConfigurationHndl configuration = DefaultConfiguration::create(getAllocator());
    Synchronization::ReadWriteLock& lock = configuration->getReconfigureLock();
    DefaultConfiguration::MethodSet methods(getAllocator());
    methods.insert(TypeSCRAMMD5);
    lock.lockIntent();
    EXPECT_TRUE(configuration->isAuthenticationMethodActive(TypeSCRAMSHA256));
    // Non-fatal checks are used while the intent hold is open, because a fatal one would return
    // from the test before unlockIntent.
    EXPECT_FALSE(configuration->setAuthenticationMethodsActive(methods));
    EXPECT_TRUE(lock.isLockedIntent());
    lock.unlockIntent();
    EXPECT_EQ(methods.size(), 1u);
    EXPECT_TRUE(configuration->isAuthenticationMethodActive(TypeSCRAMSHA256));
    EXPECT_FALSE(configuration->isAuthenticationMethodActive(TypeSCRAMMD5));
}

// Another thread's call still waits for the host's hold: it sees the set
// the host leaves, never one in between.
TEST(DefaultConfigurationTest, OtherThreadsWaitForTheHostsHold) {
    DefaultConfigurationHndl configuration = DefaultConfiguration::create(getAllocator());
    Synchronization::ReadWriteLock& lock = configuration->getReconfigureLock();
    std::atomic<bool> answered{false};
    // A plain bool is enough: the reader writes it once, and this thread looks at it only after
    // join, which orders the two accesses.
    bool md5Active = false;
    // Declared outside the block so that the hold is released before the thread is joined, even if
    // the fatal check inside returns early. The other way round, the join would wait for a reader
    // that is itself waiting for the lock.
    std::jthread reader; // joined however the test ends
    {
        Synchronization::LockedScope<Synchronization::ExclusiveLock, false> hold(lock);
        reader = std::jthread([&] {
            md5Active = configuration->isAuthenticationMethodActive(TypeSCRAMMD5);
            answered = true;
        });
        // Gives the reader time to reach the lock. A reader that starts late also leaves answered
        // false, so a slow machine cannot make the check fail; it only makes it less telling.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(answered.load());
        DefaultConfiguration::MethodSet methods(getAllocator());
        methods.insert(TypeSCRAMMD5);
        ASSERT_TRUE(configuration->setAuthenticationMethodsActive(methods));
    }
    reader.join();
    // TypeSCRAMMD5 is inactive by default, so true shows that the reader was answered from the set
    // installed during the hold.
    EXPECT_TRUE(md5Active);
}

} // namespace
