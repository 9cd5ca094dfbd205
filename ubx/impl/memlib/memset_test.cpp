// Block fill against the C library.
#include "ubx/impl/memlib/memset.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/GuardPageBuffer.hpp"

namespace ubxc::impl {
namespace {

using keldor::test::GuardPageBuffer;

// Compares the block fill with the C library at small sizes and checks large ones by their bytes
// and by markers at both ends. Guard-page buffers add what a comparison cannot show, a fault on
// access outside the range. The reference is called through a volatile pointer, so the compiler
// cannot replace the call with its own fill.
void* (*volatile const libcMemset)(void*, int, std::size_t) = &std::memset;

TEST(Memset, EverySizeTo300AtEveryAlignmentAndFillValue) {
    alignas(64) unsigned char got[300 + 64], want[300 + 64];
    // 0x1FF and -1 must both fill with 0xFF, and 0x1234500 with 0, because only the low byte
    // counts.
    for (const int c : {0, 0x5A, 0xFF, 0x1FF, -1, 0x1234500}) {
        for (std::size_t n = 0; n <= 300; ++n) {
            for (std::size_t a = 0; a < 16; ++a) {
                std::memset(got, 0x11, sizeof got);
                std::memset(want, 0x11, sizeof want);
                ASSERT_EQ(memset_impl(got + 16 + a, c, n), got + 16 + a);
                libcMemset(want + 16 + a, c, n);
                ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "c=" << c << " n=" << n << " align=" << a;
            }
        }
    }
}

TEST(Memset, OnlyTheLowByteOfTheValueCounts) {
    unsigned char buffer[40] = {};
    memset_impl(buffer, 0x1FF, 33);
    for (std::size_t i = 0; i < 33; ++i) ASSERT_EQ(buffer[i], 0xFF);
    EXPECT_EQ(buffer[33], 0);
}

TEST(Memset, PowerOfTwoLadderTo64MiB) {
    constexpr std::size_t kMax = std::size_t{64} << 20;
    std::vector<unsigned char> buffer(kMax + 64);
    for (std::size_t n = 1; n <= kMax; n *= 2) {
        for (const std::size_t m : {n - 1, n, n + 1}) {
            for (const std::size_t a : {0u, 3u, 8u, 15u}) {
                unsigned char* d = buffer.data() + 16 + a;
                d[-1] = 0xA1;
                d[m] = 0xA2;
                // Kept within 0 to 255 because the checks compare it with an unsigned char.
                const int c = static_cast<int>(m + a) & 0xFF;
                ASSERT_EQ(memset_impl(d, c, m), d);
                ASSERT_EQ(d[-1], 0xA1);
                ASSERT_EQ(d[m], 0xA2);
                // Checks each of the first 4096 bytes, then every 97th to keep large sizes quick;
                // the last byte is tested separately since the stride can step over it.
                for (std::size_t i = 0; i < m; i += (i < 4096 ? 1 : 97)) ASSERT_EQ(d[i], c) << "n=" << m << " at " << i;
                if (m != 0) {
                    ASSERT_EQ(d[m - 1], c);
                }
            }
        }
    }
}

TEST(Memset, RangesAgainstGuardPages) {
    GuardPageBuffer atEnd(4096, GuardPageBuffer::Guard::After);
    GuardPageBuffer atStart(4096, GuardPageBuffer::Guard::Before);
    for (std::size_t n = 0; n <= 300; ++n) {
        for (std::size_t slack = 0; slack < 16; ++slack) {
            std::memset(atEnd.data(), 0x11, atEnd.size());
            unsigned char* d = atEnd.end() - n - slack;
            memset_impl(d, 0x77, n);
            for (unsigned char* p = atEnd.data(); p != atEnd.end(); ++p)
                ASSERT_EQ(*p, (p >= d && p < d + n) ? 0x77 : 0x11) << "n=" << n << " slack=" << slack;
            // With slack 0 the fill starts right at the guard page, so a store below dest faults;
            // the contents are not compared here.
            memset_impl(atStart.data() + slack, 0x33, n);
        }
    }
    GuardPageBuffer none(0);
    EXPECT_EQ(memset_impl(none.data(), 0, 0), none.data());
}

}  // namespace
}  // namespace ubxc::impl
