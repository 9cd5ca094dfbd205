// The fast registry: registration and removal at any position, readers that
// never block, a writer that waits for the readers still inside, and the
// one-shot hand-over between the last reader and that writer.
#include "Grundix/Container/FastRegistry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/CrashMessagesOnStderr.hpp"

namespace {

// Exercises the registry with nodes that carry their own link word, which the traits
// specialisation exposes. A helper walks the list into a vector of ids, so that order and
// membership are compared at once. The two-thread tests spin on the reader count or the barrier
// word until the writer has announced itself there, and only then let the reader side go on.
struct Node {
    explicit Node(int i) : id(i) {}
    int id;
    std::atomic<Node*> link{nullptr};
};

} // namespace

template <>
struct Container::FastRegistryTraits<Node> {
    static std::atomic<Node*>* link(Node& node) { return &node.link; }
    static const char* sourceFile() { return "FastRegistry_test.cpp"; }
    static const char* zeroLinkMessage() { return "zero registry pointer"; }
};

namespace {

using Registry = Container::FastRegistry<Node>;

// Only begin() counts a reader in; the end iterator has no registry. Running into the null link
// counts the reader out again, so a finished walk leaves the count unchanged.
std::vector<int> ids(Registry& registry) {
    std::vector<int> out;
    for (Node& n : registry) out.push_back(n.id);
    return out;
}

TEST(FastRegistry, ReadersSeeTheNewestFirstAndLeaveWhenDone) {
    Registry registry;
    Node a(1), b(2), c(3);
    EXPECT_TRUE(ids(registry).empty());
    for (Node* n : {&a, &b, &c}) registry.registerObject(*n);
    EXPECT_EQ(ids(registry), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(registry.find([](Node& n) { return n.id == 2; }), &b);
    EXPECT_EQ(registry.find([](Node& n) { return n.id == 9; }), nullptr);
    EXPECT_EQ(registry.refCount(), 0u) << "a reader was left inside";
    {
        // The iterator stands on a node, so its reader stays counted until the destructor leaves
        // at the end of the scope, although the walk was never finished.
        Registry::iterator it = registry.begin();
        EXPECT_EQ(registry.refCount(), 1u);
    }
    EXPECT_EQ(registry.refCount(), 0u);
}

TEST(FastRegistry, UnregisteringUnlinksAtAnyPosition) {
    // The list reads 3, 2, 1 before each removal. Removing 3 rewrites the head pointer, removing 2
    // rewrites the link in node 3, and removing 1 stores null in the link of node 2.
    struct Case {
        int removed;
        std::vector<int> left;
    } cases[] = {{3, {2, 1}}, {2, {3, 1}}, {1, {3, 2}}};
    for (const Case& c : cases) {
        Registry registry;
        Node a(1), b(2), d(3);
        for (Node* n : {&a, &b, &d}) registry.registerObject(*n);
        Node* nodes[] = {&a, &b, &d};
        registry.unregisterObject(*nodes[c.removed - 1]);
        EXPECT_EQ(ids(registry), c.left) << "removed " << c.removed;
        EXPECT_EQ(registry.refCount(), 0u);
    }
}

// The search goes from a to the null link without meeting stranger, which raises the assertion
// before anything is unlinked.
TEST(FastRegistryDeathTest, UnregisteringAnUnknownObjectIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Registry registry;
            Node a(1);
            Node stranger(2);
            registry.registerObject(a);
            registry.unregisterObject(stranger);
        },
        "Object 0x[0-9a-f]+ not found in registry");
}

// A writer that unlinked an object returns only after the reader that may
// still hold it has left; the reader finishes its walk undisturbed.
TEST(FastRegistry, UnregisterWaitsForTheReaderInside) {
    Registry registry;
    Node a(1), b(2);
    registry.registerObject(a);
    registry.registerObject(b);
    std::atomic<bool> returned{false};
    std::thread writer;
    {
        Registry::iterator it = registry.begin();
        ASSERT_EQ(it->id, 2);
        writer = std::thread([&] {
            registry.unregisterObject(b);
            returned = true;
        });
        while ((registry.refCount() & Registry::DESTROY_BIT) == 0) std::this_thread::yield();
        // One reader is inside, so the count is DESTROY_BIT + 1 and the writer cannot return
        // before that reader leaves.
        EXPECT_FALSE(returned.load());
        // Node b is already out of the list, but unregistering does not touch its own link, so the
        // step from b still arrives at a.
        ++it;
        ASSERT_EQ(it->id, 1);
        EXPECT_FALSE(returned.load());
        ++it; // the end: the reader leaves and releases the writer
        EXPECT_TRUE(it == registry.end());
    }
    writer.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(registry.refCount(), 0u);
    EXPECT_EQ(ids(registry), std::vector<int>{1});
}

TEST(FastRegistryLockEvent, LastReaderReleasesTheWriterInEitherOrder) {
    Container::impl::FastRegistryLockEvent ev;
    ev.setBarrier(); // the reader left before the writer arrived
    // The word is already 1, so this call does not sleep; it only puts the word back to 0.
    ev.waitOnBarrier();
    EXPECT_EQ(ev.barrierWord(), 0u);

    std::thread writer([&] {
        Container::impl::FastRegistryLockScope scope(ev.writerLock());
        ev.waitOnBarrier();
    });
    while (ev.barrierWord() == 0) std::this_thread::yield();
    // A word other than 0 here is the address of the writer's event, so this call takes the path
    // that wakes a writer.
    ev.setBarrier();
    writer.join();
    EXPECT_EQ(ev.barrierWord(), 0u);
}

// No writer consumed the first mark, so the second exchange gets 1 back.
TEST(FastRegistryLockEventDeathTest, SecondSetIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Container::impl::FastRegistryLockEvent ev;
            ev.setBarrier();
            ev.setBarrier();
        },
        "expected unset or set barrier, found cleaned barrier");
}

} // namespace
