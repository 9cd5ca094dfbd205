// UTF-8 conversions to and from UTF-16, UCS-4 and Latin-1.
#include "ubx/impl/unicode.hpp"

namespace ubxc::UC {

namespace impl {

// Indexed by the first byte of a sequence. The readers below treat 0 as corrupted input and
// otherwise advance by the entry.
const unsigned char UTF8_element_size[256] = {
    // 0x00-0x7F: one byte
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x80-0xBF: continuation bytes, no lead
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xC0-0xDF: two bytes
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // 0xE0-0xEF: three, 0xF0-0xF7: four, 0xF8-0xFB: five, 0xFC-0xFF: six
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6,
};

// Indexed by sequence length; writeUtf8 combines the mark with the bits left over for the first
// byte. The entry for length 1 is 0, so such values are written unchanged.
const unsigned char UTF8_leading_byte_mark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// Indexed by sequence length: the sum that the marker bits of all bytes add up to in decodeUtf8.
// For two bytes this is (0xC0 << 6) + 0x80 = 0x3080. For six bytes the sum is taken modulo 2^32,
// which fits the unsigned arithmetic there.
const std::uint32_t UTF8_offsets[7] = {0, 0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080, 0x82082080};

}  // namespace impl

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;
// A UTF-16 pair holds the value minus 0x10000: the high unit carries its upper ten bits, the low
// unit its lower ten.
constexpr std::uint32_t kHighFirst = 0xD800;
constexpr std::uint32_t kHighLast = 0xDBFF;
constexpr std::uint32_t kLowFirst = 0xDC00;
constexpr std::uint32_t kLowLast = 0xDFFF;

// Length of the UTF-8 sequence that encodes value (values with the top bit
// set are written as U+FFFD and take three bytes).
int utf8Length(std::uint32_t value) {
    // The limits follow from the payload of each length: 7, 11, 16, 21, 26 and 31 bits.
    if (value < 0x80) return 1;
    if (value < 0x800) return 2;
    if (value < 0x10000) return 3;
    if (value < 0x200000) return 4;
    if (value <= 0x3FFFFFF) return 5;
    if (value <= 0x7FFFFFFF) return 6;
    return 3;
}

// Writes one value as UTF-8 at tgt when the whole sequence fits before
// tgtEnd; returns false (writing nothing) otherwise.
bool writeUtf8(std::uint32_t value, unsigned char*& tgt, const unsigned char* tgtEnd) {
    // Replaced before the length is taken, so that length and written bytes agree.
    if (value > 0x7FFFFFFF) value = kReplacement;
    const int n = utf8Length(value);
    // tgt has not moved yet, so a caller can report the position before this character and
    // continue there with a new buffer.
    if (tgtEnd - tgt < n) return false;
    // Fills from the back, six bits per byte, until only the bits of the first byte are left. For
    // 0x20AC with n = 3 it stores 0xAC, then 0x82, and value ends as 2, which gives the first byte
    // 0xE2.
    for (int i = n - 1; i > 0; --i) {
        tgt[i] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        value >>= 6;
    }
    tgt[0] = static_cast<unsigned char>(impl::UTF8_leading_byte_mark[n] | value);
    tgt += n;
    return true;
}

// Reads the UTF-16 units of one source given as a unit fetcher; shared by the
// native and the byte-pair forms.
template <typename Unit, typename Fetch>
ConversionResult fromUtf16(const Unit* srcBeg, const Unit* srcEnd, const Unit*& srcPos,
                           unsigned char* tgtBeg, const unsigned char* tgtEnd,
                           unsigned char*& tgtPos, Fetch fetch) {
    // src moves on only after a character has been written in full, so on return srcPos is the
    // first unit not converted and tgtPos the end of the output, whatever the result. Empty input
    // gives Success with both at their start.
    const Unit* src = srcBeg;
    unsigned char* tgt = tgtBeg;
    ConversionResult result = Success;
    while (src < srcEnd) {
        std::uint32_t value = fetch(*src);
        const Unit* next = src + 1;
        if (value >= kHighFirst && value <= kHighLast) {
            // A high unit at the very end may have its partner in the next block. It is not
            // consumed, so the caller can present it again together with more input.
            if (next == srcEnd) {
                result = SourceExhausted;
                break;
            }
            const std::uint32_t low = fetch(*next);
            if (low >= kLowFirst && low <= kLowLast) {
                // Example: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Moving
                // next past the low unit makes the pair be consumed as one character.
                value = 0x10000 + ((value - kHighFirst) << 10) + (low - kLowFirst);
                ++next;
            }
        }
        if (!writeUtf8(value, tgt, tgtEnd)) {
            result = TargetExhausted;
            break;
        }
        src = next;
    }
    srcPos = src;
    tgtPos = tgt;
    return result;
}

// Decodes the UTF-8 sequence of length n at src (n >= 1, all bytes present).
std::uint32_t decodeUtf8(const unsigned char* src, int n) {
    // Adds up the bytes with their marker bits and removes all markers in one subtraction. For
    // 0xE2 0x82 0xAC the sum is 0xE412C, and minus 0xE2080 this leaves 0x20AC.
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = (value << 6) + src[i];
    return value - impl::UTF8_offsets[n];
}

// Reads UTF-8 into UTF-16 units, handing each unit to store.
template <typename Unit, typename Store>
ConversionResult toUtf16(const unsigned char* srcBeg, const unsigned char* srcEnd,
                         const unsigned char*& srcPos, Unit* tgtBeg, const Unit* tgtEnd,
                         Unit*& tgtPos, Store store) {
    // As in fromUtf16, src advances by whole sequences after their output is stored, so srcPos and
    // tgtPos describe matching positions even when the loop stops early.
    const unsigned char* src = srcBeg;
    Unit* tgt = tgtBeg;
    ConversionResult result = Success;
    while (src < srcEnd) {
        const int n = impl::UTF8_element_size[*src];
        if (n == 0) {
            result = SourceCorrupted;
            break;
        }
        // The sequence is cut off by the end of the input; src stays on its first byte so that it
        // can be completed later. This test also has to precede decodeUtf8, which reads n bytes.
        if (srcEnd - src < n) {
            result = SourceExhausted;
            break;
        }
        const std::uint32_t value = decodeUtf8(src, n);
        if (value >= 0x10000 && value <= 0x10FFFF) {
            // Both units must fit, otherwise neither is stored and a pair is not split between two
            // buffers.
            if (tgtEnd - tgt < 2) {
                result = TargetExhausted;
                break;
            }
            // 0x1F600 gives v = 0xF600, whose upper part 0x3D makes 0xD83D and whose lower ten
            // bits 0x200 make 0xDE00.
            const std::uint32_t v = value - 0x10000;
            store(tgt[0], kHighFirst + (v >> 10));
            store(tgt[1], kLowFirst + (v & 0x3FF));
            tgt += 2;
        } else {
            if (tgt >= tgtEnd) {
                result = TargetExhausted;
                break;
            }
            // The longer sequences can hold values above 0x10FFFF, which no UTF-16 pair can
            // express; they become one replacement unit.
            store(tgt[0], value < 0x10000 ? value : kReplacement);
            tgt += 1;
        }
        src += n;
    }
    srcPos = src;
    tgtPos = tgt;
    return result;
}

}  // namespace

// Units are taken as native integers, so the fetcher has nothing to rearrange.
ConversionResult convertFromUTF16(const unsigned short* srcBeg, const unsigned short* srcEnd,
                                  const unsigned short*& srcPos, unsigned char* tgtBeg,
                                  const unsigned char* tgtEnd, unsigned char*& tgtPos) {
    return fromUtf16(srcBeg, srcEnd, srcPos, tgtBeg, tgtEnd, tgtPos,
                     [](unsigned short u) { return std::uint32_t{u}; });
}

ConversionResult kernelConvertFromUTF16(const usc2_bytes* srcBeg, const usc2_bytes* srcEnd,
                                        const usc2_bytes*& srcPos, bool swapped,
                                        unsigned char* tgtBeg, const unsigned char* tgtEnd,
                                        unsigned char*& tgtPos) {
    // swapped means that the low byte is stored first; otherwise the high byte is. Building the
    // unit with shifts gives the same result on every host: the bytes 0x20 0xAC are 0x20AC
    // unswapped and 0xAC20 swapped.
    if (swapped) {
        return fromUtf16(srcBeg, srcEnd, srcPos, tgtBeg, tgtEnd, tgtPos, [](const usc2_bytes& b) {
            return std::uint32_t{b.c_[0]} | (std::uint32_t{b.c_[1]} << 8);
        });
    }
    return fromUtf16(srcBeg, srcEnd, srcPos, tgtBeg, tgtEnd, tgtPos, [](const usc2_bytes& b) {
        return (std::uint32_t{b.c_[0]} << 8) | std::uint32_t{b.c_[1]};
    });
}

// Stores native units. The narrowing cast loses nothing, as toUtf16 hands over values up to
// 0xFFFF.
ConversionResult convertToUTF16(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                const unsigned char*& srcPos, unsigned short* tgtBeg,
                                const unsigned short* tgtEnd, unsigned short*& tgtPos) {
    return toUtf16(srcBeg, srcEnd, srcPos, tgtBeg, tgtEnd, tgtPos,
                   [](unsigned short& u, std::uint32_t v) { u = static_cast<unsigned short>(v); });
}

ConversionResult kernelConvertToUTF16(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                      const unsigned char*& srcPos, usc2_bytes* tgtBeg,
                                      usc2_bytes* tgtEnd, usc2_bytes*& tgtPos, bool swapped) {
    // Uses the same meaning of swapped as kernelConvertFromUTF16, so output written with one
    // setting reads back with the same setting.
    if (swapped) {
        return toUtf16(srcBeg, srcEnd, srcPos, tgtBeg, tgtEnd, tgtPos,
                       [](usc2_bytes& b, std::uint32_t v) {
                           b.c_[0] = static_cast<unsigned char>(v & 0xFF);
                           b.c_[1] = static_cast<unsigned char>(v >> 8);
                       });
    }
    return toUtf16(srcBeg, srcEnd, srcPos, tgtBeg, tgtEnd, tgtPos,
                   [](usc2_bytes& b, std::uint32_t v) {
                       b.c_[0] = static_cast<unsigned char>(v >> 8);
                       b.c_[1] = static_cast<unsigned char>(v & 0xFF);
                   });
}

// Each source element is one character, so no SourceExhausted can occur here; the loop ends with
// Success or with a full target.
ConversionResult convertFromUCS4(const unsigned int* srcBeg, const unsigned int* srcEnd,
                                 const unsigned int*& srcPos, unsigned char* tgtBeg,
                                 const unsigned char* tgtEnd, unsigned char*& tgtPos) {
    const unsigned int* src = srcBeg;
    unsigned char* tgt = tgtBeg;
    ConversionResult result = Success;
    for (; src < srcEnd; ++src) {
        // The break skips the increment, so srcPos stays on the value that did not fit.
        if (!writeUtf8(*src, tgt, tgtEnd)) {
            result = TargetExhausted;
            break;
        }
    }
    srcPos = src;
    tgtPos = tgt;
    return result;
}

ConversionResult convertToUCS4(const unsigned char* srcBeg, const unsigned char* srcEnd,
                               const unsigned char*& srcPos, unsigned int* tgtBeg,
                               const unsigned int* tgtEnd, unsigned int*& tgtPos) {
    const unsigned char* src = srcBeg;
    unsigned int* tgt = tgtBeg;
    ConversionResult result = Success;
    while (src < srcEnd) {
        const int n = impl::UTF8_element_size[*src];
        if (n == 0) {
            result = SourceCorrupted;
            break;
        }
        // Checked before the target, so a cut-off sequence is reported as such even if the target
        // is full as well.
        if (srcEnd - src < n) {
            result = SourceExhausted;
            break;
        }
        if (tgt >= tgtEnd) {
            result = TargetExhausted;
            break;
        }
        // First bytes 0xFE and 0xFF have length 6 in the table, and with ordinary continuation
        // bytes they produce a value with the top bit set. That is beyond the 31 bits writeUtf8
        // can encode, so the replacement character is stored.
        const std::uint32_t value = decodeUtf8(src, n);
        *tgt++ = (value & 0x80000000u) != 0 ? kReplacement : value;
        src += n;
    }
    srcPos = src;
    tgtPos = tgt;
    return result;
}

// Handles the full 8-bit range, not just 7-bit text: source bytes from 0x80 up become two bytes,
// so the target may need twice the source length.
ConversionResult convertFromASCII(const signed char* srcBeg, const signed char* srcEnd,
                                  const signed char*& srcPos, unsigned char* tgtBeg,
                                  const unsigned char* tgtEnd, unsigned char*& tgtPos) {
    const signed char* src = srcBeg;
    unsigned char* tgt = tgtBeg;
    ConversionResult result = Success;
    for (; src < srcEnd; ++src) {
        // The cast keeps a negative char from being sign-extended. The byte 0xE9 stays 0xE9 and is
        // written as 0xC3 0xA9; without the cast it would become 0xFFFFFFE9 and end as U+FFFD.
        if (!writeUtf8(static_cast<unsigned char>(*src), tgt, tgtEnd)) {
            result = TargetExhausted;
            break;
        }
    }
    srcPos = src;
    tgtPos = tgt;
    return result;
}

ConversionResult convertToASCII(const unsigned char* srcBeg, const unsigned char* srcEnd,
                                const unsigned char*& srcPos, signed char* tgtBeg,
                                const signed char* tgtEnd, signed char*& tgtPos,
                                char replaceChar, unsigned long& replaceCount) {
    const unsigned char* src = srcBeg;
    signed char* tgt = tgtBeg;
    ConversionResult result = Success;
    // Counts for this call alone; a caller converting in blocks has to add the counts up itself.
    replaceCount = 0;
    while (src < srcEnd) {
        // Tested before the source is looked at, since every accepted character yields exactly one
        // output byte.
        if (tgt >= tgtEnd) {
            result = TargetExhausted;
            break;
        }
        const unsigned char lead = *src;
        const int n = impl::UTF8_element_size[lead];
        // A sequence cut off by the end of the input is reported as corrupted here, not as
        // exhausted, so blocks have to end on a character boundary.
        if (n == 0 || srcEnd - src < n) {
            result = SourceCorrupted;
            break;
        }
        if (n == 1) {
            *tgt++ = static_cast<signed char>(lead);
        } else if (lead > 0xC3) {
            // Above U+00FF: the 8-bit form has no place for it.
            if (replaceChar == 0) {
                // A replaceChar of zero means that no substitution is wanted: conversion stops
                // with srcPos on the character that does not fit.
                result = SourceCorrupted;
                break;
            }
            *tgt++ = static_cast<signed char>(replaceChar);
            // Counts characters, not bytes: a three-byte sequence adds one and is skipped as a
            // whole below.
            ++replaceCount;
        } else {
            // Two bytes are known to be present here. For 0xC3 0xA9 the shift gives 0x30C0, adding
            // the low six bits 0x29 gives 0x30E9, and the mask leaves 0xE9.
            const unsigned char next = src[1];
            if (lead == 0xC0 || (next & 0xC0) != 0x80) {
                result = SourceCorrupted;
                break;
            }
            *tgt++ = static_cast<signed char>(((lead << 6) | (next & 0x3F)) & 0xFF);
        }
        src += n;
    }
    srcPos = src;
    tgtPos = tgt;
    return result;
}

// Measures text up to a zero byte or srcEnd, whichever comes first, without decoding it. The bytes
// 0x41 0xC3 0xA9 0x00 give two characters and a byte length of 3; the zero is not counted.
ConversionResult bytelen(const unsigned char* srcBeg, const unsigned char* srcEnd,
                         const unsigned char*& srcPos, unsigned long& charCountUTF8,
                         unsigned long& byteLength) {
    const unsigned char* src = srcBeg;
    ConversionResult result = Success;
    unsigned long chars = 0;
    while (src < srcEnd && *src != 0) {
        const int n = impl::UTF8_element_size[*src];
        if (n == 0) {
            result = SourceCorrupted;
            break;
        }
        if (srcEnd - src < n) {
            result = SourceExhausted;
            break;
        }
        src += n;
        ++chars;
    }
    // Also set after an error, where both counts cover the complete sequences before the one that
    // stopped the loop.
    srcPos = src;
    charCountUTF8 = chars;
    byteLength = static_cast<unsigned long>(src - srcBeg);
    return result;
}

}  // namespace ubxc::UC
