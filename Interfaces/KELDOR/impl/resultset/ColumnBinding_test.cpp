// The binding table: checks of one binding with their errors, gaps and
// replacement, allocation failures that leave the table as it was, copies,
// and the addresses of row values for column-wise and row-wise binding.
#include "Interfaces/KELDOR/impl/resultset/ColumnBinding.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace KELDOR;
using keldor::test::TranslatorTestBed;

// Drives the ColumnBinding functions against a real table whose memory comes from the test bed's
// allocator, so that a test can make a chosen allocation fail. A test builds a Request, binds it,
// and then inspects the table entries and the error held by the bed. Column numbers count from 1
// while table indexes count from 0, so column 5 is checked at table[4]. GoogleTest constructs a
// new fixture for each test, so every test starts with an empty table.
struct BindingFixture : ::testing::Test {
    TranslatorTestBed bed;
    // Must be declared after bed: the table is constructed with bed's allocator, and members are
    // destroyed in reverse order, so the table goes while that allocator still exists.
    ColumnBinding::Table table{bed.allocator};
    char buffer[64] = {};
    KELDOR_Length indicator = 0;

    // Sets terminate to false, the opposite of Request's default, and leaves the position
    // indicator null. A rebind through this helper therefore shows whether the values of an
    // earlier binding were really replaced.
    ColumnBinding::Request request(unsigned index, void* data, KELDOR_Length* ind, KELDOR_Length length) {
        ColumnBinding::Request r;
        r.index = index;
        r.hostType = KELDOR_HOSTTYPE_ASCII;
        r.data = data;
        r.lengthIndicator = ind;
        r.byteLength = length;
        r.terminate = false;
        return r;
    }
    KELDOR_Retcode bind(const ColumnBinding::Request& r) {
        return ColumnBinding::bind(table, r, bed.statement, bed.error());
    }
    // Compares the entry with the state of the default Parameter that bind puts into gaps.
    // boundColumn looks at the host type alone; the other checks make sure that a gap carries no
    // leftover pointer, length or flag.
    static bool unbound(const Parameter& p) {
        return p.getHostType() == KELDOR_HOSTTYPE_PARAMETER_NOTSET && p.getBoundData() == nullptr &&
               p.getLengthIndicator() == nullptr && p.getBufferLength() == 0 && p.getScale() == 64 &&
               p.isTerminated() && !p.isAddrBound() && !p.hasCachedBytesLength() && p.getPosIndicator() == nullptr;
    }
};

TEST_F(BindingFixture, RefusedBindingsNameTheColumnAndLeaveTheTable) {
    struct Case {
        unsigned index;
        bool data;
        bool indicator;
        KELDOR_Length length;
        int errorNumber;
        const char* text;
    } cases[] = {
        {0, true, true, 10, -10300, "Invalid parameter index"},
        {3, false, false, 10, -10305, "Parameter (3) contains null pointer"},
        {4, true, true, -1, -10306, "Negative buffer length for parameter (4) not allowed (found -1)"},
    };
    // Each case breaks one rule and is valid up to that check. The size stays 0 even for column 4
    // because bind checks the request before it lengthens the table; growing first would leave
    // four gaps behind.
    for (const Case& c : cases) {
        // All cases share the bed's one error object, so it is emptied to make the code and text
        // below come from this case's bind.
        bed.error().clear();
        EXPECT_EQ(bind(request(c.index, c.data ? buffer : nullptr, c.indicator ? &indicator : nullptr, c.length)),
                  KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorCode(), c.errorNumber) << c.text;
        EXPECT_EQ(bed.errorText(), c.text);
        EXPECT_EQ(table.size(), 0u);
    }
}

TEST_F(BindingFixture, BindingLengthensWithGapsAndReplacesWhole) {
    ColumnBinding::Request fifth = request(5, buffer, &indicator, 64);
    KELDOR_Length position = 0;
    fifth.positionIndicator = &position;
    fifth.hostType = KELDOR_HOSTTYPE_UTF8;
    fifth.terminate = true;
    ASSERT_EQ(bind(fifth), KELDOR_OK) << bed.errorText();
    ASSERT_EQ(table.size(), 5u);
    // Binding column 5 in an empty table creates five entries: indexes 0 to 3 are gaps and index 4
    // holds the binding.
    for (unsigned k = 0; k < 4; ++k) EXPECT_TRUE(unbound(table[k])) << k;
    EXPECT_EQ(table[4].getHostType(), KELDOR_HOSTTYPE_UTF8);
    EXPECT_EQ(table[4].getBoundData(), reinterpret_cast<unsigned char*>(buffer));
    EXPECT_EQ(table[4].getLengthIndicator(), &indicator);
    EXPECT_EQ(table[4].getPosIndicator(), &position);
    EXPECT_EQ(table[4].getBufferLength(), 64);
    EXPECT_TRUE(table[4].isTerminated());
    // Null has two causes here: column 2 lies inside the table but is a gap, while column 6 is
    // beyond the five entries.
    EXPECT_EQ(ColumnBinding::boundColumn(table, 2), nullptr);
    EXPECT_EQ(ColumnBinding::boundColumn(table, 6), nullptr);
    EXPECT_EQ(ColumnBinding::boundColumn(table, 5), &table[4]);

    // A buffer alone or an indicator alone suffices; length 0 is accepted.
    ASSERT_EQ(bind(request(2, nullptr, &indicator, 0)), KELDOR_OK) << bed.errorText();
    ASSERT_EQ(bind(request(3, buffer, nullptr, 0)), KELDOR_OK) << bed.errorText();
    // Columns 2 and 3 fill existing gaps. The table is only ever lengthened by bind, so a lower
    // column number does not cut it back.
    EXPECT_EQ(table.size(), 5u);
    EXPECT_EQ(table[1].getLengthIndicator(), &indicator);

    // Rebinding replaces the entry, the position indicator and scale too.
    table[4].setScale(3);
    // Scale and processed mark are not part of a Request, so they return to their defaults only
    // because bind assigns a whole new Parameter instead of updating single fields.
    table[4].setProcessed(true);
    ASSERT_EQ(bind(request(5, buffer + 8, nullptr, 8)), KELDOR_OK) << bed.errorText();
    EXPECT_EQ(table[4].getHostType(), KELDOR_HOSTTYPE_ASCII);
    EXPECT_EQ(table[4].getPosIndicator(), nullptr);
    EXPECT_EQ(table[4].getLengthIndicator(), nullptr);
    EXPECT_EQ(table[4].getScale(), 64u);
    EXPECT_FALSE(table[4].isProcessed());
    EXPECT_FALSE(table[4].isTerminated());
}

TEST_F(BindingFixture, AllocationFailureCountsOnceAndKeepsTheTable) {
    ASSERT_EQ(bind(request(2, buffer, &indicator, 8)), KELDOR_OK) << bed.errorText();
    // Makes the next allocation fail. Column 40 needs 38 more entries than the table has, so bind
    // has to allocate and reaches that failure.
    bed.allocator.failAt(1);
    EXPECT_EQ(bind(request(40, buffer, &indicator, 8)), KELDOR_NOT_OK);
    // Confirms that the injected failure was really reached, so the refusal did not come from one
    // of the request checks.
    EXPECT_TRUE(bed.allocator.failureHit());
    EXPECT_EQ(bed.error().getErrorCount(), 1u);
    EXPECT_EQ(bed.errorCode(), -10760);
    ASSERT_EQ(table.size(), 2u);
    // The binding of column 2 must survive, as the failed growth allocates before it moves any
    // entry.
    EXPECT_EQ(table[1].getBoundData(), reinterpret_cast<unsigned char*>(buffer));

    // Copying into a table that must grow fails the same way.
    ColumnBinding::Table target{bed.allocator};
    bed.allocator.failAt(1);
    EXPECT_FALSE(ColumnBinding::copy(target, table));
    EXPECT_EQ(target.size(), 0u);
    // With no failure pending, the same copy succeeds, which shows that the failed attempt left
    // the target usable.
    bed.allocator.failAt(0);
    ASSERT_TRUE(ColumnBinding::copy(target, table));
    ASSERT_EQ(target.size(), 2u);
    // Gaps are copied as well, so column numbers keep their positions in the target.
    EXPECT_TRUE(unbound(target[0]));
    EXPECT_EQ(target[1].getBoundData(), reinterpret_cast<unsigned char*>(buffer));
}

TEST_F(BindingFixture, RowAddressesFollowTheBindingType) {
    int values[4] = {};
    KELDOR_Length indicators[4] = {};
    // The braces fill Request in the order of its fields: index, host type, data, length
    // indicator, position indicator, byte length, terminate. Reordering those fields would change
    // what this call means.
    ASSERT_EQ(ColumnBinding::bind(table,
                                  {1, KELDOR_HOSTTYPE_INT4, values, indicators, nullptr, 4, false}, bed.statement,
                                  bed.error()),
              KELDOR_OK)
        << bed.errorText();
    // This reference is valid only until the table grows. The later bind of column 2 may move the
    // entries, so b is not used after it.
    const Parameter& b = table[0];
    // Column-wise: arrays of values and of 8-byte indicators.
    EXPECT_EQ(ColumnBinding::valueAddress(b, 0, 3), &values[3]);
    EXPECT_EQ(ColumnBinding::indicatorAddress(b, 0, 3), &indicators[3]);
    // Row-wise: both step by the row record size.
    auto* base = reinterpret_cast<unsigned char*>(values);
    // A nonzero binding type is the record size in bytes, so row 2 lies 2 * 24 = 48 bytes on, for
    // the value and the indicator alike. The element sizes no longer matter.
    EXPECT_EQ(ColumnBinding::valueAddress(b, 24, 2), base + 48);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(ColumnBinding::indicatorAddress(b, 24, 2)),
              reinterpret_cast<unsigned char*>(indicators) + 48);

    ASSERT_EQ(ColumnBinding::bind(table, {2, KELDOR_HOSTTYPE_INT4, values, nullptr, nullptr, 4, false},
                                  bed.statement, bed.error()),
              KELDOR_OK)
        << bed.errorText();
    // Without an indicator the address stays null for later rows too; adding the row offset to a
    // null pointer would give a bogus non-null address.
    EXPECT_EQ(ColumnBinding::indicatorAddress(table[1], 0, 2), nullptr);
}

} // namespace
