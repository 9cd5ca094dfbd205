// The formatted output of the foundation's streams as a generator of cases:
// every word of format flags below the end of the flag enumeration, widths
// and precisions from the smallest to the largest streamsize, fill
// characters, and values of every inserted type. The model gives the text of
// each case by the numeric output facet's documented rules (digits from
// glibc, correctly rounded); where those rules give libstdc++'s text, the
// model is held to libstdc++'s string stream. Used by ostream_grammar_test.cpp.
#pragma once

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <optional>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "ubx/base/ios_base.hpp"

namespace ostreamgrammar {

using ubxc::impl::IosFmtflags;

// ---- the flags ----------------------------------------------------------------

// Every flag the model knows, with libstdc++'s flag of the same meaning.
struct Flag {
    IosFmtflags bit;
    std::ios_base::fmtflags standard;
};
inline const Flag kFlags[] = {
    {ubxc::impl::_S_boolalpha, std::ios_base::boolalpha}, {ubxc::impl::_S_dec, std::ios_base::dec},
    {ubxc::impl::_S_fixed, std::ios_base::fixed},         {ubxc::impl::_S_hex, std::ios_base::hex},
    {ubxc::impl::_S_internal, std::ios_base::internal},   {ubxc::impl::_S_left, std::ios_base::left},
    {ubxc::impl::_S_oct, std::ios_base::oct},             {ubxc::impl::_S_right, std::ios_base::right},
    {ubxc::impl::_S_scientific, std::ios_base::scientific}, {ubxc::impl::_S_showbase, std::ios_base::showbase},
    {ubxc::impl::_S_showpoint, std::ios_base::showpoint}, {ubxc::impl::_S_showpos, std::ios_base::showpos},
    {ubxc::impl::_S_skipws, std::ios_base::skipws},       {ubxc::impl::_S_unitbuf, std::ios_base::unitbuf},
    {ubxc::impl::_S_uppercase, std::ios_base::uppercase},
};
// Bits below the end of the enumeration that name no flag.
inline constexpr int32_t kUnusedBits = 0x8000;
// Every word of flags: all bits below the end of the enumeration.
inline constexpr int32_t kFlagWords = ubxc::impl::_S_ios_fmtflags_end;

inline int32_t knownBits() {
    int32_t bits = 0;
    for (const Flag& f : kFlags) bits |= f.bit;
    return bits;
}

// ---- values -------------------------------------------------------------------

enum class Type { Bool, Char, Text, Short, UShort, Int, UInt, Long, ULong, LongLong, ULongLong, Float, Double, LongDouble, Pointer };
inline constexpr int kTypes = 15;

struct Value {
    Type type = Type::Int;
    long long integer = 0;  // Bool, Char, the integers (as their bits), Pointer
    long double real = 0;   // Float, Double, LongDouble
    std::string text;       // Text
};

inline std::vector<Value> valuesOf(Type t) {
    std::vector<Value> v;
    auto integers = [&](std::initializer_list<long long> list) {
        for (long long i : list) v.push_back(Value{t, i, 0, {}});
    };
    auto reals = [&](std::initializer_list<long double> list) {
        for (long double r : list) v.push_back(Value{t, 0, r, {}});
    };
    switch (t) {
    case Type::Bool: integers({0, 1}); break;
    case Type::Char: integers({'a', '0', ' ', '\x7f', '\xe9'}); break;
    case Type::Text:
        for (const char* s : {"", "a", "abc", "hello world", "0123456789012345678901234567890123456789"})
            v.push_back(Value{t, 0, 0, s});
        break;
    case Type::Short: case Type::UShort: integers({0, 1, -1, 42, -42, SHRT_MAX, SHRT_MIN, 255}); break;
    case Type::Int: case Type::UInt: integers({0, 1, -1, 42, -42, INT_MAX, INT_MIN, 4096}); break;
    case Type::Long: case Type::ULong: case Type::LongLong: case Type::ULongLong:
        integers({0, 1, -1, 42, -42, INT_MAX, INT_MIN, LLONG_MAX, LLONG_MIN, 1LL << 32});
        break;
    case Type::Pointer: integers({0, 0x1234, -1}); break;
    case Type::Float:
        reals({0.0L, -0.0L, 0.1f, 0.5L, -3.25L, 1e-3f, 3.4e38f, 1e-45f, 16777217.0f, 0.333333343f,
               static_cast<long double>(INFINITY), static_cast<long double>(NAN)});
        break;
    case Type::Double:
    case Type::LongDouble:
        reals({0.0L, -0.0L, 1.0L, -2.5L, 0.1L, 0.5L, 1e-7L, 123456789.125L, 1234567.0L, 100.0L, 1e21L, -1e300L,
               9.9999999999999995e22L, 0.000123456L, static_cast<long double>(DBL_MAX),
               static_cast<long double>(DBL_MIN), 3.0e-310L, 5e-324L, -0.5L, 2.5L,
               static_cast<long double>(INFINITY), static_cast<long double>(-INFINITY),
               static_cast<long double>(NAN), -static_cast<long double>(NAN)});
        if (t == Type::LongDouble) reals({1e4000L, LDBL_MAX, LDBL_MIN, 1.0L / 3});
        break;
    }
    return v;
}

// ---- one case -------------------------------------------------------------------

struct Case {
    int32_t flags = 0;  // any word below kFlagWords
    long width = 0;
    long precision = 6;
    char fill = 0;      // 0: the stream's own (lazily a blank)
    Value value;
};

inline const std::vector<long>& widthForms() {
    static const std::vector<long> v = {0, 1, 5, 12, 30, -1, 1000, INT_MAX, INT_MAX + 1L, LONG_MAX, LONG_MIN};
    return v;
}

inline const std::vector<long>& precisionForms() {
    static const std::vector<long> v = {0,   1,    2,       6,       16,           17,          18,
                                        20,  21,   40,      324,     400,          -1,          5000,
                                        INT_MAX, INT_MAX + 1L, (1L << 32) + 3, LONG_MAX, LONG_MIN};
    return v;
}

inline constexpr char kFills[] = {0, '*', '0', '#'};

inline bool has(const Case& c, IosFmtflags f) { return (c.flags & f) != 0; }
inline bool exactly(const Case& c, IosFmtflags mask, IosFmtflags value) { return (c.flags & mask) == value; }

// ---- the expected text ------------------------------------------------------------

// The output as runs: text, or a count of one character (the stream's fill
// character when `fill` is 0), so that widths and precisions of billions
// stay counts.
struct Run {
    std::string text;
    char character = 0;
    long long count = 0;
};
using Expected = std::vector<Run>;

inline long long lengthOf(const Expected& e) {
    long long n = 0;
    for (const Run& r : e) n += r.text.empty() ? r.count : static_cast<long long>(r.text.size());
    return n;
}

inline std::string printed(const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, format, again);
    va_end(again);
    return s;
}

// The integer text of writeIntegerBackward.
inline std::string integerText(const Case& c, unsigned long long bits, bool isSigned) {
    const bool upper = has(c, ubxc::impl::_S_uppercase), showbase = has(c, ubxc::impl::_S_showbase);
    const bool hexBit = has(c, ubxc::impl::_S_hex), octBit = has(c, ubxc::impl::_S_oct);
    if (bits == 0) {
        if (hexBit || octBit) return !showbase ? "0" : hexBit ? (upper ? "0X0" : "0x0") : "00";
        return has(c, ubxc::impl::_S_showpos) ? "+0" : "0";
    }
    if (exactly(c, ubxc::impl::_S_basefield, ubxc::impl::_S_hex))
        return (showbase ? (upper ? "0X" : "0x") : "") + printed(upper ? "%llX" : "%llx", bits);
    if (exactly(c, ubxc::impl::_S_basefield, ubxc::impl::_S_oct)) return (showbase ? "0" : "") + printed("%llo", bits);
    const bool negative = isSigned && static_cast<long long>(bits) < 0;
    const unsigned long long magnitude = negative ? 0ull - bits : bits;
    return (negative ? "-" : has(c, ubxc::impl::_S_showpos) ? "+" : "") + printed("%llu", magnitude);
}

// Digit limits of the conversions (Part of the facet's contract).
struct Limits {
    int significant, decimalsAboveOne, decimalsBelowOne;
};
inline Limits limitsOf(bool longDouble) { return longDouble ? Limits{20, 20, 4951} : Limits{17, 17, 324}; }

// n significant digits of |v| and the point position d (v = 0.digits x
// 10^d): correctly rounded for a double (glibc's %.*e), as the C library's
// qecvt_r gives them for a long double (which scales by powers of ten first).
inline void significant(long double v, bool longDouble, int n, std::string& digits, int& d) {
    if (longDouble) {
        char buffer[64];
        int sign = 0;
        qecvt_r(v, n, &d, &sign, buffer, sizeof buffer);
        digits = buffer;
        return;
    }
    const std::string s = printed("%.*e", n - 1, static_cast<double>(std::fabs(v)));
    const size_t e = s.find('e');
    digits.clear();
    for (size_t i = 0; i < e; ++i)
        if (s[i] != '.') digits += s[i];
    d = std::atoi(s.c_str() + e + 1) + 1;
}

inline std::string fixedFormatting(const Case& c, long precision, const std::string& digits, int d, bool negative) {
    std::string out;
    if (negative && d > -precision && !digits.empty()) out += '-';
    else if (has(c, ubxc::impl::_S_showpos)) out += '+';
    size_t used = 0;
    if (d <= 0) {
        out += '0';
    } else {
        for (int i = 0; i < d; ++i) out += used < digits.size() ? digits[used++] : '0';
    }
    if (has(c, ubxc::impl::_S_showpoint) || precision > 0) out += '.';
    long written = 0;
    for (long z = d; z < 0 && written < precision; ++z, ++written) out += '0';
    for (; written < precision && used < digits.size(); ++written) out += digits[used++];
    if (written < precision) out.append(static_cast<size_t>(precision - written), '0');
    return out;
}

inline std::string scientificFormatting(const Case& c, long precision, const std::string& digits, int d, bool negative,
                                        bool zero) {
    std::string out;
    if (negative) out += '-';
    else if (has(c, ubxc::impl::_S_showpos)) out += '+';
    out += digits.empty() ? '0' : digits[0];
    if (precision != 0 || has(c, ubxc::impl::_S_showpoint)) out += '.';
    long written = 0;
    for (size_t i = 1; i < digits.size() && written < precision; ++i, ++written) out += digits[i];
    if (written < precision) out.append(static_cast<size_t>(precision - written), '0');
    out += has(c, ubxc::impl::_S_uppercase) ? 'E' : 'e';
    const int exponent = zero ? 0 : d - 1;
    out += zero || d > 0 ? '+' : '-';
    const std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
    out += (e.size() < 2 ? "0" : "") + e;
    return out;
}

// The floating-point text of writeFloat at an int precision.
inline std::string floatText(const Case& c, long double v, bool longDouble, int precision) {
    const Limits limits = limitsOf(longDouble);
    const bool upper = has(c, ubxc::impl::_S_uppercase);
    if (std::isnan(v) || std::isinf(v)) {
        std::string out = std::signbit(v) ? "-" : has(c, ubxc::impl::_S_showpos) ? "+" : "";
        return out + (std::isnan(v) ? (upper ? "NaN" : "nan") : (upper ? "Inf" : "inf"));
    }
    const bool zero = v == 0;
    if (exactly(c, ubxc::impl::_S_floatfield, ubxc::impl::_S_fixed)) {
        const bool belowOne = v > -1 && v < 1;
        int decimals = belowOne ? limits.decimalsBelowOne : limits.decimalsAboveOne;
        if (precision < decimals) decimals = precision < 0 ? 0 : precision;
        const std::string text = longDouble ? printed("%.*Lf", decimals, std::fabs(v))
                                            : printed("%.*f", decimals, static_cast<double>(std::fabs(v)));
        // The digits as fcvt reports them: no leading zeros of a non-zero
        // value, the point's position in d.
        const size_t point = text.find('.');
        std::string digits = text.substr(0, point);
        int d = static_cast<int>(digits.size());
        std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
        if (point != std::string::npos && d == 1 && digits == "0" && !zero) {
            digits.clear();
            d = 0;
            while (!fraction.empty() && fraction[0] == '0') {
                fraction.erase(0, 1);
                --d;
            }
        }
        return fixedFormatting(c, precision, digits + fraction, d, v < 0);
    }
    if (exactly(c, ubxc::impl::_S_floatfield, ubxc::impl::_S_scientific)) {
        int n = (precision < 0 ? 0 : precision) + 1;
        if (n > limits.significant) n = limits.significant;
        std::string digits = "0";
        int d = 1;
        if (!zero) significant(v, longDouble, n, digits, d);
        return scientificFormatting(c, precision < 0 ? 0 : precision, digits, d, std::signbit(v), zero);
    }
    const bool showpoint = has(c, ubxc::impl::_S_showpoint);
    const int p = precision > 0 ? precision : (precision == 0 && showpoint) ? 1 : 6;
    const int n = p > limits.significant ? limits.significant : p;
    std::string digits = "0";
    int d = 1;
    if (!zero) significant(v, longDouble, n, digits, d);
    long keep;
    if (showpoint) {
        keep = p;
    } else {
        keep = p < static_cast<long>(digits.size()) ? p : static_cast<long>(digits.size());
        while (keep > 0 && digits[static_cast<size_t>(keep - 1)] == '0') --keep;
    }
    if (d >= -3 && p >= d) return fixedFormatting(c, keep - d, digits, d, v < 0);
    return scientificFormatting(c, keep - 1, digits, d, std::signbit(v), zero);
}

// A precision past which the text only gains zeros: the fixed form's
// decimals end at 4951, the significant digits at 20, exponents at 4932.
inline constexpr int kExactPrecision = 5000;

// The expected output of a case: the text and its fill.
inline Expected expected(const Case& c) {
    const long width = c.width;
    const bool left = exactly(c, ubxc::impl::_S_adjustfield, ubxc::impl::_S_left);
    const bool internal = exactly(c, ubxc::impl::_S_adjustfield, ubxc::impl::_S_internal);
    std::string text;
    long long zeros = 0;
    size_t zerosAt = 0;
    size_t split = 0;  // internal: characters before the fill
    bool padded = true;
    switch (c.value.type) {
    case Type::Text:
    case Type::Char:
        text = c.value.type == Type::Text ? c.value.text : std::string(1, static_cast<char>(c.value.integer));
        break;
    case Type::Bool:
        if (has(c, ubxc::impl::_S_boolalpha)) {
            text = c.value.integer ? "true" : "false";
            break;
        }
        [[fallthrough]];
    default: {
        if (c.value.type == Type::Float || c.value.type == Type::Double || c.value.type == Type::LongDouble) {
            const bool longDouble = c.value.type == Type::LongDouble;
            const long double v = c.value.type == Type::Float ? static_cast<long double>(static_cast<double>(static_cast<float>(c.value.real)))
                                  : longDouble ? c.value.real
                                               : static_cast<long double>(static_cast<double>(c.value.real));
            // The precision saturates at the ends of int; past the exact
            // precision only zeros follow, before the exponent or at the end.
            const long saturated = c.precision > INT_MAX ? INT_MAX : c.precision < INT_MIN ? INT_MIN : c.precision;
            const int used = saturated > kExactPrecision ? kExactPrecision : static_cast<int>(saturated);
            text = floatText(c, v, longDouble, used);
            const bool general = !exactly(c, ubxc::impl::_S_floatfield, ubxc::impl::_S_fixed) &&
                                 !exactly(c, ubxc::impl::_S_floatfield, ubxc::impl::_S_scientific);
            if (saturated > used && std::isfinite(v) && !(general && !has(c, ubxc::impl::_S_showpoint))) {
                zeros = saturated - used;
                const size_t exponent = text.find_first_of("eE");
                zerosAt = exponent == std::string::npos ? text.size() : exponent;
            }
            if (internal && !text.empty() && (text[0] == '+' || text[0] == '-')) split = 1;
            break;
        }
        if (c.value.type == Type::Pointer) {
            text = printed(has(c, ubxc::impl::_S_uppercase) ? "0X%016llX" : "0x%016llx", static_cast<unsigned long long>(c.value.integer));
            padded = false;
            break;
        }
        unsigned long long bits = static_cast<unsigned long long>(c.value.integer);
        bool isSigned = true;
        const bool octOrHex = exactly(c, ubxc::impl::_S_basefield, ubxc::impl::_S_oct) ||
                              exactly(c, ubxc::impl::_S_basefield, ubxc::impl::_S_hex);
        switch (c.value.type) {
        case Type::Bool: bits = c.value.integer ? 1 : 0; break;
        case Type::Short: bits = octOrHex ? static_cast<unsigned short>(c.value.integer) : static_cast<unsigned long long>(static_cast<long long>(static_cast<short>(c.value.integer))); isSigned = !octOrHex; break;
        case Type::UShort: bits = static_cast<unsigned short>(c.value.integer); isSigned = false; break;
        case Type::Int: bits = octOrHex ? static_cast<unsigned>(c.value.integer) : static_cast<unsigned long long>(static_cast<long long>(static_cast<int>(c.value.integer))); isSigned = !octOrHex; break;
        case Type::UInt: bits = static_cast<unsigned>(c.value.integer); isSigned = false; break;
        case Type::ULong: case Type::ULongLong: isSigned = false; break;
        default: break;
        }
        text = integerText(c, bits, isSigned);
        if (internal && !text.empty() && (text[0] == '+' || text[0] == '-')) split = 1;
        else if (internal && text.size() > 1 && has(c, ubxc::impl::_S_showbase) && exactly(c, ubxc::impl::_S_basefield, ubxc::impl::_S_hex)) split = 2;
        break;
    }
    }
    const long long n = static_cast<long long>(text.size()) + zeros;
    const long long fill = padded && n < width ? width - n : 0;
    // The fill goes in front, after an internal sign or prefix, or at the end
    // (left); the zeros of a large precision after the digits.
    const size_t fillAt = left ? text.size() : split;
    Expected e;
    auto textRun = [&](const std::string& t) {
        if (!t.empty()) e.push_back(Run{t, 0, 0});
    };
    auto countRun = [&](char ch, long long count) {
        if (count > 0) e.push_back(Run{{}, ch, count});
    };
    if (zeros == 0) zerosAt = text.size();
    if (fillAt <= zerosAt && !left) {
        textRun(text.substr(0, fillAt));
        countRun(0, fill);
        textRun(text.substr(fillAt, zerosAt - fillAt));
        countRun('0', zeros);
        textRun(text.substr(zerosAt));
    } else {
        textRun(text.substr(0, zerosAt));
        countRun('0', zeros);
        textRun(text.substr(zerosAt));
        countRun(0, fill);
    }
    return e;
}

// The first `limit` characters of the expected output, with the stream's
// fill character `fill`.
inline std::string firstCharacters(const Expected& e, char fill, size_t limit) {
    std::string s;
    for (const Run& r : e) {
        const size_t room = limit - std::min(limit, s.size());
        if (!r.text.empty()) s.append(r.text, 0, std::min(r.text.size(), room));
        else s.append(static_cast<size_t>(std::min<long long>(r.count, static_cast<long long>(room))), r.character ? r.character : fill);
    }
    return s;
}

// ---- libstdc++ as the oracle of the model -----------------------------------------

// libstdc++'s text where the facet's rules give the same, else nothing.
inline std::optional<std::string> libstdcxxText(const Case& c) {
    if (c.width < 0 || c.width > 2000 || c.precision > 2000 || c.precision < -1) return std::nullopt;
    const Value& v = c.value;
    const bool fixed = exactly(c, ubxc::impl::_S_floatfield, ubxc::impl::_S_fixed);
    const bool scientific = exactly(c, ubxc::impl::_S_floatfield, ubxc::impl::_S_scientific);
    switch (v.type) {
    case Type::Pointer: return std::nullopt;  // 0x and 16 digits here
    case Type::Float: case Type::Double: case Type::LongDouble: {
        const bool longDouble = v.type == Type::LongDouble;
        const long double x = v.type == Type::Float ? static_cast<long double>(static_cast<float>(v.real))
                              : longDouble ? v.real : static_cast<long double>(static_cast<double>(v.real));
        const Limits limits = limitsOf(longDouble);
        if (!std::isfinite(x) || (x == 0 && std::signbit(x))) return std::nullopt;
        if (has(c, ubxc::impl::_S_fixed) && has(c, ubxc::impl::_S_scientific)) return std::nullopt;  // hexfloat there
        if (c.precision < 0 && (fixed || scientific)) return std::nullopt;
        if (fixed && !(x > -1 && x < 1) && c.precision > limits.decimalsAboveOne) return std::nullopt;
        if (fixed && c.precision > limits.decimalsBelowOne) return std::nullopt;
        if (scientific && c.precision + 1 > limits.significant) return std::nullopt;
        if (!fixed && !scientific && (c.precision == 0 || c.precision > limits.significant)) return std::nullopt;
        if (longDouble && !fixed) return std::nullopt;  // qecvt_r's digits here
        if (fixed && x < 0) {
            // A negative value shown as zeros has no '-' here.
            const std::string shown = longDouble ? printed("%.*Lf", static_cast<int>(c.precision), -x)
                                                 : printed("%.*f", static_cast<int>(c.precision), static_cast<double>(-x));
            if (shown.find_first_not_of("0.") == std::string::npos) return std::nullopt;
        }
        break;
    }
    case Type::UShort: case Type::UInt: case Type::ULong: case Type::ULongLong:
        if (has(c, ubxc::impl::_S_showpos)) return std::nullopt;  // '+' on unsigned values here
        [[fallthrough]];
    default:

        // Zero with a base bit follows the facet's own zero rule (either bit, not the exact base).
        if (v.type != Type::Text && v.type != Type::Char && v.integer == 0 &&
            (has(c, ubxc::impl::_S_hex) || has(c, ubxc::impl::_S_oct)) &&
            !(v.type == Type::Bool && has(c, ubxc::impl::_S_boolalpha)))
            return std::nullopt;
        break;
    }
    std::ostringstream os;
    os.imbue(std::locale::classic());  // libstdc++ as in the C locale
    std::ios_base::fmtflags standard{};
    for (const Flag& f : kFlags)
        if (c.flags & f.bit) standard |= f.standard;
    os.flags(standard);
    os.width(c.width);
    os.precision(c.precision);
    if (c.fill != 0) os.fill(c.fill);
    switch (v.type) {
    case Type::Bool: os << static_cast<bool>(v.integer); break;
    case Type::Char: os << static_cast<char>(v.integer); break;
    case Type::Text: os << v.text.c_str(); break;
    case Type::Short: os << static_cast<short>(v.integer); break;
    case Type::UShort: os << static_cast<unsigned short>(v.integer); break;
    case Type::Int: os << static_cast<int>(v.integer); break;
    case Type::UInt: os << static_cast<unsigned>(v.integer); break;
    case Type::Long: os << static_cast<long>(v.integer); break;
    case Type::ULong: os << static_cast<unsigned long>(v.integer); break;
    case Type::LongLong: os << v.integer; break;
    case Type::ULongLong: os << static_cast<unsigned long long>(v.integer); break;
    case Type::Float: os << static_cast<float>(v.real); break;
    case Type::Double: os << static_cast<double>(v.real); break;
    case Type::LongDouble: os << v.real; break;
    case Type::Pointer: break;
    }
    return os.str();
}

} // namespace ostreamgrammar
