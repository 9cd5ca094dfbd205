// Entry points by encoding number onto the legacy encoding layer.
#include "Encoding/stringconversion.hpp"

#include "Encoding/legacy_hsp78.hpp"

namespace support::UC {

namespace {

using legacy::t_sp78ConversionResult;

// Folds the converter's results into the four public ones. Both ways of running out of room become
// TargetExhausted, and a value without its own case becomes SourceCorrupted, so a new enumerator
// counts as bad source until it gets a case.
ConversionResult mapResult(t_sp78ConversionResult r) {
    switch (r) {
    case legacy::sp78_Ok: return ubxc::UC::Success;
    case legacy::sp78_SourceExhausted: return ubxc::UC::SourceExhausted;
    case legacy::sp78_TargetExhausted:
    case legacy::sp78_TargetNotTerminated: return ubxc::UC::TargetExhausted;
    default: return ubxc::UC::SourceCorrupted;
    }
}

// Builds the unit byte by byte, so p needs no alignment. The shift binds tighter than the or: 3D
// D8 read as little endian gives 0x3D | 0xD800, which is 0xD83D.
inline std::uint16_t unitAt(const unsigned char* p, bool little) {
    return little ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Holds for values below 0x10000; a larger one would also get 3, so crossLength handles those
// itself. 0xE9 gives 2 and 0x20AC gives 3.
inline std::uint64_t utf8Size(std::uint32_t v) { return v < 0x80 ? 1 : v < 0x800 ? 2 : 3; }

// Bytes of the UCS-2 text in UTF-8 (utf8 true: a surrogate pair is one
// four-byte character) or in CESU-8 (every unit on its own).
std::uint64_t ucs2Length(const unsigned char* p, std::uint64_t length, bool little, bool utf8) {
    const std::uint64_t units = length / 2;
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i < units; ++i) {
        const std::uint16_t u = unitAt(p + 2 * i, little);
        // The test against units keeps the look-ahead inside the buffer. A high surrogate in the
        // last position falls through and counts 3 bytes as a lone unit.
        if (utf8 && u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const std::uint16_t low = unitAt(p + 2 * i + 2, little);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                n += 4;
                // Steps over the low half, which the 4 bytes already cover; D83D DE00 gives 4
                // here, but 3 + 3 when utf8 is false.
                ++i;
                continue;
            }
        }
        n += utf8Size(u);
    }
    return n;
}

// Bytes from 0x80 up are taken as Latin-1 characters, which need two bytes in both UTF-8 and
// CESU-8, so one count serves both callers: 41 E9 gives 3.
std::uint64_t asciiLength(const unsigned char* p, std::uint64_t length) {
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i < length; ++i) n += p[i] < 0x80 ? 1 : 2;
    return n;
}

// Bytes of UTF-8 or CESU-8 text (cesu8Source) in the other form. Whole
// characters are measured exactly; from a byte that starts no character
// on, every lead form counts what its sequence would (a tail running past
// the length counts whole and ends the scan).
std::uint64_t crossLength(const unsigned char* p, std::uint64_t length, bool cesu8Source) {
    std::uint64_t n = 0, i = 0;
    while (i < length) {
        std::uint32_t v;
        const int r = legacy::sp83DecodeCharacter(p + i, p + length, cesu8Source, &v, cesu8Source);
        if (r > 0) {
            // Below 0x10000 both forms have the same size. Above it, two three-byte surrogates in
            // CESU-8 stand against one four-byte character in UTF-8.
            n += v < 0x10000 ? utf8Size(v) : cesu8Source ? 4 : 6;
            i += static_cast<std::uint64_t>(r);
            continue;
        }
        // No character was decoded here, so the lead byte alone picks the size. Each branch moves
        // i forward by at least one, which keeps the loop finite on malformed text.
        const unsigned char b = p[i];
        if (b < 0x80) {
            n += 1;
            i += 1;
        } else if ((b & 0xE0) == 0xC0) {
            n += 2;
            i += 2;
        } else if ((b & 0xF0) == 0xE0) {
            n += 3;
            i += 3;
        } else {
            n += cesu8Source ? 4 : 6;
            i += cesu8Source ? 6 : 4;
        }
    }
    return n;
}

} // namespace

void stringInfo(char_encoding e, const void* buffer, std::uint64_t bufferlength, bool bufferLengthInBytes,
                std::uint64_t& characters, std::uint64_t& bytes, bool& terminated, bool& corrupted,
                bool& incomplete) {
    const legacy::tsp77encoding* d = legacy::get_legacy_encoding(e);
    // The descriptor is dereferenced below, so a null one has to leave here, with all five outputs
    // set.
    if (d == nullptr) {
        characters = bytes = 0;
        terminated = incomplete = false;
        corrupted = true;
        return;
    }
    d->stringInfo(buffer, bufferlength, bufferLengthInBytes, &characters, &bytes, &terminated, &corrupted,
                  &incomplete);
}

std::uint64_t utf8ByteLength(char_encoding e, const void* buffer, std::uint64_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    switch (e) {
    case CHAR_ENCODING_ASCII: return asciiLength(p, length);
    case CHAR_ENCODING_UCS2_BE: return ucs2Length(p, length, false, true);
    case CHAR_ENCODING_UCS2_LE: return ucs2Length(p, length, true, true);
    case CHAR_ENCODING_UTF8: return length;
    case CHAR_ENCODING_CESU8: return crossLength(p, length, true);
    default: throw_invalid_character_encoding(__FILE__, __LINE__);
    }
}

std::uint64_t cesu8ByteLength(char_encoding e, const void* buffer, std::uint64_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    switch (e) {
    case CHAR_ENCODING_ASCII: return asciiLength(p, length);
    case CHAR_ENCODING_UCS2_BE: return ucs2Length(p, length, false, false);
    case CHAR_ENCODING_UCS2_LE: return ucs2Length(p, length, true, false);
    case CHAR_ENCODING_UTF8: return crossLength(p, length, false);
    case CHAR_ENCODING_CESU8: return length;
    default: throw_invalid_character_encoding(__FILE__, __LINE__);
    }
}

// Takes no buffer size: the caller guarantees 1, 2 or 4 writable bytes at destBuf, by encoding.
// UTF-16 gets a single zero byte.
ConversionResult terminateString(char_encoding destEncoding, void* destBuf) {
    const unsigned width = destEncoding == 2 || destEncoding == 3 ? 2 : destEncoding == 8 || destEncoding == 9 ? 4 : 1;
    unsigned char* p = static_cast<unsigned char*>(destBuf);
    for (unsigned i = 0; i < width; ++i) p[i] = 0;
    return ubxc::UC::Success;
}

ConversionResult convertString(char_encoding destencoding, void* destbuffer, std::uint64_t destbufferlength,
                               std::uint64_t* byteswritten, bool terminate, char_encoding srcencoding,
                               const void* srcbuffer, std::uint64_t srcbufferlength,
                               std::uint64_t* srcbytesparsed) {
    const legacy::tsp77encoding* dest = legacy::get_legacy_encoding(destencoding);
    const legacy::tsp77encoding* src = legacy::get_legacy_encoding(srcencoding);
    std::uint64_t written = 0, parsed = 0;
    auto report = [&](ConversionResult r) {
        if (byteswritten) *byteswritten = written;
        if (srcbytesparsed) *srcbytesparsed = parsed;
        return r;
    };
    if (!terminate) {
        return report(mapResult(legacy::sp78convertString(dest, destbuffer, destbufferlength, &written, false, src,
                                                          srcbuffer, srcbufferlength, &parsed)));
    }
    // The terminator width of this entry point: 2 for UCS-2, 4 for UCS-4,
    // 1 for everything else (UTF-16 included).
    const std::uint64_t t = destencoding == 2 || destencoding == 3 ? 2 : destencoding == 8 || destencoding == 9 ? 4 : 1;
    // Checked before the descriptors: a target too small for the terminator gives TargetExhausted
    // even when an encoding has no converter.
    if (destbufferlength < t) return report(ubxc::UC::TargetExhausted);
    if (dest == nullptr || src == nullptr) return report(ubxc::UC::SourceCorrupted);
    ConversionResult result = ubxc::UC::Success;
    if (destbufferlength == t) {
        if (srcbufferlength != 0) result = ubxc::UC::TargetExhausted;
    } else {
        // Holding back t bytes guarantees room for the terminator after any prefix. With 11 bytes
        // of UCS-4 the converter sees 7, writes one character of 4, and the total becomes 8.
        result = mapResult(legacy::sp78convertString(dest, destbuffer, destbufferlength - t, &written, false, src,
                                                     srcbuffer, srcbufferlength, &parsed));
    }
    // Runs after failed conversions as well, so a prefix cut short by bad source is still
    // terminated. The width written must equal t, or the write could pass the end of the target.
    terminateString(destencoding, static_cast<unsigned char*>(destbuffer) + written);
    written += t;
    return report(result);
}

int vsnprintf_unicode(char_encoding e, void* target, std::uint64_t target_size, const char* format, va_list ap) {
    try {
        return legacy::sp77vsprintfUnicode(legacy::get_legacy_encoding(e), target, target_size, format, ap);
    } catch (const ubxc::exception&) {
        return 0;
    }
}

int snprintf_unicode(char_encoding e, void* target, std::uint64_t target_size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // The result is kept so that va_end runs before the return.
    const int r = vsnprintf_unicode(e, target, target_size, format, ap);
    va_end(ap);
    return r;
}

} // namespace support::UC
