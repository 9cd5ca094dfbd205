// Fast data access parts: the table description, preambles and chunk buffers.
#include "api/Communication/Protocol/FdaParts.hpp"

#include "api/Communication/Protocol/MessageBuilderTesting.hpp"

#include <gtest/gtest.h>

namespace Communication::Protocol {
namespace {

using FdaParts = test::ReplyPartsFixture;

// The part holds a 16-byte preamble, the 40-byte shared memory description, the 48-byte table
// description and two 16-byte fields: 16 + 40 + 48 + 32 = 136 bytes. The length in the preamble
// leaves the preamble itself out, hence 120.
TEST_F(FdaParts, ATableDescriptionCarriesBothDescriptorsAndItsFields) {
    const FdaFieldDescription fields[2] = {{0, 1, 0, 0, 0, 0}, {0, 2, 0, 0, 0, 0}};
    FdaTableDescription table{};
    table.fieldCount = 2;
    FdaShmDescription shm{};
    shm.shmId = 7;
    FdaRequestMetadata part(open(PartKind_Fda_Request_Metadata));
    ASSERT_EQ(part.writeItabDescription(table, shm, fields), PI_OK);
    EXPECT_EQ(part.getBufferLength(), 136u);
    unsigned long length = 0;
    ASSERT_EQ(part.getSerializedMetadataLength(length), PI_OK);
    EXPECT_EQ(length, 120u);
    // Starts at the other transport, so the check below passes only if the getter stored a value.
    TransportTypeEnum transport = TRANSPORT_SHM;
    ASSERT_EQ(part.getTransportType(transport), PI_OK);
    EXPECT_EQ(transport, TRANSPORT_SOCK);
    int shmId = 0;
    ASSERT_EQ(part.readSerializedMetadata(&shmId, 4, 0), PI_OK);
    EXPECT_EQ(shmId, 7);
    // Offsets count from behind the preamble: 117 + 4 = 121 is one byte past the 120 of metadata.
    EXPECT_EQ(part.readSerializedMetadata(&shmId, 4, 117), PI_NOT_OK);
    EXPECT_EQ(part.getSerializedMetadataPtr(104, 16)[1], 2);  // the second field's type code
    EXPECT_EQ(part.getSerializedMetadataPtr(105, 16), nullptr);
}

// Reading at offset 0 must return the appended bytes, not the preamble.
TEST_F(FdaParts, ReplyMetadataBeginsBehindItsTwelveBytePreamble) {
    FdaReplyMetadata part(open(PartKind_Fda_Reply_Metadata));
    ASSERT_EQ(part.setPreamble(FdaVersion{1, 2}, 3), PI_OK);
    ASSERT_EQ(part.appendSerializedMetadata("abc", 3), PI_OK);
    char bytes[3] = {};
    ASSERT_EQ(part.readSerializedMetadata(bytes, 3, 0), PI_OK);
    EXPECT_EQ(std::string(bytes, 3), "abc");
    FdaVersion version;
    ASSERT_EQ(part.getProtocolVersionId(version), PI_OK);
    EXPECT_EQ(version.minor, 2);
}

TEST(FdaChunks, ResultDataIsReservedOnlyWhenAllSeventyTwoBytesFit) {
    for (unsigned free : {71u, 72u}) {
        test::MessageBuffer buffer(32 + 24 + 16 + free);
        ReplyPacket packet(buffer.raw(), 32 + 24 + 16 + free);
        ChunkMetadataPartItab part(packet.AddSegment(false).addPart(PartKind_Itab_ChunkMetadata));
        // The pointer is non-null in both cases, so only the buffer length shows whether the 72
        // bytes were reserved.
        EXPECT_NE(part.reserveSpaceForResultData(), nullptr);
        EXPECT_EQ(part.getBufferLength(), free == 72 ? 72u : 0u);
    }
}

}  // namespace
}  // namespace Communication::Protocol
