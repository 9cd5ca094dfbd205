// The seven encoding descriptors, their primitives and character tables.
#include <cstring>

#include "Encoding/legacy_hsp77.hpp"
#include "Encoding/legacy_hsp81.hpp"
#include "Encoding/legacy_hsp83.hpp"

namespace support::legacy {

// Provides seven constant encoding descriptors, each a set of function pointers with sizes and a
// character table, so that callers such as the formatted printer can write text without knowing
// its encoding. The copy and fill primitives take the caller's position and remaining length by
// address and move both on, so successive writes chain through one buffer. Character tests and pad
// counting for the wide encodings go through Unit, which reduces a character to one byte value.
// The address of the variable below is stored in each descriptor and serves as the mark that
// sp77isValidEncoding looks for.
const char* const sp77EncodingClass = "sp77_Encoding";

namespace {

// Units of width W; Big says whether the low byte comes last.
template <int W, bool Big>
struct Unit {
    // Offset of the least significant byte: for W = 4 it is 3 when the high byte comes first and 0
    // when it comes last.
    static constexpr int low = Big ? W - 1 : 0;
    // The character's byte when all high bytes are zero, else -1.
    static int byteOf(const unsigned char* p) {
        // A nonzero high byte means the value is above 0xFF. The big-endian bytes 01 20 therefore
        // give -1 and are not mistaken for the blank 00 20.
        for (int i = 0; i < W; ++i) {
            if (i != low && p[i] != 0) return -1;
        }
        return p[low];
    }
};

// The lower bound matters here and in asciiIsControl: byteOf returns -1 for wide characters, which
// would otherwise pass the "less than" test.
bool asciiIsAscii7(int b) { return b >= 0 && b < 0x80; }
bool asciiIsBlank(int b) { return b == 0x20 || b == 0x09; }
// The range 0x09 to 0x0D covers tab, line feed, vertical tab, form feed and carriage return.
bool asciiIsSpace(int b) { return b == 0x20 || (b >= 0x09 && b <= 0x0D); }
bool asciiIsControl(int b) { return (b >= 0 && b < 0x20) || b == 0x7F; }

// These wrappers give the tests the plain function signature a descriptor stores. The caller must
// supply at least one full character, because no length is passed.
template <class U>
bool unitIsAscii7(const void* c) { return asciiIsAscii7(U::byteOf(static_cast<const unsigned char*>(c))); }
template <class U>
bool unitIsBlank(const void* c) { return asciiIsBlank(U::byteOf(static_cast<const unsigned char*>(c))); }
template <class U>
bool unitIsSpace(const void* c) { return asciiIsSpace(U::byteOf(static_cast<const unsigned char*>(c))); }
template <class U>
bool unitIsControl(const void* c) { return asciiIsControl(U::byteOf(static_cast<const unsigned char*>(c))); }

using Byte = Unit<1, true>;
using UCS2 = Unit<2, true>;
using UCS2Swapped = Unit<2, false>;
using UCS4 = Unit<4, true>;
using UCS4Swapped = Unit<4, false>;

// Copies as much as fits. True means that nothing was written, which is also the result for an
// empty literal.
bool asciiAsciiCopy(void** pTarget, std::uint64_t* pTargetLength, const char* literal, std::uint64_t literalLength) {
    const std::uint64_t n = *pTargetLength < literalLength ? *pTargetLength : literalLength;
    if (n == 0) return true;
    std::memcpy(*pTarget, literal, n);
    *pTarget = static_cast<char*>(*pTarget) + n;
    *pTargetLength -= n;
    // A cut copy also returns false: with 3 bytes left and a literal of 5, three are written and
    // the remaining length becomes 0. A caller sees the cut only from the lengths.
    return false;
}

// Unlike the fixed-width copies, this one is all or nothing from the caller's view: when the
// target is exhausted, position and length stay as they were.
bool utf8AsciiCopy(void** pTarget, std::uint64_t* pTargetLength, const char* literal, std::uint64_t literalLength) {
    std::uint64_t parsed = 0, written = 0;
    if (literalLength == 0) return true;
    if (sp83UTF8fromASCII(reinterpret_cast<const unsigned char*>(literal), literalLength, &parsed,
                          static_cast<unsigned char*>(*pTarget), *pTargetLength,
                          &written) == sp83UTF8Convert_TargetExhausted) {
        return true;
    }
    *pTarget = static_cast<unsigned char*>(*pTarget) + written;
    *pTargetLength -= written;
    return false;
}

// Swapped selects low byte first. Returns true when not even one character was written, as
// asciiAsciiCopy does.
template <bool Swapped>
bool ucs2AsciiCopy(void** pTarget, std::uint64_t* pTargetLength, const char* literal, std::uint64_t literalLength) {
    // Counts whole characters, so a character is never split. With 5 bytes left and a literal of
    // 4, n is 2, four bytes are written and one byte stays unused.
    std::uint64_t n = *pTargetLength / 2;
    if (literalLength < n) n = literalLength;
    if (n == 0) return true;
    unsigned int out;
    sp81ASCIItoUCS2(static_cast<tsp81_UCS2Char*>(*pTarget), static_cast<unsigned int>(n), Swapped, &out,
                    reinterpret_cast<const unsigned char*>(literal), static_cast<unsigned int>(n));
    *pTarget = static_cast<unsigned char*>(*pTarget) + 2 * n;
    *pTargetLength -= 2 * n;
    return false;
}

// Works like ucs2AsciiCopy with four bytes per character; fewer than 4 bytes of room give true and
// leave the target untouched.
template <bool Swapped>
bool ucs4AsciiCopy(void** pTarget, std::uint64_t* pTargetLength, const char* literal, std::uint64_t literalLength) {
    std::uint64_t n = *pTargetLength / 4;
    if (literalLength < n) n = literalLength;
    if (n == 0) return true;
    unsigned int out;
    sp81ASCIItoUCS4(static_cast<tsp81_UCS4Char*>(*pTarget), static_cast<unsigned int>(n), Swapped, &out,
                    reinterpret_cast<const unsigned char*>(literal), static_cast<unsigned int>(n));
    *pTarget = static_cast<unsigned char*>(*pTarget) + 4 * n;
    *pTargetLength -= 4 * n;
    return false;
}

// Characters and bytes are the same count here, so the unnamed flag, which tells other encodings
// how to read the length, has no effect. Any byte value is accepted, hence corrupted and exhausted
// are false.
bool asciiStringInfo(const void* buffer, std::uint64_t bufferLength, bool, std::uint64_t* pCharCount,
                     std::uint64_t* pByteCount, bool* pIsTerminated, bool* pIsCorrupted, bool* pIsExhausted) {
    const char* p = static_cast<const char*>(buffer);
    std::uint64_t n;
    bool terminated;
    // An all-ones length means "no limit"; the text must then have a terminator, since strlen
    // reads until it finds one.
    if (bufferLength == ~std::uint64_t(0)) {
        n = std::strlen(p);
        terminated = true;
    } else {
        // The search stays within bufferLength. Without a terminator the whole buffer counts as
        // text, and the terminator itself is not counted when there is one.
        const void* nul = std::memchr(p, 0, bufferLength);
        terminated = nul != nullptr;
        n = terminated ? static_cast<std::uint64_t>(static_cast<const char*>(nul) - p) : bufferLength;
    }
    *pCharCount = n;
    *pByteCount = n;
    *pIsTerminated = terminated;
    *pIsCorrupted = false;
    *pIsExhausted = false;
    return false;
}

bool asciiStringComplete(const void*, std::uint64_t length, std::uint64_t* complete) {
    *complete = length;
    return false;
}

// Rounds down to whole 2-byte characters and returns true when a partial one is left over: length
// 7 gives 6 and true.
bool ucs2StringComplete(const void*, std::uint64_t length, std::uint64_t* complete) {
    *complete = length & ~std::uint64_t(1);
    return *complete != length;
}

// Same rule with 4-byte characters: length 7 gives 4 and true, length 8 gives 8 and false.
bool ucs4StringComplete(const void*, std::uint64_t length, std::uint64_t* complete) {
    *complete = length & ~std::uint64_t(3);
    return *complete != length;
}

// Padding that exceeds the room is cut without any report, so a caller that needs to know must
// compare the remaining length. The UTF-8 descriptors share this function because an ASCII pad
// character is a single byte there too.
void asciiFillString(void** buffer, std::uint64_t* buflen, std::uint64_t padCount, char padChar) {
    const std::uint64_t n = padCount < *buflen ? padCount : *buflen;
    if (n == 0) return;
    std::memset(*buffer, padChar, n);
    *buffer = static_cast<char*>(*buffer) + n;
    *buflen -= n;
}

// The last argument picks the byte order: false puts the high byte first, true the low byte. The
// four wrappers exist because the descriptor's function has no such parameter.
void ucs2FillString(void** b, std::uint64_t* l, std::uint64_t c, char p) { sp81UCS2FillString(b, l, c, p, false); }
void ucs2SwappedFillString(void** b, std::uint64_t* l, std::uint64_t c, char p) { sp81UCS2FillString(b, l, c, p, true); }
void ucs4FillString(void** b, std::uint64_t* l, std::uint64_t c, char p) { sp81UCS4FillString(b, l, c, p, false); }
void ucs4SwappedFillString(void** b, std::uint64_t* l, std::uint64_t c, char p) { sp81UCS4FillString(b, l, c, p, true); }

// Counts backwards from the end and stops at the first other byte, so "a b  " with a blank pad
// gives 2. The cast to unsigned char keeps pad values above 0x7F comparable.
std::uint64_t asciiCountPads(const void* buffer, std::uint64_t buflen, char padChar) {
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    std::uint64_t n = 0;
    while (n < buflen && p[buflen - 1 - n] == static_cast<unsigned char>(padChar)) ++n;
    return n;
}

// Counts trailing pads in characters, not bytes.
template <int W, bool Big>
std::uint64_t countPads(const void* buffer, std::uint64_t buflen, char padChar) {
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    std::uint64_t n = 0;
    // Starts at the last whole character and ignores a trailing fragment: for W = 2 and buflen 7,
    // end begins at 6 and the bytes at 4 and 5 are tested first. Stopping once end is below W
    // keeps the unsigned value from wrapping.
    for (std::uint64_t end = buflen - buflen % W; end >= static_cast<std::uint64_t>(W); end -= W) {
        // The -1 for a wide character can't equal the pad, which is converted to the range 0 to
        // 255.
        if (Unit<W, Big>::byteOf(p + end - W) != static_cast<unsigned char>(padChar)) break;
        ++n;
    }
    return n;
}

} // namespace

// Each macro gives a byte count followed by four bytes; unused places are zero and lie outside the
// count.
#define SP77_CHAR1(b) {1, {b, 0, 0, 0}}
#define SP77_CHAR2(a, b) {2, {a, b, 0, 0}}
#define SP77_CHAR4(a, b, c, d) {4, {a, b, c, d}}

// The entries follow the field order of tsp77charTable, the byte order mark first and the
// terminator second. ASCII has no mark, so its first entry has length 0.
const tsp77charTable charTableAscii = {{0, {0, 0, 0, 0}}, SP77_CHAR1(0x00), SP77_CHAR1(0x0A),
                                       SP77_CHAR1(0x0D),  SP77_CHAR1(0x20), SP77_CHAR1(0x1A)};
const tsp77charTable charTableUCS2 = {SP77_CHAR2(0xFE, 0xFF), SP77_CHAR2(0, 0),    SP77_CHAR2(0, 0x0A),
                                      SP77_CHAR2(0, 0x0D),    SP77_CHAR2(0, 0x20), SP77_CHAR2(0, 0x1A)};
// Same characters as charTableUCS2 with the bytes of each reversed; both tables must change
// together.
const tsp77charTable charTableUCS2Swapped = {SP77_CHAR2(0xFF, 0xFE), SP77_CHAR2(0, 0),    SP77_CHAR2(0x0A, 0),
                                             SP77_CHAR2(0x0D, 0),    SP77_CHAR2(0x20, 0), SP77_CHAR2(0x1A, 0)};
const tsp77charTable charTableUTF8 = {{3, {0xEF, 0xBB, 0xBF, 0}}, SP77_CHAR1(0x00), SP77_CHAR1(0x0A),
                                      SP77_CHAR1(0x0D),           SP77_CHAR1(0x20), SP77_CHAR1(0x1A)};
const tsp77charTable charTableUCS4 = {SP77_CHAR4(0, 0, 0xFE, 0xFF), SP77_CHAR4(0, 0, 0, 0),
                                      SP77_CHAR4(0, 0, 0, 0x0A),    SP77_CHAR4(0, 0, 0, 0x0D),
                                      SP77_CHAR4(0, 0, 0, 0x20),    SP77_CHAR4(0, 0, 0, 0x1A)};
const tsp77charTable charTableUCS4Swapped = {SP77_CHAR4(0xFF, 0xFE, 0, 0), SP77_CHAR4(0, 0, 0, 0),
                                             SP77_CHAR4(0x0A, 0, 0, 0),    SP77_CHAR4(0x0D, 0, 0, 0),
                                             SP77_CHAR4(0x20, 0, 0, 0),    SP77_CHAR4(0x1A, 0, 0, 0)};

// The initializers are positional, so a new or moved field in tsp77encoding must be followed in
// all seven descriptors. The two numbers are the fixed character size and the terminator size in
// bytes.
const tsp77encoding encodingAscii = {
    &sp77EncodingClass, "encodingAscii", csp77_Ascii, asciiAsciiCopy, asciiStringInfo, asciiStringComplete,
    asciiFillString, asciiCountPads, unitIsAscii7<Byte>, unitIsBlank<Byte>, unitIsSpace<Byte>,
    unitIsControl<Byte>, 1, 1, &charTableAscii};
const tsp77encoding encodingUCS2 = {
    &sp77EncodingClass, "encodingUCS2", csp77_UCS2, ucs2AsciiCopy<false>, sp81UCS2StringInfo, ucs2StringComplete,
    ucs2FillString, countPads<2, true>, unitIsAscii7<UCS2>, unitIsBlank<UCS2>, unitIsSpace<UCS2>,
    unitIsControl<UCS2>, 2, 2, &charTableUCS2};
const tsp77encoding encodingUCS2Swapped = {
    &sp77EncodingClass, "encodingUCS2Swapped", csp77_UCS2Swapped, ucs2AsciiCopy<true>, sp81UCS2StringInfo,
    ucs2StringComplete, ucs2SwappedFillString, countPads<2, false>, unitIsAscii7<UCS2Swapped>,
    unitIsBlank<UCS2Swapped>, unitIsSpace<UCS2Swapped>, unitIsControl<UCS2Swapped>, 2, 2, &charTableUCS2Swapped};
// A fixed character size of 0 marks a variable-length encoding, while its terminator still takes
// one byte. The byte-wise tests see only one byte, so any part of a multibyte sequence fails the
// ASCII tests.
const tsp77encoding encodingUTF8 = {
    &sp77EncodingClass, "encodingUTF8", csp77_UTF8, utf8AsciiCopy, sp83UTF8StringInfo, sp83UTF8StringComplete,
    asciiFillString, asciiCountPads, unitIsAscii7<Byte>, unitIsBlank<Byte>, unitIsSpace<Byte>,
    unitIsControl<Byte>, 0, 1, &charTableUTF8};
const tsp77encoding encodingUCS4 = {
    &sp77EncodingClass, "encodingUCS4", csp77_UCS4, ucs4AsciiCopy<false>, sp81UCS4StringInfo, ucs4StringComplete,
    ucs4FillString, countPads<4, true>, unitIsAscii7<UCS4>, unitIsBlank<UCS4>, unitIsSpace<UCS4>,
    unitIsControl<UCS4>, 4, 4, &charTableUCS4};
const tsp77encoding encodingUCS4Swapped = {
    &sp77EncodingClass, "encodingUCS4Swapped", csp77_UCS4Swapped, ucs4AsciiCopy<true>, sp81UCS4StringInfo,
    ucs4StringComplete, ucs4SwappedFillString, countPads<4, false>, unitIsAscii7<UCS4Swapped>,
    unitIsBlank<UCS4Swapped>, unitIsSpace<UCS4Swapped>, unitIsControl<UCS4Swapped>, 4, 4, &charTableUCS4Swapped};
// Uses the same functions and table as encodingUTF8; only the name and the encoding number differ,
// so code that must tell the two apart has to look at those or at the address.
const tsp77encoding encodingCESU8 = {
    &sp77EncodingClass, "encodingCESU8", csp77_CESU8, utf8AsciiCopy, sp83UTF8StringInfo, sp83UTF8StringComplete,
    asciiFillString, asciiCountPads, unitIsAscii7<Byte>, unitIsBlank<Byte>, unitIsSpace<Byte>,
    unitIsControl<Byte>, 0, 1, &charTableUTF8};

const tsp77encoding* const sp77encodingAscii = &encodingAscii;
const tsp77encoding* const sp77encodingUCS2 = &encodingUCS2;
const tsp77encoding* const sp77encodingUCS2Swapped = &encodingUCS2Swapped;
const tsp77encoding* const sp77encodingUTF8 = &encodingUTF8;
const tsp77encoding* const sp77encodingUCS4 = &encodingUCS4;
const tsp77encoding* const sp77encodingUCS4Swapped = &encodingUCS4Swapped;
const tsp77encoding* const sp77encodingCESU8 = &encodingCESU8;
// Both native names are bound to the low-byte-first forms at build time, without the run-time test
// that sp77nativeUnicodeEncoding makes.
const tsp77encoding* const sp77encodingUCS2Native = &encodingUCS2Swapped;
const tsp77encoding* const sp77encodingUCS4Native = &encodingUCS4Swapped;

// Maps an external number to its descriptor. Numbers without a case, such as 6 and 7, give null;
// the printer's '=' flag then falls back to the default encoding of the conversion.
const tsp77encoding* get_legacy_encoding(int encoding) {
    switch (encoding) {
    case 1: return &encodingAscii;
    case 2: return &encodingUCS2;
    case 3: return &encodingUCS2Swapped;
    case 4: return &encodingUTF8;
    case 5: return &encodingCESU8;
    case 8: return &encodingUCS4;
    case 9: return &encodingUCS4Swapped;
    default: return nullptr;
    }
}

// Looks at the first stored byte of the 16-bit value 1: it is 1 on a little-endian host, which
// selects the swapped form, and 0 on a big-endian one.
const tsp77encoding* sp77nativeUnicodeEncoding() {
    const std::uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first != 0 ? &encodingUCS2Swapped : &encodingUCS2;
}

// Compares the address of the mark, not its text, so an equal string elsewhere doesn't pass. Null
// is allowed, but any other pointer must be readable.
bool sp77isValidEncoding(const tsp77encoding* encoding) {
    return encoding != nullptr && encoding->encodingClass == &sp77EncodingClass;
}

// Copies the whole character or nothing. The result 0 stands both for a character the encoding
// lacks and for too little room.
int sp77charMove(void* buffer, int bufferLength, const t_sp77charConst* charConst) {
    if (charConst->byteCount == 0 || charConst->byteCount > bufferLength) return 0;
    std::memcpy(buffer, charConst->bytes, static_cast<std::size_t>(charConst->byteCount));
    return charConst->byteCount;
}

// Tests whether the buffer starts with the character; bytes after it don't matter. A character of
// length 0, such as the ASCII byte order mark, compares equal to any buffer whose length isn't
// negative.
bool sp77charIsEqual(const t_sp77charConst* charConst, const void* buffer, int bufferLength) {
    if (charConst->byteCount > bufferLength) return false;
    return std::memcmp(charConst->bytes, buffer, static_cast<std::size_t>(charConst->byteCount)) == 0;
}

} // namespace support::legacy
