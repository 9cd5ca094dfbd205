// UCS-2 string routines, single-byte code pages and UCS-2 case mapping.
#include "Encoding/legacy_hsp81.hpp"

#include <cstring>

namespace support::legacy {

#include "Encoding/legacy_vsp81_casemaps.inc"

const tsp81_UCS2Char sp81UCS2EmptyString[1] = {{0}};

namespace {

// The page is borrowed: only its address is stored, so it must stay alive while installed. The
// converters below take a page as an argument and do not read this pointer.
tsp81_CodePage* sp81CodePage = nullptr;

// Units are read and written through memcpy so that text at an odd address
// gives the same results as aligned text.
inline std::uint16_t loadUnit(const tsp81_UCS2Char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void storeUnit(tsp81_UCS2Char* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

// A unit of the given byte order from/to its value.
inline std::uint16_t readOrdered(const unsigned char* p, bool swapped) {
    // Swapped means low byte first: the bytes 41 00 give 0x0041 when swapped and 0x4100 otherwise.
    // The host's own order plays no part.
    return swapped ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                   : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline void writeOrdered(unsigned char* p, std::uint16_t v, bool swapped) {
    p[swapped ? 0 : 1] = static_cast<unsigned char>(v & 0xFF);
    p[swapped ? 1 : 0] = static_cast<unsigned char>(v >> 8);
}

inline void writeOrdered4(unsigned char* p, std::uint32_t v, bool swapped) {
    // Byte i counts from the least significant end, so unswapped output runs backwards: 0x20AC
    // becomes 00 00 20 AC, and AC 20 00 00 when swapped.
    for (int i = 0; i < 4; ++i) {
        const unsigned char b = static_cast<unsigned char>(v >> (8 * i));
        p[swapped ? i : 3 - i] = b;
    }
}

// Two-level lookup: the high byte picks a page, the low byte an entry, so 0x0161 reads entry 0x61
// of page 1. A null page leaves its 256 units unchanged, and a table needs 256 page pointers.
std::uint16_t mapThrough(const tsp81_UCS2Map* const* table, std::uint16_t c) {
    const tsp81_UCS2Map* page = table[c >> 8];
    return page ? page->mapping[c & 0xFF] : c;
}

void mapBuffer(void* buffer, std::uint64_t lengthInBytes, bool swapped, const tsp81_UCS2Map* const* table) {
    unsigned char* p = static_cast<unsigned char*>(buffer);
    // Only the length ends the loop; a zero unit does not. An odd last byte stays untouched:
    // length 5 maps the units at offsets 0 and 2.
    for (std::uint64_t i = 0; i + 2 <= lengthInBytes; i += 2) {
        writeOrdered(p + i, mapThrough(table, readOrdered(p + i, swapped)), swapped);
    }
}

// Measures text of 2-byte or 4-byte units up to the first zero unit or the bound. The counts leave
// out the terminator, and units are not checked for validity, so corruption is never reported.
bool unitStringInfo(const void* buffer, std::uint64_t bound, bool inBytes, unsigned unit,
                    std::uint64_t* pCharCount, std::uint64_t* pByteCount, bool* pIsTerminated,
                    bool* pIsCorrupted, bool* pIsExhausted) {
    bool exhausted = false;
    // An all-ones bound means no limit, even when given in bytes, so it must not be divided or
    // tested for a remainder.
    if (inBytes && bound != ~std::uint64_t(0)) {
        // A byte bound that cuts a unit counts as exhausted: 7 bytes of 2-byte units give a bound
        // of 3 and exhausted true, even if a terminator comes earlier.
        exhausted = (bound % unit) != 0;
        bound /= unit;
    }
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    std::uint64_t n = 0;
    bool terminated = false;
    for (; n < bound; ++n) {
        bool zero = true;
        // Testing single bytes for zero works for both byte orders and for unaligned buffers.
        for (unsigned i = 0; i < unit; ++i) zero = zero && p[n * unit + i] == 0;
        if (zero) {
            terminated = true;
            break;
        }
    }
    *pCharCount = n;
    *pByteCount = n * unit;
    *pIsTerminated = terminated;
    *pIsCorrupted = false;
    *pIsExhausted = exhausted;
    // True signals a problem, not success. A missing terminator alone still returns false and
    // shows only in the terminated flag.
    return exhausted;
}

// Writes padding and moves the caller's pointer and remaining length past it, so calls can be
// chained.
void fillUnits(void** buffer, std::uint64_t* buflen, std::uint64_t padCount, char padChar, unsigned unit,
               unsigned lowOffset) {
    // Only whole units are written. With 7 bytes left, 2-byte units and a padCount of 5, three
    // units are written, the pointer moves by 6 and one byte remains.
    std::uint64_t n = *buflen / unit;
    if (padCount < n) n = padCount;
    // Leaves before the buffer pointer is used, so nothing is written or advanced when no unit
    // fits.
    if (n == 0) return;
    unsigned char* p = static_cast<unsigned char*>(*buffer);
    std::memset(p, 0, n * unit);
    // The other bytes of each unit are already zero, so only the low byte is set. The cast keeps a
    // negative char in the range 0x80 to 0xFF.
    for (std::uint64_t i = 0; i < n; ++i) p[i * unit + lowOffset] = static_cast<unsigned char>(padChar);
    *buffer = p + n * unit;
    *buflen -= n * unit;
}

} // namespace

// Returns the page that was installed before, so a caller can put it back later. Null uninstalls
// the current page.
tsp81_CodePage* sp81SetCodePage(tsp81_CodePage* codePage) {
    tsp81_CodePage* previous = sp81CodePage;
    sp81CodePage = codePage;
    return previous;
}

tsp81_CodePage* sp81GetCodePage() { return sp81CodePage; }

// Counts units, not characters, so a surrogate pair counts as two. The text must end in a zero
// unit.
unsigned int sp81UCS2strlen(const tsp81_UCS2Char* s) {
    unsigned int n = 0;
    while (loadUnit(s + n) != 0) ++n;
    return n;
}

int sp81UCS2strcmp(const tsp81_UCS2Char* s1, const tsp81_UCS2Char* s2) {
    for (;; ++s1, ++s2) {
        const std::uint16_t a = loadUnit(s1), b = loadUnit(s2);
        // Both values fit in 16 bits, so the difference cannot overflow an int. The order is by
        // unit value: a surrogate such as 0xD800 sorts before 0xE000.
        if (a != b) return static_cast<int>(a) - static_cast<int>(b);
        if (a == 0) return 0;
    }
}

int sp81UCS2strncmp(const tsp81_UCS2Char* s1, const tsp81_UCS2Char* s2, unsigned int n) {
    // The limit is tested before the load, so n of 0 compares equal without reading either string.
    for (; n > 0; --n, ++s1, ++s2) {
        const std::uint16_t a = loadUnit(s1), b = loadUnit(s2);
        if (a != b) return static_cast<int>(a) - static_cast<int>(b);
        if (a == 0) return 0;
    }
    return 0;
}

tsp81_UCS2Char* sp81UCS2strchr(const tsp81_UCS2Char* s, tsp81_UCS2Char c) {
    const std::uint16_t want = loadUnit(&c);
    // The loop ends at the terminator before comparing it, so searching for a zero unit gives
    // null, unlike strchr in C.
    for (; loadUnit(s) != 0; ++s) {
        if (loadUnit(s) == want) return const_cast<tsp81_UCS2Char*>(s);
    }
    return nullptr;
}

tsp81_UCS2Char* sp81UCS2strnchr(const tsp81_UCS2Char* s, tsp81_UCS2Char c, unsigned int n) {
    const std::uint16_t want = loadUnit(&c);
    // The count is tested first, so at most n units are read and the text needs no terminator
    // within them.
    for (; n > 0 && loadUnit(s) != 0; --n, ++s) {
        if (loadUnit(s) == want) return const_cast<tsp81_UCS2Char*>(s);
    }
    return nullptr;
}

tsp81_UCS2Char* sp81UCS2strrchr(const tsp81_UCS2Char* s, tsp81_UCS2Char c) {
    const std::uint16_t want = loadUnit(&c);
    const tsp81_UCS2Char* found = nullptr;
    for (; loadUnit(s) != 0; ++s) {
        if (loadUnit(s) == want) found = s;
    }
    return const_cast<tsp81_UCS2Char*>(found);
}

// Here n counts back from the end of the string and does not limit reading: the whole terminated
// string is scanned twice.
tsp81_UCS2Char* sp81UCS2strnrchr(const tsp81_UCS2Char* s, tsp81_UCS2Char c, unsigned int n) {
    const unsigned int len = sp81UCS2strlen(s);
    tsp81_UCS2Char* found = sp81UCS2strrchr(s, c);
    if (found == nullptr) return nullptr;
    // Distance from the last match to the terminator, at least 1. In "abca" a search for b gives 4
    // - 1 = 3, so n of 2 returns null and n of 3 returns the match.
    const unsigned int toEnd = len - static_cast<unsigned int>(found - s);
    return n < toEnd ? nullptr : found;
}

tsp81_UCS2Char* sp81UCS2strcpy(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src) {
    // memmove lets source and destination overlap; the added 1 copies the terminator too.
    std::memmove(dest, src, 2 * (sp81UCS2strlen(src) + 1));
    return dest;
}

// Follows strncpy: a short source is padded with zeros up to n units, and a source of n or more
// units leaves the destination unterminated.
tsp81_UCS2Char* sp81UCS2strncpy(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src, unsigned int n) {
    unsigned int i = 0;
    for (; i < n; ++i) {
        const std::uint16_t v = loadUnit(src + i);
        storeUnit(dest + i, v);
        if (v == 0) break;
    }
    // After a break, i still points at the zero just stored, which is simply written again.
    for (; i < n; ++i) storeUnit(dest + i, 0);
    return dest;
}

tsp81_UCS2Char* sp81UCS2strcat(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src) {
    sp81UCS2strcpy(dest + sp81UCS2strlen(dest), src);
    return dest;
}

// Appends at most n units and then a terminator, so the destination needs room for its old length
// plus n plus 1 units.
tsp81_UCS2Char* sp81UCS2strncat(tsp81_UCS2Char* dest, const tsp81_UCS2Char* src, unsigned int n) {
    if (n == 0) return dest;
    tsp81_UCS2Char* end = dest + sp81UCS2strlen(dest);
    unsigned int i = 0;
    for (; i < n; ++i) {
        const std::uint16_t v = loadUnit(src + i);
        if (v == 0) break;
        storeUnit(end + i, v);
    }
    storeUnit(end + i, 0);
    return dest;
}

unsigned int sp81ASCIItoUCS2(tsp81_UCS2Char* dest, unsigned int destLen, int destSwapped,
                             unsigned int* destOut, const unsigned char* src, unsigned int srcLen) {
    return sp81AnyASCIItoUCS2(dest, destLen, destSwapped, destOut, src, srcLen, nullptr);
}

unsigned int sp81AnyASCIItoUCS2(tsp81_UCS2Char* dest, unsigned int destLen, int destSwapped,
                                unsigned int* destOut, const unsigned char* src, unsigned int srcLen,
                                const tsp81_CodePage* srcCodePage) {
    const unsigned int n = destLen < srcLen ? destLen : srcLen;
    unsigned char* d = reinterpret_cast<unsigned char*>(dest);
    for (unsigned int i = 0; i < n; ++i) {
        // Without a page the byte value itself becomes the code point, which is ISO 8859-1. With a
        // page, the byte indexes its map.
        const std::uint16_t v = srcCodePage ? srcCodePage->map[src[i]] : src[i];
        writeOrdered(d + 2 * i, v, destSwapped != 0);
    }
    *destOut = n;
    return n;
}

unsigned int sp81ASCIItoUCS4(tsp81_UCS4Char* dest, unsigned int destLen, int destSwapped,
                             unsigned int* destOut, const unsigned char* src, unsigned int srcLen) {
    return sp81AnyASCIItoUCS4(dest, destLen, destSwapped, destOut, src, srcLen, nullptr);
}

unsigned int sp81AnyASCIItoUCS4(tsp81_UCS4Char* dest, unsigned int destLen, int destSwapped,
                                unsigned int* destOut, const unsigned char* src, unsigned int srcLen,
                                const tsp81_CodePage* srcCodePage) {
    // Lengths count characters on both sides. A short destination truncates without an error,
    // visible only as a result below srcLen.
    const unsigned int n = destLen < srcLen ? destLen : srcLen;
    unsigned char* d = reinterpret_cast<unsigned char*>(dest);
    for (unsigned int i = 0; i < n; ++i) {
        const std::uint32_t v = srcCodePage ? srcCodePage->map[src[i]] : src[i];
        writeOrdered4(d + 4 * i, v, destSwapped != 0);
    }
    *destOut = n;
    return n;
}

unsigned int sp81UCS2toASCII(unsigned char* dest, unsigned int destLen, unsigned int* destOut,
                             const tsp81_UCS2Char* src, unsigned int srcLen, int srcSwapped) {
    const unsigned int n = destLen < srcLen ? destLen : srcLen;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    for (unsigned int i = 0; i < n; ++i) {
        const std::uint16_t v = readOrdered(s + 2 * i, srcSwapped != 0);
        // On failure the result is the 1-based position of the bad unit, while destOut holds the
        // bytes written. For 0x41, 0x20AC that is 2 and 1; on success both are equal.
        if (v > 0xFF) {
            *destOut = i;
            return i + 1;
        }
        dest[i] = static_cast<unsigned char>(v);
    }
    *destOut = n;
    return n;
}

bool sp81IsUCS2MappedIntoCodePage(const tsp81_CodePage* codePage, std::uint16_t keyToMap, unsigned char* dest) {
    // A linear search, so a code point listed twice yields the lowest byte. On failure dest is
    // left alone, and callers may store their own substitute there.
    for (unsigned b = 0; b < 256; ++b) {
        if (codePage->map[b] == keyToMap) {
            *dest = static_cast<unsigned char>(b);
            return true;
        }
    }
    return false;
}

unsigned int sp81AnyUCS2toASCII(unsigned char* dest, unsigned int destLen, unsigned int* destOut,
                                const tsp81_UCS2Char* src, unsigned int srcLen, int srcSwapped,
                                const tsp81_CodePage* destCodePage) {
    if (destCodePage == nullptr) return sp81UCS2toASCII(dest, destLen, destOut, src, srcLen, srcSwapped);
    const unsigned int n = destLen < srcLen ? destLen : srcLen;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    unsigned int replaced = 0;
    for (unsigned int i = 0; i < n; ++i) {
        const std::uint16_t v = readOrdered(s + 2 * i, srcSwapped != 0);
        if (!sp81IsUCS2MappedIntoCodePage(destCodePage, v, dest + i)) {
            // A mapchar of 0 means the page has no substitute, so conversion stops at this unit
            // and returns its 1-based position.
            if (destCodePage->mapchar == 0) {
                *destOut = i - replaced;
                return i + 1;
            }
            dest[i] = destCodePage->mapchar;
            ++replaced;
        }
    }
    *destOut = n - replaced;
    return n;
}

// A dry run whose result depends on the page: with a mapchar it is the number of unmapped units,
// without one the 1-based position of the first. Zero means none was found.
unsigned int sp81TestAnyUCS2toASCII(const tsp81_UCS2Char* src, unsigned int srcLen, int srcSwapped,
                                    const tsp81_CodePage* destCodePage) {
    if (destCodePage == nullptr || src == nullptr) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    unsigned int unmapped = 0;
    unsigned char dummy;
    for (unsigned int i = 0; i < srcLen; ++i) {
        if (!sp81IsUCS2MappedIntoCodePage(destCodePage, readOrdered(s + 2 * i, srcSwapped != 0), &dummy)) {
            if (destCodePage->mapchar == 0) return i + 1;
            ++unmapped;
        }
    }
    return unmapped;
}

bool sp81UCS2StringInfo(const void* buffer, std::uint64_t bufferLength, bool bufferLengthIsInBytes,
                        std::uint64_t* pCharCount, std::uint64_t* pByteCount, bool* pIsTerminated,
                        bool* pIsCorrupted, bool* pIsExhausted) {
    return unitStringInfo(buffer, bufferLength, bufferLengthIsInBytes, 2, pCharCount, pByteCount, pIsTerminated,
                          pIsCorrupted, pIsExhausted);
}

bool sp81UCS4StringInfo(const void* buffer, std::uint64_t bufferLength, bool bufferLengthIsInBytes,
                        std::uint64_t* pCharCount, std::uint64_t* pByteCount, bool* pIsTerminated,
                        bool* pIsCorrupted, bool* pIsExhausted) {
    return unitStringInfo(buffer, bufferLength, bufferLengthIsInBytes, 4, pCharCount, pByteCount, pIsTerminated,
                          pIsCorrupted, pIsExhausted);
}

void sp81UCS2FillString(void** buffer, std::uint64_t* buflen, std::uint64_t padCount, char padChar,
                        bool bufferSwapped) {
    // The last argument is the offset of the low byte in a unit: 0 when swapped, otherwise the
    // last byte.
    fillUnits(buffer, buflen, padCount, padChar, 2, bufferSwapped ? 0 : 1);
}

void sp81UCS4FillString(void** buffer, std::uint64_t* buflen, std::uint64_t padCount, char padChar,
                        bool bufferSwapped) {
    fillUnits(buffer, buflen, padCount, padChar, 4, bufferSwapped ? 0 : 3);
}

std::uint16_t sp81UCS2ToUpper(std::uint16_t c) { return mapThrough(sp81UCS2UpperCaseMap, c); }

std::uint16_t sp81UCS2ToLower(std::uint16_t c) { return mapThrough(sp81UCS2LowerCaseMap, c); }

void sp81UCS2StringToupper(void* buffer, unsigned int bufferLenInBytes) {
    // False means high byte first whatever the host, so native text on a little-endian machine
    // needs the swapped variant.
    mapBuffer(buffer, bufferLenInBytes, false, sp81UCS2UpperCaseMap);
}

void sp81UCS2SwappedStringToupper(void* buffer, unsigned int bufferLenInBytes) {
    mapBuffer(buffer, bufferLenInBytes, true, sp81UCS2UpperCaseMap);
}

void sp81UCS2StringTolower(void* buffer, int bufferLenInBytes) {
    // The length is signed here. Without this test a negative value would turn into a huge
    // unsigned length in the cast.
    if (bufferLenInBytes > 0) mapBuffer(buffer, static_cast<std::uint64_t>(bufferLenInBytes), false, sp81UCS2LowerCaseMap);
}

void sp81UCS2SwappedStringTolower(void* buffer, int bufferLenInBytes) {
    if (bufferLenInBytes > 0) mapBuffer(buffer, static_cast<std::uint64_t>(bufferLenInBytes), true, sp81UCS2LowerCaseMap);
}

// Maps text outside quotes to upper case and leaves quoted parts as they are. A lowByteIndex of 0
// means low byte first.
void sp81AnyUCS2QuotedStringToupper(unsigned char* bufferPtr, unsigned int lengthInUCS2Characters,
                                    int lowByteIndex) {
    const bool swapped = lowByteIndex == 0;
    std::uint16_t openQuote = 0;
    for (unsigned int i = 0; i < lengthInUCS2Characters; ++i) {
        unsigned char* p = bufferPtr + 2 * i;
        const std::uint16_t v = readOrdered(p, swapped);
        if (openQuote != 0) {
            // Only the kind of quote that opened the part closes it, so an apostrophe inside
            // double quotes is plain text. In 'a''b' the second quote closes and the third
            // reopens, so b stays unchanged. An unclosed quote protects the rest.
            if (v == openQuote) openQuote = 0;
        } else if (v == 0x27 || v == 0x22) {
            openQuote = v;
        } else {
            writeOrdered(p, sp81UCS2ToUpper(v), swapped);
        }
    }
}

void sp81UCS2QuotesContainingStringToupper(void* buffer, unsigned int bufferLenInBytes) {
    // Halving turns bytes into units and drops an odd last byte.
    sp81AnyUCS2QuotedStringToupper(static_cast<unsigned char*>(buffer), bufferLenInBytes / 2, 1);
}

void sp81UCS2QuotesContainingSwappedStringToupper(void* buffer, unsigned int bufferLenInBytes) {
    sp81AnyUCS2QuotedStringToupper(static_cast<unsigned char*>(buffer), bufferLenInBytes / 2, 0);
}

} // namespace support::legacy
