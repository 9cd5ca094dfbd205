// Allocator interface: default resizing, the malfunction counter, the
// non-virtual allocation forms and the self-releasing object bases.
#include "ubx/impl/memory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/FaultAllocator.hpp"
#include "ubx/base/new.hpp"
#include "ubx/ext/handle.hpp"

namespace {

using keldor::test::FaultAllocator;

// Records what the allocation forms hand to the implementation.
class RecordingAllocator : public FaultAllocator {
public:
    // The arguments are noted before the base class runs, so a test can read them even after a
    // request that the base makes fail.
    void* allocateNoThrowImpl(size_t size, const void* caller) override {
        lastSize = size;
        // Zero marks a request that came through the plain form, so an alignment left by an
        // earlier aligned request cannot be mistaken for this one's.
        lastAlignment = 0;
        lastCaller = caller;
        return FaultAllocator::allocateNoThrowImpl(size, caller);
    }
    // lastCaller is left alone here, so after an aligned request it still holds the caller of the
    // last plain one.
    void* allocateAlignedNoThrowImpl(size_t size, size_t alignment, const void* caller) override {
        lastSize = size;
        lastAlignment = alignment;
        return FaultAllocator::allocateAlignedNoThrowImpl(size, alignment, caller);
    }
    size_t lastSize = 0;
    size_t lastAlignment = 0;
    const void* lastCaller = nullptr;
};

// An allocator that cannot tell block sizes (the interface default).
class SizelessAllocator : public FaultAllocator {
public:
    // Default resizing learns the old size from this call; with 0 it cannot tell how many bytes to
    // copy.
    size_t getBlockSize(void*) const override { return 0; }
};

// The raise from 0 to 1 byte happens before the implementation is called, while the exception must
// still carry the size the caller asked for.
TEST(Allocator, ZeroSizeIsServedAsOneByteButReportedAsZero) {
    RecordingAllocator a;
    void* p = a.allocate(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a.lastSize, 1u);
    a.deallocate(p);

    // The count starts at this call, so the successful allocation above does not use it up and the
    // next request fails.
    a.failAt(1);
    try {
        a.allocate(0);
        FAIL() << "allocation did not fail";
    } catch (const ubxc::bad_alloc& e) {
        EXPECT_STREQ(e.get_msgarg_by_name("size"), "0");
        EXPECT_EQ(e.error_no(), 1000002);
    }
    EXPECT_EQ(a.liveBlocks(), 0u);
}

TEST(Allocator, AlignedRequestAsksForAtLeastTheAlignment) {
    // The size asked for is the larger of size and alignment, not size rounded up to a multiple: 3
    // at 64 asks for 64, but 100 at 16 stays 100 and does not become 112. Size 0 at 8 asks for 8.
    struct Case {
        size_t size, alignment, asked;
    } cases[] = {{3, 64, 64}, {100, 16, 100}, {64, 64, 64}, {0, 8, 8}};
    for (const Case& c : cases) {
        RecordingAllocator a;
        void* p = a.allocateAligned(c.size, c.alignment);
        EXPECT_EQ(a.lastSize, c.asked) << c.size << "/" << c.alignment;
        EXPECT_EQ(a.lastAlignment, c.alignment);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
        a.deallocate(p);
    }
}

// The implementation is asked for 64 bytes here, yet the exception has to name the 3 that the
// caller passed.
TEST(Allocator, FailedAlignedRequestCarriesSizeAndAlignment) {
    FaultAllocator a;
    a.failAt(1);
    try {
        a.allocateAligned(3, 64);
        FAIL();
    } catch (const ubxc::bad_alloc& e) {
        EXPECT_STREQ(e.get_msgarg_by_name("size"), "3");
        EXPECT_STREQ(e.get_msgarg_by_name("alignment"), "64");
    }
}

TEST(Allocator, NoThrowFormsReturnNull) {
    FaultAllocator a;
    a.failFrom(1);
    EXPECT_EQ(a.allocateNoThrow(10), nullptr);
    EXPECT_EQ(a.allocateAlignedNoThrow(10, 16), nullptr);
    // Successful calls need not reset errno, so an ENOMEM left from earlier would satisfy the
    // check below without this line.
    errno = 0;
    EXPECT_EQ(a.allocateViaReservationsNoThrow(10, nullptr), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_THROW(a.allocateViaReservations(10, nullptr), ubxc::bad_alloc);
    a.failAt(0);
}

// Default resizing through getBlockSize: shrink in place unless more than
// half of a size above 16 would be lost; never grow in place.
TEST(Allocator, ReallocKeepsOrMovesByTheHalvingRule) {
    // A block stays in place while the new size is above half the old one, rounded down: 64 to 33
    // stays and 64 to 32, exactly half, moves; 17 to 9 stays and 17 to 8 moves. A block of 16
    // stays even when cut to 1. One byte more than the old size is enough to move.
    struct Case {
        size_t old, next;
        bool same;
    } cases[] = {{64, 33, true},  {64, 64, true},  {64, 32, false}, {64, 1, false}, {64, 65, false},
                 {16, 1, true},   {16, 16, true},  {16, 17, false}, {17, 8, false}, {17, 9, true}};
    for (const Case& c : cases) {
        FaultAllocator a;
        char* p = static_cast<char*>(a.allocate(c.old));
        // Filling the whole old block lets the loop below see whether a move copied every byte
        // that had to survive.
        std::memset(p, 'x', c.old);
        char* q = static_cast<char*>(a.realloc(p, c.next));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q == p, c.same) << c.old << " -> " << c.next;
        // Only the smaller of both sizes has defined content: after growing 64 to 65, the last
        // byte is not checked.
        size_t keep = c.next < c.old ? c.next : c.old;
        for (size_t i = 0; i < keep; ++i) ASSERT_EQ(q[i], 'x');
        a.deallocate(q);
        // Only q was freed by the test, so zero live blocks also shows that a move released the
        // old block.
        EXPECT_EQ(a.liveBlocks(), 0u);
    }
}

// Null from a resize to zero means that the block is gone, not that the call failed; the caller
// must not free it again. The throwing form likewise returns null for null and zero instead of
// throwing.
TEST(Allocator, ReallocOfNullAllocatesAndToZeroFrees) {
    FaultAllocator a;
    void* p = a.realloc(nullptr, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a.liveBlocks(), 1u);
    EXPECT_EQ(a.realloc(p, 0), nullptr);
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(a.reallocThrow(nullptr, 0), nullptr);
}

// After a failed resize the caller still owns the old block and must free it. Growing 8 to 100
// cannot be done in place, so each call needs a new block and meets the failure armed just before
// it.
TEST(Allocator, FailedResizeKeepsTheOldBlock) {
    FaultAllocator a;
    char* p = static_cast<char*>(a.allocate(8));
    // Seven letters and the terminator fill the 8 bytes exactly.
    std::strcpy(p, "abcdefg");
    a.failAt(1);
    EXPECT_EQ(a.realloc(p, 100), nullptr);
    a.failAt(1);
    EXPECT_THROW(a.reallocThrow(p, 100), ubxc::bad_alloc);
    EXPECT_STREQ(p, "abcdefg");
    a.deallocate(p);
    EXPECT_EQ(a.liveBlocks(), 0u);
}

// No failure is armed here: the resize is refused because the old size is unknown, although memory
// for 10 bytes could be had.
TEST(Allocator, WithoutBlockSizesResizingFailsButKeepsTheBlock) {
    SizelessAllocator a;
    void* p = a.allocate(8);
    EXPECT_EQ(a.realloc(p, 10), nullptr);
    EXPECT_THROW(a.reallocThrow(p, 10), ubxc::bad_alloc);
    EXPECT_EQ(a.liveBlocks(), 1u);
    a.deallocate(p);
}

TEST(Allocator, MalfunctionCounter) {
    // A start of n lets n - 1 tests pass and fails from the nth on: with 3, the first two pass and
    // the third and later ones fail. Zero turns the counter off.
    struct Case {
        uint32_t start;
        std::vector<bool> fails;
    } cases[] = {
        {0, {false, false, false, false}},
        {1, {true, true, true}},
        {3, {false, false, true, true, true}},
    };
    for (const Case& c : cases) {
        FaultAllocator a;
        a.setMalfunctionStartCounter(c.start);
        for (size_t i = 0; i < c.fails.size(); ++i) {
            errno = 0;
            bool fail = a.reportAllocationAndHandleFailingModeDueToMalfunctionStartCounter();
            EXPECT_EQ(fail, c.fails[i]) << "start " << c.start << " test " << i;
            if (fail) {
                EXPECT_EQ(errno, ENOMEM);
            }
        }
    }
}

TEST(Allocator, BaseFactoriesYieldTheAllocatorItselfOrThrow) {
    FaultAllocator a;
    {
        // The default factory hands back the same allocator with one more reference, which the
        // handle gives up at the end of the block; hence 2 here and 1 after it.
        ubxc::allocator_handle sub = a.createSubAllocator("sub", ubxc::vola_component_inherit);
        EXPECT_EQ(sub.get(), &a);
        EXPECT_EQ(a.references(), 2u);
        ubxc::allocator_handle temp = a.createTempAllocator("tmp", true, false);
        EXPECT_EQ(temp.get(), &a);
    }
    EXPECT_EQ(a.references(), 1u);
    EXPECT_EQ(&a.smallSizeAllocator(), &a);
    EXPECT_EQ(a.getNonTempParentAllocator(), &a);
    EXPECT_THROW(a.createExecAllocator("x", ubxc::vola_component_inherit), ubxc::bad_alloc);
    // The qualified name bypasses virtual dispatch, so the base's own text is read whatever the
    // derived class answers.
    EXPECT_STREQ(static_cast<ubxc::allocator_base&>(a).allocator_base::getName(), "<unnamed>");
}

TEST(Allocator, HandleCopiesHoldReferencesOfTheirOwn) {
    FaultAllocator a;
    {
        ubxc::allocator_handle h = a.createSubAllocator("sub", ubxc::vola_component_inherit);
        ubxc::allocator_handle copy(h);
        EXPECT_EQ(a.references(), 3u);
        ubxc::allocator_handle other;
        other = copy;
        other = h;
        // The allocator's own reference plus h, copy and other make 4. Assigning h over copy drops
        // one reference and takes one on the same allocator, so the count does not change.
        EXPECT_EQ(a.references(), 4u);
        // A move hands over the reference without touching the count and leaves the source empty.
        ubxc::allocator_handle moved(std::move(other));
        EXPECT_FALSE(other);
        EXPECT_EQ(a.references(), 4u);
    }
    EXPECT_EQ(a.references(), 1u);
}

TEST(Allocator, CountOverflowThrowsWithItems) {
    try {
        ubxc::impl::throwBadAllocation(12345);
        FAIL();
    } catch (const ubxc::bad_alloc& e) {
        // The argument's name includes the colon and the blank.
        EXPECT_STREQ(e.get_msgarg_by_name("items: "), "12345");
    }
}

// A counted object that records its destruction.
class Counted : public ubxc::allocated_refcounted {
public:
    // The counter lives outside the object, because it is read after the object and its memory are
    // gone.
    Counted(ubxc::allocator& a, int* destroyed) : ubxc::allocated_refcounted(a), destroyed_(destroyed) {}
    ~Counted() override { ++*destroyed_; }
    char payload[24] = {};

private:
    int* destroyed_;
};

// A second base in front, so the counted part does not start the object.
struct Prefix {
    virtual ~Prefix() = default;
    long pad[3] = {};
};
// The counted part lies behind Prefix, so its address differs from that of the block; the last
// release has to free the start of the whole object.
class Offset : public Prefix, public Counted {
public:
    using Counted::Counted;
};

TEST(AllocatedRefcounted, LastReleaseDestroysFreesAndThenDropsTheAllocator) {
    FaultAllocator a;
    int destroyed = 0;
    // The block must come from the allocator given to the constructor, since the last release
    // returns it there. The object starts with a count of 1 and holds a reference to the
    // allocator, which therefore shows 2.
    auto* c = ::new (a.allocate(sizeof(Offset))) Offset(a, &destroyed);
    EXPECT_EQ(a.references(), 2u);
    c->addReference();
    c->release();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(c->getRefCount(), 1u);
    c->release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(a.foreignFrees(), 0u);
    EXPECT_EQ(a.references(), 1u);
}

// An object on the stack is never released, so its destructor alone must give back the allocator
// reference, without freeing any block.
TEST(AllocatedRefcounted, DirectDestructionDropsTheAllocatorReference) {
    FaultAllocator a;
    int destroyed = 0;
    {
        Counted local(a, &destroyed);
        EXPECT_EQ(a.references(), 2u);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(a.references(), 1u);
}

class Single : public ubxc::allocated_releasable {
public:
    Single(ubxc::allocator& a, int* destroyed) : ubxc::allocated_releasable(a), destroyed_(destroyed) {}
    ~Single() override { ++*destroyed_; }

private:
    int* destroyed_;
};

TEST(AllocatedReleasable, ReleaseFreesAndDropsTheAllocator) {
    FaultAllocator a;
    int destroyed = 0;
    auto* s = ::new (a.allocate(sizeof(Single))) Single(a, &destroyed);
    EXPECT_EQ(a.references(), 2u);
    // There is no count here: the first release already destroys the object and frees its block.
    s->release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(a.references(), 1u);
    {
        Single local(a, &destroyed);
    }
    EXPECT_EQ(a.references(), 1u);
}

// Under the Itanium C++ ABI a pointer to a virtual member function holds one
// plus the byte offset of its slot in the table of virtual operations; no
// constant expression can read that, so the slot order is checked here.
template <class MemberFunction>
ptrdiff_t slotOf(MemberFunction member) {
    struct Representation {
        uintptr_t ptr;
        ptrdiff_t adj;
    };
    // The copy below reads exactly this many bytes, so an ABI with another layout stops the build
    // instead of giving false slots.
    static_assert(sizeof(MemberFunction) == sizeof(Representation));
    Representation r;
    std::memcpy(&r, &member, sizeof r);
    if ((r.ptr & 1) == 0) return -1;  // not virtual
    // With 8-byte pointers, slot 3 is stored as 25, and (25 - 1) / 8 gives 3.
    return static_cast<ptrdiff_t>((r.ptr - 1) / sizeof(void*));
}

// Compiled callers pick a virtual operation by its slot number, so inserting or reordering one
// shifts those behind it and breaks callers not rebuilt. An operation added after the last one
// leaves the listed numbers as they are.
TEST(Allocator, VirtualOperationsKeepTheirSlotOrder) {
    using A = ubxc::allocator;
    struct Slot {
        const char* name;
        ptrdiff_t actual;
        ptrdiff_t expected;
    };
    // Slots 1 and 2 hold the destructor (complete-object and deleting forms).
    const Slot slots[] = {
        {"release", slotOf(&A::release), 0},
        {"addReference", slotOf(&A::addReference), 3},
        {"addReferences", slotOf(&A::addReferences), 4},
        {"createSubAllocator", slotOf(&A::createSubAllocator), 5},
        {"createNUMASubAllocator", slotOf(&A::createNUMASubAllocator), 6},
        {"getStatistics", slotOf(&A::getStatistics), 7},
        {"dumpStatistics", slotOf(&A::dumpStatistics), 8},
        {"getName", slotOf(&A::getName), 9},
        {"getRefCount", slotOf(&A::getRefCount), 10},
        {"createCompositeAllocator", slotOf(&A::createCompositeAllocator), 11},
        {"smallSizeAllocator", slotOf(&A::smallSizeAllocator), 12},
        {"createBlockAllocator", slotOf(&A::createBlockAllocator), 13},
        {"createExecAllocator", slotOf(&A::createExecAllocator), 14},
        {"createTempAllocator", slotOf(&A::createTempAllocator), 15},
        {"getParentAllocator", slotOf(&A::getParentAllocator), 16},
        {"getSecondParentAllocator", slotOf(&A::getSecondParentAllocator), 17},
        {"getBlockSize", slotOf(&A::getBlockSize), 18},
        {"isBlockAllocator", slotOf(&A::isBlockAllocator), 19},
        {"isCompositeAllocator", slotOf(&A::isCompositeAllocator), 20},
        {"assertEmpty", slotOf(&A::assertEmpty), 21},
        {"checkIntegrity", slotOf(&A::checkIntegrity), 22},
        {"getAlignmentSize", slotOf(&A::getAlignmentSize), 23},
        {"allocateNoThrowImpl", slotOf(&A::allocateNoThrowImpl), 24},
        {"allocateAlignedNoThrowImpl", slotOf(&A::allocateAlignedNoThrowImpl), 25},
        {"deallocateImpl", slotOf(&A::deallocateImpl), 26},
        {"addBadAllocInfo", slotOf(&A::addBadAllocInfo), 27},
        {"throwBadAlloc", slotOf(&A::throwBadAlloc), 28},
        {"reallocImpl", slotOf(&A::reallocImpl), 29},
        {"isTempAllocator", slotOf(&A::isTempAllocator), 30},
        {"mayProvokeMalfunctionsInAllocationInterface",
         slotOf(&A::mayProvokeMalfunctionsInAllocationInterface), 31},
        {"takeOwnershipOfAllocatedBlock", slotOf(&A::takeOwnershipOfAllocatedBlock), 32},
        {"allocateViaReservationsNoThrow", slotOf(&A::allocateViaReservationsNoThrow), 33},
        {"allocateAlignedViaReservationsNoThrow",
         slotOf(&A::allocateAlignedViaReservationsNoThrow), 34},
        {"notifyOOM", slotOf(&A::notifyOOM), 35},
    };
    // An operation that is no longer virtual yields -1 and fails here too; the name tells which
    // row is off.
    for (const Slot& slot : slots) EXPECT_EQ(slot.actual, slot.expected) << slot.name;
}

} // namespace
