// Encoding descriptors of the legacy encoding layer and its formatted
// printing into any of their encodings.
//
// A descriptor is an immutable record with static storage: the encoding's
// identity, its primitives (literal copy, measuring, complete prefix, pad
// filling and counting, character tests), its character and terminator
// sizes and a table of fixed characters. Descriptors are compared by
// address and never freed. The printing engine keeps no state between calls
// and may be used from any number of threads.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace support::legacy {

// One fixed character in an encoding: up to four bytes.
struct t_sp77charConst {
    int byteCount;
    unsigned char bytes[4];
};
using tsp77charConst = t_sp77charConst;

struct t_sp77charTable {
    t_sp77charConst indicator;  // byte-order mark
    t_sp77charConst terminator;
    t_sp77charConst nl;
    t_sp77charConst cr;
    t_sp77charConst blank;
    t_sp77charConst dosEOF;
};
using tsp77charTable = t_sp77charTable;

// Encoding codes of the descriptors.
enum : int {
    csp77_Ascii = 0,
    csp77_UCS2Swapped = 19,
    csp77_UCS2 = 20,
    csp77_UTF8 = 22,
    csp77_UCS4 = 23,
    csp77_UCS4Swapped = 24,
    csp77_CESU8 = 25,
};

struct tsp77encoding {
    const char* const* encodingClass;  // points at sp77EncodingClass in every descriptor
    const char* whichEncodingClass;
    int EncodingType;
    // Writes a 7-bit literal and advances; true when nothing was written.
    bool (*asciiCopy)(void** pTarget, std::uint64_t* pTargetLength, const char* Literal,
                      std::uint64_t LiteralLength);
    // Measures up to the terminator or the bound (all ones: no bound); true
    // when the text is exhausted or corrupted.
    bool (*stringInfo)(const void* buffer, std::uint64_t bufferLength, bool bufferLengthIsInBytes,
                       std::uint64_t* pCharCount, std::uint64_t* pByteCount, bool* pIsTerminated,
                       bool* pIsCorrupted, bool* pIsExhausted);
    // Longest prefix ending on a character boundary; true when shorter.
    bool (*stringComplete)(const void* buffer, std::uint64_t bufferLengthInBytes,
                           std::uint64_t* completeLengthInBytes);
    void (*fillString)(void** buffer, std::uint64_t* buflen, std::uint64_t padCount, char padChar);
    std::uint64_t (*countPadChars)(const void* buffer, std::uint64_t buflen, char padChar);
    bool (*isAscii7)(const void* testChar);
    bool (*isBlank)(const void* testChar);
    bool (*isSpace)(const void* testChar);
    bool (*isControl)(const void* testChar);
    int fixedCharacterSize;  // 0 for the variable-width encodings
    int terminatorSize;
    const tsp77charTable* charTable;
};

extern const char* const sp77EncodingClass;

extern const tsp77charTable charTableAscii;
extern const tsp77charTable charTableUCS2;
extern const tsp77charTable charTableUCS2Swapped;
extern const tsp77charTable charTableUTF8;
extern const tsp77charTable charTableUCS4;
extern const tsp77charTable charTableUCS4Swapped;

extern const tsp77encoding encodingAscii;
extern const tsp77encoding encodingUCS2;
extern const tsp77encoding encodingUCS2Swapped;
extern const tsp77encoding encodingUTF8;
extern const tsp77encoding encodingUCS4;
extern const tsp77encoding encodingUCS4Swapped;
extern const tsp77encoding encodingCESU8;

extern const tsp77encoding* const sp77encodingAscii;
extern const tsp77encoding* const sp77encodingUCS2;
extern const tsp77encoding* const sp77encodingUCS2Swapped;
extern const tsp77encoding* const sp77encodingUTF8;
extern const tsp77encoding* const sp77encodingUCS4;
extern const tsp77encoding* const sp77encodingUCS4Swapped;
extern const tsp77encoding* const sp77encodingCESU8;
// Host byte order: the little-endian descriptors on this platform.
extern const tsp77encoding* const sp77encodingUCS2Native;
extern const tsp77encoding* const sp77encodingUCS4Native;

// The descriptor of an encoding number of the upper layer (1 ASCII, 2 UCS-2
// big-endian, 3 UCS-2 little-endian, 4 UTF-8, 5 CESU-8, 8 UCS-4 big-endian,
// 9 UCS-4 little-endian), null for every other number.
const tsp77encoding* get_legacy_encoding(int encoding);

// The UCS-2 descriptor in the host's byte order, decided at run time.
const tsp77encoding* sp77nativeUnicodeEncoding();
bool sp77isValidEncoding(const tsp77encoding* encoding);
// Copies the constant when it fits; returns its byte count or 0.
int sp77charMove(void* buffer, int bufferLength, const t_sp77charConst* charConst);
bool sp77charIsEqual(const t_sp77charConst* charConst, const void* buffer, int bufferLength);

// Formatted printing of an ASCII format. The terminating forms return the
// bytes written before the terminator or -1 on failure; the ...Buffer forms
// write no terminator and return the bytes written, -1 for an invalid
// descriptor, or minus the number of conversions done before a failure.
// Beyond printf: "%=s" takes the encoding number (int) of the string
// argument before it, %S prints host-order UCS-2 text, %U UTF-8 text, %r and
// %R a hexadecimal dump, and the apostrophe flag makes widths and
// precisions count bytes.
int sp77sprintf(char* buffer, std::uint64_t length, const char* format, ...);

// The grammar of a conversion specification as the engine reads it: its
// flag characters, its length modifiers and whether a character is a
// conversion ("n", "%" and the letters of the conversion tables). The tests
// generate their formats from these.
extern const char sp77FlagCharacters[];
extern const char sp77LengthModifiers[];
bool sp77isConversion(char c);
int sp77vsprintf(char* buffer, std::uint64_t length, const char* format, va_list args);
int sp77sprintfUnicode(const tsp77encoding* encoding, void* buffer, std::uint64_t length, const char* format,
                       ...);
int sp77vsprintfUnicode(const tsp77encoding* encoding, void* buffer, std::uint64_t length, const char* format,
                        va_list args);
int sp77vsprintfUnicodeBuffer(const tsp77encoding* encoding, void* buffer, int length, const char* format,
                              va_list args);
int sp77sprintfBuffer(char* buffer, std::uint64_t length, const char* format, ...);
int sp77vsprintfBuffer(char* buffer, int length, const char* format, va_list args);
int sp77sprintfUnicodeBuffer(const tsp77encoding* encoding, void* buffer, int length, const char* format, ...);

} // namespace support::legacy
