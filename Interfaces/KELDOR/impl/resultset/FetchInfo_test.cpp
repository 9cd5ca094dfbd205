// The fetch information as the result's column description: translators by
// column number, the LOB column test over the wire type codes, the
// estimated fetch size, the metadata flags from the connection and the
// ownership of the translator collection.
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "Interfaces/KELDOR/impl/resultset/ResultSetOwnerTesting.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace KELDOR;
using namespace KELDOR::Conversion;
using namespace Communication::Protocol;

int destroyed = 0;

class CountedTranslator : public keldor::test::BaseOnlyTranslator {
public:
    using BaseOnlyTranslator::BaseOnlyTranslator;
    ~CountedTranslator() override { ++destroyed; }
};

class FetchInfoTest : public ::testing::Test {
protected:
    // A collection of translators of the given type codes, allocated as the
    // statement allocates it.
    TranslatorCollection* collection(const std::vector<int>& types) {
        auto* c = new (bed.allocator.allocate(sizeof(TranslatorCollection))) TranslatorCollection(bed.allocator);
        unsigned index = 1;
        for (int type : types) {
            void* at = bed.allocator.allocate(sizeof(CountedTranslator));
            c->add(new (at) CountedTranslator(index++, keldor::test::columnDescription(static_cast<unsigned char>(type)),
                                              bed.statement));
        }
        return c;
    }
    void destroy(TranslatorCollection* c) {
        c->~TranslatorCollection();
        bed.allocator.deallocate(c);
    }

    keldor::test::TranslatorTestBed bed;
    keldor::test::TestResultSetOwner statement{bed.connection};
};

TEST_F(FetchInfoTest, TranslatorsByColumnNumberFromOne) {
    TranslatorCollection* c = collection({TypeCode_INT, TypeCode_VARCHAR1, TypeCode_DOUBLE});
    FetchInfo info(statement, ResultSetID(1), c, true);
    EXPECT_EQ(3u, info.getColumnCount());
    EXPECT_EQ(nullptr, info.getColumnTranslator(0));
    EXPECT_EQ((*c)[0], info.getColumnTranslator(1));
    EXPECT_EQ((*c)[2], info.getColumnTranslator(3));
    EXPECT_EQ(nullptr, info.getColumnTranslator(4));
    EXPECT_EQ(nullptr, info.getColumnTranslator(static_cast<std::size_t>(-1)));
    EXPECT_EQ(c->translators().data(), info.getColumnTranslators());
    ASSERT_EQ(3, info.getDataTypesEnd() - info.getDataTypesBegin());
    EXPECT_EQ(TypeCode_VARCHAR1, info.getDataTypesBegin()[1]);
    EXPECT_EQ(nullptr, info.getCodePage());
    destroy(c);
}

TEST_F(FetchInfoTest, LOBColumnsByTypeCode) {
    struct Case {
        std::vector<int> types;
        bool lob;
    };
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
        TranslatorCollection* c = collection(k.types);
        FetchInfo info(statement, ResultSetID(1), c, true);
        EXPECT_EQ(k.lob, info.hasLOBColumn()) << k.types.back();
        destroy(c);
    }
    TranslatorCollection* none = collection({});
    FetchInfo empty(statement, ResultSetID(1), none, true);
    EXPECT_FALSE(empty.hasLOBColumn());
    EXPECT_EQ(0u, empty.getColumnCount());
    destroy(none);
}

TEST_F(FetchInfoTest, EstimatedFetchSize) {
    struct Case {
        std::size_t rowsize;
        std::size_t packetsize;
        FetchSizeType rows;
    };
    const Case cases[] = {
        {20, 1048576, 32767}, {100000, 1048576, 10}, {2000000, 1048576, 1}, {0, 1048576, 1},
        {32, 32767 * 32, 32767}, {32, 32768 * 32, 32767}, {32, 32766 * 32 + 31, 32766}, {1, 0, 1},
    };
    TranslatorCollection* c = collection({TypeCode_INT});
    FetchInfo info(statement, ResultSetID(1), c, true);
    for (const Case& k : cases) {
        c->setRowSize(k.rowsize);
        EXPECT_EQ(k.rows, info.getEstimatedFetchSize(k.packetsize)) << k.rowsize << " / " << k.packetsize;
    }
    destroy(c);
}

TEST_F(FetchInfoTest, MetadataFlagsComeFromTheConnection) {
    TranslatorCollection* c = collection({TypeCode_INT});
    for (int bits = 0; bits < 8; ++bits) {
        KELDOR::ConnectionTesting::setDecfloatScale(bed.connection, (bits & 1) != 0);
        KELDOR::ConnectionTesting::setMapDataTypes(bed.connection, (bits & 2) != 0);
        KELDOR::ConnectionTesting::setCachedViewTs(bed.connection, (bits & 4) != 0);
        FetchInfo info(statement, ResultSetID(1), c, true);
        EXPECT_EQ((bits & 1) != 0, info.decfloatscale());
        EXPECT_EQ((bits & 2) != 0, info.mapdatatypes());
        EXPECT_EQ((bits & 4) != 0, info.hasmetacolumns());
    }
    destroy(c);
}

TEST_F(FetchInfoTest, OwnsTheCollectionUnlessShared) {
    destroyed = 0;
    TranslatorCollection* shared = collection({TypeCode_INT, TypeCode_DOUBLE});
    { FetchInfo info(statement, ResultSetID(1), shared, true); }
    EXPECT_EQ(0, destroyed);
    destroy(shared);
    EXPECT_EQ(2, destroyed);
    destroyed = 0;
    { FetchInfo info(statement, ResultSetID(1), collection({TypeCode_INT, TypeCode_DOUBLE, TypeCode_BLOB}), false); }
    EXPECT_EQ(3, destroyed) << "the owned collection and its translators are gone";
}

TEST_F(FetchInfoTest, KeepsTheResultSetId) {
    TranslatorCollection* c = collection({TypeCode_INT});
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    FetchInfo info(statement, ResultSetID(bytes, 3), c, true);
    EXPECT_TRUE(info.getResultSetID() == ResultSetID(bytes, 3));
    EXPECT_EQ(&statement, &info.getStatement());
    destroy(c);
}

}  // namespace
