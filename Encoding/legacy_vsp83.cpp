// UTF-8 and CESU-8 routines: strict decoding, measuring, conversions to and
// from single-byte text and UCS-2, and in-place case mapping.
#include "Encoding/legacy_hsp83.hpp"

#include <cstdlib>
#include <cstring>

namespace support::legacy {

// Indexed by a byte value. The first 128 entries are 1 and the next 64 are 0, so a zero marks a
// byte that cannot start a sequence. A nonzero entry does not prove a valid start, since the
// entries also include lengths 5 and 6.
const unsigned char sp83_UTF8ElementSize[256] = {
#define R16(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
    R16(1), R16(1), R16(1), R16(1), R16(1), R16(1), R16(1), R16(1),
    R16(0), R16(0), R16(0), R16(0),
    R16(2), R16(2),
    R16(3),
    4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6
#undef R16
};

// Indexed by sequence length. Each value is the sum of the marker bits left when the raw bytes are
// added with 6-bit shifts. For length 2 that is (0xC0 << 6) + 0x80 = 0x3080, so C3 A9 gives 0x3169
// - 0x3080 = 0xE9.
const std::uint32_t sp83_UTF8Offsets[7] = {0, 0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080u, 0x82082080u};

// Indexed by sequence length: the marker bits of the first byte, so 0xE0 belongs to length 3.
// Length 1 needs no marker.
const unsigned char sp83_LeadingByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

namespace {

using detail::decodeCharacter;
using detail::decodeSequence;
using detail::isContinuation;

// Equals the all-ones bound that the UCS-2 and UCS-4 measuring functions also take as no limit.
constexpr std::uint64_t kNoBound = ~std::uint64_t(0);

// Works on single bytes, so neither alignment nor host order matters. Swapped means low byte
// first.
inline std::uint16_t readUnit(const tsp81_UCS2Char* p, bool swapped) {
    const unsigned char* b = p->c;
    return swapped ? static_cast<std::uint16_t>(b[0] | (b[1] << 8)) : static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

inline void writeUnit(tsp81_UCS2Char* p, std::uint16_t v, bool swapped) {
    p->c[swapped ? 0 : 1] = static_cast<unsigned char>(v & 0xFF);
    p->c[swapped ? 1 : 0] = static_cast<unsigned char>(v >> 8);
}

inline bool hostIsLittleEndian() {
    const std::uint16_t one = 1;
    unsigned char first;
    // The first byte in memory of the value 1 is nonzero only if the low byte is stored first.
    std::memcpy(&first, &one, 1);
    return first != 0;
}

// Shared loop behind the UCS-2 to UTF-8 and CESU-8 converters. On every outcome srcAt and destAt
// point just past the last character converted in full, so a caller can resume from there.
tsp83UTF8_ConversionResult fromUCS2(const tsp81_UCS2Char* srcBeg, const tsp81_UCS2Char* srcEnd,
                                    const tsp81_UCS2Char** srcAt, bool swapped, unsigned char* destBeg,
                                    unsigned char* destEnd, unsigned char** destAt, bool utf8) {
    const tsp81_UCS2Char* s = srcBeg;
    unsigned char* d = destBeg;
    tsp83UTF8_ConversionResult result = sp83UTF8Convert_Success;
    while (s < srcEnd) {
        std::uint32_t value = readUnit(s, swapped);
        int units = 1;
        // Only UTF-8 joins surrogate pairs. For CESU-8 each half is encoded by itself as an
        // ordinary unit, and pairing is not checked.
        if (utf8 && value >= 0xD800 && value <= 0xDFFF) {
            // A low surrogate with no high one before it cannot start a character.
            if (value >= 0xDC00) {
                result = sp83UTF8Convert_SourceCorrupted;
                break;
            }
            // A high surrogate at the very end may have its partner in the next chunk, so this is
            // exhaustion rather than corruption. The source position stays on it, so it can be
            // passed again with more data.
            if (s + 1 >= srcEnd) {
                result = sp83UTF8Convert_SourceExhausted;
                break;
            }
            const std::uint32_t low = readUnit(s + 1, swapped);
            if (low < 0xDC00 || low > 0xDFFF) {
                result = sp83UTF8Convert_SourceCorrupted;
                break;
            }
            // Each half carries 10 bits above 0x10000. D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
            units = 2;
        }
        const int length = sp83UTF8CharacterLength(value);
        // Space for the whole character is checked before anything is written, so the output never
        // ends in a partial sequence.
        if (destEnd - d < length) {
            result = sp83UTF8Convert_TargetExhausted;
            break;
        }
        sp83UTF8EncodeCharacter(value, length, d);
        d += length;
        s += units;
    }
    *srcAt = s;
    *destAt = d;
    return result;
}

// Reverse direction, with the same rule for srcAt and destAt: both stop before the first character
// that could not be converted completely.
tsp83UTF8_ConversionResult toUCS2(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                  const unsigned char** srcAt, tsp81_UCS2Char* destBeg, tsp81_UCS2Char* destEnd,
                                  tsp81_UCS2Char** destAt, bool swapped, bool cesu8) {
    const unsigned char* s = srcBeg;
    tsp81_UCS2Char* d = destBeg;
    tsp83UTF8_ConversionResult result = sp83UTF8Convert_Success;
    while (s < srcEnd) {
        std::uint32_t value;
        // A positive result is the number of bytes consumed, zero means malformed input and a
        // negative one means the input ends inside a character.
        const int r = decodeCharacter(s, static_cast<std::uint64_t>(srcEnd - s), cesu8, &value, cesu8);
        if (r == 0) {
            result = sp83UTF8Convert_SourceCorrupted;
            break;
        }
        if (r < 0) {
            result = sp83UTF8Convert_SourceExhausted;
            break;
        }
        // Values above 0xFFFF need a surrogate pair. The space check below covers both units, so a
        // pair is never split across two output buffers.
        const int units = value > 0xFFFF ? 2 : 1;
        if (destEnd - d < units) {
            result = sp83UTF8Convert_TargetExhausted;
            break;
        }
        if (units == 2) {
            // For 0x1F600 the remainder is 0xF600: its upper bits 0x3D give D83D, and its lower
            // ten bits 0x200 give DE00 in the next line.
            writeUnit(d, static_cast<std::uint16_t>(0xD800 + ((value - 0x10000) >> 10)), swapped);
            writeUnit(d + 1, static_cast<std::uint16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)), swapped);
        } else {
            writeUnit(d, static_cast<std::uint16_t>(value), swapped);
        }
        d += units;
        s += r;
    }
    *srcAt = s;
    *destAt = d;
    return result;
}

// Checks (apply false) or performs (apply true) an in-place case mapping.
tsp83UTF8_ConversionResult mapCase(unsigned char* srcBeg, unsigned char** srcAt, std::uint32_t srcLimit,
                                   bool upper, bool apply) {
    unsigned char* s = srcBeg;
    unsigned char* const end = srcBeg + srcLimit;
    // Only srcLimit ends the loop; a NUL byte is treated as an ordinary character.
    while (s < end) {
        std::uint32_t value;
        const int r = decodeCharacter(s, static_cast<std::uint64_t>(end - s), false, &value);
        if (r <= 0) {
            *srcAt = s;
            return r == 0 ? sp83UTF8Convert_SourceCorrupted : sp83UTF8Convert_SourceExhausted;
        }
        // The case maps take 16-bit values, so characters beyond 0xFFFF are passed over unchanged.
        if (value <= 0xFFFF) {
            const std::uint16_t c = static_cast<std::uint16_t>(value);
            const std::uint16_t mapped = upper ? sp81UCS2ToUpper(c) : sp81UCS2ToLower(c);
            if (mapped != c) {
                // The text is changed in place, so a mapping must keep the encoded length. Going
                // from U+0131 with two bytes to U+0049 with one would leave a gap, so such a case
                // is refused with srcAt on the character.
                if (sp83UTF8CharacterLength(mapped) != r) {
                    *srcAt = s;
                    return sp83UTF8Convert_Error;
                }
                if (apply) sp83UTF8EncodeCharacter(mapped, r, s);
            }
        }
        s += r;
    }
    *srcAt = s;
    return sp83UTF8Convert_Success;
}

// Runs two passes, so a failure leaves the text entirely unmodified and srcAt on the character
// that caused it.
tsp83UTF8_ConversionResult stringToCase(unsigned char* srcBeg, unsigned char** srcAt, std::uint32_t srcLimit,
                                        bool upper) {
    const tsp83UTF8_ConversionResult check = mapCase(srcBeg, srcAt, srcLimit, upper, false);
    if (check != sp83UTF8Convert_Success) return check;
    // The second pass meets the same characters as the first: each is decoded before it is
    // overwritten, and its length does not change.
    return mapCase(srcBeg, srcAt, srcLimit, upper, true);
}

} // namespace

bool sp83UTF8StringInfo(const void* buffer, std::uint64_t bufferLength, bool bufferLengthIsInBytes,
                        std::uint64_t* pCharCount, std::uint64_t* pByteCount, bool* pIsTerminated,
                        bool* pIsCorrupted, bool* pIsExhausted) {
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    // The bound counts either bytes or characters. An unlimited byte bound is handled as a
    // character bound, so only a NUL or malformed text ends the scan.
    const bool byteBound = bufferLengthIsInBytes && bufferLength != kNoBound;
    std::uint64_t chars = 0, bytes = 0;
    bool terminated = false, corrupted = false, exhausted = false;
    while (byteBound ? bytes < bufferLength : chars < bufferLength) {
        if (p[bytes] == 0) {
            terminated = true;
            break;
        }
        std::uint32_t value;
        // Without a byte bound the text is terminated: a NUL inside a
        // sequence is no continuation byte, so nothing past it is read.
        const std::uint64_t avail = byteBound ? bufferLength - bytes : kNoBound;
        const int r = decodeSequence(p + bytes, avail, true, &value);
        if (r == 0) {
            corrupted = true;
            break;
        }
        // The byte bound cuts a sequence. For 41 C3 with a bound of 2 the counts are one character
        // and one byte, with exhausted set.
        if (r < 0) {
            exhausted = true;
            break;
        }
        ++chars;
        bytes += static_cast<std::uint64_t>(r);
    }
    *pCharCount = chars;
    *pByteCount = bytes;
    *pIsTerminated = terminated;
    *pIsCorrupted = corrupted;
    *pIsExhausted = exhausted;
    // True signals a problem. The counts then cover only the well-formed part before it, and a
    // missing terminator alone is not a problem.
    return corrupted || exhausted;
}

// Returns true when the buffer ends inside a character, and then sets the length to the part
// before it. On false the full length is reported, which does not mean that the text is valid.
bool sp83UTF8StringComplete(const void* buffer, std::uint64_t bufferLengthInBytes,
                            std::uint64_t* completeLengthInBytes) {
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    *completeLengthInBytes = bufferLengthInBytes;
    // An empty buffer or a final ASCII byte leaves no sequence open.
    if (bufferLengthInBytes == 0 || p[bufferLengthInBytes - 1] < 0x80) return false;
    // The last lead byte lies at most three continuation bytes back. Only a
    // well-formed beginning of a sequence is an incomplete tail; anything
    // else stays for the converter to report as corrupt.
    std::uint64_t i = bufferLengthInBytes - 1;
    // For 41 E2 82 the index moves from 2 to 1 and stops at E2. That sequence lacks a byte, so the
    // complete length becomes 1.
    for (int k = 0; i > 0 && isContinuation(p[i]) && k < 3; ++k) --i;
    // Still on a byte below 0xC0, so no lead byte was found within reach and this is not a cut
    // sequence.
    if (p[i] < 0xC0) return false;
    std::uint32_t value;
    // Only -1 stands for a cut sequence; a complete last character or a malformed one keeps the
    // full length.
    if (decodeSequence(p + i, bufferLengthInBytes - i, true, &value) != -1) return false;
    *completeLengthInBytes = i;
    return true;
}

tsp83UTF8_ConversionResult sp83UTF8fromASCII(const unsigned char* srcBeg, std::uint64_t srcLimit,
                                             std::uint64_t* srcBytesParsed, unsigned char* destBeg,
                                             std::uint64_t destLimit, std::uint64_t* byteCountUTF8) {
    std::uint64_t s = 0, d = 0;
    tsp83UTF8_ConversionResult result = sp83UTF8Convert_Success;
    for (; s < srcLimit; ++s) {
        const unsigned char b = srcBeg[s];
        // Source bytes are taken as ISO 8859-1, so those from 0x80 up need two bytes.
        const std::uint64_t need = b < 0x80 ? 1 : 2;
        // d never exceeds destLimit, so the subtraction cannot wrap. A two-byte character is
        // written whole or not at all.
        if (destLimit - d < need) {
            result = sp83UTF8Convert_TargetExhausted;
            break;
        }
        if (b < 0x80) {
            destBeg[d++] = b;
        } else {
            // The top two bits go into the first byte and the low six into the second: E9 becomes
            // C3 A9.
            destBeg[d++] = static_cast<unsigned char>(0xC0 | (b >> 6));
            destBeg[d++] = static_cast<unsigned char>(0x80 | (b & 0x3F));
        }
    }
    *srcBytesParsed = s;
    *byteCountUTF8 = d;
    return result;
}

tsp83UTF8_ConversionResult sp83UTF8toASCII(const unsigned char* srcBeg, std::uint64_t srcLimit,
                                           std::uint64_t* srcBytesParsed, unsigned char* destBeg,
                                           std::uint64_t destLimit, char replaceChar,
                                           std::uint64_t* replaceCount, std::uint64_t* byteCountASCII,
                                           bool cesu8) {
    return sp83UTF8toASCIICp(srcBeg, srcLimit, srcBytesParsed, destBeg, destLimit, replaceChar, replaceCount,
                             byteCountASCII, nullptr, cesu8);
}

// Writes one byte per decoded character, using the page or, if it is null, ISO 8859-1.
// Substitution is governed by replaceChar; the page's own mapchar is not consulted.
tsp83UTF8_ConversionResult sp83UTF8toASCIICp(const unsigned char* srcBeg, std::uint64_t srcLimit,
                                             std::uint64_t* srcBytesParsed, unsigned char* destBeg,
                                             std::uint64_t destLimit, char replaceChar,
                                             std::uint64_t* replaceCount, std::uint64_t* byteCountASCII,
                                             const tsp81_CodePage* codePage, bool cesu8) {
    std::uint64_t s = 0, d = 0;
    *replaceCount = 0;
    tsp83UTF8_ConversionResult result = sp83UTF8Convert_Success;
    while (s < srcLimit) {
        // Tested before decoding, so a full destination is reported even if the next character is
        // malformed. With no source left, a destination of size 0 still succeeds.
        if (d >= destLimit) {
            result = sp83UTF8Convert_TargetExhausted;
            break;
        }
        std::uint32_t value;
        const int r = decodeCharacter(srcBeg + s, srcLimit - s, cesu8, &value);
        if (r <= 0) {
            result = r == 0 ? sp83UTF8Convert_SourceCorrupted : sp83UTF8Convert_SourceExhausted;
            break;
        }
        unsigned char out;
        bool mapped;
        if (codePage != nullptr) {
            // The range test must come before the cast: 0x10041 would otherwise shrink to 0x41 and
            // match the wrong character.
            mapped = value <= 0xFFFF &&
                     sp81IsUCS2MappedIntoCodePage(codePage, static_cast<std::uint16_t>(value), &out);
        } else {
            mapped = value <= 0xFF;
            out = static_cast<unsigned char>(value);
        }
        if (!mapped) {
            // A replaceChar of 0 forbids substitution. A well-formed character without a mapping
            // then also ends as SourceCorrupted, with the parsed count stopping before it.
            if (replaceChar == 0) {
                result = sp83UTF8Convert_SourceCorrupted;
                break;
            }
            out = static_cast<unsigned char>(replaceChar);
            ++*replaceCount;
        }
        destBeg[d++] = out;
        s += static_cast<std::uint64_t>(r);
    }
    *srcBytesParsed = s;
    *byteCountASCII = d;
    return result;
}

tsp83UTF8_ConversionResult sp83UTF8ConvertFromUCS2(const tsp81_UCS2Char* srcBeg, const tsp81_UCS2Char* srcEnd,
                                                   const tsp81_UCS2Char** srcAt, int srcSwapped,
                                                   unsigned char* destBeg, unsigned char* destEnd,
                                                   unsigned char** destAt) {
    return fromUCS2(srcBeg, srcEnd, srcAt, srcSwapped != 0, destBeg, destEnd, destAt, true);
}

tsp83UTF8_ConversionResult sp83CESU8ConvertFromUCS2(const tsp81_UCS2Char* srcBeg, const tsp81_UCS2Char* srcEnd,
                                                    const tsp81_UCS2Char** srcAt, int srcSwapped,
                                                    unsigned char* destBeg, unsigned char* destEnd,
                                                    unsigned char** destAt) {
    // The final false keeps surrogate halves separate, so unlike the UTF-8 variant this one does
    // not reject unpaired surrogates.
    return fromUCS2(srcBeg, srcEnd, srcAt, srcSwapped != 0, destBeg, destEnd, destAt, false);
}

tsp83UTF8_ConversionResult sp83UTF8ConvertToUCS2(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                                 const unsigned char** srcAt, tsp81_UCS2Char* destBeg,
                                                 tsp81_UCS2Char* destEnd, tsp81_UCS2Char** destAt,
                                                 int destSwapped) {
    return toUCS2(srcBeg, srcEnd, srcAt, destBeg, destEnd, destAt, destSwapped != 0, false);
}

tsp83UTF8_ConversionResult sp83CESU8ConvertToUCS2(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                                  const unsigned char** srcAt, tsp81_UCS2Char* destBeg,
                                                  tsp81_UCS2Char* destEnd, tsp81_UCS2Char** destAt,
                                                  int destSwapped) {
    return toUCS2(srcBeg, srcEnd, srcAt, destBeg, destEnd, destAt, destSwapped != 0, true);
}

tsp83UTF8_ConversionResult sp83ConvertColumnValueFromUCS2ToUTF8(const tsp81_UCS2Char* srcBeg,
                                                                const tsp81_UCS2Char* srcEnd,
                                                                const tsp81_UCS2Char** srcAt,
                                                                unsigned char* destBeg, unsigned char* destEnd,
                                                                unsigned char** destAt) {
    // Column values are read with the high byte first regardless of the host, hence the fixed
    // false for the byte order.
    return fromUCS2(srcBeg, srcEnd, srcAt, false, destBeg, destEnd, destAt, true);
}

tsp83UTF8_ConversionResult sp83ConvertColumnValueFromUCS2ToCESU8(const tsp81_UCS2Char* srcBeg,
                                                                 const tsp81_UCS2Char* srcEnd,
                                                                 const tsp81_UCS2Char** srcAt,
                                                                 unsigned char* destBeg, unsigned char* destEnd,
                                                                 unsigned char** destAt) {
    return fromUCS2(srcBeg, srcEnd, srcAt, false, destBeg, destEnd, destAt, false);
}

tsp83UTF8_ConversionResult sp83ConvertColumnValueFromUTF8ToUCS2(const unsigned char* srcBeg,
                                                                const unsigned char* srcEnd,
                                                                const unsigned char** srcAt,
                                                                tsp81_UCS2Char* destBeg, tsp81_UCS2Char* destEnd,
                                                                tsp81_UCS2Char** destAt) {
    // The first false writes units with the high byte first, the second selects UTF-8 rather than
    // CESU-8.
    return toUCS2(srcBeg, srcEnd, srcAt, destBeg, destEnd, destAt, false, false);
}

tsp83UTF8_ConversionResult sp83ConvertColumnValueFromCESU8ToUCS2(const unsigned char* srcBeg,
                                                                 const unsigned char* srcEnd,
                                                                 const unsigned char** srcAt,
                                                                 tsp81_UCS2Char* destBeg, tsp81_UCS2Char* destEnd,
                                                                 tsp81_UCS2Char** destAt) {
    return toUCS2(srcBeg, srcEnd, srcAt, destBeg, destEnd, destAt, false, true);
}

tsp83UTF8_ConversionResult sp83UTF8_Bytelen(const unsigned char* srcBeg, std::uint32_t srcLimit,
                                            std::uint32_t* charCountUTF8, std::uint32_t* byteCountUTF8) {
    std::uint32_t chars = 0, bytes = 0;
    tsp83UTF8_ConversionResult result = sp83UTF8Convert_Success;
    // Stops at a NUL or at the limit, whichever comes first. The limit is tested first, so the
    // byte at srcLimit is not read. After an error the counts describe the valid part before it.
    while (bytes < srcLimit && srcBeg[bytes] != 0) {
        std::uint32_t value;
        const int r = decodeCharacter(srcBeg + bytes, srcLimit - bytes, false, &value);
        if (r <= 0) {
            result = r == 0 ? sp83UTF8Convert_SourceCorrupted : sp83UTF8Convert_SourceExhausted;
            break;
        }
        ++chars;
        bytes += static_cast<std::uint32_t>(r);
    }
    *charCountUTF8 = chars;
    *byteCountUTF8 = bytes;
    return result;
}

// Returns 1 on success and 0 on failure, when the returned pointer stays null. On success the
// caller owns the array and each string in it, all allocated with malloc or calloc.
int sp83UTF8ArrayFromUCS2Array(int myArgc, tsp81_UCS2Char** UCS2argv, char*** pReturnedUTF8argv) {
    *pReturnedUTF8argv = nullptr;
    if (myArgc < 0) return 0;
    // One extra slot holds the closing null pointer, as in argv.
    char** array = static_cast<char**>(std::malloc(sizeof(char*) * (static_cast<std::size_t>(myArgc) + 1)));
    if (array == nullptr) return 0;
    // The arguments are in host order, while the converter needs to be told the order explicitly.
    const bool swapped = hostIsLittleEndian();
    for (int i = 0; i < myArgc; ++i) {
        const unsigned int units = sp81UCS2strlen(UCS2argv[i]);
        // Six bytes per unit is more than enough: a single unit needs at most three, and a
        // surrogate pair needs four for its two units. The extra byte is for the terminator.
        const std::size_t size = 6 * static_cast<std::size_t>(units) + 1;
        unsigned char* text = static_cast<unsigned char*>(std::calloc(size, 1));
        bool ok = text != nullptr;
        if (ok) {
            const tsp81_UCS2Char* srcAt;
            unsigned char* destAt;
            // The converter writes no terminator. Ending the target one byte early keeps the last
            // zero from calloc in place.
            ok = sp83UTF8ConvertFromUCS2(UCS2argv[i], UCS2argv[i] + units, &srcAt, swapped, text, text + size - 1,
                                         &destAt) == sp83UTF8Convert_Success;
        }
        // One bad argument, such as one with an unpaired surrogate, fails the whole call. Only
        // entries before i are set, so only those are freed; free accepts a null text.
        if (!ok) {
            std::free(text);
            for (int j = 0; j < i; ++j) std::free(array[j]);
            std::free(array);
            return 0;
        }
        array[i] = reinterpret_cast<char*>(text);
    }
    array[myArgc] = nullptr;
    *pReturnedUTF8argv = array;
    return 1;
}

tsp83UTF8_ConversionResult sp83UTF8StringToLower(unsigned char* srcBeg, unsigned char** srcAt,
                                                 std::uint32_t srcLimit) {
    // A failed check changes nothing in the buffer, so the caller still has the original text.
    return stringToCase(srcBeg, srcAt, srcLimit, false);
}

tsp83UTF8_ConversionResult sp83UTF8StringToUpper(unsigned char* srcBeg, unsigned char** srcAt,
                                                 std::uint32_t srcLimit) {
    return stringToCase(srcBeg, srcAt, srcLimit, true);
}

} // namespace support::legacy
