// Every operation on state the whole process shares, on parallel threads at
// once: key lookups in the secure store (each thread its own virtual host and
// credentials), the stored trace options read again and the stored trace
// file name read, trace flags switched and re-read, profile counters handed
// up while a collector takes them, topology updates of separate systems and
// the global locale replaced while streams format. Each thread checks its
// own results against what it alone set up; the run is bounded in time.
// The store's part runs under nss_wrapper only (the test with the suffix
// _nss_wrapped), so that the store lies in a test home directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/environment/Environment.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/SecureStore/impl/Kastelfs.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/NssWrappedHome.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "ubx/locale.hpp"
#include "ubx/sstream.hpp"

namespace {

using Clock = std::chrono::steady_clock;

ubxc::allocator& heap() { return ubxc::allocator::internal_global_allocator(); }

// Threads that each repeat one step until a common time is up (and at least
// a few times), then report the first step that went wrong.
class Race {
public:
    // step(round) returns "" or what was wrong in that round.
    void add(std::string name, std::function<std::string(int)> step) {
        m_roles.push_back({std::move(name), std::move(step)});
    }

    void run(std::chrono::milliseconds duration, int minimumRounds = 20) {
        std::atomic<int> ready{0};
        std::vector<std::string> failures(m_roles.size());
        std::vector<std::thread> threads;
        const auto roles = static_cast<int>(m_roles.size());
        for (int i = 0; i < roles; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready < roles) std::this_thread::yield();
                const Clock::time_point end = Clock::now() + duration;
                for (int round = 0; round < minimumRounds || Clock::now() < end; ++round) {
                    std::string failure = m_roles[i].step(round);
                    if (!failure.empty()) {
                        failures[i] = "round " + std::to_string(round) + ": " + failure;
                        return;
                    }
                }
            });
        }
        for (std::thread& t : threads) t.join();
        for (int i = 0; i < roles; ++i) EXPECT_EQ(failures[i], "") << m_roles[i].name;
    }

private:
    struct Role {
        std::string name;
        std::function<std::string(int)> step;
    };
    std::vector<Role> m_roles;
};

// The flag word other threads change at the same time, read as the
// library reads it.
unsigned flagsOf(const KELDOR::ClientRuntime& runtime) {
    return __atomic_load_n(&runtime.traceOptions().flags, __ATOMIC_RELAXED);
}

void discardTrace(const char*, unsigned long long) {}

std::string expect(const std::string& what, const std::string& got, const std::string& wanted) {
    return got == wanted ? "" : what + " is \"" + got + "\", not \"" + wanted + "\"";
}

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

class ProcessStateStress : public ::testing::Test {
protected:
    static constexpr int kStoreHosts = 2;

    void SetUp() override { keldor::test::clearNssWrappedHome(); }

    // The credentials of store key OWN in the profile of virtual host
    // "stress<i>": user USER<i> in environment host<i>:1.
    void storeCredentials() {
        const std::string zrn = keldor::test::nssWrappedHome() + "/.zrn";
        ::mkdir(zrn.c_str(), 0700);
        for (int i = 0; i < kStoreHosts; ++i) {
            const std::string profile = zrn + "/stress" + std::to_string(i);
            ::mkdir(profile.c_str(), 0700);
            VOLA_KastelfsSetConfiguration("ZRN", profile.c_str(), profile.c_str());
            putRecord("ZRN/OWN/DB_CON_ENV", "host" + std::to_string(i) + ":1");
            putRecord("ZRN/OWN/DB_USER", "USER" + std::to_string(i));
            putRecord("ZRN/OWN/DB_PASSWORD", "PW" + std::to_string(i));
        }
    }

    keldor::test::ScratchDirectory dir;
    keldor::test::TestRuntime runtime;
};

TEST_F(ProcessStateStress, EveryThreadSeesOnlyWhatItSet) {
    const bool wrapped = !keldor::test::nssWrappedHome().empty();
    keldor::test::ScopedEnv noLocalHost("QEVLOCALHOST", nullptr);
    Race race;
    char error[256] = "";

    // Key lookups, as a connection makes them, each on its own host's store.
    std::vector<std::unique_ptr<keldor::test::TestController>> controllers;
    std::vector<std::unique_ptr<keldor::test::TestConnection>> connections;
    const std::string storedFileName = dir.path("stored-%p.txt");
    if (wrapped) {
        storeCredentials();
        ASSERT_EQ(KELDOR::Configuration::setTraceFlags(nullptr, "KELDOR", nullptr, "a", error, sizeof error), KELDOR_OK)
            << error;
        std::string name = storedFileName;
        ASSERT_EQ(KELDOR::Configuration::setTraceFileName(nullptr, "KELDOR", nullptr, name.data(), error, sizeof error),
                  KELDOR_OK)
            << error;
        for (int i = 0; i < kStoreHosts; ++i) {
            controllers.push_back(std::make_unique<keldor::test::TestController>(runtime));
            connections.push_back(std::make_unique<keldor::test::TestConnection>(*controllers.back(), runtime, heap()));
            keldor::test::TestConnection& c = *connections.back();
            const std::string host = "stress" + std::to_string(i);
            KELDOR::ConnectionTesting::properties(c).setProperty("VIRTUALHOSTNAME", host.c_str(),
                                                                 KELDOR_StringEncodingType::Ascii);
            race.add("key lookup on " + host, [&c, i](int) {
                c.clearError();
                if (c.evaluateKey("OWN") != KELDOR_OK) return std::string("key OWN not found");
                return expect("user", KELDOR::ConnectionTesting::username(c).buffer(), "USER" + std::to_string(i));
            });
        }
        // The stored trace file name, read under the store's lock as the
        // trace writer reads it.
        race.add("stored trace file name", [&](int) {
            char name[4000] = "";
            KELDOR::SecureStoreScope lock(runtime);
            KELDOR::Configuration::getTraceFileName(nullptr, "KELDOR", nullptr, name, sizeof name, nullptr, 0);
            return expect("stored trace file name", name, storedFileName);
        });

        // The stored trace options applied again by the runtime whose
        // connections look up their keys.
        runtime.traceWriter().setFileName(dir.path("runtime.txt").c_str());
        runtime.setTraceOptions("a");
        const unsigned storedFlags = flagsOf(runtime);
        race.add("stored trace options re-read", [&, storedFlags](int) {
            runtime.getTraceOptionsFromConfig();
            const unsigned flags = flagsOf(runtime);
            return flags == storedFlags ? "" : "flags " + std::to_string(flags) + ", not " + std::to_string(storedFlags);
        });
    }

    // Trace flags of one runtime, each thread its own bit, switched and
    // re-read.
    keldor::test::TestRuntime flagged;
    flagged.traceWriter().setFileName(dir.path("flagged.txt").c_str());
    flagged.setTraceOptions("");
    for (const unsigned bit : {unsigned(KELDOR::TRACE_PACKET), unsigned(KELDOR::TRACE_API)}) {
        race.add("trace flag " + std::to_string(bit), [&flagged, bit](int) {
            flagged.addTraceFlags(bit);
            bool enabled = false;
            flagged.updateTraceFlags(enabled);
            if (!enabled || (flagsOf(flagged) & bit) == 0) return std::string("set flag not seen");
            flagged.removeTraceFlags(bit);
            if ((flagsOf(flagged) & bit) != 0) return std::string("removed flag still seen");
            return std::string();
        });
    }

    // An external trace writer installed and removed while the flags
    // change.
    race.add("external trace writer", [&flagged](int round) {
        flagged.setExternalTracewriter(round % 2 == 0 ? &discardTrace : nullptr);
        return std::string();
    });

    // Profile counters: environments hand their commits up while a
    // collector takes them.
    std::atomic<unsigned long long> commits{0};
    for (int i = 0; i < 2; ++i) {
        race.add("profile counts " + std::to_string(i), [&](int) {
            KELDOR::Environment environment(&runtime);
            for (int k = 0; k < 3; ++k) {
                KELDOR::Connection* connection = environment.getConnection();
                if (connection == nullptr) return std::string("no connection");
                connection->countEvent(KELDOR::ConnectionProfile::COMMITCOUNT_ENV, 1);
                environment.releaseConnection(connection);
                ++commits;
            }
            return std::string();
        });
    }
    race.add("profile collector", [&](int) {
        runtime.profile().collect();
        return std::string();
    });

    // Topology updates, each thread of its own system.
    KELDOR::LocationManager manager{runtime};
    for (int i = 0; i < 2; ++i) {
        const std::string prefix = "topo" + std::to_string(i) + "-";
        race.add("topology of " + prefix, [&manager, prefix](int round) {
            const ubxc::basic_string<char> seed((prefix + "seed:1").c_str(), heap());
            const unsigned system = manager.getSystemIndex(
                KELDOR::EncodedString(seed.c_str(), KELDOR_StringEncodingType::Ascii, heap()),
                KELDOR::EncodedString("", KELDOR_StringEncodingType::Ascii, heap()));
            const std::string host = prefix + std::to_string(round % 4);
            KELDOR::LocationManager::TopologyUpdateRecord row;
            row.volumeid = static_cast<unsigned>(round % 4 + 1);
            row.host = reinterpret_cast<const unsigned char*>(host.c_str());
            row.hostLength = static_cast<uint32_t>(host.size());
            row.port = 30000 + round % 4;
            KELDOR::LocationPtr none;
            manager.updateTopology(system, row, none);
            KELDOR::LocationList all(heap());
            manager.getAllLocations(system, all);
            for (size_t k = 0; k < all.size(); ++k) {
                const std::string seen = all[k]->getHost().c_str();
                if (seen.compare(0, prefix.size(), prefix) != 0) return "foreign location " + seen;
            }
            return std::string();
        });
    }

    // The global locale replaced while streams format with it.
    for (int i = 0; i < 2; ++i) {
        race.add("locale " + std::to_string(i), [i](int round) {
            if (round % 2 == i) ubxc::locale::global(ubxc::locale::classic());
            ubxc::basic_ostringstream<char> os(heap());
            os << 1234567 << ' ' << 0.5 << ' ' << round;
            return expect("formatted", os.c_str(), "1234567 0.5 " + std::to_string(round));
        });
    }

    race.run(std::chrono::milliseconds(1500));

    runtime.profile().collect();
    EXPECT_EQ(runtime.profile().getCounter(KELDOR_COMMITCOUNT), commits.load());
    runtime.setTraceOptions("");
    flagged.setTraceOptions("");
    for (auto& c : connections) c.reset();
}

} // namespace
