// Block copy and move against the C library, on both loop families.
#include "ubx/impl/memlib/memcpy.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "tests/support/GuardPageBuffer.hpp"
#include "ubx/impl/memlib/instrset.hpp"
#include "ubx/impl/memlib/memlib_testing.hpp"

namespace ubxc::impl {
namespace {

using namespace test;
using keldor::test::GuardPageBuffer;

// The C library's routines, called through pointers the compiler cannot see through.
void* (*volatile const libcMemcpy)(void*, const void*, std::size_t) = &std::memcpy;
// Also the reference for overlapping ranges, where std::memcpy has no defined result.
void* (*volatile const libcMemmove)(void*, const void*, std::size_t) = &std::memmove;

using CopyFn = void* (*)(void*, const void*, std::size_t) noexcept;

// Pairs a faked processor with the loop family that its first long copy or move must bind.
struct Family {
    const CpuProfile* cpu;
    CopyLoops loops;
};

// Runs each test body with one loop family forced through a faked processor. SetUp installs the
// fake, the first long call in the body binds the tables, and TearDown checks what was bound
// before it removes the fake.
class CopyTest : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        // Must come before the fake is installed, because afterwards the probe would answer for
        // the profile and not for the processor that has to execute the loops.
        if (GetParam().loops == CopyLoops::SSSE3 && !cpuHasSupplementalSSE3())
            GTEST_SKIP() << "this processor lacks SSSE3";
        m_cpu.emplace(*GetParam().cpu);
    }
    // Also runs after a skipped SetUp, when m_cpu is still empty and there is nothing to check.
    void TearDown() override {
        if (m_cpu) {
            // Every long copy or move of the test ran on the family it was meant for.
            for (const CopyLoops loops : {memcpySelectedLoops(), memmoveSelectedLoops()})
                EXPECT_TRUE(loops == CopyLoops::Unselected || loops == GetParam().loops);
            // Destroying the ScopedCpu puts the tables back to unselected, so the check above has
            // to come first.
            m_cpu.reset();
        }
    }
    // Optional because the fake must begin in SetUp and end in TearDown, not live as long as the
    // fixture object.
    std::optional<ScopedCpu> m_cpu;
};

// Copies n bytes between every source and destination misalignment with fn
// and with the C library, and compares the whole destination buffers.
void checkAllMisalignments(CopyFn fn, std::size_t n) {
    // Sized for n up to 300: the source needs 15 + 300 bytes, and the destinations 16 + 15 + 300,
    // which leaves at least 33 filler bytes behind the copy. Raise these sizes before passing a
    // larger n.
    static unsigned char src[300 + 32];
    alignas(64) static unsigned char got[300 + 64];
    alignas(64) static unsigned char want[300 + 64];
    fillPattern(src, sizeof src, 7);
    for (std::size_t sa = 0; sa < 16; ++sa) {
        for (std::size_t da = 0; da < 16; ++da) {
            std::memset(got, 0xEE, sizeof got);
            std::memset(want, 0xEE, sizeof want);
            // The buffers are 64-byte aligned, so da is the exact misalignment; the 16 bytes in
            // front stay filler and reveal a write before the start.
            unsigned char* d = got + 16 + da;
            ASSERT_EQ(fn(d, src + sa, n), d) << "n=" << n;
            libcMemcpy(want + 16 + da, src + sa, n);
            ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "n=" << n << " src+" << sa << " dest+" << da;
        }
    }
}

TEST_P(CopyTest, EverySizeTo300AtEveryMisalignment) {
    for (std::size_t n = 0; n <= 300; ++n) {
        checkAllMisalignments(&memcpy_impl, n);
        // Ranges this far apart pass memmove_impl's distance test, so it hands them to
        // memcpy_impl; its downward loops are covered by the overlap tests.
        checkAllMisalignments(&memmove_impl, n);  // disjoint ranges
    }
}

TEST_P(CopyTest, PowerOfTwoLadderTo64MiB) {
    constexpr std::size_t kMax = std::size_t{64} << 20;
    std::vector<unsigned char> src(kMax + 32), dst(kMax + 64);
    fillPattern(src.data(), src.size(), 3);
    struct Offsets { std::size_t s, d; };
    const Offsets offsets[] = {{0, 0}, {1, 0}, {0, 9}, {7, 13}, {15, 15}, {12, 4}, {8, 0}, {4, 12}};
    for (std::size_t n = 1; n <= kMax; n *= 2) {
        // Each power is tried with both neighbours, to hit the sizes where a loop count changes; n
        // = 1 also gives the empty copy.
        for (const std::size_t m : {n - 1, n, n + 1}) {
            for (const Offsets& o : offsets) {
                // From 1 MiB up, three pairs remain: {0, 0}, {8, 0} and {7, 13}.
                if (m >= (1u << 20) && (o.s % 8 != 0 || o.d != 0) && o.s != 7) continue;  // keep the big sizes quick
                unsigned char* d = dst.data() + 16 + o.d;
                // Marker bytes on both sides of the target; the 16 bytes skipped at the front of
                // dst keep d[-1] inside the vector.
                d[-1] = 0xA1;
                d[m] = 0xA2;
                for (CopyFn fn : {static_cast<CopyFn>(&memcpy_impl), static_cast<CopyFn>(&memmove_impl)}) {
                    // The source pattern has no zero byte, so a byte that the copy misses shows up
                    // as a difference.
                    std::memset(d, 0, m);
                    ASSERT_EQ(fn(d, src.data() + o.s, m), d);
                    ASSERT_EQ(std::memcmp(d, src.data() + o.s, m), 0) << "n=" << m << " src+" << o.s << " dest+" << o.d;
                    ASSERT_EQ(d[-1], 0xA1);
                    ASSERT_EQ(d[m], 0xA2);
                }
            }
        }
    }
}

TEST_P(CopyTest, MoveOverlappingInBothDirections) {
    // A positive shift smaller than n takes the downward path, and so does 0; the others go to
    // memcpy_impl. With n = 64, a shift of 63 runs downward and one of 64 is already disjoint.
    const long shifts[] = {0, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 7, -7, 8, -8, 9, -9, 12, -12, 15, -15,
                           16, -16, 17, -17, 31, -31, 32, -32, 33, -33, 63, -63, 64, -64, 65, -65, 100, -100};
    // Must exceed the largest shift, 100, so that moves in both directions stay inside the
    // buffers.
    constexpr std::size_t kPad = 128;
    unsigned char original[kPad + 16 + 300 + kPad], got[sizeof original], want[sizeof original];
    fillPattern(original, sizeof original, 11);
    for (std::size_t n = 0; n <= 300; ++n) {
        for (std::size_t a = 0; a < 16; ++a) {
            for (const long shift : shifts) {
                // The previous move changed both buffers, so each case starts again from the same
                // bytes.
                std::memcpy(got, original, sizeof got);
                std::memcpy(want, original, sizeof want);
                unsigned char* s = got + kPad + a;
                ASSERT_EQ(memmove_impl(s + shift, s, n), s + shift);
                libcMemmove(want + kPad + a + shift, want + kPad + a, n);
                ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "n=" << n << " shift=" << shift << " align=" << a;
            }
        }
    }
}

TEST_P(CopyTest, LongMovesOverlapping) {
    for (const std::size_t n : {1000u, 4096u, 5000u, 70000u}) {
        std::vector<unsigned char> original(n + 512), got(n + 512), want(n + 512);
        fillPattern(original.data(), original.size(), static_cast<unsigned>(n));
        for (const long shift : {0L, 1L, -1L, 3L, -3L, 16L, -16L, 33L, -33L, 200L, -200L}) {
            for (std::size_t a = 0; a < 16; ++a) {
                got = original;
                want = original;
                // Starting at 220 leaves room for the lowest shift, -200, and the 512 spare bytes
                // cover the far end: 220 + 15 + 200 = 435.
                ASSERT_EQ(memmove_impl(got.data() + 220 + a + shift, got.data() + 220 + a, n), got.data() + 220 + a + shift);
                libcMemmove(want.data() + 220 + a + shift, want.data() + 220 + a, n);
                ASSERT_EQ(got, want) << "n=" << n << " shift=" << shift << " align=" << a;
            }
        }
    }
}

// memmove_impl relies on this property when dest lies below src. Distances from 1 to 40 include
// those shorter than a 16-byte block, where a store overwrites source bytes that an upward copy
// must already have read.
TEST_P(CopyTest, CopyWithDestBelowOverlappingSourceRunsUpward) {
    for (const std::size_t n : {64u, 65u, 100u, 255u, 1000u, 4099u}) {
        for (std::size_t back = 1; back <= 40; ++back) {
            std::vector<unsigned char> got(n + 64), want(n + 64);
            fillPattern(got.data(), got.size(), static_cast<unsigned>(back));
            want = got;
            ASSERT_EQ(memcpy_impl(got.data() + 50 - back, got.data() + 50, n), got.data() + 50 - back);
            libcMemmove(want.data() + 50 - back, want.data() + 50, n);
            ASSERT_EQ(got, want) << "n=" << n << " dest=src-" << back;
        }
    }
}

// The range may hold at most 8192 bytes, the size of the guard-page buffers. An empty range
// passes.
bool allBytesAre(const unsigned char* from, const unsigned char* to, unsigned char value) {
    static const std::vector<unsigned char> expected(8192, value);
    return std::memcmp(from, expected.data(), static_cast<std::size_t>(to - from)) == 0;
}

// Ranges that touch an unreadable page: no fault, and only the target changes.
TEST_P(CopyTest, RangesAgainstGuardPages) {
    GuardPageBuffer srcEnd(8192, GuardPageBuffer::Guard::After);
    GuardPageBuffer srcStart(8192, GuardPageBuffer::Guard::Before);
    GuardPageBuffer dstEnd(8192, GuardPageBuffer::Guard::After);
    GuardPageBuffer dstStart(8192, GuardPageBuffer::Guard::Before);
    fillPattern(srcEnd.data(), srcEnd.size(), 5);
    fillPattern(srcStart.data(), srcStart.size(), 6);
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 300; ++n) sizes.push_back(n);
    for (const std::size_t n : {1000u, 4095u, 4096u, 4097u, 8000u}) sizes.push_back(n);
    for (const std::size_t n : sizes) {
        for (std::size_t slack = 0; slack < 16; ++slack) {
            for (const std::size_t dslack : {0u, 1u, 8u, 15u}) {
                if (n + slack > 8192 || n + dslack > 8192) continue;
                // Source ends at the guard page, destination too.
                const unsigned char* s = srcEnd.end() - n - slack;
                unsigned char* d = dstEnd.end() - n - dslack;
                std::memset(dstEnd.data(), 0xEE, dstEnd.size());
                ASSERT_EQ(memcpy_impl(d, s, n), d);
                ASSERT_EQ(std::memcmp(d, s, n), 0) << "n=" << n << " slack=" << slack;
                ASSERT_TRUE(allBytesAre(dstEnd.data(), d, 0xEE)) << "wrote before, n=" << n;
                ASSERT_TRUE(allBytesAre(d + n, dstEnd.end(), 0xEE)) << "wrote after, n=" << n;
                // Source starts at the guard page, destination too.
                s = srcStart.data() + slack;
                d = dstStart.data() + dslack;
                ASSERT_EQ(memmove_impl(d, s, n), d);
                ASSERT_EQ(std::memcmp(d, s, n), 0) << "n=" << n << " slack=" << slack;
                // Overlapping downward move inside a buffer that starts and ends at guard pages.
                if (n + slack + dslack <= 8192 && n > 0) {
                    unsigned char* base = dstStart.data();
                    // The move above left a copy in this buffer, so it gets a fresh pattern, and
                    // the expected result is computed from a snapshot of it before memmove_impl
                    // runs.
                    fillPattern(base, dstStart.size(), static_cast<unsigned>(n));
                    std::vector<unsigned char> want(base, base + dstStart.size());
                    libcMemmove(want.data() + slack + dslack, want.data() + slack, n);
                    // The ranges lie dslack bytes apart, so the downward path runs when n is
                    // larger than dslack; with dslack 15 and n = 8 they are disjoint and
                    // memcpy_impl does the work.
                    memmove_impl(base + slack + dslack, base + slack, n);
                    ASSERT_EQ(std::memcmp(base, want.data(), want.size()), 0) << "n=" << n;
                }
            }
        }
    }
}

TEST_P(CopyTest, ZeroBytesTouchNothing) {
    // Null and unreadable addresses are never dereferenced for n = 0.
    GuardPageBuffer none(0);
    EXPECT_EQ(memcpy_impl(none.data(), none.data(), 0), none.data());
    // For n = 0 any distance passes the test for an upward copy, so both moves end in memcpy_impl
    // with no piece to copy.
    EXPECT_EQ(memmove_impl(none.data(), none.data() + 5, 0), none.data());
    EXPECT_EQ(memmove_impl(none.data() + 5, none.data(), 0), none.data() + 5);
}

// Runs every CopyTest body twice, once per family. The names returned below become part of the
// test names and so must differ.
INSTANTIATE_TEST_SUITE_P(Families, CopyTest,
                         ::testing::Values(Family{&kSSE2Cpu, CopyLoops::SSE2}, Family{&kSSE42Cpu, CopyLoops::SSSE3}),
                         [](const ::testing::TestParamInfo<Family>& info) {
                             return info.param.loops == CopyLoops::SSE2 ? "SSE2" : "SSSE3";
                         });

}  // namespace
}  // namespace ubxc::impl
