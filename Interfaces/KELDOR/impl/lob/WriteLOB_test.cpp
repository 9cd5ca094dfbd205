// The write-LOB without a server: the descriptor field, the end of a
// piece by host type, data behind the rows of a parameters part and in
// write-LOB request entries, data at execution, and character input that
// cannot become CESU-8.
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "api/Communication/Protocol/LobParts.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"

namespace {

using KELDOR::Conversion::WriteLOB;
using namespace Communication::Protocol;

// Parts over a buffer of their own, with a chosen number of free bytes.
class PartBuffer {
public:
    // The storage is 8192 words of 8 bytes, 65536 bytes in all. Words rather than bytes give the
    // packet header the alignment it needs when the buffer is used as a RawPacket.
    PartBuffer() : m_storage(1 << 13) {
        m_packet = ReplyPacket(reinterpret_cast<RawPacket*>(m_storage.data()), unsigned(m_storage.size() * 8));
        m_segment = m_packet.AddSegment(false);
    }
    Part open(PartKindEnum kind) { return m_segment.addPart(kind); }

private:
    std::vector<uint64_t> m_storage;
    ReplyPacket m_packet;
    ReplySegment m_segment;
};

// Each test sets the free bytes of a part exactly and then checks what the write-LOB put there.
// rowWith gives a parameters part that already holds the descriptor, as transferStream needs it to
// record the data; requestPart gives an empty write-LOB request part.
class WriteLOBTest : public ::testing::Test {
protected:
    // A parameters part with one row that holds only the write-LOB's field,
    // then `free` bytes of room.
    ParametersPart rowWith(WriteLOB& writelob, unsigned free) {
        ParametersPart part(buffers.open(PartKind_Parameters));
        EXPECT_EQ(KELDOR_OK, writelob.putExecuteDescriptor(part, bed.statement));
        part.commitCurrentRow();
        // The limit is set after the row is committed, so free counts only the room behind it:
        // with free = 70 the 10-byte row gives a buffer size of 80.
        part.setBufferSize(part.getBufferLength() + free);
        return part;
    }
    WriteLOBRequestPart requestPart(unsigned free) {
        WriteLOBRequestPart part(buffers.open(PartKind_WriteLOBRequest));
        part.setBufferSize(free);
        return part;
    }
    // Skips the type code byte. From there the options are at 0, the length at 1 and the position
    // at 5, which makes the 9 bytes of DescriptorSize.
    static const unsigned char* descriptor(ParametersPart& part) { return part.getReadData() + 1; }
    static int32_t at(const unsigned char* p) {
        int32_t v;
        // The descriptor's numbers lie at odd addresses, so they are copied out rather than read
        // through an int32_t pointer.
        std::memcpy(&v, p, 4);
        return v;
    }

    keldor::test::TranslatorTestBed bed;
    PartBuffer buffers;
    std::vector<unsigned char> data = std::vector<unsigned char>(100, 'd');
    KELDOR_Length length = 100;
};

TEST_F(WriteLOBTest, DataBehindTheRowsThenInAWriteLOBEntry) {
    // Follows values of 100 bytes through parts of different sizes: one that fits behind the row,
    // one cut there and finished in an entry, one that finds no room in the entry, and one stopped
    // by the statement context reserve.
    WriteLOB whole(1, 1, 27, KELDOR_HOSTTYPE_BINARY, data.data(), 100, &length, false, bed.statement, false);
    EXPECT_EQ(25, whole.getTypeCode()) << "a BLOB is described as a CLOB";
    ParametersPart part = rowWith(whole, 1000);
    EXPECT_EQ(KELDOR_OK, whole.transferStream(part, bed.statement, true, true, false));
    // The options are 6 when the value is complete and 2 below, where the part takes only some of
    // it.
    EXPECT_EQ(6, descriptor(part)[0]);
    EXPECT_EQ(100, at(descriptor(part) + 1));
    EXPECT_EQ(10, at(descriptor(part) + 5)) << "behind the row of 10 bytes";
    EXPECT_TRUE(whole.isFinished());
    // 10 bytes of row and 100 of data.
    EXPECT_EQ(110u, part.getBufferLength());

    // 70 free bytes of a parameters part are 64 for data.
    WriteLOB cut(1, 1, 27, KELDOR_HOSTTYPE_BINARY, data.data(), 100, &length, false, bed.statement, false);
    ParametersPart small = rowWith(cut, 70);
    EXPECT_EQ(KELDOR_DATA_TRUNC, cut.transferStream(small, bed.statement, true, true, false));
    // 64 of the 100 bytes are in the part and 36 remain for the entry, so the value must not be
    // marked as finished.
    EXPECT_EQ(2, descriptor(small)[0]);
    EXPECT_EQ(64, at(descriptor(small) + 1));
    EXPECT_FALSE(cut.isFinished());
    KELDOR::LocatorID located = cut.getLocatorID();
    // A byte other than zero makes the locator differ from an unset one, and it can be recognised
    // at the start of the entry below.
    located.m_locatorid[0] = 0x55;
    cut.continueInWriteLOB(located);
    // Room for the 21-byte header and 30 of the 36 remaining bytes.
    WriteLOBRequestPart entry = requestPart(21 + 30);
    bool full = false;
    EXPECT_EQ(KELDOR_DATA_TRUNC, cut.transferStream(entry, bed.statement, true, false, &full));
    EXPECT_EQ(51u, entry.getBufferLength()) << "an entry already started takes every free byte";
    // Six more bytes hold the last six of the value only if the entry already there is continued;
    // a second entry would need another 21 bytes for its header.
    entry.setBufferSize(entry.getBufferLength() + 6);
    EXPECT_EQ(KELDOR_OK, cut.transferStream(entry, bed.statement, true, false, &full));
    EXPECT_FALSE(full);
    entry.setArgumentCount(1);
    unsigned char options = 0;
    unsigned chunk = 0;
    long offset = 0;
    entry.getOptions(options);
    entry.getChunkLength(chunk);
    entry.getWriteOffset(offset);
    EXPECT_EQ(6, options);
    // The chunk length covers both calls, 30 + 6 = 36, so the header was rewritten when the second
    // piece was appended.
    EXPECT_EQ(36u, chunk);
    EXPECT_EQ(-1, offset);
    EXPECT_EQ(0x55, entry.getReadData()[0]);
    EXPECT_TRUE(cut.isFinished());

    WriteLOB late(1, 1, 27, KELDOR_HOSTTYPE_BINARY, data.data(), 100, &length, false, bed.statement, false);
    // The header would fit, but not one byte of data. The part must stay empty, and full tells the
    // caller that KELDOR_DATA_TRUNC here means a new request is needed, not that part of the value
    // was taken.
    WriteLOBRequestPart tight = requestPart(21);
    EXPECT_EQ(KELDOR_DATA_TRUNC, late.transferStream(tight, bed.statement, true, false, &full));
    EXPECT_TRUE(full);
    EXPECT_EQ(0u, tight.getBufferLength());

    // Without the statement context part the part keeps room for it.
    WriteLOB reserved(1, 1, 27, KELDOR_HOSTTYPE_BINARY, data.data(), 100, &length, false, bed.statement, false);
    ParametersPart room = rowWith(reserved, 40);
    // With stmtCtxPresent false the reserve is taken off the free bytes first. It does not fit
    // into 40, so the call fails with -10901 instead of cutting the value.
    EXPECT_EQ(KELDOR_NOT_OK, reserved.transferStream(room, bed.statement, true, false, false));
    EXPECT_EQ(-10901, bed.errorCode());
}

TEST_F(WriteLOBTest, PieceLengthsByHostType) {
    // One call of computeDataEnd. indicatorGiven separates a missing indicator from one that holds
    // 0, and a length of -1 means that the call must fail with code.
    struct Case {
        KELDOR_HostType hosttype;
        std::string bytes;
        KELDOR_Length datalength;
        bool indicatorGiven;
        KELDOR_Length indicator;
        bool terminate;
        KELDOR_Length length;  // -1: refused with code
        int code;
    };
    const std::string abc("abc\0xyzuvw", 10);
    // The explicit count of 10 keeps the zero inside the string. Text marked as terminated, by
    // indicator -3 or by terminate without an indicator, ends there after 3 bytes; binary data
    // with -3 is refused. Wider encodings look for a whole zero unit on a unit boundary:
    // "a\0\0\0b\0" in 2-byte units ends at 2, while "a\0b\0c" has no zero unit and keeps its 5
    // bytes.
    const Case cases[] = {
        {KELDOR_HOSTTYPE_BINARY, abc, 10, false, 0, false, 0, 0},
        {KELDOR_HOSTTYPE_BINARY, abc, 10, true, 7, false, 7, 0},
        {KELDOR_HOSTTYPE_BINARY, abc, 10, true, -3, false, -1, -10307},
        {KELDOR_HOSTTYPE_ASCII, abc, 10, true, -3, false, 3, 0},
        {KELDOR_HOSTTYPE_ASCII, "abcdefghij", 10, true, -3, false, 10, 0},
        {KELDOR_HOSTTYPE_ASCII, abc, 10, false, 0, true, 3, 0},
        {KELDOR_HOSTTYPE_ASCII, abc, 10, false, 0, false, 10, 0},
        {KELDOR_HOSTTYPE_UTF16_BE, std::string("a\0b\0c", 5), 5, true, -3, false, 5, 0},
        {KELDOR_HOSTTYPE_UCS2_SWAPPED, std::string("a\0\0\0b\0", 6), 6, true, -3, false, 2, 0},
        {KELDOR_HOSTTYPE_UCS4_LE, std::string("a\0\0\0\0\0\0\0", 8), 8, false, 0, true, 4, 0},
        // A buffer length of 0: terminated text ends at its terminator.
        {KELDOR_HOSTTYPE_ASCII, abc, 0, true, -3, false, 3, 0},
        {KELDOR_HOSTTYPE_CESU8, abc, 0, false, 0, true, 3, 0},
        {KELDOR_HOSTTYPE_UCS2, std::string("a\0b\0\0\0c\0", 8), 0, false, 0, true, 4, 0},
        {KELDOR_HOSTTYPE_ASCII, abc, -1, true, -3, false, -1, -10307},
        {KELDOR_HOSTTYPE_ASCII, abc, 10, true, -5, false, -1, -10307},
        {KELDOR_HOSTTYPE_UINT1, abc, 10, true, 1, false, -1, -10427},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.hosttype) + " indicator " + std::to_string(k.indicator));
        KELDOR_Length indicator = k.indicator;
        KELDOR_Length* given = k.indicatorGiven ? &indicator : nullptr;
        const auto* bytes = reinterpret_cast<const unsigned char*>(k.bytes.data());
        WriteLOB w(1, 1, 25, k.hosttype, bytes, k.datalength, given, k.terminate, bed.statement, false);
        const unsigned char* end = nullptr;
        // Cleared so that the code checked below comes from this call and not from an earlier
        // case.
        bed.error().clear();
        const KELDOR_Retcode rc = w.computeDataEnd(bytes, given, k.datalength, k.terminate, end, bed.statement);
        if (k.length < 0) {
            EXPECT_EQ(KELDOR_NOT_OK, rc);
            EXPECT_EQ(k.code, bed.errorCode());
        } else {
            ASSERT_EQ(KELDOR_OK, rc);
            EXPECT_EQ(k.length, end - bytes);
        }
    }
}

// Covers values that have no bytes to send at first: data at execution, a LOB handle and null.
// Calls made in the wrong state or with a part that cannot take the field follow.
TEST_F(WriteLOBTest, DataAtExecutionAndLOBHandlesWriteNoDataAtFirst) {
    // Both indicators select data at execution, so the test is not for a single value.
    for (KELDOR_Length indicator : {KELDOR_Length(-2), KELDOR_Length(-150)}) {
        KELDOR_Length ind = indicator;
        WriteLOB w(1, 1, 26, KELDOR_HOSTTYPE_UTF8, nullptr, 0, &ind, false, bed.statement, false);
        ParametersPart part = rowWith(w, 100);
        EXPECT_EQ(KELDOR_NEED_DATA, w.transferStream(part, bed.statement, true, true, false));
        EXPECT_TRUE(w.isDataAtExecute());
        WriteLOBRequestPart entry = requestPart(100);
        // KELDOR_NEED_DATA comes back before anything is written, and the null bufferFull pointer
        // is accepted on this path.
        EXPECT_EQ(KELDOR_NEED_DATA, w.transferStream(entry, bed.statement, true, false, nullptr));
    }
    WriteLOB handle(1, 1, 27, KELDOR_HOSTTYPE_BLOB, nullptr, 0, nullptr, false, bed.statement, false);
    ParametersPart part = rowWith(handle, 100);
    // A handle's data comes later, so the result is KELDOR_OK with nothing appended: the part
    // keeps its 10 bytes, and the options stay at 2 because the value is not complete.
    EXPECT_EQ(KELDOR_OK, handle.transferStream(part, bed.statement, true, true, false));
    EXPECT_EQ(2, descriptor(part)[0]);
    EXPECT_EQ(10u, part.getBufferLength());
    WriteLOBRequestPart entry = requestPart(100);
    EXPECT_EQ(KELDOR_OK, handle.transferStream(entry, bed.statement, true, false, nullptr));
    EXPECT_EQ(0u, entry.getBufferLength());

    KELDOR_Length null = KELDOR_IND_NULL;
    WriteLOB nothing(1, 1, 27, KELDOR_HOSTTYPE_BINARY, nullptr, 0, &null, false, bed.statement, false);
    // A null value is finished from the start. It adds no field of its own to the row, and data
    // offered to it later is refused.
    EXPECT_TRUE(nothing.isFinished());
    ParametersPart untouched(buffers.open(PartKind_Parameters));
    EXPECT_EQ(KELDOR_OK, nothing.putExecuteDescriptor(untouched, bed.statement));
    EXPECT_EQ(0u, untouched.m_rowOffset);
    EXPECT_EQ(KELDOR_NOT_OK, nothing.setData(data.data(), &length, 100, false, bed.statement));
    EXPECT_EQ(-10318, bed.errorCode());

    WriteLOB unlocated(1, 1, 27, KELDOR_HOSTTYPE_BINARY, data.data(), 100, &length, false, bed.statement, false);
    // The locator passed on is the write-LOB's own, which was never filled from a reply. In that
    // state a piece has nowhere to go, so setData must refuse it.
    unlocated.continueInWriteLOB(unlocated.getLocatorID());
    bed.error().clear();
    EXPECT_EQ(KELDOR_NOT_OK, unlocated.setData(data.data(), &length, 100, false, bed.statement));
    EXPECT_EQ(-10318, bed.errorCode());

    ParametersPart bare(buffers.open(PartKind_Parameters));
    bed.error().clear();
    EXPECT_EQ(KELDOR_NOT_OK, unlocated.transferStream(bare, bed.statement, true, true, false))
        << "no descriptor to add data to";
    EXPECT_EQ(-10902, bed.errorCode());
    // The same part without a descriptor is accepted for the null value, because there is nothing
    // to append.
    EXPECT_EQ(KELDOR_OK, nothing.transferStream(bare, bed.statement, true, true, false));
    EXPECT_EQ(0u, bare.getBufferLength());

    ParametersPart open(buffers.open(PartKind_Parameters));
    // Imitates a field that was opened and not finished. Starting the LOB's field now would damage
    // the row, so the call fails with -10902.
    open.m_fieldsize = 4;
    bed.error().clear();
    EXPECT_EQ(KELDOR_NOT_OK, unlocated.putExecuteDescriptor(open, bed.statement));
    EXPECT_EQ(-10902, bed.errorCode());
    ParametersPart cramped(buffers.open(PartKind_Parameters));
    // The field takes 10 bytes, the type code and the 9-byte descriptor, so 9 are one too few. The
    // result is KELDOR_BUFFER_FULL, which a caller can tell from the KELDOR_NOT_OK of a real
    // error.
    cramped.setBufferSize(9);
    EXPECT_EQ(KELDOR_BUFFER_FULL, unlocated.putExecuteDescriptor(cramped, bed.statement));
}

TEST_F(WriteLOBTest, TextThatCannotBecomeCesu8IsRefused) {
    struct Case {
        KELDOR_HostType hosttype;
        std::string bytes;
        bool requestPart;
    };
    // The bytes e2 82 open a 3-byte UTF-8 character whose last byte is absent. The UTF-16 inputs
    // hold plain letters and are refused for their host type alone.
    const Case cases[] = {
        {KELDOR_HOSTTYPE_UTF8, "ab\xe2\x82", false},        // a piece that ends inside a character
        {KELDOR_HOSTTYPE_UTF8, "ab\xe2\x82", true},
        {KELDOR_HOSTTYPE_UTF16_BE, std::string("\0a\0b", 4), false},
        {KELDOR_HOSTTYPE_UTF16_LE_CLOB, std::string("a\0b\0", 4), true},
        {KELDOR_HOSTTYPE_UTF16_BE_CLOB, std::string("\0a\0b", 4), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.hosttype));
        KELDOR_Length n = KELDOR_Length(k.bytes.size());
        const auto* bytes = reinterpret_cast<const unsigned char*>(k.bytes.data());
        WriteLOB w(1, 1, 26, k.hosttype, bytes, n, &n, false, bed.statement, false);
        bed.error().clear();
        // The two kinds of part have separate conversion methods, so both paths are checked for
        // the same error.
        if (k.requestPart) {
            WriteLOBRequestPart entry = requestPart(100);
            EXPECT_EQ(KELDOR_NOT_OK, w.transferStream(entry, bed.statement, true, true, nullptr));
        } else {
            ParametersPart part = rowWith(w, 100);
            EXPECT_EQ(KELDOR_NOT_OK, w.transferStream(part, bed.statement, true, true, false));
            // Only the row is left in the part: the convertible "ab" before the broken character
            // must not stay behind either.
            EXPECT_EQ(10u, part.getBufferLength());
        }
        EXPECT_EQ(-10408, bed.errorCode());
    }
    // UCS-2 text becomes CESU-8, a pair as two 3-byte sequences.
    const std::string ucs2("\xd8\x3d\xde\x00\x00z", 6);
    KELDOR_Length n = 6;
    WriteLOB w(1, 1, 26, KELDOR_HOSTTYPE_UCS2, reinterpret_cast<const unsigned char*>(ucs2.data()), n, &n, false,
               bed.statement, false);
    ParametersPart part = rowWith(w, 100);
    EXPECT_EQ(KELDOR_OK, w.transferStream(part, bed.statement, true, true, false));
    // The text starts behind the 10-byte row. The unit D83D becomes ed a0 bd, DE00 becomes ed b8
    // 80 and z stays one byte, 7 bytes in all. Ordinary UTF-8 would write the pair as a single
    // 4-byte sequence.
    EXPECT_EQ(std::string("\xed\xa0\xbd\xed\xb8\x80z"), std::string(reinterpret_cast<char*>(part.getReadData()) + 10, 7));
}

}  // namespace
