// Rows of the process-state sweep for the secure user store and the stored
// client configuration: connections look their keys up, each under its own
// virtual host, while the runtime reads the stored trace settings and the
// store's trace callback changes. The store lies in the home directory of
// the wrapped password database (the row runs under nss_wrapper).
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/SecureStore/impl/Kastelfs.hpp"
#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "ProcessStateRows.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"

namespace keldor::test::state {

namespace {

std::string str(int n) { return std::to_string(n); }

using keldor::test::alloc;

constexpr int kStoreHosts = 2;

// Writes one record of the store configured last.
void putRecord(const std::string& key, const std::string& value) {
    VOLA_KastelfsPutRecordAPI* api = VOLA_KastelfsPutRecordAPIGet();
    ASSERT_NE(api, nullptr);
    api->key = key.c_str();
    api->textValue = value.c_str();
    VOLA_KastelfsPutRecord(api);
    EXPECT_EQ(api->processingInfo->rc, 0) << key;
    VOLA_KastelfsPutRecordAPIRelease(api);
}

// The credentials of store key OWN in the profile of virtual host
// "stress<i>": user USER<i> in environment host<i>:1.
void storeCredentials(const std::string& home) {
    const std::string zrn = home + "/.zrn";
    ::mkdir(zrn.c_str(), 0700);
    for (int i = 0; i < kStoreHosts; ++i) {
        const std::string profile = zrn + "/stress" + str(i);
        ::mkdir(profile.c_str(), 0700);
        VOLA_KastelfsSetConfiguration("ZRN", profile.c_str(), profile.c_str());
        putRecord("ZRN/OWN/DB_CON_ENV", "host" + str(i) + ":1");
        putRecord("ZRN/OWN/DB_USER", "USER" + str(i));
        putRecord("ZRN/OWN/DB_PASSWORD", "PW" + str(i));
    }
}

void discardStoreTrace(unsigned, const char*) {}

void storeLookups(RowRun& run) {
    storeCredentials(run.home());
    static keldor::test::TestRuntime runtime;
    char error[256] = "";
    ASSERT_EQ(KELDOR::Configuration::setTraceFlags(nullptr, "KELDOR", nullptr, "a", error, sizeof error), KELDOR_OK)
        << error;
    static const std::string storedFileName = run.scratch.path("stored-%p.txt");
    std::string name = storedFileName;
    ASSERT_EQ(KELDOR::Configuration::setTraceFileName(nullptr, "KELDOR", nullptr, name.data(), error, sizeof error),
              KELDOR_OK)
        << error;

    // Key lookups, as a connection makes them, each on its own host's store.
    static std::vector<std::unique_ptr<keldor::test::TestController>> controllers;
    static std::vector<std::unique_ptr<keldor::test::TestConnection>> connections;
    for (int i = 0; i < kStoreHosts; ++i) {
        controllers.push_back(std::make_unique<keldor::test::TestController>(runtime));
        connections.push_back(std::make_unique<keldor::test::TestConnection>(*controllers.back(), runtime, alloc()));
        keldor::test::TestConnection& c = *connections.back();
        const std::string host = "stress" + str(i);
        KELDOR::ConnectionTesting::properties(c).setProperty("VIRTUALHOSTNAME", host.c_str(),
                                                             KELDOR_StringEncodingType::Ascii);
        run.add("key lookup on " + host, [&c, i](int) {
            c.clearError();
            if (c.evaluateKey("OWN") != KELDOR_OK) return std::string("key OWN not found");
            return expectText("user", KELDOR::ConnectionTesting::username(c).buffer(), "USER" + str(i));
        });
    }
    // The stored trace file name, read under the store's lock as the trace
    // writer reads it.
    run.add("stored trace file name", [](int) {
        char stored[4000] = "";
        KELDOR::SecureStoreScope lock(runtime);
        KELDOR::Configuration::getTraceFileName(nullptr, "KELDOR", nullptr, stored, sizeof stored, nullptr, 0);
        return expectText("stored trace file name", stored, storedFileName);
    });
    // The stored trace options applied again by the runtime whose
    // connections look up their keys.
    runtime.traceWriter().setFileName(run.scratch.path("runtime.txt").c_str());
    runtime.setTraceOptions("a");
    static const unsigned storedFlags = __atomic_load_n(&runtime.traceOptions().flags, __ATOMIC_RELAXED);
    run.add("stored trace options re-read", [](int) {
        runtime.getTraceOptionsFromConfig();
        const unsigned flags = __atomic_load_n(&runtime.traceOptions().flags, __ATOMIC_RELAXED);
        return flags == storedFlags ? "" : "flags " + std::to_string(flags) + ", not " + std::to_string(storedFlags);
    });
    // The store's own trace switched on and off meanwhile.
    run.add("store trace", [](int round) {
        KastelfsSetTraceCallback(round % 2 ? &discardStoreTrace : nullptr, round % 2 ? 4 : 0);
        if (round == 0) kastelfs_disableEnvironmentEvaluation();
        return std::string();
    });
    run.go();
    KastelfsSetTraceCallback(nullptr, 0);
    runtime.setTraceOptions("");
    connections.clear();
    controllers.clear();
}

}  // namespace

void addStoreRows(std::vector<Row>& rows) {
    Row lookups{"secure store lookups and stored trace settings",
                {"(anonymous namespace)::callConfiguration", "(anonymous namespace)::environmentEvaluationDisabled",
                 "(anonymous namespace)::chain", "(anonymous namespace)::chainAllocated",
                 "(anonymous namespace)::lowMemory", "(anonymous namespace)::lowMemoryInfo",
                 "(anonymous namespace)::lowMemoryText", "(anonymous namespace)::traceCallback",
                 "(anonymous namespace)::traceMaxLevel", "(anonymous namespace)::traceSource",
                 "(anonymous namespace)::traceLine", "kastelfs_engineMutex()::mutex", "kastelfs_settings()::settings"},
                storeLookups};
    lookups.needsHome = true;
    rows.push_back(std::move(lookups));
}

}  // namespace keldor::test::state
