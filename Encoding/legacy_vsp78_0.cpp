// The converter matrix: one converter per pair of descriptor encodings.
#include <cstring>

#include "Encoding/legacy_hsp78.hpp"
#include "Encoding/legacy_hsp83.hpp"

namespace support::legacy {

namespace {

using Result = t_sp78ConversionResult;

// Each converter takes exactly this parameter list, so that its address can stand in the
// sp78Converter table; shared workers append their own flags after it. SP78_PASS repeats the same
// names in the same order, so a change to one macro needs the same change to the other.
#define SP78_ARGS                                                                                             \
    const tsp77encoding *srcEncoding, const void *srcBuffer, std::uint64_t srcLength, std::uint64_t *srcParsed, \
        const tsp77encoding *destEncoding, void *destBuffer, std::uint64_t destLength,                        \
        std::uint64_t *destWritten, const tsp81_CodePage *codePage
// The same arguments passed on to a shared worker.
#define SP78_PASS \
    srcEncoding, srcBuffer, srcLength, srcParsed, destEncoding, destBuffer, destLength, destWritten, codePage

inline const unsigned char* bytes(const void* p) { return static_cast<const unsigned char*>(p); }
inline unsigned char* bytes(void* p) { return static_cast<unsigned char*>(p); }

// Puts the value together byte by byte, so p needs no alignment and the byte order of the machine
// does not matter. The big-endian bytes 00 01 F6 00 give 0x1F600.
inline std::uint32_t read4(const unsigned char* p, bool little) {
    return little ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                     std::uint32_t(p[3]) << 24)
                  : (std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 |
                     std::uint32_t(p[0]) << 24);
}

// Byte i counts from the least significant one; it goes to offset i in little-endian order and to
// 3 - i in big-endian order.
inline void write4(unsigned char* p, std::uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) p[little ? i : 3 - i] = static_cast<unsigned char>(v >> (8 * i));
}

inline std::uint16_t read2(const unsigned char* p, bool little) {
    return little ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// As in write4, the target needs no alignment, which matters because the buffers arrive as plain
// byte addresses.
inline void write2(unsigned char* p, std::uint16_t v, bool little) {
    p[little ? 0 : 1] = static_cast<unsigned char>(v);
    p[little ? 1 : 0] = static_cast<unsigned char>(v >> 8);
}

// Covers both halves: 0xD800 to 0xDBFF open a pair, 0xDC00 to 0xDFFF close it. Callers that care
// which half they hold must test further.
inline bool isSurrogate(std::uint32_t v) { return v >= 0xD800 && v <= 0xDFFF; }

// Translates the outcome of the sp83 routines, so that the converters built on them report the
// same codes as those that loop themselves.
Result fromSp83(tsp83UTF8_ConversionResult r) {
    switch (r) {
    case sp83UTF8Convert_Success: return sp78_Ok;
    case sp83UTF8Convert_SourceExhausted: return sp78_SourceExhausted;
    case sp83UTF8Convert_TargetExhausted: return sp78_TargetExhausted;
    default: return sp78_SourceCorrupted;  // corrupt source, and the routines' error result
    }
}

// The code-point forms of the generic pump below.
enum class Form { UTF8, CESU8, UCS4BE, UCS4LE };

// The default branch stands for little-endian UCS-4. That holds because the table sends just
// UTF-8, CESU-8 and the two UCS-4 encodings to sp78_CallPump; another encoding routed there would
// be read as UCS-4.
Form formOf(const tsp77encoding* e) {
    switch (e->EncodingType) {
    case csp77_UTF8: return Form::UTF8;
    case csp77_CESU8: return Form::CESU8;
    case csp77_UCS4: return Form::UCS4BE;
    default: return Form::UCS4LE;
    }
}

// Converts character by character between UTF-8, CESU-8 and UCS-4. Values
// above U+10FFFF are corrupt; a surrogate value of a UCS-4 source cannot
// become UTF-8 (CESU-8 takes it as its own three-byte sequence).
Result pump(Form from, const unsigned char* src, std::uint64_t srcLength, std::uint64_t* srcParsed, Form to,
            unsigned char* dest, std::uint64_t destLength, std::uint64_t* destWritten) {
    // s and d move together, after a character has been written completely. Whatever ends the
    // loop, they therefore mark the start of the first unconverted character and the end of the
    // last whole one in the target, and the caller can resume from there.
    std::uint64_t s = 0, d = 0;
    Result result = sp78_Ok;
    while (s < srcLength) {
        std::uint32_t v;
        int taken;
        if (from == Form::UCS4BE || from == Form::UCS4LE) {
            // One to three bytes are left, which is less than a UCS-4 unit; they stay unparsed.
            if (srcLength - s < 4) {
                result = sp78_SourceExhausted;
                break;
            }
            v = read4(src + s, from == Form::UCS4LE);
            taken = 4;
            if (v > 0x10FFFF || (to == Form::UTF8 && isSurrogate(v))) {
                result = sp78_SourceCorrupted;
                break;
            }
        } else {
            taken = sp83DecodeCharacter(src + s, src + srcLength, from == Form::CESU8, &v);
            if (taken <= 0) {
                // The decoder's return value is the number of bytes used when positive; zero is
                // taken as a malformed sequence and a negative value as one that runs past the end
                // of the source.
                result = taken == 0 ? sp78_SourceCorrupted : sp78_SourceExhausted;
                break;
            }
        }
        int length;
        if (to == Form::UCS4BE || to == Form::UCS4LE) {
            length = 4;
        } else if (to == Form::CESU8 && v > 0xFFFF) {
            // CESU-8 writes a character above U+FFFF as two surrogates of three bytes each, where
            // UTF-8 needs four bytes.
            length = 6;
        } else {
            length = sp83UTF8CharacterLength(v);
        }
        // d never exceeds destLength, so the subtraction cannot wrap. The test comes before the
        // first byte is written, so a character is stored whole or not at all.
        if (destLength - d < static_cast<std::uint64_t>(length)) {
            result = sp78_TargetExhausted;
            break;
        }
        unsigned char* out = dest + d;
        // The length alone does not decide, since a UTF-8 character above U+FFFF is four bytes
        // long as well.
        if (length == 4 && (to == Form::UCS4BE || to == Form::UCS4LE)) {
            write4(out, v, to == Form::UCS4LE);
        } else if (length == 6) {
            // Splits the character into a surrogate pair. For U+1F600, 0xF600 >> 10 is 0x3D, so
            // high is 0xD83D; the low ten bits are 0x200, so low is 0xDE00. The low half can skip
            // subtracting 0x10000 because that value has no bits in the lower ten.
            const std::uint32_t high = 0xD800 + ((v - 0x10000) >> 10);
            const std::uint32_t low = 0xDC00 + (v & 0x3FF);
            sp83UTF8EncodeCharacter(high, 3, out);
            sp83UTF8EncodeCharacter(low, 3, out + 3);
        } else {
            sp83UTF8EncodeCharacter(v, length, out);
        }
        d += static_cast<std::uint64_t>(length);
        s += static_cast<std::uint64_t>(taken);
    }
    *srcParsed = s;
    *destWritten = d;
    return result;
}

// Serves ASCII, UTF-8 and CESU-8 when source and target encodings are equal. The bytes are copied
// without being checked for validity.
Result sp78_CallFromSame(SP78_ARGS) {
    (void)srcEncoding;
    (void)codePage;
    if (destLength >= srcLength) {
        std::memcpy(destBuffer, srcBuffer, srcLength);
        *srcParsed = *destWritten = srcLength;
        return sp78_Ok;
    }
    // The target is shorter than the source. For the multi-byte encodings stringComplete looks at
    // the first destLength bytes and sets n to the part that ends on a whole character, so that
    // the copy does not cut one in half. In ASCII each byte is a character, and n stays
    // destLength.
    std::uint64_t n = destLength;
    if (destEncoding->EncodingType != csp77_Ascii) destEncoding->stringComplete(srcBuffer, destLength, &n);
    std::memcpy(destBuffer, srcBuffer, n);
    *srcParsed = *destWritten = n;
    return sp78_TargetExhausted;
}

// UCS-2 to UCS-2, in the same byte order or (swap) the other; whole
// units only.
Result copyUCS2(SP78_ARGS, bool swap) {
    (void)srcEncoding;
    (void)destEncoding;
    (void)codePage;
    // Clearing the lowest bit drops an odd last byte from the length. It does not count as parsed
    // and does not change the result here.
    srcLength &= ~std::uint64_t(1);
    const std::uint64_t room = destLength & ~std::uint64_t(1);
    // With 8 source bytes and 5 target bytes, room is 4, so two units are copied and the result is
    // sp78_TargetExhausted.
    const std::uint64_t n = room < srcLength ? room : srcLength;
    if (!swap) {
        std::memcpy(destBuffer, srcBuffer, n);
    } else {
        const unsigned char* s = bytes(srcBuffer);
        unsigned char* d = bytes(destBuffer);
        for (std::uint64_t i = 0; i < n; i += 2) {
            // The first byte is held back before the target is written, so the exchange also works
            // when source and target are the same buffer.
            const unsigned char first = s[i];
            d[i] = s[i + 1];
            d[i + 1] = first;
        }
    }
    *srcParsed = *destWritten = n;
    return n < srcLength ? sp78_TargetExhausted : sp78_Ok;
}

Result sp78_CallFromSameUCS2(SP78_ARGS) { return copyUCS2(SP78_PASS, false); }
Result sp78_CallFromSwapped(SP78_ARGS) { return copyUCS2(SP78_PASS, true); }

// Each byte becomes one unit of unitSize bytes (2 or 4) of the same value,
// or of its code page value; as many as the target holds.
Result asciiToUnits(SP78_ARGS, std::uint64_t unitSize, bool little) {
    (void)srcEncoding;
    (void)destEncoding;
    // Room is counted in units, and one source byte fills one unit. A target of 7 bytes with
    // unitSize 2 has room for 3 characters, giving 3 bytes parsed and 6 written.
    const std::uint64_t room = destLength / unitSize;
    const std::uint64_t n = room < srcLength ? room : srcLength;
    unsigned char* d = bytes(destBuffer);
    for (std::uint64_t i = 0; i < n; ++i) {
        const unsigned char b = bytes(srcBuffer)[i];
        // The index is an unsigned byte, so values from 0x80 up do not become negative. Without a
        // code page the byte value itself is the character.
        const std::uint32_t v = codePage ? codePage->map[b] : b;
        if (unitSize == 2) {
            write2(d + 2 * i, static_cast<std::uint16_t>(v), little);
        } else {
            write4(d + 4 * i, v, little);
        }
    }
    *srcParsed = n;
    *destWritten = unitSize * n;
    return room < srcLength ? sp78_TargetExhausted : sp78_Ok;
}

// The table sends just the two UCS-2 encodings here, so anything other than csp77_UCS2 means
// little-endian.
Result sp78_CallFromAsciiToUCS2(SP78_ARGS) {
    return asciiToUnits(SP78_PASS, 2, destEncoding->EncodingType != csp77_UCS2);
}

Result sp78_CallFromAsciiToUCS4(SP78_ARGS) {
    return asciiToUnits(SP78_PASS, 4, destEncoding->EncodingType == csp77_UCS4Swapped);
}

// The code page plays no part on this path, unlike in asciiToUnits. A full target is the one
// outcome reported as a failure; any other result of the routine counts as success.
Result sp78_CallFromAsciiToUTF8(SP78_ARGS) {
    (void)srcEncoding;
    (void)destEncoding;
    (void)codePage;
    return sp83UTF8fromASCII(bytes(srcBuffer), srcLength, srcParsed, bytes(destBuffer), destLength, destWritten) ==
                   sp83UTF8Convert_TargetExhausted
               ? sp78_TargetExhausted
               : sp78_Ok;
}

// Serves two targets: UTF-8 goes through the sp83 routine and returns early, ASCII is handled
// below with the code page as a second attempt.
Result fromUCS2(SP78_ARGS, bool little) {
    (void)srcEncoding;
    // The length must be even, because the source is walked as two-byte units and the end pointer
    // is src + srcLength / 2.
    srcLength &= ~std::uint64_t(1);
    const tsp81_UCS2Char* src = static_cast<const tsp81_UCS2Char*>(srcBuffer);
    if (destEncoding->EncodingType != csp77_Ascii) {
        const tsp81_UCS2Char* srcAt;
        unsigned char* destAt;
        // The routine reports its progress as end pointers. They become byte counts below, the
        // source one doubled because the pointer difference counts units.
        const tsp83UTF8_ConversionResult r =
            sp83UTF8ConvertFromUCS2(src, src + srcLength / 2, &srcAt, little, bytes(destBuffer),
                                    bytes(destBuffer) + destLength, &destAt);
        *srcParsed = 2 * static_cast<std::uint64_t>(srcAt - src);
        *destWritten = static_cast<std::uint64_t>(destAt - bytes(destBuffer));
        return fromSp83(r);
    }
    const std::uint64_t chars = srcLength / 2;
    // One unit yields one target byte, so the smaller of the two counts bounds both the reading
    // and the writing.
    const std::uint64_t n = destLength < chars ? destLength : chars;
    unsigned int out = 0;
    unsigned int parsed = sp81UCS2toASCII(bytes(destBuffer), static_cast<unsigned int>(n), &out, src,
                                          static_cast<unsigned int>(n), little);
    // A difference between parsed and out is the sign that the plain conversion did not get
    // through. With a code page the whole run is then repeated from the start, overwriting the
    // target and both counts.
    if (parsed != out && codePage != nullptr) {
        parsed = sp81AnyUCS2toASCII(bytes(destBuffer), static_cast<unsigned int>(n), &out, src,
                                    static_cast<unsigned int>(n), little, codePage);
        // When all n units were parsed, the second run counts as complete, so out is raised to n.
        // This keeps the comparison below from reporting corruption.
        if (parsed == static_cast<unsigned int>(n)) out = static_cast<unsigned int>(n);  // replacements written
    }
    *srcParsed = 2 * static_cast<std::uint64_t>(parsed);
    *destWritten = out;
    if (parsed != out) return sp78_SourceCorrupted;
    // Reached when the n units were converted; if the target had fewer bytes than the source has
    // characters, the rest is still waiting.
    return destLength < chars ? sp78_TargetExhausted : sp78_Ok;
}

Result sp78_CallFromUCS2(SP78_ARGS) { return fromUCS2(SP78_PASS, false); }

Result sp78_CallFromUCS2Swapped(SP78_ARGS) { return fromUCS2(SP78_PASS, true); }

// Works like the UTF-8 branch of fromUCS2, but through the CESU-8 routine, which has its own
// entries in the table.
Result ucs2ToCESU8(SP78_ARGS, bool little) {
    (void)srcEncoding;
    (void)destEncoding;
    (void)codePage;
    srcLength &= ~std::uint64_t(1);
    const tsp81_UCS2Char* src = static_cast<const tsp81_UCS2Char*>(srcBuffer);
    const tsp81_UCS2Char* srcAt;
    unsigned char* destAt;
    const tsp83UTF8_ConversionResult r = sp83CESU8ConvertFromUCS2(
        src, src + srcLength / 2, &srcAt, little, bytes(destBuffer), bytes(destBuffer) + destLength, &destAt);
    *srcParsed = 2 * static_cast<std::uint64_t>(srcAt - src);
    *destWritten = static_cast<std::uint64_t>(destAt - bytes(destBuffer));
    return fromSp83(r);
}

Result sp78_CallFromUCS2toCESU8(SP78_ARGS) { return ucs2ToCESU8(SP78_PASS, false); }

Result sp78_CallFromUCS2SwappedtoCESU8(SP78_ARGS) { return ucs2ToCESU8(SP78_PASS, true); }

// The target limit is dest + destLength / 2, so an odd last byte of the target stays unused.
// Source progress is counted in bytes, target progress in units and doubled afterwards.
Result toUCS2(SP78_ARGS, bool cesu8) {
    (void)srcEncoding;
    (void)codePage;
    const bool little = destEncoding->EncodingType != csp77_UCS2;
    tsp81_UCS2Char* dest = static_cast<tsp81_UCS2Char*>(destBuffer);
    const unsigned char* srcAt;
    tsp81_UCS2Char* destAt;
    const tsp83UTF8_ConversionResult r =
        cesu8 ? sp83CESU8ConvertToUCS2(bytes(srcBuffer), bytes(srcBuffer) + srcLength, &srcAt, dest,
                                       dest + destLength / 2, &destAt, little)
              : sp83UTF8ConvertToUCS2(bytes(srcBuffer), bytes(srcBuffer) + srcLength, &srcAt, dest,
                                      dest + destLength / 2, &destAt, little);
    *srcParsed = static_cast<std::uint64_t>(srcAt - bytes(srcBuffer));
    *destWritten = 2 * static_cast<std::uint64_t>(destAt - dest);
    return fromSp83(r);
}

Result sp78_CallFromUTF8toUCS2(SP78_ARGS) { return toUCS2(SP78_PASS, false); }

Result sp78_CallFromCESU8toUCS2(SP78_ARGS) { return toUCS2(SP78_PASS, true); }

// Stands in the table for both UTF-8 and CESU-8 sources; the last argument tells the routine which
// one it gets. The question mark is passed as the replacement character, and the number of
// replacements is dropped, so callers do not learn of it.
Result sp78_CallFromUTF8toAscii(SP78_ARGS) {
    (void)destEncoding;
    std::uint64_t replaced = 0;
    const tsp83UTF8_ConversionResult r =
        sp83UTF8toASCIICp(bytes(srcBuffer), srcLength, srcParsed, bytes(destBuffer), destLength, '?', &replaced,
                          destWritten, codePage, srcEncoding->EncodingType == csp77_CESU8);
    return fromSp83(r);
}

// UCS-2 and UCS-4 of the same byte order; pairs are joined, a lone
// surrogate is corrupt.
Result sp78_CallFromUCS2toUCS4(SP78_ARGS) {
    (void)codePage;
    const bool little = srcEncoding->EncodingType == csp77_UCS2Swapped;
    // The table points here for all four combinations of byte order, so mixed orders are refused
    // at this place. Both counts are left untouched; sp78convertStringCp has already set them to
    // 0.
    if (little != (destEncoding->EncodingType == csp77_UCS4Swapped)) return sp78_BadTargetEncoding;
    const unsigned char* s = bytes(srcBuffer);
    unsigned char* d = bytes(destBuffer);
    const std::uint64_t units = srcLength / 2;
    std::uint64_t i = 0, written = 0;
    Result result = sp78_Ok;
    while (i < units) {
        std::uint32_t v = read2(s + 2 * i, little);
        std::uint64_t taken = 1;
        if (isSurrogate(v)) {
            // A low half without a high half before it.
            if (v >= 0xDC00) {
                result = sp78_SourceCorrupted;
                break;
            }
            // The high half is the last unit, so its partner may still follow in the next piece. i
            // stays on the high half, and the caller can present it again.
            if (i + 1 >= units) {
                result = sp78_SourceExhausted;
                break;
            }
            const std::uint32_t low = read2(s + 2 * i + 2, little);
            if (low < 0xDC00 || low > 0xDFFF) {
                result = sp78_SourceCorrupted;
                break;
            }
            // Joins the halves: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
            taken = 2;
        }
        // Room is tested before i moves, so a full target leaves the source position in front of
        // the character, for a pair in front of both halves.
        if (destLength - written < 4) {
            result = sp78_TargetExhausted;
            break;
        }
        write4(d + written, v, little);
        written += 4;
        i += taken;
    }
    *srcParsed = 2 * i;
    *destWritten = written;
    return result;
}

// UCS-4 to UCS-2 of the same byte order; characters above U+FFFF become
// pairs, surrogate values and values above U+10FFFF are corrupt.
Result sp78_CallFromUCS4toUCS2(SP78_ARGS) {
    (void)codePage;
    const bool little = srcEncoding->EncodingType == csp77_UCS4Swapped;
    if (little != (destEncoding->EncodingType == csp77_UCS2Swapped)) return sp78_BadTargetEncoding;
    const unsigned char* s = bytes(srcBuffer);
    unsigned char* d = bytes(destBuffer);
    std::uint64_t parsed = 0, written = 0;
    Result result = sp78_Ok;
    // parsed grows by 4 and just while 4 bytes remain, so the difference cannot wrap. One to three
    // bytes at the end simply stop the loop with sp78_Ok; sp78convertStringCp reports a cut tail
    // itself.
    while (srcLength - parsed >= 4) {
        const std::uint32_t v = read4(s + parsed, little);
        if (isSurrogate(v) || v > 0x10FFFF) {
            result = sp78_SourceCorrupted;
            break;
        }
        // Two bytes for a single unit, four for a pair. The pair is tested as a whole, so half of
        // it is never written.
        const std::uint64_t need = v > 0xFFFF ? 4 : 2;
        if (destLength - written < need) {
            result = sp78_TargetExhausted;
            break;
        }
        if (need == 4) {
            // The upper limit U+10FFFF leaves 0xFFFFF after the subtraction, which becomes 0xDBFF
            // and 0xDFFF, the last values of both surrogate ranges.
            write2(d + written, static_cast<std::uint16_t>(0xD800 + ((v - 0x10000) >> 10)), little);
            write2(d + written + 2, static_cast<std::uint16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)), little);
        } else {
            write2(d + written, static_cast<std::uint16_t>(v), little);
        }
        written += need;
        parsed += 4;
    }
    *srcParsed = parsed;
    *destWritten = written;
    return result;
}

// Fills the table places for UCS-4 to ASCII and UCS-4 to UCS-4, including equal byte orders. It
// leaves the counts alone, so they stay at the 0 set by sp78convertStringCp.
Result sp78_CallFromUCS4Unsupported(SP78_ARGS) {
    (void)srcEncoding;
    (void)srcBuffer;
    (void)srcLength;
    (void)srcParsed;
    (void)destEncoding;
    (void)destBuffer;
    (void)destLength;
    (void)destWritten;
    (void)codePage;
    return sp78_BadSourceEncoding;
}

// Handles the pairs among UTF-8, CESU-8 and UCS-4 that have no routine of their own. It works on
// code points, so the code page is ignored.
Result sp78_CallPump(SP78_ARGS) {
    (void)codePage;
    return pump(formOf(srcEncoding), bytes(srcBuffer), srcLength, srcParsed, formOf(destEncoding),
                bytes(destBuffer), destLength, destWritten);
}

#undef SP78_PASS
#undef SP78_ARGS

} // namespace

// Rows are sources and columns are targets, both in the order given by sp78getConvertFuncIndex,
// and the place is source * 7 + target. UTF-8 (3) to big-endian UCS-2 (1) is entry 22,
// sp78_CallFromUTF8toUCS2. Several converters derive the byte order from the encodings under the
// assumption that they are called from these places, so moving an entry means checking that logic
// too.
const tsp78ConvertFunc sp78Converter[49] = {
    // ASCII
    sp78_CallFromSame, sp78_CallFromAsciiToUCS2, sp78_CallFromAsciiToUCS2, sp78_CallFromAsciiToUTF8,
    sp78_CallFromAsciiToUCS4, sp78_CallFromAsciiToUCS4, sp78_CallFromAsciiToUTF8,
    // UCS-2 big-endian
    sp78_CallFromUCS2, sp78_CallFromSameUCS2, sp78_CallFromSwapped, sp78_CallFromUCS2, sp78_CallFromUCS2toUCS4,
    sp78_CallFromUCS2toUCS4, sp78_CallFromUCS2toCESU8,
    // UCS-2 little-endian
    sp78_CallFromUCS2Swapped, sp78_CallFromSwapped, sp78_CallFromSameUCS2, sp78_CallFromUCS2Swapped,
    sp78_CallFromUCS2toUCS4, sp78_CallFromUCS2toUCS4, sp78_CallFromUCS2SwappedtoCESU8,
    // UTF-8
    sp78_CallFromUTF8toAscii, sp78_CallFromUTF8toUCS2, sp78_CallFromUTF8toUCS2, sp78_CallFromSame, sp78_CallPump,
    sp78_CallPump, sp78_CallPump,
    // UCS-4 big-endian
    sp78_CallFromUCS4Unsupported, sp78_CallFromUCS4toUCS2, sp78_CallFromUCS4toUCS2, sp78_CallPump,
    sp78_CallFromUCS4Unsupported, sp78_CallFromUCS4Unsupported, sp78_CallPump,
    // UCS-4 little-endian
    sp78_CallFromUCS4Unsupported, sp78_CallFromUCS4toUCS2, sp78_CallFromUCS4toUCS2, sp78_CallPump,
    sp78_CallFromUCS4Unsupported, sp78_CallFromUCS4Unsupported, sp78_CallPump,
    // CESU-8
    sp78_CallFromUTF8toAscii, sp78_CallFromCESU8toUCS2, sp78_CallFromCESU8toUCS2, sp78_CallPump, sp78_CallPump,
    sp78_CallPump, sp78_CallFromSame,
};

// These numbers are row and column of sp78Converter and must keep its order; sp78convertStringCp
// also tests for 3 and 6 directly. Any other encoding gives -1, which must not reach the table.
int sp78getConvertFuncIndex(const tsp77encoding* encoding) {
    switch (encoding->EncodingType) {
    case csp77_Ascii: return 0;
    case csp77_UCS2: return 1;
    case csp77_UCS2Swapped: return 2;
    case csp77_UTF8: return 3;
    case csp77_UCS4: return 4;
    case csp77_UCS4Swapped: return 5;
    case csp77_CESU8: return 6;
    default: return -1;
    }
}

// The texts are picked by the numeric value of the result, so their order must follow the
// enumeration. The cast to unsigned turns a negative value into a large one, and the single
// comparison catches both ends.
const char* sp78errString(t_sp78ConversionResult result) {
    static const char* const texts[] = {"Ok",
                                        "SourceExhausted",
                                        "SourceCorrupted",
                                        "TargetExhausted",
                                        "TargetNotTerminated",
                                        "BadSourceEncoding",
                                        "BadTargetEncoding",
                                        "NullArgument"};
    const unsigned index = static_cast<unsigned>(result);
    return index < 8 ? texts[index] : "Unknown";
}

// The other conversion entries all end up here. The order is fixed: check the arguments, cut an
// unfinished character off the source, convert through the table, then add the terminator.
t_sp78ConversionResult sp78convertStringCp(const tsp77encoding* destEncoding, void* destBuffer,
                                           std::uint64_t destBufferLengthInBytes, std::uint64_t* destBytesWritten,
                                           bool addZeroTerminator, const tsp77encoding* srcEncoding,
                                           const void* srcBuffer, std::uint64_t srcBufferLengthInBytes,
                                           std::uint64_t* srcBytesParsed, const tsp81_CodePage* codePage) {
    // The counts are cleared before any check, so each early return reports nothing parsed and
    // nothing written.
    if (srcBytesParsed) *srcBytesParsed = 0;
    if (destBytesWritten) *destBytesWritten = 0;
    // A null source is accepted when its length is 0; the target buffer and both count pointers
    // are required in any case.
    if (destEncoding == nullptr || srcEncoding == nullptr || (srcBuffer == nullptr && srcBufferLengthInBytes != 0) ||
        srcBytesParsed == nullptr || destBuffer == nullptr || destBytesWritten == nullptr) {
        return sp78_NullArgument;
    }
    // An empty target is reported even for an empty source, and before the encodings are looked
    // at.
    if (destBufferLengthInBytes == 0) return sp78_TargetExhausted;
    const int srcIndex = sp78getConvertFuncIndex(srcEncoding);
    if (srcIndex < 0) return sp78_BadSourceEncoding;
    const int destIndex = sp78getConvertFuncIndex(destEncoding);
    if (destIndex < 0) return sp78_BadTargetEncoding;

    bool tailCut = false;
    // An empty source skips the conversion altogether but still gets its terminator below.
    if (srcBufferLengthInBytes != 0) {
        std::uint64_t complete = srcBufferLengthInBytes;
        // complete receives the length up to the last whole character, and a true result is
        // remembered as a cut tail. The converter then sees whole characters, and the cut is
        // reported at the very end.
        tailCut = srcEncoding->stringComplete(srcBuffer, srcBufferLengthInBytes, &complete);
        const tsp78ConvertFunc convert = sp78Converter[srcIndex * 7 + destIndex];
        t_sp78ConversionResult r = convert(srcEncoding, srcBuffer, complete, srcBytesParsed, destEncoding,
                                           destBuffer, destBufferLengthInBytes, destBytesWritten, codePage);
        // A UTF-8 or CESU-8 text is cut before the lead byte of its unfinished
        // tail. A character that still runs past the cut is followed by that
        // lead byte, which cannot continue it: the converter is given the
        // whole text, so that it tells a corrupt character from a truncated
        // surrogate pair. In CESU-8 a four-byte lead byte starts no
        // character, so a tail that begins with one is corrupt, not unfinished.
        const bool fourByteTail = tailCut && srcIndex == 6 && bytes(srcBuffer)[complete] >= 0xF0;
        // bytes(srcBuffer)[complete] is read after tailCut has been tested, because without a cut
        // that position may be the end of the source. The second run starts over from the
        // beginning, and its counts and result replace those of the first.
        if ((tailCut && r == sp78_SourceExhausted && (srcIndex == 3 || srcIndex == 6)) || fourByteTail) {
            r = convert(srcEncoding, srcBuffer, srcBufferLengthInBytes, srcBytesParsed, destEncoding, destBuffer,
                        destBufferLengthInBytes, destBytesWritten, codePage);
        }
        // After a failed conversion no terminator is written; the counts stay as the converter
        // left them, so the caller can see how far it got.
        if (r != sp78_Ok) return r;
    }
    if (addZeroTerminator) {
        const std::uint64_t n = static_cast<std::uint64_t>(destEncoding->terminatorSize);
        unsigned char* out = static_cast<unsigned char*>(destBuffer);
        // Looks whether the converted text already ends in n zero bytes. With n = 1, the three
        // bytes of "ab" and a zero get no second terminator. More than n bytes are required, so a
        // text that is nothing but one terminator gets another one; this also keeps the index from
        // running below the start of the buffer.
        bool alreadyTerminated = *destBytesWritten > n;
        for (std::uint64_t i = 0; alreadyTerminated && i < n; ++i) {
            alreadyTerminated = out[*destBytesWritten - 1 - i] == 0;
        }
        if (!alreadyTerminated) {
            // The text itself was converted, and both counts remain valid; just the terminator
            // does not fit.
            if (*destBytesWritten + n > destBufferLengthInBytes) return sp78_TargetNotTerminated;
            std::memset(out + *destBytesWritten, 0, n);
            *destBytesWritten += n;
        }
    }
    // With a cut tail the whole characters have been converted, and terminated if asked for,
    // although the result is not sp78_Ok.
    return tailCut ? sp78_SourceExhausted : sp78_Ok;
}

// Asks for the current code page on each call. It matters for conversions from ASCII to UCS-2 or
// UCS-4 and for those from the other encodings to ASCII; the remaining converters ignore it.
t_sp78ConversionResult sp78convertString(const tsp77encoding* destEncoding, void* destBuffer,
                                         std::uint64_t destBufferLengthInBytes, std::uint64_t* destBytesWritten,
                                         bool addZeroTerminator, const tsp77encoding* srcEncoding,
                                         const void* srcBuffer, std::uint64_t srcBufferLengthInBytes,
                                         std::uint64_t* srcBytesParsed) {
    return sp78convertStringCp(destEncoding, destBuffer, destBufferLengthInBytes, destBytesWritten,
                               addZeroTerminator, srcEncoding, srcBuffer, srcBufferLengthInBytes, srcBytesParsed,
                               sp81GetCodePage());
}

// No terminator is added, so destBytesWritten covers converted text alone and
// sp78_TargetNotTerminated cannot occur.
t_sp78ConversionResult sp78convertBuffer(const tsp77encoding* destEncoding, void* destBuffer,
                                         std::uint64_t destBufferLengthInBytes, std::uint64_t* destBytesWritten,
                                         const tsp77encoding* srcEncoding, const void* srcBuffer,
                                         std::uint64_t srcBufferLengthInBytes, std::uint64_t* srcBytesParsed) {
    return sp78convertString(destEncoding, destBuffer, destBufferLengthInBytes, destBytesWritten, false,
                             srcEncoding, srcBuffer, srcBufferLengthInBytes, srcBytesParsed);
}

// Like sp78convertBuffer, but the code page comes from the caller instead of sp81GetCodePage.
t_sp78ConversionResult sp78convertBufferCp(const tsp77encoding* destEncoding, void* destBuffer,
                                           std::uint64_t destBufferLengthInBytes, std::uint64_t* destBytesWritten,
                                           const tsp77encoding* srcEncoding, const void* srcBuffer,
                                           std::uint64_t srcBufferLengthInBytes, std::uint64_t* srcBytesParsed,
                                           const tsp81_CodePage* codePage) {
    return sp78convertStringCp(destEncoding, destBuffer, destBufferLengthInBytes, destBytesWritten, false,
                               srcEncoding, srcBuffer, srcBufferLengthInBytes, srcBytesParsed, codePage);
}

} // namespace support::legacy
