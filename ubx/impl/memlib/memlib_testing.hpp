// Test helpers of the memory library: processors that the probe is made to
// see, and byte patterns with their checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ubxc::impl::test {

// What a processor answers to CPUID leaf 1 (ECX), leaf 7 (EBX) and XGETBV 0.
struct CpuProfile {
    const char* name;
    std::uint32_t leaf1Ecx;
    std::uint32_t leaf7Ebx;
    std::uint64_t xcr0;
};

// Leaf 1 ECX bits.
constexpr std::uint32_t kSSE3 = 1u << 0, kPCLMUL = 1u << 1, kSSSE3 = 1u << 9, kSSE41 = 1u << 19,
                        kSSE42 = 1u << 20, kPOPCNT = 1u << 23, kAES = 1u << 25,
                        kOSXSAVE = 1u << 27, kAVX = 1u << 28;
// Leaf 7 EBX bit.
constexpr std::uint32_t kAVX2 = 1u << 5;

// One profile per code path, each runnable on any processor with AVX2.
extern const CpuProfile kSSE2Cpu;   // copy and move: SSE2 loops; bounded copy: basic path
extern const CpuProfile kSSE42Cpu;  // SSSE3 loops; basic path
extern const CpuProfile kAVXCpu;    // SSSE3 loops; vector path with the AVX loops
extern const CpuProfile kAVX2Cpu;   // SSSE3 loops; vector path with the AVX2 loops

// While alive, the probe sees `profile` and every dispatch table starts
// unselected; afterwards the processor itself and unselected tables again.
class ScopedCpu {
public:
    explicit ScopedCpu(const CpuProfile& profile);
    ~ScopedCpu();
    ScopedCpu(const ScopedCpu&) = delete;
    ScopedCpu& operator=(const ScopedCpu&) = delete;

    // Number of XGETBV and leaf-7 CPUID executions seen so far.
    int xgetbvCalls() const;
    int leaf7Calls() const;
};

void resetAllDispatch();

// Deterministic non-zero byte pattern.
void fillPattern(unsigned char* p, std::size_t n, unsigned seed);

// True when this processor can run every loop family the tests force.
bool processorRunsAllFamilies();

}  // namespace ubxc::impl::test
