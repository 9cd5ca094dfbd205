/* Encoding of one UTF-16 unit as UTF-8 bytes, shared by the stream output
   and the C library wrappers. Each unit is encoded on its own, so a
   surrogate pair becomes two three-byte sequences. */
#ifndef QEVU16_U16_UTF8_H
#define QEVU16_U16_UTF8_H

#include <stddef.h>

#include "crt/i18n/qevu16/u16_str.h"

/* Encodes one unit; returns its byte count (1 to 3). */
static inline size_t u16_encodeUnitUtf8(CHAR_T u, unsigned char out[3])
{
    if (u < 0x80) {
        out[0] = (unsigned char)u;
        return 1;
    }
    if (u < 0x800) {
        out[0] = (unsigned char)(0xC0 | (u >> 6));
        out[1] = (unsigned char)(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = (unsigned char)(0xE0 | (u >> 12));
    out[1] = (unsigned char)(0x80 | ((u >> 6) & 0x3F));
    out[2] = (unsigned char)(0x80 | (u & 0x3F));
    return 3;
}

#endif
