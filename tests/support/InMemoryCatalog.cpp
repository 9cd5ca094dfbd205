// The in-memory test catalog.
#include "tests/support/InMemoryCatalog.hpp"

#include <cstring>

namespace keldor_test {

// Entries are appended in key order after whatever cookies already holds; with failSearch set, the
// vector is left as it was.
bool InMemoryCatalog::searchAllCookies(ubxc::vector<Authentication::SessionCookie::cookieStruct>& cookies) {
    if (failSearch) return false;
    for (const auto& [hashed, record] : records) {
        Authentication::SessionCookie::cookieStruct entry{};
        // The entry starts zeroed and the copy stops one byte short of the array, so the text
        // stays terminated; a longer key is cut.
        std::strncpy(entry.cookie, hashed.c_str(), sizeof(entry.cookie) - 1);
        entry.createTime = record.createTime;
        entry.lastConnect = record.lastConnect;
        entry.sessionEnd = record.sessionEnd;
        cookies.push_back(entry);
    }
    return true;
}

// An unknown cookie leaves all the output arguments unchanged. The creation time is not among
// them; getCookieCreateTime reads it.
bool InMemoryCatalog::getCookieInfo(const char* hashedCookie, String& user, String& host, int64_t& clientPid,
                                    uint64_t& lastConnect, uint64_t& sessionEnd) {
    auto found = records.find(hashedCookie);
    if (found == records.end()) return false;
    user = found->second.user.c_str();
    host = found->second.host.c_str();
    clientPid = found->second.pid;
    lastConnect = found->second.lastConnect;
    sessionEnd = found->second.sessionEnd;
    return true;
}

bool InMemoryCatalog::addCookie(const String& user, const String& host, int64_t clientPid,
                                const char* hashedCookie) {
    if (failAddCookie) return false;
    Record record;
    record.user = user.c_str();
    record.host = host.c_str();
    record.pid = clientPid;
    record.createTime = m_Clock.nowSeconds();
    // emplace does not overwrite: adding a key that is already present returns false and keeps the
    // first record with its original times.
    return records.emplace(hashedCookie, record).second;
}

bool InMemoryCatalog::updateCookieLastConnectTime(const char* hashedCookie) {
    auto found = records.find(hashedCookie);
    if (found == records.end()) return false;
    found->second.lastConnect = m_Clock.nowSeconds();
    return true;
}

bool InMemoryCatalog::updateCookieSessionEndTime(const char* hashedCookie) {
    auto found = records.find(hashedCookie);
    if (found == records.end()) return false;
    // Only the time is stamped: the record stays in the map and is still found, and a second call
    // overwrites the first time.
    found->second.sessionEnd = m_Clock.nowSeconds();
    return true;
}

void InMemoryCatalog::upperString(String& text) {
    std::string upper = text.c_str();
    // Only ASCII letters change, whatever the locale; bytes of multibyte characters pass through
    // as they are.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    text = upper.c_str();
}

bool InMemoryCatalog::getCookieCreateTime(const char* hashedCookie, uint64_t& createTime) {
    auto found = records.find(hashedCookie);
    if (found == records.end()) return false;
    createTime = found->second.createTime;
    return true;
}

} // namespace keldor_test
