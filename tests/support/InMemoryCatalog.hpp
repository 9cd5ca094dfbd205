// A catalog for the acceptor side's tests: users and session-cookie records
// in memory, stamped by an injectable clock, with switches that make single
// operations fail.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "Authentication/Catalog/AbstractCatalogInfo.hpp"
#include "Authentication/SessionCookie/CookieClock.hpp"

namespace keldor_test {

// A clock that stands still until a test moves it.
class ManualCookieClock : public Authentication::SessionCookie::CookieClock {
public:
    // The fixed default start gives the same timestamps on every run.
    explicit ManualCookieClock(uint64_t seconds = 1'700'000'000) : m_Seconds(seconds) {}
    uint64_t nowSeconds() const override { return m_Seconds; }
    // Unlike advance, this can also move the time backwards.
    void set(uint64_t seconds) { m_Seconds = seconds; }
    void advance(uint64_t seconds) { m_Seconds += seconds; }

private:
    uint64_t m_Seconds;
};

// Answers the catalog interface from public containers and switches that a test sets directly.
// Cookie calls work on records, and the stamping ones take their time from the clock at the moment
// of the call, so a test moves the clock between calls to get distinct times.
class InMemoryCatalog : public Authentication::Catalog::AbstractCatalogInfo {
public:
    struct Record {
        std::string user;
        std::string host;
        int64_t pid = 0;
        uint64_t createTime = 0;
        // addCookie leaves this and sessionEnd at 0; each stays so until its own update call
        // stamps it.
        uint64_t lastConnect = 0;
        uint64_t sessionEnd = 0;
    };

    // clock must outlive the catalog.
    explicit InMemoryCatalog(const Authentication::SessionCookie::CookieClock& clock) : m_Clock(clock) {}

    // The switch changes this answer alone; the other operations do not look at it and keep
    // working while it is false.
    bool isCatalogAvailable() override { return available; }
    // An exact, case-sensitive match: with "ALICE" in users, "alice" is not valid until passed
    // through upperString.
    bool isUserValid(const String& user) override { return users.count(user.c_str()) != 0; }
    bool updateSessionCookies() override { return !failUpdateSessionCookies; }
    bool searchAllCookies(ubxc::vector<Authentication::SessionCookie::cookieStruct>& cookies) override;
    bool getCookieInfo(const char* hashedCookie, String& user, String& host, int64_t& clientPid,
                       uint64_t& lastConnect, uint64_t& sessionEnd) override;
    bool addCookie(const String& user, const String& host, int64_t clientPid, const char* hashedCookie) override;
    // Removing a cookie that is absent, or was already removed, returns false.
    bool removeCookie(const char* hashedCookie) override { return records.erase(hashedCookie) != 0; }
    bool updateCookieLastConnectTime(const char* hashedCookie) override;
    bool updateCookieSessionEndTime(const char* hashedCookie) override;
    void upperString(String& text) override;
    // The mapping lookups from here to getJWTMapping find nothing and leave their output arguments
    // unwritten.
    bool getX509UserMapping(const String&, const String&, String&) override { return false; }
    bool isX509Activated(const String&) override { return false; }
    bool isQevLogonTicketActivated(const String&) override { return false; }
    bool isAssertionTicketActivated(const String&) override { return false; }
    bool getUserFromEMail(const String&, String&) override { return false; }
    bool isJWTActivated(const String&) override { return false; }
    bool getJWTProviderAndUsernameClaim(const String&, String&, int64_t&) override { return false; }
    bool getJWTMapping(int64_t, const String&, String&) override { return false; }
    void getPasswordLayoutInfo(size_t& layout) override { layout = 0; }
    bool getCookieCreateTime(const char* hashedCookie, uint64_t& createTime) override;

    // Empty at first, so isUserValid refuses every name until a test inserts some.
    std::set<std::string> users;
    std::map<std::string, Record> records; // by hashed cookie
    bool available = true;
    // Makes addCookie return false before it touches records.
    bool failAddCookie = false;
    bool failSearch = false;
    bool failUpdateSessionCookies = false;

private:
    const Authentication::SessionCookie::CookieClock& m_Clock;
};

} // namespace keldor_test
