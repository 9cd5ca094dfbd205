// Demo: the encoding support library: one text in every supported encoding,
// the wire form CESU-8 with its surrogate pairs, malformed UTF-8 refused,
// formatted printing into UCS-2, and the encoded string.
#include <cstdio>
#include <cstring>

#include "DemoSection.hpp"
#include "Encoding/EncodedString.hpp"
#include "Encoding/stringconversion.hpp"
#include "ubx/sstream.hpp"

namespace {

using namespace support::UC;

// Works from a byte count rather than a terminator, because UCS-2 and UCS-4 text contains zero
// bytes.
void hex(const char* label, const unsigned char* p, std::uint64_t n) {
    std::printf("  %-22s", label);
    for (std::uint64_t i = 0; i < n; ++i) std::printf("%02X ", p[i]);
    std::printf("\n");
}

const char* resultName(ConversionResult r) {
    switch (r) {
    case ubxc::UC::Success: return "Success";
    case ubxc::UC::SourceExhausted: return "SourceExhausted";
    case ubxc::UC::SourceCorrupted: return "SourceCorrupted";
    default: return "TargetExhausted";
    }
}

void run() {
    // Eight characters in 15 bytes, chosen to cover UTF-8 sequences of one, two, three and four
    // bytes.
    const char utf8[] = "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80";
    std::printf("\"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80\" (UTF-8, %zu bytes) converted:\n", std::strlen(utf8));
    const struct {
        const char* name;
        char_encoding e;
    } targets[] = {{"UCS-2 big-endian", CHAR_ENCODING_UCS2_BE}, {"UCS-2 little-endian", CHAR_ENCODING_UCS2_LE},
                   {"CESU-8 (the wire)", CHAR_ENCODING_CESU8}, {"UCS-4 big-endian", CHAR_ENCODING_UCS4_BE}};
    for (const auto& t : targets) {
        // UCS-4 needs the most room here: 8 characters of 4 bytes are 32 bytes.
        unsigned char out[64];
        std::uint64_t written = 0, parsed = 0;
        convertString(t.e, out, sizeof out, &written, false, CHAR_ENCODING_UTF8, utf8, std::strlen(utf8), &parsed);
        hex(t.name, out, written);
    }

    std::printf("malformed UTF-8 is refused, truncated UTF-8 is reported as such:\n");
    // Each sample starts with a valid "a", so the reported position can be told apart from the
    // start of the input. C0 AF spells "/" in two bytes, ED A0 80 is the surrogate D800, F4 90 80
    // 80 is 110000 hex, and E2 82 lacks its third byte. The literal for C3 41 is split because the
    // hex escape would otherwise take in the A as another digit.
    const struct {
        const char* name;
        const char* bytes;
    } bad[] = {{"overlong slash", "a\xC0\xAF"}, {"encoded surrogate", "a\xED\xA0\x80"},
               {"beyond U+10FFFF", "a\xF4\x90\x80\x80"}, {"C3 41", "a\xC3" "A"}, {"cut euro sign", "a\xE2\x82"}};
    for (const auto& b : bad) {
        unsigned char out[16];
        std::uint64_t written = 0, parsed = 0;
        const ConversionResult r = convertString(CHAR_ENCODING_UCS2_BE, out, sizeof out, &written, false,
                                                 CHAR_ENCODING_UTF8, b.bytes, std::strlen(b.bytes), &parsed);
        std::printf("  %-22s%s after %llu byte(s)\n", b.name, resultName(r), static_cast<unsigned long long>(parsed));
    }

    unsigned char wide[80];
    // The text is "id", four spaces, "| 3.14|0xff": 17 characters, or 34 bytes at two bytes each,
    // which fits the 80-byte buffer.
    const int n = snprintf_unicode(CHAR_ENCODING_UCS2_LE, wide, sizeof wide, "%-6s|%5.2f|%#x", "id", 3.14159, 255u);
    std::printf("formatted into UCS-2 little-endian (%d bytes):\n", n);
    hex("", wide, static_cast<std::uint64_t>(n));

    ubxc::allocator& a = ubxc::allocator::internal_global_allocator();
    KELDOR::EncodedString s(utf8, KELDOR_StringEncodingType::UTF8, a);
    KELDOR::EncodedString wire(KELDOR_StringEncodingType::CESU8, a);
    // The source is UTF-8 and the target CESU-8, so appending has to convert. The text grows from
    // 15 to 17 bytes, as the last character becomes a surrogate pair of two 3-byte sequences.
    wire.append(s);
    ubxc::basic_ostringstream<char> os(a);
    os << wire.encoding() << " text of " << wire.strlen() << " characters in " << wire.length() << " bytes: " << wire;
    std::printf("encoded string: %s\n", os.c_str());
}

} // namespace

// Constructed before main() starts, which is how the section gets into the list; 250 places it
// after the C runtime sections numbered 220 to 240.
static keldor::demo::DemoSectionRegistration reg("Encoding support: conversions, CESU-8, printing into any encoding", &run, 250);
