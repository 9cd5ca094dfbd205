// Buffer-to-buffer conversions between UTF-8 and UTF-16, UCS-4 and an 8-bit
// (Latin-1) form, and the measuring of UTF-8 text.
//
// Every conversion converts as much of the source range as fits into the
// target range and reports, through its two position references, where it
// stopped in the source and how far it wrote into the target, so a caller can
// resume after making room. Nothing is allocated and nothing is thrown.
//
// The UTF-8 side accepts the six-byte form (31-bit values). Continuation
// bytes, overlong forms and surrogate code points are not checked: lone
// surrogates travel through as ordinary 16-bit values, and a surrogate pair
// written as two three-byte sequences reads back into the same UTF-16 units.
//
// All functions are pure over the caller's buffers and safe from any thread.
#pragma once

#include <cstdint>

namespace ubxc::UC {

enum ConversionResult {
    Success = 0,
    SourceExhausted = 1,  // the source ends inside a character
    SourceCorrupted = 2,  // a byte that cannot start a character, or a
                          // character the 8-bit target cannot take
    TargetExhausted = 3,
};

// One UTF-16 code unit as two raw bytes, in the byte order the caller names.
struct usc2_bytes {
    unsigned char c_[2];
};

namespace impl {
// Sequence length announced by a lead byte (0: not a lead byte).
extern const unsigned char UTF8_element_size[256];
// Lead-byte mark by sequence length.
extern const unsigned char UTF8_leading_byte_mark[7];
// Sum of the lead and continuation marks that decoding subtracts, by length.
extern const std::uint32_t UTF8_offsets[7];
}  // namespace impl

// UTF-16 units to UTF-8.
ConversionResult convertFromUTF16(const unsigned short* srcBeg, const unsigned short* srcEnd,
                                  const unsigned short*& srcPos, unsigned char* tgtBeg,
                                  const unsigned char* tgtEnd, unsigned char*& tgtPos);

// UTF-16 byte pairs to UTF-8; swapped false reads big-endian pairs (high
// byte first), true little-endian pairs.
ConversionResult kernelConvertFromUTF16(const usc2_bytes* srcBeg, const usc2_bytes* srcEnd,
                                        const usc2_bytes*& srcPos, bool swapped,
                                        unsigned char* tgtBeg, const unsigned char* tgtEnd,
                                        unsigned char*& tgtPos);

// UTF-8 to UTF-16 units.
ConversionResult convertToUTF16(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                const unsigned char*& srcPos, unsigned short* tgtBeg,
                                const unsigned short* tgtEnd, unsigned short*& tgtPos);

// UTF-8 to UTF-16 byte pairs in the order swapped names (see above).
ConversionResult kernelConvertToUTF16(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                      const unsigned char*& srcPos, usc2_bytes* tgtBeg,
                                      usc2_bytes* tgtEnd, usc2_bytes*& tgtPos, bool swapped);

// 32-bit values to UTF-8; a value with the top bit set becomes U+FFFD.
ConversionResult convertFromUCS4(const unsigned int* srcBeg, const unsigned int* srcEnd,
                                 const unsigned int*& srcPos, unsigned char* tgtBeg,
                                 const unsigned char* tgtEnd, unsigned char*& tgtPos);

// UTF-8 to 32-bit values.
ConversionResult convertToUCS4(const unsigned char* srcBeg, const unsigned char* srcEnd,
                               const unsigned char*& srcPos, unsigned int* tgtBeg,
                               const unsigned int* tgtEnd, unsigned int*& tgtPos);

// 8-bit characters (ASCII, upper half read as Latin-1) to UTF-8.
ConversionResult convertFromASCII(const signed char* srcBeg, const signed char* srcEnd,
                                  const signed char*& srcPos, unsigned char* tgtBeg,
                                  const unsigned char* tgtEnd, unsigned char*& tgtPos);

// UTF-8 to 8-bit characters. A character above U+00FF is written as
// replaceChar (and counted in replaceCount) when replaceChar is not 0, else
// the call stops with SourceCorrupted at it.
ConversionResult convertToASCII(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                const unsigned char*& srcPos, signed char* tgtBeg,
                                const signed char* tgtEnd, signed char*& tgtPos,
                                char replaceChar, unsigned long& replaceCount);

// Measures UTF-8 text up to its end or a zero byte at a character start:
// charCountUTF8 characters in byteLength bytes; srcPos is where it stopped.
ConversionResult bytelen(const unsigned char* srcBeg, const unsigned char* srcEnd,
                         const unsigned char*& srcPos, unsigned long& charCountUTF8,
                         unsigned long& byteLength);

}  // namespace ubxc::UC
