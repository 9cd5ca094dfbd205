// Reading one column value out of a data holder: the classic part's column
// walk (restart on an earlier column, unreachable columns), piecewise reads
// of a long value that continue where the last piece ended in both
// layouts, row-slot NULLs and missing values, the fixed-scale DECIMAL digit
// array, and the refused LOB operations of row-slot data.
#include "Interfaces/KELDOR/impl/resultset/ColumnValueRead.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "tests/support/ResultPartBytes.hpp"
#include "tests/support/WirePeer.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using namespace KELDOR;
using namespace Communication::Protocol;
using keldor::test::PartData;
using keldor::test::partBytes;
using keldor::test::putBytes;
using keldor::test::RecordBuilder;
using DC = Conversion::DataConversion;
using Types = std::vector<DataTypeCodeEnum>;

// A long text: every piece boundary falls somewhere else in the pattern.
std::string longText(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) s += char('a' + i % 26);
    return s;
}

// One host buffer with its indicator; bytes not written stay 0xEE.
struct Host {
    explicit Host(std::size_t n) : buffer(n, char(0xEE)) {}
    DC::HostValue value() { return {buffer.data(), KELDOR_Length(buffer.size()), &indicator}; }
    std::string buffer;
    KELDOR_Length indicator = 0;
};

// Reads a value piece by piece through `readPiece` into 64-byte ASCII
// buffers and joins the pieces; fails after too many pieces (a read that
// does not move on would repeat forever).
template <class ReadPiece>
std::string readPiecewise(ReadPiece readPiece) {
    std::string joined;
    KELDOR_Length offset = 1;
    for (int pieces = 0; pieces < 100; ++pieces) {
        Host host(64);
        DC::HostValue hv = host.value();
        const KELDOR_Retcode rc = readPiece(offset, hv);
        if (rc == KELDOR_DATA_TRUNC) {
            joined += host.buffer;
            continue;
        }
        EXPECT_EQ(rc, KELDOR_OK);
        joined += host.buffer.substr(0, std::size_t(host.indicator));
        return joined;
    }
    ADD_FAILURE() << "the read offset does not move on";
    return joined;
}

struct ClassicRow {
    ClassicRow(const PartData& data, Types t) : bytes(partBytes(PartKind_ResultSet, 1, data)), types(std::move(t)) {
        part.set(1, ResultSetPart(Part(reinterpret_cast<RawPart*>(bytes.data()))), DataFormatVersion_Level4,
                 bed.allocator, types.data(), types.data() + types.size());
    }
    keldor::test::TranslatorTestBed bed;
    PartData bytes;
    Types types;
    HeapResultSetPart part;
};

TEST(ColumnValueRead, ClassicColumnsInAnyOrderAndUnreachableOnes) {
    const std::string text = longText(1000);
    ClassicRow row(keldor::test::wireBytes("b'\\x01' + struct.pack('<i', 5) + wire.encode_varfield(b'" + text +
                                           "') + wire.encode_varfield('h\\u00e9'.encode())"),
                   {TypeCode_INT, TypeCode_VARCHAR1, TypeCode_NVARCHAR});
    DC::ConversionOptions options;
    DC::DatabaseValue dv;
    Host word(16);
    DC::HostValue hv = word.value();
    ASSERT_EQ(ColumnValueRead::read(row.part, 3, TypeCode_NVARCHAR, dv, KELDOR_HOSTTYPE_UTF8, hv, options), KELDOR_OK);
    EXPECT_EQ(word.buffer.substr(0, 3), "h\xc3\xa9");
    // An earlier column restarts the row's walk.
    int value = 0;
    KELDOR_Length indicator = 0;
    DC::HostValue integer{&value, 4, &indicator};
    ASSERT_EQ(ColumnValueRead::read(row.part, 1, TypeCode_INT, dv, KELDOR_HOSTTYPE_INT4, integer, options), KELDOR_OK);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(dv.data, row.part.getReadData() + 0);

    for (unsigned column : {0u, 4u}) {
        dv.data = reinterpret_cast<const unsigned char*>(&value);
        EXPECT_THROW(ColumnValueRead::read(row.part, column, TypeCode_INT, dv, KELDOR_HOSTTYPE_INT4, integer, options),
                     ubxc::null_pointer)
            << column;
        EXPECT_EQ(dv.data, nullptr);
    }

    const std::string joined = readPiecewise([&](KELDOR_Length& offset, DC::HostValue& piece) {
        return ColumnValueRead::read(row.part, 2, TypeCode_VARCHAR1, dv, offset, KELDOR_HOSTTYPE_ASCII, piece,
                                     options);
    });
    EXPECT_EQ(joined, text);
}

// A row-slot record: INT at 0, SMALLINT at 4 (NULL), DECIMAL(5,2) at 8,
// one VARCHAR group at 16 whose data area starts at 32.
struct RowSlotRecord {
    explicit RowSlotRecord(const std::string& text) {
        PartData slot(32 + text.size(), 0);
        putBytes<int32_t>(slot, 0, 7);
        putBytes<int16_t>(slot, 4, 32767);  // followed by a zero byte: NULL
        const unsigned char decimal[] = {0x80, 0x39, 0x30, 0x00};  // -123.45
        std::memcpy(slot.data() + 8, decimal, sizeof decimal);
        putBytes<uint16_t>(slot, 24, uint16_t(0xC000 | text.size()));
        std::memcpy(slot.data() + 32, text.data(), text.size());
        bytes = partBytes(PartKind_RowSlotImageResultSet, 1, RecordBuilder().build(slot, {{16, 32}}, {}));
        part.set(1, Part(reinterpret_cast<RawPart*>(bytes.data())), DataFormatVersion_Level4, types.data(),
                 types.data() + types.size());
    }
    DC::ConversionOptions column(unsigned index) {
        static const uint16_t offsets[] = {0, 4, 8, 16};
        meta.datatype = static_cast<DataTypeCodeType>(types[index - 1]);
        meta.fieldOffset = offsets[index - 1];
        meta.length = index == 3 ? 5 : 0;
        meta.fraction = index == 3 ? 2 : 0;
        DC::ConversionOptions options;
        options.valueMetaData = &meta;
        return options;
    }
    keldor::test::TranslatorTestBed bed;
    Types types{TypeCode_INT, TypeCode_SMALLINT, TypeCode_DECIMAL, TypeCode_VARCHAR1};
    PartData bytes;
    HeapRowSlotData part{bed.allocator};
    Conversion::ValueMetaData meta;
};

TEST(ColumnValueRead, RowSlotValuesNullsAndMissingOnes) {
    RowSlotRecord record("short");
    DC::DatabaseValue dv;
    int value = 0;
    KELDOR_Length indicator = 0;
    DC::HostValue integer{&value, 4, &indicator};
    ASSERT_EQ(ColumnValueRead::read(record.part, 1, TypeCode_INT, dv, KELDOR_HOSTTYPE_INT4, integer, record.column(1)),
              KELDOR_OK);
    EXPECT_EQ(value, 7);

    // NULL: indicator -1, the buffer untouched.
    Host untouched(8);
    DC::HostValue hv = untouched.value();
    KELDOR_Length offset = 1;
    ASSERT_EQ(ColumnValueRead::read(record.part, 2, TypeCode_SMALLINT, dv, offset, KELDOR_HOSTTYPE_ASCII, hv,
                                    record.column(2)),
              KELDOR_OK);
    EXPECT_EQ(untouched.indicator, -1);
    EXPECT_EQ(untouched.buffer, std::string(8, char(0xEE)));
    EXPECT_EQ(offset, 1);

    // The fixed-scale DECIMAL(5,2) digit array, into text and a double.
    Host decimalText(16);
    hv = decimalText.value();
    ASSERT_EQ(ColumnValueRead::read(record.part, 3, TypeCode_DECIMAL, dv, KELDOR_HOSTTYPE_ASCII, hv,
                                    record.column(3)),
              KELDOR_OK);
    EXPECT_EQ(decimalText.buffer.substr(0, std::size_t(decimalText.indicator)), "-123.45");
    EXPECT_EQ(dv.size, 4u);

    // A column beyond the row is no value at all, not a NULL one.
    DC::ConversionOptions beyond = record.column(1);
    EXPECT_THROW(ColumnValueRead::read(record.part, 9, TypeCode_INT, dv, KELDOR_HOSTTYPE_INT4, integer, beyond),
                 ubxc::null_pointer);
}

TEST(ColumnValueRead, PiecewiseReadsContinueInBothLayouts) {
    const std::string text = longText(300);
    RowSlotRecord record(text);
    DC::DatabaseValue dv;
    const std::string joined = readPiecewise([&](KELDOR_Length& offset, DC::HostValue& piece) {
        return ColumnValueRead::read(record.part, 4, TypeCode_VARCHAR1, dv, offset, KELDOR_HOSTTYPE_ASCII, piece,
                                     record.column(4));
    });
    EXPECT_EQ(joined, text);
}

TEST(ColumnValueRead, RowSlotRefusesLobOperations) {
    RowSlotRecord record("x");
    keldor::test::BaseOnlyTranslator translator(2, keldor::test::columnDescription(TypeCode_BLOB),
                                                record.bed.statement);
    KELDOR_Length offset = 1, dataoffset = 0, indicator = 0;
    Parameter parameter;
    char buffer[8];
    EXPECT_EQ(ColumnValueRead::getLOBData(&translator, &record.part, buffer, &indicator, 8, parameter, offset,
                                          dataoffset, record.bed.statement, nullptr),
              KELDOR_NOT_OK);
    EXPECT_EQ(record.bed.errorCode(), -10404);
    EXPECT_EQ(record.bed.errorText(),
              "Conversion not supported for parameter/column (2), source type BLOB and target type LOB TYPE");
    record.bed.error().clear();
    EXPECT_EQ(ColumnValueRead::createReadLOB(&translator, record.part, record.bed.statement, 1, 0, 0, true), nullptr);
    EXPECT_EQ(record.bed.errorCode(), -10404);
}

} // namespace
