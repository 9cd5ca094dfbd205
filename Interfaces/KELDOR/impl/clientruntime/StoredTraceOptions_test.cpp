// The runtime's stored trace options: a runtime reads the option string of
// the user's store when it is built, and the trace at full level with a
// store trace callback installed never shows a stored password. Runs
// under nss_wrapper, so that the store lies in a test home directory.
#include <gtest/gtest.h>

#include <string>

#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "Interfaces/SecureStore/impl/Kastelfs.hpp"
#include "Interfaces/SecureStore/impl/LoginInformation.hpp"
#include "Interfaces/SecureStore/impl/StoreTesting.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/NssWrappedHome.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace {

using KELDOR::ClientRuntime;
using KELDOR::Configuration;
namespace store = keldor::test::store;

// Checks stored trace options and password secrecy against a store in a test home, which SetUp
// clears so that no test sees another's entries. The first test compares a runtime built over a
// stored option string with one given the same string directly. The second stores login data,
// looks it up once with the right key and once with a changed one, and searches the collected
// trace and exception text for the password. Runtimes are built after the store is filled where
// they are meant to read it, since that happens at construction.
class StoredTraceOptions : public ::testing::Test {
protected:
    void SetUp() override {
        KELDOR_REQUIRE_NSS_WRAPPER();
        keldor::test::clearNssWrappedHome();
    }
    keldor::test::ScratchDirectory dir;
    char error[256] = "";
};

TEST_F(StoredTraceOptions, ARuntimeAppliesTheStoredOptionString) {
    {
        // The baseline: with nothing stored the flags are 0, so the non-zero flags further down
        // must come from the stored string.
        ClientRuntime empty(dir.path("none.shm").c_str());
        EXPECT_EQ(empty.traceOptions().flags, 0u);
    }
    ASSERT_EQ(Configuration::setTraceFlags(nullptr, "KELDOR", nullptr, "a", error, sizeof error), KELDOR_OK) << error;
    ClientRuntime reference(dir.path("reference.shm").c_str());
    // Setting the same string by hand gives the expected flags without writing their value into
    // the test.
    reference.setTraceOptions("a");
    ClientRuntime stored(dir.path("stored.shm").c_str());
    EXPECT_NE(stored.traceOptions().flags, 0u);
    EXPECT_EQ(stored.traceOptions().flags, reference.traceOptions().flags);
    reference.setTraceOptions("");
    stored.setTraceOptions("");
}

// A key file of the store holding 24 times the byte b.
void writeKeyFile(const std::string& profile, char b) {
    // The file is 92 bytes long: 11 letters and the byte 1, then 24 key bytes, then 56 spaces.
    // fputs stops at a zero byte, so b must not be zero.
    std::FILE* f = std::fopen((profile + "/KVLT_ZRN.KEY").c_str(), "wb");
    std::fputs(("KastelfsKey\x01" + std::string(24, b) + std::string(56, ' ')).c_str(), f);
    std::fclose(f);
}

// Global because the callback is a plain function without a context argument; the test clears it
// before installing the callback.
std::string callbackText;
void collect(unsigned, const char* text) { callbackText += text; }

TEST_F(StoredTraceOptions, APasswordReachesNoTraceTextOrError) {
    const std::string password = "Pw-9f3kQ7zX";
    const std::string profile = keldor::test::nssWrappedHome() + "/.zrn/pwhost";
    ASSERT_EQ(Configuration::setTraceFlags(nullptr, nullptr, "pwhost", "a", error, sizeof error), KELDOR_OK)
        << error;
    VOLA_KastelfsSetConfiguration("ZRN", profile.c_str(), profile.c_str());
    // Written before the entries, so that they are stored under the key of 'K' bytes.
    writeKeyFile(profile, 'K');
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"ZRN/PW/DB_CON_ENV", "localhost:1"}, {"ZRN/PW/DB_USER", "U"},
          {"ZRN/PW/DB_PASSWORD", password}})
        ASSERT_EQ(store::put(key, store::text(value)).rc, KSTL_KVLT_RC_OK) << key;
    ClientRuntime runtime(dir.path("rt.shm").c_str());
    runtime.traceWriter().setFileName(dir.path("trace.txt").c_str());
    runtime.setTraceOptions("a");
    callbackText.clear();
    KastelfsSetTraceCallback(collect, 3);
    ubxc::allocator& heap = ubxc::allocator::internal_global_allocator();
    KELDOR::EncodedString environment(heap), user(heap), got(heap), database(heap);
    EXPECT_TRUE(SecureStore::getLoginInformation("pw", "pwhost", environment, user, got, database));
    // Proves that the password really was read; otherwise its absence from the trace would mean
    // nothing.
    EXPECT_EQ(std::string(got.buffer(), static_cast<std::size_t>(got.length())), password);
    // A failing lookup: its error text and exception carry no password either.
    writeKeyFile(profile, 'Z');
    std::string exceptionText;
    try {
        // If nothing is thrown, exceptionText stays empty and the search for 91005 below fails, so
        // a lookup that wrongly succeeds is noticed too.
        SecureStore::getLoginInformation("pw", "pwhost", environment, user, got, database);
    } catch (const ubxc::exception& e) {
        exceptionText = keldor::test::printed(e);
    }
    // Callback and trace are switched off before the checks, as both would otherwise outlast the
    // part under test.
    KastelfsSetTraceCallback(nullptr, 0);
    runtime.setTraceOptions("");
    EXPECT_NE(exceptionText.find("91005"), std::string::npos) << exceptionText;
    // Shows that the callback did receive text, so the search below does not pass on an empty
    // string.
    EXPECT_NE(callbackText.find("Kastelfs:"), std::string::npos);
    for (const std::string& text : {callbackText, exceptionText, dir.read("trace.txt")})
        EXPECT_EQ(text.find(password), std::string::npos) << text;
}

} // namespace
