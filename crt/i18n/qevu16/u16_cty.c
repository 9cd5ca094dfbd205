/* Character classes and case maps of UTF-16 units over generated tables. */
#include "crt/i18n/qevu16/u16_cty.h"

#include "crt/i18n/qevu16/u16_cty_tab.h"

#include <stddef.h>

/* Answers class and case questions about single UTF-16 units without any changing state. Upper,
   lower, alpha, alnum and print are read from tables with one bit per unit: word c >> 5, bit c &
   31, so 0x41 is bit 1 of word 2. The range test must precede that index. Graph and punct are
   derived from those answers, the other classes are written out as ranges, and the case maps
   search sorted pairs beyond ASCII. */
static int u16_bit(const uint32_t* table, int c)
{
    if (c < 0 || c > 0xFFFF)
        return 0;
    return (int)((table[c >> 5] >> (c & 31)) & 1u);
}

int isupperU16(int c) { return u16_bit(upperTab, c); }
int islowerU16(int c) { return u16_bit(lowerTab, c); }
int isalphaU16(int c) { return u16_bit(alphaTab, c); }
int isalnumU16(int c) { return u16_bit(alnumTab, c); }
int isprintU16(int c) { return u16_bit(printTab, c); }

int isgraphU16(int c)
{
    return c != 0x20 && isprintU16(c);
}

int ispunctU16(int c)
{
    /* Defined by elimination, so marks such as 0x0300 and the no-break space 0xA0 count as
       punctuation. */
    return c != 0x20 && isprintU16(c) && !isalnumU16(c);
}

int isxdigitU16(int c)
{
    return (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);
}

int isspaceU16(int c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0
        || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029
        || c == 0x202F || c == 0x3000;
}

int iscntrlU16(int c)
{
    return (c >= 0x00 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0x070F
        || (c >= 0x180B && c <= 0x180E) || (c >= 0x200C && c <= 0x200F)
        || (c >= 0x2028 && c <= 0x202E) || (c >= 0x206A && c <= 0x206F) || c == 0xFEFF
        || (c >= 0xFFF9 && c <= 0xFFFB);
}

/* Binary search over the sorted (source, target) pairs. */
static int u16_map(const uint16_t (*pairs)[2], size_t count, int c)
{
    size_t lo = 0, hi = count;
    /* The candidates are lo up to but not including hi; the pairs must stay sorted by source, or
       existing entries are missed. */
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (pairs[mid][0] == c)
            return pairs[mid][1];
        if (pairs[mid][0] < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    return c;
}

int tolowerU16(int c)
{
    /* Negative values also end here and come back unchanged. */
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c > 0xFFFF)
        return c;
    return u16_map(u16_lowerMap, sizeof u16_lowerMap / sizeof u16_lowerMap[0], c);
}

int toupperU16(int c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') ? c - 32 : c;
    if (c > 0xFFFF)
        return c;
    return u16_map(u16_upperMap, sizeof u16_upperMap / sizeof u16_upperMap[0], c);
}
