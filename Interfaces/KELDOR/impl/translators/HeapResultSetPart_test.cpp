// The classic result part holder: rows built by the test server's codec,
// the walk forwards and backwards, lengths that reach past the data, the
// whole-row walk, and copies set again, released and adopted.
#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "ubx/base/new.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/ResultPartBytes.hpp"
#include "tests/support/WirePeer.hpp"

namespace {

using namespace keldor::test::translator_tests;
using Types = std::vector<DataTypeCodeEnum>;

using keldor::test::partBytes;

// Builds a result part from given row bytes, lets a holder copy it, and compares the offsets at
// which columns are found with offsets worked out by hand. A column that cannot be reached counts
// as offset -1, which lets the column walk and the whole-row walk be compared directly. The tests
// go through value sizes, rows and data formats, lengths that overrun the data, and finally
// ownership, where an allocator that counts live blocks and can be told to fail shows what the
// holder frees and keeps.
struct Classic {
    Classic(const Bytes& data, int rows, Types types, DataFormatVersionEnum format = DataFormatVersion_Level1,
            bool bigCount = false)
        : bytes(partBytes(PartKind_ResultSet, rows, data, bigCount)), types(std::move(types)) {
        // The holder keeps pointers to the type codes, so they must be the member's; the parameter
        // of the same name has been moved from.
        holder.set(7, ResultSetPart(Part(reinterpret_cast<RawPart*>(bytes.data()))), format, allocator,
                   this->types.data(), this->types.data() + this->types.size());
    }
    // Offset of column `c` of the current row from the start of the data.
    long at(int c) {
        const unsigned char* p = holder.getColumnData(c);
        return p == nullptr ? -1 : long(p - holder.getReadData());
    }
    Bytes bytes;
    Types types;
    keldor::test::FaultAllocator allocator;
    // Declared last and so destroyed first, while the allocator it frees into still exists.
    HeapResultSetPart holder;
};

// The whole-row walk finds what getColumnData finds column by column, and
// nothing from the first column that getColumnData does not find.
void expectRowLocatedAsByColumn(Classic& part, const std::string& name) {
    const int count = int(part.types.size());
    std::vector<long> byColumn;
    for (int c = 1; c <= count; ++c) byColumn.push_back(part.at(c));
    std::vector<const unsigned char*> starts(std::size_t(count), nullptr);
    // The column walk above left the iterator inside the row; locateRow starts again at the row's
    // first column.
    const int located = part.holder.locateRow(starts.data(), count);
    for (int c = 0; c < count; ++c) {
        // Columns that the row walk did not reach must be the ones that getColumnData returned
        // null for.
        const long found = c < located ? long(starts[std::size_t(c)] - part.holder.getReadData()) : -1;
        EXPECT_EQ(found, byColumn[std::size_t(c)]) << name << " column " << c + 1;
    }
}

TEST(HeapResultSetPart, ValueSizesOfEveryTypeCodeFromTheServerCodec) {
    // One row with a value of each sized type code; the codec encodes the
    // variable fields, struct the others.
    const Bytes row = keldor::test::wireBytes(
        "b'\\x01\\x07' + b'\\x00' + b'\\x01' + struct.pack('<i', 5) + b'\\x01' + struct.pack('<q', 9)"
        " + bytes(16) + struct.pack('<f', 1.5) + struct.pack('<d', 2.5) + bytes(4) + bytes(4) + bytes(8)"
        " + wire.encode_varfield(b'x' * 300) + wire.encode_varfield(None) + wire.encode_varfield(b'y' * 70000)"
        " + wire.encode_varfield(b'abc') + bytes(4) + bytes(4) + bytes(8) + bytes(8) + bytes(8)"
        " + b'\\x0c\\x01' + b'\\x0c\\x02' + bytes(26) + struct.pack('<I', 100) + bytes(100)"
        " + b'\\x0c\\x00' + bytes(30)");
    Classic part(row, 1,
                 {TypeCode_TINYINT, TypeCode_SMALLINT, TypeCode_INT, TypeCode_BIGINT, TypeCode_DECIMAL, TypeCode_REAL,
                  TypeCode_DOUBLE, TypeCode_DATE, TypeCode_TIME, TypeCode_TIMESTAMP, TypeCode_VARCHAR1,
                  TypeCode_NVARCHAR, TypeCode_BLOB == 0 ? TypeCode_NULL : TypeCode_VARBINARY, TypeCode_ALPHANUM,
                  TypeCode_DAYDATE, TypeCode_SECONDTIME, TypeCode_LONGDATE, TypeCode_SECONDDATE, TypeCode_TABLE,
                  TypeCode_BLOB, TypeCode_CLOB, TypeCode_NCLOB});
    // Each offset adds the size before it. The 300-byte string at 61 takes 303 with its header,
    // the NULL string one byte, and the 70000-byte one 70005, which leads to 70370. Near the end,
    // a NULL LOB takes 2 bytes and the next one 32 + 100.
    const long expected[] = {0,   2,   3,   8,   17,  33,  37,  45,  49,  53,  61,
                             364, 365, 70370, 70374, 70378, 70382, 70390, 70398, 70406, 70408, 70540};
    for (int c = 1; c <= 22; ++c) EXPECT_EQ(part.at(c), expected[c - 1]) << c;
    // The last LOB is a bare descriptor of 32 bytes, so the sizes account for the whole row.
    EXPECT_EQ(expected[21] + 32, long(row.size()));
    // Backwards restarts at the first column; forwards goes on from there.
    EXPECT_EQ(part.at(3), 3);
    EXPECT_EQ(part.at(12), 364);
    // Columns are 1-based: 23 lies behind the last one and 0 before the first.
    EXPECT_EQ(part.at(23), -1);
    EXPECT_EQ(part.at(0), -1);
}

TEST(HeapResultSetPart, RowsCountsAndBooleansByDataFormat) {
    // Row i is a NULL of 1 byte, an INT of 5 and a string of 3 + 300 + i, which makes 309 + i
    // bytes.
    const Bytes rows = keldor::test::wireBytes(
        "b''.join(b'\\x00' + b'\\x01' + struct.pack('<i', i) + wire.encode_varfield(b'v' * (300 + i))"
        " for i in range(3))");
    Classic part(rows, 3, {TypeCode_SMALLINT, TypeCode_INT, TypeCode_VARCHAR1}, DataFormatVersion_Level1, true);
    EXPECT_EQ(part.holder.getArgumentCount(), 3);
    EXPECT_EQ(part.at(3), 6);
    part.holder.setRowOffset(2);
    // Rows 0 and 1 take 309 and 310 bytes, so row 2 starts at 619.
    EXPECT_EQ(part.at(1), 2 * 309 + 1);
    part.holder.setRowOffset(1);
    // Going back to row 1 walks again from the start; its INT lies behind the one-byte NULL.
    EXPECT_EQ(part.at(2), 309 + 1);
    part.holder.setRowOffset(3);  // one past the last row
    EXPECT_EQ(part.holder.iterator().currentRow(), 3);
    EXPECT_EQ(part.at(1), -1);
    part.holder.setRowOffset(4);
    // A row beyond the end is refused and the iterator stays where it was.
    EXPECT_EQ(part.holder.iterator().currentRow(), 3);

    const Bytes booleans = {2, 1, 7, 0};  // BOOLEAN, then a TINYINT
    Classic v1(booleans, 1, {TypeCode_BOOLEAN, TypeCode_TINYINT}, DataFormatVersion_Level1);
    EXPECT_EQ(v1.at(1), 0);
    // The BOOLEAN's start is found, but without a size there is no way to the column behind it.
    EXPECT_EQ(v1.at(2), -1);
    Classic v4(booleans, 1, {TypeCode_BOOLEAN, TypeCode_TINYINT}, DataFormatVersion_Level4);
    // With level 4 the BOOLEAN is one byte, so the TINYINT follows at offset 1.
    EXPECT_EQ(v4.at(2), 1);
    // A length header of 250 is one byte long.
    Classic odd({250, 1, 9}, 1, {TypeCode_VARCHAR1, TypeCode_TINYINT});
    EXPECT_EQ(odd.at(2), 1);
}

TEST(HeapResultSetPart, LengthsThatReachPastTheDataAreUnreachable) {
    struct Case {
        const char* name;
        Bytes data;
        Types types;
    } cases[] = {
        {"short header past the end", {5, 'a', 'b'}, {TypeCode_VARCHAR1}},
        {"246 length past the end", {246, 0x10, 0x00, 'a'}, {TypeCode_VARCHAR1}},
        {"247 length past the end", {247, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, {TypeCode_VARBINARY}},
        {"246 cut off", {246, 1}, {TypeCode_VARCHAR1}},
        {"LOB chunk past the end", {}, {TypeCode_BLOB}},
        {"INT cut off", {1, 2, 3}, {TypeCode_INT}},
    };
    // A descriptor of 32 bytes that says data is included and gives a chunk size of 200, so the
    // value would need 232 bytes.
    cases[4].data = Bytes(32, 0);
    cases[4].data[1] = 2;
    cases[4].data[28] = 200;
    for (Case& c : cases) {
        // The extra byte does not complete the value in front: the INT case then has 4 bytes and
        // needs 5.
        c.data.push_back(0);  // a TINYINT NULL behind
        c.types.push_back(TypeCode_TINYINT);
        Classic part(c.data, 1, c.types);
        EXPECT_EQ(part.at(1), -1) << c.name;
        // This column's own byte is present, but the only way to it leads over the value that does
        // not fit.
        EXPECT_EQ(part.at(2), -1) << c.name;
    }
}

TEST(HeapResultSetPart, WholeRowWalkFindsWhatTheColumnWalkFinds) {
    const Bytes sized = keldor::test::wireBytes(
        "b'\\x01\\x07' + b'\\x00' + struct.pack('<d', 2.5) + bytes(4) + wire.encode_varfield(b'x' * 300)"
        " + wire.encode_varfield(None) + bytes(16)");
    Classic every(sized, 1,
                  {TypeCode_TINYINT, TypeCode_INT, TypeCode_DOUBLE, TypeCode_DATE, TypeCode_VARCHAR1,
                   TypeCode_NVARCHAR, TypeCode_DECIMAL});
    expectRowLocatedAsByColumn(every, "sized types");
    const Bytes booleans = {2, 1, 7, 0};
    Classic v1(booleans, 1, {TypeCode_BOOLEAN, TypeCode_TINYINT}, DataFormatVersion_Level1);
    expectRowLocatedAsByColumn(v1, "BOOLEAN without a size");
    Classic v4(booleans, 1, {TypeCode_BOOLEAN, TypeCode_TINYINT}, DataFormatVersion_Level4);
    expectRowLocatedAsByColumn(v4, "BOOLEAN of one byte");
    // Each begins with a complete TINYINT, so the walks find something before they stop. In the
    // last one the string {1, 2} fits, and the final TINYINT has its indicator but no value byte.
    const Bytes unreachable[] = {{1, 5, 5, 'a', 'b'}, {1, 5, 246, 0x10, 0x00, 'a'}, {1, 5, 1, 2, 3}};
    for (const Bytes& data : unreachable) {
        Classic part(data, 1, {TypeCode_TINYINT, TypeCode_VARCHAR1, TypeCode_TINYINT});
        expectRowLocatedAsByColumn(part, "value past the end");
    }
    // After a row walked whole, the next row is found from its end.
    const Bytes rows = keldor::test::wireBytes(
        "b''.join(b'\\x00' + b'\\x01' + struct.pack('<i', i) + wire.encode_varfield(b'v' * (300 + i))"
        " for i in range(3))");
    Classic three(rows, 3, {TypeCode_SMALLINT, TypeCode_INT, TypeCode_VARCHAR1});
    for (int row = 0; row < 3; ++row) {
        // locateRow left the iterator behind the previous row, so this moves on by the length
        // already found.
        three.holder.setRowOffset(row);
        const unsigned char* starts[3] = {};
        ASSERT_EQ(three.holder.locateRow(starts, 3), 3) << row;
        // The rows are 309, 310 and 311 bytes long.
        const long rowStart = row == 0 ? 0 : (row == 1 ? 309 : 309 + 310);
        EXPECT_EQ(long(starts[0] - three.holder.getReadData()), rowStart) << row;
        // The string lies behind the one-byte NULL and the five-byte INT.
        EXPECT_EQ(long(starts[2] - three.holder.getReadData()), rowStart + 6) << row;
    }
    // A walk that found fewer columns than there are stops at its capacity.
    three.holder.setRowOffset(0);
    const unsigned char* first[1] = {};
    EXPECT_EQ(three.holder.locateRow(first, 1), 1);
    // The short walk stopped behind column 1, and getColumnData goes on from there to the string.
    EXPECT_EQ(three.at(3), 6);
}

TEST(HeapResultSetPart, SetAgainReleaseAndAdoptedBuffers) {
    keldor::test::FaultAllocator allocator;
    // One row with a single TINYINT: indicator 1, value 5.
    Bytes raw = partBytes(PartKind_ResultSet, 1, {1, 5});
    const Types types = {TypeCode_TINYINT};
    {
        // The inner scope destroys the holder before the last count of live blocks.
        HeapResultSetPart holder;
        const ResultSetPart view(Part(reinterpret_cast<RawPart*>(raw.data())));
        holder.set(3, view, DataFormatVersion_Level4, allocator, types.data(), types.data() + 1);
        EXPECT_EQ(allocator.liveBlocks(), 1u);
        // The 16-byte part header and the two bytes of row data.
        EXPECT_EQ(holder.getDataSize(), 16u + 2u);
        // Taken from the allocator that is also passed to set, because the holder will free the
        // block through it.
        void* adopted = allocator.allocate(64);
        holder.set(4, view, adopted, 64, DataFormatVersion_Level4, allocator, types.data(), types.data() + 1);
        // Taking over the new block freed the first copy, so only one is left.
        EXPECT_EQ(allocator.liveBlocks(), 1u);
        // The capacity handed over, not the 18 bytes in use.
        EXPECT_EQ(holder.getDataSize(), 64u);
        EXPECT_EQ(holder.getClientConnectionID(), 4);
        EXPECT_EQ(holder.getColumnData(1)[1], 5);
        // A failed copy keeps what was held.
        allocator.failAt(1);
        // The allocation fails before the holder is touched, so the adopted block stays readable.
        EXPECT_THROW(holder.set(5, view, DataFormatVersion_Level4, allocator, types.data(), types.data() + 1),
                     ubxc::bad_alloc);
        EXPECT_EQ(holder.getColumnData(1)[1], 5);
        holder.release();
        EXPECT_TRUE(holder.isEmpty());
        // Release also resets the iterator, so a read finds nothing instead of pointing into the
        // freed block.
        EXPECT_EQ(holder.getColumnData(1), nullptr);
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

} // namespace
