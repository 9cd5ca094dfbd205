// The LOB translator over hand-built result rows and parameters parts: the
// NULL test, the column walk to a LOB value, read-LOB creation (also from a
// corrupt row), LOB handles for reading with keep-alive, piecewise reads,
// LOB handles for writing, descriptor type codes, the write-LOB object of a
// bound row and data at execution.
#include "Interfaces/KELDOR/impl/lob/translator/LOBTranslator.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBHost.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBTesting.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"
#include "tests/support/LOBValueBytes.hpp"
#include "tests/support/TraceCapture.hpp"

namespace {

using namespace KELDOR::Conversion;
namespace TC = Communication::Protocol;
using keldor::test::TranslatorTestBed;
using Enc = KELDOR_StringEncodingType;

// A statement that is its own read and write host, as row sets and
// prepared statements are; keep-alive answers with a marker clone.
class HostStatement : public keldor::test::TestStatement, public KELDOR::ReadLOBHost, public KELDOR::WriteLOBHost {
public:
    // LOBHost is a virtual base, so this most derived class has to construct it itself. The read
    // and the write side therefore share one host object and one set of open LOBs.
    explicit HostStatement(KELDOR::Connection* c)
        : LOBHost(*c->getAllocator()), TestStatement(c), ReadLOBHost(*c->getAllocator()),
          WriteLOBHost(*c->getAllocator()) {}
    // Returning itself here and in getPutvalHost is what lets the translator create handles for
    // this item; bed.statement, which has no hosts, is refused in LOBHandleFailures.
    KELDOR::ReadLOBHost* getGetvalHost() override { return this; }
    KELDOR::WriteLOBHost* getPutvalHost() override { return this; }
    KELDOR_Retcode closeLOB(KELDOR::LOB*) override { return KELDOR_OK; }
    // The tests create handles but do not move data through them, so both getData forms and both
    // putData forms just answer KELDOR_NOT_OK.
    KELDOR_Retcode getData(KELDOR::LOB*, void*, KELDOR_Length*, KELDOR_Length, KELDOR_Length*, bool,
                           bool) override {
        return KELDOR_NOT_OK;
    }
    KELDOR_Retcode getData(KELDOR::LOB*, void*, KELDOR_Length*, KELDOR_Length, KELDOR_Length*, void*, KELDOR_Length,
                           KELDOR_Length*, bool, bool) override {
        return KELDOR_NOT_OK;
    }
    KELDOR_Length getLength(KELDOR::LOB*) override { return 0; }
    KELDOR_Retcode setKeepAlive(bool keepalive, KELDOR::ConnectionItem** item, KELDOR::LOB** lob,
                                bool notrace) override {
        // The handle is recorded before the outputs are cleared, as `*lob` is the only place it is
        // passed in. With both outputs null the caller ends up with an empty handle, which the
        // keep-alive test checks.
        keptAlive = *lob;
        keepAliveFlags = {keepalive, notrace};
        *item = nullptr;
        *lob = nullptr;
        return KELDOR_DATA_TRUNC;  // told apart from KELDOR_OK
    }
    KELDOR_Retcode putData(KELDOR::LOB*, const void*, KELDOR_Length*) override { return KELDOR_NOT_OK; }
    KELDOR_Retcode putData(KELDOR::LOB*, const void*, KELDOR_Length*, Enc::Encoding) override {
        return KELDOR_NOT_OK;
    }
    // Asks the host's own bookkeeping, so a test can tell a handle that was registered from one
    // that was merely allocated.
    bool hasLOB(KELDOR::LOB* lob) const { return checkLOB(lob); }

    // Both fields are written by setKeepAlive alone; a null keptAlive means that no keep-alive
    // request has reached the host. The flags are stored in the order keepalive, notrace.
    KELDOR::LOB* keptAlive = nullptr;
    std::pair<bool, bool> keepAliveFlags;
};

using keldor::test::lobValueBytes;

// The LOB a handle names, as its item's host holds it.
KELDOR::LOB* held(const KELDOR::LOBData& handle) { return KELDOR::LOBHost::heldLOB(handle); }

// One result row built column by column, read through a part whose
// iterator walks it.
struct ResultRow {
    // One type per column, in the same order as the values in `bytes`. The iterator receives raw
    // pointers into both vectors, so every add has to come before at(): a later add may move the
    // storage.
    std::vector<TC::DataTypeCodeEnum> types;
    std::vector<unsigned char> bytes;
    KELDOR::HeapResultSetPart part;

    void add(TC::DataTypeCodeEnum type, const std::vector<unsigned char>& value) {
        types.push_back(type);
        bytes.insert(bytes.end(), value.begin(), value.end());
    }
    // Each call installs a new iterator, so the next walk starts at the first column again. The
    // connection ID 4 set here is the one the tests later find in read-LOBs and locators.
    KELDOR::HeapResultSetPart& at(TC::DataFormatVersionEnum format = TC::DataFormatVersion_Level1) {
        part.setIterator(KELDOR::ResultDataIterator(bytes.data(), bytes.size(), 1, format, types.data(),
                                                    types.data() + types.size()));
        part.setClientConnectionID(4);
        return part;
    }
};

// Members are destroyed in reverse order: first the write-LOBs and read-LOBs, then the item, and
// last the bed. The deleters use the bed's connection allocator, so `bed` has to stay declared
// before the two vectors.
class LOBTranslatorTest : public ::testing::Test {
protected:
    LOBTranslator column(unsigned index, unsigned char type) {
        return LOBTranslator(index, keldor::test::columnDescription(type), item);
    }
    // A parameter translator takes two positions where a column translator takes one; the tests
    // use the same index for both.
    LOBTranslator parameter(unsigned index, unsigned char type) {
        return LOBTranslator(index, index, keldor::test::parameterDescription(type), item);
    }
    // The read-LOB, freed with the test.
    ReadLOB* keep(ReadLOB* r) {
        // Ownership goes to the vector while the caller goes on using the raw pointer it gets
        // back. Null passes through unrecorded, so a creation that is expected to fail can be
        // wrapped as well.
        if (r != nullptr) readlobs.emplace_back(r, [this](ReadLOB* p) {
            p->~ReadLOB();
            bed.connection.allocator().deallocate(p);
        });
        return r;
    }
    // The counterpart of keep for write-LOBs. Null is ignored, so tests can call it before they
    // assert that the creation succeeded.
    void keepWrite(WriteLOB* w) {
        if (w != nullptr) writelobs.emplace_back(w, [this](WriteLOB* p) {
            p->~WriteLOB();
            bed.connection.allocator().deallocate(p);
        });
    }

    // Reads the error of `item` only. Errors put on the bed's plain statement have to be read
    // through bed.errorCode().
    int errorCode() { return item.error().getErrorCode(); }
    std::string errorText() {
        // A missing text becomes an empty string, because building a std::string from a null
        // pointer is undefined.
        const char* t = item.error().getErrorText();
        return t != nullptr ? t : "";
    }

    TranslatorTestBed bed;
    HostStatement item{&bed.connection};
    std::vector<std::unique_ptr<ReadLOB, std::function<void(ReadLOB*)>>> readlobs;
    std::vector<std::unique_ptr<WriteLOB, std::function<void(WriteLOB*)>>> writelobs;
};

TEST_F(LOBTranslatorTest, NullIsTheFirstOptionBitOnly) {
    LOBTranslator t = column(1, TC::TypeCode_CLOB);
    // Of the option values, 0x07 has the lowest bit set and counts as NULL, while 0x06 and 0xFE
    // have other bits set but not that one and do not.
    const struct {
        unsigned char options;
        bool null;
    } cases[] = {{0x01, true}, {0x07, true}, {0x02, false}, {0x06, false}, {0x00, false}, {0xFE, false}};
    for (const auto& c : cases) {
        // The options are the second byte of the value. The first is 0xFF, whose lowest bit is
        // set, so a test of the wrong byte would report NULL for every case and fail on 0x02,
        // 0x06, 0x00 and 0xFE.
        unsigned char value[2] = {0xFF, c.options};
        EXPECT_EQ(c.null, t.isNull(value, item)) << int(c.options);
    }
}

TEST_F(LOBTranslatorTest, ReadLOBsAreFoundWalkingEitherWay) {
    ResultRow row;
    // The columns between the LOBs have different layouts that the walk must step over: here one
    // leading byte and a four-byte integer, five bytes in all, and later a VARCHAR1 of a length
    // byte and two characters.
    row.add(TC::TypeCode_INT, {1, 42, 0, 0, 0});
    row.add(TC::TypeCode_CLOB, lobValueBytes(2, 6, 3, 3, "abc", 11));
    row.add(TC::TypeCode_VARCHAR1, {2, 'h', 'i'});
    // The value is 10 bytes long but only four of them, "0123", are in the row, so the walk has to
    // go by the included length and not by the full length to find the next column.
    row.add(TC::TypeCode_BLOB, lobValueBytes(1, 2, 10, 10, "0123", 12));
    row.add(TC::TypeCode_NCLOB, lobValueBytes(3, 1, 0, 0, "", 0));
    KELDOR::HeapResultSetPart& part = row.at();

    LOBTranslator clob = column(2, TC::TypeCode_CLOB), blob = column(4, TC::TypeCode_BLOB),
                  nclob = column(5, TC::TypeCode_NCLOB);
    // Right to left: each walk further left restarts the row.
    ReadLOB* n = keep(nclob.createReadLOB(part, item, 1, 0, 0, false));
    ReadLOB* b = keep(blob.createReadLOB(part, item, 1, 0, 0, false));
    ReadLOB* c = keep(clob.createReadLOB(part, item, 1, 0, 0, false));
    // The NCLOB has the NULL option bit set and still gets a read-LOB; a null pointer stands for a
    // failed creation, not for a NULL value.
    ASSERT_TRUE(n && b && c) << errorText();
    // The source type is the column's type code, 26 for NCLOB, 27 for BLOB and 25 for CLOB, and
    // not the 3, 1 or 2 passed first to lobValueBytes.
    EXPECT_EQ(26, n->getSourceType());
    EXPECT_EQ(27, b->getSourceType());
    // The byte size is the full length of 10, although the row carries four bytes.
    EXPECT_EQ(10u, b->getByteSize());
    EXPECT_EQ(12, b->getLocatorID().m_locatorid[0]);
    // The connection ID is not in the row bytes; it comes from the part, where ResultRow::at set
    // it to 4.
    EXPECT_EQ(4, b->getClientConnectionID());
    EXPECT_EQ(4, b->getColumn());
    EXPECT_EQ(25, c->getSourceType());
    EXPECT_EQ(11, c->getLocatorID().m_locatorid[0]);
    // Left to right goes on from the column the last walk stopped at.
    EXPECT_NE(nullptr, keep(blob.createReadLOB(part, item, 1, 0, 0, false))) << errorText();
    EXPECT_NE(nullptr, keep(nclob.createReadLOB(part, item, 1, 0, 0, false))) << errorText();
    // One check at the end covers all five walks, because an error left on the item by any of them
    // would still be there.
    EXPECT_EQ(0, errorCode());
}

// Whichever allocation fails, a read-LOB of a value with data in the row is
// made whole or not at all: null comes with the failure recorded, and no
// block is left behind.
TEST_F(LOBTranslatorTest, ReadLOBCreationUnderEveryAllocationFailure) {
    ResultRow row;
    row.add(TC::TypeCode_CLOB, lobValueBytes(2, 6, 3, 3, "abc", 11));
    LOBTranslator t = column(1, TC::TypeCode_CLOB);
    const size_t runs = keldor::test::sweepAllocationFailures(bed.allocator, [&] {
        // An item of each run's own: its error object is gone with the run.
        keldor::test::TestStatement statement(&bed.connection);
        // row.at() gives each run a fresh iterator, so a walk cut off by a failed allocation does
        // not influence the next run.
        ReadLOB* r = t.createReadLOB(row.at(), statement, 1, 0, 0, false);
        if (r == nullptr) {
            // Failure has to be reported on the statement passed in, with the code for a failed
            // allocation; a null result without an error would leave the caller with nothing to
            // report.
            EXPECT_EQ(-10760, statement.error().getErrorCode());
            return;
        }
        EXPECT_EQ(0, statement.error().getErrorCode());
        EXPECT_EQ(3u, r->getChunkSize());
        EXPECT_EQ(0, std::memcmp(r->getChunkData(), "abc", 3));
        // The read-LOB is freed inside the run and not through keep, which would hold its block
        // until the end of the test, while the sweep is to find nothing left behind.
        r->~ReadLOB();
        bed.connection.allocator().deallocate(r);
    });
    // A single run has a single outcome, so at least two are needed to have seen both a failed
    // creation and a whole one.
    EXPECT_GE(runs, 2u);
}

TEST_F(LOBTranslatorTest, CompactDateTimeAndBooleanColumnsUnderLaterFormats) {
    ResultRow row;
    // Under this format the walk has to pass 4 + 4 + 1 = 9 bytes before the BLOB. A wrong width
    // for any of the three columns would put the descriptor at the wrong place, and locator 9 and
    // size 2 would not come out.
    row.add(TC::TypeCode_DATE, {1, 2, 3, 4});
    row.add(TC::TypeCode_TIME, {1, 2, 3, 4});
    row.add(TC::TypeCode_BOOLEAN, {2});
    row.add(TC::TypeCode_BLOB, lobValueBytes(1, 6, 2, 2, "xy", 9));
    LOBTranslator blob = column(4, TC::TypeCode_BLOB);
    ReadLOB* r = keep(blob.createReadLOB(row.at(TC::DataFormatVersion_Level4), item, 1, 0, 0, false));
    ASSERT_NE(nullptr, r) << errorText();
    EXPECT_EQ(9, r->getLocatorID().m_locatorid[0]);
    EXPECT_EQ(2u, r->getByteSize());
}

TEST_F(LOBTranslatorTest, ACorruptRowGivesNoReadLOB) {
    struct Case {
        const char* what;
        unsigned column;
        std::vector<unsigned char> tail;  // bytes after an INT column
    };
    // A well-formed value of three bytes, from which the cases cut pieces: the first 20 bytes end
    // inside the descriptor, and leaving out the last byte leaves two of the three announced data
    // bytes. The first case keeps it whole and asks for column 3 of a two-column row.
    const auto clob = lobValueBytes(2, 6, 3, 3, "abc");
    const Case cases[] = {
        {"column beyond the row", 3, clob},
        {"descriptor cut short", 2, std::vector<unsigned char>(clob.begin(), clob.begin() + 20)},
        {"included data beyond the row", 2, std::vector<unsigned char>(clob.begin(), clob.end() - 1)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The item is shared by all cases, so the error is cleared to make sure that the code
        // checked below comes from this one.
        item.error().clear();
        ResultRow row;
        row.add(TC::TypeCode_INT, {1, 42, 0, 0, 0});
        row.add(TC::TypeCode_CLOB, k.tail);
        LOBTranslator t = column(k.column, TC::TypeCode_CLOB);
        EXPECT_EQ(nullptr, keep(t.createReadLOB(row.at(), item, 1, 0, 0, false)));
        EXPECT_EQ(-10905, errorCode());
    }
    // A corrupt INT header before the LOB stops the walk.
    item.error().clear();
    ResultRow broken;
    // The damaged column is a VARCHAR1 whose length byte promises 200 bytes, more than the whole
    // rest of the row holds, so the start of the CLOB behind it cannot be found even though the
    // CLOB itself is intact.
    broken.add(TC::TypeCode_VARCHAR1, {200, 'x'});
    broken.add(TC::TypeCode_CLOB, clob);
    LOBTranslator t = column(2, TC::TypeCode_CLOB);
    EXPECT_EQ(nullptr, keep(t.createReadLOB(broken.at(), item, 1, 0, 0, false)));
    EXPECT_EQ(-10905, errorCode());
}

TEST_F(LOBTranslatorTest, LOBHandlesForReading) {
    ResultRow row;
    row.add(TC::TypeCode_CLOB, lobValueBytes(2, 6, 3, 3, "abc", 33));
    LOBTranslator t = column(1, TC::TypeCode_CLOB);
    // The read-LOB is made for row 5, while the handle calls below pass row 2, so the row a handle
    // reports shows which of the two it was taken from.
    ReadLOB* r = keep(t.createReadLOB(row.at(), item, 5, 0, 0, true));
    ASSERT_NE(nullptr, r) << errorText();

    struct Case {
        const char* what;
        int member;  // 0 binary, 1 ascii, 2 utf8, 3 ucs2 big, 4 ucs2 little
        KELDOR_HostType hosttype;
    };
    const Case cases[] = {{"binary", 0, KELDOR_HOSTTYPE_BLOB},           {"ascii", 1, KELDOR_HOSTTYPE_ASCII_CLOB},
                          {"utf8", 2, KELDOR_HOSTTYPE_UTF8_CLOB},        {"ucs2", 3, KELDOR_HOSTTYPE_UCS2_CLOB},
                          {"ucs2 swapped", 4, KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB}};
    for (const Case& k : cases) {
        // Each form runs once with the read-LOB and once without, because a handle must also be
        // made when there is none to copy the locator from.
        for (ReadLOB* readlob : {r, static_cast<ReadLOB*>(nullptr)}) {
            SCOPED_TRACE(std::string(k.what) + (readlob ? " with read-LOB" : " without"));
            KELDOR::LOBData lob{};
            // An arbitrary value that has to survive the call: making a handle leaves the length
            // indicator alone.
            KELDOR_Length indicator = 17;
            KELDOR_Retcode rc = KELDOR_NOT_OK;
            switch (k.member) {
            case 0: rc = t.translateBinaryLOBOutput(nullptr, lob, &indicator, item, 2, readlob); break;
            case 1: rc = t.translateAsciiLOBOutput(nullptr, lob, &indicator, item, 2, readlob); break;
            case 2: rc = t.translateUTF8LOBOutput(nullptr, lob, &indicator, item, 2, readlob); break;
            default:
                // Members 3 and 4 share this call; only 4 sets the swapped flag and so expects the
                // swapped host type.
                rc = t.translateUCS2LOBOutput(nullptr, lob, k.member == 4, &indicator, item, 2, readlob);
            }
            EXPECT_EQ(KELDOR_OK, rc) << errorText();
            EXPECT_EQ(17, indicator);
            ASSERT_NE(nullptr, held(lob));
            EXPECT_EQ(&item, lob.connectionitem);
            EXPECT_EQ(k.hosttype, held(lob)->getHostType());
            EXPECT_EQ(1, held(lob)->getColumn());
            // With a read-LOB the handle takes its row, 5. Without one it takes the row argument,
            // which counts from 0, so 2 becomes row 3, and the locator and connection ID stay 0.
            EXPECT_EQ(readlob ? 5 : 3, held(lob)->getRow());
            EXPECT_EQ(readlob ? 33 : 0, held(lob)->getLocator().m_locatorid[0]);
            EXPECT_EQ(readlob ? 4 : 0, held(lob)->getLocator().m_clientconnectionid);
            // The handle must also be registered with the item, since the host looks it up there
            // in later calls.
            EXPECT_TRUE(item.hasLOB(held(lob)));
        }
    }
    // Keep-alive hands the handle to the host, whose answer comes back.
    KELDOR::LOBData lob{};
    // This indicator value is an input: it makes the translator pass the new handle on to
    // HostStatement::setKeepAlive.
    KELDOR_Length keepalive = KELDOR_IND_KEEPALIVE;
    EXPECT_EQ(KELDOR_DATA_TRUNC, t.translateUTF8LOBOutput(nullptr, lob, &keepalive, item, 0, r)) << errorText();
    EXPECT_NE(nullptr, item.keptAlive);
    EXPECT_EQ(std::make_pair(true, true), item.keepAliveFlags);
    // The host set the LOB pointer to null, and that shows in the caller's structure as an empty
    // handle, not as the one the translator had made before.
    EXPECT_EQ(KELDOR::LOBNumber::none, lob.lobdata);
    EXPECT_EQ(KELDOR_IND_KEEPALIVE, keepalive);
}

TEST_F(LOBTranslatorTest, LOBHandleFailures) {
    LOBTranslator t = column(1, TC::TypeCode_BLOB);
    // An item without LOB hosts could never close a handle: none is made.
    KELDOR::LOBData orphan{};
    keldor::test::ParametersBuffer buffer(16);
    EXPECT_EQ(KELDOR_NOT_OK, t.translateBinaryLOBOutput(nullptr, orphan, nullptr, bed.statement, 0, nullptr));
    EXPECT_EQ(KELDOR_NOT_OK, t.translateBinaryLOBInput(buffer.part, bed.statement, orphan, nullptr, 0));
    EXPECT_EQ(KELDOR::LOBNumber::none, orphan.lobdata);
    // The refusal is recorded on the item that was passed in, here bed.statement, so it is read
    // from the bed and not through errorCode().
    EXPECT_NE(0, bed.errorCode());
    // The handle itself, then the host's registry node.
    for (uint64_t n : {1u, 2u}) {
        SCOPED_TRACE(n);
        item.error().clear();
        // The count has to be the same after the failures. With n = 2 the handle already exists
        // when its registration fails, so it must be taken back.
        const unsigned before = item.getOpenLOBsCount();
        bed.allocator.failAt(n);
        // The handle starts with a number other than none, so the check after the call proves that
        // a failed call resets it and leaves no stale number behind.
        KELDOR::LOBData lob{KELDOR::LOBNumber(1), nullptr};
        EXPECT_EQ(KELDOR_NOT_OK, t.translateBinaryLOBOutput(nullptr, lob, nullptr, item, 0, nullptr));
        // Shows that the call failed because of the allocation armed above and not for some other
        // reason.
        EXPECT_TRUE(bed.allocator.failureHit()) << errorText();
        EXPECT_EQ(KELDOR::LOBNumber::none, lob.lobdata);
        // The failure is armed again because the output call has used up the first one; the input
        // call has to fail at the same allocation.
        bed.allocator.failAt(n);
        EXPECT_EQ(KELDOR_NOT_OK, t.translateBinaryLOBInput(buffer.part, item, lob, nullptr, 0));
        EXPECT_TRUE(bed.allocator.failureHit()) << errorText();
        // Disarms the allocator, so the checks below and the next round start without a pending
        // failure.
        bed.allocator.failAt(0);
        EXPECT_EQ(KELDOR::LOBNumber::none, lob.lobdata);
        EXPECT_NE(0, errorCode());
        EXPECT_EQ(before, item.getOpenLOBsCount());
    }
}

TEST_F(LOBTranslatorTest, PiecewiseReadsKeepTheReadPosition) {
    // "h\u00e9llo w\u00f6rld" in CESU-8, all of it in the row.
    const std::string text = "h\xc3\xa9llo w\xc3\xb6rld";
    ResultRow row;
    // The two lengths differ: 11 characters take 13 bytes, as the two accented letters need two
    // bytes each. Offsets in this test count characters, not bytes.
    row.add(TC::TypeCode_NCLOB, lobValueBytes(3, 6, 11, text.size(), text));
    LOBTranslator t = column(1, TC::TypeCode_NCLOB);
    ReadLOB* r = keep(t.createReadLOB(row.at(), item, 1, 0, 0, false));
    ASSERT_NE(nullptr, r) << item.error().getErrorText();

    char buffer[16] = {};
    KELDOR_Length indicator = 0, dataoffset = 0, offset = 1;
    // Four UCS-2 little-endian characters fit in 8 bytes; the rest waits.
    EXPECT_EQ(KELDOR_DATA_TRUNC,
              t.appendUCS2Output(nullptr, buffer, true, 8, &indicator, false, item, dataoffset, offset, r));
    EXPECT_EQ(std::string("h\0\xe9\0l\0l\0", 8), std::string(buffer, 8));
    // The offset is both input and output. Reading began at 1 and took the four characters h, é, l
    // and l, so the next one is character 5.
    EXPECT_EQ(5, offset);
    // Offset 0 goes on where the last read ended.
    offset = 0;
    // `dataoffset` is where writing starts in the buffer, and the call moves it on. Without the
    // reset this piece would go behind the previous one.
    dataoffset = 0;
    EXPECT_EQ(KELDOR_DATA_TRUNC,
              t.appendUTF8Output(nullptr, buffer, 5, &indicator, false, item, dataoffset, offset, r));
    EXPECT_EQ("o w\xc3\xb6", std::string(buffer, 5));
    // Five bytes hold "o", the blank, "w" and the two-byte "ö", which are characters 5 to 8, so 9
    // comes next. The host form may change between calls because the position does not depend on
    // it.
    EXPECT_EQ(9, offset);
    // A new position: from the fifth character on, in big-endian UCS-4.
    offset = 5;
    dataoffset = 0;
    char wide[32] = {};
    EXPECT_EQ(KELDOR_DATA_TRUNC,
              t.appendUCS4BEOutput(nullptr, wide, 8, &indicator, false, item, dataoffset, offset, r));
    EXPECT_EQ(std::string("\0\0\0o\0\0\0 ", 8), std::string(wide, 8));
    // Eight bytes hold two UCS-4 characters, 5 and 6, so 7 is next, even though an earlier read
    // had already got as far as 9.
    EXPECT_EQ(7, offset);
    offset = 9;
    dataoffset = 0;
    // This call asks for a terminator, which the comparison below needs: the buffer still holds
    // bytes of the earlier UTF-8 piece behind the three characters written now.
    EXPECT_EQ(KELDOR_OK, t.appendAsciiOutput(nullptr, buffer, 16, &indicator, true, false, item, dataoffset, offset,
                                             r, nullptr));
    EXPECT_STREQ("rld", buffer);
    // At the end of the value the offset stands one past the last character, 11 + 1.
    EXPECT_EQ(12, offset);
}

TEST_F(LOBTranslatorTest, PiecewiseBinaryReadsAndFailures) {
    ResultRow row;
    // The value has 10 bytes of which the row brings four, so a read can begin in the row and
    // still run out before the buffer is full.
    row.add(TC::TypeCode_BLOB, lobValueBytes(1, 2, 10, 10, "0123", 5));
    row.add(TC::TypeCode_BLOB, lobValueBytes(1, 1, 0, 0));
    LOBTranslator blob = column(1, TC::TypeCode_BLOB), nullblob = column(2, TC::TypeCode_BLOB);
    ReadLOB* r = keep(blob.createReadLOB(row.at(), item, 1, 0, 0, false));
    // row.at() is called again and starts a new walk, which has to step over the first BLOB with
    // its four included bytes to reach the second.
    ReadLOB* nul = keep(nullblob.createReadLOB(row.at(), item, 1, 0, 0, false));
    ASSERT_TRUE(r && nul) << errorText();

    char buffer[8] = {};
    KELDOR_Length indicator = 0, dataoffset = 0, offset = 3;
    // Bytes 3 to 4 are in the row; 5 on must be asked for.
    const KELDOR_Retcode rc = blob.appendBinaryOutput(nullptr, buffer, 8, &indicator, item, dataoffset, offset, r);
    EXPECT_EQ(KELDOR_NEED_DATA, rc);
    // The bytes found in the row are delivered even though the call ends by asking for more, so a
    // caller has to take them before it fetches the next chunk.
    EXPECT_EQ("23", std::string(buffer, 2));
    EXPECT_EQ(r->getReadOffset(), offset);
    // Starting at 3 with two bytes delivered, the next position is 3 + 2 = 5, and the read-LOB
    // holds the same number for the request to the server.
    EXPECT_EQ(5, offset);

    offset = 4;
    dataoffset = 0;
    EXPECT_EQ(KELDOR_NOT_OK,
              nullblob.appendBinaryOutput(nullptr, buffer, 8, &indicator, item, dataoffset, offset, nul));
    // A NULL value has no position 4. The read is refused and the offset comes back as 1, the
    // start of the value.
    EXPECT_EQ(1, offset);
    EXPECT_NE(0, errorCode());

    // Every caller passes the value's read-LOB; a call without one is refused.
    item.error().clear();
    // Without a read-LOB the offset must come back as it went in, unlike in the NULL case above,
    // which set it to 1.
    offset = 3;
    dataoffset = 0;
    EXPECT_EQ(KELDOR_NOT_OK,
              blob.appendUTF8Output(nullptr, buffer, 8, &indicator, false, item, dataoffset, offset, nullptr));
    EXPECT_EQ(KELDOR_NOT_OK, blob.appendBinaryOutput(nullptr, buffer, 8, &indicator, item, dataoffset, offset, nullptr));
    EXPECT_EQ(3, offset);
    EXPECT_NE(0, errorCode());
}

TEST_F(LOBTranslatorTest, DataTraceNeverPrintsTheValue) {
    LOBTranslator t = column(1, TC::TypeCode_BLOB);
    // The included data is a word that is easy to find in the trace, and the test looks for it
    // both as text and as the hexadecimal digits of its six bytes.
    const auto v = lobValueBytes(1, 6, 6, 6, "SECRET");
    keldor::test::TraceCapture trace(bed.runtime);
    trace.start("s:a");
    t.traceReadData(v.data(), item);
    const std::string text = trace.stop();
    EXPECT_NE(std::string::npos, text.find("SOURCE DATA: ***NOT IMPLEMENTED***")) << text;
    EXPECT_EQ(std::string::npos, text.find("SECRET")) << text;
    EXPECT_EQ(std::string::npos, text.find("534543524554")) << text;
}

// ---- parameters ----------------------------------------------------------------------------------

TEST_F(LOBTranslatorTest, DescriptorTypeCodes) {
    // Only the LOCATOR type depends on the host type: binary-like host types give 27 and character
    // ones 25. For the other types listed the code is fixed, for example 27 for a BLOB bound as
    // UTF-8 and 26 for TEXT bound as binary.
    const struct {
        unsigned char datatype;
        KELDOR_HostType hosttype;
        unsigned char code;
    } cases[] = {
        {TC::TypeCode_CLOB, KELDOR_HOSTTYPE_BINARY, 25},      {TC::TypeCode_NCLOB, KELDOR_HOSTTYPE_ASCII, 26},
        {TC::TypeCode_BLOB, KELDOR_HOSTTYPE_UTF8, 27},        {TC::TypeCode_TEXT, KELDOR_HOSTTYPE_BINARY, 26},
        {TC::TypeCode_BINTEXT, KELDOR_HOSTTYPE_BLOB, 26},     {TC::TypeCode_NLOCATOR, KELDOR_HOSTTYPE_UTF8, 26},
        {TC::TypeCode_LOCATOR, KELDOR_HOSTTYPE_BINARY, 27},   {TC::TypeCode_LOCATOR, KELDOR_HOSTTYPE_UTF8, 25},
        {TC::TypeCode_LOCATOR, KELDOR_HOSTTYPE_OMS_ASCII, 27}, {TC::TypeCode_LOCATOR, KELDOR_HOSTTYPE_GUID, 27},
        {TC::TypeCode_LOCATOR, KELDOR_HOSTTYPE_STREAM, 27},   {TC::TypeCode_LOCATOR, KELDOR_HOSTTYPE_BLOB, 27},
        {TC::TypeCode_LOCATOR, KELDOR_HOSTTYPE_PARAMETER_NOTSET, 27},
        {TC::TypeCode_LOCATOR, KELDOR_HostType(3), 27},       {TC::TypeCode_LOCATOR, KELDOR_HOSTTYPE_CESU8_CLOB, 25},
        {TC::TypeCode_LOCATOR, KELDOR_HostType(42), 25},      {TC::TypeCode_LOCATOR, KELDOR_HostType(43), 27},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, LOBTranslator::descriptorTypeCode(c.datatype, c.hosttype))
            << int(c.datatype) << " " << int(c.hosttype);
    }
}

TEST_F(LOBTranslatorTest, PlainInputsWriteNothingUntilTheDescriptor) {
    LOBTranslator t = parameter(1, TC::TypeCode_CLOB);
    keldor::test::ParametersBuffer buffer(64);
    const unsigned char text[] = "hello";
    KELDOR_Length indicator = 5;
    // An image of the whole part is kept, so that a byte written anywhere by one of the seven
    // input calls is noticed, not just one in the current row.
    const auto before = buffer.image();
    EXPECT_EQ(KELDOR_OK, t.translateAsciiInput(buffer.part, item, text, &indicator, 5, false, false));
    EXPECT_EQ(KELDOR_OK, t.translateBinaryInput(buffer.part, item, text, &indicator, 5));
    EXPECT_EQ(KELDOR_OK, t.translateUTF8Input(buffer.part, item, text, &indicator, 5, false));
    EXPECT_EQ(KELDOR_OK, t.translateUCS2BEInput(buffer.part, item, text, &indicator, 4, false));
    EXPECT_EQ(KELDOR_OK, t.translateUCS2LEInput(buffer.part, item, text, &indicator, 4, false));
    EXPECT_EQ(KELDOR_OK, t.translateUCS4BEInput(buffer.part, item, text, &indicator, 4, false));
    EXPECT_EQ(KELDOR_OK, t.translateUCS4LEInput(buffer.part, item, text, &indicator, 4, false));
    EXPECT_EQ(before, buffer.image());

    KELDOR::Parameter p(KELDOR_HOSTTYPE_ASCII, false, const_cast<unsigned char*>(text), &indicator, 5);
    // `full` starts out true, so finding it false afterwards proves that the call set it.
    bool full = true;
    WriteLOB* w = t.createWriteLOB(buffer.part, p, item, item.error(), 0, 0, full, false);
    keepWrite(w);
    ASSERT_NE(nullptr, w) << errorText();
    EXPECT_FALSE(full);
    // The descriptor takes 10 bytes: the type code 25, one option byte and two four-byte fields
    // for length and position. Everything after the code is zero until the data is transferred.
    EXPECT_EQ(std::vector<unsigned char>({25, 0, 0, 0, 0, 0, 0, 0, 0, 0}), buffer.row());
}

TEST_F(LOBTranslatorTest, WriteLOBsTakeTheirRowOfTheBinding) {
    LOBTranslator t = parameter(2, TC::TypeCode_BLOB);
    std::vector<unsigned char> data(400);
    std::vector<unsigned char*> addresses = {data.data() + 7, data.data() + 9, data.data() + 11};
    // Row-wise binding reads the indicator of row 2 at element 16, so three indicators would not
    // be enough here.
    std::vector<KELDOR_Length> indicators(64, 3);
    struct Case {
        const char* what;
        bool byaddress;
        KELDOR_Length rowsize;
        const unsigned char* value;
        const KELDOR_Length* indicator;
    };
    // The row index is 2 in every case. Column-wise the value lies at 2 * 100 = 200, the buffer
    // length being the stride. Row-wise it lies at 2 * 64 = 128, and the indicator 128 bytes on is
    // element 16 of eight-byte lengths. By address the third pointer counts.
    const Case cases[] = {
        {"column-wise", false, 0, data.data() + 200, indicators.data() + 2},
        {"row-wise", false, 64, data.data() + 128, indicators.data() + 16},
        {"by address", true, 0, data.data() + 11, indicators.data() + 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        void* base = k.byaddress ? static_cast<void*>(addresses.data()) : data.data();
        KELDOR::Parameter p(KELDOR_HOSTTYPE_BINARY, false, base, indicators.data(), 100, 64, nullptr, k.byaddress);
        keldor::test::ParametersBuffer buffer(64);
        bool full = true;
        WriteLOB* w = t.createWriteLOB(buffer.part, p, item, item.error(), 2, k.rowsize, full, true);
        keepWrite(w);
        ASSERT_NE(nullptr, w) << errorText();
        EXPECT_EQ(k.value, w->getData());
        EXPECT_EQ(k.indicator, w->getLengthIndicator());
        // The row passed in counts from 0 and the write-LOB reports it from 1, so 2 becomes 3.
        EXPECT_EQ(3, w->getRow());
        EXPECT_EQ(2u, w->getColumn());
        EXPECT_TRUE(w->hasDataOutside());
    }
}

TEST_F(LOBTranslatorTest, WriteLOBsOfRowsWithoutBoundDataHaveNoValue) {
    // Values given at execution, or copies, bound without a data address:
    // a later row has no value address either, under every binding.
    LOBTranslator t = parameter(2, TC::TypeCode_BLOB);
    // With no base address the usual row arithmetic would turn null into 200 or 128, an address
    // that looks valid but points nowhere, and binding by address has no pointer array to read.
    // The value has to stay null in each case.
    const struct {
        const char* what;
        KELDOR_HostType hosttype;
        KELDOR_Length indicator;
        bool byaddress;
        KELDOR_Length rowsize;
    } cases[] = {
        {"data at execution, column-wise", KELDOR_HOSTTYPE_BINARY, KELDOR_IND_DATA_AT_EXEC, false, 0},
        {"data at execution, row-wise", KELDOR_HOSTTYPE_BINARY, KELDOR_IND_DATA_AT_EXEC, false, 64},
        {"data at execution, by address", KELDOR_HOSTTYPE_BINARY, KELDOR_IND_DATA_AT_EXEC, true, 0},
        {"copy, column-wise", KELDOR_HOSTTYPE_BLOB, KELDOR_IND_LOB_COPY, false, 0},
        {"copy, by address", KELDOR_HOSTTYPE_BLOB, KELDOR_IND_LOB_COPY, true, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // All elements carry the same indicator, so whichever one the binding selects for row 2,
        // be it element 2 or 16, the row is seen as data at execution or as a copy.
        std::vector<KELDOR_Length> indicators(64, k.indicator);
        KELDOR::Parameter p(k.hosttype, false, nullptr, indicators.data(), 100, 64, nullptr, k.byaddress);
        keldor::test::ParametersBuffer buffer(64);
        bool full = true;
        WriteLOB* w = t.createWriteLOB(buffer.part, p, item, item.error(), 2, k.rowsize, full, false);
        keepWrite(w);
        ASSERT_NE(nullptr, w) << errorText();
        EXPECT_EQ(3, w->getRow());
        // A copy row yields a WriteLOBCopy, which names a source handle instead of data, so the
        // two kinds are checked through different accessors.
        if (auto* copy = dynamic_cast<WriteLOBCopy*>(w)) {
            EXPECT_EQ(nullptr, copy->getSource());
        } else {
            EXPECT_EQ(nullptr, w->getData());
        }
    }
}

TEST_F(LOBTranslatorTest, LOBCopyAndFullParts) {
    LOBTranslator t = parameter(1, TC::TypeCode_CLOB);
    KELDOR::LOBData sources[3] = {};
    // Only the third row is marked as a copy. Row 2 therefore has to find both its own indicator
    // and its own handle, `&sources[2]`.
    KELDOR_Length indicators[3] = {0, 0, KELDOR_IND_LOB_COPY};
    KELDOR::Parameter p(KELDOR_HOSTTYPE_ASCII_CLOB, false, sources, indicators, 16);
    keldor::test::ParametersBuffer buffer(64);
    bool full = true;
    WriteLOB* w = t.createWriteLOB(buffer.part, p, item, item.error(), 2, 0, full, false);
    keepWrite(w);
    auto* copy = dynamic_cast<WriteLOBCopy*>(w);
    ASSERT_NE(nullptr, copy) << errorText();
    EXPECT_EQ(&sources[2], copy->getSource());
    // The handle input leaves a copy row alone.
    KELDOR::LOBData untouched{KELDOR::LOBNumber(8), nullptr};
    EXPECT_EQ(KELDOR_OK, t.translateAsciiLOBInput(buffer.part, item, untouched, &indicators[2], 2));
    EXPECT_EQ(KELDOR::LOBNumber(8), untouched.lobdata);

    // No room for the descriptor: nothing stays in the part.
    keldor::test::ParametersBuffer tiny(4);
    const auto before = tiny.image();
    KELDOR_Length plain = 3;
    const unsigned char text[] = "abc";
    KELDOR::Parameter q(KELDOR_HOSTTYPE_ASCII, false, const_cast<unsigned char*>(text), &plain, 3);
    EXPECT_EQ(nullptr, t.createWriteLOB(tiny.part, q, item, item.error(), 0, 0, full, false));
    // Null alone does not tell why no write-LOB was made: `full` set to true means lack of room,
    // while a refusal as in the next test leaves it false.
    EXPECT_TRUE(full) << item.error().getErrorText();
    EXPECT_EQ(before, tiny.image());
}

// A LOB copy names its source through the KELDOR::LOBData that a LOB host
// type binds. Any other host variable holds no such handle: the copy is
// refused before its bytes (one byte here, so that reading a handle from
// them overruns) are taken for one, and nothing is written to the part.
TEST_F(LOBTranslatorTest, LOBCopyNeedsALOBHostVariable) {
    LOBTranslator t = parameter(1, TC::TypeCode_CLOB);
    std::vector<int> hosttypes;
    // Walks over every integer between the two enumerators, including values that may have no name
    // of their own, so a host type in a gap is held to the same rule.
    for (int h = KELDOR_HOSTTYPE_PARAMETER_NOTSET; h <= KELDOR_HOSTTYPE_QUIB_ITAB; ++h) hosttypes.push_back(h);
    hosttypes.push_back(KELDOR_HOSTTYPE_USERDEFINED);
    for (const int h : hosttypes) {
        SCOPED_TRACE(h);
        // This predicate splits the expectations: host types it accepts must lead to a copy, and
        // all others must be refused.
        const bool handle = KELDOR::isLOBHandleHostType(h);
        KELDOR::LOBData source{};
        auto text = std::make_unique<unsigned char[]>(1);
        void* bound = handle ? static_cast<void*>(&source) : static_cast<void*>(text.get());
        KELDOR_Length indicator = KELDOR_IND_LOB_COPY;
        KELDOR::Parameter p(static_cast<KELDOR_HostType>(h), false, bound, &indicator, handle ? sizeof source : 1);
        keldor::test::ParametersBuffer buffer(64);
        const auto before = buffer.image();
        item.error().clear();
        bool full = true;
        WriteLOB* w = t.createWriteLOB(buffer.part, p, item, item.error(), 0, 0, full, false);
        keepWrite(w);
        // Checked for both outcomes, because a refused copy must not look like a full part, which
        // a caller might answer by trying again with another one.
        EXPECT_FALSE(full);
        if (handle) {
            auto* copy = dynamic_cast<WriteLOBCopy*>(w);
            ASSERT_NE(nullptr, copy) << errorText();
            EXPECT_EQ(&source, copy->getSource());
            continue;
        }
        EXPECT_EQ(nullptr, w);
        EXPECT_EQ(-10340, errorCode()) << errorText();
        // The refusal has to come before the descriptor is written, or a row that was turned down
        // would leave bytes in the part.
        EXPECT_EQ(before, buffer.image());
    }
}

TEST_F(LOBTranslatorTest, LOBHandlesForWriting) {
    LOBTranslator t = parameter(3, TC::TypeCode_NCLOB);
    keldor::test::ParametersBuffer buffer(64);
    const auto before = buffer.image();
    struct Case {
        const char* what;
        bool hasIndicator;
        KELDOR_Length indicator;
        bool handle;
    };
    // A handle is made when data is to follow, whether there is no indicator or one for data at
    // execution. NULL and DEFAULT rows have no data to write, so the call succeeds with an empty
    // handle.
    const Case cases[] = {{"no indicator", false, 0, true},
                          {"data at execution", true, KELDOR_IND_DATA_AT_EXEC, true},
                          {"NULL", true, KELDOR_IND_NULL, false},
                          {"DEFAULT", true, KELDOR_IND_DEFAULT, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        KELDOR_Length indicator = k.indicator;
        // The stale number 8 must not survive: it is replaced by a new handle, or by none for the
        // NULL and DEFAULT rows.
        KELDOR::LOBData lob{KELDOR::LOBNumber(8), nullptr};
        EXPECT_EQ(KELDOR_OK, t.translateUTF8LOBInput(buffer.part, item, lob, k.hasIndicator ? &indicator : nullptr, 4))
            << errorText();
        // The item is filled in even when no handle is made.
        EXPECT_EQ(&item, lob.connectionitem);
        if (!k.handle) {
            EXPECT_EQ(KELDOR::LOBNumber::none, lob.lobdata);
            continue;
        }
        ASSERT_NE(nullptr, held(lob));
        EXPECT_EQ(5, held(lob)->getRow());
        EXPECT_EQ(3, held(lob)->getColumn());
        EXPECT_EQ(KELDOR_HOSTTYPE_UTF8_CLOB, held(lob)->getHostType());
        // Both sides are compared as LOBHost pointers. The read and write hosts are different base
        // subobjects of the item with addresses of their own, but they share one virtual LOBHost.
        EXPECT_EQ(&item, static_cast<KELDOR::LOBHost*>(held(lob)->getWriteHost()));
        EXPECT_TRUE(item.hasLOB(held(lob)));
    }
    // The input methods have the same signature, so a table of member pointers runs them through
    // one loop. They differ in the host type the new handle records; the UTF-8 form is covered by
    // the cases above.
    const struct {
        KELDOR_Retcode (LOBTranslator::*member)(Translator::ParametersPart&, KELDOR::ConnectionItem&,
                                                 KELDOR::LOBData&, KELDOR_Length*, KELDOR_Length);
        KELDOR_HostType hosttype;
    } members[] = {{&LOBTranslator::translateBinaryLOBInput, KELDOR_HOSTTYPE_BLOB},
                   {&LOBTranslator::translateAsciiLOBInput, KELDOR_HOSTTYPE_ASCII_CLOB},
                   {&LOBTranslator::translateUCS2BELOBInput, KELDOR_HOSTTYPE_UCS2_CLOB},
                   {&LOBTranslator::translateUCS2LELOBInput, KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB},
                   {&LOBTranslator::translateUTF16BELOBInput, KELDOR_HOSTTYPE_UTF16_BE_CLOB},
                   {&LOBTranslator::translateUTF16LELOBInput, KELDOR_HOSTTYPE_UTF16_LE_CLOB},
                   {&LOBTranslator::translateCESU8LOBInput, KELDOR_HOSTTYPE_CESU8_CLOB}};
    for (const auto& m : members) {
        KELDOR::LOBData lob{};
        EXPECT_EQ(KELDOR_OK, (t.*m.member)(buffer.part, item, lob, nullptr, 0)) << errorText();
        ASSERT_NE(nullptr, held(lob));
        EXPECT_EQ(m.hosttype, held(lob)->getHostType());
    }
    // Compared once after all calls: making handles for writing puts nothing into the parameters
    // part.
    EXPECT_EQ(before, buffer.image());
}

TEST_F(LOBTranslatorTest, ABinaryVariableReadAsALOBDescriptorNeedsItsAddress) {
    LOBTranslator t = parameter(2, TC::TypeCode_BLOB);
    keldor::test::ParametersBuffer buffer(64);
    const auto before = buffer.image();
    // No bytes bound and no address: there is no descriptor to fill.
    KELDOR::Parameter unbound(KELDOR_HOSTTYPE_BINARY, false, nullptr, nullptr, 0);
    // The final true asks for the bound variable to be taken as a LOB descriptor even though its
    // host type is plain binary.
    EXPECT_EQ(KELDOR_NOT_OK, t.translateInput(buffer.part, unbound, item, 0, 0, 64, true));
    EXPECT_EQ(-10305, errorCode());
    EXPECT_EQ(before, buffer.image());
    // The item's error is cleared so that the refusal above does not show up in the messages of
    // the next call.
    item.error().clear();
    // With an address the descriptor gets a handle for writing.
    KELDOR::LOBData lob{};
    KELDOR::Parameter bound(KELDOR_HOSTTYPE_BINARY, false, &lob, nullptr, 0);
    EXPECT_EQ(KELDOR_OK, t.translateInput(buffer.part, bound, item, 0, 0, 64, true)) << errorText();
    ASSERT_NE(nullptr, held(lob));
    // The handle records the BLOB host type although the variable was bound as BINARY, and a bound
    // length of 0 does not matter as long as there is an address.
    EXPECT_EQ(KELDOR_HOSTTYPE_BLOB, held(lob)->getHostType());
    EXPECT_EQ(before, buffer.image());
}

TEST_F(LOBTranslatorTest, DataAtExecutionPiecesReportWhatWasTaken) {
    LOBTranslator t = parameter(1, TC::TypeCode_BLOB);
    KELDOR_Length indicator = KELDOR_IND_DATA_AT_EXEC;
    KELDOR::Parameter p(KELDOR_HOSTTYPE_BINARY, false, nullptr, &indicator, 0);
    // The part has just 48 bytes, so that the first piece of 16 fits behind the 10-byte descriptor
    // and the later one of 200 cannot fit whole.
    keldor::test::ParametersBuffer buffer(48);
    bool full = false;
    WriteLOB* w = t.createWriteLOB(buffer.part, p, item, item.error(), 0, 0, full, false);
    keepWrite(w);
    ASSERT_NE(nullptr, w) << errorText();

    const std::string piece(16, 'a');
    // `offset` starts at -1, a value that no taken piece produces, so the checks can tell whether
    // the call set it.
    KELDOR_Length length = 16, offset = -1;
    const KELDOR_Retcode rc = t.appendBinaryInput(buffer.part, item,
                                                  reinterpret_cast<const unsigned char*>(piece.data()), &length, 16,
                                                  offset, w, true);
    EXPECT_EQ(KELDOR_OK, rc) << errorText();
    // The whole piece was taken, so the offset equals its length.
    EXPECT_EQ(16, offset);

    const std::string big(200, 'b');
    KELDOR_Length biglength = 200;
    offset = -1;
    EXPECT_EQ(KELDOR_DATA_TRUNC,
              t.appendBinaryInput(buffer.part, item, reinterpret_cast<const unsigned char*>(big.data()), &biglength,
                                  200, offset, w, true));
    // A piece that does not fit is taken in part, and the offset says how many bytes went in. The
    // caller has to offer the rest again from there, or data would be lost or sent twice.
    EXPECT_GT(offset, 0);
    EXPECT_LT(offset, 200);

    // A finished write-LOB refuses further pieces and keeps offset.
    KELDOR::LOBTesting::finish(*w);
    offset = -1;
    EXPECT_EQ(KELDOR_NOT_OK, t.appendUTF8Input(buffer.part, item, reinterpret_cast<const unsigned char*>("x"),
                                               &length, 1, false, offset, w, true));
    // The refused call leaves the offset at -1, so a caller cannot mistake it for a piece that was
    // taken.
    EXPECT_EQ(-1, offset);
}

} // namespace

namespace {

TEST_F(LOBTranslatorTest, DescriptorsAndIncludedDataAsTheServerCodecReadsThem) {
    // The second parameter is a LOCATOR, whose descriptor code depends on the host type bound to
    // it, here binary.
    LOBTranslator nclob = parameter(1, TC::TypeCode_NCLOB), blob = parameter(2, TC::TypeCode_LOCATOR);
    const std::string text = "h\xc3\xa9llo \xf0\x9f\x98\x80";  // UTF-8, with a character beyond UCS-2
    const unsigned char bytes[] = {0, 1, 2, 0xFF};
    // The text is bound with a buffer length of 0, so its length has to come from the indicator,
    // which is 11 bytes of UTF-8.
    KELDOR_Length textLength = KELDOR_Length(text.size()), bytesLength = 4;
    KELDOR::Parameter p1(KELDOR_HOSTTYPE_UTF8, false, const_cast<char*>(text.data()), &textLength, 0);
    KELDOR::Parameter p2(KELDOR_HOSTTYPE_BINARY, false, const_cast<unsigned char*>(bytes), &bytesLength, 4);
    keldor::test::ParametersBuffer buffer(256);
    bool full = false;
    WriteLOB* w1 = nclob.createWriteLOB(buffer.part, p1, item, item.error(), 0, 0, full, false);
    keepWrite(w1);
    WriteLOB* w2 = blob.createWriteLOB(buffer.part, p2, item, item.error(), 0, 0, full, false);
    keepWrite(w2);
    ASSERT_TRUE(w1 && w2) << errorText();
    // The row is read before it is committed to learn how long the two descriptors are: 2 * 10 =
    // 20 bytes. The included data begins right behind them.
    const std::vector<unsigned char> row = buffer.row();
    ASSERT_EQ(0, buffer.part.commitCurrentRow());
    // The order of the two transfers fixes the layout: the text follows the descriptors and the
    // binary bytes follow the text. Exchanging them would change both positions expected below.
    ASSERT_EQ(KELDOR_OK, w1->transferStream(buffer.part, item, true, false, false)) << errorText();
    ASSERT_EQ(KELDOR_OK, w2->transferStream(buffer.part, item, true, false, false)) << errorText();

    const std::vector<unsigned char> all = buffer.committed();
    // The descriptors are taken from the committed bytes and not from `row`, because the options,
    // length and position were still zero there and are filled in by the transfers.
    std::vector<unsigned char> descriptors(all.begin(), all.begin() + row.size());
    // The included data as NVARCHAR and VARBINARY fields, for the codec.
    auto asField = [&](unsigned char code, unsigned pos, unsigned len) {
        // Puts a type code and a one-byte length in front of the raw bytes. This form works for
        // short data only; here the lengths are 13 and 4.
        std::vector<unsigned char> f = {code, static_cast<unsigned char>(len)};
        f.insert(f.end(), all.begin() + pos, all.begin() + pos + len);
        return f;
    };
    // The 11 bytes of UTF-8 become 13 in CESU-8, since the last character grows from four bytes to
    // a surrogate pair of three bytes each. With a row of 20 bytes, the text is expected at 20 and
    // the binary data at 33.
    const unsigned textBytes = 13, rowSize = unsigned(row.size());
    // The locator bound as binary takes type code 27, which the write-LOB
    // object sends as 25.
    const std::vector<keldor::test::FieldCase> cases = {
        {"descriptors", descriptors,
         "[(26, struct.pack('<BII', 6, " + std::to_string(textBytes) + ", " + std::to_string(rowSize) +
             ")), (25, struct.pack('<BII', 6, 4, " + std::to_string(rowSize + textBytes) + "))]"},
        {"text", asField(11, rowSize, textBytes), "[(11, cesu8('h\\u00e9llo \\U0001F600'))]"},
        {"bytes", asField(13, rowSize + textBytes, 4), "[(13, bytes([0, 1, 2, 255]))]"},
    };
    // An empty string means that no field differed; otherwise the result itself shows in the
    // failure message.
    EXPECT_EQ("", keldor::test::mismatchedFields(cases));
}

} // namespace
