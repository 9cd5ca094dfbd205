// The formatted input of the foundation's streams as a generator of cases:
// every word of format flags below the end of the flag enumeration, texts
// from the grammar of numbers and words (blanks, signs, base prefixes,
// digits at and past the limits of int, long and unsigned long, points and
// exponents), and field widths from the smallest to the largest streamsize.
// The model follows the input sentry, the numeric input facet and the word
// reader as documented; where they give libstdc++'s answer, the model is
// held to libstdc++'s string stream. Used by istream_grammar_test.cpp.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "ubx/base/impl/ostream_grammar.hpp"

namespace istreamgrammar {

using ostreamgrammar::kFlags;
using ubxc::impl::IosFmtflags;

enum class Target { Int, Long, ULong, Double, Array, String };
inline constexpr int kTargets = 6;
inline constexpr size_t kArraySize = 8;  // the char array a word is read into

// The texts of the grammar: numbers of every form with digits at the limits
// of the targets, and words.
inline const std::vector<std::string>& texts() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> v;
        const char* const numbers[] = {
            "0", "1", "7", "42", "2147483647", "2147483648", "4294967295", "4294967296",
            "9223372036854775807", "9223372036854775808", "18446744073709551615", "18446744073709551616",
            "99999999999999999999999", "0x1f", "0X1F", "0x", "0xg", "017", "08", "09", "0", "00", "1e5", "1.5",
            ".5", "5.", "1e", "1e+", "1e-5", "1E400", "1e-400", "2.5e-308", "4.9e-324", "1.7976931348623157e308",
            "0.0", "1.2.3", "12abc", "ff", "7fffffffffffffff", "8000000000000000", "ffffffffffffffff",
            "10000000000000000", "777777777777777777777", "1000000000000000000000", "37777777777", "40000000000",
        };
        for (const char* n : numbers)
            for (const char* lead : {"", "-", "+", " ", "\t\n-", "  +"})
                for (const char* tail : {"", " rest", "x"}) v.push_back(std::string(lead) + n + tail);
        for (const char* word : {"", " ", "word", "  word rest", "abcdefghijkl", "\ta b", "true", "-"}) v.push_back(word);
        return v;
    }();
    return list;
}

inline const std::vector<long>& widthForms() {
    static const std::vector<long> v = {0, 1, 2, 5, 7, 8, 9, -1, LONG_MIN, LONG_MAX, INT_MAX + 1L};
    return v;
}

struct Case {
    int32_t flags = 0;
    std::string text;
    Target target = Target::Long;
    long width = 0;
};

// What an extraction leaves: the value read (as text), the state bits, the
// unread rest of the input and the width afterwards.
struct Outcome {
    std::string value;
    bool fail = false, eof = false;
    std::string rest;
    long width = 0;
    bool operator==(const Outcome& o) const {
        return value == o.value && fail == o.fail && eof == o.eof && rest == o.rest && width == o.width;
    }
};

inline std::string describe(const Outcome& o) {
    return "value [" + o.value + "]" + (o.fail ? " fail" : "") + (o.eof ? " eof" : "") + " rest [" + o.rest +
           "] width " + std::to_string(o.width);
}

inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::string realText(double d) {
    char b[64];
    std::snprintf(b, sizeof b, "%a", d);
    return b;
}

// The digits of an integer in a base, accumulated as the facet does; the
// running value (negative side for signed) and whether it overflowed.
template <class T>
struct Accumulated {
    T value = 0;
    bool overflow = false;
    int count = 0;
};

template <class T>
Accumulated<T> accumulate(const std::string& t, size_t& pos, int base, int count) {
    Accumulated<T> a;
    a.count = count;
    auto digit = [base](char c) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 99;
        return d < base ? d : -1;
    };
    for (; pos < t.size(); ++pos) {
        const int d = digit(t[pos]);
        if (d < 0) break;
        ++a.count;
        if constexpr (std::is_signed_v<T>) {
            const T bound = std::numeric_limits<T>::min() / base;
            if (a.value < bound) {
                a.overflow = true;
                continue;
            }
            const T next = static_cast<T>(a.value * base - d);
            if (a.value != 0 && !a.overflow && next >= a.value) a.overflow = true;
            a.value = next;
        } else {
            const T bound = std::numeric_limits<T>::max() / static_cast<T>(base);
            if (a.value > bound) {
                a.overflow = true;
                continue;
            }
            const T next = static_cast<T>(a.value * static_cast<T>(base) + static_cast<T>(d));
            if (a.value != 0 && !a.overflow && next <= a.value) a.overflow = true;
            a.value = next;
        }
    }
    return a;
}

// The facet's integer reading of a T from t at pos: base detection, digits,
// overflow; the value stored (or nothing) and the state.
template <class T>
void readInteger(const Case& c, const std::string& t, size_t& pos, std::optional<T>& stored, bool& fail) {
    bool negative = false, validZero = false;
    if (pos < t.size() && (t[pos] == '-' || t[pos] == '+')) negative = t[pos++] == '-';
    const int basefield = c.flags & ubxc::impl::_S_basefield;
    int base = 10;
    if (basefield == ubxc::impl::_S_hex) {
        base = 16;
        if (pos < t.size() && t[pos] == '0') {
            ++pos;
            if (pos < t.size() && (t[pos] == 'x' || t[pos] == 'X')) ++pos;
            else validZero = true;
        }
    } else if (basefield == ubxc::impl::_S_oct) {
        base = 8;
    } else if (basefield == ubxc::impl::_S_dec || pos == t.size()) {
        base = 10;
    } else if (t[pos] == '0') {
        ++pos;
        base = 8;
        if (pos < t.size() && (t[pos] == 'x' || t[pos] == 'X')) {
            ++pos;
            base = 16;
        } else {
            validZero = true;
        }
    }
    if (pos == t.size()) {
        fail = !validZero;
        if (validZero) stored = T(0);
        return;
    }
    const Accumulated<T> a = accumulate<T>(t, pos, base, validZero ? 1 : 0);
    if (a.count == 0) {
        fail = true;
        return;
    }
    if (a.overflow) {
        fail = true;
        stored = std::is_signed_v<T> && negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
        return;
    }
    if constexpr (std::is_signed_v<T>) {
        if (negative) {
            stored = a.value;
        } else if (a.value == std::numeric_limits<T>::min()) {
            stored = std::numeric_limits<T>::max();
            fail = true;
        } else {
            stored = static_cast<T>(-a.value);
        }
    } else {
        stored = negative ? static_cast<T>(T(0) - a.value) : a.value;
    }
}

// The facet's floating-point reading: the checked text, then the value of
// its normalised form, correctly rounded (glibc's); +0 for no non-zero digit.
inline void readDouble(const std::string& t, size_t& pos, std::optional<double>& stored, bool& fail) {
    std::string norm;
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
        if (t[pos] == '-') norm += '-';
        ++pos;
    }
    auto digits = [&] {
        const size_t start = pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') norm += t[pos++];
        return pos > start;
    };
    const bool before = digits();
    bool after = false;
    if (pos < t.size() && t[pos] == '.') {
        norm += '.';
        ++pos;
        after = digits();
    }
    if (!before && !after) {
        fail = true;
        return;
    }
    if (pos < t.size() && (t[pos] == 'e' || t[pos] == 'E')) {
        norm += 'e';
        ++pos;
        if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
            if (t[pos] == '-') norm += '-';
            ++pos;
        }
        if (!digits()) {
            fail = true;
            return;
        }
    }
    // Correctly rounded (a tiny negative value to -0), but +0 for a text
    // without a non-zero digit.
    const double v = std::strtod(norm.c_str(), nullptr);
    const size_t e = norm.find('e');
    stored = norm.substr(0, e).find_first_of("123456789") == std::string::npos ? 0.0 : v;
}

// The model's outcome of a case.
inline Outcome expected(const Case& c) {
    Outcome o;
    o.width = c.width;
    const std::string& t = c.text;
    size_t pos = 0;
    // The sentry: blanks skipped with skipws; the end met fails.
    if (c.flags & ubxc::impl::_S_skipws) {
        while (pos < t.size() && isSpace(t[pos])) ++pos;
        if (pos == t.size()) {
            o.fail = o.eof = true;
            o.value = "-";
            return o;
        }
    }
    switch (c.target) {
    case Target::Int:
    case Target::Long: {
        std::optional<long> v;
        readInteger<long>(c, t, pos, v, o.fail);
        o.value = "-";
        if (c.target == Target::Long && v) o.value = std::to_string(*v);
        if (c.target == Target::Int && !o.fail && v) {
            if (*v < INT_MIN || *v > INT_MAX) o.fail = true;
            else o.value = std::to_string(*v);
        }
        break;
    }
    case Target::ULong: {
        std::optional<unsigned long> v;
        readInteger<unsigned long>(c, t, pos, v, o.fail);
        o.value = v ? std::to_string(*v) : "-";
        break;
    }
    case Target::Double: {
        std::optional<double> v;
        readDouble(t, pos, v, o.fail);
        o.value = v ? realText(*v) : "-";
        break;
    }
    case Target::Array:
    case Target::String: {
        long limit = c.width > 0 ? (c.target == Target::Array ? c.width - 1 : c.width) : LONG_MAX - 1;
        if (c.target == Target::Array && limit > static_cast<long>(kArraySize) - 1) limit = static_cast<long>(kArraySize) - 1;
        const size_t start = pos;
        while (pos < t.size() && static_cast<long>(pos - start) < limit && !isSpace(t[pos])) ++pos;
        o.value = t.substr(start, pos - start);
        o.fail = pos == start;
        o.width = 0;
        o.eof = pos == t.size();
        o.rest = t.substr(pos);
        return o;
    }
    }
    o.eof = pos == t.size();
    o.rest = t.substr(pos);
    return o;
}

// libstdc++'s outcome where the model's rules give its answer, else nothing.
inline std::optional<Outcome> libstdcxx(const Case& c, const Outcome& model) {
    if (model.fail) return std::nullopt;  // the values kept on failure differ
    const int basefield = c.flags & ubxc::impl::_S_basefield;
    const bool numeric = c.target != Target::Array && c.target != Target::String;
    if (numeric && basefield != 0 && basefield != ubxc::impl::_S_dec && basefield != ubxc::impl::_S_hex &&
        basefield != ubxc::impl::_S_oct)
        return std::nullopt;  // several base bits: prefix detection here, decimal there
    // Infinity without failbit here, the largest value with it there; +0 for
    // "-0" here.
    if (c.target == Target::Double && (model.value.find("inf") != std::string::npos || model.value == "0x0p+0"))
        return std::nullopt;
    // A word that fills its limit right at the end of the input notes the
    // end here (the character after it was looked at), not there.
    if (!numeric && model.eof) return std::nullopt;
    std::istringstream is(c.text);
    is.imbue(std::locale::classic());  // libstdc++ as in the C locale
    std::ios_base::fmtflags standard{};
    for (const ostreamgrammar::Flag& f : kFlags)
        if (c.flags & f.bit) standard |= f.standard;
    is.flags(standard);
    is.width(c.width);
    Outcome o;
    o.value = "-";
    switch (c.target) {
    case Target::Int: { int v = 0; if (is >> v) o.value = std::to_string(v); break; }
    case Target::Long: { long v = 0; if (is >> v) o.value = std::to_string(v); break; }
    case Target::ULong: { unsigned long v = 0; if (is >> v) o.value = std::to_string(v); break; }
    case Target::Double: { double v = 0; if (is >> v) o.value = realText(v); break; }
    case Target::Array: { char v[kArraySize] = {}; if (is >> v) o.value = v; break; }
    case Target::String: { std::string v; if (is >> v) o.value = v; break; }
    }
    // An exception inside the extraction marks the stream bad and is not
    // let out; over a string the only one is a failed allocation, after
    // which libstdc++ has no answer to compare with.
    if (is.bad()) return std::nullopt;
    o.fail = is.fail();
    o.eof = is.eof();
    o.width = is.width();
    is.clear();
    const auto at = is.tellg();
    o.rest = at < 0 ? "" : c.text.substr(static_cast<size_t>(at));
    return o;
}

} // namespace istreamgrammar
