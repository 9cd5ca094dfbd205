// Ownership handles and tagged construction: counts, destruction, storage
// returned to the allocator recorded at creation, and all-or-nothing
// creation under allocation failures.
#include "ubx/ext/handle.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/FaultAllocator.hpp"
#include "ubx/base/new.hpp"

namespace {

using keldor::test::FaultAllocator;

// The destructor counts into memory owned by the test, so the tally outlives the object. A
// constructor that throws never reaches the destructor, which is why failed constructions leave
// the count unchanged.
struct Tracked {
    explicit Tracked(int* counter, bool fail = false) : counter_(counter) {
        if (fail) throw std::runtime_error("constructor failed");
    }
    ~Tracked() { ++*counter_; }
    int* counter_;
    long payload[4] = {};
};

// The virtual destructors make both bases polymorphic, which lets impl::object_start find the
// start of the whole object with dynamic_cast to void pointer.
struct Base {
    virtual ~Base() = default;
    long base_data = 1;
};
struct Other {
    virtual ~Other() = default;
    long other_data = 2;
};
// Other does not start the object.
struct Derived : Base, Other {
    explicit Derived(int* c) : counter(c) {}
    ~Derived() override { ++*counter; }
    int* counter;
};

TEST(SmartPtr, CopiesShareOneBlockWithCountAndAllocatorInFront) {
    FaultAllocator a;
    int destroyed = 0;
    {
        ubxc::smart_ptr<Tracked> p;
        // The handle converts itself to a smartptr_mem_ref, so the new expression enters the
        // object address into p and its result need not be assigned.
        new (p, a) Tracked(&destroyed);
        ASSERT_TRUE(p);
        EXPECT_EQ(p.use_count(), 1u);
        // The count lies at offset 0 of the block, the allocator at 8 and the object at 16, so
        // stepping back 16 bytes from the object gives the address the allocator handed out.
        auto* header = reinterpret_cast<char*>(p.get()) - 16;
        EXPECT_EQ(*reinterpret_cast<ubxc::allocator**>(header + 8), &a);
        EXPECT_EQ(a.getBlockSize(header), sizeof(Tracked) + 16);
        {
            ubxc::smart_ptr<Tracked> q(p);
            EXPECT_EQ(p.use_count(), 2u);
            q = p; // the same object: no count change
            q = q;
            EXPECT_EQ(p.use_count(), 2u);
        }
        EXPECT_EQ(p.use_count(), 1u);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(a.foreignFrees(), 0u);
}

TEST(SmartPtr, AssignmentReleasesTheOldObjectToItsOwnAllocator) {
    FaultAllocator a, b;
    int destroyed = 0;
    ubxc::smart_ptr<Tracked> p, q;
    new (p, a) Tracked(&destroyed);
    new (q, b) Tracked(&destroyed);
    // The count of q's object goes from 1 to 2 before the old object is released. The old block is
    // returned to a because release_ reads the allocator from the block itself, not from the
    // handle.
    p = q;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(q.use_count(), 2u);
    p.reset();
    q.reset();
    EXPECT_EQ(b.liveBlocks(), 0u);
    EXPECT_EQ(a.foreignFrees() + b.foreignFrees(), 0u);
}

TEST(SmartPtr, TaggedCreationReleasesTheHeldObjectFirst) {
    FaultAllocator a;
    int destroyed = 0;
    ubxc::smart_ptr<Tracked> p;
    new (p, a) Tracked(&destroyed);
    a.failAt(1);
    // The held object is released before storage is requested, so a failed allocation does not
    // bring it back: the destructor has run once and p is empty.
    EXPECT_THROW(new (p, a) Tracked(&destroyed), ubxc::bad_alloc);
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(p);
    EXPECT_EQ(a.liveBlocks(), 0u);
}

TEST(SmartPtr, ThrowingConstructorLeavesTheHandleEmptyAndReturnsTheWholeBlock) {
    FaultAllocator a;
    int destroyed = 0;
    ubxc::smart_ptr<Tracked> p;
    // The matching operator delete runs when the constructor throws. No foreign free means that
    // the start of the block was returned and not the object address 16 bytes further on.
    EXPECT_THROW(new (p, a) Tracked(&destroyed, true), std::runtime_error);
    EXPECT_FALSE(p);
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(a.foreignFrees(), 0u);
    Tracked* created = new (std::nothrow, p, a) Tracked(&destroyed);
    EXPECT_EQ(created, p.get());
    a.failAt(1);
    // A nothrow allocation that yields null makes the new expression skip the constructor. The
    // object created just before is gone as well, since the handle is emptied first.
    EXPECT_EQ(new (std::nothrow, p, a) Tracked(&destroyed), nullptr);
    EXPECT_FALSE(p);
    EXPECT_EQ(a.liveBlocks(), 0u);
}

TEST(AutoPtr, ResetAssignAndDestroyFreeTheWholeObject) {
    FaultAllocator a, b;
    int destroyed = 0;
    {
        // Held through a base that does not start the object.
        ubxc::auto_ptr<Other> p;
        // Converting to Other moves the pointer past the Base part. A tagged creation would enter
        // the unadjusted storage address, so the object is built with plain placement new and
        // handed over through reset.
        Other* held = ::new (a.allocate(sizeof(Derived))) Derived(&destroyed);
        p.reset(held, a);
        EXPECT_NE(static_cast<void*>(held), dynamic_cast<void*>(held));
        p.reset(held, a); // the same object: nothing happens
        EXPECT_EQ(destroyed, 0);
        // The old object is destroyed with the allocator recorded for it, a, and only then is b
        // recorded, even though no object comes with it.
        p.reset(nullptr, b);
        EXPECT_EQ(destroyed, 1);
        EXPECT_FALSE(p);
        EXPECT_EQ(p.get_allocator(), &b);
        EXPECT_EQ(a.liveBlocks(), 0u);
        EXPECT_EQ(a.foreignFrees(), 0u);

        ubxc::auto_ptr<Derived> d;
        new (d, b, sizeof(Derived)) Derived(&destroyed);
        // The converting move adjusts the Derived pointer to its Other part, takes over allocator
        // b and detaches d. Ownership then passes through p and q to r without a destructor call,
        // so the count stays at 1 until r leaves the scope.
        p = ubxc::auto_ptr<Other>(std::move(d));
        ubxc::auto_ptr<Other> q(std::move(p));
        EXPECT_FALSE(p);
        ubxc::auto_ptr<Other> r;
        r = std::move(q);
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(b.liveBlocks(), 0u);
    EXPECT_EQ(b.foreignFrees(), 0u);
}

TEST(AutoPtr, ThrowingConstructorKeepsTheAllocatorOfTheFailedAttempt) {
    FaultAllocator a, b;
    int destroyed = 0;
    ubxc::auto_ptr<Tracked> p;
    new (p, a, sizeof(Tracked)) Tracked(&destroyed);
    // The first object goes back to a, then storage is taken from b and its constructor throws.
    // The handle ends up empty but still names b.
    EXPECT_THROW(new (p, b, sizeof(Tracked)) Tracked(&destroyed, true), std::runtime_error);
    EXPECT_EQ(destroyed, 1); // the held object went first
    EXPECT_FALSE(p);
    EXPECT_EQ(p.get_allocator(), &b);
    EXPECT_EQ(a.liveBlocks() + b.liveBlocks(), 0u);
    // The nothrow form returns its storage too.
    EXPECT_THROW(new (std::nothrow, p, b, sizeof(Tracked)) Tracked(&destroyed, true), std::runtime_error);
    EXPECT_EQ(b.liveBlocks(), 0u);
}

class Counting : public ubxc::allocated_refcounted {
public:
    // The base is complete when the body throws, so its destructor runs before the matching
    // operator delete returns the storage.
    Counting(ubxc::allocator& a, bool fail = false) : ubxc::allocated_refcounted(a) {
        if (fail) throw std::runtime_error("no");
    }
};

TEST(SmartptrHandle, ResetAddsAndReleasesReferences) {
    FaultAllocator a;
    ubxc::smartptr_handle<Counting> h;
    new (h, a, sizeof(Counting)) Counting(a);
    Counting* first = h.get();
    EXPECT_EQ(first->getRefCount(), 1u);
    // Resetting to the pointer already held must leave the count at 1; dropping the reference
    // before adding one would destroy the object.
    h.reset_(first);
    EXPECT_EQ(first->getRefCount(), 1u);
    ubxc::smartptr_handle<Counting> copy(h);
    EXPECT_EQ(first->getRefCount(), 2u);
    ubxc::smartptr_handle<Counting> other;
    new (other, a, sizeof(Counting)) Counting(a);
    Counting* second = other.get();
    // h moves from first to second: first drops from 2 to 1 and is kept by copy, while second
    // rises from 1 to 2.
    h.reset_(second);
    EXPECT_EQ(first->getRefCount(), 1u);
    EXPECT_EQ(second->getRefCount(), 2u);
    // copy holds the last reference to first, so this frees it and leaves second as the one live
    // block.
    copy.reset_(nullptr);
    EXPECT_EQ(a.liveBlocks(), 1u);
    other = ubxc::smartptr_handle<Counting>();
    h.reset_(nullptr);
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_THROW(new (h, a, sizeof(Counting)) Counting(a, true), std::runtime_error);
    EXPECT_FALSE(h);
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(a.references(), 1u);
}

TEST(Destroy, FreesTheStartOfTheWholeObjectAndClearsThePointer) {
    FaultAllocator a;
    int destroyed = 0;
    Other* p = ::new (a.allocate(sizeof(Derived))) Derived(&destroyed);
    // destroy works out the start of the object before running the destructor, because
    // dynamic_cast needs a living object. It takes the pointer by reference and can therefore
    // clear it.
    ubxc::destroy(p, a);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(a.foreignFrees(), 0u);
    // The pointer is null by now, so the call returns at once and nothing is freed twice.
    ubxc::destroy(p, a);
    char* c = static_cast<char*>(a.allocate(3));
    ubxc::destroy(c, a);
    EXPECT_EQ(a.liveBlocks(), 0u);
}

TEST(AllocateRawChunk, RefusesCountsWhoseByteSizeOverflowsBeforeAllocating) {
    FaultAllocator a;
    {
        ubxc::allocate_raw_chunk<char> none(0, a);
        EXPECT_EQ(none.p_, nullptr);
        EXPECT_EQ(a.allocations(), 0u);
    }
    // The limit is (SIZE_MAX - 8) / sizeof(T), and each pair holds the last accepted and the first
    // refused count. For 64-byte elements, 288230376151711744 * 64 is exactly 2^64 and would wrap
    // to a request for 0 bytes.
    struct Case {
        size_t count;
        size_t size;
        bool refused;
    } cases[] = {
        {18446744073709551607ull, 1, false}, {18446744073709551608ull, 1, true},
        {2305843009213693950ull, 8, false},  {2305843009213693951ull, 8, true},
        {288230376151711743ull, 64, false},  {288230376151711744ull, 64, true},
    };
    for (const Case& c : cases) {
        uint64_t before = a.allocations();
        try {
            // The element size is a template argument, so the run-time size has to be mapped to a
            // type here.
            switch (c.size) {
                case 1: ubxc::allocate_raw_chunk<char>(c.count, a); break;
                case 8: ubxc::allocate_raw_chunk<double>(c.count, a); break;
                default: ubxc::allocate_raw_chunk<char[64]>(c.count, a); break;
            }
            FAIL() << "no memory for such a chunk";
        } catch (const ubxc::bad_alloc& e) {
            // Both outcomes end in bad_alloc. An accepted count reaches the allocator and fails
            // there, adding one attempt; a refused count adds none, and its exception carries the
            // item count.
            EXPECT_EQ(a.allocations() - before, c.refused ? 0u : 1u) << c.count;
            EXPECT_STREQ(e.get_msgarg_by_name("items: "), c.refused ? std::to_string(c.count).c_str() : "")
                << c.count;
        }
    }
    ubxc::allocate_raw_chunk<long> five(5, a);
    EXPECT_EQ(a.getBlockSize(five.p_), 5 * sizeof(long));
    // The chunk has no destructor that frees p_, so the test returns the storage itself.
    a.deallocate(five.p_);
}

// An object that builds several owned parts; every allocation point of its
// construction and of its copy may fail and must leave nothing behind.
struct Graph {
    // The three handles start empty and are filled in turn. If a later allocation throws, the
    // handles already filled are destroyed as members and release their parts.
    Graph(ubxc::allocator& a, int* counter) {
        new (first, a) Tracked(counter);
        new (second, a, sizeof(Tracked)) Tracked(counter);
        new (third, a) Tracked(counter);
    }
    // The first part is shared by raising its count and needs no allocation. Only second and third
    // take new blocks, which with the block of the copy itself makes three.
    Graph(const Graph& o, ubxc::allocator& a) : first(o.first) {
        new (second, a, sizeof(Tracked)) Tracked(o.second->counter_);
        new (third, a) Tracked(o.third->counter_);
    }
    ubxc::smart_ptr<Tracked> first;
    ubxc::auto_ptr<Tracked> second;
    ubxc::smart_ptr<Tracked> third;
};

TEST(TaggedConstruction, EveryAllocationFailureIsAllOrNothing) {
    FaultAllocator a;
    int destroyed = 0;
    ubxc::smart_ptr<Graph> held;
    size_t points = keldor::test::sweepMalfunctionCounter(a, [&] {
        ubxc::smart_ptr<Graph> g;
        try {
            // The address of the Graph is in g while its constructor is still running, so a
            // failure inside must empty g again before the exception gets here.
            new (g, a) Graph(a, &destroyed);
        } catch (const ubxc::bad_alloc&) {
            EXPECT_FALSE(g) << "a half-built object is visible";
            // The exception is passed on so that the sweep sees the failure as well.
            throw;
        }
        ASSERT_TRUE(g);
        ubxc::smart_ptr<Graph> copy;
        try {
            new (copy, a) Graph(*g, a);
        } catch (const ubxc::bad_alloc&) {
            EXPECT_FALSE(copy) << "a half-built copy is visible";
            throw;
        }
        EXPECT_EQ(copy->first.get(), g->first.get());
    });
    EXPECT_EQ(points, 7u); // 4 blocks for the graph, 3 for its copy
    // g and copy are local to the swept function, so even the run without a failure releases all
    // its blocks, including the part that both graphs share.
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(a.foreignFrees(), 0u);
}

TEST(AutoObject, BuildsInPlaceAndRunsTheDestructor) {
    int destroyed = 0;
    {
        ubxc::auto_object<Base> o;
        EXPECT_FALSE(o);
        o.construct<Derived>(&destroyed);
        EXPECT_TRUE(o);
        // construct destroys the held object before building in the same 64 bytes, so the count is
        // 1 here. The Derived destructor is reached through a Base pointer because it is virtual.
        o.construct<Derived>(&destroyed);
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 2);
}

} // namespace
