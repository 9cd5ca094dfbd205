/* One conversion specification of the UTF-16 formatter: its flags, width,
   precision and length modifier, the parse of its text, and its output of
   sign prefix, padding and value text. */
#include "crt/i18n/qevu16/u16_FrmOut.h"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* ---- flags ------------------------------------------------------------- */

void OutputFlagsCtor(OutputFlags* f)
{
    /* All flags must start off, because OutputConversion_parseFlags only switches flags on and
       detects a repeated flag by finding it already set. */
    f->leftJustified__ = u16_false;
    f->signConversion__ = u16_false;
    f->space__ = u16_false;
    f->alternativeForm__ = u16_false;
    f->zero__ = u16_false;
}

void OutputFlagsXtor(OutputFlags* f) { (void)f; }
void OutputFlags_switchOnLeftJustifiedFlag(OutputFlags* f) { f->leftJustified__ = u16_true; }
void OutputFlags_switchOnSignConversionFlag(OutputFlags* f) { f->signConversion__ = u16_true; }
void OutputFlags_switchOnSpaceFlag(OutputFlags* f) { f->space__ = u16_true; }
void OutputFlags_switchOnAlternativeFormFlag(OutputFlags* f) { f->alternativeForm__ = u16_true; }
void OutputFlags_switchOnZeroFlag(OutputFlags* f) { f->zero__ = u16_true; }
u16_boolean OutputFlags_isLeftJustifiedFlag(const OutputFlags* f) { return f->leftJustified__; }
u16_boolean OutputFlags_isSignConversionFlag(const OutputFlags* f) { return f->signConversion__; }
u16_boolean OutputFlags_isSpaceFlag(const OutputFlags* f) { return f->space__; }
u16_boolean OutputFlags_isAlternativeFormFlag(const OutputFlags* f) { return f->alternativeForm__; }
u16_boolean OutputFlags_isZeroFlag(const OutputFlags* f) { return f->zero__; }

/* ---- width and precision ------------------------------------------------ */

void FieldWidthCtor(FieldWidth* w)
{
    /* -1 stands for "no width given". FieldWidth_isDefined tests for a value of 0 or more, so a
       width of 0 would still count as defined. */
    w->width__ = -1;
    w->isStatic__ = u16_false;
    w->argPos__ = -1;
    w->argValue__ = -1;
}

void FieldWidthXtor(FieldWidth* w) { (void)w; }
u16_boolean FieldWidth_isDefined(const FieldWidth* w) { return w->width__ >= 0 ? u16_true : u16_false; }
int FieldWidth_getValue(const FieldWidth* w) { return w->width__; }
u16_boolean FieldWidth_isStatic(const FieldWidth* w) { return w->isStatic__; }
void FieldWidth_setArgumentPosition(FieldWidth* w, int position) { w->argPos__ = position; }
void FieldWidth_setArgumentValue(FieldWidth* w, int value) { w->argValue__ = value; }

void OutputPrecisionCtor(OutputPrecision* p)
{
    /* -1 stands for "no precision given" and must stay distinct from 0, which is what a lone "."
       in the specification sets. */
    p->precision__ = -1;
    p->isStatic__ = u16_false;
    p->argPos__ = -1;
    p->argValue__ = -1;
}

void OutputPrecisionXtor(OutputPrecision* p) { (void)p; }
int OutputPrecision_getValue(const OutputPrecision* p) { return p->precision__; }

/* ---- length modifier ---------------------------------------------------- */

void LengthModifierCtor(LengthModifier* m)
{
    /* Three units hold the longest modifier text of two units plus a closing 0.
       OutputConversion_parseLength writes at most the first two, so the 0 set here stays as the
       terminator. */
    m->modifier__[0] = m->modifier__[1] = m->modifier__[2] = 0;
    m->value = LenMod_none;
}

void LengthModifierXtor(LengthModifier* m) { (void)m; }

static u16_boolean u16_is(int a, int b) { return a == b ? u16_true : u16_false; }
u16_boolean LengthModifier_isCharValue(const LengthModifier* m) { return u16_is(m->value, LenMod_hh); }
u16_boolean LengthModifier_isShortValue(const LengthModifier* m) { return u16_is(m->value, LenMod_h); }
u16_boolean LengthModifier_isLongValue(const LengthModifier* m) { return u16_is(m->value, LenMod_l); }
u16_boolean LengthModifier_isLongLongValue(const LengthModifier* m) { return u16_is(m->value, LenMod_ll); }
u16_boolean LengthModifier_isLongLong(const LengthModifier* m) { return u16_is(m->value, LenMod_ll); }
u16_boolean LengthModifier_isIntMaxValue(const LengthModifier* m) { return u16_is(m->value, LenMod_j); }
u16_boolean LengthModifier_isSizeValue(const LengthModifier* m) { return u16_is(m->value, LenMod_z); }
u16_boolean LengthModifier_isPrtDiffValue(const LengthModifier* m) { return u16_is(m->value, LenMod_t); }
u16_boolean LengthModifier_isLongDoubleValue(const LengthModifier* m) { return u16_is(m->value, LenMod_L); }
u16_boolean LengthModifier_isLongLongI64Value(const LengthModifier* m) { return u16_is(m->value, LenMod_I64); }

/* ---- the conversion ----------------------------------------------------- */

void OutputConversionCtor(OutputConversion* c)
{
    OutputFlagsCtor(&c->flags__);
    FieldWidthCtor(&c->width__);
    OutputPrecisionCtor(&c->prec__);
    LengthModifierCtor(&c->lenMod__);
    OutputConversionSpecCtor(&c->spec__);
    /* Both units must be 0 before OutputConversion_toString runs: it derives prefixLength from
       whether prefix[0] is still 0. */
    c->prefix[0] = c->prefix[1] = 0;
    c->prefixLength = 0;
    /* Stays 0 unless OutputConversion_toString finds a defined width, so a conversion without a
       width is never padded. */
    c->paddingLength = 0;
}

void OutputConversionXtor(OutputConversion* c)
{
    /* The members are released in the reverse of the order in which the constructor set them up. */
    OutputConversionSpecXtor(&c->spec__);
    LengthModifierXtor(&c->lenMod__);
    OutputPrecisionXtor(&c->prec__);
    FieldWidthXtor(&c->width__);
    OutputFlagsXtor(&c->flags__);
    c->prefix[0] = c->prefix[1] = 0;
    c->prefixLength = 0;
    c->paddingLength = 0;
}

void OutputConversion_setArgs(OutputConversion* c, va_list* args)
{
    (void)c;
    (void)args;
}

static int u16_is_digit(CHAR_T u)
{
    return u >= '0' && u <= '9';
}

/* Decimal digits at s[*i], clamped to INT_MAX. */
static int u16_parse_number(const CHAR_T* s, int* i)
{
    /* The sum is wider than int so that one more digit cannot overflow it. A step starts from at
       most 2147483646 and so ends at no more than 21474836469. */
    long long value = 0;
    while (u16_is_digit(s[*i])) {
        /* Once the limit is reached, further digits are consumed but no longer added, so *i still
           ends up behind the whole number. For "99999999999" the value stops at 9999999999 after
           ten digits, the eleventh is skipped, and the result is 2147483647. */
        if (value < INT_MAX)
            value = value * 10 + (s[*i] - '0');
        ++*i;
    }
    return value > INT_MAX ? INT_MAX : (int)value;
}

/* The flag characters and the flag each one sets, in the same order. */
const char u16_flagCharacters[] = "-+ #0";
/* The index of a character in u16_flagCharacters selects the member here: '#' is at index 3 and so
   sets alternativeForm__. A new flag needs an entry at the same place in both tables. */
static const size_t u16_flagMembers[] = {
    offsetof(OutputFlags, leftJustified__), offsetof(OutputFlags, signConversion__),
    offsetof(OutputFlags, space__), offsetof(OutputFlags, alternativeForm__), offsetof(OutputFlags, zero__),
};
/* The string's closing 0 is not a flag, hence the - 1: six bytes, five flags. */
_Static_assert(sizeof u16_flagMembers / sizeof u16_flagMembers[0] == sizeof u16_flagCharacters - 1,
               "one flag member per flag character");

/* OutputConversion_parseLength takes the first entry that matches, so "hh" must stand before "h"
   and "ll" before "l"; otherwise "lld" would be read as "l" followed by the conversion "l". The
   NULL entry ends the search. */
const LengthModifierEntry u16_lengthModifiers[] = {
    {"hh", LenMod_hh}, {"h", LenMod_h}, {"ll", LenMod_ll}, {"l", LenMod_l}, {"j", LenMod_j},
    {"z", LenMod_z},   {"t", LenMod_t}, {"L", LenMod_L},   {NULL, LenMod_none},
};

/* Consumes the leading flags. On success *i is at the first unit that is not a flag; on -1 it is
   still at the refused flag, from which the caller builds its error position. */
static int OutputConversion_parseFlags(OutputConversion* c, const CHAR_T* s, int* i)
{
    for (int taken = 0;; ++*i) {
        /* strchr also finds the closing 0 of the table, so the end of the text has to be excluded
           first. Units from 0x80 up are excluded because the cast to char could turn them into a
           flag: 0x012B would become 0x2B, which is '+'. */
        const char* at = s[*i] != 0 && s[*i] < 0x80 ? strchr(u16_flagCharacters, (char)s[*i]) : NULL;
        if (at == NULL)
            return 0;
        /* The distance from the table's start is the flag's index, and the offset found there
           leads to the member inside flags__. */
        u16_boolean* flag = (u16_boolean*)((char*)&c->flags__ + u16_flagMembers[at - u16_flagCharacters]);
        /* At most four flag characters are accepted, and only '-' may be repeated, each repetition
           counting towards the four. "--5d" passes, while "++d" fails at its second '+'. */
        if (++taken > 4 || (*flag && s[*i] != '-'))
            return -1;
        *flag = u16_true;
    }
}

/* The longest entry of the table that the text at s[*i] begins with. */
static void OutputConversion_parseLength(OutputConversion* c, const CHAR_T* s, int* i)
{
    /* Without a match nothing changes: the modifier keeps LenMod_none from the constructor and *i
       stays at the conversion character. The comparison stops at the first differing unit, so it
       does not run past the 0 that ends the text. */
    for (const LengthModifierEntry* m = u16_lengthModifiers; m->text != NULL; ++m) {
        int k = 0;
        while (m->text[k] != 0 && s[*i + k] == (unsigned char)m->text[k])
            ++k;
        if (m->text[k] != 0)
            continue;
        c->lenMod__.value = m->value;
        for (int u = 0; u < k && u < 2; ++u)
            c->lenMod__.modifier__[u] = s[*i + u];
        *i += k;
        /* Stopping at the first match is what makes the order of the table count. */
        return;
    }
}

/* Parses flags, width, precision, length modifier and conversion character, in that order. The
   result is the number of units consumed, or the negated 1-based position of the unit that was
   refused. "-08.3lx" gives 7; "++d" gives -2. The conversion must be freshly constructed, since
   parts absent from the text are left untouched. */
int OutputConversion_parse(OutputConversion* c, const CHAR_T* spec, va_list* args)
{
    int i = 0;
    if (OutputConversion_parseFlags(c, spec, &i) < 0)
        return -(i + 1);
    if (spec[i] == '*') {
        /* Arguments for '*' are taken during the parse, width before precision, so that the list
           is at the value itself when OutputConversion_toString reads it. */
        int w = va_arg(*args, int);
        c->width__.width__ = w < 0 ? -1 : w;  /* a negative width means no padding */
        /* Steps over the '*'; u16_parse_number does the same for written digits. */
        ++i;
    } else if (spec[i] >= '1' && spec[i] <= '9') {
        /* A width cannot begin with '0' here, since a leading '0' has already been taken as the
           zero flag: "08d" is the zero flag and width 8. */
        c->width__.width__ = u16_parse_number(spec, &i);
    }
    if (spec[i] == '.') {
        ++i;
        if (spec[i] == '*') {
            int p = va_arg(*args, int);
            /* A negative precision argument counts as if no precision had been given, which is
               also the C library's rule. */
            c->prec__.precision__ = p < 0 ? -1 : p;
            ++i;
        } else if (u16_is_digit(spec[i])) {
            c->prec__.precision__ = u16_parse_number(spec, &i);
        } else {
            /* A "." with neither digits nor '*' means precision 0, not an absent precision. */
            c->prec__.precision__ = 0;
        }
    }
    OutputConversion_parseLength(c, spec, &i);
    /* A refused conversion character is reported by its position, counted in the same way as a
       refused flag. */
    if (!OutputConversionSpec_setSymbol(&c->spec__, spec[i]))
        return -(i + 1);
    /* The conversion character counts as consumed, hence the + 1. */
    return i + 1;
}

/* Tells the integer conversions whether to fetch a long long or an int. Values for hh and h arrive
   promoted to int and so belong to the second group. Fetching long, intmax_t, size_t and ptrdiff_t
   arguments as long long relies on their having the same width. */
static int u16_is_wide_integer(const LengthModifier* m)
{
    return m->value == LenMod_l || m->value == LenMod_ll || m->value == LenMod_j
        || m->value == LenMod_z || m->value == LenMod_t;
}

/* Units of the "#" prefix written before the text: "0x" or "0X" for a hex
   text other than "" and "0"; "0" for an octal text that does not begin
   with a zero already (its precision's zeros, or the digit of a zero
   value, give the leading zero); none otherwise. */
static int u16_alternative_prefix_length(const OutputConversion* c)
{
    const OutputConversionSpec* s = &c->spec__;
    /* An empty text, with neither digits nor precision zeros, gets no prefix. */
    if (!c->flags__.alternativeForm__ || s->convertedValue__ == NULL || (s->size__ == 0 && s->zeroCount__ == 0))
        return 0;
    /* This is the first unit as it will be written. Precision zeros are inserted at zeroOffset__,
       so they come first when that offset is 0; otherwise the text's own first unit does. */
    const CHAR_T first = s->zeroCount__ > 0 && s->zeroOffset__ == 0 ? '0' : s->convertedValue__[0];
    if (s->symbol__ == 'o')
        return first == '0' ? 0 : 1;
    /* The text "ff" gives 2 for "0x"; a lone "0" without precision zeros gives 0. */
    if (s->symbol__ == 'x' || s->symbol__ == 'X')
        return s->zeroCount__ == 0 && s->size__ == 1 && first == '0' ? 0 : 2;
    return 0;
}

/* Units of a text up to its first 0 unit. */
static int u16_text_length(const CHAR_T* text, int size)
{
    int n = 0;
    while (n < size && text[n] != 0)
        ++n;
    return n;
}

/* Fetches the value, has it converted to text in spec__, then works out sign and padding. Nothing
   is written here: OutputConversion_output does that from the fields filled in. args is a pointer
   so that the caller's list moves on past the value for the next conversion. */
void OutputConversion_toString(OutputConversion* c, va_list* args, const OutputStream* os)
{
    OutputConversionSpec* s = &c->spec__;
    int precision = c->prec__.precision__;
    switch (s->symbol__) {
    case 'd':
    case 'i': {
        /* Both branches have the common type long long, so an int is widened with its sign. */
        long long v = u16_is_wide_integer(&c->lenMod__) ? va_arg(*args, long long) : va_arg(*args, int);
        /* Negating as unsigned also covers the smallest long long, whose positive counterpart does
           not fit the signed type: it yields 9223372036854775808. */
        unsigned long long magnitude = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
        OutputConversionSpec_itoa__(s, magnitude, v < 0 ? u16_true : u16_false, &c->flags__, precision);
        break;
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
        unsigned long long v = u16_is_wide_integer(&c->lenMod__) ? va_arg(*args, unsigned long long)
                                                                 : va_arg(*args, unsigned int);
        OutputConversionSpec_itoa__(s, v, u16_false, &c->flags__, precision);
        break;
    }
    case 'p': {
        void* p = va_arg(*args, void*);
        if (p == NULL) {
            static const CHAR_T nil[] = {'(', 'n', 'i', 'l', ')', 0};
            /* -1 is the value of an absent precision, so a precision in the specification is not
               applied to this fixed text. */
            OutputConversionSpec_copyString__(s, nil, -1);
        } else {
            OutputConversionSpec_itoa__(s, (uintptr_t)p, u16_false, &c->flags__, -1);
        }
        break;
    }
    case 'c': {
        /* The argument arrives promoted to int and is cut back to one unit; the 0 behind it makes
           it a string for the copy. */
        CHAR_T unit[2] = {(CHAR_T)va_arg(*args, int), 0};
        OutputConversionSpec_copyString__(s, unit, -1);
        /* The size is fixed at one because a unit of 0 is also the string's terminator, yet it
           still has to be written and counted in the padding. */
        if (s->convertedValue__ != NULL)
            s->size__ = 1;
        break;
    }
    case 's': {
        const CHAR_T* str = va_arg(*args, const CHAR_T*);
        static const CHAR_T null_text[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
        /* The precision applies to the caller's string but not to the "(null)" replacement, which
           is passed on with -1. */
        OutputConversionSpec_copyString__(s, str != NULL ? str : null_text, str != NULL ? precision : -1);
        break;
    }
    case 'n':
        /* The object has the modifier's type, as in the C library: an int
           stored through a narrower one would write past it. */
        switch (c->lenMod__.value) {
        case LenMod_hh: s->writeCountPointer = va_arg(*args, signed char*); break;
        case LenMod_h: s->writeCountPointer = va_arg(*args, short*); break;
        case LenMod_l: s->writeCountPointer = va_arg(*args, long*); break;
        case LenMod_ll: case LenMod_L: s->writeCountPointer = va_arg(*args, long long*); break;
        case LenMod_j: s->writeCountPointer = va_arg(*args, intmax_t*); break;
        case LenMod_z: s->writeCountPointer = va_arg(*args, size_t*); break;
        case LenMod_t: s->writeCountPointer = va_arg(*args, ptrdiff_t*); break;
        default: s->writeCountPointer = va_arg(*args, int*); break;
        }
        /* Only the pointer is fetched here. The count is stored in OutputConversion_output, when
           os->counter holds what was written before this conversion. */
        break;
    case '%': {
        static const CHAR_T percent[] = {'%', 0};
        OutputConversionSpec_copyString__(s, percent, -1);
        break;
    }
    /* A float arrives promoted to double, so only the L modifier calls for a different type to be
       fetched. Taking the wrong one would also misplace the arguments that follow. */
    default: { /* floating point */
        u16_boolean isLong = LengthModifier_isLongDoubleValue(&c->lenMod__);
        long double v = isLong ? va_arg(*args, long double) : (long double)va_arg(*args, double);
        OutputConversionSpec_dtoa__(s, v, isLong, &c->flags__, precision);
        break;
    }
    }
    (void)os;
    if (s->convertedValue__ == NULL)
        return; /* no text: neither prefix nor padding */

    /* Only signed conversions get a sign. '-' goes before '+' and '+' before a space, so "+ d"
       with 5 gives "+5". */
    switch (s->symbol__) {
    case 'd': case 'i': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        if (s->negativeValue__)
            c->prefix[0] = '-';
        else if (c->flags__.signConversion__)
            c->prefix[0] = '+';
        else if (c->flags__.space__)
            c->prefix[0] = ' ';
        /* The comparison gives 0 or 1, so the prefix is never longer than one unit. */
        c->prefixLength = c->prefix[0] != 0;
        break;
    default:
        break;
    }
    if (FieldWidth_isDefined(&c->width__)) {
        /* "c" writes its one unit whatever its value, the unit 0 included. */
        const long long textLength =
            s->symbol__ == 'c' ? s->size__ : u16_text_length(s->convertedValue__, s->size__) + (long long)s->zeroCount__;
        /* Padding is what the width leaves after text, precision zeros, sign and "#" prefix. For
           two digits, three zeros, a sign and width 8 it is 8 - 5 - 1 = 2. The sum is formed in
           long long because the parts together can exceed an int. */
        long long padding = (long long)c->width__.width__ - textLength - c->prefixLength;
        padding -= u16_alternative_prefix_length(c);
        /* A text longer than the width gives a negative result, which becomes 0: the width never
           shortens a value. */
        c->paddingLength = padding > INT_MAX ? INT_MAX : padding < 0 ? 0 : (int)padding;
    }
}

/* Stores the units written so far through the "%n" pointer, as the length
   modifier's type (wrapping like the C library's). */
static void u16_store_count(void* target, int modifier, size_t counter)
{
    /* The cases must match those for 'n' in OutputConversion_toString, since target was fetched
       there as a pointer to the type stored here. With LenMod_hh a count of 300 is stored as 44. */
    switch (modifier) {
    case LenMod_hh: *(signed char*)target = (signed char)counter; break;
    case LenMod_h: *(short*)target = (short)counter; break;
    case LenMod_l: *(long*)target = (long)counter; break;
    case LenMod_ll: case LenMod_L: *(long long*)target = (long long)counter; break;
    case LenMod_j: *(intmax_t*)target = (intmax_t)counter; break;
    case LenMod_z: *(size_t*)target = counter; break;
    case LenMod_t: *(ptrdiff_t*)target = (ptrdiff_t)counter; break;
    default: *(int*)target = (int)counter; break;
    }
}

/* The value's text with its zeros; a stream must take all of it. */
static int OutputConversion_writeText(const OutputConversionSpec* s, OutputStream* os)
{
    /* The text is written in three parts, with the zeros put in at zeroOffset__. For "1.5e+10"
       with offset 3 and two zeros the output is "1.5", "00", "e+10". */
    if (OutputStream_writeString(os, s->convertedValue__, (size_t)s->zeroOffset__) < 0)
        return -1;
    /* Fewer zeros than asked for is an error on a stream only; in a buffer it just means that the
       space has run out. */
    if (OutputStream_writeMultipleChar(os, '0', s->zeroCount__) < s->zeroCount__ && os->targetStream != NULL)
        return -1;
    /* The result covers the last part alone, so callers may test it only for being negative. */
    return OutputStream_writeString(os, s->convertedValue__ + s->zeroOffset__, (size_t)(s->size__ - s->zeroOffset__));
}

/* Needs OutputConversion_toString to have run, as it relies on the text, prefix and padding set
   there. The order is spaces, sign, "#" prefix, zeros, text, trailing spaces. Returns 0, or -1
   when a checked write fails. */
int OutputConversion_output(OutputConversion* c, OutputStream* os)
{
    OutputConversionSpec* s = &c->spec__;
    if (s->symbol__ == 'n') {
        if (s->writeCountPointer != NULL)
            u16_store_count(s->writeCountPointer, c->lenMod__.value, os->counter);
        return 0;
    }
    if (s->convertedValue__ == NULL)
        return 0;
    const OutputFlags* f = &c->flags__;
    int precisionBelowWidth = c->prec__.precision__ >= 0 && c->width__.width__ >= 0
                           && c->prec__.precision__ < c->width__.width__;
    /* '-' overrides '0', because zeros filled in behind a number would change its value. */
    int zeroPadding = f->zero__ && !f->leftJustified__ && !precisionBelowWidth;
    if (!f->leftJustified__ && !zeroPadding && c->paddingLength > 0)
        OutputStream_writeMultipleChar(os, ' ', c->paddingLength);
    if (c->prefixLength > 0 && OutputStream_writeString(os, c->prefix, (size_t)c->prefixLength) < 0)
        return -1;
    const int prefix = u16_alternative_prefix_length(c);
    if (prefix > 0 && OutputStream_writeSingleChar(os, '0') < 0)
        return -1;
    /* The conversion character itself is the second unit, so 'x' gives "0x" and 'X' gives "0X". */
    if (prefix > 1 && OutputStream_writeSingleChar(os, s->symbol__) < 0)
        return -1;
    /* Zeros go behind sign and prefix, unlike spaces, which go in front. 255 as "#08x" has padding
       8 - 2 - 2 = 4 and becomes "0x0000ff". */
    if (zeroPadding && c->paddingLength > 0)
        OutputStream_writeMultipleChar(os, '0', c->paddingLength);
    /* Written directly from the first unit, so a unit of 0 is output like any other. */
    if (s->symbol__ == 'c') {
        if (OutputStream_writeSingleChar(os, s->convertedValue__[0]) < 0)
            return -1;
    } else if (OutputConversion_writeText(s, os) < 0) {
        return -1;
    }
    if (f->leftJustified__ && c->paddingLength > 0)
        OutputStream_writeMultipleChar(os, ' ', c->paddingLength);
    return 0;
}
