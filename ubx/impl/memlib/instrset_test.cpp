// Processor probe and the selection of every dispatch table.
#include "ubx/impl/memlib/instrset.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "ubx/impl/memlib/memcpy.hpp"
#include "ubx/impl/memlib/memlib_testing.hpp"
#include "ubx/impl/memlib/strlen.hpp"
#include "ubx/impl/memlib/strncpy.hpp"

namespace ubxc::impl {
namespace {

using namespace test;

// Checks how the processor probe grades CPUID answers and which loops the dispatch tables then
// bind. Table rows pair a faked processor with its expected result, and one ScopedCpu per row
// installs that processor and resets the tables, so no row depends on the one before. The level
// tests only ask the probe, whereas the dispatch tests make real copies of chosen sizes or warm up
// the routines and then read the tables. Two tests run without a fake and take their expectation
// from the real processor.
struct LevelCase {
    CpuProfile cpu;
    int level;
    bool xgetbvRun;
    bool leaf7Run;
};

// The full set for level 10. The AVX rows build on it, so their result depends only on what they
// add and on XCR0 and leaf 7.
constexpr std::uint32_t kUpToSSE42 = kSSE3 | kSSSE3 | kSSE41 | kPOPCNT | kSSE42;

// A later feature never makes up for a missing earlier one: SSSE3 and SSE4.1 without SSE3 still
// give 4. XGETBV may run only when OSXSAVE and AVX are both reported, since it faults where the OS
// has not enabled it, and leaf 7 is read only once PCLMULQDQ and AES are present too. XCR0 must
// have the SSE and the YMM bit together, so 3 and 5 both stop at level 10.
TEST(CpuInstructionSet, GradesEachProcessorByTheFirstMissingFeature) {
    const LevelCase cases[] = {
        {{"nothing beyond SSE2", 0, 0, 0}, 4, false, false},
        {{"SSSE3 without SSE3", kSSSE3 | kSSE41, 0, 0}, 4, false, false},
        {{"SSE3", kSSE3, 0, 0}, 5, false, false},
        {{"SSE3 and SSE4.1 without SSSE3", kSSE3 | kSSE41 | kPOPCNT, 0, 0}, 5, false, false},
        {{"SSSE3", kSSE3 | kSSSE3, 0, 0}, 6, false, false},
        {{"SSE4.1", kSSE3 | kSSSE3 | kSSE41, 0, 0}, 8, false, false},
        {{"POPCNT", kSSE3 | kSSSE3 | kSSE41 | kPOPCNT, 0, 0}, 9, false, false},
        {{"SSE4.2", kUpToSSE42, 0, 0}, 10, false, false},
        {{"AVX without OSXSAVE", kUpToSSE42 | kAVX | kPCLMUL | kAES, kAVX2, 7}, 10, false, false},
        {{"AVX, OS keeps no YMM state", kUpToSSE42 | kAVX | kOSXSAVE | kPCLMUL | kAES, kAVX2, 3},
         10, true, false},
        {{"AVX, OS keeps no SSE state", kUpToSSE42 | kAVX | kOSXSAVE | kPCLMUL | kAES, kAVX2, 5},
         10, true, false},
        {{"OSXSAVE without AVX", kUpToSSE42 | kOSXSAVE | kPCLMUL | kAES, kAVX2, 7}, 10, false, false},
        {{"AVX", kUpToSSE42 | kAVX | kOSXSAVE, 0, 7}, 11, true, false},
        {{"AVX and AVX2 without AES", kUpToSSE42 | kAVX | kOSXSAVE | kPCLMUL, kAVX2, 7}, 11, true, false},
        {{"AVX and AES without PCLMULQDQ", kUpToSSE42 | kAVX | kOSXSAVE | kAES, kAVX2, 7}, 11, true, false},
        {{"PCLMULQDQ and AES", kUpToSSE42 | kAVX | kOSXSAVE | kPCLMUL | kAES, 0, 7}, 12, true, true},
        {kAVX2Cpu, 13, true, true},
    };
    for (const LevelCase& c : cases) {
        ScopedCpu cpu(c.cpu);
        EXPECT_EQ(cpuInstructionSet(), c.level) << c.cpu.name;
        // The ScopedCpu constructor zeroed both counters, so they cover the probe of this row
        // alone.
        EXPECT_EQ(cpu.xgetbvCalls() != 0, c.xgetbvRun) << c.cpu.name;
        EXPECT_EQ(cpu.leaf7Calls() != 0, c.leaf7Run) << c.cpu.name;
    }
}

TEST(CpuInstructionSet, NeverSevenNorBelowFourForAnyLeaf1Word) {
    for (std::uint32_t bits = 0; bits < (1u << 10); ++bits) {
        // Spread ten bits over the features that the probe tests.
        const std::uint32_t map[10] = {kSSE3, kPCLMUL, kSSSE3, kSSE41, kSSE42, kPOPCNT, kAES, kOSXSAVE, kAVX, 0};
        std::uint32_t ecx = 0;
        // Bit 9 is left out because AVX2 belongs to leaf 7, not to this word. For example, bits =
        // 0x201 reports SSE3 here and AVX2 in EBX, which grades as 5.
        for (int i = 0; i < 9; ++i) if ((bits >> i) & 1) ecx |= map[i];
        const CpuProfile profile = {"mixed", ecx, (bits >> 9) != 0 ? kAVX2 : 0, 7};
        ScopedCpu cpu(profile);
        const int level = cpuInstructionSet();
        EXPECT_GE(level, 4);
        EXPECT_LE(level, 13);
        EXPECT_NE(level, 7);
    }
}

// The level this processor should get, from the compiler's own detection.
int expectedHardwareLevel() {
    __builtin_cpu_init();
    // The first missing feature decides, so the order must match the probe's. A processor without
    // POPCNT and SSE4.2 gives 8, but would give 9 if SSE4.2 were asked first.
    if (!__builtin_cpu_supports("sse3")) return 4;
    if (!__builtin_cpu_supports("ssse3")) return 5;
    if (!__builtin_cpu_supports("sse4.1")) return 6;
    if (!__builtin_cpu_supports("popcnt")) return 8;
    if (!__builtin_cpu_supports("sse4.2")) return 9;
    if (!__builtin_cpu_supports("avx")) return 10;
    if (!__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("aes")) return 11;
    if (!__builtin_cpu_supports("avx2")) return 12;
    return 13;
}

TEST(CpuInstructionSet, ThisProcessorMatchesTheCompilersDetection) {
    EXPECT_EQ(cpuInstructionSet(), expectedHardwareLevel());
    EXPECT_EQ(cpuInstructionSet(), cpuInstructionSet());
    // The builtin returns a nonzero int for a present feature, not necessarily 1, so it is reduced
    // to a bool before the comparison.
    EXPECT_EQ(cpuHasSupplementalSSE3(), __builtin_cpu_supports("ssse3") != 0);
}

// The last field is the state after a long bounded copy; on the basic path it stays Unselected.
struct SelectionCase {
    const CpuProfile* cpu;
    CopyLoops copy;
    StrncpyPath path;
    StrncpyLoops loops;
};

TEST(Dispatch, EachProcessorLevelSelectsItsPath) {
    const SelectionCase cases[] = {
        {&kSSE2Cpu, CopyLoops::SSE2, StrncpyPath::Basic, StrncpyLoops::Unselected},
        {&kSSE42Cpu, CopyLoops::SSSE3, StrncpyPath::Basic, StrncpyLoops::Unselected},
        {&kAVXCpu, CopyLoops::SSSE3, StrncpyPath::Vector, StrncpyLoops::AVX},
        {&kAVX2Cpu, CopyLoops::SSSE3, StrncpyPath::Vector, StrncpyLoops::AVX2},
    };
    // The profiles only steer the choice while the chosen loops really execute, so the processor
    // must have AVX2. Ask before a ScopedCpu exists, or the answer describes the fake.
    if (!processorRunsAllFamilies()) GTEST_SKIP() << "this processor lacks AVX2";
    for (const SelectionCase& c : cases) {
        ScopedCpu cpu(*c.cpu);
        EXPECT_EQ(memcpySelectedLoops(), CopyLoops::Unselected);
        EXPECT_EQ(memmoveSelectedLoops(), CopyLoops::Unselected);
        EXPECT_EQ(strncpySelectedPath(), StrncpyPath::Unselected);

        // Short calls never reach the tables.
        unsigned char src[300], dst[300];
        fillPattern(src, sizeof src, 1);
        // 63 bytes is the longest size that both routines finish without a table; from 64 on they
        // jump through one.
        memcpy_impl(dst, src, 63);
        memmove_impl(dst, dst + 1, 63);
        EXPECT_EQ(memcpySelectedLoops(), CopyLoops::Unselected) << c.cpu->name;
        EXPECT_EQ(memmoveSelectedLoops(), CopyLoops::Unselected) << c.cpu->name;

        // The first long call selects the whole table and still gives its result.
        EXPECT_EQ(memcpy_impl(dst + 1, src + 3, 200), dst + 1);
        EXPECT_EQ(std::memcmp(dst + 1, src + 3, 200), 0) << c.cpu->name;
        EXPECT_EQ(memcpySelectedLoops(), c.copy) << c.cpu->name;
        // Copy and move own separate tables, so a copy must leave this one alone.
        EXPECT_EQ(memmoveSelectedLoops(), CopyLoops::Unselected) << c.cpu->name;
        // Makes dst equal to src again, so that src holds the expected result of the move. Moving
        // up by 5 within 200 bytes overlaps and needs the downward loops; a disjoint or downward
        // move would go to memcpy_impl and leave the move table unselected.
        std::memcpy(dst, src, sizeof dst);
        EXPECT_EQ(memmove_impl(dst + 5, dst, 200), dst + 5);
        EXPECT_EQ(std::memcmp(dst + 5, src, 200), 0) << c.cpu->name;
        EXPECT_EQ(memmoveSelectedLoops(), c.copy) << c.cpu->name;

        // The bounded copy selects its path on its first call, and its loop
        // family on its first long copy.
        char text[200], out[200];
        std::memset(text, 'x', sizeof text);
        text[150] = '\0';
        EXPECT_EQ(strncpy_impl(out, text, 50), 50u);
        EXPECT_EQ(strncpySelectedPath(), c.path) << c.cpu->name;
        EXPECT_EQ(strncpySelectedLoops(), StrncpyLoops::Unselected) << c.cpu->name;
        // The terminator at 150 lies 143 bytes past text + 7, so the result is 143 and not the
        // limit of 190. Comparing 144 bytes takes in the terminator.
        EXPECT_EQ(strncpy_impl(out, text + 7, 190), 143u);
        EXPECT_EQ(std::memcmp(out, text + 7, 144), 0) << c.cpu->name;
        EXPECT_EQ(strncpySelectedLoops(), c.loops) << c.cpu->name;
    }
}

// Uses the real processor, so the tables are reset by hand and the expected family comes from the
// probe.
TEST(Dispatch, WarmUpBindsTheCopyAndMoveTables) {
    resetAllDispatch();
    warmUpMemoryRoutines();
    const CopyLoops expected = cpuHasSupplementalSSE3() ? CopyLoops::SSSE3 : CopyLoops::SSE2;
    EXPECT_EQ(memcpySelectedLoops(), expected);
    EXPECT_EQ(memmoveSelectedLoops(), expected);
    EXPECT_EQ(strncpySelectedPath(), StrncpyPath::Unselected);
}

}  // namespace
}  // namespace ubxc::impl
