// The numeric input facet against strtol, strtoull and strtod_l in the C
// locale, and the fixtures of base detection, overflow, grouping and names.
#include "ubx/base/locale/num_get.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <random>
#include <string>

#include "ubx/base/impl/locale/facet_testing.hpp"
#include "ubx/base/locale/numpunct.hpp"

namespace {

using keldor::test::SourceBuf;
using keldor::test::TestIos;
using ubxc::ios_base;
using State = ubxc::impl::IosIostate;

// The state bits as plain integers, so that a table row can give the whole expected state and a
// mismatch prints as a number.
constexpr int kFail = 4, kEof = 2;

// Everything one read produces: the value, the state bits and the characters the facet left
// unread.
template <class T, class Char = char>
struct Read {
    T value;
    int state;
    std::basic_string<Char> rest;
};

// Runs one read through the facet found in the stream's locale. The initial value tells a result
// that was written from one left untouched, and a test that needs its own locale passes its own
// ios.
template <class T, class Char = char>
Read<T, Char> get(const std::basic_string<Char>& text, int flags, T initial = T(), TestIos* ios = nullptr) {
    TestIos local;
    TestIos& s = ios ? *ios : local;
    // The flags are overwritten in a stream passed in as well.
    s.flags_ = static_cast<ubxc::impl::IosFmtflags>(flags);
    SourceBuf<Char> buf(text);
    const auto& ng = ubxc::use_facet<ubxc::num_get<Char>>(s.getloc());
    State err = ios_base::goodbit;
    T v = initial;
    // A default-constructed iterator is the end-of-stream mark.
    const ubxc::istreambuf_iterator<Char> in(&buf), end;
    ng.get(in, end, s, err, v);
    return {v, static_cast<int>(err), buf.rest()};
}

// Naming both template arguments selects the string overload above; this one takes only one, so
// the call cannot come back here.
template <class T>
Read<T> get(const char* text, int flags = 0x1000 | 0x2, T initial = T()) {
    return get<T, char>(std::string(text), flags, initial);
}

// Without a base flag the prefix decides: 0x1F is 31, 017 is 15, and 09 reads as octal 0 and
// leaves the 9. Two base flags at once behave like none, so 0x1F still gives 31. Leading space is
// not skipped here and fails the read.
TEST(NumGet, BaseDetectionAndPrefixes) {
    struct Case {
        const char* text;
        int base;
        long value;
        int state;
        const char* rest;
    } cases[] = {
        {"", 0, 99, kFail | kEof, ""},   {"-", 0, 99, kFail | kEof, ""}, {"0", 0, 0, kEof, ""},
        {"0x1F", 0, 31, kEof, ""},       {"0x", 0, 99, kFail | kEof, ""}, {"017", 0, 15, kEof, ""},
        {"09", 0, 0, 0, "9"},            {"0x1F", 0x2, 0, 0, "x1F"},      {"1F", 0x8, 31, kEof, ""},
        {"0X1f", 0x8, 31, kEof, ""},     {"0", 0x8, 0, kEof, ""},         {"0g", 0x8, 0, 0, "g"},
        {"17", 0x40, 15, kEof, ""},      {"08", 0x40, 0, 0, "8"},         {"+5", 0, 5, kEof, ""},
        {"-0x10", 0, -16, kEof, ""},     {"12 ", 0x2, 12, 0, " "},        {" 1", 0x2, 99, kFail, " 1"},
        {"x", 0, 99, kFail, "x"},        {"0x1F", 0x8 | 0x2, 31, kEof, ""}, {"10", 0x8 | 0x40, 10, kEof, ""},
    };
    for (const Case& c : cases) {
        // 99 is no table entry's real result, so seeing it again proves that a failed read left
        // the value alone.
        auto r = get<long>(c.text, c.base, 99L);
        EXPECT_EQ(r.value, c.value) << c.text << " base " << c.base;
        EXPECT_EQ(r.state, c.state) << c.text << " base " << c.base;
        EXPECT_EQ(r.rest, c.rest) << c.text << " base " << c.base;
    }
}

// An out-of-range number stores the nearest limit and also sets failbit, so value and state are
// both checked. A minus on an unsigned type wraps instead: -5 gives 2^64 - 5 without counting as
// overflow.
TEST(NumGet, OverflowClampsAndSetsFailbit) {
    auto ull = get<unsigned long long>("18446744073709551616");
    EXPECT_EQ(ull.value, ULLONG_MAX);
    EXPECT_EQ(ull.state, kFail | kEof);
    EXPECT_EQ(get<unsigned long long>("-5").value, 18446744073709551611ULL);
    auto us = get<unsigned short>("65536");
    EXPECT_EQ(us.value, 65535);
    EXPECT_EQ(us.state, kFail | kEof);
    EXPECT_EQ(get<unsigned short>("-1").value, 65535);
    EXPECT_EQ(get<unsigned short>("65535").state, kEof);
    auto ui = get<unsigned int>("4294967296");
    EXPECT_EQ(ui.value, UINT_MAX);
    EXPECT_EQ(ui.state, kFail | kEof);
    struct Case {
        const char* text;
        long value;
        int state;
    } cases[] = {{"9223372036854775807", LONG_MAX, kEof},
                 {"9223372036854775808", LONG_MAX, kFail | kEof},
                 {"-9223372036854775808", LONG_MIN, kEof},
                 {"-9223372036854775809", LONG_MIN, kFail | kEof},
                 {"99999999999999999999999", LONG_MAX, kFail | kEof}};
    for (const Case& c : cases) {
        auto r = get<long>(c.text);
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.state, c.state) << c.text;
        auto rl = get<long long>(c.text);
        EXPECT_EQ(rl.value, c.value) << c.text;
        EXPECT_EQ(rl.state, c.state) << c.text;
    }
}

// Random decimal, octal and hexadecimal texts against the C library's
// readers, with their clamping on overflow.
TEST(NumGet, IntegersAgreeWithStrtolAndStrtoull) {
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < 20000; ++i) {
        // Every fourth text carries its base as a prefix and is read with no
        // base flag, as strtol reads it with base 0.
        const bool detect = i % 4 == 3;
        // The base follows i modulo 3 and detection i modulo 4; as 3 and 4 share no factor, every
        // base is tried both with and without detection.
        const int base = (i % 3 == 0) ? 10 : (i % 3 == 1 ? 16 : 8);
        // Up to 24 digits exceed 64 bits in each of the three bases, so overflow is reached in all
        // of them.
        const int len = 1 + static_cast<int>(rng() % 24);
        std::string text;
        if (rng() % 4 == 0) text += (rng() % 2) ? '-' : '+';
        if (detect && base == 16) text += (rng() % 2) ? "0x" : "0X";
        if (detect && base == 8) text += '0';
        for (int k = 0; k < len; ++k) text += digits[rng() % static_cast<unsigned>(base)];
        // A leading 0 would make the detected base octal, so a 1 goes in front of the digits; size
        // less len is the place right behind the sign.
        if (detect && base == 10) text.insert(text.size() - len, 1, '1'); // no leading zero
        const int flags = detect ? 0 : (base == 10 ? 0x2 : (base == 16 ? 0x8 : 0x40));
        // strtol sets errno on a range error but does not clear it on success, so an old ERANGE
        // would be mistaken for a new one.
        errno = 0;
        const long expect_l = std::strtol(text.c_str(), nullptr, detect ? 0 : base);
        const bool range_l = errno == ERANGE;
        auto rl = get<long>(text.c_str(), flags);
        ASSERT_EQ(rl.value, expect_l) << text << " base " << base;
        // Each text consists wholly of valid digits, so the read must run to the end and set
        // eofbit even on overflow.
        ASSERT_EQ(rl.state, (range_l ? kFail : 0) | kEof) << text;
        errno = 0;
        const unsigned long long expect_u = std::strtoull(text.c_str(), nullptr, detect ? 0 : base);
        const bool range_u = errno == ERANGE;
        auto ru = get<unsigned long long>(text.c_str(), flags);
        ASSERT_EQ(ru.value, expect_u) << text << " base " << base;
        ASSERT_EQ(ru.state, (range_u ? kFail : 0) | kEof) << text;
    }
}

TEST(NumGet, BooleansAsNumbersAndByName) {
    EXPECT_TRUE(get<bool>("1").value);
    EXPECT_FALSE(get<bool>("0", 0x2, true).value);
    // 2 is a valid number but no bool: the read fails and the initial true survives.
    auto two = get<bool>("2", 0x2, true);
    EXPECT_TRUE(two.value);
    EXPECT_EQ(two.state, kFail | kEof);
    // A name is matched character by character. truex stops after the e without touching the x,
    // while in True the mismatching T has already been consumed and rue is left.
    struct Case {
        const char* text;
        bool value;
        int state;
        const char* rest;
    } cases[] = {{"true", true, kEof, ""},   {"truex", true, 0, "x"}, {"trux", false, kFail | kEof, ""},
                 {"", false, kFail | kEof, ""}, {"false", false, kEof, ""}, {"fals", true, kFail | kEof, ""},
                 {"True", true, kFail, "rue"}, {"f", true, kFail | kEof, ""}};
    for (const Case& c : cases) {
        // Starting from the opposite of the table's value makes both outcomes visible: success
        // must flip it, and failure must leave it.
        auto r = get<bool>(c.text, 0x1, !c.value);
        if (c.state & kFail)
            EXPECT_EQ(r.value, !c.value) << c.text;
        else
            EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.state, c.state) << c.text;
        EXPECT_EQ(r.rest, c.rest) << c.text;
    }
}

TEST(NumGet, PointersUnderTheStreamsFlags) {
    auto p = get<void*>("0x1234", 0);
    EXPECT_EQ(p.value, reinterpret_cast<void*>(0x1234));
    // Under the decimal flag 0x1234 is just a 0 followed by an x, so the read succeeds with a null
    // pointer and replaces the initial 7.
    auto d = get<void*>("0x1234", 0x2, reinterpret_cast<void*>(7));
    EXPECT_EQ(d.value, nullptr);
    EXPECT_EQ(d.rest, "x1234");
    // Here nothing can be read, so the initial pointer must come back unchanged.
    auto bad = get<void*>("z", 0, reinterpret_cast<void*>(7));
    EXPECT_EQ(bad.value, reinterpret_cast<void*>(7));
    EXPECT_EQ(bad.state, kFail);
}

// The reference reader: it has its own C locale, created once and kept, so the expected values do
// not depend on the process's current locale. used reports how many characters were taken.
double cLocaleStrtod(const std::string& text, size_t* used) {
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    double v = strtod_l(text.c_str(), &end, c);
    *used = static_cast<size_t>(end - text.c_str());
    return v;
}

TEST(NumGet, DoublesAgreeWithStrtodL) {
    std::mt19937_64 rng(777);
    // Values at the edges of rounding: both sides of the smallest normal double, the smallest
    // subnormal and about half of it, overflow to infinity, underflow to zero, and
    // 9007199254740993, which is 2^53 + 1 and lies halfway between two doubles.
    const char* hard[] = {"2.2250738585072011e-308", "2.2250738585072012e-308", "4.9406564584124654e-324",
                          "2.4703282292062328e-324", "1e-320", "123456789012345678901234567890e-40",
                          "0.1000000000000000055511151231257827", "1.7976931348623157e308", "1e309",
                          "9007199254740993", "1e-400", "00000.0000123"};
    auto check = [](const std::string& text) {
        size_t used = 0;
        const double expect = cLocaleStrtod(text, &used);
        auto r = get<double>(text.c_str(), 0x1002, -1.0);
        // The library's reader gives every zero the plus sign.
        if (expect == 0)
            ASSERT_EQ(r.value, 0.0) << text;
        else
            ASSERT_EQ(std::memcmp(&r.value, &expect, sizeof expect), 0) << text << " " << r.value << " " << expect;
        ASSERT_EQ(r.state, kEof) << text;
        // Guards the test's own texts: one that strtod reads only in part would make the
        // comparison meaningless.
        ASSERT_EQ(used, text.size()) << text;
    };
    for (const char* h : hard) check(h);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        if (rng() % 3 == 0) text += (rng() % 2) ? '-' : '+';
        // Up to 19 integral digits and 24 decimals go well past the 17 significant digits of a
        // double, so rounding depends on digits far down the text.
        const int intdigits = static_cast<int>(rng() % 20);
        for (int k = 0; k < intdigits; ++k) text += static_cast<char>('0' + rng() % 10);
        const int fracdigits = static_cast<int>(rng() % 25);
        if (fracdigits > 0 || intdigits == 0) {
            text += '.';
            for (int k = 0; k < fracdigits; ++k) text += static_cast<char>('0' + rng() % 10);
            // Without any digit the text would be a lone point, which is not a number; the 5 makes
            // it .5.
            if (intdigits == 0 && fracdigits == 0) text += '5';
        }
        if (rng() % 2) {
            text += (rng() % 2) ? 'e' : 'E';
            if (rng() % 2) text += (rng() % 2) ? '-' : '+';
            // Exponents up to 329 in either direction reach infinity, subnormals and zero.
            text += std::to_string(rng() % 330);
        }
        check(text);
    }
}

// Digits may be missing on one side of the point but not on both. An e commits the reader to an
// exponent, so 1e fails and keeps the 7 instead of falling back to 1, whereas 12abc simply stops
// after 12. The names inf and nan are not accepted.
TEST(NumGet, FloatingPointGrammar) {
    struct Case {
        const char* text;
        double value;
        int state;
        const char* rest;
    } cases[] = {
        {"3.25", 3.25, kEof, ""},  {"-0.5", -0.5, kEof, ""}, {"+2", 2, kEof, ""},      {".5", 0.5, kEof, ""},
        {"5.", 5, kEof, ""},        {".", 7, kFail | kEof, ""}, {"-", 7, kFail | kEof, ""}, {"", 7, kFail | kEof, ""},
        {"abc", 7, kFail, "abc"},   {"inf", 7, kFail, "inf"},  {"nan", 7, kFail, "nan"},  {"1e5", 100000, kEof, ""},
        {"1E-2", 0.01, kEof, ""},   {"1e", 7, kFail | kEof, ""}, {"1e+", 7, kFail | kEof, ""}, {"12abc", 12, 0, "abc"},
        {"1e+x", 7, kFail, "x"},    {"1,5", 1, 0, ",5"},
    };
    for (const Case& c : cases) {
        auto r = get<double>(c.text, 0x1002, 7.0);
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.state, c.state) << c.text;
        EXPECT_EQ(r.rest, c.rest) << c.text;
    }
    EXPECT_EQ(get<float>("0.1", 0x2).value, 0.1f);
    EXPECT_EQ(get<long double>("0.1", 0x2).value, 0.1L);
    // Finite as a double but beyond the range of float, so the result must be infinity.
    EXPECT_EQ(get<float>("1e39", 0x2).value, HUGE_VALF);
}

// Punctuation with a grouping of 3, separator ',' or '.', and the point of
// the test's choosing.
template <class Char>
struct TestPunct : ubxc::numpunct<Char> {
    // groups is kept as a pointer, not copied, so it must outlive the facet; the tests pass string
    // literals.
    TestPunct(Char point, Char sep, const char* groups) : point_(point), sep_(sep), groups_(groups) {}
    Char do_decimal_point() const override { return point_; }
    Char do_thousands_sep() const override { return sep_; }
    void do_grouping(ubxc::basic_string<char>& out) const override { out.assign(groups_); }
    Char point_, sep_;
    const char* groups_;
};

TEST(NumGet, GroupingIsCheckedAndTheValueKept) {
    // Static, so that the facet is still alive when the local locale that refers to it is
    // destroyed.
    static TestPunct<char> grouped('.', ',', "\3");
    keldor::test::ScratchLocale grouped_locale;
    grouped_locale.insert(&grouped, ubxc::numpunct<char>::id);
    // A badly grouped integer still stores its value next to failbit: 12,34 gives 1234. Leaving
    // out all separators is fine, as is a leading one, but 1234,567 fails because its leftmost
    // group is longer than 3.
    struct Case {
        const char* text;
        long value;
        int state;
    } cases[] = {{"1,234", 1234, kEof},       {"12,34", 1234, kFail | kEof}, {"1234", 1234, kEof},
                 {",123", 123, kEof},         {"1,234,567", 1234567, kEof}, {"1234,567", 1234567, kFail | kEof},
                 {"-1,000", -1000, kEof}};
    for (const Case& c : cases) {
        TestIos s;
        s.ios_locale_ = grouped_locale.handle();
        auto r = get<long, char>(c.text, 0x2, 0L, &s);
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.state, c.state) << c.text;
    }
    // More separators than the group record holds count as badly grouped.
    std::string many = "1";
    for (int i = 0; i < 70; ++i) many += ",000";
    TestIos s;
    s.ios_locale_ = grouped_locale.handle();
    EXPECT_EQ((get<unsigned long long, char>(many, 0x2, 0ULL, &s).state & kFail), kFail);

    // Unlike the integers above, a badly grouped floating-point number leaves the initial 7 in
    // place.
    struct FCase {
        const char* text;
        double value;
        int state;
    } fcases[] = {{"1,234.5", 1234.5, kEof}, {"12,34.5", 7, kFail | kEof}};
    for (const FCase& c : fcases) {
        TestIos fs;
        fs.ios_locale_ = grouped_locale.handle();
        auto r = get<double, char>(c.text, 0x2, 7.0, &fs);
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.state, c.state) << c.text;
    }
    // With an empty grouping the separator has no meaning in the input, so the dot ends the
    // number: 3.25 reads as 3 and leaves .25, while 3,25 is read in full.
    static TestPunct<char> comma(',', '.', "");
    keldor::test::ScratchLocale comma_locale;
    comma_locale.insert(&comma, ubxc::numpunct<char>::id);
    TestIos cs;
    cs.ios_locale_ = comma_locale.handle();
    EXPECT_EQ((get<double, char>("3,25", 0x2, 7.0, &cs).value), 3.25);
    auto dot = get<double, char>("3.25", 0x2, 7.0, &cs);
    EXPECT_EQ(dot.value, 3.0);
    EXPECT_EQ(dot.rest, ".25");
}

// The prefix, the point, the exponent and the bool names must all be recognised when given as wide
// characters.
TEST(NumGet, WideFacetReadsWidenedAsciiOnly) {
    auto r = get<long, wchar_t>(L"-0x1f", 0);
    EXPECT_EQ(r.value, -31);
    EXPECT_EQ(r.state, kEof);
    auto d = get<double, wchar_t>(L"2.5e1", 0x2);
    EXPECT_EQ(d.value, 25.0);
    // A full-width digit ends the run.
    auto fw = get<double, wchar_t>(L"1\xFF12", 0x2);
    EXPECT_EQ(fw.value, 1.0);
    EXPECT_EQ(fw.rest, L"\xFF12");
    // The low byte of 0x137 is 0x37, the digit 7; a reader that cut characters down to one byte
    // would return 77.
    auto hi = get<long, wchar_t>(std::wstring(L"7") + wchar_t(0x137), 0x2);
    EXPECT_EQ(hi.value, 7);
    auto b = get<bool, wchar_t>(L"false", 0x1, true);
    EXPECT_FALSE(b.value);
    EXPECT_EQ(b.state, kEof);
}

} // namespace
