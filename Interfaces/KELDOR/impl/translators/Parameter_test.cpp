// Bound parameters: element sizes, row addressing of column-wise, row-wise
// and address-bound arrays, text lengths for routing, copies, and the two
// SQL trace lines against golden text.
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "ubx/sstream.hpp"

namespace {

using namespace keldor::test::translator_tests;

// A row size of 0 steps by the element size; any other row size is the byte distance between rows,
// for values and indicators alike. Row 3 of the INT2 binding therefore lies at 3 * 2 = 6
// column-wise, but at 3 * 40 = 120 in rows of 40 bytes.
TEST(Parameter, ElementSizesAndRowAddresses) {
    unsigned char data[512];
    KELDOR_Length indicators[8];
    Parameter int2(KELDOR_HOSTTYPE_INT2, false, data, indicators, 0);
    EXPECT_EQ(int2.getBytesLength(), 2);
    EXPECT_EQ(int2.data(3, 0), data + 6);
    EXPECT_EQ(int2.getLengthIndicator(3, 0), indicators + 3);
    EXPECT_EQ(int2.data(3, 40), data + 120);
    // The row size counts bytes, not indicators, so both sides are compared as byte pointers: 3 *
    // 24 = 72.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(int2.getLengthIndicator(3, 24)),
              reinterpret_cast<unsigned char*>(indicators) + 72);

    // With an address binding the buffer holds one pointer per row, and data() hands out that
    // pointer. A null entry must come back as null.
    void* rows[3] = {data + 100, nullptr, data + 300};
    Parameter byAddress(KELDOR_HOSTTYPE_ASCII, true, rows, nullptr, 10, 64, nullptr, true);
    EXPECT_EQ(byAddress.data(2, 0), data + 300);
    EXPECT_EQ(byAddress.data(1, 0), nullptr);
    EXPECT_EQ(byAddress.getLengthIndicator(1, 0), nullptr);

    // The fixed-size types ignore the bound length (ODBC numeric gives 19 for a bound 0), while
    // UTF-16 uses it as it is. DECIMAL with 0x40000F02 describes 15 digits and scale 2: 15 digits
    // plus a sign half-byte fill 8 bytes. A plain 12 is already a byte length.
    struct Size {
        KELDOR_HostType hosttype;
        KELDOR_Length byteslength;
        KELDOR_Length expected;
    } sizes[] = {{KELDOR_HOSTTYPE_DECIMAL, 0x40000F02, 8}, {KELDOR_HOSTTYPE_DECIMAL, 12, 12},
                 {KELDOR_HOSTTYPE_UTF16_LE, 30, 30},       {KELDOR_HOSTTYPE_ODBCNUMERIC, 0, 19},
                 {KELDOR_HOSTTYPE_BLOB, 0, 16},            {KELDOR_HOSTTYPE_OMS_PACKED_15_3, 0, 15},
                 {KELDOR_HOSTTYPE_RAWHEX, 10, -1},         {KELDOR_HOSTTYPE_QUIB_ITAB, 10, -1}};
    for (const Size& s : sizes)
        EXPECT_EQ(Parameter(s.hosttype, false, data, nullptr, s.byteslength).getBytesLength(), s.expected)
            << int(s.hosttype);
    // A column-wise host type without an element size steps by the bound
    // length: every row has its own buffer.
    Parameter rawhex(KELDOR_HOSTTYPE_RAWHEX, false, data, nullptr, 10);
    EXPECT_EQ(rawhex.data(0, 0), data);
    // The step is the bound length, 3 * 10 = 30; the -1 of getBytesLength() must not become the
    // step.
    EXPECT_EQ(rawhex.data(3, 0), data + 30);
}

TEST(Parameter, CopiesKeepTheScale) {
    Parameter bound(KELDOR_HOSTTYPE_ODBCNUMERIC, false, nullptr, nullptr, 19, 5);
    // Copy construction and assignment differ in this flag: a constructed copy starts unprocessed,
    // an assigned one takes the flag over. The scale survives both.
    bound.setProcessed(true);
    std::vector<Parameter> table;
    table.push_back(bound);
    for (int i = 0; i < 20; ++i) table.push_back(Parameter());  // the table grows by copying
    EXPECT_EQ(table[0].getScale(), 5u);
    EXPECT_FALSE(table[0].isProcessed());
    Parameter assigned;
    assigned = bound;
    EXPECT_EQ(assigned.getScale(), 5u);
    EXPECT_TRUE(assigned.isProcessed());
    EXPECT_EQ(Parameter().getScale(), 64u);
}

// The indicator decides first: NTS searches for the terminator, a length of 0 or more is used as
// given, and another negative value is refused. Without an indicator the terminated flag chooses
// between the search and the whole buffer length.
TEST(Parameter, TextLengthsForRouting) {
    const unsigned char ab[] = {'A', 'B', ' ', ' ', 0, 'x', 'x', 'x', 'x', 'x'};
    const unsigned char blanks[] = {' ', ' ', ' ', ' '};
    KELDOR_Length nts = KELDOR_IND_NTS, zero = 0, bad = -4, seven = 7, n = -1;
    // The terminator at index 4 ends the value at 4 bytes, and padding removes the two blanks,
    // leaving 2.
    EXPECT_TRUE(ascii_datalength(ab, &nts, 10, n, true, true));
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(ascii_datalength(ab, &nts, 10, n, true, false));
    EXPECT_EQ(n, 4);
    EXPECT_TRUE(ascii_datalength(blanks, nullptr, 4, n, false, true));
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(ascii_datalength(ab, &zero, 10, n, false, true));
    EXPECT_EQ(n, 0);
    // The preset 99 shows that a refused indicator leaves the output length untouched.
    n = 99;
    EXPECT_FALSE(ascii_datalength(ab, &bad, 10, n, false, false));
    EXPECT_EQ(n, 99);
    // Seven bytes hold three whole UCS-2 units; the odd last byte is dropped. Trimming the two
    // blank units turns 6 bytes into 2.
    const unsigned char le[] = {'A', 0, ' ', 0, ' ', 0, 'Z'};
    EXPECT_TRUE(ucs2_datalength(le, &seven, 7, n, false, true, true));
    EXPECT_EQ(n, 2);
    const unsigned char be[] = {0, 'A', 0, 0, 0, 'B'};
    EXPECT_TRUE(ucs2_datalength(be, nullptr, 6, n, true, false, false));
    EXPECT_EQ(n, 2);
    // An NTS indicator searches for the terminator even when the binding is not marked terminated.
    EXPECT_TRUE(ucs2_datalength(be, &nts, 6, n, false, false, false));
    EXPECT_EQ(n, 2);
    // With neither an indicator nor the terminated flag, the zero unit is ordinary data and all 6
    // bytes count.
    EXPECT_TRUE(ucs2_datalength(be, nullptr, 6, n, false, false, false));
    EXPECT_EQ(n, 6);
    n = 99;
    EXPECT_FALSE(ucs2_datalength(be, &bad, 6, n, false, false, false));
    EXPECT_EQ(n, 99);
}

template <class Record>
std::string line(const Record& r) {
    // The stream takes its memory from the allocator passed here; the returned std::string copies
    // the text before the stream is destroyed.
    ubxc::basic_ostringstream<char> s(ubxc::allocator::internal_global_allocator());
    s << r;
    return s.c_str();
}

std::string binding(int index, const Parameter& p) { return line(TraceParameterBinding{index, &p}); }
std::string value(const TraceParameterData& d) { return line(d); }

// The golden lines fix column widths and trailing blanks too, so a change in padding fails the
// comparison just like a change in content.
TEST(Parameter, TraceLinesAgainstGoldenText) {
    Parameter unbound;
    EXPECT_EQ(binding(1, unbound), "1     *** NOT SET *** ");
    int values[2] = {-1, 42};
    KELDOR_Length indicators[2] = {4, KELDOR_IND_NULL};
    Parameter p(KELDOR_HOSTTYPE_INT4, true, nullptr, nullptr, 4);
    // T marks a terminated binding. The three addresses are the data, length indicator and
    // position indicator pointers, all null here.
    EXPECT_EQ(binding(2, p), "2     INT4        T 4          0x0000000000000000 0x0000000000000000 0x0000000000000000 ");
    Parameter numbers(KELDOR_HOSTTYPE_INT4, false, values, indicators, 4);
    EXPECT_EQ(value({3, &numbers, 0, true, nullptr, nullptr, 0, 0}), "3     INT4          4             4             -1");
    // Row 1 has the NULL indicator, so the 42 stored in its value slot must not appear.
    EXPECT_EQ(value({3, &numbers, 0, true, nullptr, nullptr, 1, 0}), "3     INT4          4             NULL");
    char text[] = "hello";
    // ODBC encodes a length at execution as -100 - length, so -105 is traced as 5, and without a
    // value since none is in the buffer yet. -99 is outside that range and is reported as invalid.
    KELDOR_Length nts = KELDOR_IND_NTS, atexec = -105, invalid = -99;
    Parameter ascii(KELDOR_HOSTTYPE_ASCII, true, text, &nts, 6);
    EXPECT_EQ(value({1, &ascii, 0, true, nullptr, nullptr, 0, 0}), "1     ASCII       T 6             NTS           'hello'");
    // An indicator given in the record takes precedence over the parameter's own NTS indicator.
    EXPECT_EQ(value({1, &ascii, 0, true, &atexec, nullptr, 0, 0}), "1     ASCII       T 6             5            ");
    EXPECT_EQ(value({1, &ascii, 0, true, &invalid, nullptr, 0, 0}),
              "1     ASCII       T 6             -99           ***INVALID INDICATOR***");
    EXPECT_EQ(value({1, &ascii, 1, false, nullptr, nullptr, 0, 0}), "1     ASCII       T 6             N/A          ");
    Parameter noIndicator(KELDOR_HOSTTYPE_INT4, false, values, nullptr, 4);
    // An output value without an indicator is not printed after truncation, because its real
    // length is unknown.
    EXPECT_EQ(value({1, &noIndicator, 2, false, nullptr, nullptr, 0, 0}),
              "1     INT4          4             NULL POINTER  *** TRUNCATED *** *** NO DATA TRACE (NO INDICATOR FOR "
              "LENGTH CHECK) ***");
    signed char minusOne = -1;
    unsigned char max = 255;
    KELDOR_Length one = 1;
    Parameter int1(KELDOR_HOSTTYPE_INT1, false, &minusOne, &one, 1);
    Parameter uint1(KELDOR_HOSTTYPE_UINT1, false, &max, &one, 1);
    // One-byte integers are traced as numbers, not characters, and the sign follows the host type:
    // -1 for INT1, 255 for UINT1.
    EXPECT_EQ(value({1, &int1, 0, true, nullptr, nullptr, 0, 0}), "1     INT1          1             1             -1");
    EXPECT_EQ(value({1, &uint1, 0, true, nullptr, nullptr, 0, 0}), "1     UINT1         1             1             255");
    unsigned char packed[] = {0x12, 0x3C};
    // The indicator 0x40000302 is traced as (3, 2). Three digits and the sign half-byte take 2
    // bytes, which is the length shown beside 123C.
    KELDOR_Length described = 0x40000302;
    Parameter decimal(KELDOR_HOSTTYPE_DECIMAL, false, packed, &described, 0x40000302);
    EXPECT_EQ(value({1, &decimal, 0, true, nullptr, nullptr, 0, 0}),
              "1     DECIMAL       2             (3, 2)        PDEC(length=2,val=123C)");
}

} // namespace
