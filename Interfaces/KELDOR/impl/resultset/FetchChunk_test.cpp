// Fetch chunks built from rows parts that the test server's codec encodes:
// the window of row numbers forward, backward and from the end, the row
// limit, the first/last/closed flags, moves and row translation checked
// against the row each position holds, the buffer hand-over, and the parts
// that are refused.
#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetOwnerTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "tests/support/SessionTestBed.hpp"
#include "tests/support/WirePeer.hpp"

namespace {

using namespace KELDOR;
using namespace Communication::Protocol;
using Bytes = std::vector<unsigned char>;
using keldor::test::wireBytes;

constexpr unsigned LastPacket = 0x01;
constexpr unsigned Closed = 0x10;
constexpr int ForwardOnly = 1;
constexpr int Scrollable = 3;

// A rows part of `n` INT rows holding the values first, first + 1, ...
Bytes intRows(int first, int n, unsigned attributes = 0, int kind = PartKind_ResultSet) {
    return wireBytes("wire.encode_part(wire.Part(" + std::to_string(kind) +
                     ", b''.join(b'\\x01' + struct.pack('<i', v) for v in range(" + std::to_string(first) + ", " +
                     std::to_string(first + n) + ")), " + std::to_string(n) + ", " + std::to_string(attributes) +
                     "), '<')");
}

// A part of `n` rows whose data are given.
Bytes rawPart(int kind, int n, const std::string& dataExpression, unsigned attributes = 0) {
    return wireBytes("wire.encode_part(wire.Part(" + std::to_string(kind) + ", " + dataExpression + ", " +
                     std::to_string(n) + ", " + std::to_string(attributes) + "), '<')");
}

ResultSetPart viewOf(Bytes& bytes) { return ResultSetPart(Part(reinterpret_cast<RawPart*>(bytes.data()))); }

// A statement on an unconnected connection and the fetch information of a
// result with one column of the given type (INT by default).
class FetchChunkTest : public ::testing::Test {
protected:
    void SetUp() override { setColumn(TypeCode_INT); }

    void setColumn(DataTypeCodeEnum type) {
        columns.setReference(true);
        columns.clear();
        columns.addColumnType(nullptr, type);
        info.reset(new FetchInfo(statement, ResultSetID(1), &columns, true));
    }

    FetchChunk* build(FetchChunk::Type type, int64_t start, Bytes& part, int64_t maxrows = 0,
                      int64_t rowsinresult = -1, FetchChunk* previous = nullptr, int resultsettype = Scrollable) {
        ResultSetPart view = viewOf(part);
        chunks.emplace_back(new FetchChunk(statement, type, start, view, 1, maxrows, rowsinresult, previous,
                                           &rowcounter, &bytecounter, info.get(), resultsettype));
        return chunks.back().get();
    }

    // The INT value of the chunk's current row, as the holder reads it.
    int currentValue(FetchChunk& chunk) {
        const unsigned char* p = chunk.getDataPart()->getColumnData(1);
        if (p == nullptr || p[0] == 0) return -1;
        int v = 0;
        std::memcpy(&v, p + 1, 4);
        return v;
    }

    keldor::test::SessionTestBed bed;
    keldor::test::TestResultSetOwner statement{bed.connection};
    Conversion::TranslatorCollection columns{bed.runtime.global_allocator()};
    std::unique_ptr<FetchInfo> info;
    std::vector<std::unique_ptr<FetchChunk>> chunks;
    unsigned rowcounter = 0;
    uint64_t bytecounter = 0;
};

TEST_F(FetchChunkTest, WindowsOfForwardBackwardAndLimitedFetches) {
    struct Case {
        const char* what;
        FetchChunk::Type type;
        int64_t start;       // absolute start row of the fetch
        int firstValue;      // the value of the chunk's first row (its row number from 1)
        int rows;
        unsigned attributes;
        int64_t maxrows;
        int64_t rowsinresult;
        int64_t expectStart, expectEnd, expectSize;
        bool first, last;
    };
    const Case cases[] = {
        {"first chunk, count unknown", FetchChunk::TYPE_FIRST, 1, 1, 10, 0, 0, -1, 1, 10, 10, true, false},
        {"first chunk with the last packet", FetchChunk::TYPE_FIRST, 1, 1, 10, LastPacket, 0, -1, 1, 10, 10, true,
         true},
        {"second chunk of 25 rows", FetchChunk::TYPE_RELATIVE_UP, 11, 11, 10, 0, 0, -1, 11, 20, 10, false, false},
        {"third chunk of 25 rows", FetchChunk::TYPE_RELATIVE_UP, 21, 21, 5, LastPacket, 0, -1, 21, 25, 5, false,
         true},
        {"from the end, count unknown", FetchChunk::TYPE_ABSOLUTE_DOWN, -10, 16, 10, LastPacket, 0, -1, -10, -1, 10,
         false, true},
        {"from the end, count known", FetchChunk::TYPE_ABSOLUTE_DOWN, -10, 91, 10, LastPacket, 0, 100, 91, 100, 10,
         false, true},
        {"from the end reaching row 1", FetchChunk::TYPE_ABSOLUTE_DOWN, -10, 1, 10, LastPacket, 0, 10, 1, 10, 10, true,
         true},
        {"absolute up", FetchChunk::TYPE_ABSOLUTE_UP, 40, 40, 10, 0, 0, -1, 40, 49, 10, false, false},
        {"row limit cuts the chunk", FetchChunk::TYPE_RELATIVE_UP, 11, 11, 10, 0, 15, -1, 11, 15, 5, false, true},
        {"row limit at the chunk's last row", FetchChunk::TYPE_FIRST, 1, 1, 10, 0, 10, -1, 1, 10, 10, true, true},
        {"row limit beyond the chunk", FetchChunk::TYPE_FIRST, 1, 1, 10, 0, 11, -1, 1, 10, 10, true, false},
        {"row limit ignored backwards", FetchChunk::TYPE_ABSOLUTE_DOWN, -10, 16, 10, LastPacket, 5, -1, -10, -1, 10,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes part = intRows(c.firstValue, c.rows, c.attributes);
        FetchChunk& chunk = *build(c.type, c.start, part, c.maxrows, c.rowsinresult);
        EXPECT_EQ(c.expectStart, chunk.getStart());
        EXPECT_EQ(c.expectEnd, chunk.getEnd());
        EXPECT_EQ(c.expectSize, chunk.getSize());
        EXPECT_EQ(c.first, chunk.isFirst());
        EXPECT_EQ(c.last, chunk.isLast());
        EXPECT_EQ(0, chunk.getCurrentOffset());
        EXPECT_EQ(c.firstValue, currentValue(chunk));
        // Every row of the window is reachable by a move, none beyond it.
        for (int64_t i = 1; i < c.expectSize; ++i) {
            ASSERT_TRUE(chunk.move(1));
            EXPECT_EQ(c.firstValue + i, currentValue(chunk));
        }
        EXPECT_FALSE(chunk.move(1));
        EXPECT_EQ(c.expectSize - 1, chunk.getCurrentOffset());
    }
}

TEST_F(FetchChunkTest, SetRowAndContainsRowAgreeWithTheRowNumbers) {
    // rows of result (count R), chunk of rows first..first + n - 1, fetched
    // as `type` from `start`; positions named by positive and negative numbers.
    struct Case {
        const char* what;
        FetchChunk::Type type;
        int64_t start;
        int first, rows;
        unsigned attributes;
        int64_t knownCount;  // -1: the chunk is not told the count
        int resultRows;      // the real row count of the result
    };
    const Case cases[] = {
        {"first chunk, not last", FetchChunk::TYPE_FIRST, 1, 1, 10, 0, -1, 25},
        {"first chunk, count told", FetchChunk::TYPE_FIRST, 1, 1, 10, 0, 25, 25},
        {"last forward chunk", FetchChunk::TYPE_RELATIVE_UP, 21, 21, 5, LastPacket, -1, 25},
        {"last forward chunk, count told", FetchChunk::TYPE_RELATIVE_UP, 21, 21, 5, LastPacket, 25, 25},
        {"chunk from the end", FetchChunk::TYPE_ABSOLUTE_DOWN, -10, 16, 10, LastPacket, -1, 25},
        {"chunk from the end, count told", FetchChunk::TYPE_ABSOLUTE_DOWN, -10, 16, 10, LastPacket, 25, 25},
        {"middle chunk, count told", FetchChunk::TYPE_ABSOLUTE_UP, 8, 8, 6, 0, 25, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes part = intRows(c.first, c.rows, c.attributes);
        FetchChunk& chunk = *build(c.type, c.start, part);
        if (c.knownCount >= 0) chunk.setRowsInResultSet(c.knownCount);
        for (int64_t row = -3 * c.resultRows; row <= 3 * c.resultRows; ++row) {
            SCOPED_TRACE(row);
            // The row this number names in the result (1-based), 0 for none.
            const int64_t named = row > 0 ? (row <= c.resultRows ? row : 0)
                                          : (row < 0 && -row <= c.resultRows ? c.resultRows + 1 + row : 0);
            const bool inChunk = named >= c.first && named < c.first + c.rows;
            // A number of the other sign than the chunk's own can be
            // translated only when the count is known, except from the end
            // of a chunk that holds the last row.
            const bool ownSign = (chunk.getStart() > 0) == (row > 0);
            const bool countFromLast = chunk.isLast() && chunk.isForward() && row < 0;
            const bool reachable = inChunk && (ownSign || c.knownCount >= 0 || countFromLast);
            const int64_t before = chunk.getCurrentOffset();
            EXPECT_EQ(reachable, chunk.containsRow(row));
            EXPECT_EQ(before, chunk.getCurrentOffset()) << "containsRow moved";
            EXPECT_EQ(reachable, chunk.setRow(row));
            if (reachable) {
                EXPECT_EQ(named, currentValue(chunk));
                EXPECT_EQ(named - c.first, chunk.getCurrentOffset());
            } else {
                EXPECT_EQ(before, chunk.getCurrentOffset()) << "a failed setRow moved";
            }
        }
    }
}

TEST_F(FetchChunkTest, ChunkFromTheEndTranslatesOnceTheCountIsKnown) {
    Bytes part = intRows(16, 10, LastPacket);
    FetchChunk& chunk = *build(FetchChunk::TYPE_ABSOLUTE_DOWN, -10, part);
    ASSERT_TRUE(chunk.setRow(-3));
    EXPECT_EQ(7, chunk.getCurrentOffset());
    EXPECT_FALSE(chunk.setRow(20)) << "the count is not known yet";
    chunk.setRowsInResultSet(25);
    ASSERT_TRUE(chunk.setRow(20));
    EXPECT_EQ(4, chunk.getCurrentOffset());
    EXPECT_EQ(20, currentValue(chunk));
}

TEST_F(FetchChunkTest, ARowBeforeTheFirstIsNotWrappedAroundToTheEnd) {
    // A last forward chunk of a 10-row result: -100 names no row, however
    // often it is translated.
    Bytes part = intRows(1, 10, LastPacket);
    FetchChunk& chunk = *build(FetchChunk::TYPE_FIRST, 1, part, 0, 10);
    for (int64_t row : std::vector<int64_t>{-100, -11, -21, -1000000, INT64_MIN + 1}) {
        EXPECT_FALSE(chunk.containsRow(row)) << row;
        EXPECT_FALSE(chunk.setRow(row)) << row;
    }
    EXPECT_TRUE(chunk.setRow(-10));
    EXPECT_EQ(1, currentValue(chunk));
}

TEST_F(FetchChunkTest, ClosedFlagOfForwardOnlyResults) {
    struct Case {
        const char* what;
        int resultsettype;
        DataTypeCodeEnum column;
        unsigned attributes;
        bool closed;
    };
    const Case cases[] = {
        {"forward-only at its end", ForwardOnly, TypeCode_INT, LastPacket, true},
        {"forward-only not at its end", ForwardOnly, TypeCode_INT, 0, false},
        {"forward-only with a LOB column at its end", ForwardOnly, TypeCode_BLOB, LastPacket, false},
        {"nullable BINTEXT counts as a LOB column", ForwardOnly, static_cast<DataTypeCodeEnum>(181), LastPacket, false},
        {"nullable BLOB counts as a LOB column", ForwardOnly, TypeCode_BLOB_NULL, LastPacket, false},
        {"LOB column, server closed it", ForwardOnly, TypeCode_BLOB, LastPacket | Closed, true},
        {"scrollable at its end", Scrollable, TypeCode_INT, LastPacket, false},
        {"scrollable, server closed it", Scrollable, TypeCode_INT, Closed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setColumn(c.column);
        // A NULL LOB is two bytes: source type and options with the NULL bit.
        Bytes part = c.column == TypeCode_INT ? intRows(1, 3, c.attributes)
                                              : rawPart(PartKind_ResultSet, 3, "b'\\x01\\x01' * 3", c.attributes);
        FetchChunk& chunk = *build(FetchChunk::TYPE_FIRST, 1, part, 0, -1, nullptr, c.resultsettype);
        EXPECT_EQ(c.closed, chunk.isResultSetClosed());
        EXPECT_EQ(3, chunk.getSize());
    }
}

TEST_F(FetchChunkTest, NextChunkTakesOverABufferThatIsLargeEnough) {
    // 4096 - 16 bytes of data fill a 4096-byte buffer: 816 rows of 5 bytes.
    Bytes big = intRows(1, 816);
    ASSERT_EQ(4096u, 16 + viewOf(big).getBufferLength());
    struct Case {
        int rows;
        bool reused;
    };
    for (const Case c : {Case{816, true}, Case{100, true}, Case{817, false}}) {
        SCOPED_TRACE(c.rows);
        FetchChunk* previous = build(FetchChunk::TYPE_FIRST, 1, big);
        const void* buffer = previous->getDataPart()->getRawPart();
        Bytes next = intRows(817, c.rows);
        FetchChunk* chunk = build(FetchChunk::TYPE_RELATIVE_UP, 817, next, 0, -1, previous);
        EXPECT_EQ(c.reused, chunk->getDataPart()->getRawPart() == buffer);
        EXPECT_EQ(c.reused ? 4096u : 16 + viewOf(next).getBufferLength(), chunk->getDataPart()->getDataSize());
        EXPECT_EQ(c.reused, previous->getDataPart()->getRawPart() == nullptr) << "the buffer has one owner";
        EXPECT_EQ(817, currentValue(*chunk));
        ASSERT_TRUE(chunk->setRow(817 + c.rows - 1));
        EXPECT_EQ(817 + c.rows - 1, currentValue(*chunk));
    }
}

TEST_F(FetchChunkTest, CountersAndSmallReaders) {
    Bytes part = intRows(1, 10);
    FetchChunk& chunk = *build(FetchChunk::TYPE_FIRST, 1, part);
    EXPECT_EQ(10u, rowcounter);
    EXPECT_EQ(50u, bytecounter);
    ASSERT_TRUE(chunk.move(7));
    EXPECT_EQ(3u, chunk.getFetchedRowSetRows(100));
    EXPECT_EQ(2u, chunk.getFetchedRowSetRows(2));
    EXPECT_EQ(8, chunk.getLogicalPos());
    EXPECT_FALSE(chunk.move(-8));
    EXPECT_TRUE(chunk.move(-7));
    EXPECT_TRUE(chunk.isForward());
    EXPECT_FALSE(chunk.isRowSlot());
    EXPECT_FALSE(chunk.isColumnar());

    ResultSetPart none;
    FetchChunk empty(statement, FetchChunk::TYPE_FIRST, 1, none, 1, 0, -1, nullptr, &rowcounter, &bytecounter, nullptr,
                     ForwardOnly);
    EXPECT_EQ(0, empty.getSize());
    EXPECT_EQ(0, empty.getStart());
    EXPECT_EQ(0, empty.getEnd());
    EXPECT_FALSE(empty.move(0));
    EXPECT_EQ(0u, empty.getFetchedRowSetRows(10));
    EXPECT_EQ(10u, rowcounter) << "an empty part counts nothing";
}

TEST_F(FetchChunkTest, RowSlotPartsAreHeldInTheirOwnHolder) {
    // One record: record size 4, no groups, no LOBs, then an INT slot.
    Bytes part = rawPart(PartKind_RowSlotImageResultSet, 1, "struct.pack('<IHHHH', 4, 0, 0, 0, 0) + struct.pack('<i', 7)",
                         LastPacket);
    FetchChunk& chunk = *build(FetchChunk::TYPE_FIRST, 1, part);
    EXPECT_TRUE(chunk.isRowSlot());
    EXPECT_EQ(1, chunk.getSize());
    EXPECT_TRUE(chunk.isLast());
    EXPECT_EQ(1u, chunk.getRowSlotData()->rowCount());
}

TEST_F(FetchChunkTest, PartsThatCannotBeReadAreRefused) {
    struct Case {
        const char* what;
        Bytes part;
    };
    const Case cases[] = {
        {"columnar layout", intRows(1, 3, 0, PartKind_ColumnResultSet)},
        {"columnar layout without rows", rawPart(PartKind_ColumnResultSet, 0, "b''")},
        {"more rows than the data can hold", rawPart(PartKind_ResultSet, 10, "b'\\x01' * 9")},
        {"negative big row count", wireBytes("struct.pack('<BBhiII', 5, 0, -1, -5, 8, 8) + bytes(8)")},
        {"last row cut", rawPart(PartKind_ResultSet, 5, "(b'\\x01' + struct.pack('<i', 1)) * 4 + b'\\x01\\x00'")},
        {"row-slot record header cut", rawPart(PartKind_RowSlotImageResultSet, 1, "struct.pack('<IH', 4, 0)")},
        {"row-slot fixed slot beyond the data",
         rawPart(PartKind_RowSlotImageResultSet, 1, "struct.pack('<IHHHH', 9, 0, 0, 0, 0) + bytes(4)")},
        {"row-slot second record beyond the data",
         rawPart(PartKind_RowSlotImageResultSet, 2, "(struct.pack('<IHHHH', 4, 0, 0, 0, 0) + bytes(4))[:-4] * 2")},
        {"row-slot LOB table beyond the data",
         rawPart(PartKind_RowSlotImageResultSet, 1, "struct.pack('<IHHHH', 4, 0, 0, 9, 0)")},
        {"row-slot group table beyond the data",
         rawPart(PartKind_RowSlotImageResultSet, 1, "struct.pack('<IHHHH', 4, 200, 0, 0, 0)")},
        {"row count one below the rows sent", rawPart(PartKind_ResultSet, 3, "(b'\\x01' + struct.pack('<i', 1)) * 4")},
        {"a byte behind the last row", rawPart(PartKind_ResultSet, 2, "(b'\\x01' + struct.pack('<i', 1)) * 2 + b'\\x01'")},
        {"row-slot bytes behind the last record",
         rawPart(PartKind_RowSlotImageResultSet, 1, "struct.pack('<IHHHH', 4, 0, 0, 0, 0) + bytes(4) + bytes(3)")},
        {"row-slot row count one below the records sent",
         rawPart(PartKind_RowSlotImageResultSet, 1, "(struct.pack('<IHHHH', 4, 0, 0, 0, 0) + bytes(4)) * 2")},
        {"last part that announces a next one", intRows(1, 2, LastPacket | 0x02)},
        {"rows in a part that found no row", intRows(1, 2, 0x08)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = c.part;
        ResultSetPart view = viewOf(bytes);
        EXPECT_FALSE(FetchChunk::isAcceptableResultPart(view, info.get()));
        Error error(bed.runtime.createSpinlock(bed.runtime.global_allocator()), bed.runtime.global_allocator());
        EXPECT_EQ(KELDOR_NOT_OK, FetchChunk::checkResultPart(view, info.get(), statement, error));
        EXPECT_EQ(-10905, error.getErrorCode());
        // Built anyway, the chunk holds no row rather than NULLs or garbage,
        // and ends the result so that no fetch continues behind it.
        FetchChunk& chunk = *build(FetchChunk::TYPE_RELATIVE_UP, 11, bytes);
        EXPECT_EQ(0, chunk.getSize());
        EXPECT_FALSE(chunk.setRow(11));
        EXPECT_TRUE(chunk.isLast());
    }
    // Values that reach past the data: a long string, a LOB's included data.
    setColumn(TypeCode_VARCHAR1);
    for (const char* data : {"b'\\x03abc' + b'\\xf6' + struct.pack('<H', 300) + b'x' * 299",
                             "b'\\x03abc' + b'\\xf7' + struct.pack('<I', 1 << 31) + b'x' * 10"}) {
        Bytes bytes = rawPart(PartKind_ResultSet, 2, data);
        EXPECT_FALSE(FetchChunk::isAcceptableResultPart(viewOf(bytes), info.get())) << data;
    }
    // A length byte turned into the NULL mark (255) makes the next value of
    // the bytes behind it and leaves a byte over: "\x01" and "x" would read
    // as NULL and "\x01".
    Bytes shifted = rawPart(PartKind_ResultSet, 2, "b'\\xff\\x01\\x01x'");
    EXPECT_FALSE(FetchChunk::isAcceptableResultPart(viewOf(shifted), info.get()));
    Bytes unshifted = rawPart(PartKind_ResultSet, 2, "b'\\x01\\x01\\x01x'");
    EXPECT_TRUE(FetchChunk::isAcceptableResultPart(viewOf(unshifted), info.get()));
    Bytes strings = rawPart(PartKind_ResultSet, 2, "b'\\x03abc' + b'\\xf6' + struct.pack('<H', 300) + b'x' * 300");
    EXPECT_TRUE(FetchChunk::isAcceptableResultPart(viewOf(strings), info.get()));
    setColumn(TypeCode_BLOB);
    Bytes lob = rawPart(PartKind_ResultSet, 1, "b'\\x01\\x02' + bytes(26) + struct.pack('<I', 100) + bytes(99)");
    EXPECT_FALSE(FetchChunk::isAcceptableResultPart(viewOf(lob), info.get()));
    // A column whose type code gives no size is left to its translator, as
    // the holder leaves it.
    setColumn(TypeCode_BOOLEAN);
    Bytes unsized = rawPart(PartKind_ResultSet, 2, "b'\\x01\\x00'");
    EXPECT_TRUE(FetchChunk::isAcceptableResultPart(viewOf(unsized), info.get()));
    setColumn(TypeCode_INT);
    // Rows need the column types of the fetch information.
    Bytes rows = intRows(1, 2);
    EXPECT_FALSE(FetchChunk::isAcceptableResultPart(viewOf(rows), nullptr));
    EXPECT_TRUE(FetchChunk::isAcceptableResultPart(viewOf(rows), info.get()));
    Bytes none = rawPart(PartKind_ResultSet, 0, "b''", 0x08);
    EXPECT_TRUE(FetchChunk::isAcceptableResultPart(viewOf(none), nullptr));
}

}  // namespace
