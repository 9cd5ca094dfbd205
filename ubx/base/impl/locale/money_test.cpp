// The classic monetary punctuation, the money writer and the money reader,
// over the classic punctuation and over punctuation fixtures.
#include "ubx/base/locale/money.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/FaultAllocator.hpp"
#include "tests/support/HeapFailureWatch.hpp"
#include "ubx/base/impl/locale/facet_testing.hpp"
#include "ubx/base/new.hpp"

namespace {

using keldor::test::CollectBuf;
using keldor::test::SourceBuf;
using keldor::test::TestIos;
using ubxc::ios_base;
using ubxc::money_base;

// The error state is cast to int and compared with these; a case that expects failure together
// with the end of the input writes kFail | kEof, which is 6.
constexpr int kFail = 4, kEof = 2;

// The output strings start out holding x characters, so an accessor that left its argument alone
// would fail the size check: an empty result has to be written, not merely implied.
template <class Char, bool Intl>
void expectClassic() {
    const auto& mp = ubxc::use_facet<ubxc::moneypunct<Char, Intl>>(ubxc::locale::classic());
    EXPECT_EQ(mp.decimal_point(), Char(' '));
    EXPECT_EQ(mp.thousands_sep(), Char(' '));
    ubxc::basic_string<char> g("x", ubxc::impl::Locale::locale_allocator());
    mp.grouping(g);
    EXPECT_EQ(g.size(), 0u);
    ubxc::basic_string<Char> s(ubxc::impl::Locale::locale_allocator());
    s.assign(3, Char('x'));
    mp.curr_symbol(s);
    EXPECT_EQ(s.size(), 0u);
    s.assign(3, Char('x'));
    mp.positive_sign(s);
    EXPECT_EQ(s.size(), 0u);
    s.assign(3, Char('x'));
    mp.negative_sign(s);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(mp.frac_digits(), 0);
    // With the empty symbol and sign strings checked above, this layout leaves just the value and
    // a place for fill, which is why the classic cases further down show bare digits.
    for (money_base::pattern p : {mp.pos_format(), mp.neg_format()}) {
        EXPECT_EQ(p.field[0], money_base::symbol);
        EXPECT_EQ(p.field[1], money_base::sign);
        EXPECT_EQ(p.field[2], money_base::none);
        EXPECT_EQ(p.field[3], money_base::value);
    }
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((ubxc::moneypunct<Char, Intl>::intl), Intl);
}

TEST(MoneyPunct, ClassicValuesForAllFourFacets) {
    expectClassic<char, false>();
    expectClassic<char, true>();
    expectClassic<wchar_t, false>();
    expectClassic<wchar_t, true>();
    // These indexes have to agree with the numbers in named_locale.cpp, whose monetary routine
    // fills slots 4, 5, 17 and 18 with punctuation.
    EXPECT_EQ((ubxc::moneypunct<char, true>::id.index_), 4u);
    EXPECT_EQ((ubxc::moneypunct<wchar_t, false>::id.index_), 18u);
}

// Punctuation of the test's choosing for the local flavour.
struct Punct : ubxc::moneypunct<char, false> {
    // The overrides read these fields at call time, so a test can keep one static object and
    // change it between cases.
    char point = '.';
    char sep = ',';
    // Group sizes as byte values, counted leftwards from the decimal point, the last one
    // repeating: "\3" turns 1234567 into 1,234,567. The empty string means no grouping.
    const char* groups = "";
    const char* symbol = "$";
    const char* pos = "";
    // The first character stands at the sign's place in the pattern and the rest follows the
    // amount, so "()" turns the digits -1234 into (12.34).
    const char* neg = "-";
    // With 2, the last two digits of an amount are its fraction: 123456 is written as 1234.56.
    int frac = 2;
    money_base::pattern pos_pattern{{symbol_, sign_, none_, value_}};
    money_base::pattern neg_pattern{{symbol_, sign_, none_, value_}};
    // Used by the default initializers above their declaration, which works because those are
    // compiled as if the class were already complete.
    static constexpr char symbol_ = money_base::symbol, sign_ = money_base::sign, none_ = money_base::none,
                          value_ = money_base::value, space_ = money_base::space;

    char do_decimal_point() const override { return point; }
    char do_thousands_sep() const override { return sep; }
    void do_grouping(ubxc::basic_string<char>& out) const override { out.assign(groups); }
    void do_curr_symbol(ubxc::basic_string<char>& out) const override { out.assign(symbol); }
    void do_positive_sign(ubxc::basic_string<char>& out) const override { out.assign(pos); }
    void do_negative_sign(ubxc::basic_string<char>& out) const override { out.assign(neg); }
    int do_frac_digits() const override { return frac; }
    money_base::pattern do_pos_format() const override { return pos_pattern; }
    money_base::pattern do_neg_format() const override { return neg_pattern; }
};

// The stream's locale gets punct as its local monetary punctuation; the
// returned locale must outlive the stream's use.
std::unique_ptr<keldor::test::ScratchLocale> usePunct(TestIos& s, Punct* punct) {
    auto loc = std::make_unique<keldor::test::ScratchLocale>();
    // Inserted under the id of the base facet, the one through which the money facets find the
    // local punctuation.
    loc->insert(punct, ubxc::moneypunct<char, false>::id);
    s.ios_locale_ = loc->handle();
    return loc;
}

std::string putDigits(TestIos& s, const char* digits, char fill = '*') {
    CollectBuf<char> buf;
    const auto& mp = ubxc::use_facet<ubxc::money_put<char>>(s.getloc());
    // Compared again after the call: the writer pads by the width but leaves it set, so a later
    // put on the same stream would be padded too.
    const long width = s.width_;
    mp.put(ubxc::ostreambuf_iterator<char>(&buf), false, s, fill,
           ubxc::basic_string<char>(digits, ubxc::impl::Locale::locale_allocator()));
    EXPECT_EQ(s.width_, width);
    return buf.text;
}

// Hands the amount over as a number, which the writer has to round to whole units first; putDigits
// passes the digits as they are.
std::string putUnits(TestIos& s, long double units) {
    CollectBuf<char> buf;
    const auto& mp = ubxc::use_facet<ubxc::money_put<char>>(s.getloc());
    mp.put(ubxc::ostreambuf_iterator<char>(&buf), false, s, '*', units);
    return buf.text;
}

TEST(MoneyPut, ClassicPunctuationWritesBareDigits) {
    TestIos s;
    s.flags_ = ios_base::dec | ios_base::showbase;
    // The classic sign strings are empty, so the minus is accepted but leaves no trace, and
    // showbase has no symbol to add.
    EXPECT_EQ(putDigits(s, "-1234"), "1234");
    // Digits are taken up to the first other character, and a leading minus is the one sign that
    // is passed over: the plus in the next case ends the run before it begins.
    EXPECT_EQ(putDigits(s, "12ab34"), "12");
    EXPECT_EQ(putDigits(s, "+12"), "");
    EXPECT_EQ(putDigits(s, "-"), "");
    EXPECT_EQ(putDigits(s, ""), "");
    // Units are rounded to the nearest whole number: 1234.4 gives 1234, while -99.6 becomes -100
    // and loses its sign as above.
    EXPECT_EQ(putUnits(s, 1234.4L), "1234");
    EXPECT_EQ(putUnits(s, -99.6L), "100");
}

TEST(MoneyPut, FractionGroupingSignsAndSymbol) {
    static Punct punct;
    // Amounts shorter than the fraction are filled up with zeros, so 5 becomes 0.05. Grouping
    // counts integer digits alone: 123456789 splits into 1234567 and 89 and gives 1,234,567.89,
    // and 12 still shows a single 0 before the point.
    struct Case {
        const char* digits;
        const char* groups;
        const char* neg;
        bool showbase;
        const char* text;
    } cases[] = {
        {"5", "", "-", false, "0.05"},
        {"123456", "", "-", false, "1234.56"},
        {"56", "", "-", false, "0.56"},
        {"123456789", "\3", "-", false, "1,234,567.89"},
        {"-123456789", "\3", "-", true, "$-1,234,567.89"},
        {"-1234", "", "()", true, "$(12.34)"},
        {"12", "\3", "-", true, "$0.12"},
    };
    for (const Case& c : cases) {
        punct.groups = c.groups;
        punct.neg = c.neg;
        TestIos s;
        s.flags_ = c.showbase ? (ios_base::dec | ios_base::showbase) : ios_base::dec;
        auto scratch = usePunct(s, &punct);
        EXPECT_EQ(putDigits(s, c.digits), c.text) << c.digits;
    }
    // The static object outlives the test, so its defaults are restored for another run in the
    // same process.
    punct.groups = "";
    punct.neg = "-";
}

TEST(MoneyPut, FillGoesWhereTheAdjustmentSays) {
    static Punct punct;
    // Made different from the positive pattern, so that the last check of this test shows which of
    // the two the writer took.
    punct.neg_pattern = {{Punct::sign_, Punct::symbol_, Punct::space_, Punct::value_}};
    // 1234.56 has 7 characters, so width 12 asks for 5 fill characters. No adjustment bit counts
    // as right, the combinations of two bits bring no fill, and neither does a width that is
    // negative or exactly 7.
    struct Case {
        int adjust;
        long width;
        const char* text;
    } cases[] = {
        {0, 12, "*****1234.56"},
        {ios_base::right, 12, "*****1234.56"},
        {ios_base::left, 12, "1234.56*****"},
        {ios_base::internal, 12, "*****1234.56"}, // pattern symbol, sign, none, value: fill at none
        {ios_base::internal | ios_base::left, 12, "1234.56"},
        {ios_base::left | ios_base::right, 12, "1234.56"},
        {0, -5, "1234.56"},
        {0, 7, "1234.56"},
    };
    for (const Case& c : cases) {
        TestIos s;
        s.flags_ = static_cast<ubxc::impl::IosFmtflags>(ios_base::dec | c.adjust);
        s.width_ = c.width;
        auto scratch = usePunct(s, &punct);
        EXPECT_EQ(putDigits(s, "123456"), c.text) << c.adjust << " " << c.width;
    }
    TestIos s;
    s.flags_ = static_cast<ubxc::impl::IosFmtflags>(ios_base::internal | ios_base::showbase);
    // The text -$ 1234.56 has 10 characters, so this width leaves 4 for the fill.
    s.width_ = 14;
    auto scratch = usePunct(s, &punct);
    // Negative pattern sign, symbol, space, value: the fill follows the blank.
    EXPECT_EQ(putDigits(s, "-123456"), "-$ ****1234.56");
    punct.neg_pattern = {{Punct::symbol_, Punct::sign_, Punct::none_, Punct::value_}};
}

TEST(MoneyPut, ARefusingBufferReportsFailure) {
    static Punct punct;
    TestIos s;
    auto scratch = usePunct(s, &punct);
    // Accepts two characters: of 1.23 the 1 and the point get through and the 2 is refused. The
    // returned iterator has to carry that failure back to the caller.
    CollectBuf<char> buf(2);
    const auto& mp = ubxc::use_facet<ubxc::money_put<char>>(s.getloc());
    auto it = mp.put(ubxc::ostreambuf_iterator<char>(&buf), false, s, '*',
                     ubxc::basic_string<char>("123", ubxc::impl::Locale::locale_allocator()));
    EXPECT_TRUE(it.failed());
    EXPECT_EQ(buf.text, "1.");
}

struct Got {
    std::string digits;
    int state;
    std::string rest;
};

// The target starts with a known word, so a case that expects "keep" proves that a parse without a
// result left the string alone.
Got getDigits(TestIos& s, const std::string& input, const char* initial = "keep") {
    SourceBuf<char> buf(input);
    const auto& mg = ubxc::use_facet<ubxc::money_get<char>>(s.getloc());
    ubxc::impl::IosIostate err = ios_base::goodbit;
    ubxc::basic_string<char> digits(initial, ubxc::impl::Locale::locale_allocator());
    const ubxc::istreambuf_iterator<char> in(&buf), end;
    mg.get(in, end, false, s, err, digits);
    return {digits.c_str(), static_cast<int>(err), buf.rest()};
}

TEST(MoneyGet, ClassicPunctuation) {
    TestIos s;
    // Empty input sets eofbit without failbit and stores nothing. A minus fails because the
    // classic negative sign is empty. A blank does not end the amount: 12 34 is read to the end
    // and then rejected, whereas x stops the reader with no bit set.
    struct Case {
        const char* input;
        const char* digits;
        int state;
    } cases[] = {
        {"", "keep", kEof},
        {"  1234", "1234", kEof},
        {"-1234", "keep", kFail},
        {"12 34", "keep", kFail | kEof},
        {"1234 ", "1234", kEof},
        {"1234x", "1234", 0},
    };
    for (const Case& c : cases) {
        Got g = getDigits(s, c.input);
        EXPECT_EQ(g.digits, c.digits) << c.input;
        EXPECT_EQ(g.state, c.state) << c.input;
    }
}

TEST(MoneyGet, FractionGroupingSymbolAndSigns) {
    static Punct punct;
    // A fraction left out is filled up, so 12 gives 1200, but one that has begun needs both
    // digits, so 12.3 fails. Separators are optional, yet once used they must fit: 12,34.56 has a
    // group of two and 1234,567.00 a leading group of four. With showbase the symbol is required,
    // and a sign of two characters needs its closing one.
    struct Case {
        const char* input;
        const char* groups;
        const char* neg;
        bool showbase;
        const char* digits;
        int state;
    } cases[] = {
        {"12.34", "", "-", false, "1234", kEof},
        {"12", "", "-", false, "1200", kEof},
        {"12.3", "", "-", false, "keep", kFail | kEof},
        {".5", "", "-", false, "keep", kFail},
        {"1,234.56", "\3", "-", false, "123456", kEof},
        {"12,34.56", "\3", "-", false, "keep", kFail | kEof},
        {"1234,567.00", "\3", "-", false, "keep", kFail | kEof},
        {"1234567.00", "\3", "-", false, "123456700", kEof},
        {"$-12.00", "", "-", true, "-1200", kEof},
        {"-12.00", "", "-", true, "keep", kFail | kEof},
        {"-12.00", "", "-", false, "-1200", kEof},
        {"$12.00", "", "-", true, "1200", kEof},
        {"(12.00)", "", "()", false, "-1200", kEof},
        {"(12.00", "", "()", false, "keep", kFail | kEof},
        {"x12", "", "-", false, "keep", kFail},
    };
    for (const Case& c : cases) {
        punct.groups = c.groups;
        punct.neg = c.neg;
        TestIos s;
        s.flags_ = c.showbase ? (ios_base::dec | ios_base::showbase) : ios_base::dec;
        auto scratch = usePunct(s, &punct);
        Got g = getDigits(s, c.input);
        EXPECT_EQ(g.digits, c.digits) << c.input;
        EXPECT_EQ(g.state, c.state) << c.input;
    }
    punct.groups = "";
    punct.neg = "-";
}

// Amounts whose digits no longer fit the inline storage of a target that
// cannot grow: the target keeps its content, as after any failed parse.
TEST(MoneyGet, TargetThatCannotTakeTheAmountKeepsItsContent) {
    static Punct punct;
    for (const char* sign : {"", "-"}) {
        SCOPED_TRACE(sign);
        TestIos s;
        auto scratch = usePunct(s, &punct);
        keldor::test::FaultAllocator fa;
        ubxc::basic_string<char> digits("keep", fa);
        // 60 digits before the point and 2 after it make 62 characters to store, or 63 with the
        // minus.
        SourceBuf<char> buf(std::string(sign) + std::string(60, '7') + ".25");
        const auto& mg = ubxc::use_facet<ubxc::money_get<char>>(s.getloc());
        ubxc::impl::IosIostate err = ios_base::goodbit;
        // The parse's own work space comes from the heap: under an
        // allocation failure sweep its shortage may come first.
        const keldor::test::HeapFailureWatch heap;
        // Armed after the target already holds its word, so that growth during the parse is what
        // fails and not the setup.
        fa.failFrom(1);
        EXPECT_THROW(mg.get(ubxc::istreambuf_iterator<char>(&buf), ubxc::istreambuf_iterator<char>(), false, s, err,
                            digits),
                     ubxc::bad_alloc);
        EXPECT_TRUE(fa.failureHit() || heap.met()) << "a bad_alloc that no allocator raised";
        fa.failAt(0);
        EXPECT_STREQ(digits.c_str(), "keep");
    }
}

TEST(MoneyGet, UnitsAndTheirOverflow) {
    static Punct punct;
    // Without a fraction the digits read are the units themselves, so the cases can be set beside
    // the largest signed 64-bit value, 9223372036854775807.
    punct.frac = 0;
    struct Case {
        const char* input;
        long double units;
        int state;
    } cases[] = {
        {"1234", 1234.0L, kEof},
        {"-77", -77.0L, kEof},
        {"9223372036854775807", 9223372036854775807.0L, kEof},
        // Beyond the conversion's range: the limit, and failbit.
        {"99999999999999999999", 9223372036854775807.0L, kFail | kEof},
        {"-99999999999999999999", -9223372036854775807.0L, kFail | kEof},
        {"abc", 5.0L, kFail},
    };
    for (const Case& c : cases) {
        TestIos s;
        auto scratch = usePunct(s, &punct);
        SourceBuf<char> buf(c.input);
        const auto& mg = ubxc::use_facet<ubxc::money_get<char>>(s.getloc());
        ubxc::impl::IosIostate err = ios_base::goodbit;
        // No successful case yields 5, so the abc case shows that input without an amount leaves
        // the number untouched.
        long double units = 5.0L;
        const ubxc::istreambuf_iterator<char> in(&buf), end;
        mg.get(in, end, false, s, err, units);
        EXPECT_EQ(units, c.units) << c.input;
        EXPECT_EQ(static_cast<int>(err), c.state) << c.input;
    }
    punct.frac = 2;
}

TEST(MoneyWide, WriterAndReaderOfTheWideFacets) {
    TestIos s;
    CollectBuf<wchar_t> out;
    const auto& mp = ubxc::use_facet<ubxc::money_put<wchar_t>>(s.getloc());
    s.width_ = 6;
    // The classic international punctuation has no sign either: -4321 gives 4 characters, and
    // width 6 puts 2 fill characters in front.
    mp.put(ubxc::ostreambuf_iterator<wchar_t>(&out), true, s, L'_', -4321.0L);
    EXPECT_EQ(out.text, L"__4321");
    // The leading blank is skipped and z ends the amount, so z stays in the buffer and neither
    // eofbit nor failbit is set.
    SourceBuf<wchar_t> in(L" 987z");
    const auto& mg = ubxc::use_facet<ubxc::money_get<wchar_t>>(s.getloc());
    ubxc::impl::IosIostate err = ios_base::goodbit;
    ubxc::basic_string<wchar_t> digits(ubxc::impl::Locale::locale_allocator());
    const ubxc::istreambuf_iterator<wchar_t> b(&in), e;
    mg.get(b, e, true, s, err, digits);
    EXPECT_EQ(std::wstring(digits.c_str()), L"987");
    EXPECT_EQ(static_cast<int>(err), 0);
    EXPECT_EQ(in.rest(), L"z");
}

} // namespace
