// Allocation failure at every call of the secure store's interface: each
// call runs with its n-th allocation failing, for every n until it runs
// untouched, once through the engine's own allocator and once through the
// global operator new (the containers and texts of its C++ steps). After
// each failing run: no exception left the call, the call reported low
// memory (-9), no block is left, neither the lock file nor the engine mutex
// is held, and the store holds the old value or the new one; the same call
// made again succeeds and the store reads as a clean run leaves it.
#include <gtest/gtest.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <new>
#include <string>
#include <utility>

#include "Interfaces/SecureStore/impl/KastelfsDiagnostics.hpp"
#include "Interfaces/SecureStore/impl/KastelfsSettings.hpp"
#include "Interfaces/SecureStore/impl/StoreTesting.hpp"

namespace {

// The n-th operator new of this thread inside the engine's calls fails,
// counted from the moment it is armed.
thread_local std::uint64_t newCountdown = 0;
thread_local std::uint64_t newCountdownLeft = 0;
thread_local bool newFailed = false;

// Counts down only while the engine runs (not in the test's own helpers).
void countInEngineCalls(bool entering) {
    if (entering) {
        newCountdown = newCountdownLeft;
    } else {
        newCountdownLeft = newCountdown;
        newCountdown = 0;
    }
}
std::atomic<long> liveNewBlocks{0};

} // namespace

// The global operators of this program, counted and made to fail on demand
// (GCC cannot see that they pair malloc with free).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (newCountdown != 0 && --newCountdown == 0) {
        newFailed = true;
        throw std::bad_alloc();
    }
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    liveNewBlocks.fetch_add(1);
    return block;
}
void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    liveNewBlocks.fetch_sub(1);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

using namespace keldor::test::store;

const unsigned char kNewKey[24] = {7, 1, 7, 1, 7, 1};

// One call of the interface: setup brings the store to its starting state
// (unarmed), call makes the call and gives its code, read shows what the
// store holds afterwards, and the values it may show after a failing run
// (the state before, or the one the call makes) and after a clean one.
struct Call {
    const char* name;
    std::function<void()> setup;
    std::function<int()> call;
    std::function<std::string()> read;
    std::string before;
    std::string after;
};

std::string readAB() {
    const Outcome o = get("A/B");
    return o.rc == 0 ? std::string(o.value) : "rc " + std::to_string(o.rc);
}

std::string listing() {
    const Listing l = list();
    return "rc " + std::to_string(l.rc) + " active " + std::to_string(l.active);
}

// The store in memory-backed storage where there is one: a sweep writes
// it hundreds of times, and a disk's flushes would make the sweep's time.
class StoreAllocationFailure : public ::testing::Test {
protected:
    StoreAllocationFailure() {
        std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/keldor-store-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) directory = pattern;
        VOLA_KastelfsSetConfiguration("ZRN", directory.c_str(), directory.c_str());
    }
    ~StoreAllocationFailure() override {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    std::string lock() const { return directory + "/KVLT_ZRN.LCK"; }

    std::string directory;

    const Call* current = nullptr;

    std::vector<Call> calls() {
        auto old = [] { ASSERT_EQ(put("A/B", text("old")).rc, 0); };
        return {
            {"VOLA_KastelfsPutRecord text", old, [] { return put("A/B", text("new")).rc; }, readAB, "old", "new"},
            {"VOLA_KastelfsPutRecord plaintext binary", old, [] { return put("A/B", binary("new", true)).rc; },
             readAB, "old", "new"},
            {"VOLA_KastelfsPutRecord removal", old, [] { return put("A/B", removal()).rc; }, readAB, "old", "rc 1"},
            {"VOLA_KastelfsGetRecord", old, [] { return get("A/B").rc; }, readAB, "old", "old"},
            {"KastelfsListRecords", old, [] { return list().rc; }, listing, "rc 0 active 1", "rc 0 active 1"},
            {"KastelfsConvert new key", old, [] { return convert(kNewKey).rc; }, readAB, "old", "old"},
            {"KastelfsConvert compaction", old, [] { return convert(nullptr).rc; }, readAB, "old", "old"},
        };
    }

    // True when the engine mutex is free: taken from another thread, as the
    // engine's own thread could take it again whatever it holds.
    static bool engineMutexFree() {
        return std::async(std::launch::async, [] {
                   if (!kastelfs_engineMutex().try_lock()) return false;
                   kastelfs_engineMutex().unlock();
                   return true;
               }).get();
    }

    // One failing kind: arm(n) makes the n-th allocation fail; disarm()
    // ends it; hit(rc) says whether the run met the failure.
    struct Failing {
        const char* what;
        std::function<void(std::uint64_t)> arm;
        std::function<void()> disarm;
        std::function<bool(int)> hit;
    };

    // Runs the call with its n-th allocation failing and checks what the
    // run leaves; false once the call ran untouched.
    bool failingRun(const Call& c, const Failing& f, std::uint64_t n) {
        const std::string where = std::string(c.name) + ", " + f.what + " " + std::to_string(n) + " failing";
        c.setup();
        kastelfs_activateMemoryCheck(true);
        const long liveBefore = liveNewBlocks.load();
        int rc = 0;
        bool escaped = false;
        f.arm(n);
        try {
            rc = c.call();
        } catch (...) {
            escaped = true;
        }
        f.disarm();
        const bool hit = f.hit(rc) || escaped;
        EXPECT_EQ(liveNewBlocks.load(), liveBefore) << where << ": operator new blocks left";
        EXPECT_FALSE(kastelfs_checkMemoryState()) << where << ": engine blocks left";
        kastelfs_activateMemoryCheck(false);
        EXPECT_FALSE(escaped) << where << ": an exception left the call";
        EXPECT_FALSE(exists(lock())) << where << ": the lock file is left";
        EXPECT_TRUE(engineMutexFree()) << where << ": the engine mutex is held";
        const std::string state = c.read();
        if (hit && rc == KSTL_KVLT_RC_OK) {
            // A step that may be left out (tidying up after other
            // writers) met the failure: the call did its work.
            EXPECT_EQ(state, c.after) << where << ": succeeded";
        } else if (hit) {
            EXPECT_EQ(rc, KSTL_KVLT_RC_LOW_MEMORY) << where << ": " << returnCodeName(rc);
            EXPECT_TRUE(state == c.before || state == c.after) << where << ": the store holds " << state;
        } else {
            EXPECT_EQ(state, c.after) << where << ": untouched run";
        }
        // The same call again, without failures.
        c.setup();
        c.call();
        EXPECT_EQ(c.read(), c.after) << where << ": after the call again";
        return hit;
    }

    // Returns the number of failing runs.
    size_t sweep(const Call& c, const Failing& f) {
        const auto failures = [] {
            return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        };
        const int before = failures();
        for (std::uint64_t n = 1; n < 2000; ++n) {
            if (!failingRun(c, f, n)) return n - 1;
            // One report a kind of failure and call: the first run that
            // shows the fault.
            if (failures() != before) return n;
        }
        ADD_FAILURE() << c.name << ", " << f.what << ": no untouched run";
        return 0;
    }
};

TEST_F(StoreAllocationFailure, EveryCallUnderEveryAllocationFailure) {
    const Failing kinds[] = {
        // The engine reports every failure of its own allocator as low
        // memory: a run that does not is a run the failure did not meet.
        {"engine allocation", [](std::uint64_t n) { kastelfs_failAllocationsAfter(static_cast<long>(n - 1)); },
         [] { kastelfs_failAllocationsAfter(-1); }, [](int rc) { return rc == KSTL_KVLT_RC_LOW_MEMORY; }},
        {"operator new",
         [](std::uint64_t n) {
             newFailed = false;
             newCountdownLeft = n;
         },
         [] { newCountdownLeft = 0; }, [](int) { return newFailed; }},
    };
    engineCallHook() = countInEngineCalls;
    for (const Call& c : calls()) {
        for (const Failing& f : kinds) {
            const size_t runs = sweep(c, f);
            std::printf("%-40s %-18s %3zu allocation points\n", c.name, f.what, runs);
        }
    }
    engineCallHook() = nullptr;
}

// A configuration that finds no memory for its copies leaves no store
// configured, neither the one before nor part of the new one: the calls
// answer low memory until a configuration succeeds.
TEST_F(StoreAllocationFailure, AConfigurationWithoutMemoryLeavesTheCallsShortOfMemory) {
    ASSERT_EQ(put("A/B", text("old")).rc, 0);
    const std::string other = directory + "/another-store-directory";
    ASSERT_TRUE(std::filesystem::create_directory(other));
    engineCallHook() = countInEngineCalls;
    size_t failing = 0;
    for (std::uint64_t n = 1; n < 20; ++n) {
        newFailed = false;
        newCountdownLeft = n;
        EXPECT_NO_THROW(engineCall([&] { VOLA_KastelfsSetConfiguration("ZRN", other.c_str(), other.c_str()); }))
            << n;
        newCountdownLeft = 0;
        if (!newFailed) break;
        ++failing;
        EXPECT_EQ(KSTL_KVLT_RC_LOW_MEMORY, get("A/B").rc) << n;
        EXPECT_EQ(KSTL_KVLT_RC_LOW_MEMORY, put("A/C", text("new")).rc) << n;
        VOLA_KastelfsSetConfiguration("ZRN", directory.c_str(), directory.c_str());
        EXPECT_EQ("old", readAB()) << n;
        EXPECT_EQ(KSTL_KVLT_RC_RECORD_NOT_FOUND, get("A/C").rc) << n;
    }
    engineCallHook() = nullptr;
    EXPECT_GT(failing, 0u) << "the configuration met no failure";
    EXPECT_EQ(KSTL_KVLT_RC_RECORD_NOT_FOUND, get("A/B").rc) << "the other store is configured";
}

// Naming a failed write's cause takes no memory: the failure paths that
// name it hold the files of a conversion or a write, which a shortage
// thrown out of the naming would leave open.
TEST(WriteFailureCause, IsNamedWithoutMemory) {
    const std::pair<int, const char*> cases[] = {
        {ENOSPC, ": no space left on the device"}, {EIO, ": Input/output error"}, {99999, ": error code 99999"}};
    for (const auto& [error, expected] : cases) {
        newFailed = false;
        newCountdown = 1;
        kastelfsFailureCause named{};
        EXPECT_NO_THROW(named = kastelfs_writeFailureCause(error)) << error;
        newCountdown = 0;
        EXPECT_FALSE(newFailed) << error;
        EXPECT_STREQ(named.c_str(), expected);
    }
    EXPECT_STREQ(kastelfs_writeFailureCause(0).c_str(), "");
}

} // namespace
