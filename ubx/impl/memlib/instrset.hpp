// Processor probe: grades the processor into one instruction-set level and
// answers the feature questions that the routine selectors ask.
#pragma once

#include <cstdint>

namespace ubxc::impl {

// Instruction-set levels returned by cpuInstructionSet(); every level implies
// all lower ones. There is no level 7.
enum : int {
    InstrSet_SSE2 = 4,       // the 64-bit baseline, also when SSE3 is missing
    InstrSet_SSE3 = 5,
    InstrSet_SSSE3 = 6,
    InstrSet_SSE41 = 8,
    InstrSet_POPCNT = 9,
    InstrSet_SSE42 = 10,
    InstrSet_AVX = 11,       // AVX with the 256-bit register state enabled by the OS
    InstrSet_PCLMUL_AES = 12,
    InstrSet_AVX2 = 13,
};

// Where the probe gets its answers. The default reads the processor; tests
// install their own reader to stand for other processors.
struct CpuidReader {
    // Executes CPUID for (leaf, subleaf); regs receives EAX, EBX, ECX, EDX.
    void (*cpuid)(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t regs[4]);
    // Executes XGETBV for the extended control register `index`.
    std::uint64_t (*xgetbv)(std::uint32_t index);
};

// Installs `reader` for every later probe and selection; null restores the
// processor itself. The reader must outlive its installation. Meant for tests:
// the routines already selected keep their choice until they are reset.
void setCpuidReader(const CpuidReader* reader);

// The instruction-set level of the processor (through the installed reader).
// Keeps no state: each call executes CPUID again.
int cpuInstructionSet();

// CPUID leaf 1, ECX bit 9: the test of the copy and move selectors.
bool cpuHasSupplementalSSE3();

}  // namespace ubxc::impl
