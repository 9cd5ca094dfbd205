// Locale-free number formatting: integer text, digit grouping, floating-point
// text and monetary digits.
#include "ubx/base/locale/num_format.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ubx/impl/c_locale.hpp"
#include "ubx/impl/dtoa.hpp"

namespace ubxc::impl {

namespace {

// Format flag bits as the stream keeps them.
constexpr int32_t kDec = 0x2;
constexpr int32_t kFixed = 0x4;
constexpr int32_t kHex = 0x8;
constexpr int32_t kOct = 0x40;
constexpr int32_t kScientific = 0x100;
constexpr int32_t kShowbase = 0x200;
constexpr int32_t kShowpoint = 0x400;
constexpr int32_t kShowpos = 0x800;
constexpr int32_t kUppercase = 0x4000;
// Integer text compares the bits under this mask with a single base, so a non-zero value whose
// flags carry no base bit, or several, comes out in decimal.
constexpr int32_t kBasefield = kDec | kHex | kOct;
// Float text compares the bits under this mask with one form, so neither bit or both together
// select the general form.
constexpr int32_t kFloatfield = kFixed | kScientific;

// Entry 16 is the prefix letter, so the x of a hex prefix takes its case from the same table as
// the digits.
const char kHexLo[] = "0123456789abcdefx";
const char kHexHi[] = "0123456789ABCDEFX";

// Digit buffers: a double's fixed text has at most 309 integral digits and
// 17 decimals, or 324 decimals below 1; a long double's at most 4933 and 20,
// or 4951 decimals below 1. Both sizes leave room for the terminator.
constexpr size_t kDoubleDigits = 400;
constexpr size_t kLongDoubleDigits = 5000;

// Writes right to left, ending just before p, and returns the first character written: the digits
// come out lowest first, so their number need not be known beforehand. 0x1F in hex with kShowbase
// is stored as f, 1, x, 0 and reads 0x1f. The caller leaves enough room in front of p, and no
// terminator is written. Only the decimal branch looks at negative and kShowpos.
char* writeUnsignedBackward(char* p, int32_t flags, unsigned long value, bool negative) {
    const int32_t base = flags & kBasefield;
    const char* table = (flags & kUppercase) ? kHexHi : kHexLo;
    if (base == kHex) {
        do {
            *--p = table[value & 0xF];
            value >>= 4;
        } while (value != 0);
        if (flags & kShowbase) {
            *--p = table[16];
            *--p = '0';
        }
        return p;
    }
    if (base == kOct) {
        do {
            *--p = static_cast<char>('0' + (value & 7));
            value >>= 3;
        } while (value != 0);
        if (flags & kShowbase) *--p = '0';
        return p;
    }
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative)
        *--p = '-';
    else if (flags & kShowpos)
        *--p = '+';
    return p;
}

// Takes the place of writeUnsignedBackward for zero, under the same convention of writing in front
// of p. The plus sign of kShowpos appears only when neither the hex nor the octal bit is set.
char* writeZeroBackward(char* p, int32_t flags) {
    *--p = '0';
    if (flags & (kHex | kOct)) {
        if (flags & kShowbase) {
            if (flags & kHex) {
                *--p = ((flags & kUppercase) ? kHexHi : kHexLo)[16];
                *--p = '0';
            } else {
                *--p = '0';
            }
        }
    } else if (flags & kShowpos) {
        *--p = '+';
    }
    return p;
}

// Groups the digits in place from the right. The buffer must have room for the separators, and
// last must point at a character that can be moved, normally the terminator. For -1234567 with
// groups of 3, boundary goes from 8 to 5 and gives -1234,567, then to 2 and gives -1,234,567; one
// digit is left, so the loop ends and the new length 10 is returned.
template <class C>
long insertGroupingRange(C* first, C* last, const basic_string<char>& grouping, C sep, C plus, C minus,
                         int prefix) {
    // Empty text has no first character to test for a sign.
    if (first == last) return 0;
    C* digits = first;
    if (*first == plus || *first == minus) ++digits;
    // A prefix such as 0x is counted out of the digits, so that no separator lands inside or
    // directly behind it.
    digits += prefix;
    C* boundary = last;
    C* end = last;
    size_t index = 0;
    unsigned size = 0;
    for (;;) {
        // Once the sizes run out, the last one stays in force for the groups further left. An
        // empty grouping leaves size at 0, which ends the loop at once.
        if (index < grouping.size()) size = static_cast<unsigned char>(grouping[index++]);
        // The comparison includes equality because a separator needs at least one digit in front
        // of it: 123 with groups of 3 stays as it is. A size of 0 or 255 ends the grouping, and
        // whatever digits remain form one group.
        if (size == 0 || size == 255 || static_cast<long>(size) >= boundary - digits) break;
        boundary -= size;
        // The extra element is the character at end, so the terminator moves along with the tail.
        std::memmove(boundary + 1, boundary, static_cast<size_t>(end - boundary + 1) * sizeof(C));
        *boundary = sep;
        ++end;
    }
    return end - first;
}

// The string counterpart of insertGroupingRange: it groups only what stands before pos and lets
// the point, decimals or exponent move right behind it. 1234567.125 with pos 7 and groups of 3
// gets separators at 4 and then at 1, giving 1,234,567.125. Leading characters counted by lead,
// like a sign, belong to no group.
template <class C>
void insertGroupingAux(basic_string<C>& text, unsigned long pos, const basic_string<char>& grouping, C sep, C plus,
                       C minus, int lead) {
    // A position past the end leaves the text alone; one equal to the size groups the whole text.
    if (pos > text.size()) return;
    long digits = lead;
    if (text.size() > 0 && (text[0] == plus || text[0] == minus)) ++digits;
    // Signed, because boundary - digits can fall below zero, as with pos 0 in a text that starts
    // with a sign; the loop then stops instead of wrapping to a huge count.
    long boundary = static_cast<long>(pos);
    size_t index = 0;
    unsigned size = 0;
    for (;;) {
        if (index < grouping.size()) size = static_cast<unsigned char>(grouping[index++]);
        if (size == 0 || size == 255 || static_cast<long>(size) >= boundary - digits) break;
        boundary -= size;
        text.insert(static_cast<size_t>(boundary), 1, sep);
    }
}

// The digits of a conversion: value = 0.d1d2... x 10^decpt.
struct Digits {
    // Not owned: it points into the caller's conversion buffer or at a constant, so a Digits must
    // not outlive that buffer.
    const char* text;
    size_t length;
    // 123.45 has decpt 3 and 0.00123 has decpt -2; zero or less means that no digit stands before
    // the point.
    int decpt;
};

// The sign comes in separately and the digits are made from the magnitude. At least two digits are
// written, so 5 gives e+05 while 100 gives e+100.
void appendExponent(basic_string<char>& out, int32_t flags, int exponent, bool plus) {
    out.push_back((flags & kUppercase) ? 'E' : 'e');
    out.push_back(plus ? '+' : '-');
    char buf[16];
    char* p = buf + sizeof buf;
    unsigned e = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    do {
        *--p = static_cast<char>('0' + e % 10);
        e /= 10;
    } while (e != 0);
    if (buf + sizeof buf - p < 2) *--p = '0';
    out.append(p, static_cast<size_t>(buf + sizeof buf - p));
}

// Fixed text from the digits; returns the group position.
unsigned long formatFloatFixed(basic_string<char>& out, int32_t flags, long precision, const Digits& dg,
                               bool negative) {
    // A small negative value can lose its minus when no digit of it would show: -0.001 at two
    // decimals arrives without digits and with decpt -2, and is written as 0.00. The sign is
    // therefore decided from the rounded digits as well as from the value.
    if (negative && dg.decpt > -precision && dg.length > 0)
        out.push_back('-');
    else if (flags & kShowpos)
        out.push_back('+');
    size_t used = 0;
    if (dg.decpt <= 0) {
        out.push_back('0');
    } else {
        // When the digits end before the point does, zeros fill the places: digit 1 with decpt 3
        // gives 100.
        for (int i = 0; i < dg.decpt; ++i) out.push_back(used < dg.length ? dg.text[used++] : '0');
    }
    // The end of the integral part, which the string form of insertGrouping takes as pos.
    const unsigned long group = out.size();
    // The general form can pass a negative precision, for a value like 100 whose trailing zeros
    // were trimmed; then neither point nor decimals are written.
    if ((flags & kShowpoint) || precision > 0) out.push_back('.');
    long written = 0;
    // Zeros between the point and the first digit, two of them for decpt -2, but never more than
    // the precision allows.
    for (long z = dg.decpt; z < 0 && written < precision; ++z, ++written) out.push_back('0');
    for (; written < precision && used < dg.length; ++written) out.push_back(dg.text[used++]);
    // The precision may exceed the digits that were converted; zeros make up the rest.
    if (written < precision) out.append(static_cast<size_t>(precision - written), '0');
    return group;
}

// Scientific text from the digits; returns the group position.
unsigned long formatFloatScientific(basic_string<char>& out, int32_t flags, long precision, const Digits& dg,
                                    bool negative, bool zero) {
    if (negative)
        out.push_back('-');
    else if (flags & kShowpos)
        out.push_back('+');
    out.push_back(dg.length > 0 ? dg.text[0] : '0');
    const unsigned long group = out.size();
    if (precision != 0 || (flags & kShowpoint)) out.push_back('.');
    long written = 0;
    for (size_t i = 1; i < dg.length && written < precision; ++i, ++written) out.push_back(dg.text[i]);
    if (written < precision) out.append(static_cast<size_t>(precision - written), '0');
    // The digits stand for 0.d1d2, and moving the point behind d1 lowers the exponent by one: 1234
    // has decpt 4 and is written with exponent 3. The exponent is therefore non-negative just when
    // decpt is above 0.
    const int exponent = zero ? 0 : dg.decpt - 1;
    appendExponent(out, flags, exponent, zero || dg.decpt > 0);
    return group;
}

unsigned long formatNanOrInf(basic_string<char>& out, int32_t flags, bool nan, bool negative) {
    if (negative)
        out.push_back('-');
    else if (flags & kShowpos)
        out.push_back('+');
    // Taken right behind the sign, before the letters, so that grouping up to this position finds
    // no digits and changes nothing.
    const unsigned long group = out.size();
    const bool upper = (flags & kUppercase) != 0;
    out.append(nan ? (upper ? "NaN" : "nan") : (upper ? "Inf" : "inf"));
    return group;
}

// The significant digits of a double (correctly rounded) or long double.
Digits significantDigits(double v, int n, char* buf, size_t size) {
    // The sign reported by the conversion is dropped, because the writers are given it separately
    // from the value itself.
    int decpt = 0, sign = 0;
    ubxc::ecvt_r(v, n, &decpt, &sign, buf, size);
    return Digits{buf, std::strlen(buf), decpt};
}

Digits significantDigits(long double v, int n, char* buf, size_t size) {
    int decpt = 0, sign = 0;
    qecvt_r(v, n, &decpt, &sign, buf, size);
    return Digits{buf, std::strlen(buf), decpt};
}

// The digits of |v| rounded to the given number of decimals, as the C
// library's fcvt_r reports them (no leading zeros for a non-zero value, the
// point position in decpt), but without its cap of 17 digits: a value below
// 1 keeps all the decimals asked for.
Digits splitFixed(char* buf, int n, bool nonzero) {
    int i = 0;
    while (i < n && buf[i] >= '0' && buf[i] <= '9') ++i;
    // Text without a point ends the scan at n, so all of it is integral and it is returned
    // unchanged.
    int decpt = i;
    if (i < n) {
        ++i; // the point
        // The lone 0 before the point of a value below 1 is no digit of it, and each zero behind
        // the point lowers decpt further: 0.00123 becomes 123 with decpt -2. A zero value keeps
        // its zeros, so 0.00 becomes 000 with decpt 1.
        if (decpt == 1 && buf[0] == '0' && nonzero) {
            --decpt;
            while (i < n && buf[i] == '0') {
                --decpt;
                ++i;
            }
        }
        // The decimals move down over the point, or to the front if there are no integral digits:
        // 12.50 becomes 1250 with decpt 2.
        const int keep = decpt > 0 ? decpt : 0;
        std::memmove(buf + keep, buf + i, static_cast<size_t>(n - i));
        buf[keep + n - i] = '\0';
    }
    return Digits{buf, std::strlen(buf), decpt};
}

// In the C locale: splitFixed reads a point of one byte, and a locale's
// point may take two (U+066B).
Digits fixedDigits(double v, int decimals, char* buf, size_t size) {
    const ubxc::impl::CLocaleScope cLocale;
    // The magnitude is printed so that the text starts with a digit, as splitFixed expects;
    // callers add the sign.
    const int n = std::snprintf(buf, size, "%.*f", decimals, std::fabs(v));
    // With the limits of FloatLimits the text fits: 309 + 1 + 17 characters, or 2 + 324 below 1,
    // against 400. The test keeps a cut-off text from being split as if it were whole.
    if (n < 0 || static_cast<size_t>(n) >= size) return Digits{"", 0, 0};
    return splitFixed(buf, n, v != 0);
}

Digits fixedDigits(long double v, int decimals, char* buf, size_t size) {
    const ubxc::impl::CLocaleScope cLocale;
    const int n = std::snprintf(buf, size, "%.*Lf", decimals, std::fabs(v));
    if (n < 0 || static_cast<size_t>(n) >= size) return Digits{"", 0, 0};
    return splitFixed(buf, n, v != 0);
}

// The numbers in which double and long double differ, so that writeFloatT is written once. Raising
// a decimal limit means checking kBuffer too.
template <class T>
struct FloatLimits;
template <>
struct FloatLimits<double> {
    static constexpr int kSignificant = 17;
    static constexpr int kDecimalsAboveOne = 17;
    static constexpr int kDecimalsBelowOne = 324;
    static constexpr size_t kBuffer = kDoubleDigits;
    static double max() { return DBL_MAX; }
};
template <>
struct FloatLimits<long double> {
    static constexpr int kSignificant = 20;
    static constexpr int kDecimalsAboveOne = 20;
    static constexpr int kDecimalsBelowOne = 4951;
    static constexpr size_t kBuffer = kLongDoubleDigits;
    static long double max() { return LDBL_MAX; }
};

template <class T>
unsigned long writeFloatT(basic_string<char>& out, int32_t flags, int precision, T value) {
    using L = FloatLimits<T>;
    out.assign("", static_cast<size_t>(0));
    // Infinity is what exceeds the largest finite value; NaN needs its own test because every
    // ordering comparison with it is false.
    if (std::isnan(value) || std::fabs(value) > L::max())
        return formatNanOrInf(out, flags, std::isnan(value), std::signbit(value));

    char buf[L::kBuffer];
    const int32_t form = flags & kFloatfield;
    if (form == kFixed) {
        // A value below 1 spends no room on integral digits, so many more decimals fit in the same
        // buffer.
        const bool below_one = value > T(-1) && value < T(1);
        int decimals = below_one ? L::kDecimalsBelowOne : L::kDecimalsAboveOne;
        // Only the conversion is capped. formatFloatFixed still receives the full precision and
        // pads: 0.5 at precision 400 converts 324 decimals and appends 76 zeros.
        if (precision < decimals) decimals = precision < 0 ? 0 : precision;
        Digits dg = fixedDigits(value, decimals, buf, sizeof buf);
        return formatFloatFixed(out, flags, precision, dg, value < T(0));
    }
    const bool zero = value == T(0);
    static const char kZero[] = "0";
    if (form == kScientific) {
        // precision + 1 digits, at most kSignificant (compared first: INT_MAX + 1 overflows).
        const int n = precision < L::kSignificant ? (precision < 0 ? 0 : precision) + 1 : L::kSignificant;
        Digits dg = zero ? Digits{kZero, 1, 1} : significantDigits(value, n, buf, sizeof buf);
        // signbit lets negative zero keep its minus here, whereas the comparison with zero in the
        // fixed form drops it.
        return formatFloatScientific(out, flags, precision < 0 ? 0 : precision, dg, std::signbit(value), zero);
    }
    // General form.
    int p = precision > 0 ? precision : ((precision == 0 && (flags & kShowpoint)) ? 1 : 6);
    int n = p > L::kSignificant ? L::kSignificant : p;
    Digits dg = zero ? Digits{kZero, 1, 1} : significantDigits(value, n, buf, sizeof buf);
    long keep;
    if (flags & kShowpoint) {
        keep = p;
    } else {
        // Trailing zeros do not count as digits: 2.5 with p = 6 converts to 250000, and keep falls
        // from 6 to 2. For zero it falls to 0.
        keep = p < static_cast<long>(dg.length) ? p : static_cast<long>(dg.length);
        while (keep > 0 && dg.text[keep - 1] == '0') --keep;
    }
    // With exponent decpt - 1, this means fixed text for exponents from -4 up to p - 1: with p =
    // 6, 0.0001 (decpt -3) and 100000 (decpt 6) are fixed, while 1000000 becomes 1e+06. The
    // decimals are the kept digits behind the point: 1234.5 keeps 5 with decpt 4, leaving 1.
    if (dg.decpt >= -3 && p >= dg.decpt) return formatFloatFixed(out, flags, keep - dg.decpt, dg, value < T(0));
    return formatFloatScientific(out, flags, keep - 1, dg, std::signbit(value), zero);
}

} // namespace

const char* hexCharTableLO() { return kHexLo; }
const char* hexCharTableHI() { return kHexHi; }

// end is one past the last character, and the distance from the returned pointer to it is the
// length. Zero and negative decimals are separated here; the rest goes straight to
// writeUnsignedBackward.
template <class T>
char* writeIntegerBackward(char* end, IosFmtflags flags, T value) {
    if (value == 0) return writeZeroBackward(end, flags);
    const int32_t base = flags & kBasefield;
    const unsigned long bits = static_cast<unsigned long>(value);
    bool negative = false;
    if constexpr (std::is_signed_v<T>) negative = value < 0;
    // Hex and octal show the two's-complement bits without a sign, so only a negative decimal goes
    // on to be negated.
    if (base == kHex || base == kOct || !negative) return writeUnsignedBackward(end, flags, bits, false);
    // The two's-complement negation taken as unsigned: the most negative
    // value keeps all its digits.
    return writeUnsignedBackward(end, flags, 0UL - bits, true);
}

// The template body lives in this source file, so other sources can link only against the types
// listed here; a new type needs its own line.
template char* writeIntegerBackward<long>(char*, IosFmtflags, long);
template char* writeIntegerBackward<long long>(char*, IosFmtflags, long long);
template char* writeIntegerBackward<unsigned long>(char*, IosFmtflags, unsigned long);
template char* writeIntegerBackward<unsigned long long>(char*, IosFmtflags, unsigned long long);

// The forward form: the text is built at the end of scratch and copied to dst. It returns the end
// of the text and adds no terminator, so the caller must use the returned pointer.
char* writeInteger(char* dst, IosFmtflags flags, long value) {
    char scratch[64];
    char* first = writeIntegerBackward<long>(scratch + sizeof scratch, flags, value);
    const size_t n = static_cast<size_t>(scratch + sizeof scratch - first);
    std::memcpy(dst, first, n);
    return dst + n;
}

long insertGrouping(char* first, char* last, const basic_string<char>& grouping, char sep, char plus, char minus,
                    int prefix) {
    return insertGroupingRange<char>(first, last, grouping, sep, plus, minus, prefix);
}

long insertGrouping(wchar_t* first, wchar_t* last, const basic_string<char>& grouping, wchar_t sep, wchar_t plus,
                    wchar_t minus, int prefix) {
    return insertGroupingRange<wchar_t>(first, last, grouping, sep, plus, minus, prefix);
}

void insertGrouping(basic_string<char>& text, unsigned long pos, const basic_string<char>& grouping, char sep,
                    char plus, char minus, int lead) {
    insertGroupingAux<char>(text, pos, grouping, sep, plus, minus, lead);
}

void insertGrouping(basic_string<wchar_t>& text, unsigned long pos, const basic_string<char>& grouping,
                    wchar_t sep, wchar_t plus, wchar_t minus, int lead) {
    insertGroupingAux<wchar_t>(text, pos, grouping, sep, plus, minus, lead);
}

// Replaces the contents of out and returns the position at which the integral part ends, ready for
// the string form of insertGrouping.
unsigned long writeFloat(basic_string<char>& out, IosFmtflags flags, int precision, double value) {
    return writeFloatT<double>(out, flags, precision, value);
}

unsigned long writeFloat(basic_string<char>& out, IosFmtflags flags, int precision, long double value) {
    return writeFloatT<long double>(out, flags, precision, value);
}

void getMoneyDigitsAux(allocator&, basic_string<char>& out, ios_base&, long double amount) {
    char buf[kLongDoubleDigits];
    Digits dg = fixedDigits(amount, 0, buf, sizeof buf);
    if (amount < 0) out.push_back('-');
    // With no decimals asked for, the text has no point and decpt is its length. Infinity and NaN
    // start with no digit, so decpt is 0 and no digits are appended.
    size_t n = dg.decpt > 0 ? static_cast<size_t>(dg.decpt) : 0;
    if (n > dg.length) n = dg.length;
    out.append(dg.text, n);
}

template <>
void getMoneyDigits<char>(allocator& a, basic_string<char>& out, ios_base& s, long double amount) {
    getMoneyDigitsAux(a, out, s, amount);
}

template <>
void getMoneyDigits<wchar_t>(allocator& a, basic_string<wchar_t>& out, ios_base& s, long double amount) {
    // The text is made narrow first and widened character by character; it holds nothing but
    // digits and a minus, so a plain cast is enough.
    basic_string<char> narrow(a);
    getMoneyDigitsAux(a, narrow, s, amount);
    for (size_t i = 0; i < narrow.size(); ++i)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(narrow[i])));
}

} // namespace ubxc::impl
