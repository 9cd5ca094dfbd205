// The translator collection: row size and type codes, ownership, and the
// undo of an append whose type code cannot be stored.
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"

#include <gtest/gtest.h>

#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "ubx/base/new.hpp"

namespace {

using namespace KELDOR;
using namespace KELDOR::Conversion;
using namespace Communication::Protocol;
using keldor::test::TranslatorTestBed;

int destroyed = 0;

class CountedTranslator : public keldor::test::BaseOnlyTranslator {
public:
    using BaseOnlyTranslator::BaseOnlyTranslator;
    ~CountedTranslator() override { ++destroyed; }
};

Translator* make(TranslatorTestBed& bed, unsigned index, unsigned char type, short length) {
    void* at = bed.allocator.allocate(sizeof(CountedTranslator));
    return new (at) CountedTranslator(index, keldor::test::columnDescription(type, length), bed.statement);
}

TEST(TranslatorCollection, RowSizeTypeCodesAndOwnership) {
    TranslatorTestBed bed;
    destroyed = 0;
    {
        TranslatorCollection owner(bed.allocator);
        owner.add(make(bed, 1, TypeCode_INT, 10));
        owner.add(make(bed, 2, TypeCode_VARCHAR1, 300));
        owner.add(make(bed, 3, TypeCode_BLOB, 5000));
        EXPECT_EQ(owner.rowSize(), 5u + 305u + 1056u);
        EXPECT_EQ(owner.dataTypes().size(), 3u);
        EXPECT_EQ(owner.dataTypes()[0], TypeCode_INT);
        EXPECT_EQ(owner.dataTypes()[1], TypeCode_VARCHAR1);
        EXPECT_EQ(owner.dataTypes()[2], TypeCode_BLOB);
        {
            TranslatorCollection reference(bed.allocator);
            reference.setReference(true);
            reference.add(owner[0]);
        }
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 3);
}

TEST(TranslatorCollection, AFailedTypeCodeAppendIsUndone) {
    TranslatorTestBed bed;
    TranslatorCollection c(bed.allocator);
    Translator* first = make(bed, 1, TypeCode_INT, 10);
    c.add(first);
    Translator* second = make(bed, 2, TypeCode_BIGINT, 19);
    // Growing to two elements: the translator array grows first, then the
    // type code array fails.
    bed.allocator.failAt(2);
    EXPECT_THROW(c.add(second), ubxc::bad_alloc);
    bed.allocator.failAt(0);
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c.dataTypes().size(), 1u);
    EXPECT_EQ(c.rowSize(), 5u);
    second->~Translator();
    bed.allocator.deallocate(second);
}

} // namespace
