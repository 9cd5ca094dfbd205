// The legacy printing engine's grammar (sp77sprintf and its family) as a
// generator of cases, and the text each case must print into each target
// encoding: the engine's documented conversions, with glibc's printf as the
// oracle of the model where the two agree.
//
// The axes come from the engine's own grammar (sp77FlagCharacters,
// sp77LengthModifiers, sp77isConversion); what the model knows of each
// entry is in kConversionKinds and knownFlag, which the completeness checks
// hold against it. Shared by the grammar sweep (legacy_printf_grammar_test.cpp)
// and the printf fuzzer.
#pragma once

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Encoding/legacy_hsp77.hpp"

namespace sp77grammar {

using namespace support::legacy;

// ---- the grammar's axes ----------------------------------------------------

struct Count {
    enum Form { None, Dot, Digits, Star } form = None;  // Dot: a precision "." alone
    std::string digits;
    int star = 0;
};

enum class Kind { Signed, Unsigned, Pointer, Character, Float, String, Hex, WriteCount, Percent };

struct ConversionKind {
    char conversion;
    Kind kind;
};
inline constexpr ConversionKind kConversionKinds[] = {
    {'c', Kind::Character}, {'d', Kind::Signed},   {'i', Kind::Signed},  {'o', Kind::Unsigned},
    {'u', Kind::Unsigned},  {'x', Kind::Unsigned}, {'X', Kind::Unsigned}, {'p', Kind::Pointer},
    {'P', Kind::Pointer},   {'e', Kind::Float},    {'f', Kind::Float},   {'g', Kind::Float},
    {'E', Kind::Float},     {'F', Kind::Float},    {'G', Kind::Float},   {'s', Kind::String},
    {'S', Kind::String},    {'r', Kind::Hex},      {'R', Kind::Hex},     {'n', Kind::WriteCount},
    {'%', Kind::Percent},
};

inline std::optional<Kind> kindOf(char conversion) {
    for (const ConversionKind& k : kConversionKinds)
        if (k.conversion == conversion) return k.kind;
    return std::nullopt;
}

// The flags whose effect the model knows.
inline bool knownFlag(char flag) { return flag != 0 && std::strchr(" #'+-0=", flag) != nullptr; }
inline bool knownModifier(char modifier) { return modifier != 0 && std::strchr("Lhlq", modifier) != nullptr; }

// The characters the engine takes as conversions, from its own tables.
inline const std::vector<char>& conversions() {
    static const std::vector<char> v = [] {
        std::vector<char> list;
        for (int c = 1; c < 128; ++c)
            if (sp77isConversion(static_cast<char>(c))) list.push_back(static_cast<char>(c));
        return list;
    }();
    return v;
}

// A value: the kind says which member counts. Texts are code points, put
// into the string argument's encoding when the case is called.
struct Value {
    long long integer = 0;
    double real = 0;
    std::u32string text;
    bool nullText = false;
};

inline const std::vector<Value>& valuesOf(Kind kind) {
    auto integers = [](std::initializer_list<long long> list) {
        std::vector<Value> v;
        for (long long i : list) v.push_back(Value{i, 0, {}, false});
        return v;
    };
    static const std::vector<Value> kIntegers =
        integers({0, 1, -1, 7, 8, -42, 255, 4096, INT_MAX, INT_MIN, UINT_MAX, 1LL << 32, LLONG_MAX, LLONG_MIN});
    static const std::vector<Value> kCharacters = integers({0, 'A', '%', 0x7F, 0x80, 0xE9, 0xFF, 0x141, -1});
    static const std::vector<Value> kPointers = integers({0, 1, 0xbeef, static_cast<long long>(0x7fffffffffffULL), -1});
    static const std::vector<Value> kReals = [] {
        std::vector<Value> v;
        for (double r : {0.0, -0.0, 0.5, 1.0, -1.5, 0.1, 2.5, 0.125, 0.0001, 9.995, 99.5, 3.14159, 1e-5,
                         123456789.125, 1234567.0, 1e21, -1e300, DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 1e-310,
                         static_cast<double>(INFINITY), static_cast<double>(-INFINITY), static_cast<double>(NAN)})
            v.push_back(Value{0, r, {}, false});
        return v;
    }();
    static const std::vector<Value> kTexts = [] {
        std::vector<Value> v;
        v.push_back(Value{0, 0, {}, true});
        for (const char32_t* t : {U"", U"a", U"abc", U"hello world", U"\u00e9t\u00e9", U"\u20ac\u263a",
                                  U"a\U0001F600b", U"0123456789012345678901234567890123456789"})
            v.push_back(Value{0, 0, t, false});
        return v;
    }();
    static const std::vector<Value> kOne = {Value{}};
    switch (kind) {
    case Kind::Signed: case Kind::Unsigned: return kIntegers;
    case Kind::Character: return kCharacters;
    case Kind::Pointer: return kPointers;
    case Kind::Float: return kReals;
    case Kind::String: case Kind::Hex: return kTexts;
    case Kind::WriteCount: case Kind::Percent: break;
    }
    return kOne;
}

// Flag forms: every set of at most three of the engine's flag characters
// in their order, the whole set, and each flag twice.
inline const std::vector<std::string>& flagForms() {
    static const std::vector<std::string> forms = [] {
        const std::string all = sp77FlagCharacters;
        std::vector<std::string> v;
        for (unsigned mask = 0; mask < (1u << all.size()); ++mask) {
            std::string f;
            for (size_t i = 0; i < all.size(); ++i)
                if (mask & (1u << i)) f += all[i];
            if (f.size() <= 3) v.push_back(f);
        }
        v.push_back(all);
        for (char c : all) v.push_back(std::string(2, c));
        return v;
    }();
    return forms;
}

inline constexpr int kStarValues[] = {0, 1, -1, 3, -3, 6, 17, 40, -40, 320, 1000, -1000,
                                      INT_MAX - 1, INT_MAX, INT_MIN, INT_MIN + 1};

inline const std::vector<Count>& widthForms() {
    static const std::vector<Count> forms = [] {
        std::vector<Count> v{Count{}};
        // 65535: a conversion's count of characters is 16 bits, its largest value marking a failure.
        for (const char* d : {"1", "2", "5", "12", "40", "1000", "65534", "65535", "4294967295", "4294967296",
                              "99999999999999999999"})
            v.push_back(Count{Count::Digits, d, 0});
        for (int s : kStarValues) v.push_back(Count{Count::Star, "", s});
        return v;
    }();
    return forms;
}

inline const std::vector<Count>& precisionForms() {
    static const std::vector<Count> forms = [] {
        std::vector<Count> v{Count{}, Count{Count::Dot, "", 0}};
        for (const char* d : {"0", "1", "3", "6", "17", "40", "320", "1000", "1277", "1279", "65535", "4294967295",
                              "99999999999999999999"})
            v.push_back(Count{Count::Digits, d, 0});
        for (int s : kStarValues) v.push_back(Count{Count::Star, "", s});
        return v;
    }();
    return forms;
}

inline const std::vector<char>& modifierForms() {
    static const std::vector<char> forms = [] {
        std::vector<char> v{0};
        for (const char* m = sp77LengthModifiers; *m != 0; ++m) v.push_back(*m);
        return v;
    }();
    return forms;
}

// Characters that end a specification without a conversion: every
// printable character that is no part of the grammar, and the format's end.
inline const std::vector<char>& invalidConversions() {
    static const std::vector<char> forms = [] {
        std::vector<char> v{'\0'};
        for (char c = ' '; c <= '~'; ++c) {
            if (sp77isConversion(c) || std::strchr(sp77FlagCharacters, c) || std::strchr(sp77LengthModifiers, c) ||
                (c >= '0' && c <= '9') || c == '.' || c == '*')
                continue;
            v.push_back(c);
        }
        return v;
    }();
    return forms;
}

// The target descriptors and the encoding numbers of the "=" flag.
inline const std::vector<const tsp77encoding*>& targets() {
    static const std::vector<const tsp77encoding*> v = {&encodingAscii, &encodingUCS2, &encodingUCS2Swapped,
                                                        &encodingUTF8,  &encodingUCS4, &encodingUCS4Swapped,
                                                        &encodingCESU8};
    return v;
}
inline constexpr int kEncodingNumbers[] = {1, 2, 3, 4, 5, 8, 9, 0, 6, -1};

enum class Entry { Terminated, TerminatedV, Unicode, UnicodeV, UnicodeBuffer, Buffer, BufferV, UnicodeBufferV };
inline constexpr int kEntries = 8;

// The target an entry point writes: ASCII, or the descriptor it is given.
inline const tsp77encoding* entryTargetOf(Entry entry, const tsp77encoding* target) {
    const bool ascii = entry == Entry::Terminated || entry == Entry::TerminatedV || entry == Entry::Buffer ||
                       entry == Entry::BufferV;
    return ascii ? &encodingAscii : target;
}

// ---- one case ---------------------------------------------------------------

struct Case {
    std::string flags;
    Count width, precision;
    char modifier = 0;
    char conversion = 'd';
    Value value;
    int encodingNumber = 1;  // the argument of each "=" flag
    const tsp77encoding* target = &encodingAscii;
    Entry entry = Entry::Terminated;
    const tsp77encoding* entryTarget = &encodingAscii;  // the target the entry point writes: ASCII or `target`
    std::string before;
};

inline bool has(const Case& c, char flag) { return c.flags.find(flag) != std::string::npos; }

inline std::string formatOf(const Case& c) {
    std::string f = c.before + "%" + c.flags;
    if (c.width.form == Count::Digits) f += c.width.digits;
    if (c.width.form == Count::Star) f += "*";
    if (c.precision.form != Count::None) f += ".";
    if (c.precision.form == Count::Digits) f += c.precision.digits;
    if (c.precision.form == Count::Star) f += "*";
    if (c.modifier != 0) f += c.modifier;
    if (c.conversion != 0) f += c.conversion;
    if (c.conversion != 0) f += "|%d";
    return f;
}

inline constexpr int kSentinel = 777;

// ---- texts in an encoding ---------------------------------------------------

// Code points in an encoding; false when one cannot be put (ASCII holds
// Latin-1 bytes through the code page).
inline bool encode(const tsp77encoding* e, const std::u32string& text, std::string& out) {
    auto unit16 = [&](char32_t u, bool little) {
        out += static_cast<char>(little ? u & 0xFF : u >> 8);
        out += static_cast<char>(little ? u >> 8 : u & 0xFF);
    };
    auto three = [&](char32_t u) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    };
    for (char32_t cp : text) {
        const bool little = e == &encodingUCS2Swapped || e == &encodingUCS4Swapped;
        if (e == &encodingAscii) {
            if (cp > 0xFF) return false;
            out += static_cast<char>(cp);
        } else if (e == &encodingUCS2 || e == &encodingUCS2Swapped) {
            if (cp >= 0x10000) {
                unit16(0xD800 + ((cp - 0x10000) >> 10), little);
                unit16(0xDC00 + ((cp - 0x10000) & 0x3FF), little);
            } else {
                unit16(cp, little);
            }
        } else if (e == &encodingUCS4 || e == &encodingUCS4Swapped) {
            for (int i = 0; i < 4; ++i) {
                const int shift = little ? 8 * i : 8 * (3 - i);
                out += static_cast<char>((cp >> shift) & 0xFF);
            }
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            three(cp);
        } else if (e == &encodingCESU8) {
            three(0xD800 + ((cp - 0x10000) >> 10));
            three(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return true;
}

// Characters of a text as its encoding counts them: UCS-2 and CESU-8 count
// UTF-16 units, the others code points (ASCII: bytes).
inline uint64_t charactersIn(const tsp77encoding* e, const std::u32string& text) {
    uint64_t n = 0;
    for (char32_t cp : text) n += (cp >= 0x10000 && (e == &encodingUCS2 || e == &encodingUCS2Swapped || e == &encodingCESU8)) ? 2 : 1;
    return n;
}

inline int characterSize(const tsp77encoding* e) { return e->fixedCharacterSize == 0 ? 1 : e->fixedCharacterSize; }

// The code points the converter matrix makes of a text from one encoding in
// another, or nothing where it refuses the text: UCS-4 reaches neither ASCII
// nor UCS-4; UCS-2 and UCS-4 reach each other only in the same byte order
// (a surrogate pair and a value above FFFF stand for each other); UCS-2 reaches
// ASCII only below 100; UTF-8 and CESU-8 reach ASCII with one '?' for each
// character it cannot hold.
inline std::optional<std::u32string> converted(const tsp77encoding* from, const tsp77encoding* to,
                                               const std::u32string& text) {
    auto ucs2 = [](const tsp77encoding* e) { return e == &encodingUCS2 || e == &encodingUCS2Swapped; };
    auto ucs4 = [](const tsp77encoding* e) { return e == &encodingUCS4 || e == &encodingUCS4Swapped; };
    auto little = [](const tsp77encoding* e) { return e == &encodingUCS2Swapped || e == &encodingUCS4Swapped; };
    if (text.empty()) return text;
    if (ucs4(from) && (to == &encodingAscii || ucs4(to))) return std::nullopt;
    if ((ucs2(from) && ucs4(to)) || (ucs4(from) && ucs2(to))) {
        if (little(from) != little(to)) return std::nullopt;
    }
    if (to != &encodingAscii) return text;
    std::u32string out;
    for (char32_t cp : text) {
        if (cp <= 0xFF) {
            out += cp;
        } else if (ucs2(from)) {
            return std::nullopt;
        } else {
            out += U'?';
        }
    }
    return out;
}

// ---- the expected output ----------------------------------------------------

// The text the case must write, as pieces: text of code points and runs of
// one character; or a failure of the conversion (-1) after the pieces.
struct Piece {
    std::u32string text;
    char32_t fill = 0;
    uint64_t count = 0;  // a run of fill when text is empty
};

struct Expected {
    std::vector<Piece> pieces;
    bool fails = false;  // the call ends with -1 (for the ...Buffer forms: minus the conversions before)
    int conversionsBefore = 0;
    bool notRepresentable = false;  // the argument's text cannot be put in its encoding: not a case
    bool store = false;             // a "%n" stores the bytes written before it
    bool tie = false;               // a floating-point value rounded at an exact half (glibc: to even)
    bool illFormed = false;         // a string cut inside a character: only bounds and sanitizers are checked
};

inline std::u32string ascii(const std::string& s) { return std::u32string(s.begin(), s.end()); }

inline unsigned clampedDigits(const std::string& digits) {
    unsigned long long v = 0;
    for (char c : digits) v = std::min<unsigned long long>(v * 10 + static_cast<unsigned>(c - '0'), 0xFFFFFFFFull);
    return static_cast<unsigned>(v);
}

constexpr unsigned kNoPrecision = 0xFFFF;
constexpr size_t kWorkArea = 1280;

// The exact decimal digits of a positive finite double: value = 0.d1d2... x
// 10^exponent (glibc prints every digit of a double within 800).
struct Decimal {
    std::string digits;
    int exponent = 0;  // place of the first digit + 1
};

inline Decimal exactDecimal(double v) {
    char text[900];
    std::snprintf(text, sizeof text, "%.800e", v);
    Decimal d;
    const char* p = text;
    for (; *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') d.digits += *p;
    d.exponent = std::atoi(p + 1) + 1;
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// Digits of places exponent-1 down to lastPlace, rounded half up; the
// result's first place may rise by one. A zero value gives zeros.
struct Rounded {
    std::string digits;  // first digit at place `top`
    int top = 0;
};

inline Rounded roundHalfUp(const Decimal& d, bool zero, int lastPlace) {
    Rounded r;
    if (zero) {
        r.top = std::max(lastPlace, 0);
        r.digits.assign(static_cast<size_t>(r.top - lastPlace + 1), '0');
        return r;
    }
    const int first = d.exponent - 1;  // place of digits[0]
    const int keep = first - lastPlace + 1;
    if (keep <= 0) {
        r.top = std::max(lastPlace, 0);
        r.digits.assign(static_cast<size_t>(r.top - lastPlace + 1), '0');
        if (keep == 0 && d.digits[0] >= '5') r.digits.back() = '1';
        return r;
    }
    r.top = first;
    for (int i = 0; i < keep; ++i) r.digits += i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(i)] : '0';
    if (keep < static_cast<int>(d.digits.size()) && d.digits[static_cast<size_t>(keep)] >= '5') {
        int i = keep - 1;
        while (i >= 0 && r.digits[static_cast<size_t>(i)] == '9') r.digits[static_cast<size_t>(i--)] = '0';
        if (i >= 0) {
            ++r.digits[static_cast<size_t>(i)];
        } else {
            r.digits.insert(r.digits.begin(), '1');
            ++r.top;
        }
    }
    return r;
}

// Fixed and exponent forms of the engine; nothing when the text does not fit
// its work area.
inline std::optional<std::string> fixedForm(const Decimal& d, bool zero, unsigned precision, bool point) {
    if (precision > kWorkArea) return std::nullopt;
    const Rounded r = roundHalfUp(d, zero, -static_cast<int>(precision));
    const int integerDigits = r.top >= 0 ? r.top + 1 : 0;
    if (static_cast<size_t>(integerDigits) + precision + 3 > kWorkArea || r.digits.size() > kWorkArea - 1) return std::nullopt;
    std::string text = integerDigits == 0 ? "0" : r.digits.substr(0, static_cast<size_t>(integerDigits));
    if (precision > 0 || point) text += '.';
    for (int place = -1; place >= -static_cast<int>(precision); --place) {
        const int index = r.top - place;
        text += index >= 0 && index < static_cast<int>(r.digits.size()) ? r.digits[static_cast<size_t>(index)] : '0';
    }
    return text;
}

inline std::optional<std::string> exponentForm(const Decimal& d, bool zero, unsigned precision, bool point, char letter) {
    if (precision + 10 > kWorkArea) return std::nullopt;
    Rounded r;
    int exponent = 0;
    if (zero) {
        r.digits.assign(precision + 1, '0');
    } else {
        r = roundHalfUp(d, false, d.exponent - 1 - static_cast<int>(precision));
        if (r.digits.size() > kWorkArea - 1) return std::nullopt;
        exponent = r.top;
    }
    std::string text(1, r.digits[0]);
    if (precision > 0 || point) text += '.';
    text += r.digits.substr(1, precision);
    text += letter;
    text += exponent < 0 ? '-' : '+';
    const std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
    text += (digits.size() < 2 ? "0" : "") + digits;
    return text;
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

// The parsed specification, as the engine holds it.
struct Parsed {
    bool valid = true;
    unsigned width = 0;
    unsigned precision = kNoPrecision;
    bool byteScale = false;
    const tsp77encoding* input = &encodingAscii;
};

inline Parsed parse(const Case& c) {
    Parsed p;
    p.byteScale = has(c, '\'');
    const tsp77encoding* given = has(c, '=') ? get_legacy_encoding(c.encodingNumber) : nullptr;
    p.width = c.width.form == Count::Digits ? clampedDigits(c.width.digits)
              : c.width.form == Count::Star ? static_cast<unsigned>(c.width.star)
                                            : 0;
    if (c.precision.form == Count::Dot) p.precision = 0;
    if (c.precision.form == Count::Digits) p.precision = clampedDigits(c.precision.digits);
    if (c.precision.form == Count::Star) p.precision = static_cast<unsigned>(c.precision.star);
    p.input = given != nullptr ? given : c.conversion == 'S' ? &encodingUCS2Swapped : &encodingAscii;
    const std::optional<Kind> kind = kindOf(c.conversion);
    if (kind == Kind::Float) {
        if (p.precision == kNoPrecision) p.precision = 6;
    } else if (p.byteScale && p.input->fixedCharacterSize >= 2) {
        const unsigned size = static_cast<unsigned>(p.input->fixedCharacterSize);
        if (p.width != 0) p.width /= size;
        if (p.precision != kNoPrecision) p.precision /= size;
        p.byteScale = false;
    }
    return p;
}

// The padded output of a text (its character count by its own encoding) and
// of a number with an optional lead written ahead of zero padding.
inline void padded(Expected& e, const Case& c, const Parsed& p, const std::u32string& text, uint64_t count) {
    const uint64_t pads = p.width > count ? p.width - count : 0;
    const char32_t pad = has(c, '0') && !has(c, '-') ? U'0' : U' ';
    if (!has(c, '-') && pads > 0) e.pieces.push_back(Piece{{}, pad, pads});
    e.pieces.push_back(Piece{text, 0, 0});
    if (has(c, '-') && pads > 0) e.pieces.push_back(Piece{{}, pad, pads});
}

inline void number(Expected& e, const Case& c, Parsed p, const std::string& lead, const std::string& body) {
    if (!lead.empty() && has(c, '0') && !has(c, '-')) {
        e.pieces.push_back(Piece{ascii(lead), 0, 0});
        p.width = p.width > lead.size() ? p.width - static_cast<unsigned>(lead.size()) : 0;
        padded(e, c, p, ascii(body), body.size());
        return;
    }
    if (lead.size() + body.size() > kWorkArea) {
        e.fails = true;
        return;
    }
    padded(e, c, p, ascii(lead + body), lead.size() + body.size());
}

// Digits of v in a base, at least minDigits of them; nothing past the area.
inline std::optional<std::string> digitsOf(unsigned long long v, unsigned base, bool upper, unsigned minDigits, size_t area) {
    if (minDigits > area) return std::nullopt;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    while (v != 0 || s.size() < minDigits) {
        s.insert(s.begin(), set[v % base]);
        v /= base;
    }
    return s;
}

// The text of a string or hex-dump argument in its input encoding.
inline std::string argumentBytes(const Case& c, const Parsed& p) {
    std::string bytes;
    if (!encode(p.input, c.value.text, bytes)) bytes.clear();
    return bytes;
}

inline bool representable(const Parsed& p, const Case& c) {
    std::string ignored;
    return encode(p.input, c.value.text, ignored);
}

inline Expected expected(const Case& c) {
    Expected e;
    e.pieces.push_back(Piece{ascii(c.before), 0, 0});
    const std::optional<Kind> kind = kindOf(c.conversion);
    const bool sameEngine = c.conversion != 0 && sp77isConversion(c.conversion);
    if (!kind || !sameEngine) {
        e.fails = true;
        return e;
    }
    const Parsed p = parse(c);
    const bool wide = c.modifier == 'l' || c.modifier == 'q' || c.modifier == 'L';
    auto sentinel = [&] { e.pieces.push_back(Piece{U"|" + ascii(std::to_string(kSentinel)), 0, 0}); };
    switch (*kind) {
    case Kind::Signed: {
        const long long v = wide ? c.value.integer : static_cast<int>(c.value.integer);
        const unsigned long long magnitude = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        const std::string sign = v < 0 ? "-" : has(c, '+') ? "+" : has(c, ' ') ? " " : "";
        const std::optional<std::string> digits =
            digitsOf(magnitude, 10, false, p.precision == kNoPrecision ? 1 : p.precision, kWorkArea);
        if (!digits) {
            e.fails = true;
            return e;
        }
        number(e, c, p, sign, *digits);
        break;
    }
    case Kind::Unsigned:
    case Kind::Pointer: {
        const bool longValue = wide || *kind == Kind::Pointer;
        const unsigned long long v = longValue ? static_cast<unsigned long long>(c.value.integer) : static_cast<unsigned>(c.value.integer);
        const char conv = c.conversion == 'p' ? 'x' : c.conversion == 'P' ? 'X' : c.conversion;
        const unsigned base = conv == 'o' ? 8 : conv == 'u' ? 10 : 16;
        std::optional<std::string> digits =
            digitsOf(v, base, conv == 'X', p.precision == kNoPrecision ? 1 : p.precision, kWorkArea - 1);
        if (!digits) {
            e.fails = true;
            return e;
        }
        std::string lead;
        if (has(c, '#') && base == 8 && (digits->empty() || (*digits)[0] != '0')) digits->insert(digits->begin(), '0');
        if (has(c, '#') && base == 16) lead = "0x";
        number(e, c, p, lead, *digits);
        break;
    }
    case Kind::Character: {
        const unsigned char byte = static_cast<unsigned char>(c.value.integer);
        if (byte == 0) padded(e, c, p, U"", 0);
        else padded(e, c, p, std::u32string(1, byte), 1);
        break;
    }
    case Kind::String: {
        if (c.value.nullText) {
            Parsed n = p;
            const std::u32string text = U"(null)";
            const uint64_t shown = std::min<uint64_t>(p.precision == kNoPrecision ? 6 : p.precision, 6);
            if (n.width == 0) n.width = static_cast<unsigned>(shown);
            padded(e, c, n, text.substr(0, shown), shown);
            break;
        }
        if (!representable(p, c)) {
            e.notRepresentable = true;
            return e;
        }
        // At most precision characters (bytes with the byte scale).
        std::u32string text;
        uint64_t count = 0;
        for (char32_t cp : c.value.text) {
            const uint64_t step = p.byteScale ? [&] { std::string b; encode(p.input, std::u32string(1, cp), b); return static_cast<uint64_t>(b.size()); }()
                                              : charactersIn(p.input, std::u32string(1, cp));
            if (p.precision != kNoPrecision && count + step > p.precision) {
                // A precision that ends inside a character (half a surrogate
                // pair of UCS-2 or CESU-8) leaves an ill-formed text.
                e.illFormed = count < p.precision;
                break;
            }
            text += cp;
            count += step;
        }
        Parsed n = p;
        if (n.width == 0) n.width = static_cast<unsigned>(count);
        const std::optional<std::u32string> shown = converted(p.input, c.entryTarget, text);
        if (!shown) {
            e.fails = true;
            return e;
        }
        padded(e, c, n, *shown, count);
        break;
    }
    case Kind::Hex: {
        std::string bytes;
        const tsp77encoding* input = p.input;
        if (c.value.nullText) {
            bytes = "(null)";
            input = &encodingAscii;
        } else if (!encode(input, c.value.text, bytes)) {
            e.notRepresentable = true;
            return e;
        }
        uint64_t chars = charactersIn(input, c.value.nullText ? U"(null)" : c.value.text);
        if (p.precision != kNoPrecision && c.value.nullText) {
            // The dump of "(null)" ends with its six bytes, whatever the precision.
            chars = std::min<uint64_t>(p.precision, 6);
            bytes.resize(static_cast<size_t>(chars));
        } else if (p.precision != kNoPrecision) {
            const uint64_t size = p.byteScale || input->fixedCharacterSize < 2 ? 1 : static_cast<uint64_t>(input->fixedCharacterSize);
            chars = p.precision;
            bytes.resize(p.precision * size, '\0');  // the caller's region: the text, then zeros
        }
        const uint64_t width = p.width == 0 ? chars : p.width;
        const uint64_t blanks = width > chars ? 2 * (width - chars) : 0;
        std::string digits;
        for (unsigned char b : bytes) digits += printed(c.conversion == 'R' ? "%02X" : "%02x", b);
        if (!has(c, '-') && blanks > 0) e.pieces.push_back(Piece{{}, U' ', blanks});
        e.pieces.push_back(Piece{ascii(digits), 0, 0});
        if (has(c, '-') && blanks > 0) e.pieces.push_back(Piece{{}, U' ', blanks});
        break;
    }
    case Kind::Float: {
        const double v = c.value.real;
        const char* special = std::isnan(v) ? "NaNQ" : std::isinf(v) ? (v < 0 ? "-Inf" : "+Inf")
                              : std::fpclassify(v) == FP_SUBNORMAL ? "+Den" : nullptr;
        if (special != nullptr) {
            padded(e, c, p, ascii(special), 4);
            break;
        }
        // No text of so many digits fits the work area.
        if (p.precision >= kWorkArea) {
            e.fails = true;
            return e;
        }
        const std::string sign = v < 0 ? "-" : has(c, '+') ? "+" : has(c, ' ') ? " " : "";
        const bool zero = v == 0;
        const Decimal d = zero ? Decimal{} : exactDecimal(std::fabs(v));
        const bool point = has(c, '#');
        std::optional<std::string> body;
        // An exact half at the last place shown rounds up here, to even in glibc.
        auto tieAt = [&](long long lastPlace) {
            const long long keep = d.exponent - lastPlace;  // digits at places >= lastPlace
            e.tie = e.tie || (!zero && keep >= 0 && keep < static_cast<long long>(d.digits.size()) &&
                              d.digits.size() == static_cast<size_t>(keep) + 1 && d.digits.back() == '5');
        };
        switch (c.conversion) {
        case 'f': case 'F':
            tieAt(-static_cast<long long>(p.precision));
            body = fixedForm(d, zero, p.precision, point);
            break;
        case 'e': case 'E':
            tieAt(d.exponent - 1 - static_cast<long long>(p.precision));
            body = exponentForm(d, zero, p.precision, point, c.conversion);
            break;
        default: {
            const unsigned precision = p.precision == 0 ? 1 : p.precision;
            if (precision > kWorkArea) break;
            tieAt(d.exponent - static_cast<long long>(precision));
            const int x = zero ? 0 : roundHalfUp(d, false, d.exponent - static_cast<int>(precision)).top;
            if (x < -4 || x >= static_cast<int>(precision))
                body = exponentForm(d, zero, precision - 1, point, c.conversion == 'G' ? 'E' : 'e');
            else
                body = fixedForm(d, zero, static_cast<unsigned>(static_cast<int>(precision) - 1 - x), point);
            break;
        }
        }
        if (!body) {
            e.fails = true;
            return e;
        }
        number(e, c, p, sign, *body);
        break;
    }
    case Kind::WriteCount:
        if (c.modifier != 0 && c.modifier != 'l' && c.modifier != 'q') {
            e.fails = true;
            return e;
        }
        e.store = true;
        break;
    case Kind::Percent:
        e.pieces.push_back(Piece{U"%", 0, 0});
        break;
    }
    e.conversionsBefore = *kind == Kind::WriteCount || *kind == Kind::Percent ? 0 : 1;
    sentinel();
    return e;
}

// ---- calling the engine -----------------------------------------------------

// Arguments in the engine's order: one int per "=" flag, the '*' values,
// the conversion's argument, the sentinel. A string or dump argument is
// encoded into its input encoding, in a region as long as a precision says.
template <class Print>
int withArguments(const Case& c, Print print, long long* stored) {
    std::vector<int> ints;
    for (char f : c.flags)
        if (f == '=') ints.push_back(c.encodingNumber);
    if (c.width.form == Count::Star) ints.push_back(c.width.star);
    if (c.precision.form == Count::Star) ints.push_back(c.precision.star);
    auto call = [&](auto... value) {
        switch (ints.size()) {
        case 0: return print(value..., kSentinel);
        case 1: return print(ints[0], value..., kSentinel);
        case 2: return print(ints[0], ints[1], value..., kSentinel);
        case 3: return print(ints[0], ints[1], ints[2], value..., kSentinel);
        default: return print(ints[0], ints[1], ints[2], ints[3], value..., kSentinel);
        }
    };
    *stored = -1;
    const std::optional<Kind> kind = kindOf(c.conversion);
    if (!kind || !sp77isConversion(c.conversion)) return call();
    const Parsed p = parse(c);
    const bool wide = c.modifier == 'l' || c.modifier == 'q' || c.modifier == 'L';
    switch (*kind) {
    case Kind::Signed: return wide ? call(c.value.integer) : call(static_cast<int>(c.value.integer));
    case Kind::Unsigned:
        return wide ? call(static_cast<unsigned long long>(c.value.integer)) : call(static_cast<unsigned>(c.value.integer));
    case Kind::Pointer: return call(static_cast<unsigned long long>(c.value.integer));
    case Kind::Character: return call(static_cast<int>(c.value.integer));
    case Kind::Float: return call(c.value.real);
    case Kind::String:
    case Kind::Hex: {
        if (c.value.nullText) return call(static_cast<const void*>(nullptr));
        std::string bytes;
        encode(p.input, c.value.text, bytes);
        size_t region = bytes.size() + 4;  // the text and a terminator of any width
        if (*kind == Kind::Hex && p.precision != kNoPrecision)
            region = std::max<size_t>(region, static_cast<size_t>(p.precision) * static_cast<size_t>(characterSize(p.input)));
        std::vector<char> argument(region, '\0');
        std::memcpy(argument.data(), bytes.data(), bytes.size());
        return call(static_cast<const void*>(argument.data()));
    }
    case Kind::WriteCount: {
        if (c.modifier == 0) {
            auto target = std::make_unique<int>(-1);
            const int rc = call(target.get());
            *stored = *target;
            return rc;
        }
        if (c.modifier == 'l' || c.modifier == 'q') {
            auto target = std::make_unique<long long>(-1);
            const int rc = call(target.get());
            *stored = *target;
            return rc;
        }
        return call();
    }
    case Kind::Percent: return call();
    }
    return call();
}

// A hex dump with a precision reads that many characters of its argument;
// larger regions than this are not made.
inline constexpr size_t kLargestDumpRegion = 1 << 16;

inline bool callable(const Case& c) {
    if (kindOf(c.conversion) != Kind::Hex || c.value.nullText) return true;
    const Parsed p = parse(c);
    return p.precision == kNoPrecision ||
           static_cast<size_t>(p.precision) * static_cast<size_t>(characterSize(p.input)) <= kLargestDumpRegion;
}

// ---- glibc as the oracle of the model ---------------------------------------

// glibc's text where the engine documents the same, else nothing.
inline std::optional<std::string> glibcText(const Case& c, const Expected& e) {
    const std::optional<Kind> kind = kindOf(c.conversion);
    if (!kind || e.fails || e.notRepresentable || e.store || has(c, '=') || has(c, '\'')) return std::nullopt;
    auto small = [](const Count& n) {
        if (n.form == Count::Digits) return n.digits.size() < 5;
        if (n.form == Count::Star) return n.star >= 0 && n.star <= 2000;
        return true;
    };
    if (!small(c.width) || !small(c.precision)) return std::nullopt;
    const Parsed p = parse(c);
    std::string format = "%" + c.flags;
    if (p.width != 0) format += std::to_string(p.width);
    const bool precision = c.precision.form != Count::None;
    if (precision) format += "." + std::to_string(p.precision);
    const bool wide = c.modifier == 'l' || c.modifier == 'q' || c.modifier == 'L';
    std::string text;
    switch (*kind) {
    case Kind::Signed:
    case Kind::Unsigned:
        // Zero padding with a precision; "#" on zero; "0x" before upper-case digits; narrowing "h".
        if ((has(c, '0') && precision) || c.modifier == 'h') return std::nullopt;
        if (has(c, '#') && (c.conversion == 'X' || (c.conversion == 'x' && (wide ? c.value.integer == 0 : static_cast<unsigned>(c.value.integer) == 0))))
            return std::nullopt;
        if (has(c, '#') && c.conversion == 'o' && precision) return std::nullopt;
        if (wide) text = printed((format + "ll" + c.conversion).c_str(), c.value.integer);
        else text = printed((format + c.conversion).c_str(), static_cast<int>(c.value.integer));
        break;
    case Kind::Character:
        if (c.value.integer <= 0 || c.value.integer > 0x7F || has(c, '0') || precision) return std::nullopt;
        text = printed((format + 'c').c_str(), static_cast<int>(c.value.integer));
        break;
    case Kind::String: {
        if (c.value.nullText || has(c, '0') || c.conversion != 's' || p.width == 0) return std::nullopt;
        std::string narrow;
        for (char32_t cp : c.value.text) {
            if (cp >= 0x80) return std::nullopt;
            narrow += static_cast<char>(cp);
        }
        text = printed((format + 's').c_str(), narrow.c_str());
        break;
    }
    case Kind::Float: {
        const double v = c.value.real;
        if (!std::isfinite(v) || std::fpclassify(v) == FP_SUBNORMAL || (v == 0 && std::signbit(v))) return std::nullopt;
        if ((c.conversion == 'g' || c.conversion == 'G') && !has(c, '#')) return std::nullopt;
        if (e.tie) return std::nullopt;
        if (!precision) format += ".6";
        text = printed((format + c.conversion).c_str(), v);
        break;
    }
    default: return std::nullopt;
    }
    return c.before + text + "|" + std::to_string(kSentinel);
}

// ---- the whole grammar as a numbered list of cases ---------------------------

// Every specification of each conversion (flag form, width, precision,
// modifier), then each character that is no conversion after every flag
// form, width and modifier. A specification takes one value of its kind,
// one target encoding, one encoding number for its "=" flags and one entry
// point, all drawn from its number.
class Grammar {
public:
    Grammar() {
        for (char c : conversions())
            m_blocks.push_back(Block{c, true, flagForms().size() * widthForms().size() * precisionForms().size() *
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
        uint64_t draw = mixed(index);
        auto drawn = [&draw](size_t n) {
            const size_t i = static_cast<size_t>(draw % n);
            draw /= n;
            return i;
        };
        c.target = targets()[drawn(targets().size())];
        c.encodingNumber = kEncodingNumbers[drawn(std::size(kEncodingNumbers))];
        c.entry = static_cast<Entry>(drawn(kEntries));
        c.entryTarget = entryTargetOf(c.entry, c.target);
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
                c.value = values[drawn(values.size())];
            }
            return c;
        }
        return c;
    }

private:
    struct Block {
        char conversion;
        bool valid;
        size_t size;
    };
    static uint64_t mixed(uint64_t z) {
        z += 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::vector<Block> m_blocks;
};

// ---- checking one case --------------------------------------------------------

using Report = std::function<void(const std::string& what, const std::string& got, const std::string& wanted)>;

inline std::string shown(const std::string& bytes, size_t limit = 160) {
    std::string s;
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b < 0x7F) s += static_cast<char>(b);
        else s += printed("\\x%02x", b);
    }
    if (bytes.size() > limit) s += "...(" + std::to_string(bytes.size()) + " bytes)";
    return s;
}

// The expected bytes in the target, at most `limit` of them, and their
// total; false when a piece cannot be put into the target.
inline bool targetBytes(const Expected& e, const tsp77encoding* target, size_t limit, std::string& out,
                        uint64_t& total) {
    total = 0;
    for (const Piece& p : e.pieces) {
        std::string bytes;
        if (!encode(target, p.text.empty() ? std::u32string(1, p.fill) : p.text, bytes)) return false;
        const uint64_t repeat = p.text.empty() ? p.count : 1;
        total += bytes.size() * repeat;
        if (out.size() >= limit) continue;
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(bytes.size() * repeat, limit - out.size() + bytes.size()));
        while (bytes.size() < wanted) bytes += bytes;  // the run doubled, not one character at a time
        out.append(bytes, 0, wanted);
    }
    if (out.size() > limit) out.resize(limit);
    return true;
}

// A text longer than this is only printed into small buffers.
inline constexpr uint64_t kWholeTextLimit = 70000;

// Calls the case's entry point into a buffer of `capacity` bytes; returns
// the result, and the bytes and stored count through the pointers.
inline int run(const Case& c, std::vector<unsigned char>& buffer, size_t capacity, long long* stored) {
    const std::string format = formatOf(c);
    const char* f = format.c_str();
    const int small = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    auto viaList = [&](auto print) {
        return [print](const char* fmt, ...) {
            va_list list;
            va_start(list, fmt);
            const int r = print(fmt, list);
            va_end(list);
            return r;
        };
    };
    void* out = buffer.data();
    return withArguments(
        c,
        [&](auto... a) {
            switch (c.entry) {
            case Entry::Terminated: return sp77sprintf(static_cast<char*>(out), capacity, f, a...);
            case Entry::TerminatedV:
                return viaList([&](const char* x, va_list l) { return sp77vsprintf(static_cast<char*>(out), capacity, x, l); })(f, a...);
            case Entry::Unicode: return sp77sprintfUnicode(c.target, out, capacity, f, a...);
            case Entry::UnicodeV:
                return viaList([&](const char* x, va_list l) { return sp77vsprintfUnicode(c.target, out, capacity, x, l); })(f, a...);
            case Entry::UnicodeBuffer:
                return viaList([&](const char* x, va_list l) { return sp77vsprintfUnicodeBuffer(c.target, out, small, x, l); })(f, a...);
            case Entry::Buffer: return sp77sprintfBuffer(static_cast<char*>(out), capacity, f, a...);
            case Entry::BufferV:
                return viaList([&](const char* x, va_list l) { return sp77vsprintfBuffer(static_cast<char*>(out), small, x, l); })(f, a...);
            case Entry::UnicodeBufferV: return sp77sprintfUnicodeBuffer(c.target, out, small, f, a...);
            }
            return 0;
        },
        stored);
}

inline const tsp77encoding* targetOf(const Case& c) { return c.entryTarget; }

inline bool terminates(const Case& c) { return c.entry != Entry::Buffer && c.entry != Entry::BufferV && c.entry != Entry::UnicodeBufferV; }

// Runs the case at capacities around the end of its text and reports every
// difference from the model, and the model's from glibc.
inline void checkCase(const Case& c, const Report& report, size_t* comparedWithGlibc = nullptr) {
    if (!callable(c)) return;
    Expected e = expected(c);
    if (e.notRepresentable) return;
    const tsp77encoding* target = targetOf(c);
    std::string full;
    uint64_t total = 0;
    const bool representableInTarget = targetBytes(e, target, 0, full, total);
    const bool whole = representableInTarget && total <= kWholeTextLimit;
    if (representableInTarget) targetBytes(e, target, whole ? total : 1024, full, total);
    if (whole && !e.fails) {
        if (const std::optional<std::string> g = glibcText(c, e)) {
            std::string model;
            uint64_t ignored = 0;
            targetBytes(e, &encodingAscii, kWholeTextLimit, model, ignored);
            if (comparedWithGlibc != nullptr) ++*comparedWithGlibc;
            if (model != *g) report("the model differs from glibc", shown(model), shown(*g));
        }
    }
    std::string before;
    encode(target, ascii(c.before), before);
    const size_t terminator = terminates(c) ? static_cast<size_t>(target->terminatorSize) : 0;
    const size_t unit = static_cast<size_t>(characterSize(target));
    std::vector<size_t> capacities = {0, 1, terminator, unit + terminator, 17 * unit, 300};
    if (whole) {
        const size_t n = full.size() + terminator;
        capacities.insert(capacities.end(), {n + 1, n, n > 0 ? n - 1 : 0, n / 2 + 1});
    }
    for (size_t capacity : capacities) {
        std::vector<unsigned char> buffer(capacity + 8, 0xEE);
        long long stored = -1;
        const int rc = run(c, buffer, capacity, &stored);
        const std::string where = " at capacity " + std::to_string(capacity) + " into " + target->whichEncodingClass;
        for (size_t i = capacity; i < capacity + 8; ++i)
            if (buffer[i] != 0xEE) {
                report("wrote past its capacity" + where, "", "");
                break;
            }
        if (e.illFormed) continue;
        if (capacity == 0) {
            if (rc != 0) report("a result at capacity 0" + where, std::to_string(rc), "0");
            continue;
        }
        // The bytes written: before the terminator, or the result's count.
        size_t written = 0;
        if (terminates(c)) {
            if (capacity < terminator) continue;
            static const unsigned char zeros[4] = {0, 0, 0, 0};
            while (written + terminator <= capacity && std::memcmp(buffer.data() + written, zeros, terminator) != 0)
                written += unit;
            if (written + terminator > capacity) {
                report("no terminator" + where, shown(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(capacity))), "");
                continue;
            }
        } else {
            written = rc > 0 ? static_cast<size_t>(rc) : 0;
            while (written < capacity && buffer[written] != 0xEE) ++written;
        }
        const std::string got(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
        const std::string rcText = "rc " + std::to_string(rc) + " [" + shown(got) + "]";
        const bool fits = whole && full.size() + terminator <= capacity;
        if (e.fails || !representableInTarget) {
            // The text before the failing conversion stays, the call fails;
            // unless that text filled the buffer and the call ended there.
            const bool failed = terminates(c) ? rc == -1 : rc <= 0;
            const bool filledBefore = before.size() + terminator >= capacity && rc == static_cast<int>(got.size()) &&
                                      before.compare(0, got.size(), got) == 0;
            if ((!failed && !filledBefore) || (before.size() + terminator <= capacity && got.compare(0, before.size(), before) != 0))
                report("a failing specification" + where, rcText, "rc " + std::string(terminates(c) ? "-1" : "<= 0") + " after [" + shown(before) + "]");
            continue;
        }
        if (fits) {
            if (rc != static_cast<int>(full.size()) || got != full)
                report("the text" + where, rcText, "rc " + std::to_string(full.size()) + " [" + shown(full) + "]");
            if (e.store && stored != static_cast<long long>(before.size()))
                report("%n" + where, std::to_string(stored), std::to_string(before.size()));
            continue;
        }
        // Cut: a prefix of the text, and a failure or the bytes written.
        const bool prefix = got.size() <= full.size() ? full.compare(0, got.size(), got) == 0 : !whole;
        const bool rcOk = terminates(c) ? (rc == -1 || rc == static_cast<int>(got.size())) : (rc <= 0 || rc == static_cast<int>(got.size()));
        if (!prefix || !rcOk) report("the cut text" + where, rcText, "a prefix of [" + shown(full) + "]");
    }
}

} // namespace sp77grammar
