/* Internal structures of the UTF-16 formatter: one FormattedOutput drives a
   call and writes through its OutputStream; one OutputConversion at a time
   handles a conversion specification. Each structure has a constructor
   (...Ctor) and a destructor (...Xtor). */
#ifndef QEVU16_U16_FRMOUT_H
#define QEVU16_U16_FRMOUT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "crt/i18n/qevu16/u16_str.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { u16_false = 0, u16_true = 1 } u16_boolean;

/* The target of one call: a stream, or a buffer with its capacity. */
typedef struct {
    FILE* targetStream;     /* null for buffer output */
    CHAR_T* targetString;   /* null for stream output */
    size_t counter;         /* units written so far */
    size_t maxLength;       /* capacity with terminator; SIZE_MAX: unbounded */
} OutputStream;

typedef struct {
    OutputStream outStream; /* first, so the call serves as its stream */
    const CHAR_T* formatString;
    va_list args;           /* a copy: the caller's list is not advanced */
    u16_boolean isSecureCall; /* always false: no caller selects it */
} FormattedOutput;

typedef struct {
    u16_boolean leftJustified__;
    u16_boolean signConversion__;
    u16_boolean space__;
    u16_boolean alternativeForm__;
    u16_boolean zero__;
} OutputFlags;

/* The argument-position fields are kept but have no behaviour. */
typedef struct {
    int width__;            /* -1: none */
    u16_boolean isStatic__;
    int argPos__;
    int argValue__;
} FieldWidth;

typedef struct {
    int precision__;        /* -1: none */
    u16_boolean isStatic__;
    int argPos__;
    int argValue__;
} OutputPrecision;

enum {
    LenMod_none = 0, LenMod_hh = 2, LenMod_h = 4, LenMod_l = 8, LenMod_ll = 16,
    LenMod_j = 32, LenMod_z = 64, LenMod_t = 128, LenMod_L = 256, LenMod_I64 = 512
};

typedef struct {
    CHAR_T modifier__[3];
    int value;
} LengthModifier;

/* The grammar of a conversion specification as the parser reads it: the
   flag characters, the length modifiers (a longer one ahead of its prefix,
   the table ending with a null text) and the conversion characters. The
   tests generate their formats from these tables. */
typedef struct {
    const char* text;
    int value;
} LengthModifierEntry;

extern const char u16_flagCharacters[];
extern const LengthModifierEntry u16_lengthModifiers[];
extern const char u16_conversionCharacters[];

typedef struct {
    CHAR_T symbol__;
    CHAR_T* convertedValue__; /* owned, from malloc */
    int size__;
    /* zeroCount__ units '0' stand in the text before convertedValue__[zeroOffset__]:
       the zeros of a large precision are written, not held. */
    int zeroCount__;
    int zeroOffset__;
    u16_boolean negativeValue__;
    void* writeCountPointer; /* "%n": an object of the length modifier's type */
} OutputConversionSpec;

typedef struct {
    OutputFlags flags__;
    FieldWidth width__;
    OutputPrecision prec__;
    LengthModifier lenMod__;
    OutputConversionSpec spec__;
    CHAR_T prefix[2];
    int prefixLength;
    int paddingLength;
} OutputConversion;

/* OutputStream */
void OutputStreamCtor(OutputStream* os, FILE* stream, CHAR_T* string, size_t maxLength);
void OutputStreamXtor(OutputStream* os);
u16_boolean OutputStream_isFileOutputStream(const OutputStream* os);
size_t OutputStream_getMaxLength(const OutputStream* os);
size_t OutputStream_getWrittenChars(const OutputStream* os);
/* Units stored (a bounded buffer may take fewer), or -1 on a stream error. */
int OutputStream_writeString(OutputStream* os, const CHAR_T* s, size_t length);
/* Units of padding stored. */
int OutputStream_writeMultipleChar(OutputStream* os, CHAR_T c, int count);
/* 1, or -1 when the unit could not be stored. */
int OutputStream_writeSingleChar(OutputStream* os, CHAR_T c);
void OutputStream_terminate(OutputStream* os);

/* FormattedOutput */
void FormattedOutputCtor(FormattedOutput* fo, FILE* stream, CHAR_T* string, size_t maxLength,
                         const CHAR_T* format, va_list ap);
void FormattedOutputXtor(FormattedOutput* fo);
int FormattedOutput_parse(FormattedOutput* fo);

/* OutputFlags, FieldWidth, OutputPrecision, LengthModifier */
void OutputFlagsCtor(OutputFlags* f);
void OutputFlagsXtor(OutputFlags* f);
void OutputFlags_switchOnLeftJustifiedFlag(OutputFlags* f);
void OutputFlags_switchOnSignConversionFlag(OutputFlags* f);
void OutputFlags_switchOnSpaceFlag(OutputFlags* f);
void OutputFlags_switchOnAlternativeFormFlag(OutputFlags* f);
void OutputFlags_switchOnZeroFlag(OutputFlags* f);
u16_boolean OutputFlags_isLeftJustifiedFlag(const OutputFlags* f);
u16_boolean OutputFlags_isSignConversionFlag(const OutputFlags* f);
u16_boolean OutputFlags_isSpaceFlag(const OutputFlags* f);
u16_boolean OutputFlags_isAlternativeFormFlag(const OutputFlags* f);
u16_boolean OutputFlags_isZeroFlag(const OutputFlags* f);

void FieldWidthCtor(FieldWidth* w);
void FieldWidthXtor(FieldWidth* w);
u16_boolean FieldWidth_isDefined(const FieldWidth* w);
int FieldWidth_getValue(const FieldWidth* w);
u16_boolean FieldWidth_isStatic(const FieldWidth* w);
void FieldWidth_setArgumentPosition(FieldWidth* w, int position);
void FieldWidth_setArgumentValue(FieldWidth* w, int value);

void OutputPrecisionCtor(OutputPrecision* p);
void OutputPrecisionXtor(OutputPrecision* p);
int OutputPrecision_getValue(const OutputPrecision* p);

void LengthModifierCtor(LengthModifier* m);
void LengthModifierXtor(LengthModifier* m);
u16_boolean LengthModifier_isCharValue(const LengthModifier* m);
u16_boolean LengthModifier_isShortValue(const LengthModifier* m);
u16_boolean LengthModifier_isLongValue(const LengthModifier* m);
u16_boolean LengthModifier_isLongLongValue(const LengthModifier* m);
u16_boolean LengthModifier_isLongLong(const LengthModifier* m);
u16_boolean LengthModifier_isIntMaxValue(const LengthModifier* m);
u16_boolean LengthModifier_isSizeValue(const LengthModifier* m);
u16_boolean LengthModifier_isPrtDiffValue(const LengthModifier* m);
u16_boolean LengthModifier_isLongDoubleValue(const LengthModifier* m);
u16_boolean LengthModifier_isLongLongI64Value(const LengthModifier* m);

/* OutputConversionSpec */
void OutputConversionSpecCtor(OutputConversionSpec* s);
void OutputConversionSpecXtor(OutputConversionSpec* s);
CHAR_T OutputConversionSpec_getSymbol(const OutputConversionSpec* s);
u16_boolean OutputConversionSpec_setSymbol(OutputConversionSpec* s, CHAR_T symbol);
u16_boolean OutputConversionSpec_isValid(CHAR_T symbol);
u16_boolean OutputConversionSpec_isNumber(const OutputConversionSpec* s);
u16_boolean OutputConversionSpec_isNegative(const OutputConversionSpec* s);
const CHAR_T* OutputConversionSpec_getConvertedValue(const OutputConversionSpec* s);
int OutputConversionSpec_getConvertedValueSize(const OutputConversionSpec* s);
void* OutputConversionSpec_getWriteCountPointer(const OutputConversionSpec* s);
/* Make the text of the value; they report allocation failures and leave
   the text empty then. */
void OutputConversionSpec_itoa__(OutputConversionSpec* s, unsigned long long magnitude,
                                 u16_boolean negative, const OutputFlags* flags, int precision);
void OutputConversionSpec_dtoa__(OutputConversionSpec* s, long double value,
                                 u16_boolean isLongDouble, const OutputFlags* flags, int precision);
void OutputConversionSpec_copyString__(OutputConversionSpec* s, const CHAR_T* string, int precision);

/* OutputConversion */
void OutputConversionCtor(OutputConversion* c);
void OutputConversionXtor(OutputConversion* c);
void OutputConversion_setArgs(OutputConversion* c, va_list* args);
/* Parses the specification after a "%"; returns the units it takes, or
   -(k + 1) when it is invalid at its unit k. Width and precision "*" take
   their int here. */
int OutputConversion_parse(OutputConversion* c, const CHAR_T* spec, va_list* args);
void OutputConversion_toString(OutputConversion* c, va_list* args, const OutputStream* os);
int OutputConversion_output(OutputConversion* c, OutputStream* os);

#ifdef __cplusplus
}
#endif

#endif /* QEVU16_U16_FRMOUT_H */
