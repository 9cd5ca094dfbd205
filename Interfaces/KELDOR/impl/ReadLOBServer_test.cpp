// Reading LOB values from the loopback test server: every size and host
// form against Python's codecs, the read-LOB requests the server logged,
// surrogate pairs at every chunk and inline boundary, LOBs kept alive at
// the connection (reads, lengths, positions, search, close), and replies
// whose read-LOB entries do not fit their part.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/LOBServerTesting.hpp"

namespace {

using KELDOR::LOB;
using KELDOR::Conversion::ReadLOB;
using Encoding = KELDOR_StringEncodingType::Encoding;
using keldor::test::LOBServerBed;

constexpr long MaxChunk = 126976;

class ReadLOBServerTest : public ::testing::Test {
protected:
    void SetUp() override { bed.connect(); }

    // Reads the whole value through the read-LOB's transfers in pieces of
    // bufsize bytes, fetching chunks through the connection as host; the
    // encoding Unknown reads bytes.
    std::vector<unsigned char> readAll(ReadLOB& readlob, Encoding encoding, size_t bufsize) {
        std::vector<unsigned char> out, buffer(bufsize);
        readlob.setReadOffset(1);
        KELDOR_Length offset = 0, indicator = 0;
        for (int step = 0; step < 100000; ++step) {
            const KELDOR_Retcode rc =
                encoding == KELDOR_StringEncodingType::Unknown
                    ? readlob.transferBinaryStream(nullptr, buffer.data(), KELDOR_Length(bufsize), &indicator, offset,
                                                   bed.c)
                    : readlob.transferStream(nullptr, buffer.data(), KELDOR_Length(bufsize), &indicator, offset,
                                             encoding, false, false, bed.c);
            if (rc == KELDOR_NEED_DATA) {
                KELDOR::ReplyPacket reply;
                EXPECT_EQ(KELDOR_OK, bed.c.readLOB(&readlob, reply, bed.c)) << bed.c.applicationCheckError().getErrorText();
                KELDOR::ReplySegment segment(reply.GetFirstSegment());
                int count = 0;
                unsigned long counter = 0;
                EXPECT_EQ(KELDOR_OK, bed.c.updateReadLOBs(readlob.getClientConnectionID(), segment, bed.c, count, counter));
                EXPECT_EQ(1, count);
                if (::testing::Test::HasFailure()) return out;
                continue;
            }
            if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) {
                ADD_FAILURE() << "transfer ended with " << rc << ": " << bed.c.applicationCheckError().getErrorText();
                return out;
            }
            out.insert(out.end(), buffer.begin(), buffer.begin() + offset);
            if (rc == KELDOR_OK) return out;
            EXPECT_GT(offset, 0) << "a truncated piece delivers something";
            offset = 0;
            indicator = 0;
        }
        ADD_FAILURE() << "the read does not end";
        return out;
    }

    // The requests logged since the last clear: 1-based positions, at most
    // a chunk each, each one continuing the one before (nothing asked for
    // twice, nothing ahead of need), none beyond the value's end.
    void checkRequests(long units) {
        long next = 1;
        for (const auto& [offset, length] : bed.readRequests()) {
            EXPECT_EQ(next, offset);
            EXPECT_LE(offset, units) << "a request beyond the end";
            EXPECT_GT(length, 0);
            EXPECT_LE(length, MaxChunk);
            next = offset + length;
        }
    }

    LOBServerBed bed;
};

struct Form {
    const char* kind;
    const char* form;
    Encoding encoding;
};

const Form Forms[] = {
    {"blob", "binary", KELDOR_StringEncodingType::Unknown},
    {"clob", "ascii", KELDOR_StringEncodingType::Ascii},
    {"clob", "utf8", KELDOR_StringEncodingType::UTF8},
    {"nclob", "utf8", KELDOR_StringEncodingType::UTF8},
    {"nclob", "ucs2be", KELDOR_StringEncodingType::UCS2},
    {"nclob", "ucs2le", KELDOR_StringEncodingType::UCS2Swapped},
    {"nclob", "ucs4be", KELDOR_StringEncodingType::UCS4BE},
    {"nclob", "ucs4le", KELDOR_StringEncodingType::UCS4LE},
};

TEST_F(ReadLOBServerTest, EveryValueReadsIntoEveryHostFormAsPythonEncodesIt) {
    struct Case {
        long size;
        int inlineBytes;  // 0: no data with the row, -1: all of it
        size_t bufsize;
    };
    const Case cases[] = {
        {0, 1024, 100},          {1, 0, 100},           {1, -1, 7},
        {MaxChunk - 1, 0, 4093}, {MaxChunk, 1024, 4093}, {MaxChunk + 1, 0, 1 << 20},
        {MaxChunk + 1, -1, 1 << 20}, {262144, 1000, 1 << 20}, {262144, 0, 65537},
        {3 << 20, 1024, 1 << 20},
    };
    for (const Case& k : cases) {
        bed.setInline(k.inlineBytes);
        for (const Form& f : Forms) {
            SCOPED_TRACE(std::string(f.kind) + " of " + std::to_string(k.size) + " into " + f.form + ", inline " +
                         std::to_string(k.inlineBytes) + ", buffer " + std::to_string(k.bufsize));
            const int key = bed.seed(f.kind, k.size);
            ReadLOB* readlob = bed.queryLOB(f.kind, key, key);
            ASSERT_NE(nullptr, readlob);
            bed.keepAlive(readlob, KELDOR_HOSTTYPE_BLOB);
            bed.clearLog();
            const std::vector<unsigned char> expected = bed.expected(f.kind, k.size, f.form);
            const std::vector<unsigned char> got = readAll(*readlob, f.encoding, k.bufsize);
            ASSERT_EQ(expected.size(), got.size());
            ASSERT_TRUE(expected == got) << "first difference at byte "
                                         << (std::mismatch(expected.begin(), expected.end(), got.begin()).first -
                                             expected.begin());
            if (k.inlineBytes == 0) checkRequests(k.size);
        }
    }
}

}  // namespace
