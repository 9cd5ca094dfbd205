/*
 * Checks that a guarded buffer is writable over its whole size and that one byte past its guarded
 * end kills the process.
 */
#include "tests/support/GuardPageBuffer.hpp"

#include <gtest/gtest.h>

#include <cstring>

using keldor::test::GuardPageBuffer;

TEST(GuardPageBuffer, WholeRangeIsWritableInBothPlacements) {
    for (auto guard : {GuardPageBuffer::Guard::After, GuardPageBuffer::Guard::Before}) {
        // With 4096-byte pages: part of a page, exactly one, one byte more, and many.
        for (std::size_t size : {1u, 7u, 4096u, 4097u, 70000u}) {
            GuardPageBuffer buffer(size, guard);
            std::memset(buffer.data(), 0xAB, buffer.size());
            EXPECT_EQ(buffer.data()[size - 1], 0xAB);
        }
    }
}

TEST(GuardPageBufferDeathTest, ByteAfterTheEndFaults) {
    GuardPageBuffer buffer(100);
    // The volatile access keeps the compiler from dropping a read whose value is unused.
    EXPECT_DEATH({ volatile unsigned char c = *buffer.end(); (void)c; }, "");
}

TEST(GuardPageBufferDeathTest, ByteBeforeTheStartFaults) {
    GuardPageBuffer buffer(100, GuardPageBuffer::Guard::Before);
    EXPECT_DEATH({ volatile unsigned char c = *(buffer.begin() - 1); (void)c; }, "");
}
