// UCS-2 string routines, single-byte code pages and UCS-2 case mapping of the
// legacy encoding layer.
//
// Units are 16-bit; a flag named ...Swapped that is true means little-endian
// units, false big-endian. The classic string functions work in host order.
// Everything here is a pure function over caller buffers and constant tables,
// except the process-wide code page, which is swapped without a lock: the
// client never installs one.
#pragma once

#include <cstdint>

namespace support::legacy {

union tsp81_UCS2Char {
    std::uint16_t s;
    unsigned char c[2];
};

union tsp81_UCS4Char {
    std::uint32_t s;
    unsigned char c[4];
};

// A single-byte code page: the UCS-2 value of every byte, and the byte
// written for a character that no byte maps to (0: such a character stops).
struct tsp81_CodePage {
    char name[65];
    std::uint16_t map[256];
    unsigned char mapchar;
};

// One page of a case table, indexed by the low byte.
struct tsp81_UCS2Map {
    std::uint16_t mapping[256];
};

extern const tsp81_UCS2Map* const sp81UCS2UpperCaseMap[256];
extern const tsp81_UCS2Map* const sp81UCS2LowerCaseMap[256];
extern const tsp81_UCS2Char sp81UCS2EmptyString[1];

// The process-wide code page (null at start).
tsp81_CodePage* sp81SetCodePage(tsp81_CodePage* codePage);
tsp81_CodePage* sp81GetCodePage();

// Terminated UCS-2 text in host order; text at an odd address is accepted.
unsigned int sp81UCS2strlen(const tsp81_UCS2Char* s);
int sp81UCS2strcmp(const tsp81_UCS2Char* s1, const tsp81_UCS2Char* s2);
int sp81UCS2strncmp(const tsp81_UCS2Char* s1, const tsp81_UCS2Char* s2, unsigned int n);
tsp81_UCS2Char* sp81UCS2strchr(const tsp81_UCS2Char* s, tsp81_UCS2Char c);
tsp81_UCS2Char* sp81UCS2strnchr(const tsp81_UCS2Char* s, tsp81_UCS2Char c, unsigned int n);
tsp81_UCS2Char* sp81UCS2strrchr(const tsp81_UCS2Char* s, tsp81_UCS2Char c);
tsp81_UCS2Char* sp81UCS2strnrchr(const tsp81_UCS2Char* s, tsp81_UCS2Char c, unsigned int n);
tsp81_UCS2Char* sp81UCS2strcpy(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src);
tsp81_UCS2Char* sp81UCS2strncpy(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src, unsigned int n);
tsp81_UCS2Char* sp81UCS2strcat(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src);
tsp81_UCS2Char* sp81UCS2strncat(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src, unsigned int n);

// Single-byte text to and from UCS-2 and UCS-4; lengths count characters.
unsigned int sp81ASCIItoUCS2(tsp81_UCS2Char* dest, unsigned int destLen, int destSwapped,
                             unsigned int* destOut, const unsigned char* src, unsigned int srcLen);
unsigned int sp81AnyASCIItoUCS2(tsp81_UCS2Char* dest, unsigned int destLen, int destSwapped,
                                unsigned int* destOut, const unsigned char* src, unsigned int srcLen,
                                const tsp81_CodePage* srcCodePage);
unsigned int sp81ASCIItoUCS4(tsp81_UCS4Char* dest, unsigned int destLen, int destSwapped,
                             unsigned int* destOut, const unsigned char* src, unsigned int srcLen);
unsigned int sp81AnyASCIItoUCS4(tsp81_UCS4Char* dest, unsigned int destLen, int destSwapped,
                                unsigned int* destOut, const unsigned char* src, unsigned int srcLen,
                                const tsp81_CodePage* srcCodePage);
// Stops at the first character above 0xFF: destOut counts the characters
// before it, the result counts that character too.
unsigned int sp81UCS2toASCII(unsigned char* dest, unsigned int destLen, unsigned int* destOut,
                             const tsp81_UCS2Char* src, unsigned int srcLen, int srcSwapped);
unsigned int sp81AnyUCS2toASCII(unsigned char* dest, unsigned int destLen, unsigned int* destOut,
                                const tsp81_UCS2Char* src, unsigned int srcLen, int srcSwapped,
                                const tsp81_CodePage* destCodePage);
bool sp81IsUCS2MappedIntoCodePage(const tsp81_CodePage* codePage, std::uint16_t keyToMap,
                                  unsigned char* dest);
unsigned int sp81TestAnyUCS2toASCII(const tsp81_UCS2Char* src, unsigned int srcLen, int srcSwapped,
                                    const tsp81_CodePage* destCodePage);

// The string information and fill primitives of the UCS-2 and UCS-4
// descriptors (both byte orders).
bool sp81UCS2StringInfo(const void* buffer, std::uint64_t bufferLength, bool bufferLengthIsInBytes,
                        std::uint64_t* pCharCount, std::uint64_t* pByteCount, bool* pIsTerminated,
                        bool* pIsCorrupted, bool* pIsExhausted);
bool sp81UCS4StringInfo(const void* buffer, std::uint64_t bufferLength, bool bufferLengthIsInBytes,
                        std::uint64_t* pCharCount, std::uint64_t* pByteCount, bool* pIsTerminated,
                        bool* pIsCorrupted, bool* pIsExhausted);
void sp81UCS2FillString(void** buffer, std::uint64_t* buflen, std::uint64_t padCount, char padChar,
                        bool bufferSwapped);
void sp81UCS4FillString(void** buffer, std::uint64_t* buflen, std::uint64_t padCount, char padChar,
                        bool bufferSwapped);

// Simple case mapping of one character and of whole buffers in place.
std::uint16_t sp81UCS2ToUpper(std::uint16_t c);
std::uint16_t sp81UCS2ToLower(std::uint16_t c);
void sp81UCS2StringToupper(void* buffer, unsigned int bufferLenInBytes);
void sp81UCS2SwappedStringToupper(void* buffer, unsigned int bufferLenInBytes);
void sp81UCS2StringTolower(void* buffer, int bufferLenInBytes);
void sp81UCS2SwappedStringTolower(void* buffer, int bufferLenInBytes);
// Upper-cases outside text quoted by apostrophes or double quotes.
void sp81UCS2QuotesContainingStringToupper(void* buffer, unsigned int bufferLenInBytes);
void sp81UCS2QuotesContainingSwappedStringToupper(void* buffer, unsigned int bufferLenInBytes);
void sp81AnyUCS2QuotedStringToupper(unsigned char* bufferPtr, unsigned int lengthInUCS2Characters,
                                    int lowByteIndex);

} // namespace support::legacy
