// The QUIBSTREAM translator: the handle's field decoded by the test
// server's codec against a record packed by Python's struct, stream data
// parts filled and emptied through read and write procedures of the test.
#include "Interfaces/KELDOR/impl/translators/application/QUIBStreamTranslator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/translators/application/QUIBStreamDescriptor.hpp"
#include "Interfaces/KELDOR/impl/translators/application/QUIBStreamHandle.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "api/Communication/Protocol/StreamDataPart.hpp"
#include "tests/support/TraceCapture.hpp"

namespace {

using namespace keldor::test::translator_tests;
using keldor::test::FieldCase;

// A stream whose record is its first member, so that the procedures below
// find the script and what they saw from the record pointer they are given.
struct ScriptedStream {
    SQLStreamParam record{};
    // What the read procedure answers.
    int result = 0;
    int rowsDelivered = 0;
    int bytesReported = 0;
    // What the procedures saw.
    int calls = 0;
    // -1 tells "never called" apart from a real answer, since a room of 0 is a valid offer.
    int roomSeen = -1;
    int rowsAsked = -1;
    void* maskSeen = nullptr;
    Bytes received;
    int rowsReceived = 0;
};

// The cast holds only while `record` stays the first member and the pointer comes from a
// ScriptedStream.
ScriptedStream& scriptOf(SQLStreamParam* record) { return *reinterpret_cast<ScriptedStream*>(record); }

// Writes as many of the reported bytes as the room allows (a counting
// pattern), so that an overrun would show under the sanitizer.
int readRows(SQLStreamParam* record, void* buffer, int buffersize, int* byteswritten, int* rows, void* mask) {
    ScriptedStream& s = scriptOf(record);
    ++s.calls;
    s.roomSeen = buffersize;
    // The rows asked for must be saved before the same variable is overwritten with the rows
    // delivered.
    s.rowsAsked = *rows;
    s.maskSeen = mask;
    auto* out = static_cast<unsigned char*>(buffer);
    // The reported size may exceed the room on purpose: with 301 reported and 300 offered, 300
    // bytes are written and 301 claimed. A reported -1 writes nothing.
    for (int i = 0; i < std::min(s.bytesReported, buffersize); ++i) out[i] = static_cast<unsigned char>(i * 7 + 1);
    *byteswritten = s.bytesReported;
    *rows = s.rowsDelivered;
    return s.result;
}

// Keeps a copy of the bytes, as the data pointer leads into the part's buffer. The copy goes by
// `length` alone, so a row count of -2 does no harm.
int writeRows(SQLStreamParam* record, void* data, int rows, int length, void* mask) {
    ScriptedStream& s = scriptOf(record);
    ++s.calls;
    s.maskSeen = mask;
    s.rowsReceived = rows;
    const auto* in = static_cast<const unsigned char*>(data);
    s.received.assign(in, in + length);
    return s.result;
}

// A stream data part over its own buffer with `room` data bytes.
class StreamPartBuffer {
public:
    // The 16 extra bytes are used by the part itself and do not count as room, so the free space
    // is exactly `room`. The part is declared before the vector and is therefore built first; it
    // can only be attached to the buffer here in the body, and Init must follow that.
    explicit StreamPartBuffer(unsigned room) : m_bytes(16 + room) {
        part = StreamDataPart(Part(reinterpret_cast<RawPart*>(m_bytes.data())));
        part.Init(PartKind_StreamData, 0, 16 + room);
    }
    StreamDataPart part;

private:
    std::vector<unsigned char> m_bytes;
};

// Each test gets a fresh translator, script and binding. The descriptor points at the script's
// record and the parameter at the descriptor, so a test changes what the translator sees by
// editing `stream` or `desc` in place.
struct QUIBStreamParameter : ::testing::Test {
    TranslatorTestBed bed;
    // The index 3 is the number the expected error texts show in parentheses.
    QUIBStreamTranslator t{3, 3, keldor::test::parameterDescription(TypeCode_QUIBSTREAM), bed.statement};
    ScriptedStream stream;
    _SQLStreamDesc desc{&readRows, &writeRows, &stream.record};
    // Binds the descriptor itself. Binding through an address is covered by the test of missing
    // procedures, which builds its own parameter.
    Parameter parameter{KELDOR_HOSTTYPE_STREAM, false, &desc, nullptr, sizeof desc};

    // A table handle of `columns` descriptors in use; every descriptor of
    // the record is filled, so that bytes beyond those in use would show.
    void describeTable(unsigned rowSize, unsigned columns, int tableId) {
        OmsTypeQUIBTabHandle& h = stream.record.QUIBTab.hQUIBTab;
        h.rowSize = static_cast<std::uint16_t>(rowSize);
        h.colCount = static_cast<std::uint16_t>(columns);
        h.rowCount = 12345;
        h.QUIBTabId = tableId;
        // Each value depends on i, so a shifted or swapped descriptor would show: column 2 gets 2,
        // 3, 2, 12 and 16. The largest offset, 8 * 255 = 2040, fits its 16 bits.
        for (unsigned i = 0; i < QUIBStreamMaxColumns; ++i) {
            h.colDesc[i] = {static_cast<std::uint8_t>(i % 3), static_cast<std::uint8_t>(i % 7 + 1),
                            static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(10 + i),
                            static_cast<std::uint16_t>(8 * i)};
        }
    }
    // Python's own packing of that record's first 20 + 8 x columns bytes.
    static std::string pythonRecord(unsigned rowSize, unsigned columns, int tableId) {
        // The "<" format packs little-endian without padding: 8 + 2 + 2 + 4 + 4 = 20 bytes, then 8
        // for each column. The leading 0 matches the null first pointer of a value-initialized
        // record.
        return "struct.pack('<QHHii', 0, " + std::to_string(rowSize) + ", " + std::to_string(columns) +
               ", 12345, " + std::to_string(tableId) + ") + b''.join(struct.pack('<BBHHH', i % 3, i % 7 + 1, i, "
               "10 + i, 8 * i) for i in range(" + std::to_string(columns) + "))";
    }
};

// Checks the column counts on both sides of the change in length form, and the smallest and
// largest counts. The expected row is the header, the 20 fixed bytes and 8 for each column.
TEST_F(QUIBStreamParameter, TheHandleIsSentWithTheLengthFormItsColumnCountNeeds) {
    std::vector<FieldCase> cases;
    const struct {
        unsigned columns;
        std::size_t header;  // type code and length bytes
    } table[] = {{0, 2}, {28, 2}, {29, 4}, {256, 4}};
    // The rows are only gathered here; the codec decodes them together after the loop, and an
    // empty answer means that no field differed.
    for (const auto& c : table) {
        describeTable(40, c.columns, 77);
        ParametersBuffer buffer(4096);
        ASSERT_EQ(t.translateQUIBStreamInput(buffer.part, bed.statement, &desc, nullptr, 0), KELDOR_OK)
            << bed.errorText();
        const Bytes row = buffer.row();
        EXPECT_EQ(row.size(), c.header + 20 + 8 * c.columns) << c.columns;
        cases.push_back({"columns" + std::to_string(c.columns), row,
                         "[(48, " + pythonRecord(40, c.columns, 77) + ")]"});
    }
    EXPECT_EQ(keldor::test::mismatchedFields(cases), "");
    // 28 columns: one length byte (244); 29: the two-byte form (252).
    describeTable(40, 28, 1);
    ParametersBuffer one(400);
    ASSERT_EQ(t.translateQUIBStreamInput(one.part, bed.statement, &desc, nullptr, 0), KELDOR_OK);
    // Byte 0 is the type code, so the length starts at byte 1: 20 + 8 * 28 = 244.
    EXPECT_EQ(one.row()[1], 244);
    describeTable(40, 29, 1);
    ParametersBuffer two(400);
    ASSERT_EQ(t.translateQUIBStreamInput(two.part, bed.statement, &desc, nullptr, 0), KELDOR_OK);
    const Bytes twoRow = two.row();
    // 246 announces a two-byte length, and 252, 0 is 20 + 8 * 29 with the low byte first.
    EXPECT_EQ(Bytes(twoRow.begin() + 1, twoRow.begin() + 4), (Bytes{246, 252, 0}));
}

// The row size is remembered when a handle is sent, not when the record changes, so each step
// sends the handle before it asks.
TEST_F(QUIBStreamParameter, AlignedRowSizeFollowsTheHandleLastSent) {
    EXPECT_EQ(t.getAlignedStreamRowSize(), 8u);  // not sent yet
    // The pairs sit around the multiples of 8: 7 + 8 = 15 drops to 8, while 8 + 8 = 16 stays.
    // 65535 shows that the result may need more than 16 bits.
    for (auto [rowSize, aligned] : {std::pair{0u, 8u}, {7u, 8u}, {8u, 16u}, {9u, 16u}, {65535u, 65536u}}) {
        describeTable(rowSize, 1, 5);
        ParametersBuffer buffer(100);
        ASSERT_EQ(t.translateQUIBStreamInput(buffer.part, bed.statement, &desc, nullptr, 0), KELDOR_OK);
        EXPECT_EQ(t.getAlignedStreamRowSize(), aligned) << rowSize;
    }
    // A null descriptor forgets the row size.
    ParametersBuffer buffer(100);
    // The last size sent was 65535, so an answer of 8 can only come from the reset.
    EXPECT_EQ(t.translateQUIBStreamInput(buffer.part, bed.statement, nullptr, nullptr, 0), KELDOR_NOT_OK);
    EXPECT_EQ(t.getAlignedStreamRowSize(), 8u);
}

// Covers the ways a value can be turned down: a bad descriptor, a part that is too small, a field
// left open and too many columns. Only the small part gives KELDOR_BUFFER_FULL; the others give
// KELDOR_NOT_OK with an error.
TEST_F(QUIBStreamParameter, RefusedDescriptorsAndPartsThatCannotTakeTheField) {
    describeTable(16, 4, 9);
    _SQLStreamDesc noParam{&readRows, &writeRows, nullptr};
    _SQLStreamDesc noProcedure{nullptr, nullptr, &stream.record};
    _SQLStreamDesc writeOnly{nullptr, &writeRows, &stream.record};
    const struct {
        const char* name;
        void* data;
        int error;
        const char* text;
    } table[] = {
        {"null descriptor", nullptr, -10861, "Invalid use of null pointer for stream handle in parameter (3)"},
        {"null stream parameter", &noParam, -10327,
         "Invalid use of null pointer in stream parameter field of stream descriptor for parameter/column (3)"},
        {"no procedure", &noProcedure, -10332, "No callback function supplied for stream parameter 3."},
        {"write procedure only", &writeOnly, 0, ""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // An error stays recorded until it is cleared; without this the write-only case, which
        // expects code 0, would see the error of the case before it.
        bed.error().clear();
        ParametersBuffer buffer(400);
        EXPECT_EQ(t.translateQUIBStreamInput(buffer.part, bed.statement, c.data, nullptr, 0),
                  c.error == 0 ? KELDOR_OK : KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorCode(), c.error);
        EXPECT_EQ(bed.errorText(), c.text);
    }

    // No room: the part is left as it was and nothing is recorded.
    bed.error().clear();
    // Four columns need 20 + 32 = 52 bytes plus a type code and one length byte, 54 in all. The
    // part offers 53, one too few.
    ParametersBuffer tight(20 + 8 * 4 + 1);
    const Bytes before = tight.image();
    EXPECT_EQ(t.translateQUIBStreamInput(tight.part, bed.statement, &desc, nullptr, 0), KELDOR_BUFFER_FULL);
    EXPECT_EQ(tight.image(), before);
    EXPECT_EQ(tight.part.m_rowOffset, 0u);
    EXPECT_EQ(bed.errorCode(), 0);

    // A field still open, and a column count the record cannot hold (the
    // field would copy bytes from beyond the 2072-byte record).
    ParametersBuffer open(400);
    // The field is opened and never finished, which leaves the part's field size non-zero.
    ASSERT_EQ(open.part.addParameter(TypeCode_VARCHAR1, 3, false, false), PI_OK);
    EXPECT_EQ(t.translateQUIBStreamInput(open.part, bed.statement, &desc, nullptr, 0), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10427);
    EXPECT_EQ(bed.errorText(), "Conversion of parameter/column (3) from data type QUIB STREAM to QUIBSTREAM failed");
    bed.error().clear();
    // 257 columns would need 20 + 8 * 257 = 2076 bytes, 4 more than the record has. The 8000-byte
    // part has ample room, so the refusal can only come from the count.
    stream.record.QUIBTab.hQUIBTab.colCount = 257;
    ParametersBuffer big(8000);
    const Bytes bigBefore = big.image();
    EXPECT_EQ(t.translateQUIBStreamInput(big.part, bed.statement, &desc, nullptr, 0), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10427);
    EXPECT_EQ(big.image(), bigBefore);
}

// Follows successful reads through to the part: the room and rows offered to the procedure, then
// the length, last-packet attribute and row count taken from its answer.
TEST_F(QUIBStreamParameter, TheReadProcedureFillsThePartWithTheRoomItWasGiven) {
    QUIBStreamHandle handle;
    handle.setQuibTabId(9);
    handle.setRequestedRows(25);
    // The last two columns are the two places a part keeps its row count in. 32766 still fits the
    // short one; 40000 does not, so the short count becomes -1 and the big one holds the number.
    const struct {
        const char* name;
        int result, rows, bytes;
        unsigned masklength;
        KELDOR_Retcode rc;
        bool last;
        short shortCount;
        int bigCount;
    } table[] = {
        {"more may follow", 0, 3, 48, 0, KELDOR_OK, false, 3, 0},
        {"no more data", 100, 2, 32, 4, KELDOR_OK, true, 2, 0},
        {"empty last part", 100, 0, 0, 0, KELDOR_OK, true, 0, 0},
        {"32766 rows", 0, 32766, 10, 0, KELDOR_OK, false, 32766, 0},
        {"40000 rows", 0, 40000, 10, 0, KELDOR_OK, false, -1, 40000},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // Assigning resets the script but keeps its address, so the descriptor bound in the
        // fixture still points at the right record.
        stream = ScriptedStream{};
        stream.result = c.result;
        stream.rowsDelivered = c.rows;
        stream.bytesReported = c.bytes;
        // Only the length decides whether a mask is passed: 4 hands over the handle's array, 0
        // hands over null.
        handle.setMaskLength(static_cast<std::int32_t>(c.masklength));
        StreamPartBuffer buffer(1000);
        EXPECT_EQ(t.putQUIBStream(buffer.part, parameter, bed.statement, handle, 200), c.rc) << bed.errorText();
        // 1000 bytes of room less the reserve of 200.
        EXPECT_EQ(stream.roomSeen, 800);
        EXPECT_EQ(stream.rowsAsked, 25);
        EXPECT_EQ(stream.maskSeen, c.masklength != 0 ? static_cast<const void*>(handle.mask()) : nullptr);
        EXPECT_EQ(buffer.part.getBufferLength(), unsigned(c.bytes));
        EXPECT_EQ((buffer.part.getAttributes() & 1) != 0, c.last);
        EXPECT_EQ(buffer.part.getShortArgumentCount(), c.shortCount);
        EXPECT_EQ(buffer.part.getBigArgumentCount(), c.bigCount);
        // Whichever place holds the count, this getter gives back the full number.
        EXPECT_EQ(buffer.part.getArgumentCount(), c.rows);
        if (c.bytes > 0) {
            // The last byte of the pattern shows that the data starts where the part's readers
            // look for it. For 48 bytes it is 47 * 7 + 1 = 330, which is 74 as a byte.
            EXPECT_EQ(buffer.part.getReadData()[c.bytes - 1], static_cast<unsigned char>((c.bytes - 1) * 7 + 1));
        }
    }
}

// The procedure does write into the free area in most of these cases, yet the part must look empty
// afterwards, because its length, count and attributes are set only after the checks.
TEST_F(QUIBStreamParameter, ReadProcedureFailuresLeaveThePartWithoutLengthOrCount) {
    // Puts id 9 into the record, which is where the overflow text takes it from; the request
    // handle's own id is not set here.
    describeTable(16, 2, 9);
    QUIBStreamHandle handle;
    handle.setRequestedRows(4);
    const struct {
        const char* name;
        int result, bytes;
        int error;
        const char* text;
    } table[] = {
        {"error", -2, 16, -10862, "Stream parameter (3), error (-2) in read procedure"},
        {"unknown code", 7, 16, -10862, "Stream parameter (3), error (7) in read procedure"},
        // The size is checked before the result, even the last part's.
        {"overflow", 0, 301, -10331, "Input stream callback buffer overflow for table id 9, allowed 300, written 301 bytes."},
        {"overflow of the last part", 100, 301, -10331,
         "Input stream callback buffer overflow for table id 9, allowed 300, written 301 bytes."},
        {"negative size", 0, -1, -10331,
         "Input stream callback buffer overflow for table id 9, allowed 300, written -1 bytes."},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        bed.error().clear();
        // The fields are set one by one instead of resetting the script, which would wipe the
        // table id from the record.
        stream.result = c.result;
        stream.rowsDelivered = 1;
        stream.bytesReported = c.bytes;
        StreamPartBuffer buffer(300);
        EXPECT_EQ(t.putQUIBStream(buffer.part, parameter, bed.statement, handle, 0), KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorCode(), c.error);
        EXPECT_EQ(bed.errorText(), c.text);
        // Nothing written counts as data, so the part could be filled again from its start.
        EXPECT_EQ(buffer.part.getBufferLength(), 0u);
        EXPECT_EQ(buffer.part.getArgumentCount(), 0);
        EXPECT_EQ(buffer.part.getAttributes(), 0);
    }
}

TEST_F(QUIBStreamParameter, AReserveAboveTheFreeSpaceOffersNoRoomNotANegativeOne) {
    QUIBStreamHandle handle;
    stream.result = 0;
    // 100 - 101 gives -1, which must become 0. The second reserve, 2 to the power 33, has only
    // zeros in its low 32 bits; cut down to 32 bits it would be no reserve at all and offer the
    // full 100 bytes.
    for (std::size_t reserve : {std::size_t(101), std::size_t(1) << 33}) {
        // Back to -1, so that the 0 expected below proves that the procedure was called and
        // offered nothing.
        stream.roomSeen = -1;
        StreamPartBuffer buffer(100);
        EXPECT_EQ(t.putQUIBStream(buffer.part, parameter, bed.statement, handle, reserve), KELDOR_OK);
        EXPECT_EQ(stream.roomSeen, 0) << reserve;
    }
    // An empty view offers nothing either.
    StreamDataPart none;
    // A default-constructed part has no buffer behind it. The procedure reports 0 bytes, which is
    // within a room of 0 and so is no overflow.
    stream.roomSeen = -1;
    EXPECT_EQ(t.putQUIBStream(none, parameter, bed.statement, handle, 0), KELDOR_OK);
    EXPECT_EQ(stream.roomSeen, 0);
}

// Checks which row counts reach the write procedure and how its result comes back, both as the
// return code and in quib_rc.
TEST_F(QUIBStreamParameter, ReceivedRowsReachTheWriteProcedure) {
    QUIBStreamHandle handle;
    handle.setMaskLength(2);
    const struct {
        const char* name;
        int count;
        int result;
        KELDOR_Retcode rc;
        int quib_rc;
        bool called;
    } table[] = {
        {"rows", 3, 0, KELDOR_OK, 0, true},
        {"the -2 count unchanged", -2, 0, KELDOR_OK, 0, true},
        {"no rows: not called", 0, 0, KELDOR_OK, 100, false},
        {"a negative count: not called", -3, 0, KELDOR_OK, 100, false},
        {"no more data is an error here", 3, 100, KELDOR_NOT_OK, 100, true},
        {"error", 3, -2, KELDOR_NOT_OK, -2, true},
    };
    const Bytes rows = {1, 2, 3, 4, 5, 6};
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        bed.error().clear();
        stream = ScriptedStream{};
        stream.result = c.result;
        StreamPartBuffer buffer(100);
        // Six bytes in the part become the length given to the procedure, whatever row count is
        // set next to them.
        buffer.part.AddData(rows.data(), unsigned(rows.size()));
        buffer.part.setArgumentCount(c.count);
        // A value that no case expects, so that a path which forgot to set quib_rc would show.
        int quib_rc = 12345;
        EXPECT_EQ(t.getQUIBStream(buffer.part, parameter, bed.statement, handle, quib_rc), c.rc);
        EXPECT_EQ(quib_rc, c.quib_rc);
        EXPECT_EQ(stream.calls, c.called ? 1 : 0);
        if (c.called) {
            EXPECT_EQ(stream.rowsReceived, c.count);
            EXPECT_EQ(stream.received, rows);
            EXPECT_EQ(stream.maskSeen, static_cast<const void*>(handle.mask()));
        }
        // A failing write procedure has the same error code as a failing read procedure; only the
        // messages differ.
        EXPECT_EQ(bed.errorCode(), c.rc == KELDOR_OK ? 0 : -10862);
    }
    // 40000 rows come in the big count.
    stream = ScriptedStream{};
    StreamPartBuffer buffer(10);
    // The part holds no data here, so the procedure gets a length of 0 along with the 40000 rows.
    buffer.part.setArgumentCount(40000);
    int quib_rc = -1;
    EXPECT_EQ(t.getQUIBStream(buffer.part, parameter, bed.statement, handle, quib_rc), KELDOR_OK);
    EXPECT_EQ(stream.rowsReceived, 40000);
}

// Sending the handle accepts a descriptor with one procedure; the missing one is noticed only when
// rows are to move in its direction.
TEST_F(QUIBStreamParameter, AStreamWithoutTheProcedureForADirectionRefusesIt) {
    _SQLStreamDesc writeOnly{nullptr, &writeRows, &stream.record};
    _SQLStreamDesc readOnly{&readRows, nullptr, &stream.record};
    // Bound by address: the parameter's data holds the descriptor's address.
    void* writeOnlyAddress = &writeOnly;
    // The final `true` selects binding by address: the data pointer leads to a variable holding
    // the descriptor's address, and Parameter::data follows it once. Without that step the
    // variable itself would be read as a descriptor.
    Parameter writer{KELDOR_HOSTTYPE_STREAM, false, &writeOnlyAddress, nullptr, sizeof(void*), Parameter::DEFAULT_SCALE,
                     nullptr, true};
    Parameter reader{KELDOR_HOSTTYPE_STREAM, false, &readOnly, nullptr, sizeof readOnly};
    QUIBStreamHandle handle;
    StreamPartBuffer buffer(100);
    EXPECT_EQ(t.putQUIBStream(buffer.part, writer, bed.statement, handle, 0), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorText(), "Stream parameter (3) is not an input parameter (callback missing)");
    bed.error().clear();
    // With a count of 0 the write procedure would be skipped and the call would prove nothing.
    buffer.part.setArgumentCount(1);
    int quib_rc = 0;
    EXPECT_EQ(t.getQUIBStream(buffer.part, writer, bed.statement, handle, quib_rc), KELDOR_OK);
    EXPECT_EQ(stream.calls, 1);
    EXPECT_EQ(t.getQUIBStream(buffer.part, reader, bed.statement, handle, quib_rc), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorText(), "Stream parameter (3) is not an output parameter (callback missing)");
    EXPECT_EQ(bed.errorCode(), -10325);
    // Still 1, so the refused direction did not call the other procedure in its place.
    EXPECT_EQ(stream.calls, 1);
}

// Drives one read, one write and one skipped write under a running trace, then looks for each
// expected line. The order of the lines is not checked.
TEST_F(QUIBStreamParameter, TheDataTraceNamesLengthsRowsAndResults) {
    keldor::test::TraceCapture trace(bed.runtime);
    trace.start("s:a");
    QUIBStreamHandle handle;
    // 7 makes the call fail, but the trace is written before the result is judged, so its lines
    // must be there all the same.
    stream.result = 7;
    stream.rowsDelivered = 2;
    stream.bytesReported = 8;
    StreamPartBuffer buffer(100);
    t.putQUIBStream(buffer.part, parameter, bed.statement, handle, 0);
    int quib_rc = 0;
    // The trace names 100 "NO MORE DATA" in the write direction too, although getQUIBStream treats
    // it as an error.
    stream.result = 100;
    buffer.part.setArgumentCount(1);
    t.getQUIBStream(buffer.part, parameter, bed.statement, handle, quib_rc);
    buffer.part.setArgumentCount(0);
    t.getQUIBStream(buffer.part, parameter, bed.statement, handle, quib_rc);
    // The first byte is the length, so three bytes follow and 0x99 lies beyond the field. The line
    // break in the expected text makes sure that the trace ends before it.
    const Bytes field = {3, 0xAB, 0xCD, 0xEF, 0x99};
    t.traceReadData(field.data(), bed.statement);
    const std::string text = trace.stop();
    for (const char* line : {"STREAM LENGTH: 8", "STREAM ROWS: 2", "CALLBACK RETURNED: UNKNOWN ERROR(7)",
                             "STREAM ROWS   : 1", "CALLBACK RETURNED: NO MORE DATA",
                             "NO CALL TO WRITE PROC: (NO MORE DATA)", "SOURCE DATA: 03ABCDEF\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

} // namespace
