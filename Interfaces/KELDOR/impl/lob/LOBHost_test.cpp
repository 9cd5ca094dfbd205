// The LOB handle over a scripted host (status, position, errors, trace
// forms, clone), the host's handle registry, read-LOB map and write-LOB
// list, and the walk over the entries of a read-LOB reply.
#include "Interfaces/KELDOR/impl/lob/LOBHost.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBTesting.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"
#include "api/Communication/Protocol/LobParts.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "ubx/sstream.hpp"

namespace {

using KELDOR::LOB;
using KELDOR::LocatorID;
using KELDOR::Conversion::ReadLOB;
using KELDOR::Conversion::WriteLOB;

// A read and write host whose answers the test sets.
class ScriptedHost : public KELDOR::ConnectionItem, public KELDOR::ReadLOBHost, public KELDOR::WriteLOBHost {
public:
    // As the most derived class, this one has to name the virtual base LOBHost itself. Otherwise
    // the registry would sit on the process-wide allocator, and a failure set on the test's
    // allocator could not reach a registration.
    ScriptedHost(KELDOR::Connection* c, ubxc::allocator& a)
        : LOBHost(a), KELDOR::ConnectionItem(c), ReadLOBHost(a), WriteLOBHost(a) {}
    // The base destructor releases only the map of read-LOBs, so they are destroyed here.
    // Write-LOBs and handles are destroyed by their own base classes.
    ~ScriptedHost() override { clearReadLOBs(); }
    // Both getters return the same object, so handles for reading and for writing share one
    // registry and one sequence of numbers.
    KELDOR::ReadLOBHost* getGetvalHost() override { return this; }
    KELDOR::WriteLOBHost* getPutvalHost() override { return this; }
    KELDOR::Error& error() { return m_error; }

    // Position and length indicator are used without a null check. Tests that pass null for them
    // to LOB::getData therefore also rely on the handle putting its own variables in their place.
    KELDOR_Retcode getData(LOB*, void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                           KELDOR_Length* posindicator, bool, bool calledFromLOB) override {
        // Fails before anything is recorded or copied, as a source that can be measured but not
        // read.
        if (readsClosed) return closedResult(KELDOR_NOT_OK);
        std::memcpy(data, content.data(), std::min<size_t>(content.size(), size_t(datalength)));
        seenPosition = *posindicator;
        seenFromLOB = calledFromLOB;
        *lengthindicator = indicator;
        return rc;
    }
    // Delivers only the scripted position and indicator; the buffer is left untouched.
    KELDOR_Retcode getData(LOB*, void*, KELDOR_Length* lengthindicator, KELDOR_Length, KELDOR_Length*, void*,
                           KELDOR_Length, KELDOR_Length* patternPosition, bool, bool) override {
        if (patternPosition != nullptr) *patternPosition = found;
        if (lengthindicator != nullptr) *lengthindicator = indicator;
        return rc;
    }
    // Gives 77 as a length no test content has, or -1 with an error recorded when measuring is
    // scripted to fail.
    KELDOR_Length getLength(LOB*) override { return measuresClosed ? closedResult(-1) : 77; }
    KELDOR_Retcode setKeepAlive(bool, KELDOR::ConnectionItem**, LOB**, bool) override { return KELDOR_NOT_OK; }
    KELDOR_Retcode putData(LOB*, const void*, KELDOR_Length*) override { return rc; }
    KELDOR_Retcode putData(LOB*, const void*, KELDOR_Length*, KELDOR_StringEncodingType::Encoding) override {
        return rc;
    }
    KELDOR_Retcode closeLOB(LOB*) override {
        // Lets a test tell whether a close reached the host or ended in the handle.
        ++closes;
        return rc;
    }

    // A failure the host records on its own item, as a closed result set does.
    template <class T>
    T closedResult(T failure) {
        // The error goes to the host's own item, not to that of the statement which asked. The
        // copy tests depend on this difference.
        m_error.setRuntimeError(*this, KELDOR::KELDOR_ERR_RESULTSET_IS_CLOSED);
        return failure;
    }

    // What a plain read copies into the buffer, cut to the buffer's length. It is independent of
    // indicator, so a test sets both when they have to agree.
    std::string content;
    bool measuresClosed = false;
    bool readsClosed = false;
    KELDOR_Retcode rc = KELDOR_OK;
    KELDOR_Length indicator = 0;
    KELDOR_Length found = 0;
    // Keeps its last value when the host is not asked, which the position test uses to notice a
    // read that never arrived.
    KELDOR_Length seenPosition = -1;
    bool seenFromLOB = false;
    int closes = 0;
};

// Renders a value through its stream operator and copies the result into a std::string, so that
// the trace forms can be compared with plain literals.
template <class T>
std::string text(const T& value) {
    ubxc::basic_ostringstream<char> os(ubxc::allocator::internal_global_allocator());
    os << value;
    // A stream that found no memory marks itself bad and keeps what it had.
    if (os.bad()) throw std::bad_alloc();
    return std::string(os.str().data(), os.str().size());
}

class LOBHostTest : public ::testing::Test {
protected:
    // A handle registered at the host, read or written.
    LOB* handle(KELDOR_HostType hosttype, bool forReading = true, int32_t column = 3, int64_t row = 9) {
        // A raw block with the object built in place matches the way clearLOBs takes a handle
        // apart: destructor first, then deallocate.
        void* block = bed.allocator.allocate(sizeof(LOB));
        LOB* lob = new (block) LOB(column, row, hosttype, forReading, LocatorID(), host);
        return adopted(lob, [&] { host.addLOB(lob); });
    }
    // The host owns what it registered; what it could not register goes.
    template <class T, class Register>
    T* adopted(T* made, Register registerAtHost) {
        // Registration allocates and may throw. The object then belongs to nobody, so it is taken
        // apart here before the exception goes on.
        try {
            registerAtHost();
        } catch (...) {
            made->~T();
            bed.allocator.deallocate(made);
            throw;
        }
        return made;
    }
    // A read-LOB of a NULL value under {column, row}.
    ReadLOB* readLOB(int32_t column, int64_t row) {
        // Two bytes are the whole descriptor: the second sets the NULL indicator, and no length or
        // locator follows. The result is not registered yet; callers hand it to the host through
        // adopted.
        static const unsigned char null[2] = {1, KELDOR::Conversion::LOBOptions_NullIndicator};
        void* block = bed.allocator.allocate(sizeof(ReadLOB));
        return new (block) ReadLOB(column, row, 27, null, 1, false, host);
    }

    keldor::test::TranslatorTestBed bed;
    // Declared after bed because it is built from the bed's connection and allocator. It is thus
    // destroyed first, while the allocator it returns its objects to still exists.
    ScriptedHost host{&bed.connection, bed.allocator};
};

TEST_F(LOBHostTest, PositionMovesByTheUnitsReadAndStaysWhenNothingWasRead) {
    struct Case {
        KELDOR_HostType hosttype;
        KELDOR_Retcode rc;
        KELDOR_Length hostIndicator;
        KELDOR_Length datalength;
        bool terminate;
        KELDOR_Length position;  // after the read, from 1
    };
    // After KELDOR_OK the move is the indicator in units: 20 bytes of UCS-2 are 10 units, so 1
    // becomes 11. After truncation the buffer size counts instead, less a terminator: 20 bytes are
    // 10 units, one goes to the terminator, so 1 becomes 10. A one-byte buffer holding just the
    // terminator moves nothing, and neither does an empty one. Rows without data or with a failure
    // stay at 1.
    const Case cases[] = {
        {KELDOR_HOSTTYPE_BLOB, KELDOR_OK, 10, 100, false, 11},
        {KELDOR_HOSTTYPE_UCS2_CLOB, KELDOR_OK, 20, 100, false, 11},
        {KELDOR_HOSTTYPE_UCS2_CLOB, KELDOR_DATA_TRUNC, -4, 20, true, 10},
        {KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB, KELDOR_DATA_TRUNC, 0, 20, false, 11},
        {KELDOR_HOSTTYPE_ASCII_CLOB, KELDOR_DATA_TRUNC, 0, 1, true, 1},
        {KELDOR_HOSTTYPE_ASCII_CLOB, KELDOR_DATA_TRUNC, 0, 0, true, 1},
        {KELDOR_HOSTTYPE_ASCII_CLOB, KELDOR_NO_DATA_FOUND, 0, 10, false, 1},
        {KELDOR_HOSTTYPE_BLOB, KELDOR_NOT_OK, 0, 10, false, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.hosttype) + " rc " + std::to_string(k.rc));
        LOB* lob = handle(k.hosttype);
        EXPECT_EQ(1, lob->getPosition());
        host.rc = k.rc;
        host.indicator = k.hostIndicator;
        char buffer[100];
        // The null indicator and position make the handle read from its own position, which is 1
        // for a new handle.
        EXPECT_EQ(k.rc, lob->getData(buffer, nullptr, k.datalength, nullptr, k.terminate));
        EXPECT_EQ(1, host.seenPosition);
        EXPECT_TRUE(host.seenFromLOB);
        EXPECT_EQ(k.position, lob->getPosition());
        // The next read without a position starts there; behind a read that
        // delivered the end there is nothing left, and the host is not asked.
        host.rc = KELDOR_NO_DATA_FOUND;
        // Zero is no valid position, so if it is still there after the next read, the host was not
        // asked.
        host.seenPosition = 0;
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, lob->getData(buffer, nullptr, k.datalength, nullptr, false));
        // Only the rows that ended with KELDOR_OK have delivered the end, so they expect the 0
        // left from above. In the others the host is asked again and sees the position the first
        // read left.
        EXPECT_EQ(k.rc == KELDOR_OK ? 0 : k.position, host.seenPosition);
        EXPECT_EQ(k.position, lob->getPosition());
    }
    LOB* lob = handle(KELDOR_HOSTTYPE_BLOB);
    host.rc = KELDOR_OK;
    host.indicator = 10;
    // A position given by the caller replaces the handle's own, and the handle goes on from there:
    // 5 plus 10 bytes read is 15.
    KELDOR_Length at = 5, indicator = 0;
    char buffer[16];
    EXPECT_EQ(KELDOR_OK, lob->getData(buffer, &indicator, sizeof buffer, &at, false));
    EXPECT_EQ(5, host.seenPosition);
    EXPECT_EQ(15, lob->getPosition());
}

TEST_F(LOBHostTest, PatternReadsMoveInTheUnitsOfPlainReads) {
    struct Case {
        KELDOR_HostType hosttype;
        KELDOR_Retcode rc;
        KELDOR_Length found, hostIndicator, datalength;
        KELDOR_Length position;
    };
    // The position after the read is where the pattern was found plus the units delivered from
    // there. Found at 30, 8 bytes of a BLOB lead to 38, but the same 8 bytes of UCS-2 are 4 units
    // and lead to 34. A truncated read counts its 8-byte buffer, again 4 units, and ignores the
    // indicator of -4. The length of the pattern is not added.
    const Case cases[] = {
        {KELDOR_HOSTTYPE_BLOB, KELDOR_OK, 30, 8, 100, 38},
        {KELDOR_HOSTTYPE_UCS2_CLOB, KELDOR_OK, 30, 8, 100, 34},
        {KELDOR_HOSTTYPE_UCS2_CLOB, KELDOR_DATA_TRUNC, 30, -4, 8, 34},
        {KELDOR_HOSTTYPE_BLOB, KELDOR_NO_DATA_FOUND, 0, 0, 100, 1},
        {KELDOR_HOSTTYPE_BLOB, KELDOR_NOT_OK, 0, 0, 100, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.hosttype) + " rc " + std::to_string(k.rc));
        LOB* lob = handle(k.hosttype);
        host.rc = k.rc;
        host.found = k.found;
        host.indicator = k.hostIndicator;
        KELDOR_Length indicator = 0, found = 0;
        char buffer[100], pattern[] = "ab";
        EXPECT_EQ(k.rc, lob->getData(buffer, &indicator, k.datalength, nullptr, pattern, 2, &found, false));
        EXPECT_EQ(k.position, lob->getPosition());
    }
}

TEST_F(LOBHostTest, StatusDecidesWhetherTheHostIsReached) {
    LOB* lob = handle(KELDOR_HOSTTYPE_BLOB);
    // An unusual result for a close, chosen so that it can be recognised when the handle passes it
    // on.
    host.rc = KELDOR_DATA_TRUNC;
    EXPECT_EQ(KELDOR_DATA_TRUNC, lob->close()) << "the host's result";
    EXPECT_EQ(1, host.closes);
    // The handle counts as closed even though the host did not answer KELDOR_OK, and its position
    // drops to 0, which no open read starts at.
    EXPECT_EQ(0, lob->getPosition());
    // The host would still answer KELDOR_DATA_TRUNC, so KELDOR_OK can only come from the handle
    // itself.
    EXPECT_EQ(KELDOR_OK, lob->close());
    EXPECT_EQ(1, host.closes) << "a closed handle closes without its host";
    char buffer[4];
    EXPECT_EQ(KELDOR_NOT_OK, lob->getData(buffer, nullptr, 4, nullptr, false));
    EXPECT_EQ(-10320, host.error().getErrorCode());
    // The error text names the column of the handle, which is 3 by default in this fixture.
    EXPECT_NE(std::string::npos, std::string(host.error().getErrorText()).find("(3)"));

    struct Case {
        LOB::Status status;
        int code;
    };
    // Each status has its own error code, so an application can tell an invalidated handle from
    // one that stands for NULL or DEFAULT.
    for (const Case& k : {Case{LOB::STATUS_INVALID, -10321}, Case{LOB::STATUS_NULLORDEFAULT, -10322}}) {
        LOB* other = handle(KELDOR_HOSTTYPE_BLOB);
        // Set directly, because the test needs the status alone, without the operation that would
        // lead to it.
        KELDOR::LOBTesting::setStatus(*other, k.status);
        host.error().clear();
        // A length cannot carry a return code, so -1 reports the failure and the item's error
        // gives the cause.
        EXPECT_EQ(-1, other->getLength());
        EXPECT_EQ(k.code, host.error().getErrorCode());
        EXPECT_EQ(KELDOR_NOT_OK, other->putData("x", nullptr));
    }

    // A handle has either a read host or a write host. Asking the one it lacks fails with -10319,
    // although its status is valid.
    LOB* writer = handle(KELDOR_HOSTTYPE_BLOB, false);
    host.error().clear();
    EXPECT_EQ(-1, writer->getLength());
    EXPECT_EQ(-10319, host.error().getErrorCode());
    LOB* reader = handle(KELDOR_HOSTTYPE_BLOB, true);
    host.error().clear();
    EXPECT_EQ(KELDOR_NOT_OK, reader->putData("x", nullptr));
    EXPECT_EQ(-10319, host.error().getErrorCode());
    EXPECT_STREQ("Could not read LOB for parameter/column (3)", host.error().getErrorText());
    EXPECT_EQ(77, reader->getLength());

    // Writes move by their length; one without a length indicator leaves no
    // position, which later writes keep.
    host.rc = KELDOR_OK;
    // A new handle starts at 1, so five bytes written put it at 6.
    KELDOR_Length five = 5;
    EXPECT_EQ(KELDOR_OK, writer->putData("abcde", &five));
    EXPECT_EQ(6, writer->getPosition());
    EXPECT_EQ(KELDOR_OK, writer->putData("x", nullptr));
    EXPECT_EQ(0, writer->getPosition());
    // The length is known again here, yet the position stays 0 instead of becoming 5: once lost,
    // it cannot be counted on from.
    EXPECT_EQ(KELDOR_OK, writer->putData("abcde", &five, KELDOR_StringEncodingType::UTF8));
    EXPECT_EQ(0, writer->getPosition());
}

// A write whose indicator gives no length (terminated text) leaves no
// position rather than one moved back by the indicator.
TEST_F(LOBHostTest, AWriteOfTerminatedTextLeavesNoPosition) {
    host.rc = KELDOR_OK;
    // Both forms of putData have to treat the indicator alike, so the same write goes through
    // each.
    for (const bool withEncoding : {false, true}) {
        SCOPED_TRACE(withEncoding ? "with encoding" : "without encoding");
        LOB* writer = handle(KELDOR_HOSTTYPE_ASCII_CLOB, false);
        // A marker for terminated text, not a count. Added to the position like a length, it would
        // give a meaningless value.
        KELDOR_Length terminated = KELDOR_IND_NTS;
        const KELDOR_Retcode rc = withEncoding
                                      ? writer->putData("abc", &terminated, KELDOR_StringEncodingType::Ascii)
                                      : writer->putData("abc", &terminated);
        EXPECT_EQ(KELDOR_OK, rc);
        EXPECT_EQ(0, writer->getPosition());
    }
}

TEST_F(LOBHostTest, DataHostTypesOfTheLOBHostTypes) {
    // The last two rows have no plain counterpart in the mapping: a LOB host type it does not
    // cover, and a host type that is no LOB at all. Both give KELDOR_HOSTTYPE_PARAMETER_NOTSET.
    const std::pair<KELDOR_HostType, KELDOR_HostType> table[] = {
        {KELDOR_HOSTTYPE_BLOB, KELDOR_HOSTTYPE_BINARY},
        {KELDOR_HOSTTYPE_ASCII_CLOB, KELDOR_HOSTTYPE_ASCII},
        {KELDOR_HOSTTYPE_UTF8_CLOB, KELDOR_HOSTTYPE_UTF8},
        {KELDOR_HOSTTYPE_UCS2_CLOB, KELDOR_HOSTTYPE_UCS2},
        {KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB, KELDOR_HOSTTYPE_UCS2_SWAPPED},
        {KELDOR_HOSTTYPE_UTF16_BE_CLOB, KELDOR_HOSTTYPE_PARAMETER_NOTSET},
        {KELDOR_HOSTTYPE_BINARY, KELDOR_HOSTTYPE_PARAMETER_NOTSET},
    };
    for (const auto& [lobtype, plain] : table) EXPECT_EQ(plain, LOB::getDataHostType(lobtype)) << lobtype;
    EXPECT_EQ(-1, handle(KELDOR_HOSTTYPE_BLOB)->getLengthValue(true, 27, false));
}

TEST_F(LOBHostTest, TraceFormsAndTheKeepAliveClone) {
    // The trace prints the eight id bytes in hex, then the connection id 3 as four bytes with the
    // low byte first, 03000000, and once more in decimal after the colon.
    const unsigned char id[8] = {0, 0, 0, 0, 0, 0, 0x12, 0xAB};
    LocatorID locator(id, 3);
    EXPECT_EQ("LOCATOR[00000000000012AB03000000:3]", text(locator));
    EXPECT_FALSE(locator.isNil());
    // Whether a locator is nil depends on the id bytes alone; connection 5 does not make eight
    // zero bytes a real locator.
    EXPECT_TRUE(LocatorID(std::vector<unsigned char>(8).data(), 5).isNil());

    LOB* lob = handle(KELDOR_HOSTTYPE_UCS2_CLOB);
    KELDOR::LOBTesting::setLocator(*lob, locator);
    KELDOR::LOBTesting::setPosition(*lob, 42);
    // The clone takes over the position of its source but not its column: it has column 1, and its
    // trace form shows the index 7 in place of column and row.
    LOB* clone = lob->cloneForKeepAlive(7, &host, host.error(), true);
    ASSERT_NE(nullptr, clone) << host.error().getErrorText();
    // Cloning does not register the new handle. Until this line the clone belongs to the test.
    adopted(clone, [&] { host.addLOB(clone); });
    EXPECT_EQ(42, clone->getPosition());
    EXPECT_EQ(1, clone->getColumn());
    EXPECT_TRUE(clone->isKeepAlive());
    // The cast selects the read host part of the scripted host, the type the handle stores its
    // pointer as.
    EXPECT_EQ(static_cast<KELDOR::ReadLOBHost*>(&host), clone->getReadHost());
    EXPECT_EQ(0u, text(*clone).find("LOB[index=7] ["));
    EXPECT_EQ(0u, text(*lob).find("LOB[column=3, row=9] ["));
    // What an application holds: the number of the LOB and the item whose host can look it up.
    KELDOR::LOBData data{lob->getNumber(), &host};
    EXPECT_EQ("COLUMN=3 ROW=9 LOCATOR=LOCATOR[00000000000012AB03000000:3]", text(KELDOR::TraceLOBData{&data}));
    EXPECT_EQ("*** NULL ***", text(KELDOR::TraceLOBData{nullptr}));
    // No registration has given out 999, so the lookup finds nothing and the trace says so instead
    // of following a bad handle.
    const KELDOR::LOBData givenUp{KELDOR::LOBNumber(999), &host};
    EXPECT_EQ("*** INVALID ***", text(KELDOR::TraceLOBData{&givenUp}));

    // Makes the next allocation fail, which is the block for the clone. Setting it back to 0 lets
    // later allocations succeed again.
    bed.allocator.failAt(1);
    EXPECT_EQ(nullptr, lob->cloneForKeepAlive(8, &host, host.error(), true));
    bed.allocator.failAt(0);
    EXPECT_EQ(-10760, host.error().getErrorCode());
}

TEST_F(LOBHostTest, RegistryCountsOpenHandlesAndDestroysThem) {
    LOB* a = handle(KELDOR_HOSTTYPE_BLOB);
    LOB* b = handle(KELDOR_HOSTTYPE_BLOB);
    // Kept aside because a gets a different number later and b is destroyed before its old number
    // is looked up.
    const KELDOR::LOBNumber numberA = a->getNumber(), numberB = b->getNumber();
    EXPECT_NE(KELDOR::LOBNumber::none, numberA);
    EXPECT_NE(numberA, numberB);
    host.addLOB(nullptr);
    host.addLOB(a);
    EXPECT_EQ(numberA, a->getNumber()) << "registered again, a handle keeps its number";
    EXPECT_FALSE(host.checkLOB(nullptr));
    EXPECT_EQ(nullptr, host.findLOB(KELDOR::LOBNumber::none));
    EXPECT_EQ(2u, host.getOpenLOBsCount());
    KELDOR::LOBTesting::setStatus(*b, LOB::STATUS_CLOSED);
    EXPECT_EQ(1u, host.getOpenLOBsCount());
    host.invalidateLOBs();
    EXPECT_EQ(0u, host.getOpenLOBsCount());
    // Invalidating changes the status only; both handles can still be found.
    EXPECT_TRUE(host.checkLOB(a) && host.checkLOB(b));
    EXPECT_EQ(a, host.findLOB(numberA));
    EXPECT_EQ(b, host.findLOB(numberB));
    // From here until it is adopted again, a belongs to the test, which would have to destroy it.
    host.removeLOB(a);
    EXPECT_FALSE(host.checkLOB(a));
    EXPECT_EQ(nullptr, host.findLOB(numberA));
    // Removing a handle a second time does nothing, as checkLOB no longer finds it.
    host.removeLOB(a);
    adopted(a, [&] { host.addLOB(a); });
    EXPECT_NE(numberA, a->getNumber()) << "a number is never given twice";
    EXPECT_EQ(nullptr, host.findLOB(numberA));
    // Read before clearLOBs, since a does not exist afterwards.
    const KELDOR::LOBNumber again = a->getNumber();
    host.clearLOBs();
    EXPECT_EQ(nullptr, host.findLOB(again));
    EXPECT_EQ(nullptr, host.findLOB(numberB));
}

// The registry knows a handle by its number, not by its address: a LOB
// made in the block of one the host gave up is found under its own number
// only, and a failed registration leaves a handle without one.
TEST_F(LOBHostTest, AGivenUpNumberNamesNoLaterLOB) {
    LOB* first = handle(KELDOR_HOSTTYPE_BLOB);
    const KELDOR::LOBNumber given = first->getNumber();
    // Frees the block of the first LOB, so the next allocation of the same size may get the same
    // address. The checks hold whether or not it does.
    host.clearLOBs();
    void* block = bed.allocator.allocate(sizeof(LOB));
    LOB* later = new (block) LOB(3, 10, KELDOR_HOSTTYPE_BLOB, true, LocatorID(), host);
    adopted(later, [&] { host.addLOB(later); });
    EXPECT_EQ(nullptr, host.findLOB(given));
    EXPECT_EQ(later, host.findLOB(later->getNumber()));

    block = bed.allocator.allocate(sizeof(LOB));
    LOB* unregistered = new (block) LOB(3, 11, KELDOR_HOSTTYPE_BLOB, true, LocatorID(), host);
    // The next allocation is the one the registry makes to take in the handle, so addLOB fails
    // after it has already set a number.
    bed.allocator.failAt(1);
    EXPECT_THROW(host.addLOB(unregistered), ubxc::bad_alloc);
    bed.allocator.failAt(0);
    // Shows that addLOB put back the number the handle had before, which was none.
    EXPECT_EQ(KELDOR::LOBNumber::none, unregistered->getNumber());
    EXPECT_FALSE(host.checkLOB(unregistered));
    // The host never took this handle, so the test has to destroy it.
    unregistered->~LOB();
    bed.allocator.deallocate(unregistered);
}

TEST_F(LOBHostTest, ReadLOBLookupKeepsTheLastHit) {
    EXPECT_EQ(nullptr, host.getReadLOB(0, 1));
    ReadLOB* first = readLOB(2, 1);
    adopted(first, [&] { host.addReadLOB(first); });
    ReadLOB* second = readLOB(3, 1);
    adopted(second, [&] { host.addReadLOB(second); });
    // Has the same column and row as second, so the map refuses it without an error.
    ReadLOB* duplicate = readLOB(3, 1);
    adopted(duplicate, [&] { host.addReadLOB(duplicate); });
    // Nothing is cached yet and no key has row 0, so the search by column passes column 2 and
    // stops at the entry for column 3.
    EXPECT_EQ(second, host.getReadLOB(3, 0)) << "the earlier one stays";
    // It never got into the map, so clearReadLOBs would not reach it.
    duplicate->~ReadLOB();
    bed.allocator.deallocate(duplicate);
    EXPECT_EQ(nullptr, host.getReadLOB(1, 0));
    EXPECT_EQ(nullptr, host.getReadLOB(4, 0));
    // An exact hit, which also puts this entry into the cache for the next line.
    EXPECT_EQ(first, host.getReadLOB(2, 1));
    EXPECT_EQ(first, host.getReadLOB(2, 0)) << "row 0 matches the cached column";
    // The cached column fits but row 5 does not, and a row other than 0 is not searched for by
    // column.
    EXPECT_EQ(nullptr, host.getReadLOB(2, 5));
    // first is the cached entry at this point. If the cache kept it, the next lookup would return
    // it although it has left the map.
    host.removeReadLOB(first);
    EXPECT_EQ(nullptr, host.getReadLOB(2, 0)) << "the cache was reset";
    // Removal gives the object back to the caller, who destroys it only after the last lookup that
    // could have returned it.
    first->~ReadLOB();
    bed.allocator.deallocate(first);
    EXPECT_EQ(nullptr, host.getReadLOB(0, 0));
}

TEST_F(LOBHostTest, WriteLOBsOfOneRowGoAndTheOthersKeepTheirOrder) {
    std::vector<WriteLOB*> made;
    // Row 5 comes first and again in the middle, so clearing it has to close a gap between
    // survivors as well as one at the front.
    for (int64_t row : {5, 1, 5, 2}) {
        void* block = bed.allocator.allocate(sizeof(WriteLOB));
        auto* writelob =
            new (block) WriteLOB(7, row, 27, KELDOR_HOSTTYPE_BINARY, nullptr, 0, nullptr, false, host, false);
        made.push_back(adopted(writelob, [&] { host.addWriteLOB(writelob); }));
    }
    // Two write-LOBs match here, and the one added first wins.
    EXPECT_EQ(made[0], host.getWriteLOB(7, 5));
    EXPECT_EQ(nullptr, host.getWriteLOB(8, 5));
    // Destroys the first and third objects; their pointers in made must not be used after this.
    host.clearWriteLOBs(5);
    EXPECT_EQ(made[1], host.getWriteLOB(7, 1));
    EXPECT_EQ(made[3], host.getWriteLOB(7, 2));
    EXPECT_EQ(nullptr, host.getWriteLOB(7, 5));
}

TEST_F(LOBHostTest, CopiesReadTheirSourceWholeOrFail) {
    // Words of 64 bits give the packet an aligned buffer, here 1024 of them or 8192 bytes. The
    // packet is told its size in bytes, hence the factor of 8.
    std::vector<uint64_t> storage(1 << 10);
    using namespace Communication::Protocol;
    ReplyPacket packet(reinterpret_cast<RawPacket*>(storage.data()), unsigned(storage.size() * 8));
    ReplySegment segment = packet.AddSegment(false);
    host.content = "abcdefgh";
    host.indicator = 8;
    struct Case {
        KELDOR_HostType source, bound;
        KELDOR_Retcode read;
        KELDOR_Retcode rc;
        int code;
    };
    // A source and a bound host type that do not go together fail with -10340 even though the read
    // would succeed. With equal types only KELDOR_OK counts as the whole value: a truncated read
    // or one without data fails with -10318.
    const Case cases[] = {
        {KELDOR_HOSTTYPE_BLOB, KELDOR_HOSTTYPE_ASCII_CLOB, KELDOR_OK, KELDOR_NOT_OK, -10340},
        {KELDOR_HOSTTYPE_BLOB, KELDOR_HOSTTYPE_BLOB, KELDOR_DATA_TRUNC, KELDOR_NOT_OK, -10318},
        {KELDOR_HOSTTYPE_BLOB, KELDOR_HOSTTYPE_BLOB, KELDOR_NO_DATA_FOUND, KELDOR_NOT_OK, -10318},
        {KELDOR_HOSTTYPE_BLOB, KELDOR_HOSTTYPE_BLOB, KELDOR_OK, KELDOR_OK, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.read));
        LOB* source = handle(k.source);
        // The copy gets the number and item of its source, as an application would pass them, not
        // a pointer to the LOB.
        KELDOR::LOBData lobdata{source->getNumber(), &host};
        host.rc = k.read;
        host.error().clear();
        KELDOR::Conversion::WriteLOBCopy copy(2, 1, 27, k.bound, &lobdata, host, false);
        ParametersPart part(segment.addPart(PartKind_Parameters));
        // The descriptor has to be in the part and the row committed before any data is streamed
        // behind it.
        ASSERT_EQ(KELDOR_OK, copy.putExecuteDescriptor(part, host));
        part.commitCurrentRow();
        EXPECT_EQ(k.rc, copy.transferStream(part, host, false, true, false)) << host.error().getErrorText();
        EXPECT_EQ(k.code, host.error().getErrorCode());
        if (k.rc == KELDOR_OK) {
            EXPECT_EQ(6, part.getReadData()[1]) << "the whole value with last-data";
            // The data begins at byte 10 of the part, behind the copy's descriptor, whose options
            // are at byte 1.
            EXPECT_EQ(0, std::memcmp(part.getReadData() + 10, "abcdefgh", 8));
            EXPECT_TRUE(copy.isFinished());
        } else {
            EXPECT_EQ(0, copy.getCopyLength());
            // Asked again, a failed copy fails again: it never goes out empty.
            EXPECT_EQ(KELDOR_NOT_OK, copy.transferStream(part, host, false, true, false));
            EXPECT_EQ(0, part.getReadData()[1]) << "no options, no data";
            EXPECT_FALSE(copy.isFinished());
        }
        // Each round adds a part of its own to the same segment, so the current one is closed
        // first.
        segment.ClosePart(part);
    }
}

// A source that fails records why on its own item; the copy, made for a
// statement that is another item, fails with that cause, not with none.
TEST_F(LOBHostTest, ACopyFailsWithTheCauseItsSourceGave) {
    std::vector<uint64_t> storage(1 << 10);
    using namespace Communication::Protocol;
    ReplyPacket packet(reinterpret_cast<RawPacket*>(storage.data()), unsigned(storage.size() * 8));
    ReplySegment segment = packet.AddSegment(false);
    host.content = "abcdefgh";
    host.indicator = 8;
    // The copy asks its source for the length and for the data, and either call can fail, so each
    // failure is scripted by itself.
    for (const bool measureFails : {true, false}) {
        SCOPED_TRACE(measureFails ? "measuring fails" : "reading fails");
        host.measuresClosed = measureFails;
        host.readsClosed = !measureFails;
        host.error().clear();
        // Both items are cleared, so a cause found on the statement afterwards must have been
        // carried over in this round.
        bed.statement.error().clear();
        KELDOR::LOBData lobdata{handle(KELDOR_HOSTTYPE_BLOB)->getNumber(), &host};
        // Made for the bed's statement, while the LOB it copies from belongs to the scripted host.
        KELDOR::Conversion::WriteLOBCopy copy(2, 1, 27, KELDOR_HOSTTYPE_BLOB, &lobdata, bed.statement, false);
        ParametersPart part(segment.addPart(PartKind_Parameters));
        ASSERT_EQ(KELDOR_OK, copy.putExecuteDescriptor(part, bed.statement));
        part.commitCurrentRow();
        EXPECT_EQ(KELDOR_NOT_OK, copy.transferStream(part, bed.statement, false, true, false));
        // This is the code closedResult put on the host's item, now found on the statement.
        EXPECT_EQ(-10500, bed.errorCode()) << bed.errorText();
        EXPECT_EQ(0, copy.getCopyLength());
        segment.ClosePart(part);
    }
}

// A reply segment with one read-LOB reply part of the given entries.
class ReadLOBReply {
public:
    struct Entry {
        unsigned char locator;
        unsigned char options;
        std::string data;
    };
    explicit ReadLOBReply(const std::vector<Entry>& entries) : m_buffer(1 << 14) {
        using namespace Communication::Protocol;
        m_packet = ReplyPacket(reinterpret_cast<RawPacket*>(m_buffer.data()), unsigned(m_buffer.size() * 8));
        m_segment = KELDOR::ReplySegment(m_packet.AddSegment(false));
        m_part = ReadLOBReplyPart(m_segment.addReadLOBPart());
        for (const Entry& e : entries) {
            // Entries differ only in the first byte of the locator id, the same byte that waiting
            // sets for its read-LOBs.
            const unsigned char id[8] = {e.locator, 0, 0, 0, 0, 0, 0, 0};
            m_part.addLOBDescriptor(id, e.options, unsigned(e.data.size()));
            // GetLOBDataPointer refers to the entry just added, so the data has to follow its
            // descriptor before the next one is added.
            std::memcpy(m_part.GetLOBDataPointer(), e.data.data(), e.data.size());
        }
        m_segment.ClosePart(m_part);
    }
    KELDOR::ReplySegment& segment() { return m_segment; }
    // Overwrites bytes of the part's data.
    void patch(unsigned offset, const std::string& bytes) {
        // The offset counts from the first entry's head. Nothing is checked, so a test can break a
        // reply after it was built correctly.
        std::memcpy(m_part.getReadData() + offset, bytes.data(), bytes.size());
    }

private:
    std::vector<uint64_t> m_buffer;
    Communication::Protocol::ReplyPacket m_packet;
    KELDOR::ReplySegment m_segment;
    Communication::Protocol::ReadLOBReplyPart m_part;
};

class ReadLOBEntriesTest : public LOBHostTest {
protected:
    // A BLOB read-LOB of `bytes` bytes without data, locator id byte `id`, waiting for a chunk.
    ReadLOB* waiting(unsigned char id, int64_t row, unsigned char bytes = 100) {
        unsigned char descriptor[32] = {1, 0};
        // Offsets 4 and 12 both take the length of the value, and 20 the first byte of its locator
        // id; the rest of the id stays zero.
        descriptor[4] = descriptor[12] = bytes;
        descriptor[20] = id;
        void* block = bed.allocator.allocate(sizeof(ReadLOB));
        // Connection id 4 is part of the locator. updateReadLOBs has to be called with 4 as well,
        // or no entry finds its read-LOB.
        auto* readlob = new (block) ReadLOB(1, row, 27, descriptor, 4, false, host, sizeof descriptor);
        adopted(readlob, [&] {
            // The chunk is requested inside the callback, so the read-LOB is also destroyed
            // properly if the request throws.
            readlob->requestLOBChunk(1, 10, 0);
            host.addReadLOB(readlob);
        });
        return readlob;
    }
    // Starts at a value no walk produces, so a call that left it unset would be noticed.
    int count = -1;
    unsigned long counter = 0;
};

TEST_F(ReadLOBEntriesTest, EveryEntryGoesToItsReadLOB) {
    ReadLOB* a = waiting(1, 1);
    ReadLOB* b = waiting(2, 2, 3);  // all of it in the reply, marked last
    // The entries come in the opposite order to the map, so they can only reach the right read-LOB
    // by locator.
    ReadLOBReply reply({{2, 6, "bbb"}, {1, 2, "aaaa"}});
    ASSERT_EQ(KELDOR_OK, host.updateReadLOBs(4, reply.segment(), host, count, counter))
        << host.error().getErrorText();
    EXPECT_EQ(2, count);
    EXPECT_EQ(4u, a->getChunkSize());
    EXPECT_EQ(3u, b->getChunkSize());
    EXPECT_EQ(6, b->getOptions());
    EXPECT_EQ(0, std::memcmp(a->getChunkData(), "aaaa", 4));

    // A reply without entries is no error at this level; the count goes from 2 back to 0.
    ReadLOBReply none({});
    EXPECT_EQ(KELDOR_OK, host.updateReadLOBs(4, none.segment(), host, count, counter))
        << host.error().getErrorText();
    EXPECT_EQ(0, count);

    ReadLOB* c = waiting(3, 3);
    ReadLOBReply three({{1, 2, "x"}, {3, 2, "ccccc"}, {2, 2, "y"}});
    // Connection 99 fits none of the read-LOBs, yet c is updated, because this form compares only
    // the locator bytes. The entries for locators 1 and 2 around it are skipped, which leaves a
    // count of 1.
    EXPECT_EQ(KELDOR_OK, host.updateSingleReadLOB(c, 99, three.segment(), host, count, counter))
        << host.error().getErrorText();
    EXPECT_EQ(1, count);
    EXPECT_EQ(5u, c->getChunkSize());

    // Locator 9 belongs to no read-LOB. The walk applies the entry for a and then stops.
    ReadLOBReply unknown({{1, 2, "z"}, {9, 2, "q"}});
    // The chunk a asked for has arrived already, so it asks again before it can take another
    // entry.
    a->requestLOBChunk(1, 10, 0);
    EXPECT_EQ(KELDOR_NOT_OK, host.updateReadLOBs(4, unknown.segment(), host, count, counter));
    EXPECT_EQ(-10905, host.error().getErrorCode());
    EXPECT_EQ(1, count) << "the entry before stays applied";
}

TEST_F(ReadLOBEntriesTest, EntriesThatDoNotFitThePartAreRefused) {
    struct Case {
        const char* what;
        unsigned offset;
        std::string bytes;
    };
    // An entry has a head of 16 bytes with the chunk length at byte 9, low byte first. The values
    // are -1, then 256 in a part of two short entries, then 16 where only 4 bytes follow the head.
    // The second entry starts at 16 + 4 = 20, so its length is at 29. The explicit size of 4 keeps
    // the zero bytes, which would otherwise end the string early.
    const Case cases[] = {
        {"negative chunk length", 9, std::string("\xff\xff\xff\xff", 4)},
        {"chunk beyond the part", 9, std::string("\x00\x01\x00\x00", 4)},
        {"second entry beyond the part", 16 + 4 + 9, std::string("\x10\x00\x00\x00", 4)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        waiting(1, 1);
        waiting(2, 2);
        ReadLOBReply reply({{1, 2, "aaaa"}, {2, 2, "bbbb"}});
        reply.patch(k.offset, k.bytes);
        host.error().clear();
        EXPECT_EQ(KELDOR_NOT_OK, host.updateReadLOBs(4, reply.segment(), host, count, counter));
        EXPECT_EQ(-10905, host.error().getErrorCode());
        // The next round uses the same columns and rows. With the old entries still in the map,
        // its read-LOBs would not be taken in and nobody would destroy them.
        host.clearReadLOBs();
    }
}

}  // namespace
