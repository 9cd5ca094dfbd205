// Processor probe through CPUID and XGETBV.
#include "ubx/impl/memlib/instrset.hpp"

#include <atomic>

#include <cpuid.h>

namespace ubxc::impl {

namespace {

// The order EAX, EBX, ECX, EDX is what callers index by: regs[2] is ECX, regs[1] is EBX.
void hardwareCpuid(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t regs[4]) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
}

std::uint64_t hardwareXgetbv(std::uint32_t index) {
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

const CpuidReader hardwareReader = {&hardwareCpuid, &hardwareXgetbv};

// Constant-initialised, so it is valid before any load-time constructor runs.
std::atomic<const CpuidReader*> installedReader{&hardwareReader};

// The acquire load pairs with the release store in setCpuidReader, so a thread that sees a new
// pointer also sees the reader's filled-in members.
const CpuidReader& reader() {
    return *installedReader.load(std::memory_order_acquire);
}

std::uint32_t leaf1Ecx() {
    std::uint32_t regs[4] = {0, 0, 0, 0};
    reader().cpuid(1, 0, regs);
    return regs[2];
}

constexpr bool bit(std::uint32_t word, int n) { return ((word >> n) & 1u) != 0; }

}  // namespace

void setCpuidReader(const CpuidReader* r) {
    installedReader.store(r != nullptr ? r : &hardwareReader, std::memory_order_release);
}

// Climbs feature by feature and stops at the first one missing, so that a level implies all lower
// ones: a processor with SSE4.2 but no POPCNT is graded InstrSet_SSE41.
int cpuInstructionSet() {
    const std::uint32_t ecx = leaf1Ecx();
    if (!bit(ecx, 0)) return InstrSet_SSE2;
    if (!bit(ecx, 9)) return InstrSet_SSE3;
    if (!bit(ecx, 19)) return InstrSet_SSSE3;
    if (!bit(ecx, 23)) return InstrSet_SSE41;
    if (!bit(ecx, 20)) return InstrSet_POPCNT;
    if (!bit(ecx, 28)) return InstrSet_SSE42;
    // XGETBV faults unless the OS announced XSAVE support (OSXSAVE, bit 27).
    if (!bit(ecx, 27)) return InstrSet_SSE42;
    // Bits 1 and 2 of XCR0 are the SSE and AVX register states; both must be enabled. A value of 3
    // masks to 2 and stays at InstrSet_SSE42.
    if ((reader().xgetbv(0) & 6) != 6) return InstrSet_SSE42;
    if (!bit(ecx, 1) || !bit(ecx, 25)) return InstrSet_AVX;
    std::uint32_t leaf7[4] = {0, 0, 0, 0};
    reader().cpuid(7, 0, leaf7);
    if (!bit(leaf7[1], 5)) return InstrSet_PCLMUL_AES;
    return InstrSet_AVX2;
}

// Tests its bit alone, without the SSE3 check that comes first in cpuInstructionSet.
bool cpuHasSupplementalSSE3() { return bit(leaf1Ecx(), 9); }

}  // namespace ubxc::impl
