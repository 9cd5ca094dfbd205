// Demo: the memory library: the processor level it found, the copy loops it
// bound, and the bounded string copy that returns a count and never pads.
#include <cstdio>
#include <cstring>

#include "DemoSection.hpp"
#include "ubx/impl/memlib/instrset.hpp"
#include "ubx/impl/memlib/memcpy.hpp"
#include "ubx/impl/memlib/strlen.hpp"
#include "ubx/impl/memlib/strncpy.hpp"

namespace {

using namespace ubxc::impl;

const char* loopsName(CopyLoops loops) {
    switch (loops) {
        case CopyLoops::SSE2: return "SSE2";
        case CopyLoops::SSSE3: return "SSSE3";
        case CopyLoops::Mixed: return "mixed";
        case CopyLoops::Unselected: break;
    }
    // Reached for Unselected and for a value outside the enumerators, so the caller gets a
    // printable text in either case.
    return "not yet bound";
}

void run() {
    std::printf("processor instruction-set level: %d (4 = SSE2 baseline ... 13 = AVX2)\n", cpuInstructionSet());
    // Comes before the two queries below, which could otherwise still answer Unselected.
    warmUpMemoryRoutines();
    std::printf("copy and move loops bound by the warm-up (256-byte set, copy and move): %s / %s\n",
                loopsName(memcpySelectedLoops()), loopsName(memmoveSelectedLoops()));

    char text[64] = "to be, or not to be";
    // Moves 19 characters and the terminator from bytes 0-19 to 4-23. The ranges share 16 bytes,
    // so a plain forward copy could overwrite source bytes not yet read. The first four stay,
    // which gives "to bto be, or not to be".
    memmove_impl(text + 4, text, std::strlen(text) + 1);
    std::printf("memmove over itself, 4 bytes up: \"%s\"\n", text);

    char dest[12];
    std::memset(dest, '#', sizeof dest);
    const std::size_t copied = strncpy_impl(dest, "keldor", sizeof dest);
    // Bytes 0-6 hold the text and its terminator, 7-11 the five '#' of the fill; %.5s is needed
    // because no terminator follows them.
    std::printf("strncpy_impl(\"keldor\", 12) copied %zu characters; the bytes after the terminator stay: \"%s\" + \"%.5s\"\n",
                copied, dest, dest + 7);
    std::printf("strncpy_impl(\"database\", 4) copies %zu bytes, no terminator\n",
                strncpy_impl(dest, "database", 4));
    std::printf("strnlen(\"database\", 3) = %zu, wcslen(L\"wide\") = %zu characters\n",
                ubxc::strnlen("database", 3), ubxc::wcslen(L"wide"));
}

keldor::demo::DemoSectionRegistration reg("Memory and string routines", &run, 105);

}  // namespace
