// LOB columns from the loopback test server through the LOB translator: the
// read-LOB made from the row the server sent, read piece by piece in every
// host form (fetching chunks through the connection) against Python's
// codecs, and the handle outputs' locator.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/lob/LOBServerTesting.hpp"
#include "Interfaces/KELDOR/impl/lob/translator/LOBTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "tests/support/GlobalAllocator.hpp"

namespace {

using KELDOR::Conversion::LOBTranslator;
using KELDOR::Conversion::ReadLOB;
using keldor::test::LOBServerBed;
namespace TC = Communication::Protocol;

// Each test gets its own connected bed. Read-LOBs the translator makes are collected in `made` and
// given back in TearDown, which runs before the members are destroyed, so the connection whose
// allocator holds them still exists.
class LOBTranslatorServerTest : public ::testing::Test {
protected:
    void SetUp() override { bed.connect(); }
    void TearDown() override {
        for (ReadLOB* r : made) {
            // The object lives in memory from the connection's allocator, so it is destroyed by an
            // explicit destructor call and the block is returned to that allocator; a plain delete
            // would hand it to the wrong heap.
            r->~ReadLOB();
            bed.c.allocator().deallocate(r);
        }
    }

    // The first row of "SELECT <column> FROM lobs WHERE k = key", copied.
    std::vector<unsigned char> queryRow(const std::string& kind, int key) {
        // Any kind other than "blob" and "clob" ends up at column n, so a misspelt kind would
        // query the NCLOB column without complaint.
        const std::string column = kind == "blob" ? "b" : kind == "clob" ? "c" : "n";
        const std::string sql = "SELECT " + column + " FROM lobs WHERE k = " + std::to_string(key);
        KELDOR::RequestPacket packet(keldor::test::alloc());
        const int target = bed.c.getPrimaryConnection();
        TC::RequestSegment segment = bed.begin(packet, TC::MessageType_ExecuteDirect, target);
        TC::Part command = segment.AddPart(TC::PartKind_Command, 0);
        command.AddArgument(sql.c_str(), static_cast<int>(sql.size()));
        segment.ClosePart(command);
        KELDOR::ReplyPacket reply;
        EXPECT_EQ(KELDOR_OK, bed.exchange(packet, target, reply));
        TC::Part rows = reply.GetFirstSegment().FindPart(TC::PartKind_ResultSet);
        // A reply without a result set gives an empty row. Otherwise the bytes are copied out,
        // because `reply` and the memory behind it end with this function while the read-LOB is
        // made later.
        if (rows.isEmpty()) return {};
        return std::vector<unsigned char>(rows.getReadData(), rows.getReadData() + rows.getBufferLength());
    }

    // The read-LOB the translator makes from that row.
    ReadLOB* readLOBOf(LOBTranslator& t, const std::vector<unsigned char>& row, TC::DataTypeCodeEnum& type) {
        // `type` comes in by reference so that the one-element type range handed to the iterator
        // lies in the caller's variable and not in a parameter that ends with this call.
        part.setIterator(KELDOR::ResultDataIterator(row.data(), row.size(), 1, TC::DataFormatVersion_Level1, &type,
                                                    &type + 1));
        part.setClientConnectionID(bed.c.getPrimaryConnection());
        ReadLOB* r = t.createReadLOB(part, bed.c, 1, 0, 0, false);
        if (r != nullptr) made.push_back(r);
        return r;
    }

    // Reads the whole value through the translator's piecewise output for
    // `form` in pieces of bufsize bytes, asking the server for chunks.
    std::vector<unsigned char> readAll(LOBTranslator& t, ReadLOB* r, const std::string& form, size_t bufsize) {
        // The buffer holds four bytes more than the size told to the translator; with bufsize 4 it
        // has 8 bytes, of which 4 are offered.
        std::vector<unsigned char> out, buffer(bufsize + 4);
        // Positions count from 1, so the first call asks for the start of the value; later calls
        // pass 0 to go on from the read-LOB's own position.
        KELDOR_Length offset = 1;
        // The bound turns a read that makes no progress into a test failure instead of an endless
        // loop.
        for (int step = 0; step < 100000; ++step) {
            // `dataoffset` starts at 0 in every step, so each piece begins at the front of the
            // buffer and the value afterwards is the number of bytes written.
            KELDOR_Length indicator = 0, dataoffset = 0;
            char* data = reinterpret_cast<char*>(buffer.data());
            const auto size = KELDOR_Length(bufsize);
            KELDOR_Retcode rc;
            if (form == "binary") rc = t.appendBinaryOutput(nullptr, data, size, &indicator, bed.c, dataoffset, offset, r);
            else if (form == "ascii")
                rc = t.appendAsciiOutput(nullptr, data, size, &indicator, false, false, bed.c, dataoffset, offset, r,
                                         nullptr);
            else if (form == "utf8") rc = t.appendUTF8Output(nullptr, data, size, &indicator, false, bed.c, dataoffset, offset, r);
            else if (form == "ucs4be")
                rc = t.appendUCS4BEOutput(nullptr, data, size, &indicator, false, bed.c, dataoffset, offset, r);
            else if (form == "ucs4le")
                rc = t.appendUCS4LEOutput(nullptr, data, size, &indicator, false, bed.c, dataoffset, offset, r);
            else
                rc = t.appendUCS2Output(nullptr, data, form == "ucs2le", size, &indicator, false, bed.c, dataoffset,
                                        offset, r);
            // The bytes are taken before the return code is looked at, since a call that asks for
            // more data or reports truncation may already have delivered some.
            out.insert(out.end(), buffer.begin(), buffer.begin() + dataoffset);
            // The data at hand is used up: the next chunk is requested, the reply's segment is fed
            // back into the same read-LOB, and the loop calls the translator again.
            if (rc == KELDOR_NEED_DATA) {
                EXPECT_EQ(r->getReadOffset(), offset);
                KELDOR::ReplyPacket reply;
                EXPECT_EQ(KELDOR_OK, bed.lobs().readLOB(r, reply, bed.c))
                    << bed.c.applicationCheckError().getErrorText();
                KELDOR::ReplySegment segment(reply.GetFirstSegment());
                int count = 0;
                unsigned long counter = 0;
                EXPECT_EQ(KELDOR_OK,
                          bed.lobs().updateSingleReadLOB(r, r->getClientConnectionID(), segment, bed.c, count, counter))
                    << bed.c.applicationCheckError().getErrorText();
                // EXPECT does not leave the function, so without this check a failed fetch would
                // be repeated up to the step limit.
                if (::testing::Test::HasFailure()) return out;
                offset = 0;
                continue;
            }
            if (rc == KELDOR_OK) return out;
            if (rc != KELDOR_DATA_TRUNC) {
                ADD_FAILURE() << "read ended with " << rc << ": " << bed.c.applicationCheckError().getErrorText();
                return out;
            }
            offset = 0;  // go on where the piece ended
        }
        ADD_FAILURE() << "the read does not end";
        return out;
    }

    LOBServerBed bed;
    KELDOR::HeapResultSetPart part;
    std::vector<ReadLOB*> made;
};

TEST_F(LOBTranslatorServerTest, ServerRowsReadIntoEveryHostFormAsPythonEncodesThem) {
    const struct {
        const char* kind;
        const char* form;
    } forms[] = {{"blob", "binary"}, {"clob", "ascii"},  {"clob", "utf8"},   {"nclob", "utf8"},
                 {"nclob", "ucs2be"}, {"nclob", "ucs2le"}, {"nclob", "ucs4be"}, {"nclob", "ucs4le"}};
    // Sizes, inline limits and buffers are mixed: an empty value, a four-byte buffer that takes
    // one UCS-4 character at a time, and the odd sizes 65537 and 4093. As 4093 = 4 * 1023 + 1,
    // two- and four-byte characters can never fill it exactly.
    const struct {
        long size;
        int inlineBytes;
        size_t bufsize;
    } cases[] = {{0, 1024, 64}, {5, -1, 4}, {130000, 1000, 65537}, {40000, 0, 4093}};
    for (const auto& k : cases) {
        bed.setInline(k.inlineBytes);
        for (const auto& f : forms) {
            SCOPED_TRACE(std::string(f.kind) + " of " + std::to_string(k.size) + " into " + f.form);
            const int key = bed.seed(f.kind, k.size);
            // `type` has to stay alive until the row has been read, since the iterator set up in
            // readLOBOf works on its address.
            TC::DataTypeCodeEnum type = TC::DataTypeCodeEnum(LOBServerBed::typeCode(f.kind));
            LOBTranslator t(1, keldor::test::columnDescription(type), bed.c);
            const std::vector<unsigned char> row = queryRow(f.kind, key);
            ReadLOB* r = readLOBOf(t, row, type);
            ASSERT_NE(nullptr, r) << bed.c.applicationCheckError().getErrorText();
            const std::vector<unsigned char> expected = bed.expected(f.kind, k.size, f.form);
            const std::vector<unsigned char> got = readAll(t, r, f.form, k.bufsize);
            // The sizes are compared first because the three-iterator std::mismatch below reads as
            // many bytes from `got` as `expected` has.
            ASSERT_EQ(expected.size(), got.size());
            ASSERT_TRUE(expected == got) << "first difference at byte "
                                         << (std::mismatch(expected.begin(), expected.end(), got.begin()).first -
                                             expected.begin());
        }
    }
}

} // namespace
