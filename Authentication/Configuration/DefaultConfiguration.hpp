// Authentication::DefaultConfiguration: the process-wide settings of the
// acceptor side, which logon methods the server accepts, how long session
// cookies stay valid and the logon-ticket settings. The library reads no
// configuration source: the hosting server reads its settings under the key
// names below and applies them through the setters.
//
// The active-method set is guarded by the reconfigure lock (membership tests
// shared, the exchange exclusive). The other settings are read and written
// without a lock: a host that changes them while logons run holds
// getReconfigureLock() exclusively so that they change as one step, and the
// number and switch settings are atomic, as logons read them meanwhile. The
// trust store name is for the host alone: no logon reads it.
// The lock is not re-entrant, so the two calls that take it first look
// whether the calling context holds it already (see each call).
#pragma once

#include <atomic>
#include <cstdint>

#include "Authentication/Manager/MethodType.hpp"
#include "Grundix/Synchronization/ReadWriteLock.hpp"
#include "ubx/base/refcounted.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/string.hpp"

namespace Authentication {

// Which logon tickets the server issues.
enum TicketCreation : int32_t { None = 0, Logon = 1, Assertion = 2, ReEntrance = 3 };

class DefaultConfiguration;
using DefaultConfigurationHndl = ubxc::smartptr_handle<DefaultConfiguration>;

class DefaultConfiguration : public ubxc::allocated_refcounted {
public:
    using MethodSet = ubxc::set<MethodType>;

    static const char* const cQevLogonTicketCreation;
    static const char* const cQevLogonTrustStoreNameIniStr;
    static const char* const cQevLogonDoesTrace;
    static const char* const cQevLogonEnabledForNewUsers;
    static const char* const cSessionCookieValidityTime;
    static const char* const cSessionCookieMaximumLifetime;
    static const char* const cSessionCookieForKerberos;
    static const char* const cLastSuccessfulConnectUpdateInterval;
    static const char* const cAuthenticationMethods;

    // The default of the cookies' absolute lifetime, in minutes (7 days).
    static constexpr uint32_t cDefaultCookieMaximumLifetime = 7 * 24 * 60;

    // The process-wide configuration; created with the defaults on first use.
    static DefaultConfigurationHndl getConfiguration();
    // Makes config the process-wide configuration; an empty handle empties
    // the slot, and the next getConfiguration creates a default one.
    static void setConfiguration(DefaultConfigurationHndl& config);
    // A new configuration with the defaults, from allocator.
    static DefaultConfigurationHndl create(ubxc::allocator& allocator);

    explicit DefaultConfiguration(ubxc::allocator& allocator);
    DefaultConfiguration(const DefaultConfiguration&) = delete;
    DefaultConfiguration& operator=(const DefaultConfiguration&) = delete;

    // Takes the reconfigure lock shared, unless the calling context holds it
    // exclusively or in intent mode: then it reads under that hold.
    bool isAuthenticationMethodActive(MethodType method) const;
    // Exchanges the active set with methods: afterwards methods holds the
    // types that were active before. Takes the reconfigure lock exclusively,
    // unless the calling context holds it so already: then it exchanges under
    // that hold. Under the caller's intent hold readers may be inside, so it
    // refuses: false, and both sets stay as they were. A caller holding the
    // lock shared must not call it (it would wait for its own hold).
    bool setAuthenticationMethodsActive(MethodSet& methods);

    TicketCreation getQevLogonCreation() const { return m_QevLogonTicketCreation.load(std::memory_order_relaxed); }
    void setQevLogonCreation(TicketCreation creation) {
        m_QevLogonTicketCreation.store(creation, std::memory_order_relaxed);
    }
    const ubxc::basic_string<char>& getQevLogonTrustStoreName() const { return m_QevLogonTrustStoreName; }
    void setQevLogonTrustStoreName(const ubxc::basic_string<char>& name) { m_QevLogonTrustStoreName = name; }
    bool getQevLogonDoesTrace() const { return m_QevLogonDoesTrace.load(std::memory_order_relaxed); }
    void setQevLogonDoesTrace(bool on) { m_QevLogonDoesTrace.store(on, std::memory_order_relaxed); }
    bool getQevLogonEnabledForNewUsers() const { return m_QevLogonEnabledForNewUsers.load(std::memory_order_relaxed); }
    void setQevLogonEnabledForNewUsers(bool on) { m_QevLogonEnabledForNewUsers.store(on, std::memory_order_relaxed); }
    // Minutes a cookie stays valid after the end of its last session.
    uint32_t getCookieValidityTime() const { return m_CookieValidityTime.load(std::memory_order_relaxed); }
    void setCookieValidityTime(uint32_t minutes) { m_CookieValidityTime.store(minutes, std::memory_order_relaxed); }
    // Minutes a cookie stays valid after its registration, whatever its
    // sessions do.
    uint32_t getCookieMaximumLifetime() const { return m_CookieMaximumLifetime.load(std::memory_order_relaxed); }
    void setCookieMaximumLifetime(uint32_t minutes) {
        m_CookieMaximumLifetime.store(minutes, std::memory_order_relaxed);
    }
    bool getUseSessionCookieForKerberos() const { return m_UseSessionCookieForKerberos.load(std::memory_order_relaxed); }
    void setUseSessionCookieForKerberos(bool on) { m_UseSessionCookieForKerberos.store(on, std::memory_order_relaxed); }
    int32_t getLastSuccessfulConnectUpdateInterval() const {
        return m_LastSuccessfulConnectUpdateInterval.load(std::memory_order_relaxed);
    }
    void setLastSuccessfulConnectUpdateInterval(int32_t interval) {
        m_LastSuccessfulConnectUpdateInterval.store(interval, std::memory_order_relaxed);
    }

    Synchronization::ReadWriteLock& getReconfigureLock() { return m_reconfigureLock; }
    // Does nothing: a configuration changes only through its setters.
    virtual void reconfigure();

private:
    // The exchange itself; the caller holds the reconfigure lock exclusively.
    void exchangeActiveMethods(MethodSet& methods);

    std::atomic<TicketCreation> m_QevLogonTicketCreation;
    ubxc::basic_string<char> m_QevLogonTrustStoreName;
    std::atomic<bool> m_QevLogonDoesTrace;
    std::atomic<bool> m_QevLogonEnabledForNewUsers;
    std::atomic<uint32_t> m_CookieValidityTime;
    std::atomic<uint32_t> m_CookieMaximumLifetime;
    std::atomic<bool> m_UseSessionCookieForKerberos;
    std::atomic<int32_t> m_LastSuccessfulConnectUpdateInterval;
    mutable Synchronization::ReadWriteLock m_reconfigureLock;
    MethodSet m_activeAuthenticationMethods;
};

} // namespace Authentication
