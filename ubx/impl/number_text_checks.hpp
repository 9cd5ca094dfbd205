// The checks of the foundation's number and date texts against glibc, one
// case at a time: decimal text read as float, double and long double; the
// significant digits and readable text of a double; integers written in
// decimal, octal, hexadecimal and any radix, plain, padded or cut; unsigned
// numbers read in every base; day numbers written as dates in every layout
// and read back; seconds written as times of day. The grammar sweep
// (number_text_grammar_test.cpp) and the fuzzer (ubx/fuzz/fuzz_number_text.cpp)
// make the cases.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "ubx/ext/itoa.hpp"
#include "ubx/ext/time.hpp"
#include "ubx/impl/dtoa.hpp"
#include "ubx/impl/strtod.hpp"

namespace numbertext {

using Report = std::function<void(const std::string& what, const std::string& input, const std::string& got,
                                  const std::string& wanted)>;

inline std::string hexBits(long double d, bool longDouble) {
    char b[64];
    if (longDouble) std::snprintf(b, sizeof b, "%La", d);
    else std::snprintf(b, sizeof b, "%a", static_cast<double>(d));
    return b;
}

// ---- decimal text to float, double and long double ----------------------------

// The text as glibc must read it for the same number: the readers take a
// blank after the exponent letter as "+", glibc stops before the letter.
inline std::string glibcForm(const std::string& text) {
    std::string g = text;
    for (size_t i = 0; i + 1 < g.size(); ++i)
        if ((g[i] == 'e' || g[i] == 'E') && g[i + 1] == ' ') g[i + 1] = '+';
    return g;
}

// Bit for bit as glibc, except that a text without a non-zero digit reads as
// +0 (glibc keeps the sign of "-0").
inline void checkDecimalText(const std::string& text, const Report& report) {
    const std::string g = glibcForm(text);
    auto same = [](auto got, auto want, size_t bytes) {
        return std::memcmp(&got, &want, bytes) == 0 || (want == 0 && got == 0 && !std::signbit(got));
    };
    const double d = ubxc::strtod(text.c_str()), wantD = std::strtod(g.c_str(), nullptr);
    if (!same(d, wantD, sizeof d)) report("strtod", text, hexBits(d, false), hexBits(wantD, false));
    const float f = ubxc::strtof(text.c_str()), wantF = std::strtof(g.c_str(), nullptr);
    if (!same(f, wantF, sizeof f)) report("strtof", text, hexBits(f, false), hexBits(wantF, false));
    const long double l = ubxc::strtold(text.c_str()), wantL = std::strtold(g.c_str(), nullptr);
    if (!same(l, wantL, 10)) report("strtold", text, hexBits(l, true), hexBits(wantL, true));
}

// ---- significant digits of a double --------------------------------------------

// glibc's n significant digits of |v| and the exponent e with |v| = 0.digits x 10^e.
inline void glibcDigits(double v, int n, std::string& digits, int& exponent) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*e", n - 1, std::fabs(v));
    const std::string s(b);
    const size_t e = s.find('e');
    digits.clear();
    for (size_t i = 0; i < e; ++i)
        if (s[i] != '.') digits += s[i];
    exponent = std::atoi(s.c_str() + e + 1) + 1;
}

// ecvt_r's digits at every count from 1 to 17 into a buffer of 32, and
// dtoa's text, read back, is glibc's rounding of v to the digits it holds,
// at every buffer size that takes a text.
inline void checkSignificantDigits(double v, int n, size_t dtoaSize, const Report& report) {
    if (!std::isfinite(v)) return;
    const std::string input = hexBits(v, false) + " digits " + std::to_string(n);
    std::string want;
    int wantExponent = 0;
    glibcDigits(v, n, want, wantExponent);
    char buffer[32];
    int exponent = 0, sign = 0;
    const char* got = ubxc::ecvt_r(v, n, &exponent, &sign, buffer, sizeof buffer);
    if (got == nullptr) {
        report("ecvt_r: no digits", input, "", want);
        return;
    }
    if (v == 0) {
        if (std::string(got) != "0" || exponent != 0) report("ecvt_r of zero", input, got, "0");
    } else if (std::string(got) != want || exponent != wantExponent) {
        report("ecvt_r", input, std::string(got) + " e" + std::to_string(exponent),
               want + " e" + std::to_string(wantExponent));
    }
    if (sign != (std::signbit(v) ? 1 : 0)) report("ecvt_r: sign", input, std::to_string(sign), "");
    if (v == 0 || n < 2) return;
    std::vector<char> out(dtoaSize);
    const char* text = ubxc::dtoa(v, n, out.data(), dtoaSize);
    if (text == nullptr) return;
    const std::string s(text);
    if (s.size() >= dtoaSize) report("dtoa: text longer than the buffer", input, s, "");
    std::string mantissa;
    for (char c : s) {
        if (c == 'e') break;
        if (c >= '0' && c <= '9') mantissa += c;
    }
    const size_t firstSignificant = mantissa.find_first_not_of('0');
    if (firstSignificant == std::string::npos) return;
    const int held = static_cast<int>(mantissa.size() - firstSignificant);
    if (held > n) report("dtoa: more digits than asked", input, s, "");
    char rounded[64];
    std::snprintf(rounded, sizeof rounded, "%.*e", held - 1, v);
    if (std::strtod(s.c_str(), nullptr) != std::strtod(rounded, nullptr)) report("dtoa", input, s, rounded);
}

// ---- integers to text ------------------------------------------------------------

// write_integer in decimal, octal, hexadecimal and upper-case hexadecimal
// (base 0 to 3) against snprintf: the plain text, padded with zeros to a
// width, or its last width digits.
template <typename T>
void checkWriteInteger(T value, int width, int base, const Report& report) {
    using U = std::make_unsigned_t<T>;
    using ubxc::impl::FmtFlags;
    const FmtFlags flags[] = {ubxc::impl::FmtFlags_dec, ubxc::impl::FmtFlags_oct, ubxc::impl::FmtFlags_hex,
                              static_cast<FmtFlags>(ubxc::impl::FmtFlags_hex | ubxc::impl::FmtFlags_uppercase)};
    char want[80];
    if (base == 0 && std::is_signed_v<T>) std::snprintf(want, sizeof want, "%lld", static_cast<long long>(value));
    else if (base == 0) std::snprintf(want, sizeof want, "%llu", static_cast<unsigned long long>(value));
    else std::snprintf(want, sizeof want, base == 1 ? "%llo" : base == 2 ? "%llx" : "%llX",
                       static_cast<unsigned long long>(static_cast<U>(value)));
    const std::string text(want);
    const int n = static_cast<int>(text.size());
    const std::string input = text + " width " + std::to_string(width);
    std::vector<char> out(width > 0 ? static_cast<size_t>(width) : text.size() + 1, '#');
    const unsigned count = ubxc::impl::write_integer(value, out.data(), flags[base], width);
    const std::string got(out.data(), out.size());
    if (width == 0) {
        if (count != static_cast<unsigned>(n + 1) || std::string(out.data()) != text) report("write_integer", input, got, text);
    } else if (width >= n) {
        const std::string padded = std::string(static_cast<size_t>(width - n), '0') + text;
        if (count != static_cast<unsigned>(width) || got != padded) report("write_integer: padded", input, got, padded);
    } else {
        const std::string cut = text.substr(static_cast<size_t>(n - width));
        if (count != static_cast<unsigned>(n) || got != cut) report("write_integer: cut", input, got, cut);
    }
}

// iToA in radix 2 to 36 into length bytes. The text: in radix 10 the
// decimal value with its sign (glibc's), in radix 8 and 16 the digits of the
// unsigned bit pattern in lower case (glibc's), in every other radix those
// digits in upper case (read back with glibc's strtoull); zeros in front up
// to a width. A text that fits (with its terminator when there is no width)
// is written and the buffer returned; one that does not gives null; nothing
// is written past length.
template <typename T>
void checkRadix(T value, int radix, unsigned width, unsigned length, const Report& report) {
    using U = std::make_unsigned_t<T>;
    const unsigned long long bits = static_cast<unsigned long long>(static_cast<U>(value));
    char b[80];
    std::string text;
    if (radix == 10 && std::is_signed_v<T>) std::snprintf(b, sizeof b, "%lld", static_cast<long long>(value)), text = b;
    else if (radix == 10) std::snprintf(b, sizeof b, "%llu", bits), text = b;
    else if (radix == 8) std::snprintf(b, sizeof b, "%llo", bits), text = b;
    else if (radix == 16) std::snprintf(b, sizeof b, "%llx", bits), text = b;
    else
        for (unsigned long long u = bits; text.empty() || u != 0; u /= static_cast<unsigned>(radix))
            text.insert(text.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[u % static_cast<unsigned>(radix)]);
    const unsigned n = static_cast<unsigned>(text.size());
    const std::string input = std::to_string(bits) + " radix " + std::to_string(radix) + " width " +
                              std::to_string(width) + " length " + std::to_string(length);
    std::vector<char> out(length + 8, '#');
    const char* got = ubxc::impl::iToA(value, out.data(), length, radix, width);
    for (size_t i = length; i < out.size(); ++i)
        if (out[i] != '#') {
            report("iToA wrote past its length", input, std::string(out.data(), out.size()), "");
            break;
        }
    const bool fits = width == 0 ? n + 1 <= length : n <= width && width <= length;
    if (!fits) {
        if (got != nullptr) report("iToA: a text that does not fit", input, std::string(out.data(), length), "null");
        return;
    }
    const std::string want = (width > n ? std::string(width - n, '0') : "") + text;
    const std::string written = width == 0 ? std::string(out.data(), strnlen(out.data(), length)) : std::string(out.data(), width);
    if (got == nullptr || written != want) report("iToA", input, got == nullptr ? "null" : written, want);
    if (radix != 10 && radix != 8 && radix != 16) {
        char* end = nullptr;
        if (std::strtoull(text.c_str(), &end, radix) != bits || *end != 0) report("the model's digits", input, text, "");
    }
}

// ---- unsigned numbers from text ---------------------------------------------------

// strtoint of T in base 0 or 2 to 36 against glibc's strtoull: value and end,
// and at an overflow of T the largest T with the end on the digit that
// overflowed. A "0x" without a digit, an upper-case "0X" and text without
// any digit follow the reader's own documented rules.
template <typename T>
void checkUnsignedText(const std::string& text, int base, const Report& report) {
    const char* end = nullptr;
    const T got = ubxc::strtoint<T>(text.c_str(), &end, base);
    char* wantEnd = nullptr;
    errno = 0;
    const unsigned long long want = std::strtoull(text.c_str(), &wantEnd, base);
    const bool overflow = errno == ERANGE || want > std::numeric_limits<T>::max();
    const std::string input = text + " base " + std::to_string(base) + " into " + std::to_string(sizeof(T) * 8) + " bits";
    const std::string gotText = std::to_string(got) + " end " + std::to_string(end - text.c_str());
    const std::string wantText = std::to_string(want) + " end " + std::to_string(wantEnd - text.c_str());
    const size_t x = text.find("0x");
    if (x != std::string::npos && wantEnd == text.c_str() + x + 1) return;  // "0x" with no digit: see the reader's rule
    if (text.find("0X") != std::string::npos) return;                      // only "0x" makes a prefix
    if (text.find('-') != std::string::npos && text.find_first_not_of(" \t\n\r+") == text.find('-')) {
        if (got != 0 || end != text.c_str() + text.find('-')) report("strtoint: a minus sign", input, gotText, "0 at the sign");
        return;
    }
    if (wantEnd == text.c_str()) {
        const std::string skipped(text.c_str(), end);
        if (got != 0 || skipped.find_first_not_of(" \t\n\r+0x") != std::string::npos)
            report("strtoint: no digit", input, gotText, wantText);
        return;
    }
    if (!overflow) {
        if (got != want || end != wantEnd) report("strtoint", input, gotText, wantText);
        return;
    }
    // The text before the end must still fit, the text up to the end's digit not.
    const std::string before(text.c_str(), end);
    errno = 0;
    const unsigned long long head = std::strtoull(before.c_str(), nullptr, base);
    if (got != std::numeric_limits<T>::max() || errno != 0 || head > std::numeric_limits<T>::max() || end >= wantEnd)
        report("strtoint: overflow", input, gotText, wantText);
}

// ---- dates and times of day --------------------------------------------------------

struct Layout {
    ubxc::time_formats format;
    const char* strftime;
};
inline const Layout kLayouts[] = {{ubxc::ISO, "%Y-%m-%d"}, {ubxc::JIS, "%Y-%m-%d"}, {ubxc::USA, "%m/%d/%Y"},
                                  {ubxc::EUR, "%d.%m.%Y"}, {ubxc::QUIB, "%Y%m%d"},   {ubxc::WEUR, "%d.%m.%Y"}};
inline constexpr int kLayoutCount = 6;

// date2string against strftime of gmtime at buffer lengths around the
// text, and the text read back by time_date where it has a year from 1970.
inline void checkDate(uint32_t days, int layoutIndex, const Report& report) {
    const Layout& layout = kLayouts[layoutIndex];
    const std::time_t seconds = static_cast<std::time_t>(days) * 86400;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char date[32];
    std::strftime(date, sizeof date, layout.strftime, &tm);
    static const char* const weekDays[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    const std::string text = (layout.format == ubxc::WEUR ? std::string(weekDays[tm.tm_wday]) : "") + date;
    const int n = static_cast<int>(text.size());
    const std::string input = std::to_string(days) + " as " + std::to_string(layout.format);
    for (const int length : {n + 1, n, n - 1, n + 2, 1, 0}) {
        std::vector<char> out(static_cast<size_t>(length) + 4, '#');
        const char* end = ubxc::impl::date2string(days, out.data(), length, layout.format);
        if (out[static_cast<size_t>(length)] != '#') report("date2string wrote past its length", input, out.data(), text);
        if (length <= n) {
            if (end != nullptr) report("date2string: a text in too small a buffer", input, out.data(), "null");
        } else if (end != out.data() + n || std::string(out.data()) != text) {
            report("date2string", input, end != nullptr ? out.data() : "(null)", text);
        }
    }
    if (layout.format != ubxc::WEUR && days <= ubxc::impl::kMaxDayNumber && tm.tm_year + 1900 <= 9999) {
        try {
            const ubxc::time_date back(text.c_str());
            if (back.sc_ != days) report("time_date read back", text, std::to_string(back.sc_), std::to_string(days));
        } catch (...) {
            report("time_date read back: an exception", text, "", std::to_string(days));
        }
    }
}

// time2string of seconds under every layout against snprintf, at lengths
// around the text.
inline void checkTimeOfDay(long seconds, const Report& report) {
    for (const Layout& layout : kLayouts) {
        const char* separator = layout.format == ubxc::ISO ? ":" : layout.format == ubxc::QUIB ? "" : ".";
        const long hours = seconds / 3600;
        char want[64];
        std::snprintf(want, sizeof want, "%02ld%s%02ld%s%02ld%s", hours, separator, seconds % 3600 / 60, separator,
                      seconds % 60, layout.format == ubxc::WEUR ? "h" : "");
        const std::string text(want);
        const int n = static_cast<int>(text.size());
        const std::string input = std::to_string(seconds) + " as " + std::to_string(layout.format);
        for (const int length : {n + 1, n, n - 1, 2, 1, 0, 64}) {
            std::vector<char> out(static_cast<size_t>(length) + 4, '#');
            const char* end = ubxc::impl::time2string(seconds, out.data(), length, layout.format);
            if (out[static_cast<size_t>(length)] != '#') report("time2string wrote past its length", input, "", text);
            if (length <= n) {
                if (end != nullptr) report("time2string: a text in too small a buffer", input, out.data(), "null");
            } else if (end != out.data() + n || std::string(out.data()) != text) {
                report("time2string", input, end != nullptr ? out.data() : "(null)", text);
            }
        }
    }
}

} // namespace numbertext
