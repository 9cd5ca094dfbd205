// Demo: the C runtime's UTF-16 library: formatted output into UTF-16
// buffers, conversion to UTF-8, Unicode 3.1 case mapping and bounded copies.
#include <cstdio>
#include <string>

#include "DemoSection.hpp"
#include "crt/i18n/qevu16/nlsui.h"
#include "crt/i18n/qevu16/u16_cty.h"
#include "crt/i18n/qevu16/u16_prnt.h"

namespace {

// Relies on CHAR_T being a 16-bit unit like char16_t; only the pointer type changes, nothing is
// copied.
const CHAR_T* u16(const char16_t* s) { return reinterpret_cast<const CHAR_T*>(s); }

std::string utf8(const CHAR_T* s) {
    // Large enough for the 80-unit line below: 79 units of at most 3 bytes each, plus the
    // terminator, make 238.
    char out[256];
    U2sToUtf8s(out, s, sizeof out);
    return out;
}

void run() {
    CHAR_T line[80];
    // 0x20AC is the euro sign, passed as a single UTF-16 unit.
    snprintfU16(line, 80, u16(u"%-8s|%6.2f|%#x|%c"), u16(u"K\u00f6ln"), 3.14159, 255, 0x20AC);
    std::printf("snprintfU16 into a UTF-16 buffer, shown as UTF-8: \"%s\"\n", utf8(line).c_str());

    CHAR_T small[6];
    int rc = snprintfU16(small, 6, u16(u"%s"), u16(u"connection"));
    std::printf("into a 6-unit buffer: \"%s\", result %d (the capacity, not the full length)\n",
                utf8(small).c_str(), rc);

    CHAR_T word[32];
    strcpytoupperU16(word, u16(u"stra\u00dfe \u01c6 \u03c3\u03c2"));
    std::printf("upper case by Unicode 3.1 simple maps (\u00df stays, \u01c6 -> \u01c4, \u03c2 -> \u03a3): \"%s\"\n",
                utf8(word).c_str());

    // The pair is U+1F600. Encoded unit by unit it gives ED A0 BD ED B8 80, six bytes, where
    // standard UTF-8 would use the four bytes F0 9F 98 80.
    const CHAR_T pair[] = {0xD83D, 0xDE00, 0};
    char bytes[16];
    size_t n = U2sToUtf8s(bytes, pair, sizeof bytes);
    std::printf("a surrogate pair becomes %zu bytes, each unit encoded on its own:", n);
    for (size_t i = 0; i < n; ++i)
        std::printf(" %02X", static_cast<unsigned char>(bytes[i]));
    std::printf("\n");

    // Four letters and the terminator need five units, one more than there is.
    CHAR_T dst[4];
    std::printf("strcpy_sU16 of \"abcd\" into 4 units: %d (ERANGE), destination left empty\n",
                strcpy_sU16(dst, 4, u16(u"abcd")));
}

keldor::demo::DemoSectionRegistration reg("C runtime: UTF-16 strings and printf", &run, 220);

}  // namespace
