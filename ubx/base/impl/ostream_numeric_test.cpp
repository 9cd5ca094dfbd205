// Numbers, truth values and pointers through the stream's num_put facet,
// checked against the standard library's string stream in the C locale, and
// the failure handling around the facet call.
#include <gtest/gtest.h>

#include <climits>

#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <type_traits>

#include "ubx/base/impl/stream_testing.hpp"
#include "tests/support/CLocale.hpp"
#include "ubx/iomanip.hpp"
#include "ubx/ostream.hpp"

namespace ubxc {
namespace {

using test::Fault;
using test::ScriptedBuf;

// Applies the same settings and value to both streams.
struct Setting {
    impl::IosFmtflags set;     // flags added
    impl::IosFmtflags unset;   // flags removed first
    long width;
    char fill;                 // 0: the default fill
    long precision;            // -1: the default precision
};

template <class T>
std::string ours(const Setting& s, T v) {
    ScriptedBuf<> buf(8);
    ostream os(&buf, ios_base::goodbit);
    // Removing comes before adding. A row such as hex with base removes dec, oct and hex and then
    // adds hex; in the other order the hex just added would be removed again.
    os.unsetf(s.unset);
    os.setf(s.set);
    os.width(s.width);
    if (s.fill) os.fill(s.fill);
    if (s.precision >= 0) os.precision(s.precision);
    // The bar marks where the field ends: trailing fill stays visible, and a width left over from
    // v would pad the bar and change the text.
    os << v << '|';
    EXPECT_TRUE(os.good());
    EXPECT_EQ(os.width(), 0);
    return buf.text();
}

// Gives the reference text from the standard stream. The two libraries have flag types of their
// own, so the bits are carried over by name through the table instead of by value.
template <class T>
std::string theirsMapped(const Setting& s, T v) {
    keldor::test::ClassicOStringStream os;
    std::ios_base::fmtflags set{}, unset{};
    // A flag without an entry here is dropped for the reference stream but still applied in
    // ours(); unitbuf and skipws have none. A row that uses a new flag needs an entry as well.
    const std::pair<std::ios_base::fmtflags, impl::IosFmtflags> map[] = {
        {std::ios_base::boolalpha, ios_base::boolalpha}, {std::ios_base::dec, ios_base::dec},
        {std::ios_base::fixed, ios_base::fixed},         {std::ios_base::hex, ios_base::hex},
        {std::ios_base::internal, ios_base::internal},   {std::ios_base::left, ios_base::left},
        {std::ios_base::oct, ios_base::oct},             {std::ios_base::right, ios_base::right},
        {std::ios_base::scientific, ios_base::scientific}, {std::ios_base::showbase, ios_base::showbase},
        {std::ios_base::showpoint, ios_base::showpoint}, {std::ios_base::showpos, ios_base::showpos},
        {std::ios_base::uppercase, ios_base::uppercase},
    };
    for (const auto& m : map) {
        if (s.set & m.second) set |= m.first;
        if (s.unset & m.second) unset |= m.first;
    }
    os.unsetf(unset);
    os.setf(set);
    os.width(s.width);
    if (s.fill) os.fill(s.fill);
    if (s.precision >= 0) os.precision(s.precision);
    os << v << '|';
    return os.str();
}

const impl::IosFmtflags none = static_cast<impl::IosFmtflags>(0);
const impl::IosFmtflags base = ios_base::basefield;

// Every row is written with each of the values below.
const Setting kIntegerSettings[] = {
    {none, none, 0, 0, -1},
    {ios_base::hex, base, 0, 0, -1},
    {ios_base::oct, base, 0, 0, -1},
    {ios_base::hex | ios_base::showbase | ios_base::uppercase, base, 0, 0, -1},
    {ios_base::oct | ios_base::showbase, base, 0, 0, -1},
    {ios_base::showpos, none, 0, 0, -1},
    {none, none, 8, 0, -1},
    {ios_base::left, none, 8, '*', -1},
    {ios_base::internal | ios_base::showpos, none, 8, '0', -1},
    {ios_base::internal | ios_base::hex | ios_base::showbase, base, 10, '0', -1},
    {none, base, 0, 0, -1},  // no base flag: decimal
};

TEST(NumericInsertTest, IntegersMatchTheStandardStringStream) {
    for (const Setting& s : kIntegerSettings) {
        SCOPED_TRACE(testing::Message() << "flags " << std::hex << s.set << " width " << std::dec << s.width);
        // The facet writes a base prefix also for zero, and signs unsigned
        // values under showpos; both are its own rules, tested with it.
        auto check = [&s](auto x) {
            // x is tested after the narrowing, so this also skips a nonzero v that became zero:
            // the smallest long cast to int or short leaves 0. The return leaves the lambda only,
            // and the remaining types are still checked.
            if (x == 0 && (s.set & ios_base::showbase)) return;
            if (std::is_unsigned_v<decltype(x)> && (s.set & ios_base::showpos)) return;
            EXPECT_EQ(ours(s, x), theirsMapped(s, x));
        };
        for (long v : {0L, 1L, -1L, 42L, -42L, 9223372036854775807L, -9223372036854775807L - 1}) {
            SCOPED_TRACE(v);
            check(v);
            check(static_cast<unsigned long>(v));
            check(static_cast<long long>(v));
            check(static_cast<unsigned long long>(v));
            // From here on the casts cut the value: the largest long, all ones below the sign bit,
            // becomes -1 as int and as short, and 4294967295 and 65535 in the unsigned types.
            check(static_cast<int>(v));
            check(static_cast<unsigned>(v));
            check(static_cast<short>(v));
            check(static_cast<unsigned short>(v));
        }
    }
}

// With hex and oct both set the base field names no single base. A short or int must then be
// sign-extended to long: going through unsigned short would turn -1 into 65535, through unsigned
// int into 4294967295, and neither gives the text of -1L.
TEST(NumericInsertTest, ShortAndIntAreWidenedByTheBaseField) {
    ScriptedBuf<> a, b;
    ostream sh(&a, ios_base::goodbit), lo(&b, ios_base::goodbit);
    sh.setf(ios_base::hex | ios_base::oct, ios_base::basefield);
    lo.setf(ios_base::hex | ios_base::oct, ios_base::basefield);
    sh << static_cast<short>(-1) << ' ' << -1;
    lo << -1L << ' ' << -1L;
    EXPECT_EQ(a.text(), b.text());
}

TEST(NumericInsertTest, TruthValuesMatchTheStandardStringStream) {
    const Setting settings[] = {
        {none, none, 0, 0, -1},
        {ios_base::boolalpha, none, 0, 0, -1},
        {ios_base::boolalpha | ios_base::left, none, 7, '.', -1},
        {ios_base::boolalpha, none, 7, 0, -1},
        {none, none, 3, '0', -1},
    };
    // Without boolalpha a truth value is written as a number and takes the width and fill of one:
    // the last row gives 000 and 001.
    for (const Setting& s : settings)
        for (bool v : {false, true}) EXPECT_EQ(ours(s, v), theirsMapped(s, v));
}

TEST(NumericInsertTest, FloatingPointMatchesTheStandardStringStream) {
    const impl::IosFmtflags ff = ios_base::floatfield;
    const Setting settings[] = {
        {none, none, 0, 0, -1},
        {none, none, 0, 0, 17},
        {ios_base::fixed, ff, 0, 0, -1},
        {ios_base::fixed, ff, 0, 0, 3},
        {ios_base::scientific, ff, 0, 0, 4},
        {ios_base::scientific | ios_base::uppercase, ff, 0, 0, -1},
        {ios_base::showpoint, none, 0, 0, -1},
        {ios_base::showpos, none, 12, 0, 3},
        {ios_base::left, none, 12, '#', -1},
        {ios_base::internal, none, 12, '0', -1},
    };
    for (const Setting& s : settings) {
        SCOPED_TRACE(testing::Message() << "flags " << std::hex << s.set << std::dec << " precision " << s.precision);
        for (double v : {0.0, 1.0, -2.5, 0.1, 1e-7, 123456789.125, 1e300, 3.0e-310}) {
            SCOPED_TRACE(v);
            EXPECT_EQ(ours(s, v), theirsMapped(s, v));
            EXPECT_EQ(ours(s, static_cast<long double>(v)), theirsMapped(s, static_cast<long double>(v)));
        }
        for (float v : {0.5f, -3.25f, 0.1f, 1e-3f}) EXPECT_EQ(ours(s, v), theirsMapped(s, v));
    }
    // A float reaches the facet as the double of the same value.
    for (long p : {6L, 9L, 17L}) {
        // At 17 digits the double nearest to 0.1 would read 0.10000000000000001, while 0.1f
        // widened reads 0.10000000149011612. At 6 digits both are 0.1, so only the longer
        // precisions can show a wrong conversion.
        const Setting s{none, none, 0, 0, p};
        EXPECT_EQ(ours(s, 0.1f), ours(s, 0.10000000149011612));
    }
}

// The largest width fills until the buffer refuses, then the insertion
// ends: the rest of the fill is not counted out one dropped character at a
// time.
TEST(NumericInsertTest, TheLargestWidthEndsWhereTheBufferRefuses) {
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        // Room for three characters and no more. All three go to leading fill, so no digit or
        // letter of the value itself arrives.
        ScriptedBuf<> buf(3, 0);
        ostream os(&buf, ios_base::goodbit);
        os.width(LONG_MAX);
        if (kind == 0) os << 12;
        if (kind == 1) os << 2.5;
        if (kind == 2) os << boolalpha << true;
        EXPECT_EQ(buf.text(), "   ");
        EXPECT_TRUE(os.bad());
        EXPECT_EQ(os.width(), 0);
    }
}

// A precision beyond int is the largest int, not the low bits of the
// streamsize; a large one needs no text of its size (the program fails on an
// allocation above 1 GiB) and no int arithmetic past its end.
TEST(NumericInsertTest, PrecisionsBeyondInt) {
    struct Row {
        ios_base::fmtflags floatfield;
        long precision;
        // Only the first 20 characters, all that the buffer takes; the zeros would go on from
        // there, and in scientific form the exponent is not reached.
        const char* text;
    };
    const Row rows[] = {
        {ios_base::fixed, (1L << 32) + 3, "1.500000000000000000"},
        {ios_base::fixed, INT_MAX, "1.500000000000000000"},
        {ios_base::fixed, LONG_MAX, "1.500000000000000000"},
        {ios_base::scientific, INT_MAX, "1.500000000000000000"},
        {ios_base::scientific, (1L << 32) + 3, "1.500000000000000000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.precision);
        // The row (1L << 32) + 3 shows the rule: its low 32 bits are 3, which would give a short
        // text such as 1.500, fit into the 20 characters and leave the stream good.
        ScriptedBuf<> buf(20, 0);
        ostream os(&buf, ios_base::goodbit);
        os.setf(r.floatfield, ios_base::floatfield);
        os.precision(r.precision);
        os << 1.5;
        EXPECT_EQ(buf.text(), r.text);
        EXPECT_TRUE(os.bad());
    }
    // The smallest streamsize is a negative precision, not the low bits' 0.
    ScriptedBuf<> buf;
    ostream os(&buf, ios_base::goodbit);
    // The low 32 bits of LONG_MIN are 0, and with precision 0, which counts as one digit here, the
    // two values would read 2 and 0.1. A negative precision acts like a missing one, that is six
    // digits.
    os.precision(LONG_MIN);
    os << 1.5 << ' ' << 0.125;
    EXPECT_EQ(buf.text(), "1.5 0.125");
}

// Pointers have a fixed form of their own: 0x and 16 hexadecimal digits.
TEST(NumericInsertTest, PointersInTheirOwnFixedForm) {
    const Setting plain{none, none, 0, 0, -1};
    EXPECT_EQ(ours(plain, reinterpret_cast<const void*>(0x1234)), "0x0000000000001234|");
    EXPECT_EQ(ours(plain, static_cast<const void*>(nullptr)), "0x0000000000000000|");
}

// ---- failures around the facet call -------------------------------------

TEST(NumericInsertTest, StreamNotGoodRefusesWithoutTouchingFillOrWidth) {
    ScriptedBuf<> buf;
    ostream os(&buf, ios_base::goodbit);
    os.clear(ios_base::eofbit);
    os.width(6);
    os << 12;
    EXPECT_EQ(os.rdstate(), ios_base::eofbit | ios_base::failbit);
    // The default fill is made on first use, so an untouched flag shows that the refusal came
    // before any formatting work.
    EXPECT_FALSE(os.fill_init_);
    EXPECT_EQ(os.width(), 6);
    EXPECT_EQ(buf.text(), "");
}

TEST(NumericInsertTest, MissingFacetsSetBadbit) {
    for (bool noCtype : {false, true}) {
        SCOPED_TRACE(noCtype ? "no ctype" : "no num_put");
        ScriptedBuf<> buf;
        ostream os(&buf, ios_base::goodbit);
        if (noCtype)
            os.ctype_ = nullptr;
        else
            os.num_put_ = nullptr;
        os.width(4);
        EXPECT_NO_THROW(os << 7L);
        EXPECT_EQ(os.rdstate(), ios_base::badbit);
        EXPECT_EQ(os.width(), 4);
        EXPECT_EQ(buf.text(), "");
        // This pins the order of the steps: the fill comes first and needs ctype, the num_put
        // lookup second. With only num_put missing the fill is already made when the insertion
        // gives up.
        EXPECT_EQ(os.fill_init_, !noCtype);

        ostream strict(&buf, ios_base::badbit);
        if (noCtype)
            strict.ctype_ = nullptr;
        else
            strict.num_put_ = nullptr;
        // Under the badbit mask the original null_pointer leaves, not an ios_base::failure in its
        // place, and the state is set before it does.
        EXPECT_THROW(strict << 7L, null_pointer);
        EXPECT_EQ(strict.rdstate(), ios_base::badbit);
    }
}

TEST(NumericInsertTest, RefusedCharacterSetsBadbitAndSkipsUnitSync) {
    ScriptedBuf<> buf(3, 0);
    // The mask holds failbit while a refused character sets badbit, so nothing may be thrown; the
    // strict stream below has the matching bit and throws.
    ostream os(&buf, ios_base::failbit);
    os.setf(ios_base::unitbuf);
    EXPECT_NO_THROW(os << 12345);
    EXPECT_EQ(buf.text(), "123");
    EXPECT_EQ(os.rdstate(), ios_base::badbit);
    EXPECT_EQ(buf.syncCalls, 0);

    ScriptedBuf<> b2(3, 0);
    ostream strict(&b2, ios_base::badbit);
    EXPECT_THROW(strict << 12345, ios_base::failure);
}

TEST(NumericInsertTest, UnitbufSyncsOnceAfterSuccess) {
    ScriptedBuf<> buf;
    ostream os(&buf, ios_base::goodbit);
    os.setf(ios_base::unitbuf);
    os << 5;
    EXPECT_EQ(buf.syncCalls, 1);
    buf.syncFault = Fault::refuse;
    os << 6;
    EXPECT_TRUE(os.bad());
}

TEST(NumericInsertTest, TiedStreamIsFlushedWhileGood) {
    ScriptedBuf<> tied, buf;
    ostream other(&tied, ios_base::goodbit);
    ostream os(&buf, ios_base::goodbit);
    os.tie(&other);
    os << 1 << 2.5 << true;
    EXPECT_EQ(tied.syncCalls, 3);
    os.setstate(ios_base::eofbit);
    os << 3;
    EXPECT_EQ(tied.syncCalls, 3);
}

TEST(NumericInsertTest, WideFillEqualToEndOfFileFailsTheInsertion) {
    ScriptedBuf<wchar_t> buf;
    basic_ostream<wchar_t, char_traits<wchar_t>> os(&buf, ios_base::goodbit);
    // Converted to the traits' integer type this fill equals eof(), so storing it successfully
    // looks like a refusal. Of the four fill characters that width 5 asks for with one digit, the
    // first is stored and then the insertion stops.
    os.fill(static_cast<wchar_t>(0xFFFFFFFF));
    os.width(5);
    os << 7L;
    EXPECT_TRUE(os.bad());
    EXPECT_EQ(buf.text().size(), 1u);
}

TEST(NumericInsertTest, GetNumTypeIsTheCachedFacet) {
    ScriptedBuf<> buf;
    ostream os(&buf, ios_base::goodbit);
    EXPECT_EQ(&os.get_num_type(), &os.get_num_type());
    EXPECT_EQ(&os.get_num_type(), os.num_put_);
    EXPECT_TRUE(os.good());
}

} // namespace
} // namespace ubxc
