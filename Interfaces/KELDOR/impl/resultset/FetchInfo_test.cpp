// The fetch information as the result's column description: translators by
// column number, the LOB column test over the wire type codes, the
// estimated fetch size, the metadata flags from the connection and the
// ownership of the translator collection.
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Interfaces/KELDOR/impl/resultset/ResultSetOwnerTesting.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "ubx/base/construct_in.hpp"

namespace {

using namespace KELDOR;
using namespace KELDOR::Conversion;
using namespace Communication::Protocol;

// Each test builds a collection of translators from type codes, hands it to a FetchInfo over the
// fixture's statement and reads the description back through the accessors; none of them calls a
// fetch operation. Most tests keep the collection and pass true for `sharedtranslators`, and the
// ownership test also passes false and gives the collection away. This counter is shared by all
// tests and goes up with each translator destroyed, so a test that reads it sets it to 0 first.
int destroyed = 0;

// Behaves as its base class does, but its destructor leaves a trace in `destroyed`. That makes the
// end of a collection visible to a test that no longer holds a pointer to it.
class CountedTranslator : public keldor::test::BaseOnlyTranslator {
public:
    using BaseOnlyTranslator::BaseOnlyTranslator;
    ~CountedTranslator() override { ++destroyed; }
};

class FetchInfoTest : public ::testing::Test {
protected:
    // The collection's storage comes from the bed's allocator, so a plain delete would not match
    // it. The destructor runs first, while the storage is still valid, then the same allocator
    // takes the storage back.
    struct CollectionDeleter {
        ubxc::allocator* allocator;
        void operator()(TranslatorCollection* c) const {
            c->~TranslatorCollection();
            allocator->deallocate(c);
        }
    };
    using OwnedCollection = std::unique_ptr<TranslatorCollection, CollectionDeleter>;

    // A collection of translators of the given type codes, allocated as the
    // statement allocates it; the test owns it until a fetch information
    // that owns its translators takes it.
    OwnedCollection collection(const std::vector<int>& types) {
        // The collection gets its owner before the loop starts, so an exception while translators
        // are added still frees it. The allocator is passed twice: once for the storage and once
        // as the constructor's argument.
        OwnedCollection c(ubxc::construct_in<TranslatorCollection>(bed.allocator, bed.allocator),
                          CollectionDeleter{&bed.allocator});
        // Column numbers start at 1 while the collection's positions start at 0: for {INT,
        // VARCHAR1, DOUBLE} the translators get the numbers 1, 2 and 3 and stand at 0, 1 and 2.
        unsigned index = 1;
        for (int type : types) {
            auto* t = ubxc::construct_in<CountedTranslator>(
                bed.allocator, index++, keldor::test::columnDescription(static_cast<unsigned char>(type)),
                bed.statement);
            // Until `add` returns, the new translator counts as this function's own. If it throws,
            // the translator is destroyed and its storage returned here, and the rethrow lets `c`
            // clean up the rest.
            try {
                c->add(t);
            } catch (...) {
                t->~CountedTranslator();
                bed.allocator.deallocate(t);
                throw;
            }
        }
        return c;
    }

    // Must stay ahead of `statement`, which is built from the bed's connection. Members are
    // destroyed in reverse order, so the statement also goes before the bed.
    keldor::test::TranslatorTestBed bed;
    keldor::test::TestResultSetOwner statement{bed.connection};
};

TEST_F(FetchInfoTest, TranslatorsByColumnNumberFromOne) {
    OwnedCollection c = collection({TypeCode_INT, TypeCode_VARCHAR1, TypeCode_DOUBLE});
    FetchInfo info(statement, ResultSetID(1), c.get(), true);
    EXPECT_EQ(3u, info.getColumnCount());
    EXPECT_EQ(nullptr, info.getColumnTranslator(0));
    // Column 1 is the collection's element 0 and column 3 its element 2. The numbers on either
    // side, 0 and 4, give null rather than a neighbouring translator.
    EXPECT_EQ((*c)[0], info.getColumnTranslator(1));
    EXPECT_EQ((*c)[2], info.getColumnTranslator(3));
    EXPECT_EQ(nullptr, info.getColumnTranslator(4));
    // The largest size_t value. A range check that added to the index would wrap around to a small
    // number and accept it.
    EXPECT_EQ(nullptr, info.getColumnTranslator(static_cast<std::size_t>(-1)));
    EXPECT_EQ(c->translators().data(), info.getColumnTranslators());
    ASSERT_EQ(3, info.getDataTypesEnd() - info.getDataTypesBegin());
    EXPECT_EQ(TypeCode_VARCHAR1, info.getDataTypesBegin()[1]);
    EXPECT_EQ(nullptr, info.getCodePage());
}

TEST_F(FetchInfoTest, LOBColumnsByTypeCode) {
    struct Case {
        std::vector<int> types;
        bool lob;
    };
    // One LOB column is enough, wherever it stands: {INT, BLOB_NULL} is true although its first
    // column is not a LOB. Long strings and binary columns do not count.
    const Case cases[] = {
        {{TypeCode_INT}, false},
        {{TypeCode_STRING, TypeCode_STRING, TypeCode_STRING}, false},
        {{TypeCode_VARBINARY, TypeCode_NSTRING}, false},
        {{TypeCode_INT, TypeCode_BLOB_NULL}, true},
        {{TypeCode_CLOB}, true},
        {{TypeCode_NCLOB}, true},
        {{TypeCode_BLOB}, true},
        {{TypeCode_LOCATOR}, true},
        {{TypeCode_NLOCATOR}, true},
        {{TypeCode_TEXT}, true},
        {{TypeCode_BINTEXT}, true},
        {{TypeCode_CLOB_NULL}, true},
        {{TypeCode_NCLOB_NULL}, true},
        {{TypeCode_LOCATOR_NULL}, true},
        {{TypeCode_NLOCATOR_NULL}, true},
        {{TypeCode_TEXT_NULL}, true},
        // A nullable BINTEXT column is a LOB column as well.
        {{TypeCode_DOUBLE, 181}, true},
    };
    for (const Case& k : cases) {
        OwnedCollection c = collection(k.types);
        FetchInfo info(statement, ResultSetID(1), c.get(), true);
        EXPECT_EQ(k.lob, info.hasLOBColumn()) << k.types.back();
        }
    // A result without columns has no LOB column and a count of 0; the test over the type codes
    // must cope with an empty range.
    OwnedCollection none = collection({});
    FetchInfo empty(statement, ResultSetID(1), none.get(), true);
    EXPECT_FALSE(empty.hasLOBColumn());
    EXPECT_EQ(0u, empty.getColumnCount());
}

TEST_F(FetchInfoTest, EstimatedFetchSize) {
    struct Case {
        std::size_t rowsize;
        std::size_t packetsize;
        FetchSizeType rows;
    };
    // The estimate is the whole number of rows that fit, held between 1 and 32767. 1048576 / 20 is
    // 52428 and becomes 32767, 1048576 / 100000 gives 10, and 1048576 / 2000000 gives 0 and
    // becomes 1. 32766 * 32 + 31 bytes hold 32766 rows of 32 bytes, since the rest is dropped. A
    // row size of 0 gives 1 instead of a division by zero.
    const Case cases[] = {
        {20, 1048576, 32767}, {100000, 1048576, 10}, {2000000, 1048576, 1}, {0, 1048576, 1},
        {32, 32767 * 32, 32767}, {32, 32768 * 32, 32767}, {32, 32766 * 32 + 31, 32766}, {1, 0, 1},
    };
    OwnedCollection c = collection({TypeCode_INT});
    FetchInfo info(statement, ResultSetID(1), c.get(), true);
    for (const Case& k : cases) {
        // The row size changes after `info` was built and the next estimate follows it, so the
        // size is read from the collection at the call and not kept from construction.
        c->setRowSize(k.rowsize);
        EXPECT_EQ(k.rows, info.getEstimatedFetchSize(k.packetsize)) << k.rowsize << " / " << k.packetsize;
    }
}

TEST_F(FetchInfoTest, MetadataFlagsComeFromTheConnection) {
    OwnedCollection c = collection({TypeCode_INT});
    // Counts through all eight combinations, one bit per flag, so that a flag read from the wrong
    // setting shows up. With bits = 5 the first and third flags are set and the second is not.
    for (int bits = 0; bits < 8; ++bits) {
        KELDOR::ConnectionTesting::setDecfloatScale(bed.connection, (bits & 1) != 0);
        KELDOR::ConnectionTesting::setMapDataTypes(bed.connection, (bits & 2) != 0);
        KELDOR::ConnectionTesting::setCachedViewTs(bed.connection, (bits & 4) != 0);
        FetchInfo info(statement, ResultSetID(1), c.get(), true);
        EXPECT_EQ((bits & 1) != 0, info.decfloatscale());
        EXPECT_EQ((bits & 2) != 0, info.mapdatatypes());
        EXPECT_EQ((bits & 4) != 0, info.hasmetacolumns());
    }
}

TEST_F(FetchInfoTest, OwnsTheCollectionUnlessShared) {
    destroyed = 0;
    OwnedCollection shared = collection({TypeCode_INT, TypeCode_DOUBLE});
    { FetchInfo info(statement, ResultSetID(1), shared.get(), true); }
    EXPECT_EQ(0, destroyed);
    // The two translators survived the fetch information; they go only now, with the collection
    // that the test still owns.
    shared.reset();
    EXPECT_EQ(2, destroyed);
    destroyed = 0;
    {
        OwnedCollection owned = collection({TypeCode_INT, TypeCode_DOUBLE, TypeCode_BLOB});
        FetchInfo info(statement, ResultSetID(1), owned.get(), false);
        // Released only after the constructor has returned: had it thrown, the unique_ptr would
        // still free the collection. Without the release both owners would destroy it at the end
        // of the block.
        static_cast<void>(owned.release());  // the fetch information owns it now
    }
    EXPECT_EQ(3, destroyed) << "the owned collection and its translators are gone";
}

TEST_F(FetchInfoTest, KeepsTheResultSetId) {
    OwnedCollection c = collection({TypeCode_INT});
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    FetchInfo info(statement, ResultSetID(bytes, 3), c.get(), true);
    EXPECT_TRUE(info.getResultSetID() == ResultSetID(bytes, 3));
    EXPECT_EQ(&statement, &info.getStatement());
}

}  // namespace
