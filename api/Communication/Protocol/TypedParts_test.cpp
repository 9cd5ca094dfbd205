// Typed statement, result and connection parts: ids, metadata names,
// partition information, options getters with their defaults, topology and
// workload rows.
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/LobParts.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "api/Communication/Protocol/Packet.hpp"

#include "api/Communication/Protocol/MessageBuilderTesting.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Communication::Protocol {
namespace {

using test::MessageBuffer;
using test::put;

// Returns a marker for a null pointer, so that a NULL value and an empty one ("") compare
// differently in the tests below.
std::string text(const unsigned char* bytes, unsigned length) {
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : "<null>";
}

using TypedParts = test::ReplyPartsFixture;

// Ids are 8 bytes each and lie back to back, so the length is 8 times the count. The reader finds
// an id by m_index, which counts from zero: index 1 of two gives the id of twos, and index 2,
// equal to the count, gives PI_NO_DATA_FOUND. A view without a part answers PI_NOT_OK instead, so
// callers can tell the end of the ids from no part at all.
TEST_F(TypedParts, StatementIdsFollowEachOtherAndEndAtTheCount) {
    const unsigned char first[8] = {1, 1, 1, 1, 1, 1, 1, 1}, second[8] = {2, 2, 2, 2, 2, 2, 2, 2};
    ASSERT_EQ(segment.AddStatementIDPart(first), PI_OK);
    StatementIDPart part(segment.FindPart(PartKind_StatementID));
    EXPECT_EQ(part.getArgumentCount(), 1);
    EXPECT_EQ(part.getBufferLength(), 8u);
    StatementIDPart writer(open(PartKind_StatementID));
    writer.addStatementID(first);
    writer.addStatementID(second);
    segment.ClosePart(writer);
    // A second view on the same bytes: setting its m_index moves the reader and leaves the writer
    // as it is.
    StatementIDPart reader(writer);
    reader.m_index = 1;
    unsigned char id[8];
    ASSERT_EQ(reader.getStatementID(id), PI_OK);
    EXPECT_EQ(id[0], 2);
    reader.m_index = 2;
    EXPECT_EQ(reader.getStatementID(id), PI_NO_DATA_FOUND);
    EXPECT_EQ(StatementIDPart().getStatementID(id), PI_NOT_OK);
}

// Each column takes a fixed 24-byte record, and each distinct name is stored once with a leading
// length byte. A repeated name costs nothing more. With three columns and the names T, S, A, B, BB
// and C this gives 72 + 13 = 85 bytes.
TEST_F(TypedParts, ColumnNamesAreSharedWhenTheyRepeat) {
    Part opened = segment.addResultSetMetaDataPart(3);
    ResultSetMetaDataPart part(opened);
    ASSERT_EQ(part.addOutputColumnMetaData(ParameterOption_Optional, TypeCode_INT, 0, 10, "T", 1, "S", 1, "A", 1,
                                           "A", 1, 0), PI_OK);
    ASSERT_EQ(part.addOutputColumnMetaData(ParameterOption_Optional, TypeCode_INT, 0, 10, "T", 1, "S", 1, "B", 1,
                                           "BB", 2, 4), PI_OK);
    // Empty table and schema names store no bytes, and the reader returns a null pointer for them
    // rather than an empty string.
    ASSERT_EQ(part.addOutputColumnMetaData(ParameterOption_Mandatory, TypeCode_VARCHAR1, 0, 5, "", 0, "", 0, "C",
                                           1, "C", 1, 8), PI_OK);
    segment.ClosePart(part);
    ResultSetMetaData columns[3];
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(part.getColumnMetaData(i, columns[i]));
    // Column indexes run from 0 to 2 here; the index equal to the column count is refused by the
    // return value.
    EXPECT_FALSE(part.getColumnMetaData(3, columns[0]));
    auto name = [](const ResultSetMetaData& c, int i) {
        return c.names[i] ? std::string(reinterpret_cast<const char*>(c.names[i]), c.nameLengths[i]) : "<none>";
    };
    EXPECT_EQ(name(columns[0], 0), "T");
    EXPECT_EQ(name(columns[0], 3), "A");
    EXPECT_EQ(name(columns[1], 2), "B");
    EXPECT_EQ(name(columns[1], 3), "BB");
    EXPECT_EQ(name(columns[2], 0), "<none>");
    EXPECT_EQ(name(columns[2], 2), "C");
    EXPECT_EQ(columns[1].fieldOffset, 4);
    // T, S, A (display reused), B, BB, C (display reused): 6 names of 2 or 3 bytes;
    // the second column reuses the table and schema names.
    EXPECT_EQ(part.getBufferLength(), 3u * 24 + 2 + 2 + 2 + 2 + 3 + 2);
}

// A name is reached through an offset kept in the entry, so the offset has to be checked before it
// becomes a pointer. An entry without a name carries 0xFFFFFFFF there and reads back as a null
// name.
TEST_F(TypedParts, ParameterNamesOutsideThePartAreNotRead) {
    Part opened = open(PartKind_ParameterMetaData);
    opened.setArgumentCount(2);
    ParameterMetadataPart part(opened);
    ASSERT_EQ(part.addParameterMetaData(ParameterOption_Optional, TypeCode_INT, ParameterMode_input, 0, 10, "P", 1,
                                        0, 0), PI_OK);
    ASSERT_EQ(part.addParameterMetaData(ParameterOption_Optional, TypeCode_INT, ParameterMode_output, 0, 10, "", 0,
                                        0, 0), PI_OK);
    segment.ClosePart(part);
    ParameterMetaData entry;
    ASSERT_TRUE(part.getParameterMetaData(0, entry));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.name), entry.nameLength), "P");
    ASSERT_TRUE(part.getParameterMetaData(1, entry));
    EXPECT_EQ(entry.nameOffset, 0xFFFFFFFFu);
    EXPECT_EQ(entry.name, nullptr);
    // The offset sits four bytes into the first entry, and 1000 lies beyond the few bytes written
    // here. The entry itself is still returned with success, so a caller has to check the name
    // pointer and not just the result.
    put<unsigned>(part.getReadData() + 4, 1000);  // a forged name offset
    ASSERT_TRUE(part.getParameterMetaData(0, entry));
    EXPECT_EQ(entry.name, nullptr);
}

// Builds the 16-byte header that comes before the parameters and ranges: the method in byte 0,
// then three 4-byte counts at offsets 4, 8 and 12. The bytes between stay zero. The counts are
// written as given, so a test can claim more entries than it appends.
std::string partitionHeader(unsigned ranges, unsigned parameters, unsigned partitions) {
    std::string bytes(16, '\0');
    bytes[0] = PartitionMethod_Range;
    put<unsigned>(reinterpret_cast<unsigned char*>(bytes.data()) + 4, ranges);
    put<unsigned>(reinterpret_cast<unsigned char*>(bytes.data()) + 8, parameters);
    put<unsigned>(reinterpret_cast<unsigned char*>(bytes.data()) + 12, partitions);
    return bytes;
}

// A range is a 4-byte volume id, a flag byte, then the lower and upper bounds, each led by its
// length, with padding to a multiple of 8. The first range has 9 bytes and 7 of padding, the
// second 10 and 6. Without the padding the second range would be read from the wrong place.
TEST_F(TypedParts, PartitionRangesAreCheckedBeforeTheyAreHandedOut) {
    // One parameter, then two ranges: [7, 1, "ab", NULL] and [9, 0, "", "xyz"].
    std::string bytes = partitionHeader(2, 1, 0) + std::string("\x02\0\0\0\0\x0e\x02\0", 8);
    // The literal is split after \x02 because a and b are hex digits and would otherwise become
    // part of the escape. The explicit size is needed since the bytes contain zeros, at which a
    // plain C string would end. The last byte, 0xff, stands in the place of the upper bound's
    // length and marks it as NULL.
    bytes += std::string("\x07\0\0\0\x01\x02" "ab" "\xff", 9) + std::string(7, '\0');
    bytes += std::string("\x09\0\0\0\0\0\x03" "xyz", 10) + std::string(6, '\0');
    PartitionInformationPart part(partWith(PartKind_PartitionInformation, bytes, 1));
    EXPECT_EQ(part.getParameter(0).parameterIndex, 2);
    EXPECT_EQ(part.getParameter(0).attributeType, TypeCode_DATE);
    // The part has one parameter, so index 1 is out of range and gives a parameter without a
    // comparison function instead of reading the ranges behind it.
    EXPECT_EQ(part.getParameter(1).comparisonFunction, RangeComparisonFunction_None);
    PartitionRangeInfo range = part.getNextPartitionRangeInfo();
    ASSERT_FALSE(range.isEmpty());
    unsigned length = 0;
    EXPECT_EQ(range.volumeid(), 7);
    // The pointer is fetched in a statement of its own: the call also sets length, and C++ leaves
    // open the order in which the arguments of one call are evaluated.
    const unsigned char* lower = range.lowerValue(length);
    EXPECT_EQ(text(lower, length), "ab");
    EXPECT_EQ(range.upperValue(length), nullptr);
    // NULL is reported by the null pointer together with this length, so the length must not be
    // used before the pointer is checked.
    EXPECT_EQ(length, 0xFFFFFFFFu);
    range = part.getNextPartitionRangeInfo();
    ASSERT_FALSE(range.isEmpty());
    EXPECT_EQ(range.volumeid(), 9);
    const unsigned char* upper = range.upperValue(length);
    EXPECT_EQ(text(upper, length), "xyz");
    EXPECT_TRUE(part.getNextPartitionRangeInfo().isEmpty());

    // Each entry breaks one size check. The header is one byte short of 16, or claims a million
    // parameters that are not there. A length byte of 0xf7 announces a 4-byte length, here
    // 0x7FFFFFFF, and 0xf6 a 2-byte one, here 0xFFFF with a single byte behind it. In the last
    // entry the lower bound is whole, but the upper one claims 5 bytes and has 2.
    const struct {
        const char* what;
        std::string bytes;
    } forged[] = {
        {"15 bytes", std::string(15, '\0')},
        {"parameters beyond the part", partitionHeader(1, 1000000, 0)},
        {"a 4-byte length of 2 GB", partitionHeader(1, 0, 0) + std::string("\1\0\0\0\0\xf7\xff\xff\xff\x7f", 10)},
        {"a 2-byte length beyond the part", partitionHeader(1, 0, 0) + std::string("\1\0\0\0\0\xf6\xff\xff" "a", 9)},
        {"an upper bound cut off", partitionHeader(1, 0, 0) + std::string("\1\0\0\0\0\x01" "a\x05" "ab", 10)},
    };
    for (const auto& f : forged) {
        PartitionInformationPart bad(partWith(PartKind_PartitionInformation, f.bytes, 1));
        EXPECT_TRUE(bad.getNextPartitionRangeInfo().isEmpty()) << f.what;
        // Asked again, the part must stay empty: a refused range must not leave the reader at a
        // position inside the bad bytes.
        EXPECT_TRUE(bad.getNextPartitionRangeInfo().isEmpty()) << f.what;
        EXPECT_EQ(bad.getPartition(0).volumeid, 0) << f.what;
    }
}

// The two options take 16 bytes together: an id and a type byte each, then 4 bytes of age and 8 of
// timestamp. The small packet leaves 15 bytes after its 32-, 24- and 16-byte headers, so the first
// option alone would fit. The part must still stay empty, since half a pair would be read as a
// complete answer.
TEST_F(TypedParts, ResultSetOptionsAreWrittenWholeOrNotAtAll) {
    MessageBuffer small(32 + 24 + 16 + 15);
    ReplyPacket tiny(small.raw(), 32 + 24 + 16 + 15);
    ResultSetOptionPart part(tiny.AddSegment(false).addResultSetOptionPart());
    EXPECT_EQ(part.setResultSetOption(5, 6), PI_BUFFER_FULL);
    EXPECT_EQ(part.getBufferLength(), 0u);
    EXPECT_EQ(part.getArgumentCount(), 0);

    ResultSetOptionPart roomy(open(PartKind_ResultSetOption));
    // The timestamp needs more than 32 bits, so a value cut to an int on the way would show.
    ASSERT_EQ(roomy.setResultSetOption(5, 1234567890123ul), PI_OK);
    unsigned maxAge = 0;
    unsigned long timestamp = 0;
    EXPECT_EQ(roomy.getMaxAge(maxAge), PI_OK);
    EXPECT_EQ(roomy.getLastRefreshTimestamp(timestamp), PI_OK);
    EXPECT_EQ(maxAge, 5u);
    EXPECT_EQ(timestamp, 1234567890123ul);
}

TEST_F(TypedParts, CommandInfoIsCollectedFromBothOptions) {
    CommandInfoPart part(open(PartKind_CommandInfo));
    ASSERT_EQ(part.addCommandInfo("mod", 3, 42), PI_OK);
    segment.ClosePart(part);
    // The braces matter: with parentheses, this line would declare a function taking a Part
    // instead of creating a reader.
    CommandInfoPart reader{Part(part)};
    const unsigned char* source = nullptr;
    unsigned length = 0;
    int line = 0;
    ASSERT_EQ(reader.getCommandInfo(source, length, line), PI_OK);
    EXPECT_EQ(line, 42);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(source), length), "mod");
}

// A string option's 2-byte length holds at most 32767: a longer source
// module is refused and nothing of the command info is written (its wrapped length would
// have the reader take the rest of the bytes for further options).
TEST_F(TypedParts, ACommandInfoSourceBeyond32767BytesIsRefused) {
    // 65541 is 65536 + 5, so cut to 16 bits it would pass for a length of 5. The case of 32768 is
    // the first length beyond the limit.
    const std::string source(65541, 'm');
    const struct {
        unsigned length;
        PI_Retcode rc;
    } cases[] = {{32767, PI_OK}, {32768, PI_NOT_OK}, {65541, PI_NOT_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        CommandInfoPart part(open(PartKind_CommandInfo));
        EXPECT_EQ(part.addCommandInfo(source.data(), c.length, 7), c.rc);
        segment.ClosePart(part);
        CommandInfoPart reader{Part(part)};
        const unsigned char* read = nullptr;
        unsigned length = 0;
        int line = 0;
        if (c.rc == PI_OK) {
            ASSERT_EQ(reader.getCommandInfo(read, length, line), PI_OK);
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(line, 7);
        } else {
            EXPECT_EQ(part.getBufferLength(), 0u) << "not even the line number option";
            EXPECT_EQ(part.getArgumentCount(), 0);
            EXPECT_EQ(reader.getCommandInfo(read, length, line), PI_NO_DATA_FOUND);
        }
    }
    // The same limit holds for a database name, and here too a refusal leaves both length and
    // count at zero.
    DBConnectInfoPart name(open(PartKind_DBConnectInfo));
    EXPECT_EQ(name.addDatabaseName(source.data(), 32768), PI_NOT_OK);
    EXPECT_EQ(name.getBufferLength(), 0u);
    EXPECT_EQ(name.getArgumentCount(), 0);
    segment.ClosePart(name);
}

// The getters differ in how they report a missing option: the numbers come back as a default (1
// for the byte order, 0 for the data format), while the type code set returns false and keeps what
// the caller had in it.
TEST_F(TypedParts, ConnectOptionGettersApplyTheirDefaults) {
    ConnectOptionsPart empty(partWith(PartKind_ConnectOptions, "", 0));
    EXPECT_EQ(empty.getEndiannes(), 1);
    EXPECT_EQ(empty.getDataFormat(), 0);
    TypeCodeSet set;
    set.insert(3);
    EXPECT_FALSE(empty.getColumnWiseResultSetSupport(set));
    EXPECT_TRUE(set.contains(3));

    // An int option needs four value bytes and two are present. The result is 0, not the 1 of an
    // absent option, so a cut value and a missing one can be told apart.
    ConnectOptionsPart cut(partWith(PartKind_ConnectOptions, std::string("\x22\x03\0\0", 4), 1));
    EXPECT_EQ(cut.getEndiannes(), 0);

    const struct {
        // The newer option decides when it is not zero; otherwise the older one is used. So 4 and
        // 6 give 6, while 4 and 0 give 4.
        int older, newer, expected;
    } formats[] = {{4, 6, 6}, {4, 0, 4}, {0, 0, 0}};
    for (const auto& f : formats) {
        ConnectOptionsPart part(open(PartKind_ConnectOptions));
        part.OptionsPartBase::addIntOption(ConnectOption_DataFormatVersion, f.older);
        part.OptionsPartBase::addIntOption(ConnectOption_DataFormatVersion2, f.newer);
        part.setArgumentCount(2);
        segment.ClosePart(part);
        EXPECT_EQ(part.getDataFormat(), f.expected) << f.older << "/" << f.newer;
    }

    // The set travels as a bitmap with one bit for each code, so 256 codes need 32 bytes. The
    // 40-byte value checks that the surplus is tolerated, and the empty one that an option without
    // bits is still an answer: true, with an empty set.
    const struct {
        int length;
        bool first;
    } sets[] = {{40, true}, {0, false}};
    for (const auto& s : sets) {
        std::string bytes("\x1a\x21", 2);
        bytes += std::string(1, char(s.length)) + std::string(1, '\0') + std::string(size_t(s.length), '\xff');
        ConnectOptionsPart part(partWith(PartKind_ConnectOptions, bytes, 1));
        TypeCodeSet got;
        // Code 200 is put in beforehand so that the empty bitmap has something to clear; without
        // it, a getter that left the old contents alone would pass.
        got.insert(200);
        EXPECT_TRUE(part.getColumnWiseResultSetSupport(got));
        EXPECT_EQ(got.contains(0), s.first);
        EXPECT_EQ(got.contains(255), s.first);
        EXPECT_EQ(got.contains(200), s.first);  // cleared first
    }
}

// The result is not simply the smaller version. It is for 5 and 8 (5) and for 9 and 8 (8), but
// engine 9 with client 3 falls back to 1, and engine 1 with client 5 gives 5.
TEST(DataFormatVersion, TheClientAndEngineVersionsAreMatched) {
    const struct {
        int engine, client, expected;
    } cases[] = {{5, 8, 5}, {9, 8, 8}, {9, 3, 1}, {0, 2, 1}, {1, 5, 5}, {1, 6, 6}, {7, 7, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(ConnectOptionsPart::matchDataFormatVersion(static_cast<DataFormatVersionEnum>(c.engine),
                                                             static_cast<DataFormatVersionEnum>(c.client)),
                  c.expected)
            << c.engine << "/" << c.client;
}

// The row count is the length divided by 32767, rounded up, but at least one: an empty text still
// writes a row. Each row adds 6 bytes to its text, so 65535 bytes make three rows and 65535 + 18 =
// 65553 bytes. The lengths sit on both sides of each boundary.
TEST_F(TypedParts, TransactionInfoIsSplitIntoRowsOf32767Bytes) {
    const struct {
        unsigned length, rows;
    } cases[] = {{0, 1}, {32767, 1}, {32768, 2}, {65534, 2}, {65535, 3}};
    const std::string text(65535, 't');
    for (const auto& c : cases) {
        WorkloadReplayContextPart part(open(PartKind_WorkloadReplayContext));
        ASSERT_EQ(part.addTransactionInfo(text.data(), c.length), PI_OK);
        EXPECT_EQ(part.getArgumentCount(), int(c.rows)) << c.length;
        EXPECT_EQ(part.getBufferLength(), c.length + 6 * c.rows) << c.length;
        segment.ClosePart(part);
    }
}

// The row holds seven options: the six values (3, host, 30015, T, 0.5 and the service type) and
// the one flag that is true. The row's own count must agree with what was written, because a
// reader relies on it to find where the row ends.
TEST_F(TypedParts, ATopologyRowCountsItsFlags) {
    TopologyInformationPart part(open(PartKind_TopologyInformation));
    ASSERT_EQ(part.addHostInfo(3, "host", 4, 30015, "T", 1, 0.5, false, true, false, ServiceType_IndexServer), PI_OK);
    segment.ClosePart(part);
    TopologyInformationPart reader{Part(part)};
    EXPECT_EQ(reader.optionsInLine(), 7);
    OptionValue option;
    // Counts the options by reading them until the reader refuses, as a check on the count stored
    // in the row.
    int seen = 0;
    while (reader.readOption(option) == PI_OK) ++seen;
    EXPECT_EQ(seen, 7);
}

// A property is two fields, key and value, but adds one to the argument count, so AddArgumentCount
// is called once after each pair. Reading starts before the first property: nextProperty has to
// succeed before value is asked.
TEST_F(TypedParts, ClientInfoPropertiesAreReadAsPairsOfFields) {
    ClientInfoPart part(open(PartKind_ClientInfo));
    part.AddVariableFieldData(reinterpret_cast<const unsigned char*>("APP"), 3);
    // A field written as NULL; the reader reports it by a null pointer and the length 0xFFFFFFFF.
    part.AddVariableField(0, true);
    part.AddArgumentCount();
    part.AddVariableFieldData(reinterpret_cast<const unsigned char*>("USER"), 4);
    part.AddVariableFieldData(reinterpret_cast<const unsigned char*>("me"), 2);
    part.AddArgumentCount();
    segment.ClosePart(part);
    ASSERT_EQ(part.nextProperty(), PI_OK);
    unsigned length = 0;
    EXPECT_EQ(part.value(length), nullptr);
    EXPECT_EQ(length, 0xFFFFFFFFu);
    ASSERT_EQ(part.nextProperty(), PI_OK);
    const unsigned char* value = part.value(length);
    EXPECT_EQ(text(value, length), "me");
    EXPECT_EQ(part.nextProperty(), PI_NO_DATA_FOUND);
}

// An entry is a 16-byte descriptor followed by its data. Unlike the client info reader, this one
// starts on the first entry, so one call of nextLOB leads to the second.
TEST_F(TypedParts, LobEntriesWithForgedLengthsAreNotSteppedOver) {
    const unsigned char locator[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ReadLOBReplyPart reply(segment.addReadLOBPart());
    reply.addLOBDescriptor(locator, 2, 5);
    std::memcpy(reply.GetLOBDataPointer(), "hello", 5);
    reply.addLOBDescriptor(locator, 6, 0);
    segment.ClosePart(reply);
    ReadLOBReplyPart reader{Part(reply)};
    ASSERT_EQ(reader.nextLOB(), PI_OK);
    // The first entry takes 16 + 5 = 21 bytes, and the chunk length is 9 bytes into a descriptor.
    // Both views share the buffer, so the reader, already standing on this entry, sees the change:
    // the length has to be checked at each access and not just when stepping.
    test::put<unsigned>(reply.getReadData() + 21 + 9, 0x7FFFFFFFu);  // the second entry's chunk length
    unsigned length = 0;
    EXPECT_EQ(reader.getChunkReadLength(length), PI_NO_DATA_FOUND);
    EXPECT_EQ(reader.getChunkData(length), nullptr);
    EXPECT_EQ(reader.nextLOB(), PI_NO_DATA_FOUND);

    ReadLOBRequestPart request(open(PartKind_ReadLOBRequest));
    request.addLOBRequest(locator, 1, 10);
    request.m_index = 1;
    EXPECT_EQ(request.getChunkReadLength(length), PI_NO_DATA_FOUND);

    WriteLOBReplyPart written(partWith(PartKind_WriteLOBReply, std::string(8, 'x'), 1));
    EXPECT_EQ(written.nextLOB(), PI_NO_DATA_FOUND);
}

TEST_F(TypedParts, AReadLobReplyEntryWhoseDataCannotFitIsRefused) {
    const unsigned char locator[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ReadLOBReplyPart reply(segment.addReadLOBPart());
    const unsigned room = reply.getBufferSize() - reply.getBufferLength();
    // The lengths below subtract up to 36 from room; in unsigned arithmetic a smaller room would
    // wrap to a huge number and the cases would no longer test the boundary.
    ASSERT_GT(room, 64u);
    // One over, and a length that would wrap: the part stays as it was.
    for (unsigned length : {room - 15, 0xFFFFFFF8u}) {
        // With the 16-byte descriptor, the first length comes to room + 1. The second comes to 8
        // in 32 bits, which would pass a comparison made after the addition.
        EXPECT_EQ(reply.addLOBDescriptor(locator, 2, length), PI_BUFFER_FULL) << length;
        // Closing must find nothing left over from the refused entry to count as data.
        reply.close();
        EXPECT_EQ(reply.getBufferLength(), 0u) << length;
        EXPECT_EQ(reply.getArgumentCount(), 0) << length;
    }
    // After an entry whose data was written, one that does not fit leaves
    // the first entry whole.
    ASSERT_EQ(reply.addLOBDescriptor(locator, 2, 5), PI_OK);
    std::memcpy(reply.GetLOBDataPointer(), "hello", 5);
    // After the first entry room - 21 bytes are free, and this one asks for 16 + room - 36 = room
    // - 20, again one too many.
    EXPECT_EQ(reply.addLOBDescriptor(locator, 6, room - 21 - 15), PI_BUFFER_FULL);
    segment.ClosePart(reply);
    EXPECT_EQ(reply.getBufferLength(), 21u);
    EXPECT_EQ(reply.getArgumentCount(), 1);
    unsigned length = 0;
    EXPECT_EQ(text(reply.getChunkData(length), length), "hello");

    // Exactly full: the descriptor and its data fill the next part.
    ReadLOBReplyPart full(segment.addReadLOBPart());
    const unsigned rest = full.getBufferSize() - full.getBufferLength();
    // The counterpart of the refusals above: 16 + (rest - 16) is exactly rest, so the check must
    // allow equality. The data is not filled in, since the sizes alone are compared.
    EXPECT_EQ(full.addLOBDescriptor(locator, 2, rest - 16), PI_OK);
    full.close();
    EXPECT_EQ(full.getBufferLength(), rest);
    EXPECT_EQ(full.getArgumentCount(), 1);
}

}  // namespace
}  // namespace Communication::Protocol
