// The stored trace settings in the profile directory of a wrapped password
// database: defaults written on first read, the path rule, the failure
// texts, and the records as the secure store engine holds them.
#include "Interfaces/tools/Configuration.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "Interfaces/SecureStore/impl/Kastelfs.hpp"
#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"
#include "Interfaces/tools/UserConfigString.hpp"
#include "tests/support/HostileLocale.hpp"
#include "tests/support/NssWrappedHome.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace {

using KELDOR::Configuration;

std::string profileDirectory() {
    utsname node;
    ::uname(&node);
    return keldor::test::nssWrappedHome() + "/.zrn/" + node.nodename;
}

// The record as the engine reads it from the profile directory ("" and
// false when it is missing).
std::pair<bool, std::string> record(const std::string& key) {
    const std::string dir = profileDirectory();
    VOLA_KastelfsSetConfiguration("ZRN", dir.c_str(), dir.c_str());
    VOLA_KastelfsGetRecordAPI* api = VOLA_KastelfsGetRecordAPIGet();
    if (api == nullptr) {
        ADD_FAILURE() << "no memory for the engine's call block (KSTL_KVLT_RC_LOW_MEMORY)";
        return {false, ""};
    }
    api->key = key.c_str();
    VOLA_KastelfsGetRecord(api);
    const kstl_kvlt_rc rc = api->processingInfo->rc;
    if (rc != KSTL_KVLT_RC_OK && rc != KSTL_KVLT_RC_RECORD_NOT_FOUND)
        ADD_FAILURE() << "the engine's read of " << key << " answered "
                      << (rc == KSTL_KVLT_RC_LOW_MEMORY ? "KSTL_KVLT_RC_LOW_MEMORY" : std::to_string(rc));
    std::pair<bool, std::string> result{rc == KSTL_KVLT_RC_OK, ""};
    if (result.first) {
        EXPECT_TRUE(api->isStoredAsPlaintext);
        result.second = api->textValue;
    }
    VOLA_KastelfsGetRecordAPIRelease(api);
    return result;
}

class StoredConfiguration : public ::testing::Test {
protected:
    void SetUp() override {
        KELDOR_REQUIRE_NSS_WRAPPER();
        keldor::test::clearNssWrappedHome();
    }
    char value[1024] = "unchanged";
    char error[256] = "";
};

TEST_F(StoredConfiguration, TraceFlagsOfAnEmptyStoreAreEmpty) {
    EXPECT_EQ(Configuration::getTraceFlags(nullptr, "KELDOR", nullptr, value, sizeof value, error, sizeof error),
              KELDOR_OK) << error;
    EXPECT_STREQ(value, "");
    // Without an error buffer a missing record is a failure.
    EXPECT_EQ(Configuration::getTraceFlags(nullptr, "KELDOR", nullptr, value, sizeof value, nullptr, 0), KELDOR_NOT_OK);
    EXPECT_EQ(Configuration::setTraceFlags(nullptr, nullptr, nullptr, "d:s2000000", error, sizeof error), KELDOR_OK)
        << error;
    EXPECT_EQ(Configuration::getTraceFlags(nullptr, "KELDOR", nullptr, value, sizeof value, error, sizeof error),
              KELDOR_OK) << error;
    EXPECT_STREQ(value, "d:s2000000");
    EXPECT_EQ(record("ZRN/KELDOR/TRACEFLAGS").second, "d:s2000000");
}

// A value cut to the caller's buffer ends on a whole UTF-8 character.
TEST_F(StoredConfiguration, AValueCutToTheBufferKeepsWholeCharacters) {
    const std::string stored = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, U+00E4, U+20AC, U+1F600
    ASSERT_EQ(Configuration::setTraceFlags(nullptr, nullptr, nullptr, stored.c_str(), error, sizeof error), KELDOR_OK)
        << error;
    const struct {
        std::size_t length;
        std::size_t kept; // bytes of the stored value given back
    } cases[] = {{1, 0}, {2, 1}, {3, 1}, {4, 3}, {5, 3}, {6, 3}, {7, 6}, {9, 6}, {10, 6}, {11, 10}, {12, 10}};
    for (const auto& c : cases) {
        char small[16];
        std::memset(small, 'x', sizeof small);
        ASSERT_EQ(Configuration::getTraceFlags(nullptr, "KELDOR", nullptr, small, c.length, error, sizeof error),
                  KELDOR_OK) << error;
        EXPECT_EQ(std::string(small), stored.substr(0, c.kept)) << c.length;
    }
}

TEST_F(StoredConfiguration, ReadingAMissingNameWritesItsDefault) {
    EXPECT_EQ(Configuration::getTraceFileName(nullptr, "KELDOR", nullptr, value, sizeof value, error, sizeof error),
              KELDOR_OK) << error;
    EXPECT_STREQ(value, "keldortrace-%p.prt");
    EXPECT_EQ(record("ZRN/KELDOR/TRACEFILENAME").second, "keldortrace-%p.prt");
    EXPECT_EQ(Configuration::getSharedMemoryName(nullptr, "ABC", nullptr, value, sizeof value, error, sizeof error),
              KELDOR_OK) << error;
    EXPECT_STREQ(value, "abctrace.shm");
    EXPECT_EQ(Configuration::getSharedMemoryName(nullptr, nullptr, nullptr, value, sizeof value, error, sizeof error),
              KELDOR_OK) << error;
    EXPECT_STREQ(value, "keldortrace.shm");
    EXPECT_EQ(Configuration::getFullSharedMemoryName(nullptr, nullptr, nullptr, value, sizeof value, error,
                                                     sizeof error),
              KELDOR_NOT_OK);
}

TEST_F(StoredConfiguration, FullNamesFollowThePathRule) {
    // The default relative name cannot be completed.
    EXPECT_EQ(Configuration::getFullTraceFileName(nullptr, nullptr, nullptr, value, sizeof value, error, sizeof error),
              KELDOR_NOT_OK);
    char absolute[] = "/tmp/t-%p.prt";
    ASSERT_EQ(Configuration::setTraceFileName(nullptr, nullptr, nullptr, absolute, error, sizeof error), KELDOR_OK)
        << error;
    EXPECT_EQ(Configuration::getFullTraceFileName(nullptr, nullptr, nullptr, value, sizeof value, error, sizeof error),
              KELDOR_OK) << error;
    EXPECT_STREQ(value, "/tmp/t-%p.prt");

    keldor::test::ScratchDirectory cwd;
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    KELDOR_Retcode rc = KELDOR_NOT_OK;
    KELDOR_Retcode shortRc = KELDOR_OK;
    {
        // Back to the previous directory however the block ends: the
        // scratch directory goes with the test.
        ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
        struct Return {
            const char* to;
            ~Return() { EXPECT_EQ(::chdir(to), 0) << to; }
        } back{previous};
        char relative[] = "./t.prt";
        ASSERT_EQ(Configuration::setProfileFileName(nullptr, nullptr, nullptr, relative, error, sizeof error),
                  KELDOR_OK)
            << error;
        rc = Configuration::getFullProfileFileName(nullptr, nullptr, nullptr, value, sizeof value, error, sizeof error);
        char tooShort[8];
        shortRc = Configuration::getFullProfileFileName(nullptr, nullptr, nullptr, tooShort, sizeof tooShort, error,
                                                        sizeof error);
    }
    EXPECT_EQ(rc, KELDOR_OK) << error;
    EXPECT_EQ(std::string(value), cwd.path() + "/t.prt");
    EXPECT_EQ(shortRc, KELDOR_NOT_OK);
    char dotted[] = ".\\x.prt";
    EXPECT_EQ(Configuration::getFullFileName(nullptr, nullptr, nullptr, dotted, value, sizeof value, nullptr, 0),
              KELDOR_OK);
    EXPECT_EQ(std::string(value), std::string(previous) + "/x.prt");
}

TEST_F(StoredConfiguration, FailuresAndTheirTexts) {
    EXPECT_EQ(Configuration::setTraceFileName(nullptr, nullptr, nullptr, nullptr, error, sizeof error), KELDOR_NOT_OK);
    std::string longName(1024, 'n');
    EXPECT_EQ(Configuration::setTraceFileName(nullptr, nullptr, nullptr, longName.data(), error, sizeof error),
              KELDOR_NOT_OK);
    EXPECT_STREQ(error, "");
    EXPECT_FALSE(record("ZRN/KELDOR/TRACEFILENAME").first);

    EXPECT_EQ(Configuration::setTraceFlags("otheruser", nullptr, nullptr, "d", error, sizeof error), KELDOR_NOT_OK);
    EXPECT_EQ(std::string(error).rfind("profile path error: Impersonation not supported", 0), 0u) << error;
    EXPECT_EQ(Configuration::getTraceFlags("otheruser", nullptr, nullptr, value, sizeof value, error, sizeof error),
              KELDOR_NOT_OK);
    // A component in lower case breaks the store's key rules.
    EXPECT_EQ(Configuration::setTraceFlags(nullptr, "abc", nullptr, "d", error, sizeof error), KELDOR_NOT_OK);
    EXPECT_STREQ(error, "error putuser");

    RTE_IniFileResult result = 1;
    char cut[4];
    ASSERT_EQ(Configuration::setTraceFlags(nullptr, nullptr, nullptr, "abcdefgh", error, sizeof error), KELDOR_OK)
        << error;
    KELDOR::RTE_GetUserConfigString(nullptr, "dummy", "KELDOR", "TRACEFLAGS", nullptr, cut, sizeof cut, error, result);
    EXPECT_EQ(result, 1) << error;
    EXPECT_STREQ(cut, "abc");
    // A damaged data file (a record without its preamble) is "error getuser".
    const std::string data = profileDirectory() + "/KVLT_ZRN.DAT";
    std::FILE* file = std::fopen(data.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fputs("NotAStoreRec", file);
    std::fclose(file);
    KELDOR::RTE_GetUserConfigString(nullptr, "dummy", "KELDOR", "TRACEFLAGS", nullptr, cut, sizeof cut, error, result);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(error, "error getuser");
}

// Every way a read of one setting fails leaves the caller's buffer as it
// was and names the failure; the trace options keep the caller's text
// unless the record is missing.
TEST_F(StoredConfiguration, AFailedReadLeavesTheBufferAlone) {
    ASSERT_EQ(Configuration::setTraceFlags(nullptr, nullptr, nullptr, "stored", error, sizeof error), KELDOR_OK)
        << error;
    const auto damage = [] {
        std::FILE* file = std::fopen((profileDirectory() + "/KVLT_ZRN.DAT").c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fputs("NotAStoreRec", file);
        std::fclose(file);
    };
    struct Case {
        const char* name;
        const char* user;
        const char* setting;
        long engineAllocations;  // the engine's allocations that succeed; -1 all
        bool damaged;
        const char* text;  // the error text, or its start
        int traceFlags;    // getTraceFlags' answer
    };
    const Case cases[] = {
        {"another user", "otheruser", "TRACEFLAGS", -1, false, "profile path error: ", KELDOR_NOT_OK},
        {"missing record", nullptr, "TRACEFILENAME", -1, false, "error profile not found", KELDOR_OK},
        {"no call block", nullptr, "TRACEFLAGS", 0, false, "error getuser", KELDOR_NOT_OK},
        {"damaged store", nullptr, "TRACEFLAGS", -1, true, "error getuser", KELDOR_NOT_OK},
    };
    // A missing trace options record reads as no options.
    char flags[32] = "given";
    EXPECT_EQ(Configuration::getTraceFlags(nullptr, "OTHER", nullptr, flags, sizeof flags, error, sizeof error),
              KELDOR_OK)
        << error;
    EXPECT_STREQ(flags, "");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.damaged) damage();
        char given[32] = "given";
        RTE_IniFileResult result = 1;
        kastelfs_failAllocationsAfter(k.engineAllocations);
        KELDOR::RTE_GetUserConfigString(k.user, "dummy", "KELDOR", k.setting, nullptr, given, sizeof given, error,
                                        result);
        kastelfs_failAllocationsAfter(-1);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(std::string(error).rfind(k.text, 0), 0u) << error;
        EXPECT_STREQ(given, "given");
        if (std::string(k.setting) != "TRACEFLAGS") continue;
        std::strcpy(given, "given");
        kastelfs_failAllocationsAfter(k.engineAllocations);
        EXPECT_EQ(Configuration::getTraceFlags(k.user, nullptr, nullptr, given, sizeof given, error, sizeof error),
                  k.traceFlags);
        kastelfs_failAllocationsAfter(-1);
        EXPECT_STREQ(given, "given");
    }
}

// A read that fails for another reason than a missing record gives that
// failure and leaves the store alone: writing the default then would
// replace the stored name.
TEST_F(StoredConfiguration, AFailedReadKeepsTheStoredName) {
    char absolute[] = "/tmp/kept-%p.prt";
    ASSERT_EQ(Configuration::setTraceFileName(nullptr, nullptr, nullptr, absolute, error, sizeof error), KELDOR_OK)
        << error;
    const std::string data = profileDirectory() + "/KVLT_ZRN.DAT";
    std::FILE* file = std::fopen(data.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fputs("NotAStoreRec", file);
    std::fclose(file);
    EXPECT_EQ(Configuration::getTraceFileName(nullptr, nullptr, nullptr, value, sizeof value, error, sizeof error),
              KELDOR_NOT_OK);
    EXPECT_STREQ(error, "error getuser");
    EXPECT_STREQ(value, "");
    std::ifstream in(data, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("keldortrace-%p.prt"), std::string::npos) << "the default was written";
}

TEST_F(StoredConfiguration, VirtualHostNamesTheProfileDirectory) {
    ASSERT_EQ(Configuration::setTraceFlags(nullptr, nullptr, "vhost1", "a", error, sizeof error), KELDOR_OK) << error;
    EXPECT_TRUE(std::filesystem::exists(keldor::test::nssWrappedHome() + "/.zrn/vhost1/KVLT_ZRN.DAT"));
    // HOME is not where the profile goes.
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-keldor-home"));
}

// The default name of a component's shared trace file, stored in the
// user's store, is the C locale's lower case in an application's Turkish
// locale too (where the C library's tolower keeps "I").
TEST_F(StoredConfiguration, SharedMemoryNameIsTheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    keldor::test::inHostileLocale([this] {
        EXPECT_EQ(Configuration::getSharedMemoryName(nullptr, "ISQL", nullptr, value, sizeof value, error,
                                                     sizeof error),
                  KELDOR_OK) << error;
    });
    EXPECT_STREQ(value, "isqltrace.shm");
    EXPECT_EQ(record("ZRN/ISQL/TRACESHAREDMEMORY").second, "isqltrace.shm");
}

// Every routine answers by its result, never by an exception, whatever it
// meets (a shortage above all, under the allocation failure sweep): each
// call runs where an exception would end the program.
TEST_F(StoredConfiguration, EveryRoutineAnswersByItsResult) {
    char dotted[] = "./x.prt";
    char named[] = "./t-%p.prt";
    const std::string longComponent(130, 'C');
    const std::function<KELDOR_Retcode()> calls[] = {
        [&] { return Configuration::setTraceFlags(nullptr, nullptr, nullptr, "d", error, sizeof error); },
        [&] { return Configuration::getTraceFlags(nullptr, nullptr, nullptr, value, sizeof value, error, sizeof error); },
        [&] { return Configuration::getTraceFileName(nullptr, nullptr, "vhost2", value, sizeof value, error, sizeof error); },
        [&] { return Configuration::setTraceFileName(nullptr, nullptr, nullptr, named, error, sizeof error); },
        [&] { return Configuration::getFullTraceFileName(nullptr, nullptr, nullptr, value, sizeof value, error, sizeof error); },
        [&] { return Configuration::getFullProfileFileName(nullptr, nullptr, nullptr, value, sizeof value, error, sizeof error); },
        [&] { return Configuration::getSharedMemoryName(nullptr, "ABC", nullptr, value, sizeof value, error, sizeof error); },
        [&] {
            return Configuration::getFullSharedMemoryName(nullptr, longComponent.c_str(), nullptr, value, sizeof value,
                                                          error, sizeof error);
        },
        [&] { return Configuration::getFullFileName(nullptr, nullptr, nullptr, dotted, value, sizeof value, nullptr, 0); },
        [&] { return Configuration::setTraceFlags("otheruser", nullptr, nullptr, "d", error, sizeof error); },
    };
    for (const auto& call : calls) {
        const KELDOR_Retcode rc = [&]() noexcept { return call(); }();
        EXPECT_TRUE(rc == KELDOR_OK || rc == KELDOR_NOT_OK) << rc;
    }
}

} // namespace
