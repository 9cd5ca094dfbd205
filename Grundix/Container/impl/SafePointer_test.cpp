// The safe pointer: handles counted in and out, a reset that empties the
// holder, and misuse that is fatal.
#include "Grundix/Container/SafePointer.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <new>

#include "Grundix/Crash.hpp"

namespace {

struct Plain {
    int value;
};

void dropTooMany() {
    static Plain object{1};
    static Container::SafePointerHolder<Plain> holder(&object);
    holder.dropReference();
}

void useDestroyedHolder() {
    static Plain object{1};
    alignas(Container::SafePointerHolder<Plain>) static unsigned char space[sizeof(Container::SafePointerHolder<Plain>)];
    auto* holder = new (space) Container::SafePointerHolder<Plain>(&object);
    holder->~SafePointerHolder();
    (void)holder->getHandle();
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
    EXPECT_EQ(nullptr, holder.reset());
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
}

} // namespace
