// Differential fuzzer of the foundation library's number and date texts
// against glibc. The first input byte picks the engine, the rest makes its
// case:
//   0 decimal text read as double and float (ubxc::strtod, strtof) against
//     strtod and strtof, bit for bit, on texts of the documented grammar;
//   1 the significant digits of a double (ecvt_r) and the readable number
//     (dtoa) against the digits of "%.*e", at buffer sizes around the text;
//   2 integers written in decimal, octal and hexadecimal, plain, padded and
//     cut to a width (write_integer), against snprintf;
//   3 unsigned numbers read from text (strtoint) against strtoull: value and
//     end, and at an overflow the digit that overflowed;
//   4 day numbers written as dates in the ISO, USA, EUR and compact layouts
//     (date2string) against strftime of gmtime, at buffer lengths around the
//     text, and read back (time_date); seconds written as times of day
//     (time2string) against snprintf.
// A difference aborts.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/FuzzInput.hpp"
#include "ubx/ext/itoa.hpp"
#include "ubx/ext/time.hpp"
#include "ubx/impl/dtoa.hpp"
#include "ubx/impl/strtod.hpp"

namespace {

using keldor::fuzz::check;
using keldor::fuzz::Input;

std::string digits(Input& in, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + in.byte() % 10);
    return s;
}

std::string bits(double d) {
    char b[64];
    std::snprintf(b, sizeof b, "%a", d);
    return b;
}

// Optional sign, digits with at most one point, an optional exponent.
void decimalText(Input& in) {
    std::string text;
    const std::uint8_t shape = in.byte();
    if (shape & 1) text += shape & 2 ? '-' : '+';
    // Long runs of digits and leading zeros reach the rounding cases.
    text += std::string(in.byte() % 4 == 0 ? in.byte() % 30 : 0, '0');
    text += digits(in, in.byte() % 45);
    if (shape & 4) text += '.' + digits(in, in.byte() % 45);
    if (shape & 8) {
        text += shape & 16 ? 'E' : 'e';
        if (shape & 32) text += shape & 64 ? '-' : '+';
        const int exponent = (in.byte() << 8 | in.byte()) % (shape & 128 ? 400 : 30000);
        text += std::to_string(exponent);
    }
    const double want = std::strtod(text.c_str(), nullptr);
    const double got = ubxc::strtod(text.c_str());
    check(std::memcmp(&want, &got, sizeof want) == 0 || (want == 0 && got == 0 && !std::signbit(got)),
          "strtod", text, bits(got), bits(want));
    const float wantF = std::strtof(text.c_str(), nullptr);
    const float gotF = ubxc::strtof(text.c_str());
    check(std::memcmp(&wantF, &gotF, sizeof wantF) == 0 || (wantF == 0 && gotF == 0 && !std::signbit(gotF)),
          "strtof", text, bits(gotF), bits(wantF));
}

// glibc's n significant digits of |v| and the decimal exponent e with
// |v| = 0.digits x 10^e.
void glibcDigits(double v, int n, std::string& digitsOut, int& exponent) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*e", n - 1, std::fabs(v));
    std::string s(b);
    const std::size_t e = s.find('e');
    digitsOut.clear();
    for (std::size_t i = 0; i < e; ++i)
        if (s[i] != '.') digitsOut += s[i];
    exponent = std::atoi(s.c_str() + e + 1) + 1;
}

void significantDigits(Input& in) {
    double v;
    const std::uint64_t raw = in.u64();
    std::memcpy(&v, &raw, sizeof v);
    if (!std::isfinite(v)) return;
    const int n = 1 + in.byte() % 17;
    const std::string input = bits(v) + " digits " + std::to_string(n);
    std::string want;
    int wantExponent = 0;
    glibcDigits(v, n, want, wantExponent);
    char buffer[32];
    int exponent = 0, sign = 0;
    const char* got = ubxc::ecvt_r(v, n, &exponent, &sign, buffer, sizeof buffer);
    check(got != nullptr, "ecvt_r: no digits", input, "", want);
    if (v == 0) {
        check(std::string(got) == "0" && exponent == 0, "ecvt_r of zero", input, got, "0");
    } else {
        check(std::string(got) == want && exponent == wantExponent, "ecvt_r", input,
              std::string(got) + " e" + std::to_string(exponent), want + " e" + std::to_string(wantExponent));
    }
    check(sign == (std::signbit(v) ? 1 : 0), "ecvt_r: sign", input, std::to_string(sign), "");

    // dtoa: the text read back is glibc's rounding of v to the significant
    // digits the text holds, at every buffer size that takes a text.
    if (v == 0 || n < 2) return;
    const std::size_t size = 2 + in.byte() % 30;
    std::vector<char> out(size);
    const char* text = ubxc::dtoa(v, n, out.data(), size);
    if (text == nullptr) return;
    const std::string s(text);
    check(s.size() < size, "dtoa: text longer than the buffer", input, s, "");
    std::string mantissa;
    for (char c : s) {
        if (c == 'e') break;
        if (c >= '0' && c <= '9') mantissa += c;
    }
    const std::size_t firstSignificant = mantissa.find_first_not_of('0');
    if (firstSignificant == std::string::npos) return;
    const int held = static_cast<int>(mantissa.size() - firstSignificant);
    check(held <= n, "dtoa: more digits than asked", input, s, "");
    char rounded[64];
    std::snprintf(rounded, sizeof rounded, "%.*e", held - 1, v);
    check(std::strtod(s.c_str(), nullptr) == std::strtod(rounded, nullptr), "dtoa", input, s, rounded);
}

template <typename T>
void integer(T value, int width, Input& in, const char* spec, const char* octal, const char* hex) {
    struct Base {
        ubxc::impl::FmtFlags flags;
        const char* format;
    };
    using U = std::make_unsigned_t<T>;
    const Base bases[] = {{ubxc::impl::FmtFlags_dec, spec},
                          {ubxc::impl::FmtFlags_oct, octal},
                          {ubxc::impl::FmtFlags_hex, hex},
                          {static_cast<ubxc::impl::FmtFlags>(ubxc::impl::FmtFlags_hex | ubxc::impl::FmtFlags_uppercase),
                           nullptr}};
    const Base& base = bases[in.byte() % 4];
    char want[80];
    if (base.format == spec) {
        std::snprintf(want, sizeof want, spec, value);
    } else if (base.format != nullptr) {
        std::snprintf(want, sizeof want, base.format, static_cast<unsigned long long>(static_cast<U>(value)));
    } else {
        std::snprintf(want, sizeof want, "%llX", static_cast<unsigned long long>(static_cast<U>(value)));
    }
    const std::string text(want);
    const int n = static_cast<int>(text.size());
    const std::string input = text + " width " + std::to_string(width);
    std::vector<char> out(width > 0 ? static_cast<std::size_t>(width) : text.size() + 1, '#');
    const unsigned count = ubxc::impl::write_integer(value, out.data(), base.flags, width);
    if (width == 0) {
        check(count == static_cast<unsigned>(n + 1) && std::string(out.data()) == text, "write_integer", input,
              out.data(), text);
    } else if (width >= n) {
        const std::string padded = std::string(static_cast<std::size_t>(width - n), '0') + text;
        check(count == static_cast<unsigned>(width) && std::string(out.data(), out.size()) == padded,
              "write_integer: padded", input, std::string(out.data(), out.size()), padded);
    } else {
        const std::string cut = text.substr(static_cast<std::size_t>(n - width));
        check(count == static_cast<unsigned>(n) && std::string(out.data(), out.size()) == cut, "write_integer: cut",
              input, std::string(out.data(), out.size()), cut);
    }
}

void integers(Input& in) {
    const std::uint64_t raw = in.u64();
    const int width = in.byte() % 3 == 0 ? 0 : in.byte() % 26;
    switch (in.byte() % 4) {
    case 0: integer(static_cast<long long>(raw), width, in, "%lld", "%llo", "%llx"); break;
    case 1: integer(static_cast<unsigned long long>(raw), width, in, "%llu", "%llo", "%llx"); break;
    case 2: integer(static_cast<int>(raw), width, in, "%d", "%llo", "%llx"); break;
    default: integer(static_cast<short>(raw), width, in, "%hd", "%llo", "%llx"); break;
    }
}

// Blanks, an optional '+', an optional "0x" and digits of the base with
// other characters mixed in, as strtoint and strtoull both read them.
void unsignedText(Input& in) {
    static const int bases[] = {0, 2, 8, 10, 16, 36, 3, 7};
    const int base = bases[in.byte() % 8];
    std::string text(in.byte() % 3, " \t\n\r"[in.byte() % 4]);
    if (in.byte() % 3 == 0) text += '+';
    if ((base == 0 || base == 16) && in.byte() % 2) text += "0x";
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCXYZ";
    const std::size_t length = in.byte() % 40;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[in.byte() % (sizeof alphabet - 1)];
    const char* end = nullptr;
    const unsigned long long got = ubxc::strtoint<unsigned long long>(text.c_str(), &end, base);
    char* wantEnd = nullptr;
    errno = 0;
    const unsigned long long want = std::strtoull(text.c_str(), &wantEnd, base);
    const bool overflow = errno == ERANGE;
    const std::string gotText = std::to_string(got) + " end " + std::to_string(end - text.c_str());
    const std::string wantText = std::to_string(want) + " end " + std::to_string(wantEnd - text.c_str());
    // glibc reads "0x" without a hexadecimal digit as the number 0 ending at
    // the "x"; the documented reader has taken the prefix and found no digit.
    const std::size_t x = text.find("0x");
    if (x != std::string::npos && wantEnd == text.c_str() + x + 1) return;
    // Only the lower-case "x" makes a prefix.
    if (text.find("0X") != std::string::npos) return;
    // Without a digit glibc reports no conversion; the documented reader's
    // end lies after what it skipped (blanks, "+", a base prefix).
    if (wantEnd == text.c_str()) {
        const std::string skipped(text.c_str(), end);
        check(got == 0 && skipped.find_first_not_of(" \t\n\r+0x") == std::string::npos, "strtoint: no digit", text,
              gotText, wantText);
        return;
    }
    if (!overflow) {
        check(got == want && end == wantEnd, "strtoint", text, gotText, wantText);
        return;
    }
    // At an overflow: the largest value, and the end on the digit that
    // overflowed (the text before it still fits).
    check(got == ULLONG_MAX, "strtoint: overflow value", text, gotText, wantText);
    const std::string before(text.c_str(), end);
    errno = 0;
    std::strtoull(before.c_str(), nullptr, base);
    check(errno == 0 && end < wantEnd, "strtoint: overflow end", text, gotText, wantText);
}

void dates(Input& in) {
    const std::uint32_t days = static_cast<std::uint32_t>(in.u64() % ubxc::impl::kMaxDayNumber);
    const std::time_t seconds = static_cast<std::time_t>(days) * 86400;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    struct Layout {
        ubxc::time_formats format;
        const char* strftime;
    };
    static const Layout layouts[] = {{ubxc::ISO, "%Y-%m-%d"}, {ubxc::JIS, "%Y-%m-%d"}, {ubxc::USA, "%m/%d/%Y"},
                                     {ubxc::EUR, "%d.%m.%Y"}, {ubxc::QUIB, "%Y%m%d"}};
    const Layout& layout = layouts[in.byte() % 5];
    char want[32];
    std::strftime(want, sizeof want, layout.strftime, &tm);
    const std::string text(want);
    const int n = static_cast<int>(text.size());
    const std::string input = std::to_string(days) + " as " + layout.strftime;
    for (const int length : {n + 1, n, n - 1, n + 2, 1}) {
        std::vector<char> out(static_cast<std::size_t>(length));
        const char* end = ubxc::impl::date2string(days, out.data(), length, layout.format);
        if (length <= n) {
            check(end == nullptr, "date2string: text in too small a buffer", input, "", text);
        } else {
            check(end == out.data() + n && std::string(out.data()) == text, "date2string", input,
                  end != nullptr ? out.data() : "(null)", text);
        }
    }
    if (tm.tm_year + 1900 >= 1970 && tm.tm_year + 1900 <= 9999) {
        const ubxc::time_date back(text.c_str());
        check(back.sc_ == days, "time_date read back", text, std::to_string(back.sc_), std::to_string(days));
    }

    const long daySeconds = static_cast<long>(in.u64() % 400000);
    char clock[48];
    std::snprintf(clock, sizeof clock, "%02ld:%02ld:%02ld", daySeconds / 3600, daySeconds % 3600 / 60,
                  daySeconds % 60);
    char out[48];
    const char* end = ubxc::impl::time2string(daySeconds, out, sizeof out, ubxc::ISO);
    check(end != nullptr && std::string(out) == clock, "time2string", std::to_string(daySeconds),
          end != nullptr ? out : "(null)", clock);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    switch (in.byte() % 5) {
    case 0: decimalText(in); break;
    case 1: significantDigits(in); break;
    case 2: integers(in); break;
    case 3: unsignedText(in); break;
    default: dates(in); break;
    }
    return 0;
}
