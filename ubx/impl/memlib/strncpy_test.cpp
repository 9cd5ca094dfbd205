// Bounded string copy on its basic path and both vector loop families,
// against strnlen followed by memcpy (the standard strncpy pads, this does not).
#include "ubx/impl/memlib/strncpy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

std::size_t (*volatile const libcStrnlen)(const char*, std::size_t) = &::strnlen;

std::size_t oracle(char* dest, const char* src, std::size_t n) {
    const std::size_t length = libcStrnlen(src, n);
    std::memcpy(dest, src, length < n ? length + 1 : n);
    return length;
}

struct Path {
    const char* name;
    const CpuProfile* cpu;
    StrncpyPath path;
    int level;  // what the processor must have to run it
};

class StrncpyTest : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (cpuInstructionSet() < GetParam().level) GTEST_SKIP() << "this processor cannot run it";
        m_cpu.emplace(*GetParam().cpu);
    }
    void TearDown() override {
        if (m_cpu) {
            const StrncpyPath path = strncpySelectedPath();
            EXPECT_TRUE(path == StrncpyPath::Unselected || path == GetParam().path);
            m_cpu.reset();
        }
    }
    std::optional<ScopedCpu> m_cpu;
};

// Copies with strncpy_impl and with the oracle into equal buffers and
// compares results and whole buffers.
void check(const char* src, std::size_t n, std::size_t da, const char* what) {
    alignas(64) static char got[64 + 512], want[sizeof got];
    std::memset(got, '#', sizeof got);
    std::memset(want, '#', sizeof want);
    const std::size_t r = strncpy_impl(got + 32 + da, src, n);
    const std::size_t w = oracle(want + 32 + da, src, n);
    ASSERT_EQ(r, w) << what << " n=" << n << " dest+" << da;
    ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << what << " n=" << n << " dest+" << da;
}

TEST_P(StrncpyTest, EveryMisalignmentOfSourceAndDestination) {
    alignas(64) char src[32 + 300 + 64];
    for (const std::size_t length : {0u, 5u, 15u, 31u, 32u, 63u, 96u, 97u, 130u, 200u}) {
        for (std::size_t sa = 0; sa < 32; ++sa) {
            fillPattern(reinterpret_cast<unsigned char*>(src), sizeof src, static_cast<unsigned>(length + sa));
            src[sa + length] = '\0';
            for (std::size_t da = 0; da < 32; ++da) {
                for (const std::size_t n : {0u, 1u, 10u, 31u, 64u, 96u, 97u, 100u, 129u, 160u, 250u}) {
                    check(src + sa, n, da, "grid");
                }
            }
        }
    }
}

TEST_P(StrncpyTest, EveryLengthAgainstEveryBound) {
    alignas(64) char src[32 + 300 + 64];
    const std::size_t offsets[][2] = {{0, 0}, {3, 29}, {17, 5}, {31, 16}};
    for (const auto& o : offsets) {
        for (std::size_t length = 0; length <= 200; ++length) {
            fillPattern(reinterpret_cast<unsigned char*>(src), sizeof src, static_cast<unsigned>(length));
            src[o[0] + length] = '\0';
            for (std::size_t n = 0; n <= 210; ++n) check(src + o[0], n, o[1], "lengths");
        }
    }
}

TEST_P(StrncpyTest, Examples) {
    char dest[16];
    std::memset(dest, '#', sizeof dest);
    EXPECT_EQ(strncpy_impl(dest, "hello", 0), 0u);
    EXPECT_EQ(std::string(dest, 16), std::string(16, '#'));
    EXPECT_EQ(strncpy_impl(dest, "hello", 10), 5u);
    EXPECT_EQ(std::string(dest, 16), std::string("hello\0####", 10) + std::string(6, '#'));
    std::memset(dest, '#', sizeof dest);
    EXPECT_EQ(strncpy_impl(dest, "0123456789", 5), 5u);
    EXPECT_EQ(std::string(dest, 16), "01234" + std::string(11, '#'));
}

// Terminators in the last bytes before an unreadable page, at every source
// misalignment, copied short and long.
TEST_P(StrncpyTest, TerminatorNearAnUnreadablePage) {
    GuardPageBuffer page(8192, GuardPageBuffer::Guard::After);
    char* end = reinterpret_cast<char*>(page.end());
    for (std::size_t gap = 0; gap <= 40; ++gap) {
        for (std::size_t length = 20; length < 20 + 32 + 100; ++length) {
            if (length >= 52 && length < 120) continue;  // short strings and long ones, every misalignment each
            fillPattern(page.data(), page.size(), static_cast<unsigned>(gap));
            char* term = end - 1 - gap;
            *term = '\0';
            const char* s = term - length;
            for (const std::size_t n : {50u, 97u, 200u, 1000u}) {
                for (const std::size_t da : {0u, 7u, 31u}) check(s, n, da, "guard");
            }
        }
    }
}

// Without a terminator, no path reads beyond the n-th byte's page; and no
// destination byte at or after dest + n is written.
TEST_P(StrncpyTest, BoundEndsAtAnUnreadablePage) {
    GuardPageBuffer srcPage(8192, GuardPageBuffer::Guard::After);
    GuardPageBuffer dstPage(8192, GuardPageBuffer::Guard::After);
    fillPattern(srcPage.data(), srcPage.size(), 1);
    for (std::size_t n = 0; n <= 400; ++n) {
        char* d = reinterpret_cast<char*>(dstPage.end()) - n;
        {
            const char* s = reinterpret_cast<const char*>(srcPage.end()) - n;
            ASSERT_EQ(strncpy_impl(d, s, n), n);
            ASSERT_EQ(std::memcmp(d, s, n), 0);
        }
        // A terminated source much longer than n.
        srcPage.data()[5000] = 0;
        const char* s = reinterpret_cast<const char*>(srcPage.data()) + 100 + (n % 32);
        ASSERT_EQ(strncpy_impl(d, s, n), n);
        ASSERT_EQ(std::memcmp(d, s, n), 0);
    }
}

// Strings that cross a page boundary inside readable memory, with the
// terminator before, at and after the boundary.
TEST_P(StrncpyTest, StringsAcrossAPageBoundary) {
    GuardPageBuffer pages(3 * 4096, GuardPageBuffer::Guard::After);
    char* boundary = reinterpret_cast<char*>(pages.data()) + 4096;
    for (std::size_t before = 1; before <= 100; ++before) {
        for (const long past : {-2L, -1L, 0L, 1L, 31L, 40L, 300L}) {
            if (static_cast<long>(before) + past < 0) continue;
            fillPattern(pages.data(), pages.size(), static_cast<unsigned>(before));
            boundary[past] = '\0';
            for (const std::size_t n : {50u, 97u, 200u, 1000u}) {
                for (const std::size_t da : {0u, 13u}) check(boundary - before, n, da, "boundary");
            }
        }
    }
}

TEST_P(StrncpyTest, PowerOfTwoLadderTo64MiB) {
    constexpr std::size_t kMax = std::size_t{64} << 20;
    std::vector<char> text(kMax + 64, 't'), dest(kMax + 64);
    for (std::size_t size = 64; size <= kMax; size *= 2) {
        for (const std::size_t sa : {0u, 7u, 19u}) {
            char* s = text.data() + sa;
            s[size] = '\0';
            char* d = dest.data() + 3;
            // Bound before, at and after the terminator.
            for (const std::size_t n : {size - 1, size, size + 1}) {
                d[n] = '#';
                ASSERT_EQ(strncpy_impl(d, s, n), std::min(size, n)) << "size=" << size << " n=" << n;
                ASSERT_EQ(std::memcmp(d, s, std::min(size + 1, n)), 0) << "size=" << size << " n=" << n;
                ASSERT_EQ(d[n], '#');  // nothing at or after dest + n, and no padding
            }
            s[size] = 't';
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, StrncpyTest,
                         ::testing::Values(Path{"Basic", &kSSE42Cpu, StrncpyPath::Basic, 0},
                                           Path{"AVX", &kAVXCpu, StrncpyPath::Vector, InstrSet_AVX},
                                           Path{"AVX2", &kAVX2Cpu, StrncpyPath::Vector, InstrSet_AVX2}),
                         [](const ::testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

// Both loop families under the same calls give the same bytes: checked above
// against one oracle; here the family actually bound is confirmed.
TEST(StrncpyLoopsBound, TheForcedFamilyRunsTheLongCopy) {
    if (cpuInstructionSet() < InstrSet_AVX2) GTEST_SKIP() << "this processor lacks AVX2";
    for (const auto& [cpu, loops] : {std::pair{&kAVXCpu, StrncpyLoops::AVX}, std::pair{&kAVX2Cpu, StrncpyLoops::AVX2}}) {
        ScopedCpu scoped(*cpu);
        char src[300], dst[300];
        std::memset(src, 'q', sizeof src);
        src[250] = '\0';
        EXPECT_EQ(strncpy_impl(dst, src + 1, 299), 249u);
        EXPECT_EQ(strncpySelectedLoops(), loops);
    }
}

}  // namespace
}  // namespace ubxc::impl
