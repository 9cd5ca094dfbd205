// The read-LOB without a server: descriptors of the row (and those that do
// not fit their data or name another kind), the chunk requests, the binary
// and character transfers with their length indicators, a character cut at
// the end of a chunk, find-LOB entries and the keep-alive clone.
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "api/Communication/Protocol/LobParts.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"
#include "tests/support/TraceCapture.hpp"

namespace {

using KELDOR::Conversion::ReadLOB;
using Enc = KELDOR_StringEncodingType;

// The LOB value of a row: descriptor and the data that came with it.
std::vector<unsigned char> value(unsigned char source, unsigned char options, uint64_t chars, uint64_t bytes,
                                 const std::string& chunk = "", unsigned char id = 7) {
    // The descriptor is 32 bytes: kind, options, two unused zero bytes, character length at 4,
    // byte length at 12, locator id at 20 and chunk length at 28. The chunk's bytes start at 32,
    // so a value with ten bytes of data is 42 long.
    std::vector<unsigned char> v(32, 0);
    // Options as the cases below use them: 1 marks NULL, 2 says data is present, and 4 on top of
    // it, so 6, marks that data as the value's last. Cases with 0 carry no data.
    v[0] = source;
    v[1] = options;
    // Lengths are stored low byte first whatever the host's byte order: 200000 is 0x030D40 and
    // becomes 40 0D 03 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) {
        v[4 + i] = static_cast<unsigned char>(chars >> (8 * i));
        v[12 + i] = static_cast<unsigned char>(bytes >> (8 * i));
    }
    v[20] = id;
    // The chunk length is taken from the chunk itself, so a case can falsify the character and
    // byte lengths but not this one. To cut the chunk short, a test passes the constructor a
    // smaller total length instead.
    const uint32_t n = uint32_t(chunk.size());
    for (int i = 0; i < 4; ++i) v[28 + i] = static_cast<unsigned char>(n >> (8 * i));
    v.insert(v.end(), chunk.begin(), chunk.end());
    return v;
}

class ReadLOBTest : public ::testing::Test {
protected:
    // Builds a LOB for column 1, row 1. The 4 comes back as the locator's client connection id,
    // and v.size() is the bound the descriptor and its chunk must fit into.
    ReadLOB make(unsigned char typecode, const std::vector<unsigned char>& v) {
        return ReadLOB(1, 1, typecode, v.data(), 4, true, bed.statement, v.size());
    }
    keldor::test::TranslatorTestBed bed;
    // Both are passed by reference or pointer into the transfers. A transfer writes at offset and
    // advances it, so a test resets it to start a new buffer and leaves it alone to continue
    // filling the same one.
    KELDOR_Length offset = 0;
    KELDOR_Length indicator = 0;
};

TEST_F(ReadLOBTest, DescriptorsAreReadOnlyWhenTheyFitTheirData) {
    // Two bytes are enough for a NULL value: the kind and the option that marks NULL. No lengths
    // or locator are needed behind them.
    const std::vector<unsigned char> null = {3, 1};
    ReadLOB nclob(1, 1, 26, null.data(), 4, false, bed.statement, 2);
    EXPECT_EQ(0u, nclob.getCharacterSize());
    EXPECT_EQ(26, nclob.getSourceType());
    char buffer[8];
    // Reading a NULL value through a transfer is an error even though an indicator is supplied.
    EXPECT_EQ(KELDOR_NOT_OK, nclob.transferStream(nullptr, buffer, 8, &indicator, offset, Enc::UTF8, false, false,
                                                  bed.statement));
    EXPECT_EQ(-10907, bed.errorCode());
    // The error area is shared by the whole fixture, so it is emptied before the next expectation;
    // otherwise an old code could satisfy or spoil it.
    bed.error().clear();
    // Type code 3 is no LOB type, so the constructor reports that before the otherwise valid NULL
    // marker counts for anything.
    ReadLOB wrong(1, 1, 3, null.data(), 4, false, bed.statement, 2);
    EXPECT_EQ(-10321, bed.errorCode());

    // 42 bytes in all, with ten characters, ten bytes and a chunk of ten. The cases below shorten
    // the reported length or the claimed lengths, one at a time.
    const auto full = value(1, 6, 10, 10, "0123456789");
    struct Case {
        const char* what;
        uint64_t length;
        std::vector<unsigned char> v;
    };
    // A length of 31 misses the last descriptor byte, and 41 misses the last chunk byte. At 42
    // everything is there, but a chunk of ten cannot belong to a value of five.
    const Case cases[] = {
        {"descriptor cut", 31, full},
        {"chunk beyond the data", 41, full},
        {"chunk longer than the value", 42, value(1, 6, 5, 5, "0123456789")},
        {"only the null check", 1, full},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        bed.error().clear();
        // The vector stays whole; k.length alone says how much of it belongs to the value. The
        // constructor must go by that bound and not by what happens to lie behind it.
        ReadLOB r(1, 1, 27, k.v.data(), 4, true, bed.statement, k.length);
        EXPECT_FALSE(r.isValid());
        // A refused value exposes no chunk pointer, so a caller that skips isValid() cannot reach
        // bytes outside the value through it.
        EXPECT_EQ(nullptr, r.getChunkData());
        EXPECT_EQ(-10905, bed.errorCode());
    }
    ReadLOB whole = make(27, full);
    EXPECT_TRUE(whole.isValid());
    // EXECUTE says that the chunk came with the row, in contrast to NONE, which is left after a
    // chunk has been dropped.
    EXPECT_EQ(ReadLOB::EXECUTE, whole.getDataStatus());
    EXPECT_EQ(7, whole.getLocatorID().m_locatorid[0]);
    EXPECT_EQ(4, whole.getLocatorID().m_clientconnectionid);
    ReadLOB located = make(31, value(3, 0, 1, 3));
    EXPECT_EQ(26, located.getSourceType());
}

// A value whose descriptor names another LOB kind (or none) than the one
// its type code is read as is a reply that does not match its description:
// read as that kind, its bytes would be other characters or bytes. Every
// LOB type code of the type code table against every descriptor kind; a
// locator takes the descriptor's kind, BINTEXT (binary, read as NCLOB)
// fixes none, and a NULL value reads as NULL whatever its descriptor says.
TEST_F(ReadLOBTest, ADescriptorOfAnotherKindThanDescribedIsAnInvalidReply) {
    // Kinds 1, 2 and 3 are the ones the type codes below require; 0, 4 and 0xFF match none of
    // them. The two codes marked -1 must accept these as well.
    const unsigned char kinds[] = {0, 1, 2, 3, 4, 0xFF};
    const struct {
        unsigned char typecode;
        int kind;  // the one descriptor kind accepted; -1 every kind
    } described[] = {{25, 2}, {26, 3}, {27, 1}, {31, -1}, {32, 3}, {51, 3}, {53, -1}};
    // Ties the list to the protocol's own table: a LOB type code added there fails here until its
    // accepted kind is entered above.
    for (const auto& facts : Communication::Protocol::typecode_table::Table) {
        if (facts.isLOB()) {
            EXPECT_TRUE(std::any_of(std::begin(described), std::end(described),
                                    [&](const auto& d) { return d.typecode == facts.code; }))
                << facts.name << " is missing from the table";
        }
    }
    for (const auto& d : described) {
        for (const unsigned char kind : kinds) {
            SCOPED_TRACE(testing::Message() << "type code " << int(d.typecode) << ", kind " << int(kind));
            bed.error().clear();
            // Three characters, three bytes and a chunk of three agree with one another for each
            // kind, so a refusal can come from the kind alone.
            ReadLOB r = make(d.typecode, value(kind, 6, 3, 3, "abc"));
            const bool accepted = d.kind < 0 || d.kind == kind;
            EXPECT_EQ(accepted, r.isValid());
            EXPECT_EQ(accepted ? 0 : -10905, bed.errorCode());
            if (!accepted) {
                EXPECT_EQ(nullptr, r.getChunkData());
            }
            bed.error().clear();
            // The same kinds again with the NULL option set: no error may appear, not even for a
            // pair that was refused just above.
            const std::vector<unsigned char> null = {kind, 1};
            ReadLOB n(1, 1, d.typecode, null.data(), 4, false, bed.statement, 2);
            EXPECT_EQ(0, bed.errorCode());
        }
    }
}

// Ten bytes are read through a four-byte buffer in pieces of 4, 4 and 2. The indicator gives what
// was left before each piece, hence 10, 6 and 2, and the last piece is the one that returns OK.
TEST_F(ReadLOBTest, BinaryPiecesReportWhatRemains) {
    ReadLOB r = make(27, value(1, 6, 10, 10, "0123456789"));
    const KELDOR_Retcode results[] = {KELDOR_DATA_TRUNC, KELDOR_DATA_TRUNC, KELDOR_OK};
    const KELDOR_Length indicators[] = {10, 6, 2};
    std::string got;
    for (int i = 0; i < 3; ++i) {
        char buffer[4];
        // Each piece starts at the front of the buffer again. The position within the value is
        // kept by the LOB itself, so the next call goes on where the last one stopped.
        offset = 0;
        indicator = 0;
        EXPECT_EQ(results[i], r.transferBinaryStream(nullptr, buffer, 4, &indicator, offset, bed.statement));
        EXPECT_EQ(indicators[i], indicator);
        got.append(buffer, size_t(offset));
    }
    EXPECT_EQ("0123456789", got);
    ReadLOB empty = make(27, value(1, 6, 0, 0));
    // Preset to a wrong value so that the 0 below proves the transfer wrote it. With nothing left
    // to read, a null buffer of size 0 is a success and not a truncation.
    indicator = 5;
    EXPECT_EQ(KELDOR_OK, empty.transferBinaryStream(nullptr, nullptr, 0, &indicator, offset, bed.statement));
    EXPECT_EQ(0, indicator);
}

TEST_F(ReadLOBTest, ChunksAreAskedForWhenNeededAndAtMostOneChunkLong) {
    // Nothing came with the row, and both the value and the buffer are larger than one chunk may
    // be, so the chunk limit decides the size of the request.
    ReadLOB r = make(27, value(1, 0, 200000, 200000));
    std::vector<unsigned char> buffer(1 << 20);
    EXPECT_EQ(KELDOR_NEED_DATA, r.transferBinaryStream(nullptr, buffer.data(), KELDOR_Length(buffer.size()),
                                                       &indicator, offset, bed.statement));
    EXPECT_EQ(1, r.getRequestedChunkPosition());
    EXPECT_EQ(126976u, r.getRequestedChunkSize());
    const std::vector<unsigned char> chunk(126976, 'x');
    // Option 2 without the last mark: 126976 of 200000 bytes have arrived, so the value must stay
    // open for another request.
    ASSERT_EQ(KELDOR_OK, r.update(2, KELDOR_Length(chunk.size()), chunk.data(), bed.statement)) << bed.errorText();
    EXPECT_EQ(KELDOR_NEED_DATA, r.transferBinaryStream(nullptr, buffer.data(), KELDOR_Length(buffer.size()),
                                                       &indicator, offset, bed.statement));
    // The first call wrote nothing and left offset at 0; this call copied the whole chunk before
    // asking for the next one.
    EXPECT_EQ(126976, offset);
    EXPECT_EQ(126977, r.getRequestedChunkPosition());
    EXPECT_TRUE(r.isRequestedChunkRelative());
    // Sized by the room in the buffer and the chunk limit, not by the value: only 73024 bytes are
    // left, yet a full chunk is asked for.
    EXPECT_EQ(126976u, r.getRequestedChunkSize());

    // Three bytes came with the row. They are delivered first, and the request then starts at
    // position 4 and covers the 7 bytes of room left in the ten-byte buffer.
    ReadLOB inlined = make(27, value(1, 2, 100, 100, "abc"));
    offset = 0;
    EXPECT_EQ(KELDOR_NEED_DATA, inlined.transferBinaryStream(nullptr, buffer.data(), 10, &indicator, offset,
                                                             bed.statement));
    EXPECT_EQ(4, inlined.getRequestedChunkPosition());
    EXPECT_EQ(7u, inlined.getRequestedChunkSize());
    // Calling again without update in between is an error in the order of calls, not a second
    // request.
    EXPECT_EQ(KELDOR_NOT_OK, inlined.transferBinaryStream(nullptr, buffer.data(), 10, &indicator, offset,
                                                          bed.statement));
    EXPECT_EQ(-10908, bed.errorCode()) << "the chunk has not arrived";

    // 1000 bytes hold 500 UCS-2 characters. Positions and request sizes of character LOBs count
    // characters, so asking for 1000 would fetch twice what fits.
    ReadLOB text = make(26, value(3, 0, 2000, 2000));
    offset = 0;
    char ucs2[1000];
    EXPECT_EQ(KELDOR_NEED_DATA,
              text.transferStream(nullptr, ucs2, 1000, &indicator, offset, Enc::UCS2, false, false, bed.statement));
    EXPECT_EQ(500u, text.getRequestedChunkSize()) << "UCS-2 buffers ask for characters";
    // Room for less than one UCS-2 character asks for nothing.
    ReadLOB odd = make(26, value(3, 0, 2000, 2000));
    offset = 0;
    indicator = 0;
    EXPECT_EQ(KELDOR_DATA_TRUNC,
              odd.transferStream(nullptr, ucs2, 1, &indicator, offset, Enc::UCS2, false, false, bed.statement));
    EXPECT_FALSE(odd.isChunkRequested());
}

TEST_F(ReadLOBTest, CharacterTransfersTerminateAndReportTheirLength) {
    struct Case {
        Enc::Encoding encoding;
        KELDOR_Length datalength;
        KELDOR_Length zeros;  // terminator bytes written
    };
    // A terminator is written when the buffer is larger than the terminator alone: two UTF-8 bytes
    // get one zero, a single byte gets none. The same holds for two bytes of UCS-2.
    for (const Case& k : {Case{Enc::UCS2, 4, 2}, Case{Enc::UCS2, 2, 0}, Case{Enc::UCS4LE, 8, 4}, Case{Enc::UTF8, 2, 1}, Case{Enc::UTF8, 1, 0}}) {
        ReadLOB empty = make(26, value(3, 6, 0, 0));
        unsigned char buffer[8];
        // The fill shows which bytes were touched: beyond the expected zeros each one must still
        // be 0xAA.
        std::memset(buffer, 0xAA, sizeof buffer);
        offset = 0;
        indicator = 3;
        EXPECT_EQ(KELDOR_OK, empty.transferStream(nullptr, buffer, k.datalength, &indicator, offset, k.encoding, true,
                                                  false, bed.statement));
        EXPECT_EQ(0, indicator);
        for (KELDOR_Length i = 0; i < 8; ++i) EXPECT_EQ(i < k.zeros ? 0 : 0xAA, buffer[i]) << i;
    }
    const std::string text = "caf\xc3\xa9 ok";  // 7 characters, 8 bytes
    // The two lengths differ because é takes two bytes; a descriptor that gave 8 characters would
    // not agree with this data.
    ReadLOB utf8 = make(26, value(3, 6, 7, 8, text));
    char small[4];
    offset = 0;
    indicator = 0;
    EXPECT_EQ(KELDOR_DATA_TRUNC,
              utf8.transferStream(nullptr, small, 4, &indicator, offset, Enc::UTF8, false, false, bed.statement));
    // The UTF-8 size of the rest is not known until it is converted, since the descriptor counts
    // characters. The indicator therefore says that there is no total.
    EXPECT_EQ(KELDOR_IND_NO_TOTAL, indicator);
    EXPECT_EQ(3, offset) << "the 2-byte character does not fit the last byte";
    ReadLOB ascii = make(25, value(2, 6, 7, 8, text));
    char room[16];
    offset = 0;
    indicator = 0;
    // A failed conversion moves neither position: offset stays 0 and the read position stays 1,
    // although plain characters come first in the value.
    EXPECT_EQ(KELDOR_NOT_OK,
              ascii.transferStream(nullptr, room, 16, &indicator, offset, Enc::UTF8, false, true, bed.statement));
    EXPECT_EQ(-10419, bed.errorCode());
    EXPECT_EQ(0, offset);
    EXPECT_EQ(1, ascii.getReadOffset());
    ReadLOB ucs2 = make(26, value(3, 6, 7, 8, text));
    offset = 0;
    indicator = 0;
    EXPECT_EQ(KELDOR_OK, ucs2.transferStream(nullptr, room, 16, &indicator, offset, Enc::UCS2Swapped, false, false,
                                             bed.statement));
    // Seven characters at two bytes each. Unlike UTF-8, the UCS-2 size follows from the character
    // count.
    EXPECT_EQ(14, indicator);
    EXPECT_EQ(0, std::memcmp(room, "c\0a\0f\0\xe9\0 \0o\0k\0", 14));
    // Two bytes that begin no CESU-8 character: one character to the count.
    ReadLOB corrupt = make(26, value(3, 6, 1, 2, "\xff\xfe"));
    offset = 0;
    bed.error().clear();
    EXPECT_EQ(KELDOR_NOT_OK,
              corrupt.transferStream(nullptr, room, 16, &indicator, offset, Enc::UTF8, false, false, bed.statement));
    // The lengths agree with the data, so the value is accepted at construction. The fault shows
    // up in conversion and has its own code instead of the -10905 of a contradictory descriptor.
    EXPECT_EQ(-10427, bed.errorCode());
}

// A descriptor that contradicts the data that comes with it or after it is
// an invalid reply: refused when the descriptor or a reply chunk is taken,
// or when the data runs out before the lengths are reached. Never a success
// whose count covers bytes the server did not send.
TEST_F(ReadLOBTest, DescriptorsThatContradictTheirDataAreInvalidReplies) {
    const std::string blob117(117, 'b');
    // One character outside the basic plane is stored as two surrogates of three bytes each, so it
    // counts as two characters and six bytes.
    const std::string pair = "\xed\xa0\xbd\xed\xb8\x80";  // U+1F600 as two 3-byte halves
    // Doubling 2^62 for two-byte characters gives 2^63, one more than a signed 64-bit length can
    // hold, so a size computed before the check would overflow.
    const uint64_t huge = uint64_t(1) << 62;
    struct Reply {
        unsigned char options;
        std::string data;
    };
    struct Case {
        const char* what;
        unsigned char typecode;
        std::vector<unsigned char> value;
        std::vector<Reply> replies;  // answers to the chunks asked for, in order
    };
    // Some cases cannot be refused by their lengths alone: "a" with a single surrogate half is
    // four bytes and two characters, just as claimed, and the missing half is noticed only when
    // the text is read. Cases with an empty reply list must fail without asking for a chunk.
    const Case cases[] = {
        {"BLOB bytes beyond the data", 27, value(1, 6, 671, 671, blob117), {}},
        {"BLOB byte length beyond the data, characters agree with it", 27, value(1, 6, 117, 671, blob117), {}},
        {"BLOB byte length beyond the data, not marked last", 27, value(1, 2, 117, 671, blob117), {}},
        {"BLOB character length beyond its bytes", 27, value(1, 6, 671, 117, blob117), {}},
        {"BLOB byte length short of the data", 27, value(1, 6, 5, 5, "0123456789"), {}},
        {"BLOB lengths near 2^63", 27, value(1, 6, uint64_t(1) << 63, uint64_t(1) << 63, "abc"), {}},
        {"BLOB lengths of all ones", 27, value(1, 6, UINT64_MAX, UINT64_MAX, "abc"), {}},
        {"BLOB reply beyond the value", 27, value(1, 0, 10, 10), {{6, std::string(20, 'r')}}},
        {"BLOB reply marked last ends early", 27, value(1, 0, 10, 10), {{6, "0123"}}},
        {"NCLOB characters beyond the data", 26, value(3, 6, 10, 3, "abc"), {}},
        {"NCLOB bytes beyond the data", 26, value(3, 6, 3, 10, "abc"), {}},
        {"NCLOB last chunk ends before both lengths", 26, value(3, 6, 10, 5, "abc"), {}},
        {"NCLOB chunk with more characters than its value", 26, value(3, 2, 2, 10, "abc"), {}},
        {"NCLOB chunk of every byte and more characters", 26, value(3, 6, 2, 3, "abc"), {}},
        {"NCLOB character length near 2^62", 26, value(3, 6, huge, huge, "abc"), {}},
        {"NCLOB value ends in half a surrogate pair", 26, value(3, 6, 2, 4, "a" + pair.substr(0, 3)), {}},
        {"NCLOB last character cut by the last chunk", 26, value(3, 6, 2, 4, "a\xe2\x82"), {}},
        {"NCLOB reply with more characters than the value", 26, value(3, 0, 3, 3), {{6, "abcd"}}},
        {"NCLOB reply marked last ends early", 26, value(3, 0, 5, 5), {{6, "abc"}}},
        {"NCLOB reply ends in a cut character marked last", 26, value(3, 2, 2, 4, "a\xe2"), {{6, "\x82"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        bed.error().clear();
        ReadLOB r = make(k.typecode, k.value);
        // Starts as a failure so that a value refused by the constructor, which skips the loop,
        // meets the same expectation as one refused by a transfer or by update.
        KELDOR_Retcode rc = KELDOR_NOT_OK;
        if (r.isValid()) {
            std::vector<unsigned char> buffer(1000, 0xBE);
            offset = 0;
            indicator = 0;
            size_t next = 0;
            // Eight rounds are more than any case needs; the limit turns endless requests into a
            // failed test instead of a hang.
            for (int round = 0; round < 8; ++round) {
                rc = k.typecode == 27
                         ? r.transferBinaryStream(nullptr, buffer.data(), 1000, &indicator, offset, bed.statement)
                         : r.transferStream(nullptr, buffer.data(), 1000, &indicator, offset, Enc::UTF8, false,
                                            false, bed.statement);
                // Any result but NEED_DATA ends the case. A success leaves rc at OK and fails the
                // check below.
                if (rc != KELDOR_NEED_DATA) break;
                if (next == k.replies.size()) {
                    ADD_FAILURE() << "asked for a chunk the case does not answer";
                    break;
                }
                // Replies are consumed in order, one per request, as update must follow a transfer
                // that asked for data.
                const Reply& reply = k.replies[next++];
                rc = r.update(reply.options, KELDOR_Length(reply.data.size()),
                              reinterpret_cast<const unsigned char*>(reply.data.data()), bed.statement);
                if (rc != KELDOR_OK) break;
            }
        }
        EXPECT_EQ(KELDOR_NOT_OK, rc);
        EXPECT_EQ(-10905, bed.errorCode());
    }
}

// A chunk that update refuses is not kept: the next transfer delivers
// none of its bytes and asks for the chunk again.
TEST_F(ReadLOBTest, ARefusedChunkIsNotReadAfterwards) {
    struct Case {
        const char* what;
        unsigned char typecode;
        std::vector<unsigned char> value;
        unsigned char options;
        std::string reply;
    };
    // Both ways a reply can contradict its value, for bytes and for characters: 20 bytes where 10
    // were claimed, and a chunk marked last after 4 of 10.
    const Case cases[] = {
        {"BLOB reply beyond the value", 27, value(1, 0, 10, 10), 2, std::string(20, 'r')},
        {"BLOB reply marked last ends early", 27, value(1, 0, 10, 10), 6, "0123"},
        {"NCLOB reply with more characters than the value", 26, value(3, 0, 3, 3), 2, "abcd"},
        {"NCLOB reply marked last ends early", 26, value(3, 0, 5, 5), 6, "abc"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        bed.error().clear();
        ReadLOB r = make(k.typecode, k.value);
        ASSERT_TRUE(r.isValid());
        // The fill is compared in full at the end, so a single delivered byte of the refused chunk
        // would show.
        std::vector<unsigned char> buffer(64, 0xBE);
        // Resets offset and indicator on each call, so that the second transfer cannot pass by
        // inheriting values from the first.
        auto transfer = [&] {
            offset = 0;
            indicator = 0;
            return k.typecode == 27
                       ? r.transferBinaryStream(nullptr, buffer.data(), 64, &indicator, offset, bed.statement)
                       : r.transferStream(nullptr, buffer.data(), 64, &indicator, offset, Enc::UTF8, false, false,
                                          bed.statement);
        };
        // update is meant to answer a request, so one has to be pending first.
        ASSERT_EQ(KELDOR_NEED_DATA, transfer());
        ASSERT_EQ(KELDOR_NOT_OK, r.update(k.options, KELDOR_Length(k.reply.size()),
                                          reinterpret_cast<const unsigned char*>(k.reply.data()), bed.statement));
        EXPECT_EQ(-10905, bed.errorCode());
        EXPECT_EQ(0u, r.getChunkSize());
        EXPECT_EQ(KELDOR_NEED_DATA, transfer());
        EXPECT_EQ(0, offset);
        EXPECT_EQ(std::vector<unsigned char>(64, 0xBE), buffer);
    }
}

// A chunk marked as the value's last that ends before the lengths its
// descriptor claims is refused where it is taken: at construction or by
// update, before a reader sizes a buffer by the claim.
TEST_F(ReadLOBTest, ALastChunkEndingBeforeTheClaimedLengthsIsRefusedWhereItIsTaken) {
    const std::string blob300(300, 'b');
    // The low 32 bits of both claims are exactly 300, the size of the data. A comparison that
    // narrowed the lengths to 32 bits would find them equal and accept the value.
    const uint64_t past48 = (uint64_t(1) << 48) + 300, past32 = (uint64_t(1) << 32) + 300;
    struct Case {
        const char* what;
        unsigned char typecode;
        std::vector<unsigned char> value;
    };
    // The empty last chunk matters too: it claims ten bytes and ends at zero. In the final case
    // the characters agree with the data and the byte length alone gives the contradiction away.
    const Case cases[] = {
        {"BLOB claiming 2^48 + 300 bytes", 27, value(1, 6, past48, past48, blob300)},
        {"BLOB claiming 2^32 + 300 bytes", 27, value(1, 6, past32, past32, blob300)},
        {"BLOB with an empty last chunk", 27, value(1, 6, 10, 10)},
        {"NCLOB claiming 2^32 + 300 characters", 26, value(3, 6, past32, past32, blob300)},
        {"NCLOB claiming more bytes than its characters", 26, value(3, 6, 300, past32, blob300)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        bed.error().clear();
        ReadLOB r = make(k.typecode, k.value);
        EXPECT_FALSE(r.isValid());
        EXPECT_EQ(nullptr, r.getChunkData());
        EXPECT_EQ(-10905, bed.errorCode());
    }
    // The same claim without data has nothing to contradict it, so construction succeeds. The
    // refusal has to come from update, when 300 bytes arrive marked as the last.
    for (unsigned char typecode : {27, 26}) {
        SCOPED_TRACE(int(typecode));
        bed.error().clear();
        ReadLOB r = make(typecode, value(typecode == 27 ? 1 : 3, 0, past32, past32));
        ASSERT_TRUE(r.isValid());
        // As large as the reply, so the reply would fill it completely if it were accepted.
        char buffer[300];
        offset = 0;
        ASSERT_EQ(KELDOR_NEED_DATA,
                  typecode == 27 ? r.transferBinaryStream(nullptr, buffer, 300, &indicator, offset, bed.statement)
                                 : r.transferStream(nullptr, buffer, 300, &indicator, offset, Enc::UTF8, false, false,
                                                    bed.statement));
        EXPECT_EQ(KELDOR_NOT_OK, r.update(6, 300, reinterpret_cast<const unsigned char*>(blob300.data()),
                                          bed.statement));
        EXPECT_EQ(-10905, bed.errorCode());
    }
}

// A buffer without room takes nothing and asks for nothing, whether data
// came with the value or not: the indicator tells what is left to read.
TEST_F(ReadLOBTest, ABufferWithoutRoomLearnsTheLengthWithoutARequest) {
    struct Case {
        const char* what;
        unsigned char typecode;
        std::vector<unsigned char> value;
        // The read position counts from 1, in bytes for a BLOB and in characters otherwise.
        int64_t from;
        Enc::Encoding encoding;  // of text
        KELDOR_Retcode rc;
        KELDOR_Length indicator;
    };
    const std::string cesu = "a\xed\xa0\xbd\xed\xb8\x80\xc3\xa9";  // 4 UTF-16 units
    // What is left is length - from + 1 in units of the value: 10 - 7 + 1 = 4 bytes for the second
    // BLOB. For UTF-16 it is doubled, so reading from character 3 of 4 leaves (4 - 3 + 1) * 2 = 4.
    // UTF-8 has no total.
    const Case cases[] = {
        {"BLOB without data", 27, value(1, 0, 10, 10), 1, Enc::Ascii, KELDOR_DATA_TRUNC, 10},
        {"BLOB beyond its first chunk", 27, value(1, 2, 10, 10, "0123"), 7, Enc::Ascii, KELDOR_DATA_TRUNC, 4},
        {"NCLOB into UTF-16", 26, value(3, 0, 4, 9), 1, Enc::UCS2Swapped, KELDOR_DATA_TRUNC, 8},
        {"NCLOB beyond its first chunk", 26, value(3, 2, 4, 9, "a"), 3, Enc::UCS2, KELDOR_DATA_TRUNC, 4},
        {"CLOB into ASCII", 25, value(2, 0, 4, 9), 2, Enc::Ascii, KELDOR_DATA_TRUNC, 3},
        {"NCLOB into UTF-8", 26, value(3, 0, 4, 9), 1, Enc::UTF8, KELDOR_DATA_TRUNC, KELDOR_IND_NO_TOTAL},
        {"NCLOB with all its data", 26, value(3, 6, 4, 9, cesu), 1, Enc::UCS2Swapped, KELDOR_DATA_TRUNC, 8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ReadLOB r = make(k.typecode, k.value);
        ASSERT_TRUE(r.isValid());
        // Positions 7 and 3 lie behind the data that came with the row, which would normally lead
        // to a request.
        r.setReadOffset(k.from);
        offset = 0;
        indicator = 0;
        EXPECT_EQ(k.rc, k.typecode == 27 ? r.transferBinaryStream(nullptr, nullptr, 0, &indicator, offset, bed.statement)
                                         : r.transferStream(nullptr, nullptr, 0, &indicator, offset, k.encoding, false,
                                                            false, bed.statement));
        EXPECT_EQ(k.indicator, indicator);
        EXPECT_FALSE(r.isChunkRequested());
        // A call that only learns the length must not move the read position, or the real read
        // after it would lose data.
        EXPECT_EQ(k.from, r.getReadOffset());
    }
}

// Descriptors with data that agrees: a finished read reports the bytes it
// wrote in every host encoding (a pair of surrogate halves is two
// characters and one UCS-4 or UTF-8 character), and a last character cut by
// the end of the row's data is completed by the next chunk.
TEST_F(ReadLOBTest, AgreeingDataIsReadWholeAndCountedInBytesWritten) {
    const std::string cesu = "a\xed\xa0\xbd\xed\xb8\x80\xc3\xa9";  // a, U+1F600, U+00E9: 4 UTF-16 units
    struct Case {
        Enc::Encoding encoding;
        std::string expected;
    };
    // The explicit sizes keep the zero bytes, at which a plain literal would end. U+1F600 becomes
    // D83D DE00 in UTF-16, low byte first, and one unit of four bytes in UCS-4, so the same value
    // takes 7, 8 or 12 bytes.
    const Case cases[] = {
        {Enc::UTF8, "a\xf0\x9f\x98\x80\xc3\xa9"},
        {Enc::UCS2Swapped, std::string("a\0\x3d\xd8\x00\xde\xe9\0", 8)},
        {Enc::UCS4LE, std::string("a\0\0\0\x00\xf6\x01\0\xe9\0\0\0", 12)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.encoding));
        ReadLOB r = make(26, value(3, 6, 4, cesu.size(), cesu));
        std::vector<char> buffer(32, '\xBE');
        offset = 0;
        indicator = 0;
        ASSERT_EQ(KELDOR_OK, r.transferStream(nullptr, buffer.data(), 32, &indicator, offset, k.encoding, false,
                                              false, bed.statement));
        EXPECT_EQ(k.expected, std::string(buffer.data(), size_t(offset)));
        EXPECT_EQ(KELDOR_Length(k.expected.size()), indicator);
    }
    // Two characters and four bytes are claimed; "a" and the first two bytes of a three-byte
    // character are here. Since the chunk is not marked last, the cut is no contradiction.
    ReadLOB cut = make(26, value(3, 2, 2, 4, "a\xe2\x82"));
    char out[16];
    offset = 0;
    indicator = 0;
    ASSERT_EQ(KELDOR_NEED_DATA,
              cut.transferStream(nullptr, out, 16, &indicator, offset, Enc::UTF8, false, false, bed.statement));
    // A single byte completes the character, and with it both lengths are reached, so the last
    // mark is accepted.
    ASSERT_EQ(KELDOR_OK, cut.update(6, 1, reinterpret_cast<const unsigned char*>("\xac"), bed.statement));
    ASSERT_EQ(KELDOR_OK,
              cut.transferStream(nullptr, out, 16, &indicator, offset, Enc::UTF8, false, false, bed.statement));
    // offset was not reset, so the completed character lands behind the "a" of the first call, and
    // the indicator covers both calls: 1 + 3 = 4.
    EXPECT_EQ("a\xe2\x82\xac", std::string(out, size_t(offset)));
    EXPECT_EQ(offset, indicator);
}

// A chunk that stops inside a character keeps its unconverted tail, up to
// a whole high surrogate and two bytes of the low one, and puts it in front
// of the next chunk.
TEST_F(ReadLOBTest, ACharacterCutByTheChunkEndIsCompletedByTheNextChunk) {
    // The "b" is a literal of its own because it is a hex digit and would otherwise be read as
    // part of \x80.
    const std::string cesu = "a\xed\xa0\xbd\xed\xb8\x80" "b";  // a, U+1F600 as a surrogate pair, b
    // Covers each inner boundary: cuts 2 and 3 split the high surrogate, 4 falls between the
    // halves, 5 and 6 split the low one, while 1 and 7 fall between characters.
    for (size_t cut = 1; cut < cesu.size(); ++cut) {
        SCOPED_TRACE("cut after byte " + std::to_string(cut));
        ReadLOB r = make(26, value(3, 2, 4, 8, cesu.substr(0, cut)));
        char buffer[32];
        offset = 0;
        indicator = 0;
        KELDOR_Retcode rc = r.transferStream(nullptr, buffer, sizeof buffer, &indicator, offset, Enc::UTF8, false,
                                             false, bed.statement);
        // The buffer has room for the whole text, so the end of the chunk is the reason for
        // stopping.
        ASSERT_EQ(KELDOR_NEED_DATA, rc);
        EXPECT_LE(r.progress().leftover, 6u);
        const std::string rest = cesu.substr(cut);
        ASSERT_EQ(KELDOR_OK, r.update(6, KELDOR_Length(rest.size()),
                                      reinterpret_cast<const unsigned char*>(rest.data()), bed.statement))
            << bed.errorText();
        // offset and indicator carry over from the first call, so the buffer ends up with the text
        // from both chunks.
        rc = r.transferStream(nullptr, buffer, sizeof buffer, &indicator, offset, Enc::UTF8, false, false,
                              bed.statement);
        EXPECT_EQ(KELDOR_OK, rc);
        EXPECT_EQ("a\xf0\x9f\x98\x80" "b", std::string(buffer, size_t(offset)));
    }
}

TEST_F(ReadLOBTest, FindEntriesHoldPatternsOfAtMost256Bytes) {
    // 64-bit elements give the packet built on this memory the alignment of an 8-byte type; a
    // vector of bytes would not promise that.
    std::vector<uint64_t> storage(1 << 10);
    using namespace Communication::Protocol;
    ReplyPacket packet(reinterpret_cast<RawPacket*>(storage.data()), unsigned(storage.size() * 8));
    ReplySegment segment = packet.AddSegment(false);
    FindLOBRequestPart part(segment.addPart(PartKind_FindLOBRequest));
    ReadLOB r = make(27, value(1, 0, 1000, 1000));
    // One byte over the limit. The same string cut to 256 bytes is the largest pattern accepted.
    const std::string pattern(257, 'p');
    EXPECT_EQ(KELDOR_NOT_OK, r.addFindBLOBRequest(part, pattern.data(), 257, 5, 0, bed.error()));
    EXPECT_EQ(-10342, bed.errorCode());
    // The refused pattern must leave nothing in the part, or the accepted entry after it would
    // start in the wrong place.
    EXPECT_EQ(0u, part.getBufferLength());
    EXPECT_EQ(KELDOR_OK, r.addFindBLOBRequest(part, pattern.data(), 256, 5, 0, bed.error()));
    // 256 bytes of pattern and 24 others. The pattern ends at 276, and four zero bytes fill the
    // entry up to 280, a multiple of 8; they are checked below so that no stale memory is sent.
    EXPECT_EQ(280u, part.getBufferLength());
    EXPECT_EQ(1, part.getArgumentCount());
    long start = 0;
    part.getFindOffset(start);
    // Callers count positions from 1, the request from 0: 5 is stored as 4.
    EXPECT_EQ(4, start) << "0-based";
    EXPECT_EQ(0, std::memcmp(part.getReadData() + 276, "\0\0\0\0", 4));
    const std::string utf8(129, '\xc3');  // 129 two-byte characters: 258 bytes of CESU-8
    std::string latin;
    for (int i = 0; i < 129; ++i) latin += "\xc3\xa9";
    // The limit counts bytes and not characters: 129 characters of two bytes each make 258 and are
    // refused, while the first 256 bytes, 128 whole characters, pass.
    EXPECT_EQ(KELDOR_NOT_OK, r.addFindCLOBRequest(part, latin.data(), KELDOR_Length(latin.size()), Enc::UTF8, 1, 0,
                                                  bed.error()));
    EXPECT_EQ(KELDOR_OK, r.addFindCLOBRequest(part, latin.data(), 256, Enc::UTF8, 1, 0, bed.error()));
    // One BLOB and one CLOB entry; the two refused patterns did not raise the count.
    EXPECT_EQ(2, part.getArgumentCount());
}

TEST_F(ReadLOBTest, KeepAliveCloneCopiesTheChunkAndAsksByAbsolutePositions) {
    ReadLOB r = make(26, value(3, 2, 100, 100, "0123456789"));
    // Moved off the start so that the clone shows whether it takes over the position.
    r.setReadOffset(4);
    KELDOR::ResultSetID id;
    id.m_cstamp = 9;
    ReadLOB* clone = r.cloneForKeepAlive(12, bed.statement, id, bed.error());
    ASSERT_NE(nullptr, clone) << bed.errorText();
    EXPECT_EQ(1, clone->getColumn());
    EXPECT_EQ(12, clone->getRow());
    EXPECT_EQ(4, clone->getReadOffset());
    EXPECT_EQ(9, clone->getResultSetID().m_cstamp);
    // Cloning also switches the original to absolute positions, so r is checked along with its
    // clone.
    EXPECT_TRUE(clone->isKeepAlive() && clone->usesAbsoluteOffset() && r.usesAbsoluteOffset());
    // Equal bytes at a different address: the clone owns a copy and does not depend on the chunk
    // of the original.
    ASSERT_NE(r.getChunkData(), clone->getChunkData());
    EXPECT_EQ(0, std::memcmp(clone->getChunkData(), "0123456789", 10));
    // The clone was built in memory of the statement's allocator, so it is destroyed by hand and
    // its memory given back there; delete would use the wrong heap.
    clone->~ReadLOB();
    bed.allocator.deallocate(clone);
    // Makes the next allocation fail, and failAt(0) ends that. The pair has to enclose just the
    // call under test, or later allocations would fail as well.
    bed.allocator.failAt(1);
    EXPECT_EQ(nullptr, r.cloneForKeepAlive(13, bed.statement, id, bed.error()));
    bed.allocator.failAt(0);
    EXPECT_EQ(-10760, bed.errorCode());
    // An update whose buffer cannot be had forgets the chunk and says why.
    r.requestLOBChunk(11, 100, 0);
    const std::string big(64, 'z');
    bed.error().clear();
    bed.allocator.failAt(1);
    EXPECT_EQ(KELDOR_NOT_OK, r.update(2, 64, reinterpret_cast<const unsigned char*>(big.data()), bed.statement));
    bed.allocator.failAt(0);
    EXPECT_EQ(-10760, bed.errorCode());
    EXPECT_EQ(0u, r.getChunkSize());
    EXPECT_EQ(ReadLOB::NONE, r.getDataStatus());
}

// A chunk whose buffer cannot be had leaves nothing of itself behind: not
// its options (a last chunk's mark would refuse every later read), not the
// characters of the chunk before it. A later read from any position asks
// the server again and delivers the value's own characters.
TEST_F(ReadLOBTest, AChunkWhoseBufferCannotBeHadLeavesNothingOfItself) {
    const std::string text = "abcdef";
    // Positions 1 and 2 lie in the "ab" that came with the row, 4 is where the lost chunk began.
    // None may be served from what was held before.
    const KELDOR_Length positions[] = {1, 2, 4};
    for (const KELDOR_Length position : positions) {
        SCOPED_TRACE("read again from " + std::to_string(position));
        bed.error().clear();
        ReadLOB r = make(26, value(3, 2, 6, 6, "ab"));
        char buffer[32];
        // Position 4 is behind the two characters at hand, so the transfer has to ask, and the
        // request starts exactly there.
        r.setReadOffset(4);
        offset = 0;
        indicator = 0;
        ASSERT_EQ(KELDOR_NEED_DATA, r.transferStream(nullptr, buffer, sizeof buffer, &indicator, offset, Enc::UTF8,
                                                     false, false, bed.statement))
            << keldor::test::allErrorTexts(bed.error());
        ASSERT_EQ(4, r.getRequestedChunkPosition());
        bed.allocator.failAt(1);
        // "def" would complete the value correctly and is marked last, so the allocation is the
        // one reason for the failure. If the last mark survived, the next read would take the
        // value for finished.
        EXPECT_EQ(KELDOR_NOT_OK, r.update(6, 3, reinterpret_cast<const unsigned char*>("def"), bed.statement));
        bed.allocator.failAt(0);
        EXPECT_EQ(-10760, bed.errorCode());
        // Cleared so that the check after the next transfer sees errors of that transfer alone.
        bed.error().clear();

        r.setReadOffset(position);
        offset = 0;
        indicator = 0;
        ASSERT_EQ(KELDOR_NEED_DATA, r.transferStream(nullptr, buffer, sizeof buffer, &indicator, offset, Enc::UTF8,
                                                     false, false, bed.statement))
            << keldor::test::allErrorTexts(bed.error());
        EXPECT_EQ(0, bed.errorCode()) << keldor::test::allErrorTexts(bed.error());
        ASSERT_EQ(position, r.getRequestedChunkPosition());
        // The answer holds all characters from the requested position on, for example "bcdef" from
        // 2, and so may be marked last.
        const std::string rest = text.substr(size_t(position - 1));
        ASSERT_EQ(KELDOR_OK, r.update(6, KELDOR_Length(rest.size()),
                                      reinterpret_cast<const unsigned char*>(rest.data()), bed.statement))
            << keldor::test::allErrorTexts(bed.error());
        EXPECT_EQ(KELDOR_OK, r.transferStream(nullptr, buffer, sizeof buffer, &indicator, offset, Enc::UTF8, false,
                                              false, bed.statement))
            << keldor::test::allErrorTexts(bed.error());
        EXPECT_EQ(rest, std::string(buffer, size_t(offset)));
    }
}

// One transfer has no data and must say so in the trace; the other finishes from its row data.
// Both run before the capture stops, and their lines are searched as one text.
TEST_F(ReadLOBTest, TransfersTraceTheirRangeAndWhyTheyAskForData) {
    keldor::test::TraceCapture trace(bed.runtime);
    trace.start("c:d:a");
    ReadLOB remote = make(27, value(1, 0, 100, 100));
    char buffer[8];
    EXPECT_EQ(KELDOR_NEED_DATA, remote.transferBinaryStream(nullptr, buffer, 8, &indicator, offset, bed.statement));
    ReadLOB text = make(26, value(3, 6, 3, 3, "abc"));
    offset = 0;
    EXPECT_EQ(KELDOR_OK, text.transferStream(nullptr, buffer, 8, &indicator, offset, Enc::UTF8, false, false,
                                             bed.statement));
    const std::string lines = trace.stop();
    // For "abc" the end is one past the last character, 1 + 3 = 4, and three bytes are written
    // into the buffer of eight.
    for (const char* expected : {"NO DATA", "ReadLOB::transferStream", "datalength=8", "dataend=4",
                                 "byteswritten=3", "need not to get more data"})
        EXPECT_NE(std::string::npos, lines.find(expected)) << expected << " in\n" << lines;
}

}  // namespace

TEST_F(ReadLOBTest, LengthInTheUnitsOfTheHostType) {
    // Two characters of three bytes and one of a single byte: three characters, seven bytes. The
    // "a" stands apart because it would extend the hex escape before it.
    const auto v = value(3, 6, 3, 7, "\xE2\x82\xAC\xE2\x82\xAC" "a");
    const ReadLOB r = make(26, v);
    ASSERT_TRUE(r.isValid());
    // A binary host type counts bytes, the character types count characters, even UTF-8 where the
    // text takes seven bytes. A type that is neither, such as INT4, gives -1.
    const struct {
        KELDOR_HostType hosttype;
        KELDOR_Length length;
    } cases[] = {
        {KELDOR_HOSTTYPE_BINARY, 7},       {KELDOR_HOSTTYPE_ASCII, 3}, {KELDOR_HOSTTYPE_UTF8, 3},
        {KELDOR_HOSTTYPE_UCS2, 3},         {KELDOR_HOSTTYPE_UCS2_SWAPPED, 3}, {KELDOR_HOSTTYPE_CESU8, 3},
        {KELDOR_HOSTTYPE_INT4, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KELDOR::Conversion::lengthForHostType(r, c.hosttype), c.length) << int(c.hosttype);
}
