// Result data holders: row-slot records with groups, directory entries, LOB
// entries and NULL markers, and the columnar stand-in.
#include "Interfaces/KELDOR/impl/translators/ResultDataHolders.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "ubx/base/new.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/ResultPartBytes.hpp"
#include "tests/support/WirePeer.hpp"

namespace {

using namespace keldor::test::translator_tests;
using Types = std::vector<DataTypeCodeEnum>;

using keldor::test::partBytes;
using keldor::test::RecordBuilder;
using keldor::test::putBytes;

// ---- row-slot records -------------------------------------------------------------------------------

Conversion::ValueMetaData column(unsigned char type, uint16_t fieldOffset, uint16_t fraction = 0) {
    // The field offset is also the key by which group and LOB entries are found. The length is not
    // set here; a fixed-scale decimal needs it and sets it in its test.
    Conversion::ValueMetaData m;
    m.datatype = static_cast<Communication::Protocol::DataTypeCodeType>(type);
    m.fieldOffset = fieldOffset;
    m.fraction = fraction;
    return m;
}

// Each value is stored at offset 0 of a one-column record and read back. The pairs around a marker
// matter most: 32767 is a value with a nonzero byte behind it and NULL with a zero byte.
TEST(ResultDataHolders, RowSlotFixedValuesAndTheirNullMarkers) {
    struct Case {
        const char* name;
        unsigned char type;
        uint16_t fraction;
        Bytes value;  // at field offset 0; a byte follows
        std::size_t length;  // 0: NULL
    } cases[] = {
        {"smallint 32767 then nonzero", TypeCode_SMALLINT, 0, {0xFF, 0x7F, 1}, 2},
        {"smallint 32767 then zero", TypeCode_SMALLINT, 0, {0xFF, 0x7F, 0}, 0},
        {"int max then zero", TypeCode_INT, 0, {0xFF, 0xFF, 0xFF, 0x7F, 0}, 0},
        {"int 5", TypeCode_INT, 0, {5, 0, 0, 0, 0}, 4},
        {"longdate 0", TypeCode_LONGDATE, 0, Bytes(8, 0), 0},
        {"longdate 1", TypeCode_LONGDATE, 0, {1, 0, 0, 0, 0, 0, 0, 0}, 8},
        {"fixed decimal 0x10", TypeCode_DECIMAL, 2, {0x10, 0, 0, 0, 0, 0, 0, 0}, 0},
        // A fixed-scale DECIMAL(18, 2) is a digit array of 1 + 8 bytes.
        {"fixed decimal 0x20", TypeCode_DECIMAL, 2, {0x20, 0, 0, 0, 0, 0, 0, 0, 0}, 9},
        {"floating decimal null", TypeCode_DECIMAL, 32767, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x70}, 0},
        {"real all bits", TypeCode_REAL, 0, {0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {"double value", TypeCode_DOUBLE, 0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 8},
        {"other fixed type", TypeCode_BIGINT, 0, Bytes(8, 1), 0},
    };
    keldor::test::FaultAllocator allocator;
    for (const Case& c : cases) {
        Bytes slot = c.value;
        // Padding to 24 bytes keeps each read inside the record, so a result depends on the NULL
        // marker and not on a bounds check. It also supplies the ninth byte of the decimal 0x10
        // case.
        slot.resize(24, 0);
        const Bytes record = RecordBuilder().build(slot, {}, {});
        Bytes raw = partBytes(PartKind_RowSlotImageResultSet, 1, record);
        const Types types = {static_cast<DataTypeCodeEnum>(c.type)};
        HeapRowSlotData holder(allocator);
        holder.set(1, Part(reinterpret_cast<RawPart*>(raw.data())), DataFormatVersion_Level4, types.data(),
                   types.data() + 1);
        Conversion::ValueMetaData meta = column(c.type, 0, c.fraction);
        // Only the fixed-scale decimals use the length: precision 18 gives 8 magnitude bytes, plus
        // the sign byte 9.
        meta.length = 18;
        // Neither start value is a possible result: a non-null pointer shows that NULL was really
        // written, and 99 would reveal a call that left the outputs alone.
        const void* data = &c;
        std::size_t length = 99;
        holder.getData(0, data, length, &meta);
        EXPECT_EQ(length, c.length) << c.name;
        EXPECT_EQ(data == nullptr, c.length == 0) << c.name;
    }
}

// Six records alternate between group data kept in the header and group data in its own area, so
// walking the rows also switches between the two ways of locating a value.
TEST(ResultDataHolders, RowSlotGroupsDirectoryEntriesAndLobs) {
    keldor::test::FaultAllocator allocator;
    // Columns: INT at 0, VARCHAR (group key 4) x3, BLOB at 24.
    const Types types = {TypeCode_INT, TypeCode_VARCHAR1, TypeCode_VARCHAR1, TypeCode_VARCHAR1, TypeCode_BLOB};
    // The group at offset 4 has its header in bytes 4 to 11 and its directory entries at 12, 14
    // and 16. The tag character replaces the first text byte and so identifies the row in the
    // values read.
    auto record = [&](char tag, bool inlineData) {
        Bytes slot(96, 0);
        putBytes<int32_t>(slot, 0, 7);
        // Directory at 4 + 8: entry 0 "11" ending at 3, entry 1 "01" one byte
        // 'Q', entry 2 "11" ending at 5 (starts at 3).
        putBytes<uint16_t>(slot, 12, uint16_t(0xC000 | 3));
        putBytes<uint16_t>(slot, 14, uint16_t(0x4000 | 'Q'));
        // The last entry ends where the group data ends, 5 or 8 bytes in; it starts at 3, because
        // the entry holding 'Q' has no end position of its own.
        putBytes<uint16_t>(slot, 16, uint16_t(0xC000 | (inlineData ? 5 : 8)));
        const char text[] = "abcdefgh";
        uint16_t start;
        if (inlineData) {
            // Five bytes are within the limit of 7, so the text goes behind the first header byte,
            // at offset 5. The start of 40 then serves only to give the length.
            std::memcpy(slot.data() + 5, text, 5);  // header bytes F + 1 ...
            slot[5] = uint8_t(tag);
            start = 40;                             // data length 40 .. 45 = 5 (inline)
        } else {
            std::memcpy(slot.data() + 40, text, 8);
            slot[40] = uint8_t(tag);
            start = 40;  // data length 40 .. 48 = 8 (data area)
        }
        // LOB descriptor at 48 (the group data end) with 4 bytes included.
        const uint16_t lobAt = inlineData ? 45 : 48;
        // The flag says that data is included, and the 4 at offset 28 is the size of that data,
        // which has to fit in the record as well.
        slot[lobAt + 1] = 2;
        putBytes<uint32_t>(slot, lobAt + 28, 4);
        // Each table entry is a pair of field offset and position, {4, start} for the group and
        // {24, lobAt} for the LOB.
        return RecordBuilder().build(slot, {{4, start}}, {{24, lobAt}});
    };
    Bytes data;
    for (int i = 0; i < 6; ++i) {
        const Bytes r = record(char('0' + i), i % 2 == 0);
        data.insert(data.end(), r.begin(), r.end());
    }
    Bytes raw = partBytes(PartKind_RowSlotImageResultSet, 6, data);
    HeapRowSlotData holder(allocator);
    holder.set(1, Part(reinterpret_cast<RawPart*>(raw.data())), DataFormatVersion_Level4, types.data(),
               types.data() + types.size());
    // Tells three outcomes apart: 12345 still in n means that the outputs were not written, a null
    // pointer means NULL, anything else is the value. For the BLOB just two descriptor bytes are
    // taken, as its content is not compared.
    auto value = [&](std::size_t index, uint16_t offset, unsigned char type) {
        const Conversion::ValueMetaData meta = column(type, offset);
        const void* d = nullptr;
        std::size_t n = 12345;
        holder.getData(index, d, n, &meta);
        return n == 12345 ? std::string("unchanged")
                          : d == nullptr ? std::string("NULL")
                                         : std::string(static_cast<const char*>(d), type == TypeCode_BLOB ? 2 : n);
    };
    // Row 5 is odd and uses the data area. Its text is "5bcdefgh", so the first value is bytes 0
    // to 3 and the third bytes 3 to 8.
    holder.setRowOffset(5);
    EXPECT_EQ(value(1, 4, TypeCode_VARCHAR1), "5bc");
    EXPECT_EQ(value(2, 4, TypeCode_VARCHAR1), "Q");
    EXPECT_EQ(value(3, 4, TypeCode_VARCHAR1), "defgh");
    EXPECT_EQ(value(4, 24, TypeCode_BLOB).size(), 2u);
    holder.setRowOffset(2);  // back: the cached column count restarts
    // Row 2 keeps its data in the header, where the third value ends at 5 and is just "de".
    // Reading column 1 after column 3 then makes the holder recount the variable-length columns.
    EXPECT_EQ(value(3, 4, TypeCode_VARCHAR1), "de");
    EXPECT_EQ(value(1, 4, TypeCode_VARCHAR1), "2bc");
    EXPECT_EQ(value(4, 9, TypeCode_BLOB), "unchanged");  // no LOB entry for that key
    // Index 9 is past the five data types, so the call returns before it looks at the field
    // offset.
    EXPECT_EQ(value(9, 4, TypeCode_VARCHAR1), "unchanged");
    EXPECT_EQ(holder.getRowOffset(), 2u);
}

// Three values are described so that each breaks a different bound, and the outputs must keep
// their start values through all three calls.
TEST(ResultDataHolders, RowSlotTablesThatReachPastTheRecordAreNotRead) {
    keldor::test::FaultAllocator allocator;
    const Types types = {TypeCode_VARCHAR1, TypeCode_INT};
    Bytes slot(16, 0);
    putBytes<uint16_t>(slot, 8, uint16_t(0xC000 | 0x3FFF));  // ends far behind the group data
    // The group data runs from 12 to the LOB offset 14, 2 bytes, while its entry claims an end of
    // 16383. The LOB descriptor at 14 has room for its two flag bytes but not for the rest.
    const Bytes record = RecordBuilder().build(slot, {{0, 12}}, {{2, 14}});
    Bytes raw = partBytes(PartKind_RowSlotImageResultSet, 1, record);
    HeapRowSlotData holder(allocator);
    holder.set(1, Part(reinterpret_cast<RawPart*>(raw.data())), DataFormatVersion_Level4, types.data(),
               types.data() + 2);
    ASSERT_TRUE(holder.hasRecord());
    const Conversion::ValueMetaData text = column(TypeCode_VARCHAR1, 0), lob = column(TypeCode_BLOB, 2),
                                    wideInt = column(TypeCode_INT, 14);
    const void* d = &holder;
    std::size_t n = 77;
    holder.getData(0, d, n, &text);
    holder.getData(0, d, n, &lob);
    holder.getData(1, d, n, &wideInt);
    EXPECT_EQ(n, 77u);
    EXPECT_EQ(d, &holder);

    // A record size beyond the part: no record at all.
    Bytes broken = partBytes(PartKind_RowSlotImageResultSet, 1, RecordBuilder().build(slot, {}, {}, 4000));
    // Reusing the holder shows that a failed parse does not leave the earlier record readable: the
    // slot of the first part is gone, and getData() returns at once.
    holder.set(1, Part(reinterpret_cast<RawPart*>(broken.data())), DataFormatVersion_Level4, types.data(),
               types.data() + 2);
    EXPECT_FALSE(holder.hasRecord());
    holder.getData(1, d, n, &wideInt);
    EXPECT_EQ(n, 77u);
}

// The part has bytes and three rows, yet reading a value gives NULL, while the row position and
// connection number are still kept.
TEST(ResultDataHolders, ColumnarValuesAreNull) {
    keldor::test::FaultAllocator allocator;
    HeapColumnarData holder(allocator);
    Bytes raw = partBytes(PartKind_ColumnResultSet, 3, {1, 2, 3});
    holder.set(9, Part(reinterpret_cast<RawPart*>(raw.data())), DataFormatVersion_Level4, false);
    holder.setRowOffset(2);
    // Starting from a non-null pointer makes the null result proof that getData() wrote the
    // output.
    const void* d = &holder;
    std::size_t n = 5;
    holder.getData(0, d, n);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(holder.getRowOffset(), 2u);
    EXPECT_EQ(holder.getClientConnectionId(), 9);
}

} // namespace
