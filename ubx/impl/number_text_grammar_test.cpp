// The foundation's number and date texts over their grammars, digit counts
// and exponents at and past every limit, against glibc (number_text_checks.hpp):
// decimal texts read as float, double and long double (signs, leading
// zeros, the digits of the limits and of the halfway points between
// neighbouring values, cut short and carried past the 800 digits the readers
// keep, points anywhere, exponents up to and past the clamps and the range
// of long); the digits of a double of every binary exponent; integers in
// every radix, width and buffer length; unsigned numbers at the overflow of
// every width in every base; dates of every boundary day of every year in
// every layout, and times of day.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/SweepPlan.hpp"
#include "tests/support/CLocale.hpp"
#include "ubx/impl/number_text_checks.hpp"

using namespace numbertext;

namespace {

// Runs a slice of a list of cases and reports the first differences.
template <class Case, class Check>
void sweep(const char* name, const std::vector<Case>& cases, size_t sliceSize, Check check) {
    // glibc and libstdc++ are the oracle as in the C locale; the engines
    // under test ignore the locale (the test command may set a hostile one).
    const keldor::test::CLocaleScope cLocale;
    const keldor::test::SweepPlan plan(name);
    size_t failures = 0, run = 0;
    plan.visit(cases.size(), sliceSize, [&](size_t index) {
        if (failures >= 20) return;  // enough to go on
        ++run;
        check(cases[index], [&](const std::string& what, const std::string& input, const std::string& got,
                                const std::string& wanted) {
            ADD_FAILURE() << name << " case " << index << ": " << what << "\n  input:  [" << input
                          << "]\n  got:    [" << got << "]\n  wanted: [" << wanted << "]";
            ++failures;
        });
    });
    std::fprintf(stderr, "%s: %zu of %zu cases\n", name, run, cases.size());
}

// ---- decimal texts ------------------------------------------------------------------

// The exact decimal digits of a long double, without point, trailing zeros
// dropped, and its decimal exponent (value = 0.digits x 10^exponent).
void exactDigits(long double v, std::string& digits, int& exponent) {
    std::vector<char> b(13000);
    std::snprintf(b.data(), b.size(), "%.12000Le", v);
    const std::string s(b.data());
    const size_t e = s.find('e');
    digits.clear();
    for (size_t i = 0; i < e; ++i)
        if (s[i] != '.') digits += s[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    exponent = std::atoi(s.c_str() + e + 1) + 1;
}

// The significands of the texts: the limits of float, double and long
// double and the halfway points between them and their neighbours, exact,
// cut to 17 to 40 digits and carried one digit past everything kept.
std::vector<std::pair<std::string, int>> significands() {
    std::vector<std::pair<std::string, int>> out;
    auto add = [&](long double v) {
        std::string d;
        int e = 0;
        exactDigits(v, d, e);
        out.push_back({d, e});
        for (size_t cut : {17u, 18u, 19u, 20u, 21u, 40u})
            if (d.size() > cut) out.push_back({d.substr(0, cut), e});
        out.push_back({d + std::string(12000 - std::min<size_t>(d.size(), 11990), '0') + "1", e});
    };
    const double doubles[] = {DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 1.0, 0.1, 1e23, 9007199254740992.0, 2.2250738585072009e-308,
                              4.9406564584124654e-324 * 3, 1.7976931348623155e308, 5e-324 * 1024};
    for (double d : doubles) {
        add(d);
        const double next = std::nextafter(d, INFINITY);
        if (std::isfinite(next)) add((static_cast<long double>(d) + next) / 2);  // exact in 64 bits
        add((static_cast<long double>(d) + std::nextafter(d, 0.0)) / 2);
    }
    const float floats[] = {FLT_MAX, FLT_MIN, FLT_TRUE_MIN, 1.0f, 0.1f, 16777216.0f};
    for (float f : floats) {
        add(f);
        const float next = std::nextafter(f, INFINITY);
        if (std::isfinite(next)) add((static_cast<double>(f) + next) / 2);
    }
    for (long double l : {LDBL_MAX, LDBL_MIN, LDBL_TRUE_MIN, 1.0L / 3}) add(l);
    out.push_back({"1", 1});
    out.push_back({"5", 0});
    out.push_back({std::string(800, '9'), 0});
    return out;
}

// A text: a significand with a sign, leading zeros, its point after k
// digits (-1: no point; 0: before them) and an exponent in one of five
// written forms; or (significand -1) one of the fixed texts.
struct DecimalCase {
    int significand;
    int sign, zeros, point, form;
    std::string text;  // the fixed texts
};

std::string decimalText(const DecimalCase& c, const std::vector<std::pair<std::string, int>>& sig) {
    if (c.significand < 0) return c.text;
    static const char* const signs[] = {"", "-", "+"};
    static const char* const exponentForms[] = {"e", "E+", "e-", "e ", "E"};
    const auto& [digits, exponent] = sig[static_cast<size_t>(c.significand)];
    std::string body = digits;
    long e = exponent;
    const int k = c.point == 3 ? static_cast<int>(std::min<size_t>(digits.size(), 20)) : c.point - 1;
    if (k >= 0) {
        body.insert(static_cast<size_t>(k), ".");
        e -= k;
    }
    const std::string t = signs[c.sign] + std::string(c.zeros, '0') + body;
    if (e == 0 && c.form == 4) return t;  // no exponent at all
    if ((c.form == 2) != (e < 0) && e != 0) return t + "e" + std::to_string(e);  // the form cannot carry the sign
    return t + exponentForms[c.form] + std::to_string(e < 0 ? -e : e);
}

// Every significand in every form; then leads with exponents up to and past
// every clamp, written with every sign and followed by every tail; then odd
// texts without a number.
std::vector<DecimalCase> decimalCases(size_t significandCount) {
    std::vector<DecimalCase> cases;
    for (int sig = 0; sig < static_cast<int>(significandCount); ++sig)
        for (int sign = 0; sign < 3; ++sign)
            for (int zeros : {0, 1, 25, 400})
                for (int point = 0; point < 4; ++point)
                    for (int form = 0; form < 5; ++form) cases.push_back(DecimalCase{sig, sign, zeros, point, form, {}});
    const char* const huge[] = {"0", "1", "22", "23", "38", "39", "45", "46", "307", "308", "309", "323", "324", "325",
                                "4931", "4932", "4933", "4950", "4951", "4952", "99999", "100000", "100001",
                                "999999999999999", "1000000000000000", "2147483647", "2147483648",
                                "9223372036854775807", "9223372036854775808", "99999999999999999999999999"};
    for (const char* lead : {"1", "0.000000001", "123456789012345678901234567890", "-0.5", ".1", "0"})
        for (const char* e : huge)
            for (const char* sign : {"", "+", "-", " "})
                for (const char* tail : {"", "x", "e5", ".5"})
                    cases.push_back(DecimalCase{-1, 0, 0, 0, 0, std::string(lead) + "e" + sign + e + tail});
    for (const char* odd : {"", "-", "+", ".", "e5", "-e5", ".e1", "1e", "1e+", "1e-", "1.e", "0e999999999", "1..5",
                            "--1", "1 e5"})
        cases.push_back(DecimalCase{-1, 0, 0, 0, 0, odd});
    return cases;
}

TEST(NumberTextGrammar, DecimalTextAsGlibcReadsIt) {
    const std::vector<std::pair<std::string, int>> sig = significands();
    const std::vector<DecimalCase> cases = decimalCases(sig.size());
    sweep("decimal_text_grammar", cases, 5000,
          [&](const DecimalCase& c, const Report& r) { checkDecimalText(decimalText(c, sig), r); });
}

// ---- significant digits ---------------------------------------------------------------

struct Digits {
    double value;
    int count;
    size_t dtoaSize;
};

// A double of every binary exponent (subnormals included) with significands
// at both ends, its middle and the two that carry; every digit count; a
// buffer for dtoa drawn from the case's number.
std::vector<Digits> digitCases() {
    std::vector<Digits> cases;
    const double significandsOf[] = {1.0, 1.5, 2.0 - DBL_EPSILON, 1.0 + DBL_EPSILON, 1.1, 1.9999999999999};
    size_t draw = 0;
    for (int e = -1074; e <= 1023; ++e) {
        for (double s : significandsOf) {
            const double v = std::ldexp(s, e);
            if (v == 0 || !std::isfinite(v)) continue;
            for (int n = 1; n <= 17; ++n) {
                cases.push_back(Digits{(draw & 1) ? -v : v, n, 2 + (draw * 7) % 30});
                ++draw;
            }
        }
    }
    for (int n = 1; n <= 17; ++n) cases.push_back(Digits{0.0, n, 20});
    return cases;
}

TEST(NumberTextGrammar, DigitsOfEveryExponentAsGlibcs) {
    const std::vector<Digits> cases = digitCases();
    sweep("significant_digits_grammar", cases, 5000,
          [](const Digits& d, const Report& r) { checkSignificantDigits(d.value, d.count, d.dtoaSize, r); });
}

// ---- integers to text -------------------------------------------------------------------

struct Radix {
    int type;  // 0 int, 1 unsigned, 2 long long, 3 unsigned long long
    long long value;
    int radix;
    unsigned width, length;
};

// Each type's ends and, in every radix, the powers of the radix and the
// values one below them; widths and lengths at the text's length and past it.
std::vector<Radix> radixCases() {
    std::vector<Radix> cases;
    for (int radix = 2; radix <= 36; ++radix) {
        std::vector<long long> values = {0, 1, -1, INT_MAX, INT_MIN, LLONG_MAX, LLONG_MIN, static_cast<long long>(UINT_MAX)};
        unsigned long long power = 1;
        while (power <= ULLONG_MAX / static_cast<unsigned>(radix)) {
            power *= static_cast<unsigned>(radix);
            values.push_back(static_cast<long long>(power));
            values.push_back(static_cast<long long>(power - 1));
        }
        for (int type = 0; type < 4; ++type) {
            for (long long v : values) {
                for (unsigned width : {0u, 1u, 2u, 8u, 20u, 32u, 64u, 65u, 70u}) {
                    for (unsigned length : {0u, 1u, 2u, 8u, 9u, 20u, 21u, 22u, 23u, 64u, 65u, 66u, 72u})
                        cases.push_back(Radix{type, v, radix, width, length});
                }
            }
        }
    }
    return cases;
}

TEST(NumberTextGrammar, IntegersInEveryRadixWidthAndLength) {
    const std::vector<Radix> cases = radixCases();
    sweep("radix_text_grammar", cases, 10000, [](const Radix& c, const Report& r) {
        switch (c.type) {
        case 0: checkRadix(static_cast<int>(c.value), c.radix, c.width, c.length, r); break;
        case 1: checkRadix(static_cast<unsigned>(c.value), c.radix, c.width, c.length, r); break;
        case 2: checkRadix(c.value, c.radix, c.width, c.length, r); break;
        default: checkRadix(static_cast<unsigned long long>(c.value), c.radix, c.width, c.length, r); break;
        }
        if (c.radix == 10 || c.radix == 8 || c.radix == 16) {
            const int base = c.radix == 10 ? 0 : c.radix == 8 ? 1 : (c.width & 1) ? 3 : 2;
            const int width = static_cast<int>(c.width % 26);
            switch (c.type) {
            case 0: checkWriteInteger(static_cast<int>(c.value), width, base, r); break;
            case 1: checkWriteInteger(static_cast<short>(c.value), width, base, r); break;
            case 2: checkWriteInteger(c.value, width, base, r); break;
            default: checkWriteInteger(static_cast<unsigned long long>(c.value), width, base, r); break;
            }
        }
    });
}

// ---- unsigned numbers from text ------------------------------------------------------------

struct UnsignedText {
    int bits;  // 8, 16, 32 or 64
    int base;
    std::string text;
};

// The digits of n in a base (0: decimal).
std::string inBase(unsigned long long n, int base) {
    if (base == 0) base = 10;
    std::string s;
    do {
        s.insert(s.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % static_cast<unsigned>(base)]);
        n /= static_cast<unsigned>(base);
    } while (n != 0);
    return s;
}

// In every base, for every width: the largest value, one past it (as text:
// the largest value's digits with a further digit), one below it, zero, a
// run of the base's largest digit, after every lead (blanks, signs,
// prefixes) and before every tail.
std::vector<UnsignedText> unsignedTexts() {
    std::vector<UnsignedText> cases;
    const char* const leads[] = {"", " ", "\t\n\r+", "+", "-", "0x", " 0x", "0", "+0x", "00"};
    const char* const tails[] = {"", "z", "!", "9", "0x1"};
    for (int bits : {8, 16, 32, 64}) {
        const unsigned long long max = bits == 64 ? ULLONG_MAX : (1ULL << bits) - 1;
        for (int base = 0; base <= 36; ++base) {
            if (base == 1) continue;
            const int b = base == 0 ? 10 : base;
            const std::vector<std::string> numbers = {inBase(max, base), inBase(max, base) + "0", inBase(max - 1, base),
                                                      inBase(max / static_cast<unsigned>(b) + 1, base) + "0", "0", "1",
                                                      std::string(70, inBase(static_cast<unsigned>(b - 1), b)[0])};
            for (const char* lead : leads)
                for (const std::string& n : numbers)
                    for (const char* tail : tails) cases.push_back(UnsignedText{bits, base, lead + n + tail});
        }
    }
    return cases;
}

TEST(NumberTextGrammar, UnsignedTextAtTheOverflowOfEveryWidthAndBase) {
    const std::vector<UnsignedText> cases = unsignedTexts();
    sweep("unsigned_text_grammar", cases, 5000, [](const UnsignedText& c, const Report& r) {
        switch (c.bits) {
        case 8: checkUnsignedText<unsigned char>(c.text, c.base, r); break;
        case 16: checkUnsignedText<unsigned short>(c.text, c.base, r); break;
        case 32: checkUnsignedText<unsigned>(c.text, c.base, r); break;
        default: checkUnsignedText<unsigned long long>(c.text, c.base, r); break;
        }
    });
}

// ---- dates and times of day ------------------------------------------------------------------

struct DateCase {
    uint32_t days;
    int layout;
};

// The ends of the day numbers and of the four-year formula, and the last
// day of February, the first of March, the last of the year and the first of
// the next of every year from 1970 to 9999, in every layout.
std::vector<DateCase> dateCases() {
    std::vector<uint32_t> days = {0, 1, 58, 59, 60, 365, 47481, 47482, 2932895, 2932896, 2932897};
    for (int year = 1970; year <= 9999; ++year) {
        const long first = ubxc::impl::daysFromCivil(static_cast<unsigned>(year), 3, 0);  // 1 March
        days.push_back(static_cast<uint32_t>(first - 1));
        days.push_back(static_cast<uint32_t>(first));
        const long next = ubxc::impl::daysFromCivil(static_cast<unsigned>(year) + 1, 1, 0);
        if (next - 1 <= static_cast<long>(ubxc::impl::kMaxDayNumber)) days.push_back(static_cast<uint32_t>(next - 1));
    }
    std::vector<DateCase> cases;
    for (uint32_t d : days)
        for (int layout = 0; layout < kLayoutCount; ++layout) cases.push_back(DateCase{d, layout});
    return cases;
}

TEST(NumberTextGrammar, DatesOfEveryBoundaryDayInEveryLayout) {
    const std::vector<DateCase> cases = dateCases();
    sweep("date_text_grammar", cases, 5000, [](const DateCase& c, const Report& r) { checkDate(c.days, c.layout, r); });
}

TEST(NumberTextGrammar, TimesOfDayAtTheEndsOfTheirFields) {
    std::vector<long> seconds = {0, 59, 60, 3599, 3600, 86399, 86400, 359999, 360000, 3600L * 999999, INT_MAX, LONG_MAX};
    for (long h : {1L, 23L, 24L, 99L, 100L})
        for (long rest : {0L, 59L, 60L, 3599L}) seconds.push_back(h * 3600 + rest);
    sweep("time_text_grammar", seconds, 100, [](long s, const Report& r) { checkTimeOfDay(s, r); });
}

}  // namespace
