// The translator collection: row size and type codes, ownership, and the
// undo of an append whose type code cannot be stored.
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"

#include <gtest/gtest.h>

#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "ubx/base/new.hpp"

namespace {

using namespace keldor::test::translator_tests;
using keldor::test::adopt;

// One counter serves all tests in the file, and gtest runs them in one process by default, so a
// test that checks it must first set it to zero.
int destroyed = 0;

class CountedTranslator : public keldor::test::BaseOnlyTranslator {
public:
    using BaseOnlyTranslator::BaseOnlyTranslator;
    ~CountedTranslator() override { ++destroyed; }
};

// Takes raw storage from the bed's allocator and builds the translator in place, so that the block
// can later go back to that same allocator. The caller holds the object until a collection adopts
// it.
Translator* make(TranslatorTestBed& bed, unsigned index, unsigned char type, short length) {
    void* at = bed.allocator.allocate(sizeof(CountedTranslator));
    return new (at) CountedTranslator(index, keldor::test::columnDescription(type, length), bed.statement);
}

TEST(TranslatorCollection, RowSizeTypeCodesAndOwnership) {
    TranslatorTestBed bed;
    destroyed = 0;
    {
        TranslatorCollection owner(bed.allocator);
        adopt(owner, make(bed, 1, TypeCode_INT, 10), bed.allocator);
        adopt(owner, make(bed, 2, TypeCode_VARCHAR1, 300), bed.allocator);
        adopt(owner, make(bed, 3, TypeCode_BLOB, 5000), bed.allocator);
        // The row size is the sum over the columns: 5 for INT, 305 for VARCHAR1 of length 300 and
        // 1056 for BLOB, 1366 together. The BLOB counts with far less than its declared length of
        // 5000.
        EXPECT_EQ(owner.rowSize(), 5u + 305u + 1056u);
        EXPECT_EQ(owner.dataTypes().size(), 3u);
        EXPECT_EQ(owner.dataTypes()[0], TypeCode_INT);
        EXPECT_EQ(owner.dataTypes()[1], TypeCode_VARCHAR1);
        EXPECT_EQ(owner.dataTypes()[2], TypeCode_BLOB);
        {
            TranslatorCollection reference(bed.allocator);
            reference.setReference(true);
            // A reference collection shares the pointer without owning it. Leaving this inner
            // scope must run no destructor, or the owner would destroy the same object again.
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
    adopt(c, first, bed.allocator);
    // Built before the failure is armed, so its own allocation does not count towards the failing
    // second one.
    Translator* second = make(bed, 2, TypeCode_BIGINT, 19);
    // Growing to two elements: the translator array grows first, then the
    // type code array fails.
    bed.allocator.failAt(2);
    EXPECT_THROW(c.add(second), ubxc::bad_alloc);
    bed.allocator.failAt(0);
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c.dataTypes().size(), 1u);
    EXPECT_EQ(c.rowSize(), 5u);
    // The append threw, so ownership stayed with the test, which undoes make by hand: destructor
    // first, then the storage.
    second->~Translator();
    bed.allocator.deallocate(second);
}

// A take-over that runs out of memory leaves both collections as they
// were: the given one still owns its translators, this one keeps its own,
// and every translator is destroyed exactly once with its owner.
TEST(TranslatorCollection, AFailedTakeOverChangesNeither) {
    TranslatorTestBed bed;
    // Each round moves the failure one allocation further into takeOver, and the first round that
    // succeeds ends the loop. The test thus need not know how many allocations there are.
    for (uint64_t failing = 1;; ++failing) {
        destroyed = 0;
        bool failed = false;
        {
            TranslatorCollection given(bed.allocator);
            adopt(given, make(bed, 1, TypeCode_INT, 10), bed.allocator);
            adopt(given, make(bed, 2, TypeCode_VARCHAR1, 300), bed.allocator);
            adopt(given, make(bed, 3, TypeCode_BLOB, 5000), bed.allocator);
            TranslatorCollection target(bed.allocator);
            Translator* own = make(bed, 1, TypeCode_BIGINT, 19);
            adopt(target, own, bed.allocator);
            bed.allocator.failAt(failing);
            try {
                target.takeOver(given);
            } catch (const ubxc::bad_alloc&) {
                failed = true;
            }
            bed.allocator.failAt(0);
            if (failed) {
                EXPECT_EQ(destroyed, 0) << failing;
                EXPECT_FALSE(given.isReference()) << failing;
                EXPECT_EQ(given.size(), 3u) << failing;
                EXPECT_EQ(given.rowSize(), 5u + 305u + 1056u) << failing;
                EXPECT_FALSE(target.isReference()) << failing;
                ASSERT_EQ(target.size(), 1u) << failing;
                EXPECT_EQ(target[0], own) << failing;
                EXPECT_EQ(target.dataTypes().size(), 1u) << failing;
                EXPECT_EQ(target.rowSize(), 9u) << failing;
            } else {
                EXPECT_EQ(destroyed, 1) << failing;  // the target's own translator
                // The target is declared after the given collection and so dies first. The given
                // one must be a mere reference by now, or it would destroy translators that are
                // already gone.
                EXPECT_TRUE(given.isReference());
                EXPECT_EQ(target.size(), 3u);
                EXPECT_EQ(target.dataTypes().size(), 3u);
                EXPECT_EQ(target.rowSize(), 5u + 305u + 1056u);
            }
        }
        // In a failed round the given collection destroys three and the target one. In the
        // successful round one fell during takeOver and three fall with the target.
        EXPECT_EQ(destroyed, 4) << failing;
        EXPECT_EQ(bed.allocator.foreignFrees(), 0u);
        if (!failed) break;
    }
}

} // namespace
