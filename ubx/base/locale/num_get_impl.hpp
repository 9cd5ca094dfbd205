// The reading steps behind the numeric input facet, shared with the
// monetary and time facets: base detection, digit accumulation with overflow
// and grouping checks, booleans by name, and the checking copy of
// floating-point text. Every step works on a caller's iterator pair and
// never throws for bad input.
#pragma once

#include <climits>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "ubx/base/ios_base.hpp"
#include "ubx/base/locale/ctype.hpp"
#include "ubx/base/locale/numpunct.hpp"
#include "ubx/impl/strtod.hpp"
#include "ubx/locale.hpp"

namespace ubxc::impl {

// '0' to '9' give 0 to 9, 'A' to 'F' and 'a' to 'f' 10 to 15, the rest 255.
extern const unsigned char digitValTable[128];
// Plus, minus, zero, x and X, in this order.
extern const char narrowAtoms[6];

// Entries of a group-size record; a number with more separators counts as
// badly grouped.
constexpr int kGroupSizes = 64;

// Compares recorded group sizes (leftmost first) with a grouping string: all
// but the leftmost group must match, the leftmost may be shorter.
bool validGrouping(const unsigned char* sizes, int count, const basic_string<char>& grouping);

template <class Char>
inline unsigned digitValue(Char c) {
    using U = std::make_unsigned_t<Char>;
    const U u = static_cast<U>(c);
    return u < 128 ? digitValTable[u] : 255u;
}

template <class Char>
inline Char atom(int i) {
    return static_cast<Char>(static_cast<unsigned char>(narrowAtoms[i]));
}

// Records group sizes; more than kGroupSizes groups make the number badly
// grouped.
class GroupRecord {
public:
    void close(unsigned count) {
        if (count_ < kGroupSizes)
            sizes_[count_] = static_cast<unsigned char>(count > 255 ? 255 : count);
        else
            overflow_ = true;
        ++count_;
    }
    bool any() const { return count_ > 0; }
    bool valid(const basic_string<char>& grouping) const {
        return !overflow_ && validGrouping(sizes_, count_, grouping);
    }

private:
    unsigned char sizes_[kGroupSizes] = {};
    int count_ = 0;
    bool overflow_ = false;
};

constexpr int kValidZero = 1;
constexpr int kNegative = 2;

// Reads the sign and the base prefix; returns base << 2, plus kNegative
// after a minus sign, plus kValidZero when a leading zero counted as a digit.
template <class Iter, class Char>
int getBaseOrZero(Iter& in, Iter& end, IosFmtflags flags) {
    int result = 0;
    if (in != end) {
        const Char c = *in;
        if (c == atom<Char>(1)) {
            result |= kNegative;
            ++in;
        } else if (c == atom<Char>(0)) {
            ++in;
        }
    }
    const int base = flags & ios_base::basefield;
    auto afterZero = [&](int zero_base) {
        ++in; // the zero
        if (in == end) return (zero_base << 2) | kValidZero;
        const Char c = *in;
        if (c == atom<Char>(3) || c == atom<Char>(4)) {
            ++in;
            return 16 << 2;
        }
        return (zero_base << 2) | kValidZero;
    };
    if (base == ios_base::hex) {
        if (in == end || *in != atom<Char>(2)) return result | (16 << 2);
        return result | afterZero(16);
    }
    if (base == ios_base::oct) return result | (8 << 2);
    if (base == ios_base::dec || in == end) return result | (10 << 2);
    if (*in != atom<Char>(2)) return result | (10 << 2);
    return result | afterZero(8);
}

template <class T>
struct IntegerOverflow {
    static T value(bool negative) {
        if constexpr (std::is_same_v<T, int>) {
            return INT_MAX;
        } else if constexpr (std::is_signed_v<T>) {
            return negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
        } else {
            return std::numeric_limits<T>::max();
        }
    }
};

// Reads the digits of one integer of type T in the given base. got is the
// number of digits already read (a leading zero). Stores the value and
// returns true when everything was valid; an overflow stores the type's
// limit and returns false; a grouping mismatch keeps the value and returns
// false; no digit at all stores nothing.
template <class Iter, class T, class Char>
bool getInteger(Iter& in, Iter& end, int base, T& value, int got, bool negative, Char sep,
                const basic_string<char>& grouping) {
    // long and long long accumulate towards the negative side; the unsigned
    // types and int (the decimal reader's) upwards.
    constexpr bool kSigned = std::is_signed_v<T> && !std::is_same_v<T, int>;
    using U = std::make_unsigned_t<T>;
    const bool grouped = grouping.size() != 0;
    GroupRecord groups;
    unsigned group = 0;
    int digits = got;
    bool overflow = false;
    T running = 0;
    for (; in != end; ++in) {
        const Char c = *in;
        if (grouped && c == sep) {
            groups.close(group);
            group = 0;
            continue;
        }
        const unsigned d = digitValue(c);
        if (d >= static_cast<unsigned>(base)) break;
        ++group;
        ++digits;
        if (overflow) continue;
        if constexpr (kSigned) {
            const T bound = std::numeric_limits<T>::min() / base;
            if (running < bound) {
                overflow = true;
                continue;
            }
            const T next = static_cast<T>(static_cast<U>(running) * static_cast<U>(base) - static_cast<U>(d));
            if (running != 0 && next >= running) overflow = true;
            running = next;
        } else {
            const T bound = static_cast<T>(std::numeric_limits<T>::max() / base);
            if (running > bound) {
                overflow = true;
                continue;
            }
            const T next = static_cast<T>(static_cast<U>(running) * static_cast<U>(base) + static_cast<U>(d));
            if (running != 0 && next <= running) overflow = true;
            running = next;
        }
    }
    if (groups.any()) groups.close(group);
    if (digits == 0) return false;
    if (overflow) {
        value = IntegerOverflow<T>::value(negative);
        return false;
    }
    if constexpr (kSigned) {
        if (negative) {
            value = running;
        } else if (running == std::numeric_limits<T>::min()) {
            value = std::numeric_limits<T>::max();
            return false;
        } else {
            value = static_cast<T>(-running);
        }
    } else {
        value = negative ? static_cast<T>(U(0) - static_cast<U>(running)) : running;
    }
    if (!grouped || !groups.any()) return true;
    return groups.valid(grouping);
}

// Reads digits from a character array into a long double (monetary
// amounts); the limit is 9223372036854775807.
template <class Char>
bool getInteger(const Char*& first, const Char* last, int base, long double& value, int got, bool negative,
                Char sep, const basic_string<char>& grouping) {
    constexpr long double kMax = 9223372036854775807.0L;
    const bool grouped = grouping.size() != 0;
    GroupRecord groups;
    unsigned group = 0;
    int digits = got;
    bool overflow = false;
    long double running = 0;
    for (; first != last; ++first) {
        const Char c = *first;
        if (grouped && c == sep) {
            groups.close(group);
            group = 0;
            continue;
        }
        const unsigned d = digitValue(c);
        if (d >= static_cast<unsigned>(base)) break;
        ++group;
        ++digits;
        if (overflow) continue;
        if (running > kMax / base) {
            overflow = true;
            continue;
        }
        running = running * base + d;
    }
    if (groups.any()) groups.close(group);
    if (digits == 0) return false;
    if (overflow || running > kMax) {
        value = kMax;
        return false;
    }
    value = negative ? -running : running;
    if (!grouped || !groups.any()) return true;
    return groups.valid(grouping);
}

template <class Iter, class T, class Char>
Iter& doGetInteger(Iter& in, Iter& end, ios_base& s, IosIostate& err, T& value, allocator& a) {
    use_facet<ctype<Char>>(s.ios_locale_);
    const numpunct<Char>& np = use_facet<numpunct<Char>>(s.ios_locale_);
    const int code = getBaseOrZero<Iter, Char>(in, end, s.flags_);
    IosIostate state = ios_base::goodbit;
    if (in == end) {
        if (code & kValidZero)
            value = 0;
        else
            state = ios_base::failbit;
    } else {
        basic_string<char> grouping(a);
        np.grouping(grouping);
        const bool ok = getInteger<Iter, T, Char>(in, end, code >> 2, value, code & kValidZero,
                                                  (code & kNegative) != 0, np.thousands_sep(), grouping);
        if (!ok) state = ios_base::failbit;
    }
    if (in == end) state = state | ios_base::eofbit;
    err = state;
    return in;
}

// Reads the locale's true or false name, case included.
template <class Iter, class Char>
Iter& doGetAlphabool(Iter& in, Iter& end, ios_base& s, IosIostate& err, bool& value, allocator& a) {
    const numpunct<Char>& np = use_facet<numpunct<Char>>(s.ios_locale_);
    basic_string<Char> tname(a), fname(a);
    np.truename(tname);
    np.falsename(fname);
    bool true_ok = true, false_ok = true;
    size_t n = 0;
    while (in != end) {
        const Char c = *in;
        if (true_ok && (n >= tname.size() || tname[n] != c)) true_ok = false;
        if (false_ok && (n >= fname.size() || fname[n] != c)) false_ok = false;
        ++n;
        ++in;
        if ((true_ok && n == tname.size()) || (!true_ok && !false_ok) || (false_ok && n == fname.size())) break;
    }
    IosIostate state = ios_base::goodbit;
    if (true_ok && n == tname.size())
        value = true;
    else if (false_ok && n == fname.size())
        value = false;
    else
        state = ios_base::failbit;
    if (in == end) state = state | ios_base::eofbit;
    err = state;
    return in;
}

// An unsigned decimal int without sign, prefix or grouping (time fields).
template <class Iter, class T, class Char>
bool getDecimalInteger(Iter& in, Iter& end, T& value, allocator& a) {
    static_assert(std::is_same_v<T, int>);
    basic_string<char> none(a);
    return getInteger<Iter, int, Char>(in, end, 10, value, 0, false, Char(0), none);
}

// The narrow digit of a wide one ('0' to '9' widened by their codes).
inline bool getFdigit(wchar_t c, char& digit) {
    if (c < L'0' || c > L'9') return false;
    digit = static_cast<char>('0' + (c - L'0'));
    return true;
}
inline bool getFdigitOrSep(wchar_t c, wchar_t sep, char& digit) {
    if (c == sep) {
        digit = ',';
        return true;
    }
    return getFdigit(c, digit);
}

template <class Char>
inline bool asDigit(Char c, char& digit) {
    if constexpr (sizeof(Char) == 1) {
        if (c < '0' || c > '9') return false;
        digit = c;
        return true;
    } else {
        return getFdigit(c, digit);
    }
}

// Consumes a sign, copying only a minus.
template <class Iter, class Char>
Iter& copySign(Iter& in, Iter& end, basic_string<char>& out, Char plus, Char minus) {
    if (in != end) {
        const Char c = *in;
        if (c == plus) {
            ++in;
        } else if (c == minus) {
            out.push_back('-');
            ++in;
        }
    }
    return in;
}

template <class Iter, class Char>
bool copyDigits(Iter& in, Iter& end, basic_string<char>& out) {
    bool any = false;
    char d;
    for (; in != end && asDigit<Char>(*in, d); ++in) {
        out.push_back(d);
        any = true;
    }
    return any;
}

template <class Iter, class Char>
bool copyGroupedDigits(Iter& in, Iter& end, basic_string<char>& out, Char sep, const basic_string<char>& grouping,
                       bool& grouping_ok) {
    GroupRecord groups;
    unsigned group = 0;
    bool any = false;
    char d;
    for (; in != end; ++in) {
        const Char c = *in;
        if (c == sep) {
            groups.close(group);
            group = 0;
            continue;
        }
        if (!asDigit<Char>(c, d)) break;
        out.push_back(d);
        ++group;
        any = true;
    }
    grouping_ok = true;
    if (groups.any()) {
        groups.close(group);
        grouping_ok = groups.valid(grouping);
    }
    return any;
}

// Checks the characters against the floating-point grammar and copies them
// in normalised narrow form ('.' point, 'e' exponent, no '+', no separators).
template <class Iter, class Char>
bool readFloat(allocator& a, basic_string<char>& out, Iter& in, Iter& end, const ctype<Char>&,
               const numpunct<Char>& np) {
    basic_string<char> grouping(a);
    np.grouping(grouping);
    const Char dot = np.decimal_point();
    const Char sep = np.thousands_sep();
    const Char plus = Char('+'), minus = Char('-');
    copySign(in, end, out, plus, minus);
    bool grouping_ok = true;
    const bool grouped = grouping.size() != 0;
    const bool before = grouped ? copyGroupedDigits(in, end, out, sep, grouping, grouping_ok)
                                : copyDigits<Iter, Char>(in, end, out);
    bool after = false;
    if (in != end && *in == dot) {
        out.push_back('.');
        ++in;
        after = copyDigits<Iter, Char>(in, end, out);
    }
    if (!before && !after) return false;
    bool result = true;
    if (in != end && (*in == Char('e') || *in == Char('E'))) {
        out.push_back('e');
        ++in;
        copySign(in, end, out, plus, minus);
        result = copyDigits<Iter, Char>(in, end, out);
    }
    if (grouped && !grouping_ok) return false;
    return result;
}

template <class T>
inline T convertFloat(const char* text) {
    if constexpr (std::is_same_v<T, float>)
        return ubxc::strtof(text);
    else if constexpr (std::is_same_v<T, double>)
        return ubxc::strtod(text);
    else
        return ubxc::strtold(text);
}

template <class Iter, class T, class Char>
Iter& doGetFloat(Iter& in, Iter& end, ios_base& s, IosIostate& err, T& value, allocator& a) {
    const ctype<Char>& ct = use_facet<ctype<Char>>(s.ios_locale_);
    const numpunct<Char>& np = use_facet<numpunct<Char>>(s.ios_locale_);
    basic_string<char> text(a);
    IosIostate state = ios_base::goodbit;
    if (readFloat(a, text, in, end, ct, np))
        value = convertFloat<T>(text.c_str());
    else
        state = ios_base::failbit;
    if (in == end) state = state | ios_base::eofbit;
    err = state;
    return in;
}

} // namespace ubxc::impl
