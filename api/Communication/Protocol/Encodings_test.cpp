// Field encodings inside parts: variable-length fields, options, multi-line
// options, error entries and parameter rows.
#include "api/Communication/Protocol/ErrorPart.hpp"
#include "api/Communication/Protocol/OptionsPart.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "api/Communication/Protocol/Segment.hpp"

#include "api/Communication/Protocol/MessageBuilderTesting.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Communication::Protocol {
namespace {

using test::MessageBuffer;

class PartFixture : public test::ReplyPartsFixture {
protected:
    // Hides the base class function of the same name, which is why the call inside is qualified.
    // The part kind is fixed because these tests check how bytes are read, whatever the kind.
    // Bytes come as std::string so that they may contain zeros.
    Part partWith(const std::string& bytes, int count) {
        return ReplyPartsFixture::partWith(PartKind_ConnectOptions, bytes, count);
    }
};

using VariableFields = PartFixture;

// The cases sit on both sides of each change of form. Up to 245 the length takes one byte; from
// 246 it takes three, so 246 becomes 249; from 65536 it takes five, so 65536 becomes 65541.
TEST_F(VariableFields, TheLengthFormDependsOnTheLength) {
    const struct {
        unsigned length, fieldSize;
    } cases[] = {{0, 1}, {245, 246}, {246, 249}, {65535, 65538}, {65536, 65541}};
    // As long as the longest case; the shorter cases use a prefix of it.
    const std::string payload(65536, 'x');
    for (const auto& c : cases) {
        // Each case gets a fresh part, so the field starts at offset 0 and the buffer length
        // equals the size of that one field.
        Part part = open(PartKind_ClientInfo);
        ASSERT_EQ(part.AddVariableFieldData(reinterpret_cast<const unsigned char*>(payload.data()), c.length), PI_OK);
        EXPECT_EQ(part.getBufferLength(), c.fieldSize) << c.length;
        unsigned position = 0, length = 0;
        const unsigned char* bytes = part.getNextVariableLengthString(position, length);
        EXPECT_NE(bytes, nullptr);
        EXPECT_EQ(length, c.length);
        // Reading must move the position past the length bytes as well as the payload, to where a
        // following field would begin.
        EXPECT_EQ(position, c.fieldSize);
        segment.ClosePart(part);
    }
}

TEST_F(VariableFields, AFieldThatDoesNotFitIsNotWritten) {
    // The first three terms are taken up by the headers in front of the data, which leaves the
    // part the last 16 bytes. The assertion on the buffer size below confirms this.
    MessageBuffer small(32 + 24 + 16 + 16);
    ReplyPacket tiny(small.raw(), 32 + 24 + 16 + 16);
    Part part = tiny.AddSegment(false).addPart(PartKind_ClientInfo);
    ASSERT_EQ(part.getBufferSize(), 16u);
    // 16 bytes of payload need 17 with the length byte, one more than there is. The refusal must
    // leave the part unchanged, or the next two fields would not fit.
    EXPECT_EQ(part.AddVariableField(16, false), nullptr);
    // Takes 15 bytes and leaves exactly one, which the next field fills, since a field without
    // payload is a single byte. The one after that finds no room.
    EXPECT_NE(part.AddVariableField(14, false), nullptr);
    EXPECT_NE(part.AddVariableField(0, true), nullptr);
    EXPECT_EQ(part.AddVariableField(0, true), nullptr);
    EXPECT_EQ(part.getBufferLength(), 16u);
}

// On a malformed field the position stays where it was and the length becomes 0. A NULL field also
// returns no pointer, but moves the position by one and sets the length to all ones, which is how
// a caller tells the two apart.
TEST_F(VariableFields, ReadingChecksEveryLengthAgainstTheData) {
    const struct {
        std::string data;
        unsigned position;
        bool ok;
        // `next` is the expected position after the call. Literals such as "\x03" "ab" are split
        // because a and b are hex digits and would otherwise be read as part of the escape.
        unsigned length, next;
    } cases[] = {
        {"\xff", 0, false, 0xFFFFFFFFu, 1},                 // NULL: no bytes, length all ones
        {std::string("\xfa\0", 2), 0, false, 0, 0},          // indicator 250 is not valid
        {"\x03" "ab", 0, false, 0, 0},                       // one byte short
        {"\x03" "abc", 0, true, 3, 4},
        {std::string("\xf6\x02\0" "ab", 5), 0, true, 2, 5},
        {std::string("\xf6\x03\0" "ab", 5), 0, false, 0, 0},
        {std::string("\xf7\xff\xff\xff\x7f" "ab", 7), 0, false, 0, 0},
        {std::string("\xf7\x02\0\0", 4), 0, false, 0, 0},    // length cut off
        {"\x01" "a", 2, false, 0, 2},                        // position at the end
    };
    for (const auto& c : cases) {
        const Part part = partWith(c.data, 1);
        // The length starts at 7, a value no case expects, so a reader that forgot to set it would
        // be noticed.
        unsigned position = c.position, length = 7;
        const unsigned char* bytes = part.getNextVariableLengthString(position, length);
        EXPECT_EQ(bytes != nullptr, c.ok) << testing::PrintToString(c.data);
        EXPECT_EQ(length, c.length) << testing::PrintToString(c.data);
        EXPECT_EQ(position, c.next) << testing::PrintToString(c.data);
    }
}

using Options = PartFixture;

// The three options take 6, 6 and 3 bytes: key and type are one byte each, followed by a four-byte
// integer, a two-byte length with two characters, or one byte for the flag. This gives the offsets
// 6 and 12 checked below.
TEST_F(Options, StepsEndAtTheCountTheDataOrAMalformedEntry) {
    OptionsPartBase writer(open(PartKind_ConnectOptions));
    writer.addIntOption(1, 7);
    writer.addStringOption(3, "de", 2);
    writer.addBoolOption(4, true);
    // The reader stops at this count, so it has to match the options written.
    writer.setArgumentCount(3);
    segment.ClosePart(writer);

    OptionsPartBase reader(writer);
    // A new reader already stands on the first option, so the first step leads to the second one
    // at offset 6. The third step finds nothing more.
    EXPECT_EQ(reader.nextOption(), PI_OK);
    EXPECT_EQ(reader.currentOffset(), 6u);
    EXPECT_EQ(reader.nextOption(), PI_OK);
    EXPECT_EQ(reader.currentOffset(), 12u);
    EXPECT_EQ(reader.nextOption(), PI_NO_DATA_FOUND);
    EXPECT_EQ(reader.currentArgument(), 3);

    int value = 0;
    // The walk above has already reached the end, so these lookups also show that finding an
    // option by key does not depend on where the walk stopped.
    EXPECT_EQ(reader.getIntOption(1, value), PI_OK);
    EXPECT_EQ(value, 7);
    unsigned length = 0;
    const unsigned char* text = reader.getStringOption(3, length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), length), "de");
    EXPECT_TRUE(reader.getBoolOption(4));
    EXPECT_EQ(reader.getIntOption(9, value), PI_NO_DATA_FOUND);

    // A negative string length ends the walk; an unknown type stops it with 1.
    OptionsPartBase negative(partWith(std::string("\x03\x1d\xff\xff" "\x01\x03\0\0\0\0", 10), 2));
    // The length bytes ff ff are -1. A well-formed integer option follows, but it must not be
    // reached, because there is no valid length to step over.
    EXPECT_EQ(negative.nextOption(), PI_NO_DATA_FOUND);
    OptionsPartBase unknown(partWith(std::string("\x01\x63\0\0\0\0\0\0", 8), 2));
    EXPECT_EQ(unknown.nextOption(), PI_NOT_OK);
    // The size of an unknown type is not known, so the reader stays on the entry instead of
    // guessing where the next one begins.
    EXPECT_EQ(unknown.currentOffset(), 0u);
    // A value cut off by the end of the data reads as 0 (found).
    OptionsPartBase cut(partWith(std::string("\x01\x03\x05\0", 4), 1));
    // Set to 9 so that the 0 expected below can only have been written by the call. The entry
    // holds just two of the integer's four bytes.
    value = 9;
    EXPECT_EQ(cut.getIntOption(1, value), PI_OK);
    EXPECT_EQ(value, 0);
}

TEST_F(Options, MultiLineRowsAreCountedAndReadBack) {
    MultiLineOptionsPartBase writer(open(PartKind_TopologyInformation));
    // The row's option count is given before its options, so exactly two must follow before the
    // next beginLine.
    writer.beginLine(2);
    writer.addIntOption(5, 1);
    writer.addStringOption(1, "h1", 2);
    writer.beginLine(1);
    writer.addBoolOption(6, true);
    // Two rows although three options were added; beginLine does the counting, so no
    // setArgumentCount is needed here.
    EXPECT_EQ(writer.getArgumentCount(), 2);
    segment.ClosePart(writer);

    // The braces matter: with parentheses, reader(Part(writer)) would declare a function taking a
    // Part named writer.
    MultiLineOptionsPartBase reader{Part(writer)};
    OptionValue option;
    ASSERT_EQ(reader.readOption(option), PI_OK);
    EXPECT_EQ(option.key, 5);
    ASSERT_EQ(reader.nextLine(), PI_OK);  // skips the string of row 1
    ASSERT_EQ(reader.readOption(option), PI_OK);
    EXPECT_EQ(option.key, 6);
    EXPECT_EQ(option.value[0], 1);
    // The second row announced one option, so reading ends at the row's own count.
    EXPECT_EQ(reader.readOption(option), PI_NO_DATA_FOUND);
    EXPECT_EQ(reader.nextLine(), PI_NO_DATA_FOUND);
}

TEST_F(Options, ARowCountBeyondTheDataEndsTheRows) {
    // Two rows announced, the first claims 5 options but holds one.
    MultiLineOptionsPartBase reader(partWith(std::string("\x05\0\x05\x03\x01\0\0\0", 8), 2));
    OptionValue option;
    EXPECT_EQ(reader.readOption(option), PI_OK);
    EXPECT_EQ(reader.readOption(option), PI_NO_DATA_FOUND);
    EXPECT_EQ(reader.nextLine(), PI_NO_DATA_FOUND);
}

TEST_F(Options, TheLargestRowCountEndsWithoutOverflow) {
    // 2147483647 rows announced; the first row's option cannot be read.
    Part part = partWith(std::string("\x01\0\x05\x63", 4), 0);
    // The largest int: adding one to it while comparing row numbers would overflow, so the reader
    // must get by without that.
    part.setArgumentCount(2147483647);
    MultiLineOptionsPartBase reader(part);
    OptionValue option;
    EXPECT_EQ(reader.readOption(option), PI_NO_DATA_FOUND);
    // Asked again on purpose: a failed read must not move the reader or change its answer.
    EXPECT_EQ(reader.readOption(option), PI_NO_DATA_FOUND);
    EXPECT_EQ(reader.nextLine(), PI_NO_DATA_FOUND);
}

using Errors = PartFixture;

// An entry has 18 fixed bytes before the text, and the size is (text + 26) rounded down to a
// multiple of 8. Length 5 gives 31 and so 24; length 6 gives 32, although 18 + 6 would fill 24
// exactly. At least one padding byte therefore follows the text.
TEST_F(Errors, EntriesArePaddedToEightBytes) {
    const struct {
        unsigned text, size;
    } cases[] = {{0, 24}, {5, 24}, {6, 32}, {13, 32}, {14, 40}};
    for (const auto& c : cases) EXPECT_EQ(ErrorPart::getErrorSize(c.text), c.size) << c.text;
}

TEST_F(Errors, ATextLengthBeyondThePartStopsTheReader) {
    ErrorPart part(open(PartKind_Error));
    ASSERT_EQ(part.addError(100, 3, 5, ErrorLevel_Error, "HY000", "hello"), PI_OK);
    ASSERT_EQ(part.addError(200, 0, 0, ErrorLevel_Warning, "01000", ""), PI_OK);
    segment.ClosePart(part);
    ErrorEntry entry;
    unsigned long next = 0;
    ASSERT_TRUE(part.readEntry(0, entry, next));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.text), entry.textLength), "hello");
    EXPECT_EQ(next, 24u);
    // Passing `next` as both offset and output works because the offset is taken by value.
    ASSERT_TRUE(part.readEntry(next, entry, next));
    EXPECT_EQ(entry.code, 200);
    // Both entries are 24 bytes long, so `next` is now 48, the end of the data, where not even the
    // fixed fields fit.
    EXPECT_FALSE(part.readEntry(next, entry, next));
    // A forged text length of 4 GB - 1 is refused, not stepped over.
    test::put<unsigned>(part.getReadData() + 8, 0xFFFFFFFFu);
    EXPECT_FALSE(part.readEntry(0, entry, next));
}

using Parameters = PartFixture;

TEST_F(Parameters, FieldHeadersFollowTheValueLength) {
    // The header is one type byte plus the length form: 245 needs 2 bytes, 246 needs 4 and 65536
    // needs 6. With longLength the widest form is used even for 3 bytes. Types of fixed size have
    // only the type byte and ignore the length passed, so INT with 99 still takes 4.
    const struct {
        DataTypeCodeEnum type;
        unsigned length;
        bool longLength;
        unsigned header, size;
    } cases[] = {
        {TypeCode_VARCHAR1, 245, false, 2, 245}, {TypeCode_VARCHAR1, 246, false, 4, 246},
        {TypeCode_NVARCHAR, 65536, false, 6, 65536}, {TypeCode_VARCHAR1, 3, true, 6, 3},
        {TypeCode_INT, 99, false, 1, 4}, {TypeCode_DECIMAL, 0, false, 1, 16}, {TypeCode_BLOB, 0, false, 1, 9},
    };
    for (const auto& c : cases) {
        ParametersPart part(open(PartKind_Parameters));
        ASSERT_EQ(part.addParameter(c.type, c.length, c.longLength, false), PI_OK);
        EXPECT_EQ(part.m_fielddataoffset, c.header);
        EXPECT_EQ(part.m_fieldsize, c.size);
        EXPECT_EQ(part.addParameter(TypeCode_INT, 4, false, false), PI_NOT_OK);  // one field at a time
        part.finishField();
        ASSERT_EQ(part.commitCurrentRow(), PI_OK);
        // The part's length is compared after the commit, once the field is finished and the row
        // complete.
        EXPECT_EQ(part.getBufferLength(), c.header + c.size);
        segment.ClosePart(part);
    }
}

TEST_F(Parameters, RawDataIsCopiedOnlyWhenItFits) {
    MessageBuffer small(32 + 24 + 16 + 8);
    ReplyPacket tiny(small.raw(), 32 + 24 + 16 + 8);
    ParametersPart part(tiny.AddSegment(false).addPart(PartKind_Parameters));
    const unsigned char bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Refused as a whole; had the first 8 bytes been copied, the next call would find no room.
    EXPECT_EQ(part.addRawData(bytes, 9), PI_BUFFER_FULL);
    EXPECT_EQ(part.addRawData(bytes, 8), PI_OK);
    // The row is not committed yet, so the space check must count uncommitted bytes too.
    EXPECT_EQ(part.addRawData(bytes, 1), PI_BUFFER_FULL);
    EXPECT_EQ(part.commitCurrentRow(), PI_OK);
    EXPECT_EQ(part.getBufferLength(), 8u);
}

}  // namespace
}  // namespace Communication::Protocol
