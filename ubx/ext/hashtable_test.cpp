/*
 * Checks the prime bucket sizing, the integer and pointer hashes, and hash_map as a whole, from
 * single chains to long random runs. The chain tests first search for int keys that share a
 * bucket, since the hash decides where a key lands. Several tests run the map in an inner block on
 * a FailingAllocator, so that the map is destroyed before the allocator's live blocks are counted.
 */
#include "ubx/ext/hashtable.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <type_traits>
#include <unordered_map>

#include "ubx/ext/container_testing.hpp"

namespace {

using ubxc::test::FailingAllocator;

// The locale catalogs name the bucket policy explicitly.
static_assert(std::is_same_v<ubxc::hash_map<int, int>,
                             ubxc::hash_map<int, int, ubxc::hash<int>, ubxc::equal_to<int>, ubxc::hash_vectorbuckets>>);

// The cases sit on the edges: 53 is its own next size but has no smaller prime, so both columns
// give 53, while 54 moves up to 97 and down to 53. Above 4294967291 both functions stay at that
// prime.
TEST(HashTable, PrimeSizing) {
    struct Case {
        std::uint64_t n, next, lower;
    };
    for (const Case& c : {Case{0, 53, 53}, Case{53, 53, 53}, Case{54, 97, 53}, Case{98, 193, 97},
                          Case{4294967291ULL, 4294967291ULL, 3221225473ULL},
                          Case{4294967292ULL, 4294967291ULL, 4294967291ULL},
                          Case{~0ULL, 4294967291ULL, 4294967291ULL}}) {
        EXPECT_EQ(ubxc::next_hash_size(c.n), c.next) << c.n;
        EXPECT_EQ(ubxc::lower_hash_size(c.n), c.lower) << c.n;
    }
}

// For key 0 the expected value is 1707339095 - 82918968 = 1624420127, which is positive and so
// needs no correction. An int of -1 must hash like a pointer with all bits set, so the sign has to
// be extended to pointer width.
TEST(HashTable, IntegerAndPointerHashes) {
    EXPECT_EQ(ubxc::hash<int>()(0), ubxc::hash<void*>()(nullptr));
    EXPECT_EQ(ubxc::hash<int>()(-1), ubxc::hash<void*>()(reinterpret_cast<void*>(~std::uintptr_t{0})));
    // k = 0xdeadbeef: q = 29238, r = 101585.
    EXPECT_EQ(ubxc::hash<int>()(0), 16807ULL * 101585 - 2836ULL * 29238);
    // Values computed with Python's integers: a result that is negative when
    // read as signed is increased by one.
    EXPECT_EQ(ubxc::hash<void*>()(reinterpret_cast<void*>(0x7fffffffffff0001ULL)), 18242025682771355888ULL);
    EXPECT_EQ(ubxc::hash<int>()(-1), 18037307290227003138ULL);
}

TEST(HashTable, GrowsThroughThePrimesAndFindsEverything) {
    FailingAllocator alloc;
    ubxc::hash_map<int, int> m(alloc);
    EXPECT_EQ(m.table().bucket_count(), 0u);
    // There are no buckets yet, so find and erase must return before taking a hash modulo the
    // bucket count, which would divide by zero.
    EXPECT_EQ(m.find(1), m.end());
    EXPECT_EQ(m.erase(1), 0u);
    m.insert(0, 0);
    EXPECT_EQ(m.table().bucket_count(), 53u);
    // These 52 keys and key 0 make 53 elements in 53 buckets. That is a load factor of exactly 1,
    // which does not trigger growth.
    for (int k = 1; k < 53; ++k) m.insert(k, k);
    EXPECT_EQ(m.table().bucket_count(), 53u);
    // A present key at full load still grows the table first.
    auto [it, inserted] = m.insert(7, -1);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(it->second, 7);
    EXPECT_EQ(m.table().bucket_count(), 97u);
    // Growth relinked each node by its stored hash modulo 97, so a lookup fails here if a node
    // went to the wrong chain.
    for (int k = 0; k < 53; ++k) EXPECT_EQ(m.find(k)->second, k);
}

TEST(HashTable, CollidingKeysAreChainedNewestFirst) {
    FailingAllocator alloc;
    ubxc::hash_map<int, int> m(alloc);
    m.insert(0, 0);  // 53 buckets
    // The bucket stays valid for the whole test, because three elements never outgrow 53 buckets.
    const std::uint64_t bucket = ubxc::hash<int>()(1) % 53;
    int other = 2;
    while (ubxc::hash<int>()(other) % 53 != bucket) ++other;
    m.insert(1, 1);
    m.insert(other, 2);
    auto it = m.find(other);
    EXPECT_EQ(it.node_->next_, m.find(1).node_);
    // Key 1 is behind the head, so this takes the unlinking loop of erase; erasing the other key
    // next takes the separate head case.
    EXPECT_EQ(m.erase(1), 1u);
    EXPECT_EQ(m.find(other)->second, 2);
    EXPECT_EQ(m.erase(other), 1u);
    EXPECT_EQ(m.erase(0), 1u);
    EXPECT_EQ(m.size(), 0u);
    // Erasing elements never shrinks the bucket array.
    EXPECT_EQ(m.table().bucket_count(), 53u);
}

// erase(key) with the key of a stored element (erase(it->first)): every
// comparison with the key comes before that element is destroyed, wherever
// it sits in its chain.
TEST(HashTable, EraseByTheKeyOfAStoredElement) {
    FailingAllocator alloc;
    {
        ubxc::hash_map<int, int> m(alloc);
        m.insert(0, 0);  // 53 buckets
        const std::uint64_t bucket = ubxc::hash<int>()(1) % 53;
        int second = 2;
        while (ubxc::hash<int>()(second) % 53 != bucket) ++second;
        int third = second + 1;
        while (ubxc::hash<int>()(third) % 53 != bucket) ++third;
        m.insert(1, 1);
        m.insert(second, 2);
        m.insert(third, 3);  // chain: third, second, 1
        // The argument refers to the key inside the node being erased, so erase unlinks that node
        // but holds it back until the head has been compared too.
        EXPECT_EQ(m.erase(m.find(second)->first), 1u);  // inside the chain
        EXPECT_EQ(m.erase(m.find(1)->first), 1u);       // at its end
        EXPECT_EQ(m.erase(m.find(third)->first), 1u);   // its head
        EXPECT_EQ(m.size(), 1u);
        EXPECT_EQ(m.find(0)->second, 0);
    }
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(HashTable, RandomOperationsMatchStdUnorderedMap) {
    FailingAllocator alloc;
    {
        ubxc::hash_map<int, int> mine(alloc);
        std::unordered_map<int, int> theirs;
        std::mt19937 rng(99);
        for (int step = 0; step < 20000; ++step) {
            // Keys run from -2500 to 2499, few enough that inserts often meet present keys and
            // erases often hit.
            const int k = int(rng() % 5000) - 2500;
            switch (rng() % 4) {
                case 0:
                case 1:
                    EXPECT_EQ(mine.insert(k, step).second, theirs.insert({k, step}).second);
                    break;
                case 2:
                    EXPECT_EQ(mine.erase(k), theirs.erase(k));
                    break;
                case 3: {
                    auto it = mine.find(k);
                    auto jt = theirs.find(k);
                    ASSERT_EQ(it == mine.end(), jt == theirs.end());
                    if (jt != theirs.end()) {
                        EXPECT_EQ(it->second, jt->second);
                        // Erasing by iterator finds the node again through its stored hash, a
                        // different path from the erase by key above.
                        mine.erase(it);
                        theirs.erase(jt);
                    }
                    break;
                }
            }
            ASSERT_EQ(mine.size(), theirs.size());
        }
        // at() throws for a key the reference map lacks, and the count exposes nodes that
        // iteration skipped.
        std::size_t visited = 0;
        for (const auto& [k, v] : mine) {
            ++visited;
            EXPECT_EQ(theirs.at(k), v);
        }
        EXPECT_EQ(visited, theirs.size());
        ubxc::hash_map<int, int> copy(mine);
        EXPECT_EQ(copy.size(), mine.size());
    }
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    EXPECT_EQ(alloc.foreignFrees(), 0u);
}

TEST(HashTable, FailedGrowthOrNodeLeavesTheTableUnchanged) {
    FailingAllocator alloc;
    {
        ubxc::hash_map<int, int> m(alloc);
        for (int k = 0; k < 53; ++k) m.insert(k, k);
        // rehash allocates the new array before it moves a node, so a failure here leaves the old
        // chains intact.
        alloc.failAt(1);  // the 97-bucket array
        EXPECT_ANY_THROW(m.insert(100, 100));
        EXPECT_EQ(m.table().bucket_count(), 53u);
        EXPECT_EQ(m.size(), 53u);
        // The bucket array may stay larger after this failure, so only the elements are checked.
        // The node is linked and counted only once its value has been built.
        alloc.failAt(2);  // the node after a successful growth
        EXPECT_ANY_THROW(m.insert(100, 100));
        EXPECT_EQ(m.size(), 53u);
        EXPECT_EQ(m.find(100), m.end());
        alloc.failAt(0);
    }
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

}  // namespace
