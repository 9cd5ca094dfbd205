/* Character classes and simple case maps of single UTF-16 units, with the
   properties of Unicode 3.1 in the Basic Multilingual Plane. */
#ifndef QEVU16_U16_CTY_H
#define QEVU16_U16_CTY_H

#include "crt/crt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

CRT_EXPORT_BEGIN

/* Classifiers return 1 or 0; values outside 0..0xFFFF are never members. */
int isupperU16(int c);
int islowerU16(int c);
int isalphaU16(int c);
int isalnumU16(int c);
int isprintU16(int c);
int isgraphU16(int c);
int ispunctU16(int c);
int isxdigitU16(int c);
int isspaceU16(int c);
int iscntrlU16(int c);

/* The mapped unit, or c itself when it has none (and for any c outside
   0..0xFFFF). */
int tolowerU16(int c);
int toupperU16(int c);

CRT_EXPORT_END

#ifdef __cplusplus
}
#endif

#endif /* QEVU16_U16_CTY_H */
