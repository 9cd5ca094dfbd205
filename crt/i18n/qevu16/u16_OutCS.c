/* The value text of one conversion: integer digits, floating-point text
   from the C library, and copied strings. */
#define _GNU_SOURCE
#include "crt/i18n/qevu16/u16_FrmOut.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "crt/i18n/qevu16/u16_aux.h"

const char u16_conversionCharacters[] = "diouxXeEfFgGaAcspn%";

void OutputConversionSpecCtor(OutputConversionSpec* s)
{
    s->symbol__ = 0;
    s->convertedValue__ = NULL;
    s->size__ = 0;
    s->zeroCount__ = 0;
    s->zeroOffset__ = 0;
    s->negativeValue__ = u16_false;
    s->writeCountPointer = NULL;
}

void OutputConversionSpecXtor(OutputConversionSpec* s)
{
    free(s->convertedValue__);
    s->convertedValue__ = NULL;
    s->writeCountPointer = NULL;
    s->size__ = 0;
    s->zeroCount__ = 0;
    s->zeroOffset__ = 0;
}

CHAR_T OutputConversionSpec_getSymbol(const OutputConversionSpec* s) { return s->symbol__; }
u16_boolean OutputConversionSpec_isNegative(const OutputConversionSpec* s) { return s->negativeValue__; }
const CHAR_T* OutputConversionSpec_getConvertedValue(const OutputConversionSpec* s) { return s->convertedValue__; }
int OutputConversionSpec_getConvertedValueSize(const OutputConversionSpec* s) { return s->size__; }
void* OutputConversionSpec_getWriteCountPointer(const OutputConversionSpec* s) { return s->writeCountPointer; }

u16_boolean OutputConversionSpec_isValid(CHAR_T symbol)
{
    return symbol != 0 && symbol < 0x80 && strchr(u16_conversionCharacters, (char)symbol) != NULL ? u16_true
                                                                                          : u16_false;
}

u16_boolean OutputConversionSpec_setSymbol(OutputConversionSpec* s, CHAR_T symbol)
{
    if (!OutputConversionSpec_isValid(symbol))
        return u16_false;
    s->symbol__ = symbol;
    return u16_true;
}

u16_boolean OutputConversionSpec_isNumber(const OutputConversionSpec* s)
{
    return s->symbol__ != 0 && s->symbol__ < 0x80 && strchr("diouxXeEfFgGaA", (char)s->symbol__) != NULL
               ? u16_true
               : u16_false;
}

static CHAR_T* u16_alloc_text(size_t units)
{
    CHAR_T* text = (CHAR_T*)malloc((units + 1) * sizeof(CHAR_T));
    if (text == NULL)
        u16_malloc_error("vvfprintfU16", __FILE__, __LINE__);
    return text;
}

void OutputConversionSpec_itoa__(OutputConversionSpec* s, unsigned long long magnitude,
                                 u16_boolean negative, const OutputFlags* flags, int precision)
{
    const char* digitSet = s->symbol__ == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned base = 10;
    if (s->symbol__ == 'o')
        base = 8;
    else if (s->symbol__ == 'x' || s->symbol__ == 'X' || s->symbol__ == 'p')
        base = 16;
    int octalAlt = s->symbol__ == 'o' && flags->alternativeForm__;

    char digits[24];
    int ndigits = 0;
    if (!(precision == 0 && magnitude == 0)) {
        do {
            digits[ndigits++] = digitSet[magnitude % base];
            magnitude /= base;
        } while (magnitude != 0);
    } else if (octalAlt) {
        digits[ndigits++] = '0';
    }
    /* All the zeros the precision asks for, also for "o" with "#": a text
       that begins with a zero takes no further "0" in the output. They are
       written ahead of the digits, not held. */
    CHAR_T* text = u16_alloc_text((size_t)ndigits);
    if (text == NULL)
        return;
    int n = 0;
    while (ndigits > 0)
        text[n++] = (CHAR_T)digits[--ndigits];
    text[n] = 0;
    s->convertedValue__ = text;
    s->size__ = n;
    s->zeroCount__ = precision > n ? precision - n : 0;
    s->zeroOffset__ = 0;
    s->negativeValue__ = negative;
}

/* The precision past which a text holds only zeros: a double's decimal
   expansion ends within 1100 digits of its point, a long double's within
   16500; hexadecimal digits end earlier still. */
static int u16_exact_precision(u16_boolean isLongDouble)
{
    return isLongDouble ? 16500 : 1100;
}

/* Where the zeros of a precision beyond the exact one stand in the text:
   before the exponent, else at its end; -1 when they do not appear (no
   digits, or "g" without "#", which drops trailing zeros). */
static int u16_zero_offset(CHAR_T symbol, const OutputFlags* flags, const char* text, int len)
{
    if ((symbol == 'g' || symbol == 'G') && !flags->alternativeForm__)
        return -1;
    if (strpbrk(text, "0123456789") == NULL)
        return -1;
    const char* exponentLetters = symbol == 'a' || symbol == 'A' ? "pP" : "eE";
    const char* exponent = strpbrk(text, exponentLetters);
    return exponent != NULL ? (int)(exponent - text) : len;
}

/* Chooses the work area: 336 bytes, unless a long fixed-point text or a
   large precision needs more. */
static size_t u16_float_area(CHAR_T symbol, int p, long double v)
{
    if (symbol == 'f' || symbol == 'F') {
        if ((p <= 16 && v <= 1e305L) || (p <= 40 && v < 1e280L) || (p <= 291 && v < 1e40L))
            return 336;
        return (size_t)p + 640;
    }
    return p > 320 ? (size_t)p + 16 : 336;
}

static int u16_format_float(char* area, size_t size, const char* format, int p, long double v,
                            u16_boolean isLongDouble)
{
    if (isLongDouble)
        return snprintf(area, size, format, p, v);
    return snprintf(area, size, format, p, (double)v);
}

void OutputConversionSpec_dtoa__(OutputConversionSpec* s, long double value,
                                 u16_boolean isLongDouble, const OutputFlags* flags, int precision)
{
    char format[8];
    size_t f = 0;
    format[f++] = '%';
    if (flags->alternativeForm__)
        format[f++] = '#';
    format[f++] = '.';
    format[f++] = '*';
    if (isLongDouble)
        format[f++] = 'L';
    format[f++] = (char)s->symbol__;
    format[f] = 0;

    int p = precision < 0 ? 6 : precision;
    /* Beyond the exact precision only zeros follow: format at that one and
       write the rest of the zeros, so that the work area stays small. */
    int zeros = 0;
    if (p > u16_exact_precision(isLongDouble)) {
        zeros = p - u16_exact_precision(isLongDouble);
        p -= zeros;
    }
    u16_boolean negative = value < 0 ? u16_true : u16_false;
    long double v = negative ? -value : value;

    char stackArea[336];
    size_t size = u16_float_area(s->symbol__, p, isnan(v) ? 0 : v);
    char* area = stackArea;
    if (size > sizeof stackArea) {
        area = (char*)malloc(size);
        if (area == NULL) {
            u16_malloc_error("vvfprintfU16", __FILE__, __LINE__);
            return;
        }
    }
    int len = u16_format_float(area, size, format, p, v, isLongDouble);
    if (len >= 0 && (size_t)len >= size) {
        /* Too long for the area (a long double's long fixed-point text):
           format it again into an area of the right size rather than cut. */
        char* bigger = (char*)malloc((size_t)len + 1);
        if (bigger == NULL) {
            u16_malloc_error("vvfprintfU16", __FILE__, __LINE__);
            if (area != stackArea)
                free(area);
            return;
        }
        if (area != stackArea)
            free(area);
        area = bigger;
        len = u16_format_float(area, (size_t)len + 1, format, p, v, isLongDouble);
    }
    if (len < 0)
        len = 0;
    /* A NaN or a negative zero comes back with its sign inside the text:
       move it to the sign prefix, so that "+", blank and "0" padding treat
       it as the sign of any other negative number. */
    int skip = 0;
    if (len > 0 && area[0] == '-') {
        negative = u16_true;
        skip = 1;
        --len;
    }
    CHAR_T* text = u16_alloc_text((size_t)len);
    if (text != NULL) {
        for (int i = 0; i < len; ++i)
            text[i] = (unsigned char)area[i + skip];
        text[len] = 0;
        s->convertedValue__ = text;
        s->size__ = len;
        s->negativeValue__ = negative;
        const int offset = zeros > 0 ? u16_zero_offset(s->symbol__, flags, area + skip, len) : -1;
        if (offset >= 0) {
            s->zeroCount__ = zeros;
            s->zeroOffset__ = offset;
        }
    }
    if (area != stackArea)
        free(area);
}

void OutputConversionSpec_copyString__(OutputConversionSpec* s, const CHAR_T* string, int precision)
{
    size_t len = precision >= 0 ? strnlenU16(string, (size_t)precision) : strlenU16(string);
    CHAR_T* text = u16_alloc_text(len);
    if (text == NULL)
        return;
    memcpy(text, string, len * sizeof(CHAR_T));
    text[len] = 0;
    s->convertedValue__ = text;
    s->size__ = (int)len;
}
