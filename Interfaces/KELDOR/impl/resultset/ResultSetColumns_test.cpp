// Result set columns on a result set without rows (the cached-view form):
// the meta columns with good, short and null buffers, the holder access by
// position, the binding table's settings handed to the next result and
// their SQL trace; and on a result whose rows arrive as row-slot records:
// the holder choice, the record format and a piecewise read row by row.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetOwnerTesting.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetPositionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "tests/support/AllocatorOwned.hpp"
#include "tests/support/ResultPartBytes.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/base/construct_in.hpp"

namespace {

using namespace KELDOR;
using keldor::test::TranslatorTestBed;

// Checks column binding and value retrieval through the public calls of a result set. Most tests
// use a result built without fetch information and chunk, where position, connection state and
// cached-view values are set by hand. One test passes holders straight to the per-holder calls and
// compares the call trace, and the last builds metadata, a chunk and a result from bytes and reads
// it row by row. The fixture supplies connection, allocator and statement to them all, and its
// helpers read the error a call left in the result set.
constexpr uint32_t kMaxAge = 3600;
// All eight bytes differ, so a copy that is too short or in the wrong byte order cannot compare
// equal.
constexpr uint64_t kLastRefresh = 0x0123456789ABCDEFull;

struct ResultFixture : ::testing::Test {
    TranslatorTestBed bed;
    // Built from the connection inside bed, so it must stay declared after it: members are
    // constructed in this order and destroyed in reverse.
    keldor::test::TestResultSetOwner statement{bed.connection};

    // Drops and deletes a result the test made, also when an assertion ends
    // the test early.
    struct DropAndDelete {
        // Closes the result before freeing it. Some tests have called drop() themselves by then,
        // so it has to bear a second call.
        void operator()(ResultSet* rs) const {
            rs->drop();
            delete rs;
        }
    };
    using OwnedResult = std::unique_ptr<ResultSet, DropAndDelete>;

    // A result that carries only the cached-view values, or none.
    OwnedResult make(bool cached) {
        // The two null pointers stand where the row-slot test passes fetch information and first
        // chunk. With cached false both values are passed as 0, matching the flag.
        return OwnedResult(new ResultSet(statement, nullptr, nullptr, KELDOR_Statement::FORWARD_ONLY,
                             KELDOR_Statement::CONCUR_READ_ONLY, 32767, 0, true, true,
                             KELDOR_Statement::CURSOR_HOLD_OVER_COMMIT, 0, cached, cached ? kMaxAge : 0,
                             cached ? kLastRefresh : 0, false, ubxc::string(bed.allocator)));
    }
    static int errorCode(ResultSet& rs) { return rs.applicationCheckError().getErrorCode(); }
    static std::string errorText(ResultSet& rs) {
        // The text may be null, and a std::string must not be built from a null pointer.
        const char* t = rs.applicationCheckError().getErrorText();
        return t != nullptr ? t : "";
    }
};

// Each row of the table is one call with its expected code, error, buffer and indicator. Rows that
// break several rules at once pin the order of the checks: column -5 with length -1 must report
// the length.
TEST_F(ResultFixture, MetaColumnsWithGoodShortAndNullBuffers) {
    struct Case {
        const char* name;
        bool cached;
        int column;
        KELDOR_HostType host;
        // False passes a null pointer in place of the buffer; the next flag does the same for the
        // indicator.
        bool buffer;
        bool indicator;
        // The length told to the call, not the real size: the buffer below has 16 bytes
        // throughout, so a write past the stated length lands in memory the test can inspect.
        KELDOR_Length length;
        KELDOR_Retcode rc;
        int error;           // 0: none
        const char* text;    // the error text, when there is one
        uint64_t value;      // what the buffer holds afterwards (its first `length` bytes)
        KELDOR_Length ind;   // the indicator afterwards
    } cases[] = {
        {"max age, not cached", false, -1, KELDOR_HOSTTYPE_UINT4, true, true, 4, KELDOR_OK, 0, "", 0, -1},
        {"max age, cached", true, -1, KELDOR_HOSTTYPE_UINT4, true, true, 8, KELDOR_OK, 0, "", kMaxAge, 4},
        {"last refresh, cached", true, -2, KELDOR_HOSTTYPE_UINT8, true, true, 8, KELDOR_OK, 0, "", kLastRefresh, 8},
        {"last refresh, not cached", false, -2, KELDOR_HOSTTYPE_UINT8, true, true, 8, KELDOR_OK, 0, "", 0, -1},
        {"wrong host type", true, -2, KELDOR_HOSTTYPE_UINT4, true, true, 8, KELDOR_NOT_OK, -10404,
         "Conversion not supported for parameter/column (-2), source type UINT4 and target type UINT8", ~0ull, 77},
        {"other column", true, -3, KELDOR_HOSTTYPE_UINT4, true, true, 8, KELDOR_INVALID_OBJECT, -10310,
         "Invalid column index (-3)", ~0ull, 77},
        {"negative length first", true, -5, KELDOR_HOSTTYPE_UINT4, true, true, -1, KELDOR_NOT_OK, -10306,
         "Negative buffer length for parameter (-5) not allowed (found -1)", ~0ull, 77},
        {"no indicator", true, -1, KELDOR_HOSTTYPE_UINT4, true, false, 8, KELDOR_NOT_OK, -10307,
         "Invalid length or indicator value for parameter (-1)", ~0ull, 77},
        {"no buffer", true, -2, KELDOR_HOSTTYPE_UINT8, false, true, 8, KELDOR_NOT_OK, -10305,
         "Parameter (-2) contains null pointer", ~0ull, 77},
        {"short buffer", true, -2, KELDOR_HOSTTYPE_UINT8, true, true, 4, KELDOR_NOT_OK, -10307,
         "Invalid length or indicator value for parameter (-2)", ~0ull, 77},
        {"short buffer, not cached", false, -1, KELDOR_HOSTTYPE_UINT4, true, true, 3, KELDOR_NOT_OK, -10307,
         "Invalid length or indicator value for parameter (-1)", ~0ull, 77},
    };
    // A new result for each case keeps the error of one row out of the next.
    for (const Case& c : cases) {
        OwnedResult rs = make(c.cached);
        unsigned char buffer[16];
        // Fill pattern for "not written": a refused call must leave it, which the table states as
        // ~0, just as 77 is the untouched indicator.
        std::memset(buffer, 0xFF, sizeof buffer);
        KELDOR_Length indicator = 77;
        EXPECT_EQ(rs->getMetaColumnData(c.column, c.host, c.buffer ? buffer : nullptr,
                                        c.indicator ? &indicator : nullptr, c.length),
                  c.rc)
            << c.name;
        EXPECT_EQ(errorCode(*rs), c.error) << c.name;
        if (c.error != 0) {
            EXPECT_EQ(errorText(*rs), c.text) << c.name;
        }
        // Follows the host type asked for, not the column. In the wrong-type case that is 4 bytes,
        // although column -2 is 8 wide.
        const std::size_t width = c.host == KELDOR_HOSTTYPE_UINT8 ? 8 : 4;
        // Starts at zero because a 4-byte case fills only the first half. Comparing with the low
        // 32 bits of the expected value then holds on a little-endian machine: 3600 arrives as 10
        // 0E 00 00 and reads back as 3600.
        uint64_t value = 0;
        std::memcpy(&value, buffer, width);
        EXPECT_EQ(value, width == 8 ? c.value : (c.value & 0xFFFFFFFFu)) << c.name;
        // Nothing beyond the value is ever written.
        for (std::size_t k = width; k < sizeof buffer; ++k) EXPECT_EQ(buffer[k], 0xFF) << c.name << " " << k;
        EXPECT_EQ(indicator, c.ind) << c.name;
    }
}

// The arguments are all valid for column -1, so the only thing left to refuse is the connection
// state.
TEST_F(ResultFixture, MetaColumnsNeedAConnectedSession) {
    OwnedResult rs = make(true);
    bed.connection.connected = false;
    uint32_t value = 0;
    KELDOR_Length indicator = 0;
    EXPECT_EQ(rs->getMetaColumnData(-1, KELDOR_HOSTTYPE_UINT4, &value, &indicator, 4), KELDOR_NOT_OK);
    EXPECT_EQ(errorCode(*rs), -10821);
    // Restored before rs leaves the scope, since its deleter calls drop() and that should meet a
    // connected session again.
    bed.connection.connected = true;
}

// Walks through the three positions on a result without a chunk, using both holder types so that
// each overload is called.
TEST_F(ResultFixture, CurrentDataByPosition) {
    OwnedResult rs = make(false);
    HeapResultSetPart* part = nullptr;
    HeapRowSlotData* slots = nullptr;
    Error& err = rs->applicationCheckError();
    // A new result stands before its first row, so no position has to be set for this case.
    EXPECT_EQ(rs->getCurrentData(part, err), KELDOR_NOT_OK);
    EXPECT_EQ(err.getErrorCode(), -10501);
    // getCurrentData() does not clear the error it is given, so the test does it between the
    // steps. Otherwise the check for code 0 further down would see the earlier -10502.
    err.clear();
    ResultSetPositionTesting::setPositionState(*rs, ResultSet::POSITION_AFTER_LAST);
    EXPECT_EQ(rs->getCurrentData(slots, err), KELDOR_NOT_OK);
    EXPECT_EQ(err.getErrorCode(), -10502);
    err.clear();
    // Inside, but with no chunk: the one combination that yields "no data" instead of an error.
    // The pointer must still be null afterwards, as it is assigned only on success.
    ResultSetPositionTesting::setPositionState(*rs, ResultSet::POSITION_INSIDE);
    EXPECT_EQ(rs->getCurrentData(part, err), KELDOR_NO_DATA_FOUND);
    EXPECT_EQ(err.getErrorCode(), 0);
    EXPECT_EQ(part, nullptr);
    ResultSetPositionTesting::setPositionState(*rs, ResultSet::POSITION_BEFORE_FIRST);

    // Without fetch information no column has a translator.
    for (int column : {-1, 0, 1}) EXPECT_EQ(rs->getColumnTranslator(column), nullptr) << column;
    EXPECT_EQ(rs->registerOpenLOBsOfFetchChunk(), KELDOR_OK);
}

// Follows the settings through their life: bound on one result, copied to the next, cleared on the
// first, and refused once that one is closed.
TEST_F(ResultFixture, BindingsMoveToTheNextResult) {
    OwnedResult first = make(false);
    OwnedResult next = make(false);
    char buffers[3][16];
    KELDOR_Length indicators[3];
    for (unsigned k = 0; k < 3; ++k)
        ASSERT_EQ(first->bindColumn(k + 1, KELDOR_HOSTTYPE_ASCII, buffers[k], &indicators[k], 16, true), KELDOR_OK)
            << errorText(*first);
    // 64 and 10 are told apart easily from the three bindings, so a mixed-up setting would show in
    // the checks on the next result.
    ASSERT_EQ(first->setBindingType(64), KELDOR_OK) << errorText(*first);
    ASSERT_EQ(first->setRowSetSize(10), KELDOR_OK) << errorText(*first);
    Error& error = next->applicationCheckError();
    // Called on the receiver, with the source as argument. The error object belongs to next, so a
    // failure would be found there and not on first.
    ASSERT_EQ(next->copyBindInformation(*first, error), KELDOR_OK) << error.getErrorText();
    ASSERT_EQ(next->columnBindings().size(), 3u);
    // Compares addresses: the copied binding must point at the same application buffer, so that
    // rows fetched by the next result land where the application expects them.
    EXPECT_EQ(next->columnBindings()[2].getBoundData(), reinterpret_cast<unsigned char*>(buffers[2]));
    EXPECT_EQ(next->getBindingType(), 64u);
    EXPECT_EQ(next->getRowSetSizeInternal(), 10u);

    // Clearing keeps the binding type; a later binding leaves a gap.
    ASSERT_EQ(first->clearColumns(), KELDOR_OK) << errorText(*first);
    EXPECT_EQ(first->columnBindings().size(), 0u);
    // Column 2 is bound into an empty table, which grows to two entries. Entry 0 was never bound
    // and must say so through its host type instead of keeping the one from before the clearing.
    ASSERT_EQ(first->bindColumn(2, KELDOR_HOSTTYPE_INT4, buffers[0], nullptr, 4, false), KELDOR_OK)
        << errorText(*first);
    EXPECT_EQ(first->columnBindings().size(), 2u);
    EXPECT_EQ(first->columnBindings()[0].getHostType(), KELDOR_HOSTTYPE_PARAMETER_NOTSET);
    EXPECT_EQ(first->getBindingType(), 64u);

    // A closed result set refuses new bindings.
    first->drop();
    // The arguments would be fine on an open result, so the refusal and code -10500 come from the
    // closed state alone.
    EXPECT_EQ(first->bindColumn(1, KELDOR_HOSTTYPE_INT4, buffers[0], nullptr, 4, false), KELDOR_NOT_OK);
    EXPECT_EQ(errorCode(*first), -10500);
}

// Dropping gives the row statuses back; a drop that finds no memory at all
// (it runs in destructors) still closes and throws nothing.
TEST_F(ResultFixture, ADropWithoutMemoryStillCloses) {
    OwnedResult rs = make(false);
    // Gives the result row statuses to hand back, so the drop below has something to release.
    ASSERT_EQ(rs->setRowSetSize(10), KELDOR_OK) << errorText(*rs);
    bed.allocator.failFrom(1);
    EXPECT_NO_THROW(rs->drop());
    bed.allocator.failAt(0);
    // The null data address does not matter: bindColumn() checks the state of the result before it
    // looks at the request, and -10500 shows that the drop went through to the closed state.
    EXPECT_EQ(rs->bindColumn(1, KELDOR_HOSTTYPE_INT4, nullptr, nullptr, 4, false), KELDOR_NOT_OK);
    EXPECT_EQ(errorCode(*rs), -10500) << "closed";
}

// Captures the trace over two accepted calls and a refused one, then searches the text for what
// each of them should have left.
TEST_F(ResultFixture, BindingAndBindingTypeInTheSqlTrace) {
    OwnedResult rs = make(false);
    int value = 0;
    KELDOR_Length indicator = 0;
    keldor::test::TraceCapture trace(bed.runtime);
    trace.start("a");
    // Index 2 instead of 1, so the traced number can be seen to be the 1-based index and not the
    // position in the table.
    ASSERT_EQ(rs->bindColumn(2, KELDOR_HOSTTYPE_INT4, &value, &indicator, 4, false), KELDOR_OK) << errorText(*rs);
    ASSERT_EQ(rs->setBindingType(48), KELDOR_OK) << errorText(*rs);
    // A refused binding writes no binding line.
    EXPECT_EQ(rs->bindColumn(0, KELDOR_HOSTTYPE_INT4, &value, &indicator, 4, false), KELDOR_NOT_OK);
    const std::string text = trace.stop();
    std::size_t at = text.find("::BIND COLUMN ");
    ASSERT_NE(at, std::string::npos) << text;
    // Searching on from just past the first hit proves there is a single binding entry, although
    // bindColumn() was called twice.
    EXPECT_EQ(text.find("::BIND COLUMN ", at + 1), std::string::npos) << text;
    at = text.find("INDEX TYPE       AT LENGTH     INDICATOR          DATA               POSITION", at);
    ASSERT_NE(at, std::string::npos) << text;
    // The binding stands on the line after the heading. Twelve characters are enough for the index
    // and the type name and keep the buffer addresses, which change from run to run, out of the
    // comparison.
    const std::string line = text.substr(text.find('\n', at) + 1, 12);
    EXPECT_EQ(line.substr(0, 2), "2 ") << text;
    EXPECT_NE(line.find("INT4"), std::string::npos) << text;
    at = text.find("::SET BINDING TYPE ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("BINDING TYPE:48", at), std::string::npos) << text;
}

// Every holder operation writes its entry record and an exit record with its
// result into the call trace: value reads of both forms, the LOB operations
// of a holder and the hook for a new chunk's LOBs.
TEST_F(ResultFixture, HolderOperationsTraceTheirEntryAndResult) {
    using namespace Communication::Protocol;
    // This result has no chunk and stands before its first row. That does no harm, because the
    // calls below receive their holder directly and skip the position check.
    OwnedResult rs = make(false);
    // One row of one INT column, 5.
    keldor::test::PartData bytes =
        keldor::test::partBytes(PartKind_ResultSet, 1, keldor::test::PartData{0x01, 0x05, 0x00, 0x00, 0x00});
    const DataTypeCodeEnum types[] = {TypeCode_INT};
    HeapResultSetPart classic;
    // Set up by hand with the row count and column types that a fetch would otherwise supply.
    classic.set(1, ResultSetPart(Part(reinterpret_cast<RawPart*>(bytes.data()))), DataFormatVersion_Level4,
                bed.allocator, std::begin(types), std::end(types));
    // Stays without data: the LOB calls are made for their trace records, not for a value.
    HeapRowSlotData slots{bed.allocator};
    keldor::test::BaseOnlyTranslator blob(1, keldor::test::columnDescription(TypeCode_BLOB), bed.statement);
    int value = 0;
    // offset starts at 1, the beginning of a value. The first read may move it; the second read
    // does not take it.
    KELDOR_Length indicator = 0, offset = 1, dataoffset = 0;
    Conversion::DataConversion::HostValue host{&value, 4, &indicator};
    Conversion::DataConversion::DatabaseValue database;
    const Conversion::DataConversion::ConversionOptions options;
    Parameter parameter;
    Error& error = rs->applicationCheckError();
    struct Case {
        std::function<void()> call;
        const char* entry;
        const char* exit;
    };
    // The value reads go through the classic holder and the LOB calls through the row-slot one, so
    // instantiations for both types are linked and run. The first two cases differ only in the
    // offset argument, which selects the overload. The exit of createReadLOB is checked just as
    // far as "<=", since its result is a pointer.
    const Case cases[] = {
        {[&] { rs->readAndConvertValue(&classic, 1, TypeCode_INT, database, offset, KELDOR_HOSTTYPE_INT4, host, options,
                                       error); },
         ">ResultSet::readAndConvertValue\n", "<=KELDOR_OK\n"},
        {[&] { rs->readAndConvertValue(&classic, 1, TypeCode_INT, database, KELDOR_HOSTTYPE_INT4, host, options,
                                       error); },
         ">ResultSet::readAndConvertValue\n", "<=KELDOR_OK\n"},
        {[&] { rs->getLOBData(&blob, &slots, &value, &indicator, 4, parameter, offset, dataoffset, *rs, nullptr); },
         ">ResultSet::getLOBData\n", "<=KELDOR_NOT_OK\n"},
        {[&] { rs->createReadLOB(&blob, slots, *rs, 1, 0, 0, true); }, ">ResultSet::createReadLOB\n", "<="},
        {[&] { rs->registerOpenLOBsOfFetchChunk(); }, ">ResultSet::registerOpenLOBsOfFetchChunk\n", "<=KELDOR_OK\n"},
    };
    keldor::test::TraceCapture trace(bed.runtime);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.entry);
        // Capture starts and stops around each call, so a record found in the text can only come
        // from that call.
        trace.start("d");
        k.call();
        const std::string text = trace.stop();
        // The exit record is searched from the entry onwards, which also checks their order. It
        // needs a found entry as its starting point, hence the test below.
        const std::size_t entry = text.find(k.entry);
        EXPECT_NE(entry, std::string::npos) << text;
        if (entry != std::string::npos) {
            EXPECT_NE(text.find(k.exit, entry), std::string::npos) << text;
        }
    }
    // Shows that the reads delivered the value from the row and that the LOB calls after them left
    // the buffer alone.
    EXPECT_EQ(value, 5);
}

// Two row-slot records: INT at 0, DECIMAL(5,2) at 8, one VARCHAR group
// at 16 whose data area starts at 32.
keldor::test::PartData rowSlotRows(const std::string& first, const std::string& second) {
    keldor::test::PartData data;
    int number = 1;
    for (const std::string* text : {&first, &second}) {
        // The text follows the 32 fixed bytes directly, so the records differ in length: 332 bytes
        // for a text of 300 and 46 for one of 14, before the builder adds its own.
        keldor::test::PartData slot(32 + text->size(), 0);
        keldor::test::putBytes<int32_t>(slot, 0, number++);
        const unsigned char decimal[] = {0x80, 0x39, 0x30, 0x00};  // -123.45
        std::memcpy(slot.data() + 8, decimal, sizeof decimal);
        // The length shares its 16 bits with the two top bits set here, so it must stay below
        // 0x4000. A text of 300 gives 0xC12C, one of 14 gives 0xC00E.
        keldor::test::putBytes<uint16_t>(slot, 24, uint16_t(0xC000 | text->size()));
        std::memcpy(slot.data() + 32, text->data(), text->size());
        const keldor::test::PartData record = keldor::test::RecordBuilder().build(slot, {{16, 32}}, {});
        // The records are laid end to end without padding in between, so the second row can be
        // found only from the size of the first.
        data.insert(data.end(), record.begin(), record.end());
    }
    keldor::test::PartData part = keldor::test::partBytes(Communication::Protocol::PartKind_RowSlotImageResultSet, 2, data);
    part[1] = 0x01;  // the last rows of the result
    return part;
}

// Builds a complete result from bytes and reads it as an application would. Ownership moves up
// step by step: translators into the collection, collection into the fetch information, and that
// together with the chunk into the result.
TEST_F(ResultFixture, RowSlotRowsReadPieceByPiece) {
    using namespace Communication::Protocol;
    using keldor::test::adoptOwned;
    using keldor::test::constructOwned;
    auto columns = constructOwned<Conversion::TranslatorCollection>(bed.allocator, bed.allocator);
    struct Column {
        unsigned char type;
        // The field offsets 0, 8 and 16 must match the places where rowSlotRows() puts the values;
        // a change on one side needs the same on the other.
        short length, frac, fieldOffset;
    } described[] = {{TypeCode_INT, 10, 0, 0}, {TypeCode_DECIMAL, 5, 2, 8}, {TypeCode_VARCHAR1, 300, 0, 16}};
    unsigned index = 1;
    for (const Column& c : described) {
        Communication::Protocol::ResultSetMetaData meta;
        meta.datatype = c.type;
        meta.length = c.length;
        meta.frac = c.frac;
        meta.fieldOffset = c.fieldOffset;
        auto t = adoptOwned(bed.allocator, Conversion::Translator::create(index++, meta, statement, bed.error()));
        ASSERT_NE(t.get(), nullptr) << bed.errorText();
        // The pointer is added first and released after. Until release() runs t is still the
        // owner, so skipping it would leave the translator with two owners.
        columns->add(t.get());
        static_cast<void>(t.release());  // the collection's now
    }
    // The result set returns what it owns to the statement's allocator.
    auto info = constructOwned<FetchInfo>(statement.allocator(), statement, ResultSetID(1), columns.get(), false);
    static_cast<void>(columns.release());  // the fetch information's now
    // 300 characters do not fit the 64-byte buffer used for reading and 14 do, so the two rows
    // cover reading in pieces and in one go.
    const std::string first(300, 'f'), second = "the second row";
    keldor::test::PartData bytes = rowSlotRows(first, second);
    // The part is formed over the storage of bytes, so that vector must be neither resized nor
    // destroyed while rows are read.
    ResultSetPart part{Part(reinterpret_cast<RawPart*>(bytes.data()))};
    // The chunk gets the addresses of both counters. Declared ahead of rs, they outlive the result
    // that takes over the chunk.
    unsigned rowsCounter = 0;
    uint64_t bytesCounter = 0;
    auto chunk = constructOwned<FetchChunk>(statement.allocator(), statement, FetchChunk::TYPE_FIRST, 1, part, 1, 0,
                                            -1, nullptr, &rowsCounter, &bytesCounter, info.get(),
                                            KELDOR_Statement::FORWARD_ONLY);
    const ubxc::string noHash(bed.allocator);
    // The chunk was built with info.get() above, so the fetch information may be released only
    // here, once both go to the result.
    ResultSet rs(statement, info.release(), chunk.release(), KELDOR_Statement::FORWARD_ONLY,
                 KELDOR_Statement::CONCUR_READ_ONLY, 32767,
                 0, false, true, KELDOR_Statement::CURSOR_HOLD_OVER_COMMIT, 0, false, 0, 0, false, noHash);

    // Reads one piece of a column as text and appends it to out. The caller keeps the offset, so
    // calling again with the same variable continues where the last piece ended.
    auto read = [&](int column, KELDOR_Length& offset, std::string& out) {
        Conversion::Translator* t = rs.getColumnTranslator(column);
        Conversion::DataConversion::ConversionOptions options;
        options.translator = t;
        options.citem = &rs;
        options.valueMetaData = t;
        char buffer[64];
        KELDOR_Length indicator = 0;
        Conversion::DataConversion::HostValue hv{buffer, KELDOR_Length(sizeof buffer), &indicator};
        Conversion::DataConversion::DatabaseValue dv;
        const KELDOR_Retcode rc =
            rs.readAndConvertValue(column, static_cast<DataTypeCodeEnum>(t->datatype), dv, offset,
                                   KELDOR_HOSTTYPE_ASCII, hv, options, rs.applicationCheckError());
        // On truncation all 64 bytes are text, and the indicator cannot be used as the count of
        // bytes delivered. Otherwise it holds the length of this last piece, and it is still 0 if
        // the read was refused, so nothing is appended.
        out.append(buffer, rc == KELDOR_DATA_TRUNC ? sizeof buffer : std::size_t(indicator));
        return rc;
    };
    // Before the first row there is no value to read.
    KELDOR_Length offset = 1;
    std::string text;
    EXPECT_EQ(read(3, offset, text), KELDOR_NOT_OK);

    for (const std::string* expected : {&first, &second}) {
        ASSERT_EQ(rs.next(), KELDOR_OK);
        std::string whole;
        // Every value is read from offset 1. The variable still points behind the previous value,
        // so it has to be set again for each row and column.
        offset = 1;
        int pieces = 0;
        // The first row takes five reads, four full pieces of 64 and a last one of 44, and the
        // second row takes one. The limit of 20 ends the loop if a read kept reporting truncation
        // without moving on.
        while (read(3, offset, whole) == KELDOR_DATA_TRUNC && ++pieces < 20) {}
        EXPECT_EQ(whole, *expected);
        // The format is set by a value read, so it is meaningful only after the loop above has
        // read something.
        EXPECT_EQ(rs.getRecordFormat(), KELDOR_ResultSet::DIRECT_RECORD_ROW_WISE);
        std::string number;
        offset = 1;
        EXPECT_EQ(read(2, offset, number), KELDOR_OK);
        EXPECT_EQ(number, "-123.45");
    }
    // The part holds two rows and is marked as the last, so the third step finds the end and must
    // not try to fetch more.
    EXPECT_EQ(rs.next(), KELDOR_NO_DATA_FOUND);
    // This result lives on the stack and has no deleter of the fixture, so it is closed by hand.
    rs.drop();
}

} // namespace
