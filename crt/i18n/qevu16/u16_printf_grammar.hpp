// The UTF-16 printf engine's grammar as a generator of cases, and the output
// each case must give: the text of glibc's printf for the value, laid out by
// the engine's documented rules (sign prefix, "#" prefix, padding, bounded
// buffers) where they differ from glibc's.
//
// The axes of the grammar come from the parser's own tables
// (u16_flagCharacters, u16_lengthModifiers, u16_conversionCharacters); what
// the model knows of each entry (the argument a conversion takes, the type a
// modifier gives it) is in kConversionKinds and argumentOf, which the
// completeness checks hold against the tables. Shared by the grammar sweep
// (u16_prnt_grammar_test.cpp) and the printf fuzzer.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crt/i18n/qevu16/nlsui.h"
#include "crt/i18n/qevu16/u16_FrmOut.h"
#include "crt/i18n/qevu16/u16_prnt.h"

namespace u16grammar {

// ---- the grammar's axes ----------------------------------------------------

// A width or precision as a format gives it.
struct Count {
    enum Form { None, Dot, Digits, Star } form = None;  // Dot: a precision "." alone
    std::string digits;                                 // Digits
    int star = 0;                                       // Star: the int argument
};

enum class Kind { Signed, Unsigned, Character, String, Pointer, Float, WriteCount, Percent };

// What the model knows of each conversion character: the argument it reads.
struct ConversionKind {
    char conversion;
    Kind kind;
};
inline constexpr ConversionKind kConversionKinds[] = {
    {'d', Kind::Signed},    {'i', Kind::Signed},   {'o', Kind::Unsigned},  {'u', Kind::Unsigned},
    {'x', Kind::Unsigned},  {'X', Kind::Unsigned}, {'e', Kind::Float},     {'E', Kind::Float},
    {'f', Kind::Float},     {'F', Kind::Float},    {'g', Kind::Float},     {'G', Kind::Float},
    {'a', Kind::Float},     {'A', Kind::Float},    {'c', Kind::Character}, {'s', Kind::String},
    {'p', Kind::Pointer},   {'n', Kind::WriteCount}, {'%', Kind::Percent},
};

inline std::optional<Kind> kindOf(char conversion) {
    for (const ConversionKind& k : kConversionKinds)
        if (k.conversion == conversion) return k.kind;
    return std::nullopt;
}

// The C type an argument is passed as, by the conversion's kind and the
// length modifier: integers are 64-bit with "l", "ll", "j", "z" and "t" and
// int otherwise ("hh", "h" and "L" do not narrow); "%n" fills an object of
// the modifier's type.
enum class Arg {
    None, Int, UInt, LongLong, ULongLong, Double, LongDouble, Text, Address,
    IntTarget, CharTarget, ShortTarget, LongTarget, LongLongTarget, IntMaxTarget, SizeTarget, PtrdiffTarget,
};

// The modifiers the model knows, by their table value; false for one it
// does not (a completeness check holds this against u16_lengthModifiers).
inline bool knownModifier(int value) {
    switch (value) {
    case LenMod_none: case LenMod_hh: case LenMod_h: case LenMod_l: case LenMod_ll:
    case LenMod_j: case LenMod_z: case LenMod_t: case LenMod_L: return true;
    default: return false;
    }
}

inline Arg argumentOf(Kind kind, int modifier) {
    const bool wide = modifier == LenMod_l || modifier == LenMod_ll || modifier == LenMod_j ||
                      modifier == LenMod_z || modifier == LenMod_t;
    switch (kind) {
    case Kind::Signed: return wide ? Arg::LongLong : Arg::Int;
    case Kind::Unsigned: return wide ? Arg::ULongLong : Arg::UInt;
    case Kind::Character: return Arg::Int;
    case Kind::String: return Arg::Text;
    case Kind::Pointer: return Arg::Address;
    case Kind::Float: return modifier == LenMod_L ? Arg::LongDouble : Arg::Double;
    case Kind::Percent: return Arg::None;
    case Kind::WriteCount:
        switch (modifier) {
        case LenMod_hh: return Arg::CharTarget;
        case LenMod_h: return Arg::ShortTarget;
        case LenMod_l: return Arg::LongTarget;
        case LenMod_ll: case LenMod_L: return Arg::LongLongTarget;
        case LenMod_j: return Arg::IntMaxTarget;
        case LenMod_z: return Arg::SizeTarget;
        case LenMod_t: return Arg::PtrdiffTarget;
        default: return Arg::IntTarget;
        }
    }
    return Arg::None;
}

// One value of a conversion's argument; the kind says which member counts.
struct Value {
    long long integer = 0;  // Signed, Unsigned, Character (as int), Pointer (as bits)
    long double real = 0;   // Float (a double unless the modifier is "L")
    std::u16string text;    // String
    bool nullText = false;
};

// The values of each kind: the ends of every argument type and the values
// where the texts change shape (signs, carries, rounding, exponents).
inline const std::vector<Value>& valuesOf(Kind kind) {
    auto integers = [](std::initializer_list<long long> list) {
        std::vector<Value> v;
        for (long long i : list) v.push_back(Value{i, 0, {}, false});
        return v;
    };
    static const std::vector<Value> kIntegers =
        integers({0, 1, -1, 7, 8, -42, 255, 4096, INT_MAX, INT_MIN, UINT_MAX, 1LL << 32, LLONG_MAX, LLONG_MIN});
    static const std::vector<Value> kCharacters = integers({0, 'A', '%', 0x7F, 0xE9, 0xFF, 0x263A, 0xFFFF, 0x10041, -1});
    static const std::vector<Value> kPointers =
        integers({0, 1, 0xbeef, static_cast<long long>(0x7fffffffffffULL), -1});
    static const std::vector<Value> kReals = [] {
        std::vector<Value> v;
        for (long double r : {0.0L, -0.0L, 0.5L, 1.0L, -1.5L, 0.1L, 2.5L, 0.125L, 9.9999995L, 3.14159L, 1e-5L,
                              123456789.125L, 1e21L, -1e300L, static_cast<long double>(DBL_MAX),
                              static_cast<long double>(DBL_MIN), static_cast<long double>(DBL_TRUE_MIN),
                              static_cast<long double>(INFINITY), static_cast<long double>(-INFINITY),
                              static_cast<long double>(NAN), static_cast<long double>(-NAN)})
            v.push_back(Value{0, r, {}, false});
        return v;
    }();
    static const std::vector<Value> kTexts = [] {
        std::vector<Value> v;
        v.push_back(Value{0, 0, {}, true});
        for (const char16_t* t : {u"", u"a", u"abc", u"hello world", u"\u00e9t\u00e9", u"\u263a\uffff",
                                  u"0123456789012345678901234567890123456789"})
            v.push_back(Value{0, 0, t, false});
        return v;
    }();
    static const std::vector<Value> kOne = {Value{}};
    switch (kind) {
    case Kind::Signed: case Kind::Unsigned: return kIntegers;
    case Kind::Character: return kCharacters;
    case Kind::Pointer: return kPointers;
    case Kind::Float: return kReals;
    case Kind::String: return kTexts;
    case Kind::WriteCount: case Kind::Percent: break;
    }
    return kOne;
}

// The flags axis: every subset of the flag characters in table order, each
// flag twice, and "-" repeated up to four and five characters (a repeated
// "-" is valid, any other repeat and a fifth flag character are not).
inline const std::vector<std::string>& flagForms() {
    static const std::vector<std::string> forms = [] {
        const std::string all = u16_flagCharacters;
        std::vector<std::string> v;
        for (unsigned mask = 0; mask < (1u << all.size()); ++mask) {
            std::string f;
            for (size_t i = 0; i < all.size(); ++i)
                if (mask & (1u << i)) f += all[i];
            v.push_back(f);
        }
        for (char c : all) v.push_back(std::string(2, c));
        v.push_back(std::string(4, '-'));
        v.push_back(std::string(3, '-') + all.back());
        v.push_back(std::string(all.rbegin(), all.rend()));
        return v;
    }();
    return forms;
}

// '*' values: every end of int and the values around the texts' lengths.
inline constexpr int kStarValues[] = {0, 1, -1, 3, -3, 6, 17, 40, -40, 320, 321, 1000, -1000,
                                      INT_MAX - 1, INT_MAX, INT_MIN, INT_MIN + 1};

inline const std::vector<Count>& widthForms() {
    static const std::vector<Count> forms = [] {
        std::vector<Count> v{Count{}};
        for (const char* d : {"1", "2", "5", "12", "40", "1000", "2147483647", "2147483648", "99999999999999999999"})
            v.push_back(Count{Count::Digits, d, 0});
        for (int s : kStarValues) v.push_back(Count{Count::Star, "", s});
        return v;
    }();
    return forms;
}

inline const std::vector<Count>& precisionForms() {
    static const std::vector<Count> forms = [] {
        std::vector<Count> v{Count{}, Count{Count::Dot, "", 0}};
        for (const char* d : {"0", "1", "3", "6", "17", "40", "320", "321", "1000", "2147483647", "2147483648"})
            v.push_back(Count{Count::Digits, d, 0});
        for (int s : kStarValues) v.push_back(Count{Count::Star, "", s});
        return v;
    }();
    return forms;
}

// The modifier axis: none, then every entry of the parser's table.
inline const std::vector<LengthModifierEntry>& modifierForms() {
    static const std::vector<LengthModifierEntry> forms = [] {
        std::vector<LengthModifierEntry> v{LengthModifierEntry{"", LenMod_none}};
        for (const LengthModifierEntry* m = u16_lengthModifiers; m->text != nullptr; ++m) v.push_back(*m);
        return v;
    }();
    return forms;
}

// Characters that end a specification without a conversion: every printable
// character that the parser takes neither as a conversion nor as part of
// flags, width, precision or modifier, and the end of the format.
inline const std::vector<char>& invalidConversions() {
    static const std::vector<char> forms = [] {
        std::vector<char> v{'\0'};
        for (char c = ' '; c <= '~'; ++c) {
            bool grammar = std::strchr(u16_conversionCharacters, c) || std::strchr(u16_flagCharacters, c) ||
                           (c >= '0' && c <= '9') || c == '.' || c == '*';
            for (const LengthModifierEntry& m : modifierForms()) grammar = grammar || (m.text[0] == c && c != 0);
            if (!grammar) v.push_back(c);
        }
        return v;
    }();
    return forms;
}

// ---- one case ---------------------------------------------------------------

struct Case {
    std::string flags;
    Count width, precision;
    LengthModifierEntry modifier{"", LenMod_none};
    char conversion = 'd';
    Value value;
    std::string before;  // literal text ahead of the specification
};

// The format: literal text, the specification, then "|%d" of a sentinel
// argument, which shows that the specification took exactly its arguments.
inline std::string formatOf(const Case& c) {
    std::string f = c.before + "%" + c.flags;
    if (c.width.form == Count::Digits) f += c.width.digits;
    if (c.width.form == Count::Star) f += "*";
    if (c.precision.form != Count::None) f += ".";
    if (c.precision.form == Count::Digits) f += c.precision.digits;
    if (c.precision.form == Count::Star) f += "*";
    f += c.modifier.text;
    if (c.conversion != 0) f += c.conversion;
    if (c.conversion != 0) f += "|%d";
    return f;
}

inline constexpr int kSentinel = 777;

// ---- the expected output: pieces written in turn ---------------------------

// One write of the engine, with its behaviour at the end of a bounded
// buffer: Literal (format text; a partial write ends the call), Text and Fill
// (as many units as fit), Unit (a single unit; none fitting fails the call
// with -1), EndOfConversion (the call stops once the buffer is full), Store
// ("%n" stores the units written so far) and Invalid (the call ends with -1).
struct Piece {
    enum Kind { Literal, Text, Fill, Unit, EndOfConversion, Store, Invalid } kind;
    std::u16string text;  // Literal, Text
    char16_t unit = 0;    // Fill, Unit
    long long count = 0;  // Fill
};

struct Expected {
    std::vector<Piece> pieces;
    long long length() const {
        long long n = 0;
        for (const Piece& p : pieces)
            n += p.kind == Piece::Fill ? p.count : p.kind == Piece::Unit ? 1 : static_cast<long long>(p.text.size());
        return n;
    }
};

inline std::u16string widen(const std::string& s) {
    std::u16string u;
    for (unsigned char c : s) u.push_back(c);
    return u;
}

// Decimal digits clamped to INT_MAX, as the parser reads a width or precision.
inline int clampedDigits(const std::string& digits) {
    long long v = 0;
    for (char c : digits) v = std::min<long long>(v * 10 + (c - '0'), INT_MAX);
    return static_cast<int>(v);
}

// The width in force (-1: none) and the precision in force (-1: none).
inline int widthOf(const Case& c) {
    switch (c.width.form) {
    case Count::Digits: return clampedDigits(c.width.digits);
    case Count::Star: return c.width.star < 0 ? -1 : c.width.star;
    default: return -1;
    }
}

inline int precisionOf(const Case& c) {
    switch (c.precision.form) {
    case Count::Dot: return 0;
    case Count::Digits: return clampedDigits(c.precision.digits);
    case Count::Star: return c.precision.star < 0 ? -1 : c.precision.star;
    default: return -1;
    }
}

// Whether the flags parse: at most four flag characters, only "-" repeated.
inline bool flagsValid(const std::string& flags) {
    if (flags.size() > 4) return false;
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i] != '-' && flags.find(flags[i], i + 1) != std::string::npos) return false;
    return true;
}

inline bool has(const Case& c, char flag) { return c.flags.find(flag) != std::string::npos; }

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

// Significant digits past which a floating-point text holds only zeros: a
// double's decimal expansion ends within 1100 digits of the point, a long
// double's within 16500.
inline int exactPrecision(bool longDouble) { return longDouble ? 16500 : 1100; }

// The text of a floating-point magnitude at precision p, as glibc prints it:
// head, then zeros more zeros than the exact precision holds, then tail.
struct FloatText {
    std::string head;
    long long zeros = 0;
    std::string tail;
};

inline FloatText floatText(const Case& c, long double magnitude, int p) {
    const bool longDouble = c.modifier.value == LenMod_L;
    const int exact = exactPrecision(longDouble);
    const int used = std::min(p, exact);
    const std::string format = std::string("%") + (has(c, '#') ? "#" : "") + ".*" + (longDouble ? "L" : "") + c.conversion;
    const std::string text = longDouble ? printed(format.c_str(), used, magnitude)
                                        : printed(format.c_str(), used, static_cast<double>(magnitude));
    FloatText t{text, 0, ""};
    const bool digits = text.find_first_of("0123456789") != std::string::npos;
    const bool keepsZeros = !(c.conversion == 'g' || c.conversion == 'G') || has(c, '#');
    if (p > used && digits && keepsZeros) {
        const bool hexadecimal = c.conversion == 'a' || c.conversion == 'A';
        const size_t exponent = text.find_first_of(hexadecimal ? "pP" : "eE");
        const size_t at = exponent == std::string::npos ? text.size() : exponent;
        t = FloatText{text.substr(0, at), static_cast<long long>(p) - used, text.substr(at)};
    }
    return t;
}

// The expected pieces of the whole format of a case.
inline Expected expected(const Case& c) {
    Expected e;
    auto text = [&](Piece::Kind kind, const std::u16string& t) {
        if (!t.empty()) e.pieces.push_back(Piece{kind, t, 0, 0});
    };
    auto fill = [&](char16_t unit, long long count) {
        if (count > 0) e.pieces.push_back(Piece{Piece::Fill, {}, unit, count});
    };
    text(Piece::Literal, widen(c.before));
    const std::optional<Kind> kind = kindOf(c.conversion);
    if (!flagsValid(c.flags) || !kind) {
        e.pieces.push_back(Piece{Piece::Invalid, {}, 0, 0});
        return e;
    }
    const int width = widthOf(c), precision = precisionOf(c);
    bool negative = false, numeric = false;
    std::u16string head, tail;  // the value's text: head, zeros, tail
    long long zeros = 0;
    bool single = false;        // "%c": one unit
    switch (*kind) {
    case Kind::Signed:
    case Kind::Unsigned: {
        numeric = *kind == Kind::Signed;
        const Arg arg = argumentOf(*kind, c.modifier.value);
        unsigned long long magnitude = 0;
        if (arg == Arg::Int) {
            const int v = static_cast<int>(c.value.integer);
            negative = v < 0;
            magnitude = negative ? 0ull - static_cast<unsigned long long>(static_cast<long long>(v)) : static_cast<unsigned long long>(v);
        } else if (arg == Arg::LongLong) {
            negative = c.value.integer < 0;
            magnitude = negative ? 0ull - static_cast<unsigned long long>(c.value.integer)
                                 : static_cast<unsigned long long>(c.value.integer);
        } else if (arg == Arg::UInt) {
            magnitude = static_cast<unsigned>(c.value.integer);
        } else {
            magnitude = static_cast<unsigned long long>(c.value.integer);
        }
        const char* base = c.conversion == 'o' ? "%llo" : c.conversion == 'x' ? "%llx" : c.conversion == 'X' ? "%llX" : "%llu";
        std::string digits = printed(base, magnitude);
        if (precision == 0 && magnitude == 0) digits = c.conversion == 'o' && has(c, '#') ? "0" : "";
        zeros = precision > static_cast<int>(digits.size()) ? precision - static_cast<long long>(digits.size()) : 0;
        tail = widen(digits);
        break;
    }
    case Kind::Character:
        head = std::u16string(1, static_cast<char16_t>(static_cast<unsigned>(c.value.integer) & 0xFFFF));
        single = true;
        break;
    case Kind::String:
        if (c.value.nullText) {
            head = u"(null)";
        } else {
            // Up to the terminator, at most precision units.
            const std::u16string text = c.value.text.substr(0, c.value.text.find(u'\0'));
            head = precision < 0 ? text : text.substr(0, static_cast<size_t>(precision));
        }
        break;
    case Kind::Pointer:
        head = c.value.integer == 0 ? u"(nil)" : widen(printed("%llx", static_cast<unsigned long long>(c.value.integer)));
        break;
    case Kind::Float: {
        numeric = true;
        const bool longDouble = c.modifier.value == LenMod_L;
        const long double v = longDouble ? c.value.real : static_cast<long double>(static_cast<double>(c.value.real));
        negative = std::signbit(v);
        const FloatText t = floatText(c, std::fabs(v), precision < 0 ? 6 : precision);
        head = widen(t.head);
        zeros = t.zeros;
        tail = widen(t.tail);
        break;
    }
    case Kind::WriteCount:
        e.pieces.push_back(Piece{Piece::Store, {}, 0, 0});
        e.pieces.push_back(Piece{Piece::EndOfConversion, {}, 0, 0});
        text(Piece::Literal, u"|" + widen(std::to_string(kSentinel)));
        return e;
    case Kind::Percent:
        head = u"%";
        break;
    }
    const char16_t sign = negative && numeric ? u'-' : numeric && has(c, '+') ? u'+' : numeric && has(c, ' ') ? u' ' : 0;
    const bool valueText = !(head.empty() && zeros == 0 && tail.empty());
    // The "#" prefix of a hexadecimal or octal text other than "" and "0".
    std::u16string alternative;
    if (has(c, '#') && valueText) {
        const std::u16string whole = zeros > 0 ? u"0" : tail;
        if (c.conversion == 'o' && whole[0] != u'0') alternative = u"0";
        if ((c.conversion == 'x' || c.conversion == 'X') && !(zeros == 0 && tail == u"0"))
            alternative = std::u16string(u"0") + static_cast<char16_t>(c.conversion);
    }
    // The text's length up to its first unit 0 ("%c" counts its unit).
    long long textLength = static_cast<long long>(head.size()) + zeros + static_cast<long long>(tail.size());
    if (!single) {
        const size_t nul = (head + tail).find(u'\0');
        if (nul != std::u16string::npos) textLength = static_cast<long long>(nul);
    }
    const long long padding =
        width < 0 ? 0 : std::min<long long>(INT_MAX, width - textLength - (sign ? 1 : 0) - static_cast<long long>(alternative.size()));
    const bool precisionBelowWidth = precision >= 0 && width >= 0 && precision < width;
    const bool left = has(c, '-');
    const bool zeroPadding = has(c, '0') && !left && !precisionBelowWidth;
    if (!left && !zeroPadding) fill(u' ', padding);
    if (sign) text(Piece::Text, std::u16string(1, sign));
    for (char16_t unit : alternative) e.pieces.push_back(Piece{Piece::Unit, {}, unit, 0});
    if (zeroPadding) fill(u'0', padding);
    if (single) {
        e.pieces.push_back(Piece{Piece::Unit, {}, head[0], 0});
    } else {
        text(Piece::Text, head);
        fill(u'0', zeros);
        text(Piece::Text, tail);
    }
    if (left) fill(u' ', padding);
    e.pieces.push_back(Piece{Piece::EndOfConversion, {}, 0, 0});
    text(Piece::Literal, u"|" + widen(std::to_string(kSentinel)));
    return e;
}

// What a call must give at a capacity (SIZE_MAX: unbounded): the result,
// the first `keep` units of the buffer and the count a "%n" stores.
struct Outcome {
    int rc = 0;
    std::u16string text;
    long long stored = -1;  // -1: no "%n" ran
};

inline Outcome simulate(const Expected& e, size_t capacity, size_t keep) {
    Outcome o;
    if (capacity == 0) return o;  // nothing is written, not even a terminator
    long long counter = 0;
    const bool bounded = capacity != SIZE_MAX;
    const long long max = bounded ? static_cast<long long>(capacity) : LLONG_MAX;
    auto put = [&](char16_t u, long long n) {
        const long long room = max - counter;
        const long long stored = std::min(n, room);
        const long long kept = std::min<long long>(stored, static_cast<long long>(keep) - static_cast<long long>(o.text.size()));
        if (kept > 0) o.text.append(static_cast<size_t>(kept), u);
        counter += stored;
        return stored;
    };
    auto putText = [&](const std::u16string& t) {
        long long stored = 0;
        for (char16_t u : t) {
            if (counter >= max) break;
            stored += put(u, 1);
        }
        return stored;
    };
    bool failed = false;
    for (const Piece& p : e.pieces) {
        if (p.kind == Piece::Literal) {
            if (putText(p.text) < static_cast<long long>(p.text.size())) break;
        } else if (p.kind == Piece::Text) {
            putText(p.text);
        } else if (p.kind == Piece::Fill) {
            put(p.unit, p.count);
        } else if (p.kind == Piece::Unit) {
            if (counter >= max) {
                failed = true;
                break;
            }
            put(p.unit, 1);
        } else if (p.kind == Piece::Store) {
            o.stored = counter;
        } else if (p.kind == Piece::EndOfConversion) {
            if (bounded && counter >= max) break;
        } else {
            failed = true;
            break;
        }
    }
    // The terminator replaces the last unit of a full buffer.
    if (bounded && counter >= max && o.text.size() >= capacity) o.text.resize(capacity - 1);
    o.rc = failed ? -1 : counter > INT_MAX ? -1 : static_cast<int>(counter);
    return o;
}

// ---- calling the engine with the case's arguments --------------------------

// Calls print(args...) with the '*' values, the conversion's argument of the
// model's type and the sentinel; returns print's result and the count a
// "%n" stored (or -1) in *stored.
template <class Print>
int withArguments(const Case& c, Print print, long long* stored) {
    std::vector<int> stars;
    if (c.width.form == Count::Star) stars.push_back(c.width.star);
    if (c.precision.form == Count::Star) stars.push_back(c.precision.star);
    auto call = [&](auto... value) {
        if (stars.size() == 2) return print(stars[0], stars[1], value..., kSentinel);
        if (stars.size() == 1) return print(stars[0], value..., kSentinel);
        return print(value..., kSentinel);
    };
    // "%n" fills an object of exactly its type on the heap, so that a wider
    // store is an overflow that the address sanitizer reports.
    auto target = [&](auto zero) {
        auto object = std::make_unique<decltype(zero)>(zero);
        const int rc = call(object.get());
        *stored = static_cast<long long>(*object);
        return rc;
    };
    *stored = -1;
    const std::optional<Kind> kind = kindOf(c.conversion);
    std::vector<CHAR_T> units(c.value.text.begin(), c.value.text.end());
    units.push_back(0);
    switch (kind ? argumentOf(*kind, c.modifier.value) : Arg::None) {
    case Arg::Int: return call(static_cast<int>(c.value.integer));
    case Arg::UInt: return call(static_cast<unsigned>(c.value.integer));
    case Arg::LongLong: return call(c.value.integer);
    case Arg::ULongLong: return call(static_cast<unsigned long long>(c.value.integer));
    case Arg::Double: return call(static_cast<double>(c.value.real));
    case Arg::LongDouble: return call(c.value.real);
    case Arg::Text: return call(c.value.nullText ? static_cast<const CHAR_T*>(nullptr) : units.data());
    case Arg::Address: return call(reinterpret_cast<const void*>(static_cast<uintptr_t>(c.value.integer)));
    case Arg::IntTarget: return target(int{-1});
    case Arg::CharTarget: return target(static_cast<signed char>(-1));
    case Arg::ShortTarget: return target(short{-1});
    case Arg::LongTarget: return target(long{-1});
    case Arg::LongLongTarget: return target(-1LL);
    case Arg::IntMaxTarget: return target(intmax_t{-1});
    case Arg::SizeTarget: return target(static_cast<size_t>(-1));
    case Arg::PtrdiffTarget: return target(ptrdiff_t{-1});
    case Arg::None: break;
    }
    return call();
}

// The count a "%n" of the case's modifier stores for `count` units.
inline long long storedAs(const Case& c, long long count) {
    switch (argumentOf(Kind::WriteCount, c.modifier.value)) {
    case Arg::CharTarget: return static_cast<signed char>(count);
    case Arg::ShortTarget: return static_cast<short>(count);
    case Arg::IntTarget: return static_cast<int>(count);
    default: return count;
    }
}

// ---- glibc as the oracle of the model ---------------------------------------

// glibc's own text of the case where the engine's documented output is
// glibc's, else nothing. The grammar sweep holds the model to it.
inline std::optional<std::u16string> glibcText(const Case& c) {
    const std::optional<Kind> kind = kindOf(c.conversion);
    if (!kind || !flagsValid(c.flags) || *kind == Kind::Percent || *kind == Kind::WriteCount || *kind == Kind::Pointer)
        return std::nullopt;
    // Counts glibc prints in reasonable time, and no negative '*' width
    // (glibc: left-justified; here: no padding).
    auto small = [](const Count& n, bool negativeAllowed) {
        if (n.form == Count::Digits) return clampedDigits(n.digits) <= 2000 && n.digits.size() < 10;
        if (n.form == Count::Star) return n.star <= 2000 && (negativeAllowed || n.star >= 0);
        return true;
    };
    if (!small(c.width, false) || !small(c.precision, true)) return std::nullopt;
    const int width = widthOf(c), precision = precisionOf(c);
    const bool zeroPadding = has(c, '0') && !has(c, '-');
    std::string format = "%" + c.flags;
    if (width >= 0) format += std::to_string(width);
    if (precision >= 0) format += "." + std::to_string(precision);  // a negative one as if omitted
    const int modifier = c.modifier.value;
    std::string text;
    switch (*kind) {
    case Kind::Signed:
    case Kind::Unsigned: {
        // "h" and "hh" narrow in glibc; "#" on a zero made of a precision's
        // zeros has no "0x" there.
        if (modifier == LenMod_h || modifier == LenMod_hh || modifier == LenMod_L) return std::nullopt;
        if (has(c, '#') && (c.conversion == 'x' || c.conversion == 'X') && precision > 1 &&
            (argumentOf(*kind, modifier) == Arg::ULongLong || argumentOf(*kind, modifier) == Arg::LongLong
                 ? c.value.integer == 0
                 : static_cast<unsigned>(c.value.integer) == 0))
            return std::nullopt;
        const Arg arg = argumentOf(*kind, modifier);
        if (arg == Arg::Int || arg == Arg::UInt) text = printed((format + c.conversion).c_str(), static_cast<int>(c.value.integer));
        else text = printed((format + "ll" + c.conversion).c_str(), c.value.integer);
        break;
    }
    case Kind::Character:
        // One byte in glibc; "0" padding of a character is not defined there.
        if (c.value.integer < 0 || c.value.integer > 0xFF || zeroPadding) return std::nullopt;
        if (modifier != LenMod_none) return std::nullopt;
        text = printed((format + 'c').c_str(), static_cast<int>(c.value.integer));
        break;
    case Kind::String: {
        // Bytes in glibc; "(null)" is cut by a precision there.
        if (zeroPadding || c.value.nullText || modifier != LenMod_none) return std::nullopt;
        std::string narrow;
        for (char16_t u : c.value.text) {
            if (u >= 0x80) return std::nullopt;
            narrow += static_cast<char>(u);
        }
        text = printed((format + 's').c_str(), narrow.c_str());
        break;
    }
    case Kind::Float: {
        const bool longDouble = modifier == LenMod_L;
        const long double v = longDouble ? c.value.real : static_cast<long double>(static_cast<double>(c.value.real));
        // "0" turns into blanks below the width here; infinities and NaNs
        // take "0" padding here; "%a" without a precision takes 6 here.
        if (zeroPadding && (precision >= 0 && width >= 0 && precision < width)) return std::nullopt;
        if (zeroPadding && !std::isfinite(v)) return std::nullopt;
        if ((c.conversion == 'a' || c.conversion == 'A') && precision < 0) return std::nullopt;
        if (modifier != LenMod_none && modifier != LenMod_l && modifier != LenMod_L) return std::nullopt;
        if (longDouble) text = printed((format + 'L' + c.conversion).c_str(), v);
        else text = printed((format + c.conversion).c_str(), static_cast<double>(v));
        break;
    }
    default: return std::nullopt;
    }
    return widen(c.before) + widen(text) + u"|" + widen(std::to_string(kSentinel));
}

// ---- the whole grammar as a numbered list of cases ---------------------------

// Every specification: each conversion of the table with every flag form,
// width, precision and modifier, then each character that is no conversion
// after every flag form, width and modifier. A specification takes one value
// of its kind, drawn from its number, so that every value meets every form
// of the other axes many times over.
class Grammar {
public:
    Grammar() {
        for (const char* c = u16_conversionCharacters; *c != 0; ++c)
            m_blocks.push_back(Block{*c, true, flagForms().size() * widthForms().size() * precisionForms().size() *
                                                   modifierForms().size()});
        for (char c : invalidConversions())
            m_blocks.push_back(Block{c, false, flagForms().size() * widthForms().size() * modifierForms().size()});
    }

    size_t size() const {
        size_t n = 0;
        for (const Block& b : m_blocks) n += b.size;
        return n;
    }

    Case at(size_t index) const {
        Case c;
        c.before = index % 3 == 0 ? "ab" : "";
        const size_t draw = mixed(index);
        for (const Block& b : m_blocks) {
            if (index >= b.size) {
                index -= b.size;
                continue;
            }
            c.conversion = b.conversion;
            auto pick = [&index](size_t n) {
                const size_t i = index % n;
                index /= n;
                return i;
            };
            c.modifier = modifierForms()[pick(modifierForms().size())];
            if (b.valid) c.precision = precisionForms()[pick(precisionForms().size())];
            c.width = widthForms()[pick(widthForms().size())];
            c.flags = flagForms()[pick(flagForms().size())];
            if (b.valid) {
                const std::vector<Value>& values = valuesOf(*kindOf(b.conversion));
                c.value = values[draw % values.size()];
            }
            return c;
        }
        return c;
    }

private:
    struct Block {
        char conversion;
        bool valid;  // false: no conversion, no precision and value axes
        size_t size;
    };
    static size_t mixed(size_t index) {
        uint64_t z = index + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<size_t>(z ^ (z >> 31));
    }
    std::vector<Block> m_blocks;
};

// ---- checking one case against every entry point ---------------------------

using Report = std::function<void(const std::string& what, const std::string& got, const std::string& wanted)>;

inline std::string shown(const std::u16string& units, size_t limit = 200) {
    std::string s;
    for (size_t i = 0; i < units.size() && i < limit; ++i) {
        const char16_t u = units[i];
        if (u >= 0x20 && u < 0x7F) s += static_cast<char>(u);
        else s += "\\u{" + std::to_string(static_cast<unsigned>(u)) + "}";
    }
    if (units.size() > limit) s += "...(" + std::to_string(units.size()) + " units)";
    return s;
}

inline std::u16string unitsOf(const std::vector<CHAR_T>& buffer, size_t n) {
    return std::u16string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
}

// UTF-8 of each unit on its own, as the stream entry points write it.
inline std::string utf8(const std::u16string& units) {
    std::string s;
    for (char16_t u : units) {
        if (u < 0x80) {
            s += static_cast<char>(u);
        } else if (u < 0x800) {
            s += static_cast<char>(0xC0 | (u >> 6));
            s += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (u >> 12));
            s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return s;
}

// A text longer than this is only printed into bounded buffers.
inline constexpr long long kWholeTextLimit = 100000;

// Calls print(args...) with the case's arguments as the C library's printf
// takes them (a string as bytes): for the cases glibcText defines.
template <class Print>
int withByteArguments(const Case& c, Print print) {
    std::vector<int> stars;
    if (c.width.form == Count::Star) stars.push_back(c.width.star);
    if (c.precision.form == Count::Star) stars.push_back(c.precision.star);
    auto call = [&](auto value) {
        if (stars.size() == 2) return print(stars[0], stars[1], value, kSentinel);
        if (stars.size() == 1) return print(stars[0], value, kSentinel);
        return print(value, kSentinel);
    };
    const std::string bytes(c.value.text.begin(), c.value.text.end());
    switch (argumentOf(*kindOf(c.conversion), c.modifier.value)) {
    case Arg::LongLong: case Arg::ULongLong: return call(c.value.integer);
    case Arg::Double: return call(static_cast<double>(c.value.real));
    case Arg::LongDouble: return call(c.value.real);
    case Arg::Text: return call(bytes.c_str());
    default: return call(static_cast<int>(c.value.integer));
    }
}

// A result as a report shows it: a failure (-1) that set ENOMEM says so,
// the answer of an entry point whose text found no memory.
inline std::string resultShown(int rc, int error) {
    return "rc " + std::to_string(rc) + (rc < 0 && error == ENOMEM ? " (ENOMEM)" : "");
}

// The bounds-checked byte printf variants, which print through the C
// library: snprintf_sRFB returns the text's length when it fits, else
// terminates at n - 1 and returns n; sprintf_sRFB returns -1 when the text
// does not fit s1max, after terminating at s1max - 1.
inline void checkByteEntries(const Case& c, const std::string& text, const Report& report) {
    const std::string format = formatOf(c);
    const size_t n = text.size();
    for (size_t capacity : {size_t{0}, size_t{1}, n / 2 + 1, n, n + 1}) {
        std::vector<char> buffer(capacity + 1, '\x7f');
        errno = 0;
        const int rc = withByteArguments(c, [&](auto... a) {
            return snprintf_sRFB(buffer.data(), capacity, format.c_str(), a...);
        });
        const int error = errno;
        const bool fits = n < capacity;
        const int wantRc = capacity == 0 ? 0 : fits ? static_cast<int>(n) : static_cast<int>(capacity);
        const std::string want = capacity == 0 ? "" : text.substr(0, std::min(n, capacity - 1));
        // The text may hold a 0 of its own ("%c" of 0): compare it whole, then the terminator.
        const std::string got(buffer.data(), want.size());
        const bool terminated = capacity == 0 || buffer[want.size()] == 0;
        if (rc != wantRc || got != want || !terminated || buffer[capacity] != '\x7f')
            report("snprintf_sRFB at capacity " + std::to_string(capacity), resultShown(rc, error) + " [" + got + "]",
                   "rc " + std::to_string(wantRc) + " [" + want + "]");
        std::fill(buffer.begin(), buffer.end(), '\x7f');
        errno = 0;
        const int rcS = withByteArguments(c, [&](auto... a) {
            return sprintf_sRFB(buffer.data(), capacity, format.c_str(), a...);
        });
        const int errorS = errno;
        const int wantS = capacity != 0 && fits ? static_cast<int>(n) : -1;
        const std::string gotS(buffer.data(), want.size());
        const bool terminatedS = capacity == 0 || buffer[want.size()] == 0;
        if (rcS != wantS || gotS != want || !terminatedS || buffer[capacity] != '\x7f')
            report("sprintf_sRFB at s1max " + std::to_string(capacity), resultShown(rcS, errorS) + " [" + gotS + "]",
                   "rc " + std::to_string(wantS) + " [" + want + "]");
    }
}

// Runs the case through snprintfU16 at capacities around the end of its
// text and, by `entry`, through one more entry point of the family, and
// reports every difference from the model (and the model's from glibc).
inline void checkCase(const Case& c, size_t entry, const Report& report, size_t* comparedWithGlibc = nullptr) {
    const std::string format = formatOf(c);
    std::vector<CHAR_T> wideFormat(format.begin(), format.end());
    wideFormat.push_back(0);
    const Expected e = expected(c);
    const long long length = e.length();
    const bool whole = length <= kWholeTextLimit;
    if (whole) {
        if (const std::optional<std::u16string> g = glibcText(c)) {
            const Outcome model = simulate(e, SIZE_MAX, static_cast<size_t>(length));
            if (comparedWithGlibc != nullptr) ++*comparedWithGlibc;
            if (model.text != *g) report("the model differs from glibc", shown(model.text), shown(*g));
            checkByteEntries(c, std::string(g->begin(), g->end()), report);
        }
    }
    auto compare = [&](const char* entryName, size_t capacity, int rc, int error, const std::vector<CHAR_T>& buffer,
                       long long stored, size_t keep) {
        const Outcome want = simulate(e, capacity, keep);
        const std::u16string got = unitsOf(buffer, std::min(want.text.size(), buffer.size()));
        const long long wantStored = want.stored < 0 ? -1 : storedAs(c, want.stored);
        if (rc != want.rc || got != want.text || stored != wantStored)
            report(std::string(entryName) + " at capacity " + std::to_string(capacity),
                   resultShown(rc, error) + " n " + std::to_string(stored) + " [" + shown(got) + "]",
                   "rc " + std::to_string(want.rc) + " n " + std::to_string(wantStored) + " [" + shown(want.text) + "]");
        else if (capacity != 0 && want.text.size() < buffer.size() && buffer[want.text.size()] != 0 &&
                 (capacity == SIZE_MAX || want.text.size() < capacity))
            report(std::string(entryName) + ": no terminator after the text", shown(got), shown(want.text));
    };
    const size_t lead = c.before.size();
    std::vector<size_t> capacities = {0, 1, 2 + lead, 17, 300};
    if (whole) {
        const size_t n = static_cast<size_t>(length);
        capacities = {0, 1 + lead, n + 1, n, n > 0 ? n - 1 : 0, (n + lead) / 2 + 1};
    }
    for (size_t capacity : capacities) {
        std::vector<CHAR_T> buffer(capacity + 1, 0xEEEE);
        long long stored = -1;
        errno = 0;
        const int rc = withArguments(
            c, [&](auto... a) { return snprintfU16(buffer.data(), capacity, wideFormat.data(), a...); }, &stored);
        const int error = errno;
        if (buffer[capacity] != 0xEEEE) report("snprintfU16 wrote past its capacity " + std::to_string(capacity), "", "");
        compare("snprintfU16", capacity, rc, error, buffer, stored, capacity);
    }
    if (!whole) return;
    const size_t n = static_cast<size_t>(length);
    const size_t middle = (n + lead) / 2 + 1;
    std::vector<CHAR_T> buffer(n + 2, 0xEEEE);
    long long stored = -1;
    errno = 0;
    switch (entry % 5) {
    case 0: {
        const int rc = withArguments(c, [&](auto... a) { return sprintfU16(buffer.data(), wideFormat.data(), a...); }, &stored);
        compare("sprintfU16", SIZE_MAX, rc, errno, buffer, stored, n + 1);
        break;
    }
    case 1: {
        char* data = nullptr;
        size_t size = 0;
        FILE* stream = open_memstream(&data, &size);
        const int rc = withArguments(c, [&](auto... a) { return fprintfU16(stream, wideFormat.data(), a...); }, &stored);
        const int error = errno;
        std::fclose(stream);
        const Outcome want = simulate(e, SIZE_MAX, n);
        const long long wantStored = want.stored < 0 ? -1 : storedAs(c, want.stored);
        if (rc != want.rc || std::string(data, size) != utf8(want.text) || stored != wantStored)
            report("fprintfU16", resultShown(rc, error) + " [" + std::string(data, std::min<size_t>(size, 200)) + "]",
                   "rc " + std::to_string(want.rc) + " [" + shown(want.text) + "]");
        std::free(data);
        break;
    }
    case 2: {
        const int rc = withArguments(
            c,
            [&](auto... a) {
                return [&](const CHAR_T* f, ...) {
                    va_list list;
                    va_start(list, f);
                    const int r = vvfprintf_sU16(nullptr, buffer.data(), &middle, f, nullptr, list);
                    va_end(list);
                    return r;
                }(wideFormat.data(), a...);
            },
            &stored);
        compare("vvfprintf_sU16", middle, rc, errno, buffer, stored, middle);
        break;
    }
    case 3: {
        // The engine's result; a cut or failed text is terminated at n - 1.
        const int rc = withArguments(
            c, [&](auto... a) { return snprintf_sU16(buffer.data(), middle, wideFormat.data(), a...); }, &stored);
        compare("snprintf_sU16", middle, rc, errno, buffer, stored, middle);
        const Outcome want = simulate(e, middle, middle);
        if ((want.rc < 0 || static_cast<size_t>(want.rc) >= middle) && buffer[middle - 1] != 0)
            report("snprintf_sU16: no terminator at n - 1", shown(unitsOf(buffer, middle)), "");
        break;
    }
    default: {
        // The engine's result when it lies below s1max, else -1.
        const int rc = withArguments(
            c, [&](auto... a) { return sprintf_sU16(buffer.data(), middle, wideFormat.data(), a...); }, &stored);
        const int error = errno;
        const Outcome want = simulate(e, middle, middle);
        const int wantRc = want.rc >= 0 && static_cast<size_t>(want.rc) < middle ? want.rc : -1;
        if (rc != wantRc || unitsOf(buffer, want.text.size()) != want.text)
            report("sprintf_sU16 at s1max " + std::to_string(middle), resultShown(rc, error),
                   "rc " + std::to_string(wantRc) + " [" + shown(want.text) + "]");
        break;
    }
    }
}

} // namespace u16grammar
