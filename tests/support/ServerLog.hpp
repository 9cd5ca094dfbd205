// Reading the loopback test server's request log as the control port
// returns it (one JSON line): counting texts, the entries of requests, and
// the number of the session that logged last. Header-only.
#pragma once

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace keldor::test {

// How often `what` occurs in `text`.
inline size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The log that `readLog` returns once `what` occurs in it `count` times, or
// the last one read when `bound` passes first. A session's thread records
// its close when it reads the end of the stream, which may be after the call
// that closed the socket returned: a count of closes waits for them.
template <class ReadLog>
std::string logOnceItHolds(ReadLog readLog, const std::string& what, size_t count,
                           std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string log = readLog();
    while (occurrences(log, what) < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        log = readLog();
    }
    return log;
}

// The log's entries, each the text from one "seq" member to the next.
inline std::vector<std::string> logEntries(const std::string& log) {
    std::vector<std::string> entries;
    const std::string key = "{\"seq\": ";
    for (size_t at = log.find(key); at != std::string::npos;) {
        const size_t next = log.find(key, at + 1);
        entries.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return entries;
}

// The last entry that contains `what`; empty when none does.
inline std::string lastEntryWith(const std::string& log, const std::string& what) {
    const std::vector<std::string> entries = logEntries(log);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->find(what) != std::string::npos) return *it;
    return "";
}

// The integer value of the JSON member `name` in an entry; -1 when absent.
inline long memberValue(const std::string& entry, const std::string& name) {
    const size_t at = entry.find("\"" + name + "\": ");
    return at == std::string::npos ? -1 : std::stol(entry.substr(at + name.size() + 4));
}

// The message types of the log's requests.
inline std::set<long> requestMessageTypes(const std::string& log) {
    std::set<long> types;
    for (const std::string& entry : logEntries(log))
        if (entry.find("\"type\": \"request\"") != std::string::npos) types.insert(memberValue(entry, "message_type"));
    return types;
}

// The server's number of the session that sent the last request; 0 without
// one. Requests, not events: a session that an earlier connection closed may
// log its close after the first requests of the next one.
inline int lastSessionNumber(const std::string& log) {
    const long session = memberValue(lastEntryWith(log, "\"type\": \"request\""), "session");
    return session < 0 ? 0 : static_cast<int>(session);
}

}  // namespace keldor::test
