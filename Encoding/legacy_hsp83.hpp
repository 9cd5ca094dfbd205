// UTF-8 and CESU-8 routines of the legacy encoding layer: measuring,
// complete-prefix length, single-byte text to and from UTF-8, UCS-2 to and
// from UTF-8 and CESU-8, and in-place case mapping of UTF-8 text.
//
// Decoding is strict. UTF-8 is the form of at most four bytes with values up
// to U+10FFFF: a continuation byte that is not 10xxxxxx, an overlong form, a
// five- or six-byte form, an encoded surrogate or a value above U+10FFFF is
// corrupt source. CESU-8 is read the same way except that a character above
// U+FFFF comes as a surrogate pair, each surrogate a three-byte sequence; a
// lone surrogate is corrupt, and so is a four-byte lead byte, which starts no
// character in CESU-8. Writing UTF-8 never produces a surrogate or a value
// above U+10FFFF. All routines are pure functions over caller buffers.
#pragma once

#include <cstdint>

#include "Encoding/legacy_hsp81.hpp"

namespace support::legacy {

enum tsp83UTF8_ConversionResult {
    sp83UTF8Convert_Success = 0,
    sp83UTF8Convert_SourceExhausted = 1,  // the source ends inside a character
    sp83UTF8Convert_SourceCorrupted = 2,
    sp83UTF8Convert_TargetExhausted = 3,
    sp83UTF8Convert_Error = 4,            // the operation cannot be done on this text
};

// Sequence length by lead byte (0: not a lead byte), decoding offsets and
// lead-byte marks by sequence length.
extern const unsigned char sp83_UTF8ElementSize[256];
extern const std::uint32_t sp83_UTF8Offsets[7];
extern const unsigned char sp83_LeadingByteMark[7];

// Decodes the character at p (p < end). Returns the bytes it takes (a
// CESU-8 surrogate pair takes 6), 0 when the bytes are malformed, -1 when
// the source ends inside an otherwise well-formed character. With
// loneSurrogates a CESU-8 surrogate that is not part of a pair is returned
// as its own value instead of being malformed (for UCS-2 targets, which
// hold such units).
inline int sp83DecodeCharacter(const unsigned char* p, const unsigned char* end, bool cesu8, std::uint32_t* value,
                               bool loneSurrogates = false);
// Number of bytes of value in UTF-8 (1 to 4) and the encoding itself; the
// caller passes values up to U+10FFFF.
inline int sp83UTF8CharacterLength(std::uint32_t value) {
    return value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
}
inline void sp83UTF8EncodeCharacter(std::uint32_t value, int length, unsigned char* dest) {
    for (int i = length - 1; i > 0; --i) {
        dest[i] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        value >>= 6;
    }
    dest[0] = static_cast<unsigned char>(value | sp83_LeadingByteMark[length]);
}

// The stringInfo and stringComplete primitives of the UTF-8 and CESU-8
// descriptors. Measuring accepts surrogate sequences (CESU-8 text is
// measured with it) but no other malformed form.
bool sp83UTF8StringInfo(const void* buffer, std::uint64_t bufferLength, bool bufferLengthIsInBytes,
                        std::uint64_t* pCharCount, std::uint64_t* pByteCount, bool* pIsTerminated,
                        bool* pIsCorrupted, bool* pIsExhausted);
bool sp83UTF8StringComplete(const void* buffer, std::uint64_t bufferLengthInBytes,
                            std::uint64_t* completeLengthInBytes);

// ISO 8859-1 bytes to UTF-8.
tsp83UTF8_ConversionResult sp83UTF8fromASCII(const unsigned char* srcBeg, std::uint64_t srcLimit,
                                             std::uint64_t* srcBytesParsed, unsigned char* destBeg,
                                             std::uint64_t destLimit, std::uint64_t* byteCountUTF8);
// UTF-8 (or, with cesu8, CESU-8) to single bytes; a character above 0xFF
// becomes replaceChar, or stops the conversion when replaceChar is 0.
tsp83UTF8_ConversionResult sp83UTF8toASCII(const unsigned char* srcBeg, std::uint64_t srcLimit,
                                           std::uint64_t* srcBytesParsed, unsigned char* destBeg,
                                           std::uint64_t destLimit, char replaceChar,
                                           std::uint64_t* replaceCount, std::uint64_t* byteCountASCII,
                                           bool cesu8 = false);
// The same through a code page (null: sp83UTF8toASCII).
tsp83UTF8_ConversionResult sp83UTF8toASCIICp(const unsigned char* srcBeg, std::uint64_t srcLimit,
                                             std::uint64_t* srcBytesParsed, unsigned char* destBeg,
                                             std::uint64_t destLimit, char replaceChar,
                                             std::uint64_t* replaceCount, std::uint64_t* byteCountASCII,
                                             const tsp81_CodePage* codePage, bool cesu8 = false);

// UCS-2 to UTF-8 (pairs joined; a lone surrogate is corrupt) and to CESU-8
// (every unit on its own). Stop positions point at the first unit not
// converted and after the last byte written.
tsp83UTF8_ConversionResult sp83UTF8ConvertFromUCS2(const tsp81_UCS2Char* srcBeg, const tsp81_UCS2Char* srcEnd,
                                                   const tsp81_UCS2Char** srcAt, int srcSwapped,
                                                   unsigned char* destBeg, unsigned char* destEnd,
                                                   unsigned char** destAt);
tsp83UTF8_ConversionResult sp83CESU8ConvertFromUCS2(const tsp81_UCS2Char* srcBeg, const tsp81_UCS2Char* srcEnd,
                                                    const tsp81_UCS2Char** srcAt, int srcSwapped,
                                                    unsigned char* destBeg, unsigned char* destEnd,
                                                    unsigned char** destAt);
// UTF-8 and CESU-8 to UCS-2; a character above U+FFFF becomes a pair. A
// CESU-8 surrogate outside a pair becomes the unit of its own value.
tsp83UTF8_ConversionResult sp83UTF8ConvertToUCS2(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                                 const unsigned char** srcAt, tsp81_UCS2Char* destBeg,
                                                 tsp81_UCS2Char* destEnd, tsp81_UCS2Char** destAt,
                                                 int destSwapped);
tsp83UTF8_ConversionResult sp83CESU8ConvertToUCS2(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                                  const unsigned char** srcAt, tsp81_UCS2Char* destBeg,
                                                  tsp81_UCS2Char* destEnd, tsp81_UCS2Char** destAt,
                                                  int destSwapped);

// The conversions above on big-endian UCS-2.
tsp83UTF8_ConversionResult sp83ConvertColumnValueFromUCS2ToUTF8(const tsp81_UCS2Char* srcBeg,
                                                                const tsp81_UCS2Char* srcEnd,
                                                                const tsp81_UCS2Char** srcAt,
                                                                unsigned char* destBeg, unsigned char* destEnd,
                                                                unsigned char** destAt);
tsp83UTF8_ConversionResult sp83ConvertColumnValueFromUCS2ToCESU8(const tsp81_UCS2Char* srcBeg,
                                                                 const tsp81_UCS2Char* srcEnd,
                                                                 const tsp81_UCS2Char** srcAt,
                                                                 unsigned char* destBeg, unsigned char* destEnd,
                                                                 unsigned char** destAt);
tsp83UTF8_ConversionResult sp83ConvertColumnValueFromUTF8ToUCS2(const unsigned char* srcBeg,
                                                                const unsigned char* srcEnd,
                                                                const unsigned char** srcAt,
                                                                tsp81_UCS2Char* destBeg, tsp81_UCS2Char* destEnd,
                                                                tsp81_UCS2Char** destAt);
tsp83UTF8_ConversionResult sp83ConvertColumnValueFromCESU8ToUCS2(const unsigned char* srcBeg,
                                                                 const unsigned char* srcEnd,
                                                                 const unsigned char** srcAt,
                                                                 tsp81_UCS2Char* destBeg, tsp81_UCS2Char* destEnd,
                                                                 tsp81_UCS2Char** destAt);

// Characters and bytes of a UTF-8 text of at most srcLimit bytes, up to a
// NUL lead byte.
tsp83UTF8_ConversionResult sp83UTF8_Bytelen(const unsigned char* srcBeg, std::uint32_t srcLimit,
                                            std::uint32_t* charCountUTF8, std::uint32_t* byteCountUTF8);

// UTF-8 copies of terminated host-order UCS-2 texts in one malloc'ed,
// null-terminated array; 1 on success, 0 (nothing left allocated) on failure.
int sp83UTF8ArrayFromUCS2Array(int myArgc, tsp81_UCS2Char** UCS2argv, char*** pReturnedUTF8argv);

// Case mapping in place. A character whose mapping needs another number of
// bytes cannot be mapped in place: the result is then Error and the text is
// left unchanged, as it is for corrupt or truncated text.
tsp83UTF8_ConversionResult sp83UTF8StringToLower(unsigned char* srcBeg, unsigned char** srcAt,
                                                 std::uint32_t srcLimit);
tsp83UTF8_ConversionResult sp83UTF8StringToUpper(unsigned char* srcBeg, unsigned char** srcAt,
                                                 std::uint32_t srcLimit);

namespace detail {

// Inline so that the per-character loops of the iterators reduce to a few
// comparisons and shifts.
inline bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// One UTF-8 sequence of at most four bytes, avail bytes readable at p
// (avail > 0). Same results as sp83DecodeCharacter; surrogate values are
// accepted only when allowSurrogates is set.
inline int decodeSequence(const unsigned char* p, std::uint64_t avail, bool allowSurrogates, std::uint32_t* value) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        *value = b0;
        return 1;
    }
    int length;
    if (b0 < 0xC2) return 0;  // continuation byte, or the overlong lead bytes C0 and C1
    if (b0 < 0xE0) {
        length = 2;
    } else if (b0 < 0xF0) {
        length = 3;
    } else if (b0 < 0xF5) {
        length = 4;
    } else {
        return 0;  // five- and six-byte forms, values above U+10FFFF
    }
    const int present = avail < static_cast<std::uint64_t>(length) ? static_cast<int>(avail) : length;
    for (int i = 1; i < present; ++i) {
        if (!isContinuation(p[i])) return 0;
    }
    if (present >= 2) {
        const unsigned char b1 = p[1];
        if (b0 == 0xE0 && b1 < 0xA0) return 0;                     // overlong three-byte form
        if (b0 == 0xED && b1 >= 0xA0 && !allowSurrogates) return 0;  // encoded surrogate
        if (b0 == 0xF0 && b1 < 0x90) return 0;                     // overlong four-byte form
        if (b0 == 0xF4 && b1 >= 0x90) return 0;                    // above U+10FFFF
    }
    if (present < length) return -1;
    std::uint32_t v = b0;
    for (int i = 1; i < length; ++i) v = (v << 6) + p[i];
    *value = v - sp83_UTF8Offsets[length];
    return length;
}

inline int decodeCharacter(const unsigned char* p, std::uint64_t avail, bool cesu8, std::uint32_t* value,
                    bool lone = false) {
    if (cesu8 && p[0] >= 0xF0) return 0;  // CESU-8 has no four-byte form
    const int r = decodeSequence(p, avail, cesu8, value);
    if (r <= 0 || !cesu8 || *value < 0xD800 || *value > 0xDFFF) return r;
    const int alone = lone ? 3 : 0;
    if (*value >= 0xDC00) return alone;  // low surrogate without a high one
    if (avail == 3) return lone ? 3 : -1;
    if (p[3] != 0xED || (avail > 4 && (p[4] < 0xB0 || p[4] > 0xBF))) return alone;
    std::uint32_t low;
    const int r2 = decodeSequence(p + 3, avail - 3, true, &low);
    if (r2 <= 0) return lone ? 3 : r2;
    *value = 0x10000 + ((*value - 0xD800) << 10) + (low - 0xDC00);
    return 6;
}

} // namespace detail

inline int sp83DecodeCharacter(const unsigned char* p, const unsigned char* end, bool cesu8, std::uint32_t* value,
                               bool loneSurrogates) {
    return detail::decodeCharacter(p, static_cast<std::uint64_t>(end - p), cesu8, value, loneSurrogates);
}

} // namespace support::legacy
