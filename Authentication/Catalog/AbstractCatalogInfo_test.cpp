// The catalog slot: ownership of the installed catalog.
#include "Authentication/Catalog/AbstractCatalogInfo.hpp"

#include <gtest/gtest.h>

#include <new>

#include "tests/support/InMemoryCatalog.hpp"

namespace {

using Authentication::Catalog::AbstractCatalogInfo;

// Counts its destructions.
class CountedCatalog : public keldor_test::InMemoryCatalog {
public:
    // The counter is held by reference and written in the destructor, so it must outlive the
    // catalog.
    CountedCatalog(const keldor_test::ManualCookieClock& clock, int& destroyed)
        : InMemoryCatalog(clock), m_Destroyed(destroyed) {}
    ~CountedCatalog() override { ++m_Destroyed; }

private:
    int& m_Destroyed;
};

// The slot is process-wide, so each test empties it at its end; TearDown runs while the fixture's
// clock still exists.
class CatalogSlotTest : public ::testing::Test {
protected:
    void TearDown() override { AbstractCatalogInfo::resetCatalogInfoHandle(); }

    // Placement new into a block of the allocator, because the slot frees a catalog by calling its
    // destructor and then deallocating the block. The slot owns the result once it is installed.
    CountedCatalog* make(int& destroyed) {
        void* block = allocator.allocate(sizeof(CountedCatalog));
        return new (block) CountedCatalog(clock, destroyed);
    }

    ubxc::allocator& allocator = ubxc::allocator::internal_global_allocator();
    keldor_test::ManualCookieClock clock;
};

TEST_F(CatalogSlotTest, EmptyUntilTheHostInstallsOne) { EXPECT_EQ(AbstractCatalogInfo::getInstance(), nullptr); }

TEST_F(CatalogSlotTest, ReplacingDestroysTheFormerCatalogOnly) {
    int firstDestroyed = 0, secondDestroyed = 0;
    CountedCatalog* first = make(firstDestroyed);
    AbstractCatalogInfo::setCatalogInfoHandle(first, allocator);
    EXPECT_EQ(AbstractCatalogInfo::getInstance(), first);

    // The same handle returns early; without that check the slot would destroy the very catalog it
    // goes on pointing to.
    AbstractCatalogInfo::setCatalogInfoHandle(first, allocator);
    EXPECT_EQ(firstDestroyed, 0) << "installing the held catalog again must keep it";

    CountedCatalog* second = make(secondDestroyed);
    AbstractCatalogInfo::setCatalogInfoHandle(second, allocator);
    EXPECT_EQ(firstDestroyed, 1);
    EXPECT_EQ(secondDestroyed, 0);
    EXPECT_EQ(AbstractCatalogInfo::getInstance(), second);

    // The reset must come before the test body ends, as the counters are its locals.
    AbstractCatalogInfo::resetCatalogInfoHandle();
    EXPECT_EQ(secondDestroyed, 1);
    EXPECT_EQ(AbstractCatalogInfo::getInstance(), nullptr);

    // The slot now holds null, which destroy ignores, so the count stays at 1.
    AbstractCatalogInfo::resetCatalogInfoHandle();
    EXPECT_EQ(secondDestroyed, 1) << "resetting an empty slot destroys nothing";
}

} // namespace
