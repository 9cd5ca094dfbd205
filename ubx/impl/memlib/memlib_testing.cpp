// Test helpers of the memory library.
#include "ubx/impl/memlib/memlib_testing.hpp"

#include "ubx/impl/memlib/instrset.hpp"
#include "ubx/impl/memlib/memcpy.hpp"
#include "ubx/impl/memlib/strncpy.hpp"

namespace ubxc::impl::test {

// Stands in for the processor so that tests can steer the probe and the dispatch tables. ScopedCpu
// points the fake reader at a profile, zeroes the counters and clears the tables; the next probe
// then reads that profile. This state is global, so only one ScopedCpu may live at a time, and its
// profile must outlive it.
const CpuProfile kSSE2Cpu = {"sse2", 0, 0, 0};
const CpuProfile kSSE42Cpu = {"sse42", kSSE3 | kSSSE3 | kSSE41 | kPOPCNT | kSSE42, 0, 0};
const CpuProfile kAVXCpu = {
    "avx", kSSE3 | kSSSE3 | kSSE41 | kPOPCNT | kSSE42 | kAVX | kOSXSAVE | kPCLMUL | kAES, 0, 7};
const CpuProfile kAVX2Cpu = {
    "avx2", kSSE3 | kSSSE3 | kSSE41 | kPOPCNT | kSSE42 | kAVX | kOSXSAVE | kPCLMUL | kAES, kAVX2, 7};

namespace {

const CpuProfile* current = nullptr;
int xgetbvCount = 0;
int leaf7Count = 0;

void fakeCpuid(std::uint32_t leaf, std::uint32_t, std::uint32_t regs[4]) {
    // Leaves and registers that a profile does not describe read as zero, meaning no feature.
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 1) regs[2] = current->leaf1Ecx;
    if (leaf == 7) {
        ++leaf7Count;
        regs[1] = current->leaf7Ebx;
    }
}

std::uint64_t fakeXgetbv(std::uint32_t) {
    ++xgetbvCount;
    return current->xcr0;
}

const CpuidReader fakeReader = {&fakeCpuid, &fakeXgetbv};

}  // namespace

void resetAllDispatch() {
    resetCopyDispatch();
    resetStrncpyDispatch();
}

ScopedCpu::ScopedCpu(const CpuProfile& profile) {
    current = &profile;
    xgetbvCount = 0;
    leaf7Count = 0;
    setCpuidReader(&fakeReader);
    resetAllDispatch();
}

ScopedCpu::~ScopedCpu() {
    // The fake reader goes first, since it dereferences current.
    setCpuidReader(nullptr);
    resetAllDispatch();
    current = nullptr;
}

int ScopedCpu::xgetbvCalls() const { return xgetbvCount; }
int ScopedCpu::leaf7Calls() const { return leaf7Count; }

void fillPattern(unsigned char* p, std::size_t n, unsigned seed) {
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        const unsigned char b = static_cast<unsigned char>(x >> 24);
        // Zero bytes are replaced, so the pattern never contains a string terminator.
        p[i] = b == 0 ? 0x5A : b;
    }
}

bool processorRunsAllFamilies() { return cpuInstructionSet() >= InstrSet_AVX2; }

}  // namespace ubxc::impl::test
