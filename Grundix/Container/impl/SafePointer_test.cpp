// The safe pointer: handles counted in and out, a reset that empties the
// holder, and misuse that is fatal.
#include "Grundix/Container/SafePointer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <new>
#include <thread>

#include "Grundix/Crash.hpp"

namespace {

// Checks the holder's count, reset and destruction, then runs four kinds of misuse in child
// processes that must die with SIGABRT. The misuse functions keep their holder in static storage,
// mostly raw bytes filled by placement new, so that the code itself chooses when the destructor
// runs. Each death case switches the debug break on first, because the crash message reaches
// standard error, where the expected text is matched, only when one is configured.
struct Plain {
    int value;
};

// No handle was taken, so the count is 0 and the check stops the drop before the subtraction,
// which would wrap the unsigned count around.
void dropTooMany() {
    static Plain object{1};
    static Container::SafePointerHolder<Plain> holder(&object);
    holder.dropReference();
}

void useDestroyedHolder() {
    static Plain object{1};
    alignas(Container::SafePointerHolder<Plain>) static unsigned char space[sizeof(Container::SafePointerHolder<Plain>)];
    auto* holder = new (space) Container::SafePointerHolder<Plain>(&object);
    // The destructor's last store is INVALID_PATTERN, the value getHandle tests for before it
    // looks at the object.
    holder->~SafePointerHolder();
    (void)holder->getHandle();
}

// Holders in storage of their own, destroyed by hand.
struct HolderSpace {
    // Raw bytes run no holder destructor when they go out of scope, so a destructor call by hand
    // is not followed by an automatic one.
    alignas(Container::SafePointerHolder<Plain>) unsigned char bytes[sizeof(Container::SafePointerHolder<Plain>)];
    Container::SafePointerHolder<Plain>* make(Plain* object) {
        return new (bytes) Container::SafePointerHolder<Plain>(object);
    }
};

void destroyTwice() {
    static Plain object{1};
    static HolderSpace space;
    Container::SafePointerHolder<Plain>* holder = space.make(&object);
    holder->~SafePointerHolder();
    // The second run meets INVALID_PATTERN in its first check, which reports through
    // throwDestroyedHolder and so gives a different text from getHandle's assertion.
    holder->~SafePointerHolder();
}

// Destroyed while another thread's reset waits for a handle that a third
// thread keeps.
void destroyDuringAReset() {
    static Plain object{1};
    static HolderSpace space;
    Container::SafePointerHolder<Plain>* holder = space.make(&object);
    std::atomic<bool> taken{false};
    std::thread([&] {
        Container::SafePointerHandle<Plain> kept = holder->getHandle();
        // Set only once the handle is counted, so the reset started afterwards finds a count of 1
        // and has to wait.
        taken = true;
        // Holds the handle far longer than the case needs, so the reset is still waiting when the
        // destructor runs.
        std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    while (!taken) std::this_thread::yield();
    std::thread([&] { holder->reset(); }).detach();
    while ((holder->refCount() & Container::SafePointerHolder<Plain>::RESET_BIT) == 0) std::this_thread::yield();
    // The count is now RESET_BIT + 1, that is 0x80000001; the destructor sees the bit and reports
    // the count instead of waiting a second time.
    holder->~SafePointerHolder();
}

TEST(GrundixSafePointer, HandlesCountAndResetEmpties) {
    Plain object{7};
    Container::SafePointerHolder<Plain> holder(&object);
    {
        Container::SafePointerHandle<Plain> a = holder.getHandle();
        Container::SafePointerHandle<Plain> b = holder.getHandle();
        EXPECT_EQ(7, b->value);
        EXPECT_EQ(2u, holder.refCount());
    }
    EXPECT_EQ(0u, holder.refCount());
    EXPECT_EQ(&object, holder.reset());
    EXPECT_FALSE(holder.getHandle().is_valid());
    // The holder is already empty, so this reset skips the bit and the wait and returns the null
    // it found.
    EXPECT_EQ(nullptr, holder.reset());
}

// A holder destroyed while a handle is out waits until it is given back;
// the handle never meets a destroyed holder.
TEST(GrundixSafePointer, DestructionWaitsForTheLastHandle) {
    Plain object{7};
    HolderSpace space;
    Container::SafePointerHolder<Plain>* holder = space.make(&object);
    std::atomic<bool> taken{false};
    std::atomic<bool> givenBack{false};
    std::thread user([&] {
        Container::SafePointerHandle<Plain> handle = holder->getHandle();
        taken = true;
        // Gives the main thread time to enter the destructor while the handle is still out.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set before the handle goes out of scope at the end of the lambda. The holder's
        // destructor returns only after that drop, so the flag must be true by then.
        givenBack = true;
    });
    while (!taken) std::this_thread::yield();
    holder->~SafePointerHolder();
    EXPECT_TRUE(givenBack);
    EXPECT_EQ(Container::SafePointerHolder<Plain>::INVALID_PATTERN, holder->refCount());
    user.join();
}

TEST(GrundixSafePointerDeathTest, MisuseIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Grundix::setDebugBreakActive(true);
            dropTooMany();
        },
        ::testing::KilledBySignal(SIGABRT), "Assertion failed: oldRefCount > 0");
    EXPECT_EXIT(
        {
            Grundix::setDebugBreakActive(true);
            useDestroyedHolder();
        },
        ::testing::KilledBySignal(SIGABRT), "Assertion failed: oldValue != INVALID_PATTERN");
    EXPECT_EXIT(
        {
            Grundix::setDebugBreakActive(true);
            destroyTwice();
        },
        ::testing::KilledBySignal(SIGABRT), "trying to access already destroyed SafePointerHolder");
    EXPECT_EXIT(
        {
            Grundix::setDebugBreakActive(true);
            destroyDuringAReset();
        },
        ::testing::KilledBySignal(SIGABRT),
        "destroying SafePointerHolder, but reference counter is non-zero: .*ref_count");
}

} // namespace
