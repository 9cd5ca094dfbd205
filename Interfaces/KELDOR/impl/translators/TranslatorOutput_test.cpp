// Output translation over result parts built by the test server's codec:
// NULL values and their terminators, whole and piecewise reads, the host
// buffer checks, columns read forwards and backwards, raw hexadecimal,
// the output conversion's fallback and output parameters.
#include <gtest/gtest.h>

#include <cstring>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/ResultDataHolders.hpp"
#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "tests/support/WirePeer.hpp"

namespace {

using namespace keldor::test::translator_tests;

// A translator with just enough of a concrete class: the NULL forms of the
// header and integer types, INT output and a piecewise binary read.
class ColumnTranslator : public keldor::test::BaseOnlyTranslator {
public:
    using BaseOnlyTranslator::BaseOnlyTranslator;
    // Types with a row value header mark NULL with 255 in the first byte, the others with 0 there.
    // A stored INT therefore starts with a non-zero byte, which the rows below write as 1 before
    // the four value bytes.
    bool isNull(const unsigned char* data, ConnectionItem&) override {
        return hasRowValueHeader(datatype) ? data[0] == 255 : data[0] == 0;
    }
    // Skips the leading NULL-marker byte and copies the next four as they are, so the rows'
    // little-endian packing must match the host's byte order. NULL has to be ruled out before this
    // call, since nothing here looks at the marker.
    KELDOR_Retcode translateOutput(const unsigned char* readdata, int& data, KELDOR_Length* li,
                                   ConnectionItem&) override {
        std::memcpy(&data, readdata + 1, 4);
        if (li != nullptr) *li = 4;
        return KELDOR_OK;
    }
    using BaseOnlyTranslator::isNull;
    using BaseOnlyTranslator::translateOutput;
    // The offset counts from 1 and moves on by the bytes copied, so a caller that hands the same
    // variable back continues where it stopped. The length reported is what was left before this
    // call, not what was copied: 10 bytes read 4 at a time report 10, 6 and 2, with
    // KELDOR_DATA_TRUNC twice and then KELDOR_OK.
    KELDOR_Retcode appendBinaryOutput(const unsigned char* readdata, char* data, KELDOR_Length datalength,
                                      KELDOR_Length* li, ConnectionItem&, KELDOR_Length&, KELDOR_Length& offset,
                                      ReadLOB*) override {
        calls.push_back("appendBinaryOutput");
        const KELDOR_Length n = getDataLength(readdata), start = offset - 1;
        // Reached once the offset has passed the last byte, and on the first call for a
        // zero-length value. The length indicator and the offset keep their earlier values.
        if (start >= n) return KELDOR_NO_DATA_FOUND;
        const KELDOR_Length copied = std::min(datalength, n - start);
        // The check keeps memcpy away from a null buffer when the caller passes length 0 just to
        // learn the size.
        if (copied > 0) std::memcpy(data, getData(readdata) + start, std::size_t(copied));
        if (li != nullptr) *li = n - start;
        offset += copied;
        return copied < n - start ? KELDOR_DATA_TRUNC : KELDOR_OK;
    }
    // Only records that it was reached. Buffer, indicator and offset stay as they were, so tests
    // can check the dispatch but not the text.
    KELDOR_Retcode appendAsciiOutput(const unsigned char*, char*, KELDOR_Length, KELDOR_Length*, bool, bool,
                                     ConnectionItem&, KELDOR_Length&, KELDOR_Length&, ReadLOB*,
                                     unsigned int*) override {
        calls.push_back("appendAsciiOutput");
        return KELDOR_OK;
    }
    std::vector<std::string> calls;
};

// One part of the classic layout from the codec, with its column types.
struct ResultPart {
    // Lays out a 16-byte header, the encoded row data and 8 spare zero bytes. The header gets the
    // part kind at byte 0, the row count as 16 bits at byte 2 and the data length as 32 bits at
    // byte 8; its other bytes stay zero. The buffer and the types must be complete before the
    // holder is set, because it is given raw pointers to both.
    ResultPart(const std::string& rowsExpression, int rows, std::vector<DataTypeCodeEnum> columnTypes)
        : types(std::move(columnTypes)) {
        const Bytes data = keldor::test::wireBytes(rowsExpression);
        bytes.assign(16 + data.size() + 8, 0);
        bytes[0] = PartKind_ResultSet;
        const short count = short(rows);
        const unsigned length = unsigned(data.size());
        std::memcpy(&bytes[2], &count, 2);
        std::memcpy(&bytes[8], &length, 4);
        std::memcpy(bytes.data() + 16, data.data(), data.size());
        holder.set(1, ResultSetPart(Part(reinterpret_cast<RawPart*>(bytes.data()))), DataFormatVersion_Level4,
                   bed.allocator, types.data(), types.data() + types.size());
    }
    // The index counts from 1 and must name the column's place in the part's type list, while the
    // type code is passed again here. The two have to agree, as nothing in this helper compares
    // them.
    std::unique_ptr<ColumnTranslator> column(unsigned index, unsigned char type, short length = 20) {
        return std::make_unique<ColumnTranslator>(index, keldor::test::columnDescription(type, length),
                                                  bed.statement);
    }
    // One self-contained read: buffer, indicator and length go both into the binding and into the
    // call. The offset is taken by value and the data offset starts at 0 each time, so the
    // progress of a partial read is lost; a test that reads in pieces calls getData itself.
    KELDOR_Retcode read(Translator& t, KELDOR_HostType hosttype, void* data, KELDOR_Length datalength,
                        KELDOR_Length* indicator, KELDOR_Length offset = 1, bool terminate = true) {
        Parameter p(hosttype, terminate, data, indicator, datalength);
        KELDOR_Length dataoffset = 0;
        return t.getData(&holder, data, indicator, datalength, p, offset, dataoffset, bed.statement, nullptr);
    }

    // Members are destroyed in reverse order, so the holder goes first, while the bytes, the types
    // and the bed's allocator it was set up with still exist. Keep the holder last.
    TranslatorTestBed bed;
    std::vector<DataTypeCodeEnum> types;
    Bytes bytes;
    HeapResultSetPart holder;
};

TEST(TranslatorOutput, NullValuesGetTheIndicatorAndTheHostTypesTerminator) {
    ResultPart part("wire.encode_varfield(None)", 1, {TypeCode_VARCHAR1});
    auto t = part.column(1, TypeCode_VARCHAR1);
    struct Case {
        KELDOR_HostType hosttype;
        KELDOR_Length length;
        bool terminate;
        // Count of leading bytes that must turn to zero, which is the terminator's width: 1 for
        // ASCII and UTF8, 2 for UCS2, 4 for UCS4. It is 0 when termination is off, when the host
        // type gets no terminator, or when the buffer can't hold a whole one, as with UCS4_LE and
        // length 3.
        int zeros;
    } cases[] = {{KELDOR_HOSTTYPE_ASCII, 10, true, 1},   {KELDOR_HOSTTYPE_ASCII, 0, true, 0},
                 {KELDOR_HOSTTYPE_ASCII, 10, false, 0},  {KELDOR_HOSTTYPE_UTF8, 1, true, 1},
                 {KELDOR_HOSTTYPE_OMS_ASCII, 5, true, 1}, {KELDOR_HOSTTYPE_UCS2, 2, true, 2},
                 {KELDOR_HOSTTYPE_UCS2_SWAPPED, 1, true, 0}, {KELDOR_HOSTTYPE_UCS4_LE, 3, true, 0},
                 {KELDOR_HOSTTYPE_UCS4_BE, 4, true, 4}, {KELDOR_HOSTTYPE_CESU8, 4, true, 0},
                 {KELDOR_HOSTTYPE_BINARY, 4, true, 0},  {KELDOR_HOSTTYPE_INT4, 4, true, 0}};
    for (const Case& c : cases) {
        // The fill value shows up any stray write, because all 8 bytes are compared, including
        // those beyond the length passed to the read.
        Bytes buffer(8, 0xEE);
        KELDOR_Length indicator = 5;
        EXPECT_EQ(part.read(*t, c.hosttype, buffer.data(), c.length, &indicator, 1, c.terminate), KELDOR_OK);
        EXPECT_EQ(indicator, KELDOR_IND_NULL);
        Bytes expected(8, 0xEE);
        std::fill_n(expected.begin(), c.zeros, 0);
        EXPECT_EQ(buffer, expected) << int(c.hosttype) << " " << c.length;
    }
    // NULL is settled before dispatch, so no case got as far as a piecewise read.
    EXPECT_TRUE(t->calls.empty());
}

TEST(TranslatorOutput, WholeValueHostTypesNeedABuffer) {
    ResultPart part("b'\\x01' + struct.pack('<i', 7) + wire.encode_varfield(b'abc')", 1,
                    {TypeCode_INT, TypeCode_VARBINARY});
    auto number = part.column(1, TypeCode_INT);
    auto binary = part.column(2, TypeCode_VARBINARY);
    for (int h = 1; h <= 43; ++h) {
        if (h == 3) continue;
        // Host types exempt from the buffer requirement. All others must fail for both the INT and
        // the VARBINARY column, so the rule depends on the host type and not on the column.
        const bool piecewise = h == 1 || h == 2 || h == 4 || h == 20 || h == 21 || (h >= 35 && h <= 37);
        for (ColumnTranslator* t : {number.get(), binary.get()}) {
            part.bed.error().clear();
            // A preset that must survive the failed read: the missing buffer is reported before
            // the indicator is written.
            KELDOR_Length indicator = 9;
            const KELDOR_Retcode rc = part.read(*t, KELDOR_HostType(h), nullptr, 0, &indicator);
            if (!piecewise) {
                EXPECT_EQ(rc, KELDOR_NOT_OK) << h;
                EXPECT_EQ(part.bed.errorCode(), -10305) << h;
                EXPECT_EQ(indicator, 9);
            }
        }
    }
    // A character host type may read into no buffer: the length only.
    KELDOR_Length indicator = 0;
    // With length 0 nothing is copied, yet 3 bytes remain, so the result is KELDOR_DATA_TRUNC and
    // the indicator holds the full length of abc.
    EXPECT_EQ(part.read(*binary, KELDOR_HOSTTYPE_BINARY, nullptr, 0, &indicator), KELDOR_DATA_TRUNC);
    EXPECT_EQ(indicator, 3);
}

TEST(TranslatorOutput, PiecewiseReadsAndTheWholeValueCheck) {
    ResultPart part("b'\\x01' + struct.pack('<i', -12) + wire.encode_varfield(bytes(range(10)))"
                    " + wire.encode_varfield(b'c' * 300)",
                    1, {TypeCode_INT, TypeCode_VARBINARY, TypeCode_VARCHAR1});
    auto number = part.column(1, TypeCode_INT);
    auto binary = part.column(2, TypeCode_VARBINARY);
    int value = 0;
    KELDOR_Length indicator = 0;
    // A fixed-size host type can only be read whole, so starting at position 2 is refused with an
    // error of its own. The same read from position 1 then succeeds.
    EXPECT_EQ(part.read(*number, KELDOR_HOSTTYPE_INT4, &value, 4, &indicator, 2), KELDOR_NOT_OK);
    EXPECT_EQ(part.bed.errorCode(), -10323);
    EXPECT_EQ(part.read(*number, KELDOR_HOSTTYPE_INT4, &value, 4, &indicator), KELDOR_OK);
    EXPECT_EQ(value, -12);

    Bytes got;
    // Both variables live outside the loop because they carry the read position from one piece to
    // the next.
    KELDOR_Length offset = 1, dataoffset = 0;
    std::vector<KELDOR_Retcode> results;
    for (int i = 0; i < 4; ++i) {
        char piece[4];
        Parameter p(KELDOR_HOSTTYPE_BINARY, false, piece, &indicator, 4);
        results.push_back(binary->getData(&part.holder, piece, &indicator, 4, p, offset, dataoffset, part.bed.statement,
                                          nullptr));
        // The indicator tells the bytes remaining, so the smaller of it and 4 is the size of this
        // piece: 4, 4 and 2. The last call leaves the indicator at 2, and without the check two
        // bytes of an unfilled piece would be appended.
        if (results.back() != KELDOR_NO_DATA_FOUND)
            got.insert(got.end(), piece, piece + std::min<KELDOR_Length>(4, indicator));
    }
    EXPECT_EQ(results, (std::vector<KELDOR_Retcode>{KELDOR_DATA_TRUNC, KELDOR_DATA_TRUNC, KELDOR_OK,
                                                    KELDOR_NO_DATA_FOUND}));
    EXPECT_EQ(got, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // One past the tenth byte, counting from 1.
    EXPECT_EQ(offset, 11);

    // Datalength -1 takes the binding's; a column read backwards restarts.
    auto text = part.column(3, TypeCode_VARCHAR1);
    char small[8];
    Parameter bound(KELDOR_HOSTTYPE_BINARY, false, small, &indicator, 8);
    // A new column starts again at position 1. The binding's length of 8 then applies, which moves
    // the offset to 9 while the indicator reports all 300 bytes.
    offset = 1;
    EXPECT_EQ(text->getData(&part.holder, small, &indicator, -1, bound, offset, dataoffset, part.bed.statement,
                            nullptr),
              KELDOR_DATA_TRUNC);
    EXPECT_EQ(offset, 9);
    EXPECT_EQ(indicator, 300);
    EXPECT_EQ(part.read(*number, KELDOR_HOSTTYPE_INT4, &value, 4, &indicator), KELDOR_OK);
    EXPECT_EQ(value, -12);
}

TEST(TranslatorOutput, HostTypesWithoutAnOperationAndMissingColumns) {
    ResultPart part("wire.encode_varfield(b'abc') + b'\\x01\\x02' + bytes(30)", 1,
                    {TypeCode_VARCHAR1, TypeCode_CLOB});
    auto text = part.column(1, TypeCode_VARCHAR1);
    auto clob = part.column(2, TypeCode_CLOB);
    char buffer[16];
    KELDOR_Length indicator = 0;
    // The order matters: the message checked after the loop is that of the last host type, CESU8.
    for (KELDOR_HostType h : {KELDOR_HOSTTYPE_UTF16_LE, KELDOR_HOSTTYPE_CESU8}) {
        part.bed.error().clear();
        EXPECT_EQ(part.read(*text, h, buffer, 16, &indicator), KELDOR_NOT_OK);
        EXPECT_EQ(part.bed.errorCode(), -10301);
    }
    EXPECT_EQ(part.bed.errorText(), "Invalid host type (CESU8) for parameter (1)");
    int number = 0;
    part.bed.error().clear();
    // The same translator class reads an INT column into INT4, so the refusal comes from the CLOB
    // column type.
    EXPECT_EQ(part.read(*clob, KELDOR_HOSTTYPE_INT4, &number, 4, &indicator), KELDOR_NOT_OK);
    EXPECT_EQ(part.bed.errorText(), "Invalid host type (INT4) for parameter (2)");
    // A CLOB into ASCII from position 2 goes to the piecewise read.
    EXPECT_EQ(part.read(*clob, KELDOR_HOSTTYPE_ASCII, buffer, 16, &indicator, 2), KELDOR_OK);
    // Comparing the whole list also proves that the refused INT4 read before it reached no
    // piecewise method.
    EXPECT_EQ(clob->calls, std::vector<std::string>{"appendAsciiOutput"});

    // The part has two columns, so index 3 lies just past the end of the row.
    auto beyond = part.column(3, TypeCode_INT);
    part.bed.error().clear();
    EXPECT_EQ(part.read(*beyond, KELDOR_HOSTTYPE_INT4, &number, 4, &indicator), KELDOR_NOT_OK);
    EXPECT_EQ(part.bed.errorText(), "Internal error: No data available at column (3)");
    part.bed.error().clear();
    EXPECT_EQ(part.read(*text, KELDOR_HOSTTYPE_PARAMETER_NOTSET, buffer, 16, &indicator), KELDOR_NOT_OK);
    EXPECT_EQ(part.bed.errorCode(), -10304);
}

TEST(TranslatorOutput, RawHexAgainstPythonsHexForm) {
    // The Python expression is used twice, to encode the row and to build the expected text, so
    // both sides work on the same values.
    const std::string values = "[b'', b'\\x01\\xab', bytes(range(256)) * 2]";
    ResultPart part("b''.join(wire.encode_varfield(v) for v in " + values + ") + b'\\x01' + struct.pack('<i', 258)",
                    1, {TypeCode_VARBINARY, TypeCode_VARBINARY, TypeCode_VARBINARY, TypeCode_INT});
    // An empty value gives an empty string rather than x''. The INT shows that raw hexadecimal
    // covers the stored form: the leading 01, then 258 as 02 01 00 00 in little-endian order.
    const std::string expected = keldor::test::wirePeer(
        "[\"x'\" + v.hex().upper() + \"'\" if v else '' for v in " + values + "] + [\"x'0102010000'\"]");
    // Builds the list in the peer's own notation, quoted strings separated by commas without
    // spaces, so that the two texts can be compared directly.
    std::string got = "[";
    for (unsigned c = 1; c <= 4; ++c) {
        auto t = part.column(c, c == 4 ? TypeCode_INT : TypeCode_VARBINARY);
        // The longest value has 512 bytes, which makes 1024 digits, 3 characters for x and the
        // quotes, and a terminator: 1028 in all.
        std::vector<char> buffer(2048, 'Z');
        KELDOR_Length indicator = -5;
        EXPECT_EQ(part.read(*t, KELDOR_HOSTTYPE_RAWHEX, buffer.data(), 2048, &indicator), KELDOR_OK);
        EXPECT_EQ(buffer[std::size_t(indicator)], 0);  // the terminator
        got += (c > 1 ? ",\"" : "\"") + std::string(buffer.data(), std::size_t(indicator)) + "\"";
    }
    EXPECT_EQ(got + "]", expected);

    // The two bytes become x'01AB', exactly 7 characters. That fits a length of 7 without a
    // terminator, but not with one, and the conversion then fails instead of truncating.
    auto pair = part.column(2, TypeCode_VARBINARY);
    char seven[8];
    KELDOR_Length indicator = 0;
    EXPECT_EQ(pair->translateRawHexOutput(part.holder.getColumnData(2), seven, 7, &indicator, false, part.bed.statement),
              KELDOR_OK);
    EXPECT_EQ(indicator, 7);
    EXPECT_EQ(pair->translateRawHexOutput(part.holder.getColumnData(2), seven, 7, &indicator, true, part.bed.statement),
              KELDOR_NOT_OK);
    EXPECT_EQ(part.bed.errorText(),
              "Conversion not supported for parameter/column (2), source type VARBINARY and target type RAW HEX");
    // A length of 2 is refused even for the empty value, whose output has no characters.
    auto empty = part.column(1, TypeCode_VARBINARY);
    EXPECT_EQ(empty->translateRawHexOutput(part.holder.getColumnData(1), seven, 2, &indicator, false,
                                           part.bed.statement),
              KELDOR_NOT_OK);
}

TEST(TranslatorOutput, FallbackConversionAndOutputParameters) {
    ResultPart part("wire.encode_varfield(None) + b'\\x01' + struct.pack('<i', 41)", 1,
                    {TypeCode_VARCHAR1, TypeCode_INT});
    auto text = part.column(1, TypeCode_VARCHAR1);
    auto number = part.column(2, TypeCode_INT);
    DataConversion::ConversionOptions options;
    options.terminateString = true;
    char buffer[4] = {'a', 'a', 'a', 'a'};
    // An indicator preset to KELDOR_IND_IGNORE is left alone by a NULL value; the second call
    // starts from 0 and gets KELDOR_IND_NULL.
    KELDOR_Length indicator = KELDOR_IND_IGNORE;
    DataConversion::HostValue host{buffer, 4, &indicator};
    const DataConversion::DatabaseValue null{part.holder.getColumnData(1), 1};
    EXPECT_EQ(text->translateOutput(null, KELDOR_HOSTTYPE_CESU8, host, options, part.bed.statement), KELDOR_OK);
    EXPECT_EQ(indicator, KELDOR_IND_IGNORE);
    indicator = 0;
    EXPECT_EQ(text->translateOutput(null, KELDOR_HOSTTYPE_CESU8, host, options, part.bed.statement), KELDOR_OK);
    EXPECT_EQ(indicator, KELDOR_IND_NULL);
    // This path terminates CESU8 on NULL, whereas getData in the NULL test leaves a CESU8 buffer
    // untouched.
    EXPECT_EQ(buffer[0], 0);
    // Five bytes: the leading marker and the four of the integer. The fallback handles NULL for
    // this host type but has no conversion for a real value, hence the host type error.
    const DataConversion::DatabaseValue value{part.holder.getColumnData(2), 5};
    EXPECT_EQ(number->translateOutput(value, KELDOR_HOSTTYPE_CESU8, host, options, part.bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(part.bed.errorCode(), -10301);

    // Output parameters: row 2 of a column-wise INT4 array, address-bound
    // rows with a null pointer.
    int values[3] = {0, 0, 0};
    KELDOR_Length indicators[3] = {0, 0, 0};
    // Rows count from 0 here, so row 2 is the third element of both the value and the indicator
    // array.
    Parameter bound(KELDOR_HOSTTYPE_INT4, false, values, indicators, 4);
    EXPECT_EQ(number->translateOutput(part.holder, bound, 2, 0, part.bed.statement), KELDOR_OK);
    EXPECT_EQ(values[2], 41);
    EXPECT_EQ(indicators[2], 4);
    // With address binding the array holds one pointer per row: row 0 is written through to
    // values[0], and row 1 has nowhere to go.
    int* addresses[2] = {&values[0], nullptr};
    Parameter byAddress(KELDOR_HOSTTYPE_INT4, false, addresses, nullptr, 4, 64, nullptr, true);
    EXPECT_EQ(number->translateOutput(part.holder, byAddress, 0, 0, part.bed.statement), KELDOR_OK);
    EXPECT_EQ(values[0], 41);
    part.bed.error().clear();
    EXPECT_EQ(number->translateOutput(part.holder, byAddress, 1, 0, part.bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(part.bed.errorText(), "Parameter (2) contains null pointer");

    KELDOR_Length nullIndicator = 0;
    // The return code is KELDOR_OK for both columns; only the indicator tells NULL from a value,
    // so it is reset before the second call.
    EXPECT_EQ(text->isNull(part.holder, &nullIndicator, part.bed.statement), KELDOR_OK);
    EXPECT_EQ(nullIndicator, KELDOR_IND_NULL);
    nullIndicator = 0;
    EXPECT_EQ(number->isNull(part.holder, &nullIndicator, part.bed.statement), KELDOR_OK);
    EXPECT_EQ(nullIndicator, 0);
}

// A date-time column whose stored 0 is its empty value.
class EmptyDateTimeTranslator : public ColumnTranslator {
public:
    EmptyDateTimeTranslator(unsigned char type, int kind, ConnectionItem& citem)
        : ColumnTranslator(1, keldor::test::columnDescription(type), citem), m_kind(kind) {}
    // Claims NULL for every value, so a test that still gets a date proves that the empty-value
    // check was made first.
    bool isNull(const unsigned char*, ConnectionItem&) override { return true; }
    // Hands out the kind chosen by the test, which selects the replacement value, and looks only
    // at the first byte of the data.
    bool isEmptyDateTimeString(const unsigned char* data, ConnectionItem&, int& kind) override {
        kind = m_kind;
        return data[0] == 0;
    }

private:
    int m_kind;
};

TEST(TranslatorOutput, EmptyDateTimeValuesUnlessTheyReadAsNull) {
    TranslatorTestBed bed;
    KELDOR::ConnectionTesting::setEmptyTimestampIsNull(bed.connection, false);
    const unsigned char zero[8] = {};
    struct Case {
        unsigned char type;
        int kind;
        KELDOR_HostType hosttype;
        // Shorter host structures are overlaid on the timestamp's first fields: an ODBC time of
        // 18:59:59 appears as year 18, month 59 and day 59.
        tagSQL_TIMESTAMP_STRUCT expected;
        KELDOR_Length indicator;
    } cases[] = {
        {TypeCode_SECONDDATE, 2, KELDOR_HOSTTYPE_ODBCTIMESTAMP, {1, 12, 31, 18, 59, 59, 0}, 16},
        {TypeCode_LONGDATE, 1, KELDOR_HOSTTYPE_ODBCTIMESTAMP, {1, 12, 31, 18, 59, 59, 999999900}, 16},
        {TypeCode_DAYDATE, 4, KELDOR_HOSTTYPE_ODBCTIMESTAMP, {1, 12, 30, 19, 0, 0, 0}, 16},
        {TypeCode_DAYDATE, 4, KELDOR_HOSTTYPE_ODBCDATE, {1, 12, 30, 0, 0, 0, 0}, 6},
        {TypeCode_SECONDTIME, 3, KELDOR_HOSTTYPE_ODBCTIME, {18, 59, 59, 0, 0, 0, 0}, 6},
        {TypeCode_SECONDTIME, 3, KELDOR_HOSTTYPE_INT8, {0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        EmptyDateTimeTranslator t(c.type, c.kind, bed.statement);
        tagSQL_TIMESTAMP_STRUCT out;
        std::memset(&out, 0, sizeof out);
        // Dirties just the bytes the conversion has to write: 6 for a date or time, 16 for a
        // timestamp, 8 for INT8, whose indicator is 0. The rest stays zero, so comparing the whole
        // structure catches bytes left unwritten as well as non-zero writes past the end.
        std::memset(&out, 0x55, c.indicator == 6 ? 6 : c.indicator == 16 ? 16 : 8);
        KELDOR_Length indicator = 99;
        DataConversion::HostValue host{&out, sizeof out, &indicator};
        DataConversion::ConversionOptions options;
        EXPECT_EQ(t.translateOutput(DataConversion::DatabaseValue{zero, 8}, c.hosttype, host, options, bed.statement),
                  KELDOR_OK);
        EXPECT_EQ(indicator, c.indicator) << int(c.type) << " " << int(c.hosttype);
        EXPECT_EQ(std::memcmp(&out, &c.expected, sizeof out), 0) << int(c.type) << " " << int(c.hosttype);
    }
    // With the connection setting turned on, the same stored zero is reported as NULL instead of a
    // replacement date.
    KELDOR::ConnectionTesting::setEmptyTimestampIsNull(bed.connection, true);
    EmptyDateTimeTranslator t(TypeCode_SECONDDATE, 2, bed.statement);
    KELDOR_Length indicator = 99;
    tagSQL_TIMESTAMP_STRUCT out{};
    DataConversion::HostValue host{&out, sizeof out, &indicator};
    EXPECT_EQ(t.translateOutput(DataConversion::DatabaseValue{zero, 8}, KELDOR_HOSTTYPE_ODBCTIMESTAMP, host,
                                DataConversion::ConversionOptions{}, bed.statement),
              KELDOR_OK);
    EXPECT_EQ(indicator, KELDOR_IND_NULL);
}

} // namespace
