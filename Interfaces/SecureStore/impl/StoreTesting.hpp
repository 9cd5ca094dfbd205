// Test helpers of the secure store layer: a store in a scratch directory,
// one-line writes, reads, removals, listings and conversions through the
// engine's call blocks, byte access to the store's files, a process that
// converts the store over and over, and the node name and directories that
// the profile path is made of.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <cstdint>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces/SecureStore/impl/Kastelfs.hpp"
#include "tests/support/HeapFailureWatch.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace keldor::test::store {

// The symbolic name of a store return code, for failure messages.
inline std::string returnCodeName(int rc) {
    static const std::pair<int, const char*> names[] = {
        {0, "KSTL_KVLT_RC_OK"},
        {1, "KSTL_KVLT_RC_RECORD_NOT_FOUND"},
        {2, "KSTL_KVLT_RC_VALUE_TOO_LONG"},
        {3, "KSTL_KVLT_RC_CONCURRENT_UPDATE"},
        {-1, "KSTL_KVLT_RC_RECORD_KEY_FORMAT"},
        {-2, "KSTL_KVLT_RC_ENVIRONMENT"},
        {-3, "KSTL_KVLT_RC_NO_WRITE_PERMISSION"},
        {-4, "KSTL_KVLT_RC_UTF8_CONVERSION"},
        {-5, "KSTL_KVLT_RC_INCORRECT_KEY"},
        {-6, "KSTL_KVLT_RC_FILE_CORRUPTION"},
        {-7, "KSTL_KVLT_RC_KASTELFX_USAGE"},
        {-8, "KSTL_KVLT_RC_SEE_TRACE_FILE"},
        {-9, "KSTL_KVLT_RC_LOW_MEMORY"},
    };
    for (const auto& [code, name] : names)
        if (code == rc) return std::string(name) + " (" + std::to_string(rc) + ")";
    return "unknown code " + std::to_string(rc);
}

// A return code that prints with its name, so that a failed comparison
// shows the engine's answer (KSTL_KVLT_RC_LOW_MEMORY among them).
struct ReturnCode {
    int code = 0;
    ReturnCode(int c = 0) : code(c) {}
    operator int() const { return code; }
};
inline void PrintTo(ReturnCode rc, std::ostream* out) { *out << returnCodeName(rc.code); }

// What a read gave back, with the read's code: a comparison of the value
// that fails also shows why the read gave none.
struct ReadValue : std::string {
    using std::string::string;
    ReadValue(std::string s = {}) : std::string(std::move(s)) {}
    int rc = 0;
};
inline void PrintTo(const ReadValue& v, std::ostream* out) {
    *out << ::testing::PrintToString(static_cast<const std::string&>(v));
    if (v.rc != 0) *out << " (the read answered " << returnCodeName(v.rc) << ")";
}

// The key source of a read, with the read's code, printed as a read value is.
struct ReadKeySource {
    int source = 0;
    int rc = 0;
    operator int() const { return source; }
};
inline void PrintTo(const ReadKeySource& k, std::ostream* out) {
    *out << k.source;
    if (k.rc != 0) *out << " (the read answered " << returnCodeName(k.rc) << ")";
}

struct Outcome {
    ReturnCode rc = 0;
    std::string text; // the processing info's error text ("" when none)
    ReadValue value;  // text or bytes of a read
    bool plaintext = false;
    bool binary = false;
    ReadKeySource keySource;
};

struct Value {
    std::string bytes;
    bool plaintext = false;
    bool binary = false;
    bool remove = false;
};

// The machine's node name, as uname reports it ("" when it does not).
inline std::string nodeName() {
    utsname node;
    return ::uname(&node) == 0 ? node.nodename : "";
}

inline bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline Value text(const std::string& s, bool plaintext = false) { return {s, plaintext, false, false}; }
inline Value binary(const std::string& s, bool plaintext = false) { return {s, plaintext, true, false}; }
inline Value removal() { return {"", false, false, true}; }

inline std::string infoText(const KstlProcessingInfo* info) {
    return info != nullptr && info->errorText != nullptr ? info->errorText : "";
}

// Called with true just before each call of the engine's interface made by
// the helpers below, and with false just after it: an allocation-failure
// sweep arms its failure only for the engine's own code.
using EngineCallHook = void (*)(bool entering);
inline EngineCallHook& engineCallHook() {
    static EngineCallHook hook = nullptr;
    return hook;
}

// Runs one call of the engine's interface inside the hook's window.
template <class F>
auto engineCall(F&& f) {
    if (EngineCallHook hook = engineCallHook()) hook(true);
    struct Leave {
        ~Leave() {
            if (EngineCallHook hook = engineCallHook()) hook(false);
        }
    } leave;
    return f();
}

// The answer of store calls made in a forked child, for its parent: the
// code, and whether the child met the failure of an allocation failure
// sweep, whose heap it copies with its count. A child that met it and
// answered KSTL_KVLT_RC_LOW_MEMORY gave the engine's documented answer to a
// shortage, which its parent accepts in place of the one it expects. So is
// a child that std::bad_alloc ended after it met the failure: the sweep
// knows the test code's sites from the parent's runs, and fails requests
// the child's own test code makes at sites the parent never reached.
inline constexpr int kChildOutOfMemory = 61; // no store call answers it
struct ChildAnswer {
    ReturnCode rc = 0;
    bool metShortage = false;
    bool documentedShortage() const {
        return metShortage && (rc == KSTL_KVLT_RC_LOW_MEMORY || rc == kChildOutOfMemory);
    }
};

// The answer as one byte (an exit status): the code plus 64 in the low
// seven bits (codes from -64 to 63), the shortage in the high one.
inline unsigned char answerByte(int rc, const keldor::test::HeapFailureWatch& watch) {
    return static_cast<unsigned char>(((rc + 64) & 0x7F) | (watch.met() ? 0x80 : 0));
}
inline ChildAnswer answerOfByte(unsigned char byte) {
    return {(byte & 0x7F) - 64, (byte & 0x80) != 0};
}

// Ends a forked child with the answer of action (a store code; nothing
// thrown leaves the child to run the parent's tests on).
template <class Action>
[[noreturn]] void exitWithAnswer(Action&& action) {
    const keldor::test::HeapFailureWatch watch;
    int rc = kChildOutOfMemory;
    try {
        rc = action();
    } catch (const std::bad_alloc&) {
    }
    ::_exit(answerByte(rc, watch));
}

// Waits for a child that ended with its answer; one that did not exit
// answers the unknown code 63.
inline ChildAnswer waitForAnswer(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return {63, false};
    return answerOfByte(static_cast<unsigned char>(WEXITSTATUS(status)));
}

// A call block the engine could not allocate: the call is refused as low
// memory, as the engine refuses a call that runs out of memory.
inline Outcome noCallBlock() {
    Outcome o{KSTL_KVLT_RC_LOW_MEMORY, "no call block", "", false, false, {}};
    o.value.rc = o.rc;
    o.keySource.rc = o.rc;
    return o;
}

inline Outcome put(const std::string& key, const Value& v) {
    VOLA_KastelfsPutRecordAPI* api = engineCall([] { return VOLA_KastelfsPutRecordAPIGet(); });
    if (api == nullptr) return noCallBlock();
    api->key = key.c_str();
    api->storeAsPlaintext = v.plaintext;
    api->isBinary = v.binary;
    if (!v.remove) {
        if (v.binary) {
            api->byteValue = reinterpret_cast<const unsigned char*>(v.bytes.data());
            api->byteValueLength = v.bytes.size();
        } else {
            api->textValue = v.bytes.c_str();
        }
    }
    engineCall([api] { VOLA_KastelfsPutRecord(api); });
    Outcome o;
    o.rc = api->processingInfo->rc;
    o.text = infoText(api->processingInfo);
    engineCall([api] { VOLA_KastelfsPutRecordAPIRelease(api); });
    return o;
}

inline Outcome get(const std::string& key, bool noRepeat = true) {
    VOLA_KastelfsGetRecordAPI* api = engineCall([] { return VOLA_KastelfsGetRecordAPIGet(); });
    if (api == nullptr) return noCallBlock();
    api->key = key.c_str();
    api->internal->noRepeatForCorruptFile = noRepeat;
    engineCall([api] { VOLA_KastelfsGetRecord(api); });
    Outcome o;
    o.rc = api->processingInfo->rc;
    o.text = infoText(api->processingInfo);
    if (o.rc == 0) {
        o.plaintext = api->isStoredAsPlaintext;
        o.binary = api->isBinary;
        o.value = api->isBinary ? std::string(reinterpret_cast<char*>(api->byteValue), api->byteValueLength)
                                : std::string(api->textValue);
        o.keySource.source = api->internal->keySource;
    }
    o.value.rc = o.rc;
    o.keySource.rc = o.rc;
    engineCall([api] { VOLA_KastelfsGetRecordAPIRelease(api); });
    return o;
}

// A count of a listing, with the listing's code: a comparison that fails
// also shows why the listing counted nothing.
struct ListedCount {
    std::uint64_t count = 0;
    int rc = 0;
    operator std::uint64_t() const { return count; }
};
inline void PrintTo(const ListedCount& c, std::ostream* out) {
    *out << c.count;
    if (c.rc != 0) *out << " (the listing answered " << returnCodeName(c.rc) << ")";
}

struct Listing {
    ReturnCode rc = 0;
    ListedCount active;
    ListedCount deleted;
    std::vector<std::pair<std::string, int>> lines; // key, status
    std::string text;                               // the processing info's error text
};

inline Listing list() {
    KastelfsRecordListAPI* api = engineCall([] { return KastelfsRecordListAPIGet(); });
    if (api == nullptr)
        return {KSTL_KVLT_RC_LOW_MEMORY, {0, KSTL_KVLT_RC_LOW_MEMORY}, {0, KSTL_KVLT_RC_LOW_MEMORY}, {}, "no call block"};
    engineCall([api] { KastelfsListRecords(api); });
    const int rc = api->processingInfo->rc;
    Listing l{rc, {api->activeRecords, rc}, {api->deletedRecords, rc}, {}, infoText(api->processingInfo)};
    if (l.rc == KSTL_KVLT_RC_OK)
        for (std::uint64_t i = 0; i < api->activeRecords; ++i) l.lines.emplace_back(api->lines[i].key, api->lines[i].status);
    engineCall([api] { KastelfsRecordListAPIRelease(api); });
    return l;
}

struct Conversion {
    ReturnCode rc = 0;
    std::string text;
    int plaintext = 0, readable = 0, unreadable = 0;
};

inline Conversion convert(const unsigned char* newKey, const unsigned char* oldKey = nullptr) {
    KastelfsConvertAPI* api = engineCall([] { return KastelfsConvertAPIGet(); });
    if (api == nullptr) return {KSTL_KVLT_RC_LOW_MEMORY, "no call block"};
    api->newKey = newKey;
    api->oldKey = oldKey;
    engineCall([api] { KastelfsConvert(api); });
    Conversion c{api->processingInfo->rc, infoText(api->processingInfo), api->plaintextRecords,
                 api->readableEncryptedRecords, api->unreadableEncryptedRecords};
    engineCall([api] { KastelfsConvertAPIRelease(api); });
    return c;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Sets a file's access and change times seconds away from now (negative:
// in the past).
inline void stampFile(const std::string& path, long seconds) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds;
    times[1] = times[0];
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline unsigned modeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The 92-byte key file holding key.
inline std::string keyFileRecord(const std::string& key) {
    std::string r = "KastelfsKey";
    r += '\x01';
    r += key;
    r += std::string(56, ' ');
    return r;
}

// A child process that converts the configured store over and over until
// stopped: to a new key each time, every third time only compacting under
// the current key, a millisecond apart so that other processes get the
// lock too. Construction returns once the first conversion has ended.
class ConversionLoop {
public:
    ConversionLoop() {
        int stopPipe[2];
        int reportPipe[2];
        EXPECT_EQ(::pipe(stopPipe), 0);
        EXPECT_EQ(::pipe(reportPipe), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(stopPipe[1]);
            ::close(reportPipe[0]);
            run(stopPipe[0], reportPipe[1]);
        }
        ::close(stopPipe[0]);
        ::close(reportPipe[1]);
        stop_ = stopPipe[1];
        report_ = reportPipe[0];
        char ready = 0;
        EXPECT_EQ(::read(report_, &ready, 1), 1) << "the converting process ended before its first conversion";
    }
    ~ConversionLoop() {
        if (pid_ > 0) stop();
    }
    ConversionLoop(const ConversionLoop&) = delete;
    ConversionLoop& operator=(const ConversionLoop&) = delete;

    struct Report {
        int conversions = 0;
        std::string failures; // a line for each code other than 0 or 3 (busy)
    };

    // Ends the loop after its current conversion.
    Report stop() {
        ::close(stop_);
        std::string report;
        char buffer[512];
        for (ssize_t got; (got = ::read(report_, buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            report.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(report_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the converting process failed";
        const std::size_t endOfCount = report.find('\n');
        if (endOfCount == std::string::npos) return {0, report};
        return {std::stoi(report.substr(0, endOfCount)), report.substr(endOfCount + 1)};
    }

private:
    // Bounds the loop should its stop never come.
    static constexpr int kMaxConversions = 1000000;

    [[noreturn]] static void run(int stop, int report) {
        std::string failures;
        int n = 0;
        for (; n < kMaxConversions; ++n) {
            pollfd stopped{stop, POLLIN, 0};
            if (n > 0 && ::poll(&stopped, 1, 0) != 0) break;
            unsigned char newKey[24];
            for (int i = 0; i < 24; ++i) newKey[i] = static_cast<unsigned char>(n * 7 + i + 1);
            const Conversion c = convert(n % 3 == 2 ? nullptr : newKey);
            if (c.rc != 0 && c.rc != 3)
                failures += "conversion " + std::to_string(n) + ": " + std::to_string(c.rc) + ": " + c.text + "\n";
            if (n == 0 && ::write(report, "r", 1) != 1) ::_exit(2);
            ::usleep(1000);
        }
        const std::string all = std::to_string(n) + "\n" + failures;
        if (::write(report, all.data(), all.size()) < 0) ::_exit(2);
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int stop_ = -1;
    int report_ = -1;
};

// A store "ZRN" in a fresh scratch directory, configured for each test.
class StoreTest : public ::testing::Test {
protected:
    StoreTest() { VOLA_KastelfsSetConfiguration("ZRN", dir.path().c_str(), dir.path().c_str()); }
    std::string data() const { return dir.path("KVLT_ZRN.DAT"); }
    std::string key() const { return dir.path("KVLT_ZRN.KEY"); }
    std::string lock() const { return dir.path("KVLT_ZRN.LCK"); }
    std::string dataBackup() const { return dir.path("KVLT_ZRN.DA_"); }
    std::string keyBackup() const { return dir.path("KVLT_ZRN.KE_"); }

    ScratchDirectory dir{"keldor-store-"};
};

} // namespace keldor::test::store
