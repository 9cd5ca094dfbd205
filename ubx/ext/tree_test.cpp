/*
 * Tests the node tree beneath ubxc::set and ubxc::map by looking past their interfaces at raw
 * links, balance fields and allocator counts. Two recursive checkers start from the head node,
 * whose parent_ is the root and whose left_ and right_ are the smallest and largest nodes, and
 * return the node count for the caller to compare. They use non-fatal expectations, so a mismatch
 * does not stop the walk. One random-operation helper runs both balancing policies against
 * std::set. Each allocator is declared before the containers using it, because their destructors
 * still hand blocks back to it.
 */
#include "ubx/ext/tree.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "ubx/ext/container_testing.hpp"
#include "ubx/ext/map.hpp"

namespace {

using ubxc::tree_node_base;
using ubxc::test::AwareValue;
using ubxc::test::FailingAllocator;

constexpr int kRed = ubxc::rb_tree_balancier::RBTreeColor_RED;
constexpr int kBlack = ubxc::rb_tree_balancier::RBTreeColor_BLACK;

// Checks links, order, leftmost/rightmost and the red-black rules; returns
// the number of nodes.
template <class Tree>
std::size_t checkRedBlack(const Tree& tree) {
    const tree_node_base& head = tree.head();
    EXPECT_EQ(head.balance_, ubxc::rb_tree_balancier::RBTreeHead);
    const tree_node_base* root = head.parent_;
    // An empty tree is a null root with the head's outer links pointing back at the head itself,
    // so there is no node to walk.
    if (root == nullptr) {
        EXPECT_EQ(head.left_, &head);
        EXPECT_EQ(head.right_, &head);
        return 0;
    }
    EXPECT_EQ(root->parent_, &head);
    EXPECT_EQ(root->balance_, kBlack);
    EXPECT_EQ(head.left_, tree_node_base::minimum_left(const_cast<tree_node_base*>(root)));
    EXPECT_EQ(head.right_, tree_node_base::maximum_right(const_cast<tree_node_base*>(root)));
    std::size_t count = 0;
    // Returns the black height; checks parents and colours on the way.
    auto blackHeight = [&](auto& self, const tree_node_base* n) -> int {
        // A missing child counts as one black level. A black root with two red leaves thus gets 1
        // from each leaf and returns 2.
        if (n == nullptr) return 1;
        ++count;
        EXPECT_TRUE(n->balance_ == kRed || n->balance_ == kBlack);
        for (const tree_node_base* child : {n->left_, n->right_}) {
            if (child == nullptr) continue;
            EXPECT_EQ(child->parent_, n);
            if (n->balance_ == kRed) {
                EXPECT_EQ(child->balance_, kBlack) << "red node with red child";
            }
        }
        const int left = self(self, n->left_);
        const int right = self(self, n->right_);
        // After a mismatch the walk goes on with the left height, so ancestors may report
        // follow-up differences; the deepest report is the place to look.
        EXPECT_EQ(left, right) << "black heights differ";
        return left + (n->balance_ == kBlack ? 1 : 0);
    };
    blackHeight(blackHeight, root);
    return count;
}

// Recomputes subtree heights bottom-up and compares them with the stored balance, which is right
// height minus left height: a node with just a left leaf must hold -1. It has the same shape as
// checkRedBlack so that either can be passed to randomOperationsMatchStdSet.
template <class Tree>
std::size_t checkAvl(const Tree& tree) {
    const tree_node_base& head = tree.head();
    EXPECT_EQ(head.balance_, ubxc::avl_tree_balancier::AVLTreeHead);
    std::size_t count = 0;
    auto height = [&](auto& self, const tree_node_base* n) -> int {
        if (n == nullptr) return 0;
        ++count;
        for (const tree_node_base* child : {n->left_, n->right_}) {
            if (child != nullptr) {
                EXPECT_EQ(child->parent_, n);
            }
        }
        const int left = self(self, n->left_);
        const int right = self(self, n->right_);
        EXPECT_EQ(n->balance_, right - left) << "balance field does not match heights";
        EXPECT_LE(std::abs(right - left), 1);
        return 1 + std::max(left, right);
    };
    height(height, head.parent_);
    if (head.parent_ != nullptr) {
        EXPECT_EQ(head.left_, tree_node_base::minimum_left(head.parent_));
        EXPECT_EQ(head.right_, tree_node_base::maximum_right(head.parent_));
    }
    return count;
}

TEST(Tree, FirstInsertMakesABlackRootThatIsLeftmostAndRightmost) {
    FailingAllocator alloc;
    ubxc::set<int> s(alloc);
    s.insert(5);
    const tree_node_base& head = s.tree().head();
    ASSERT_NE(head.parent_, nullptr);
    EXPECT_EQ(head.parent_->balance_, kBlack);
    EXPECT_EQ(head.parent_->parent_, &head);
    EXPECT_EQ(head.left_, head.parent_);
    EXPECT_EQ(head.right_, head.parent_);
}

TEST(Tree, InsertingAnExistingKeyChangesNothing) {
    FailingAllocator alloc;
    ubxc::map<int, int> m(alloc);
    for (int k : {5, 1, 9, 3, 7}) m.insert(k, k * 10);
    for (int k : {1, 9, 5}) {
        // The value -1 differs from the stored k * 10, so an insert that overwrote the existing
        // entry would show up below.
        auto [it, inserted] = m.insert(k, -1);
        EXPECT_FALSE(inserted);
        EXPECT_EQ(it->first, k);
        EXPECT_EQ(it->second, k * 10);
    }
    EXPECT_EQ(m.size(), 5u);
}

TEST(Tree, AscendingKeysGiveAValidRedBlackTreeAndIterateInOrder) {
    FailingAllocator alloc;
    ubxc::set<int> s(alloc);
    for (int k = 1; k <= 1000; ++k) s.insert(k);
    EXPECT_EQ(checkRedBlack(s.tree()), 1000u);
    int expected = 1;
    for (int k : s) EXPECT_EQ(k, expected++);
    EXPECT_EQ(expected, 1001);
    // The successor of the largest node is the head; stepping back from end
    // reaches the largest.
    auto last = s.end();
    --last;
    EXPECT_EQ(*last, 1000);
    EXPECT_EQ(++last, s.end());
}

TEST(Tree, ErasingTheOnlyNodeRestoresTheEmptyHead) {
    FailingAllocator alloc;
    ubxc::set<int> s(alloc);
    s.insert(1);
    EXPECT_EQ(s.erase(1), 1u);
    const tree_node_base& head = s.tree().head();
    EXPECT_EQ(head.parent_, nullptr);
    EXPECT_EQ(head.left_, &head);
    EXPECT_EQ(head.right_, &head);
    EXPECT_EQ(head.balance_, 100);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(Tree, ErasingLeftmostRightmostAndInnerNodesKeepsOtherIteratorsValid) {
    FailingAllocator alloc;
    ubxc::set<int> s(alloc);
    for (int k = 0; k < 64; ++k) s.insert(k);
    // Records where each key lives before any erase. Finding the same addresses afterwards shows
    // that erasing relinks nodes instead of moving values between them, which is what keeps
    // iterators to the other elements valid.
    std::map<int, const int*> addresses;
    for (const int& k : s) addresses[k] = &k;
    s.erase(0);
    EXPECT_EQ(*s.begin(), 1);
    s.erase(63);
    EXPECT_EQ(*--s.end(), 62);
    s.erase(31);  // an inner node with two children
    addresses.erase(0);
    addresses.erase(63);
    addresses.erase(31);
    for (auto [k, address] : addresses) EXPECT_EQ(&*s.find(k), address) << k;
    checkRedBlack(s.tree());
}

TEST(Tree, CopyOntoAnotherAllocatorKeepsShapeAndColours) {
    FailingAllocator first, second;
    ubxc::map<int, AwareValue> m(first);
    for (int k : {50, 20, 80, 10, 30, 70, 90, 5, 1, 2, 3}) m.insert(k, AwareValue(k, first));
    ubxc::map<int, AwareValue> copy(m, second);
    EXPECT_EQ(copy.size(), m.size());
    EXPECT_EQ(second.liveBlocks(), m.size());
    // Same shape: a parallel pre-order walk meets equal keys and colours.
    std::vector<std::pair<int, int>> a, b;
    auto walk = [](auto& self, const tree_node_base* n, auto& out) -> void {
        if (n == nullptr) {
            // Marking absent children makes the sequence determine the shape. Without the marks,
            // key 1 with child 2 on the left or on the right would both give 1, 2.
            out.push_back({-1, -1});
            return;
        }
        // The downcast is valid because the walk starts at the root and follows only child links,
        // so it never meets the head, which carries no value here.
        out.push_back({static_cast<const ubxc::bin_tree_node<ubxc::pair<const int, AwareValue>>*>(n)->value_.first,
                       n->balance_});
        self(self, n->left_, out);
        self(self, n->right_, out);
    };
    walk(walk, m.tree().head().parent_, a);
    walk(walk, copy.tree().head().parent_, b);
    EXPECT_EQ(a, b);
    for (const auto& [k, v] : copy) EXPECT_EQ(v.placedOn, &second) << k;
}

// Random inserts and erases against std::set, checking the red-black or
// AVL rules after every step.
template <class Policy>
void randomOperationsMatchStdSet(std::size_t (*check)(const ubxc::bin_tree<int, int, ubxc::identity<int>,
                                                                            ubxc::less<int>, Policy>&)) {
    // Outlives the inner block, so the counts at the end are read after the set's destructor has
    // run.
    FailingAllocator alloc;
    {
        ubxc::set<int, ubxc::less<int>, Policy> mine(alloc);
        std::set<int> theirs;
        // The fixed seed makes the sequence repeatable, so a reported step number can be
        // reproduced.
        std::mt19937 rng(7);
        for (int step = 0; step < 3000; ++step) {
            // Just 300 distinct keys over 3000 steps make duplicate inserts and erases of absent
            // keys frequent; their return values are compared too.
            const int k = int(rng() % 300);
            if (rng() % 3 != 0) {
                EXPECT_EQ(mine.insert(k).second, theirs.insert(k).second);
            } else {
                EXPECT_EQ(mine.erase(k), theirs.erase(k));
            }
            ASSERT_EQ(check(mine.tree()), theirs.size()) << "step " << step;
            ASSERT_TRUE(std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end())) << step;
            // Expectations failing inside check do not stop the loop, so leave at the first bad
            // step instead of repeating the report for the remaining ones.
            if (::testing::Test::HasFailure()) return;
        }
        for (int k = 0; k < 300; ++k) mine.erase(k);
        EXPECT_TRUE(mine.empty());
        EXPECT_EQ(check(mine.tree()), 0u);
        // Refills the emptied tree so that the destructor has 200 nodes to free before the leak
        // check.
        for (int k = 0; k < 200; ++k) mine.insert(k);
    }
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    EXPECT_EQ(alloc.foreignFrees(), 0u);
}

TEST(Tree, RedBlackRandomOperationsMatchStdSet) {
    randomOperationsMatchStdSet<ubxc::rb_tree_balancier>(&checkRedBlack);
}

TEST(Tree, AvlRandomOperationsMatchStdSet) {
    randomOperationsMatchStdSet<ubxc::avl_tree_balancier>(&checkAvl);
}

TEST(Tree, AvlAscendingKeysStayBalanced) {
    FailingAllocator alloc;
    ubxc::set<int, ubxc::less<int>, ubxc::avl_tree_balancier> s(alloc);
    // Ascending keys always attach at the right edge and the erases below take the leftmost node,
    // so both phases keep pushing the tree to one side.
    for (int k = 0; k < 500; ++k) s.insert(k);
    EXPECT_EQ(checkAvl(s.tree()), 500u);
    for (int k = 0; k < 500; ++k) s.erase(k);
    EXPECT_EQ(checkAvl(s.tree()), 0u);
}

TEST(Tree, AvlInsertionRejectsACorruptBalanceValue) {
    FailingAllocator alloc;
    ubxc::set<int, ubxc::less<int>, ubxc::avl_tree_balancier> s(alloc);
    // With two nodes no rotation is needed: 10 stays the root and 5 is its left child. Inserting 1
    // goes below 5, makes that subtree taller and so carries the balance update up to the root.
    s.insert(10);
    s.insert(5);
    // Corrupt the root's balance: the insertion walk must refuse it.
    const_cast<tree_node_base*>(s.tree().head().parent_)->balance_ = 7;
    EXPECT_ANY_THROW(s.insert(1));
}

// Node allocation and value copies are made to fail: the tree is unchanged.
TEST(Tree, FailedInsertOrCopyLeavesNothingBehind) {
    using ubxc::test::Counted;
    // The set holds six elements, so failing at 1 to 6 interrupts its copy at each element in
    // turn.
    for (int failAt = 1; failAt <= 6; ++failAt) {
        for (bool failCopy : {false, true}) {
            FailingAllocator alloc, target;
            {
                ubxc::set<Counted> s(alloc);
                for (int k = 0; k < 6; ++k) s.insert(Counted(k));
                // Arms one kind of failure per round: 0 switches off the allocator's and -1 the
                // value copy's. Counting starts here, after the six successful inserts.
                alloc.failAt(failCopy ? 0 : 1);
                Counted::failAfter(failCopy ? 1 : -1);
                EXPECT_ANY_THROW(s.insert(Counted(100)));
                EXPECT_EQ(s.size(), 6u);
                alloc.failAt(0);
                target.failAt(failCopy ? 0 : failAt);
                Counted::failAfter(failCopy ? failAt : -1);
                try {
                    // A throwing constructor means no destructor runs for copy, so the copying
                    // code itself must free the partial tree. With failAt 4, three nodes already
                    // exist when the fourth allocation fails.
                    ubxc::set<Counted> copy(s, target);
                    ADD_FAILURE() << "copy did not fail at " << failAt;
                } catch (...) {
                }
                // The copy countdown is static and would otherwise carry over into the next round.
                Counted::failAfter(-1);
                EXPECT_EQ(target.liveBlocks(), 0u) << failAt;
                checkRedBlack(s.tree());
            }
            EXPECT_EQ(alloc.liveBlocks(), 0u);
            EXPECT_EQ(Counted::live(), 0);
        }
    }
}

}  // namespace
