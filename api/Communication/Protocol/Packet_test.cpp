// Message layout: opening and closing parts, walking segments and parts, and
// the checks and repairs of received replies.
#include "api/Communication/Protocol/Packet.hpp"

#include "api/Communication/Protocol/MessageBuilderTesting.hpp"
#include "tests/support/GuardPageBuffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace Communication::Protocol {
namespace {

using test::get;
using test::MessageBuffer;
using test::put;

TEST(PacketLayout, AddPartNeedsItsHeaderAndMinimalLengthRoundedUp) {
    // A part needs its 16-byte header plus the minimal length rounded up to a multiple of 8. A
    // minimal length of 1 therefore needs 16 + 8 = 24 bytes, and 23 free bytes are refused.
    struct Case {
        unsigned freeBytes, minimalLength;
        bool opens;
    } cases[] = {{16, 0, true}, {15, 0, false}, {24, 8, true}, {23, 8, false}, {24, 1, true}, {23, 1, false}};
    for (const Case& c : cases) {
        // 32 bytes of packet header and 24 of segment header leave exactly `freeBytes` for the
        // part.
        MessageBuffer buffer(32 + 24 + c.freeBytes);
        RequestPacket packet(buffer.raw());
        packet.reset(static_cast<unsigned>(buffer.size()));
        RequestSegment segment = packet.addSegment(MessageType_ExecuteDirect);
        Part part = segment.AddPart(PartKind_Command, c.minimalLength);
        EXPECT_EQ(!part.isEmpty(), c.opens) << c.freeBytes << " free, minimal " << c.minimalLength;
        if (!part.isEmpty()) {
            // The new part owns every byte left behind its header.
            EXPECT_EQ(part.getBufferSize(), c.freeBytes - 16);
            EXPECT_EQ(segment.getNumberOfParts(), 1);
            // The part header counts in the packet as soon as the part is opened; data is added
            // when it is closed.
            EXPECT_EQ(packet.getVarpartLength(), 24u + 16u);
        } else {
            // A refused part must leave both headers as they were, or a reader would look for a
            // part that does not exist.
            EXPECT_EQ(segment.getNumberOfParts(), 0);
            EXPECT_EQ(packet.getVarpartLength(), 24u);
        }
    }
}

TEST(PacketLayout, ClosedPartsArePaddedAndCountedInSegmentAndPacket) {
    MessageBuffer buffer(1024);
    RequestPacket packet(buffer.raw());
    packet.reset(1024);
    RequestSegment segment = packet.addSegment(MessageType_ExecuteDirect);
    Part command = segment.addPart(PartKind_Command);
    ASSERT_EQ(command.AddArgument("SELECT 1", 8), PI_OK);
    ASSERT_EQ(segment.ClosePart(command), PI_OK);
    Part rows = segment.addPart(PartKind_FetchSize);
    ASSERT_EQ(rows.AddArgument("\1\2\3", 3), PI_OK);
    ASSERT_EQ(segment.ClosePart(rows), PI_OK);
    // The segment header, then 16 + 8 for the command, which needs no padding, and 16 + 8 for the
    // 3 bytes padded to 8: 72 in total.
    EXPECT_EQ(segment.getSegmentLength(), 24u + 16 + 8 + 16 + 8);
    EXPECT_EQ(packet.getVarpartLength(), segment.getSegmentLength());
    EXPECT_EQ(packet.getVarpartSize(), 1024u - 32);

    RequestSegment second = packet.addSegment(MessageType_Commit);
    // Segment offsets count from the end of the packet header, so the first segment has offset 0
    // and the second starts where the first ends.
    EXPECT_EQ(second.getSegmentOffset(), segment.getSegmentLength());
    EXPECT_EQ(second.getSegmentNumber(), 2);
    EXPECT_EQ(packet.getNumberOfSegments(), 2);
    EXPECT_EQ(packet.GetNextSegment(segment).getRawSegment(), second.getRawSegment());
    EXPECT_TRUE(packet.GetNextSegment(second).isEmpty());

    Part first = segment.getFirstPart();
    EXPECT_EQ(first.getPartKind(), PartKind_Command);
    EXPECT_EQ(segment.GetNextPart(first).getPartKind(), PartKind_FetchSize);
    // The part keeps its unpadded length of 3; padding shows up only in the segment and packet
    // lengths.
    EXPECT_EQ(segment.FindPart(PartKind_FetchSize).getBufferLength(), 3u);
    EXPECT_TRUE(segment.FindPart(PartKind_Error).isEmpty());
    // validate takes the length of the whole message, so the 32 header bytes are added to the
    // varpart length.
    EXPECT_TRUE(packet.validate(32 + packet.getVarpartLength(), false));
}

TEST(PacketLayout, APartFilledToItsSizeClosesWithItsPaddingInAnyBufferSize) {
    // Buffers of every size modulo 8: a part filled to its last byte must
    // still be counted, padding included, in the segment and the packet.
    for (unsigned extra = 0; extra < 8; ++extra) {
        // The 40 bytes are room for data. With `extra` = 7 there are 47, but 47 bytes of data
        // would pad to 48 and overrun the buffer, so the part must not offer more than 40.
        const unsigned size = 32 + 24 + 16 + 40 + extra;
        MessageBuffer buffer(size);
        RequestPacket packet(buffer.raw());
        packet.reset(size);
        RequestSegment segment = packet.addSegment(MessageType_Execute);
        Part part = segment.addPart(PartKind_Parameters);
        ASSERT_FALSE(part.isEmpty()) << extra;
        // Filling to the size the part itself reports tests that this size already leaves room for
        // the padding.
        const std::vector<unsigned char> fill(part.getBufferSize(), 'x');
        ASSERT_EQ(part.AddData(fill.data(), unsigned(fill.size())), PI_OK) << extra;
        EXPECT_EQ(segment.ClosePart(part), PI_OK) << extra;
        EXPECT_EQ(segment.getSegmentLength(), 24u + 16 + 40) << extra;
        EXPECT_EQ(packet.getVarpartLength(), segment.getSegmentLength()) << extra;
        EXPECT_TRUE(packet.validate(32 + packet.getVarpartLength(), false)) << extra;
    }
}

TEST(PacketLayout, AnErrorEntryIsWrittenWholeOrNotAtAllInAnyBufferSize) {
    // Room for the part header and the entry padded to 8, or a little less,
    // in buffers of every size modulo 8.
    for (unsigned text : {0u, 5u, 6u}) {
        // An entry is 19 fixed bytes plus the text, and adding 7 and masking with ~7 rounds up to
        // 8. Texts of 0 and 5 bytes both need 16 + 24 = 40, a text of 6 needs 16 + 32 = 48.
        const unsigned needed = 16 + ((text + 19 + 7) & ~7u);
        // The loop starts one byte above the unpadded need of 16 + 19 + text. For 6 bytes of text,
        // 42 to 47 free bytes would hold the bare entry but not its padding, and must be refused.
        for (unsigned room = text + 36; room < needed + 8; ++room) {
            const unsigned size = 32 + 24 + room;
            MessageBuffer buffer(size);
            ReplyPacket packet(buffer.raw(), size);
            ReplySegment segment = packet.AddSegment(false);
            // The expectations below rest on the segment seeing exactly `room` free bytes.
            ASSERT_EQ(segment.getRemainingBytes(), room);
            const PI_Retcode rc = segment.addErrorPart(314, 0, text, ErrorLevel_Error, "22003", "abcdef");
            if (room < needed) {
                EXPECT_EQ(rc, PI_BUFFER_FULL) << text << " bytes of text, " << room << " free";
                // On refusal nothing may remain of the attempt: no counted part, no added length
                // and no switch to the error kind.
                EXPECT_EQ(segment.getNumberOfParts(), 0) << text << " bytes of text, " << room << " free";
                EXPECT_EQ(packet.getVarpartLength(), 24u) << text << " bytes of text, " << room << " free";
                EXPECT_NE(segment.getSegmentKind(), SegmentKind_Error) << text << " bytes of text, " << room;
            } else {
                EXPECT_EQ(rc, PI_OK) << text << " bytes of text, " << room << " free";
                EXPECT_EQ(segment.getSegmentLength(), 24u + needed) << text << " bytes of text, " << room;
                EXPECT_EQ(packet.getVarpartLength(), segment.getSegmentLength());
                EXPECT_TRUE(packet.validate(32 + packet.getVarpartLength())) << text << " bytes of text, " << room;
            }
        }
    }
}

TEST(PacketLayout, AFullRequestGetsNoFurtherSegment) {
    // Room for one segment header and 23 bytes: a second header does not fit.
    keldor::test::GuardPageBuffer guarded(32 + 24 + 23);
    // The buffer ends at a guard page, so writing a second header past the end would fault instead
    // of going unnoticed.
    RequestPacket packet(reinterpret_cast<RawPacket*>(guarded.data()));
    packet.reset(32 + 24 + 23);
    EXPECT_FALSE(packet.addSegment(MessageType_Commit).isEmpty());
    EXPECT_TRUE(packet.addSegment(MessageType_Commit).isEmpty());
    EXPECT_EQ(packet.getNumberOfSegments(), 1);
    EXPECT_EQ(packet.getVarpartLength(), 24u);
}

TEST(PacketLayout, ASegmentWithOnePartHasNoNextPartEvenWithRoomBehindIt) {
    MessageBuffer buffer(256);
    ReplyPacket packet(buffer.raw(), 256);
    ReplySegment segment = packet.AddSegment(false);
    Part part = segment.addPart(PartKind_RowsAffected);
    segment.ClosePart(part);
    // The segment now claims 64 bytes more than its part uses. The number of parts, not the
    // remaining length, must decide whether another part follows.
    segment.SetLength(segment.getSegmentLength() + 64);
    EXPECT_TRUE(segment.GetNextPart(segment.getFirstPart()).isEmpty());
}

TEST(PacketLayout, ThePartIteratorStopsAtTheNumberOfParts) {
    MessageBuffer buffer(512);
    ReplyPacket packet(buffer.raw(), 512);
    ReplySegment segment = packet.AddSegment(false);
    for (int i = 0; i < 2; ++i) segment.addRowsAffectedPart(i);
    // Room for more behind the parts that the header does not count.
    segment.SetLength(segment.getSegmentLength() + 64);
    int seen = 0;
    for (auto it = segment.begin(); !it.atEnd(); ++it) ++seen;
    EXPECT_EQ(seen, 2);
}

TEST(PacketLayout, ArgumentCountMovesToTheBigFieldAfter32767) {
    MessageBuffer buffer(256);
    ReplyPacket packet(buffer.raw(), 256);
    Part part = packet.AddSegment(false).addPart(PartKind_RowsAffected);
    // Starts one below the limit: the next count, 32767, is the last that AddArgumentCount keeps
    // in the short field.
    part.setArgumentCount(32766);
    part.AddArgumentCount();
    EXPECT_EQ(part.getShortArgumentCount(), 32767);
    part.AddArgumentCount();
    // -1 in the short field says that the count is in the big field, where counting then
    // continues.
    EXPECT_EQ(part.getShortArgumentCount(), -1);
    EXPECT_EQ(part.getBigArgumentCount(), 32768);
    part.AddArgumentCount();
    EXPECT_EQ(part.getArgumentCount(), 32769);
    part.setArgumentCount(32767);
    // setArgumentCount already moves 32767 to the big field, while AddArgumentCount leaves it in
    // the short one. Readers must accept both forms, so counts should be read through
    // getArgumentCount.
    EXPECT_EQ(part.getShortArgumentCount(), -1);
    part.setShortArgumentCount(32767);
    EXPECT_EQ(part.getShortArgumentCount(), 32767);
}

TEST(PacketLayout, ReplacingTheBufferGrowsEveryPart) {
    MessageBuffer small(256), large(512);
    ReplyPacket packet(small.raw(), 256);
    ReplySegment segment = packet.AddSegment(false);
    segment.addRowsAffectedPart(7);
    Part open = segment.addPart(PartKind_ResultSet);
    segment.ClosePart(open);
    const unsigned before = segment.getFirstPart().getBufferSize();
    // The message has to be copied before the pointer is replaced, since the new sizes are made
    // from the headers found in the new buffer.
    std::memcpy(large.bytes(), small.bytes(), 256);
    packet.ReplaceRawPacketPointer(large.raw(), 512);
    EXPECT_EQ(packet.getVarpartSize(), 512u - 32);
    // The part is fetched again through the packet so that its header is read from the large
    // buffer. It grows by the difference of the buffers, 512 - 256.
    EXPECT_EQ(packet.GetFirstSegment().getFirstPart().getBufferSize(), before + 256);
}

TEST(PacketLayout, StatementIDAndProfileTimesAreFilledIntoABuiltRequest) {
    MessageBuffer buffer(512);
    RequestPacket packet(buffer.raw());
    packet.reset(512);
    // Without a segment there is no statement ID part to fill, which is reported as 1; once the
    // part exists the same call returns 0.
    EXPECT_EQ(packet.setStatementID({1, 2, 3, 4, 5, 6, 7, 8}), 1);
    RequestSegment segment = packet.addSegment(MessageType_Execute);
    const unsigned char id[8] = {0};
    ASSERT_EQ(segment.AddStatementIDPart(id), PI_OK);
    Part profile = segment.addPart(PartKind_Profile);
    // Each entry is a key byte, a type byte and an 8-byte value, 10 bytes together. The values
    // thus lie at offsets 2 and 12, where they are read back below.
    for (unsigned char key : {0, 1}) {
        profile.AddInt1(key);
        profile.AddInt1(TypeCode_BIGINT);
        // The -1 holds the place of a time that storeProfile writes later, when the part is
        // already closed and cannot grow.
        profile.AddInt8(-1);
    }
    profile.setArgumentCount(2);
    segment.ClosePart(profile);
    EXPECT_EQ(packet.setStatementID({1, 2, 3, 4, 5, 6, 7, 8}), 0);
    EXPECT_EQ(packet.storeProfile(111, 222), 0);
    const Part written = segment.FindPart(PartKind_Profile);
    EXPECT_EQ(written.getInt8(2), 111);
    EXPECT_EQ(written.getInt8(12), 222);
    // The last byte of the ID, at offset 7, shows that the whole ID replaced the zeros in place.
    EXPECT_EQ(segment.getFirstPart().getInt1(7), 8);
}

// ---------------------------------------------------------------- validation

// A reply of one segment whose parts carry the given data lengths.
std::vector<unsigned char> replyWithParts(std::initializer_list<unsigned> lengths) {
    MessageBuffer buffer(4096);
    ReplyPacket packet(buffer.raw(), 4096);
    ReplySegment segment = packet.AddSegment(false);
    for (unsigned n : lengths) {
        Part part = segment.addPart(PartKind_ResultSet);
        part.ExtendLength(n, 0);
        segment.ClosePart(part);
    }
    // The copy ends with the padding of the last part. For lengths 8 and 3 that is 32 + 24 + (16 +
    // 8) + (16 + 8) = 104 bytes.
    return buffer.copy(32 + packet.getVarpartLength());
}

bool validates(std::vector<unsigned char> bytes, unsigned received) {
    // The message sits against a guard page: a read past `received` faults.
    keldor::test::GuardPageBuffer guarded(received);
    // Only the received bytes are copied. validate also rewrites header fields, so it works on
    // this copy and the caller's bytes stay as they are.
    std::memcpy(guarded.data(), bytes.data(), received);
    ReplyPacket packet(reinterpret_cast<RawPacket*>(guarded.data()));
    return packet.validate(received);
}

TEST(ReplyValidation, TheLastPartMayLackUpToSevenBytesOfPadding) {
    const std::vector<unsigned char> reply = replyWithParts({8, 3});  // 5 padding bytes at the end
    const unsigned full = static_cast<unsigned>(reply.size());
    // Of 104 bytes the last 5 are padding. 99 received bytes still hold all data, 98 lack a data
    // byte, and 31 or 0 do not even hold the packet header.
    struct Case {
        unsigned received;
        bool valid;
    } cases[] = {{full, true}, {full - 5, true}, {full - 6, false}, {full - 8, false}, {31, false}, {0, false}};
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = reply;
        // The varpart length is cut to what was received, as a larger claim would be rejected by
        // itself and hide the padding rule. Below 32 bytes the subtraction would wrap around, so
        // the header is left alone.
        if (c.received >= 32) put<unsigned>(bytes.data() + 12, std::min(get<unsigned>(bytes.data() + 12), c.received - 32));
        EXPECT_EQ(validates(bytes, c.received), c.valid) << "received " << c.received;
    }
}

TEST(ReplyValidation, EightMissingPaddingBytesAreRejected) {
    std::vector<unsigned char> reply = replyWithParts({8, 8});
    // Claim 8 more data bytes in the last part: all of them are padding-sized.
    put<unsigned>(reply.data() + 32 + 24 + 16 + 8 + 8, 16);
    // The last part claims 16 bytes but only 8 follow its header. Padding is at most 7 bytes, so a
    // gap of 8 means that data is missing.
    EXPECT_FALSE(validates(reply, static_cast<unsigned>(reply.size())));
}

TEST(ReplyValidation, BufferSizesBecomeTheReceivedBytesBehindEachPart) {
    std::vector<unsigned char> reply = replyWithParts({8, 3});
    const unsigned received = static_cast<unsigned>(reply.size()) - 5;
    put<unsigned>(reply.data() + 12, received - 32);
    ReplyPacket packet(reinterpret_cast<RawPacket*>(reply.data()));
    ASSERT_TRUE(packet.validate(received));
    const ReplySegment segment = packet.GetFirstSegment();
    // With 99 bytes received, 27 lie behind the first part's header: its 8 data bytes, the second
    // header of 16 and the 3 bytes left for the second part.
    EXPECT_EQ(segment.getFirstPart().getBufferSize(), received - 32 - 24 - 16);
    EXPECT_EQ(segment.GetNextPart(segment.getFirstPart()).getBufferSize(), 3u);
}

TEST(ReplyValidation, HeadersThatClaimTooMuchAreRejected) {
    // The varpart of the undamaged reply is 72 bytes, room for three 24-byte segment headers, so a
    // count of 4 is impossible. The first part has 32 bytes behind its header, fewer than the
    // claimed 41.
    struct Case {
        const char* what;
        void (*damage)(std::vector<unsigned char>&);
    } cases[] = {
        {"varpart length beyond the received bytes",
         [](std::vector<unsigned char>& b) { put<unsigned>(b.data() + 12, get<unsigned>(b.data() + 12) + 1); }},
        {"more segments than 24-byte blocks", [](std::vector<unsigned char>& b) { put<unsigned short>(b.data() + 20, 4); }},
        {"32768 parts", [](std::vector<unsigned char>& b) { put<unsigned short>(b.data() + 32 + 8, 32768); }},
        {"segment shorter than its header", [](std::vector<unsigned char>& b) { put<unsigned>(b.data() + 32, 16); }},
        {"a missing byte of part data",
         [](std::vector<unsigned char>& b) { put<unsigned>(b.data() + 32 + 24 + 8, 41); }},
        {"more parts than the reply holds", [](std::vector<unsigned char>& b) { put<short>(b.data() + 32 + 8, 3); }},
    };
    for (const Case& c : cases) {
        // Damage is done in place, so each case starts from a fresh reply.
        std::vector<unsigned char> reply = replyWithParts({8, 3});
        c.damage(reply);
        EXPECT_FALSE(validates(reply, static_cast<unsigned>(reply.size()))) << c.what;
    }
}

TEST(ReplyValidation, ASegmentShorterThanItsPartsGetsTheComputedLength) {
    std::vector<unsigned char> reply = replyWithParts({8, 3});
    const unsigned real = get<unsigned>(reply.data() + 32);
    // 24 covers just the segment header, the smallest length accepted; the 16 in the test above is
    // rejected. Validation adds up the parts and writes the sum of 72 back into the header.
    put<unsigned>(reply.data() + 32, 24);
    ReplyPacket packet(reinterpret_cast<RawPacket*>(reply.data()));
    ASSERT_TRUE(packet.validate(static_cast<unsigned>(reply.size())));
    EXPECT_EQ(packet.GetFirstSegment().getSegmentLength(), real);
}

TEST(ReplyValidation, ASegmentClaimingBytesThatWereNotReceivedIsRejected) {
    // Two segments; the first claims 4000 bytes, so the second's header
    // would lie far beyond what was received.
    MessageBuffer buffer(1024);
    ReplyPacket builder(buffer.raw(), 1024);
    ReplySegment first = builder.AddSegment(false);
    first.addRowsAffectedPart(1);
    ReplySegment second = builder.AddSegment(false);
    second.addRowsAffectedPart(2);
    const unsigned received = 32 + builder.getVarpartLength();
    // The length is the first field of the segment header, directly behind the 32 bytes of the
    // packet header.
    put<unsigned>(buffer.bytes() + 32, 4000);
    EXPECT_FALSE(validates(buffer.copy(received), received));
    // Claiming exactly the bytes up to the second segment stays valid.
    put<unsigned>(buffer.bytes() + 32, second.getSegmentOffset());
    // The second segment's offset equals the true end of the first, so this claim leads to a real
    // header.
    EXPECT_TRUE(validates(buffer.copy(received), received));
}

// A length of 2 GiB or more reaches an argument as a negative int: the part
// refuses it without reading the data or writing a byte, whatever room it
// claims, and counts no argument.
TEST(PacketLayout, AnArgumentOfANegativeLengthIsRefusedUntouched) {
    keldor::test::GuardPageBuffer buffer(4096);
    std::memset(buffer.data(), 0, buffer.size());
    RequestPacket packet(reinterpret_cast<RawPacket*>(buffer.data()));
    packet.reset(4096);
    Part part = packet.addSegment(MessageType_ExecuteDirect).addPart(PartKind_Command);
    ASSERT_FALSE(part.isEmpty());
    // The real size is kept because the header field is overwritten below. It must be restored
    // before the final comparison, which covers the whole buffer.
    const unsigned room = part.getBufferSize();
    const std::vector<unsigned char> before(buffer.data(), buffer.data() + buffer.size());
    part.setBufferSize(0xFFFFFF00u);  // room for any text, as a packet sized for it has
    const char text[] = "SELECT 1";
    // As int the last two values become -2147483647 and -1. Read as unsigned, lengths such as
    // 0x80000001 would fit the claimed room of 0xFFFFFF00, so only a check of the sign can refuse
    // them.
    for (const long long length : {-1LL, static_cast<long long>(INT32_MIN), (1LL << 31) + 1, (1LL << 32) - 1}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(PI_NOT_OK, part.AddArgument(text, static_cast<int>(length)));
        EXPECT_EQ(0, part.getArgumentCount());
        EXPECT_EQ(0u, part.getBufferLength());
    }
    part.setBufferSize(room);
    EXPECT_EQ(before, std::vector<unsigned char>(buffer.data(), buffer.data() + buffer.size()));
}

TEST(RequestValidation, ARequestMustCarryItsFinalPadding) {
    MessageBuffer buffer(256);
    RequestPacket packet(buffer.raw());
    packet.reset(256);
    RequestSegment segment = packet.addSegment(MessageType_ExecuteDirect);
    Part part = segment.addPart(PartKind_Command);
    part.AddArgument("abc", 3);
    segment.ClosePart(part);
    const unsigned length = 32 + packet.getVarpartLength();
    EXPECT_TRUE(packet.validate(length, false));
    // The message is 32 + 24 + 16 + 8 = 80 bytes with 5 of padding. At 79 all data is present, yet
    // the varpart length still claims 48 bytes where 47 arrived, so both modes reject it.
    EXPECT_FALSE(packet.validate(length - 1, false));
    EXPECT_FALSE(packet.validate(length - 1, true));
}

}  // namespace
}  // namespace Communication::Protocol
