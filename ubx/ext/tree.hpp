// ubxc::bin_tree: the ordered container behind ubxc::map and ubxc::set. A
// search tree with parent links and a head node, kept balanced by a policy:
// red-black (used everywhere) or AVL. Copying and destroying need no
// recursion and no extra storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "ubx/impl/memory.hpp"
#include "ubx/ext/container_errors.hpp"
#include "ubx/ext/container_support.hpp"
#include "ubx/ext/functional.hpp"

namespace ubxc {

// The link part of every node and of the head.
struct tree_node_base {
    // In a node these are the usual links, and the root's parent_ is the head. In the head,
    // parent_ is the root (null when empty), left_ the smallest node and right_ the largest, which
    // gives begin() and the step back from end() without a search.
    tree_node_base* parent_;
    tree_node_base* left_;
    tree_node_base* right_;
    // The policy's colour or balance value. The head holds the policy's head_mark instead, a value
    // no node uses, which is how an iterator recognises end().
    std::int32_t balance_;

    // x must not be null; a node without a left child is returned itself.
    static tree_node_base* minimum_left(tree_node_base* x) {
        while (x->left_ != nullptr) x = x->left_;
        return x;
    }
    static tree_node_base* maximum_right(tree_node_base* x) {
        while (x->right_ != nullptr) x = x->right_;
        return x;
    }
    // In-order successor; the successor of the largest node is the head.
    static tree_node_base* increment(tree_node_base* x);
    // In-order predecessor of a node of the tree (not of the head).
    static tree_node_base* decrement(tree_node_base* x);
    static void rotate_left(tree_node_base* x, tree_node_base*& root);
    static void rotate_right(tree_node_base* x, tree_node_base*& root);
    // Takes z out of the tree. Afterwards z->parent_ is the parent of the
    // position that lost a level, z->right_ the node now there (or null) and
    // z->balance_ the balance of the removed position. Returns true when the
    // shortened subtree is its parent's right one.
    static bool relink_for_erase(tree_node_base* z, tree_node_base*& root,
                                 tree_node_base*& leftmost, tree_node_base*& rightmost);
};

struct rb_tree_balancier {
    enum balance_type : std::int32_t { RBTreeColor_RED = 0, RBTreeColor_BLACK = 1, RBTreeHead = 100 };
    static constexpr std::int32_t head_mark = RBTreeHead;
    // root refers to the head's own parent_ field, so a new root is stored in the head directly.
    // insert_ calls this once x is linked to its parent and has null children.
    static void rebalance(tree_node_base* x, tree_node_base*& root);
    // z is taken out but not freed; bin_tree::erase destroys it afterwards. The three references
    // are the head's links, which must be right again on return.
    static void rebalance_for_erase(tree_node_base* z, tree_node_base*& root,
                                    tree_node_base*& leftmost, tree_node_base*& rightmost);
};

struct avl_tree_balancier {
    enum balance_type : std::int32_t {
        AVLTreeEqual = 0,
        AVLTreeLeft = -1,
        AVLTreeRight = 1,
        AVLTreeHead = 101
    };
    static constexpr std::int32_t head_mark = AVLTreeHead;
    static void rebalance(tree_node_base* x, tree_node_base*& root);
    static void rebalance_for_erase(tree_node_base* z, tree_node_base*& root,
                                    tree_node_base*& leftmost, tree_node_base*& rightmost);
};

template <class V>
struct bin_tree_node : tree_node_base {
    // Reached by casting a tree_node_base pointer down. The head is a bare tree_node_base without
    // a value, so it must never be cast this way.
    V value_;
};

template <class V, class Policy>
class tree_iterator {
public:
    using value_type = V;
    using reference = V&;
    using pointer = V*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::bidirectional_iterator_tag;

    tree_iterator() = default;
    explicit tree_iterator(tree_node_base* node) : node_(node) {}
    // The constraint admits only the step from a mutable to a const iterator, not the reverse.
    template <class V2>
        requires std::is_same_v<const V2, V>
    tree_iterator(const tree_iterator<V2, Policy>& other) : node_(other.node_) {}

    // Nodes are created with a non-const V, so a const iterator casts to that same node type and
    // gets its constness from the return type. The iterator must not be end().
    V& operator*() const { return static_cast<bin_tree_node<std::remove_const_t<V>>*>(node_)->value_; }
    V* operator->() const { return &**this; }
    tree_iterator& operator++() {
        node_ = tree_node_base::increment(node_);
        return *this;
    }
    tree_iterator operator++(int) {
        tree_iterator old = *this;
        ++*this;
        return old;
    }
    // In an empty tree the head's right_ is the head itself, so stepping back from end() stays
    // there.
    tree_iterator& operator--() {
        // From end (the head) step to the largest node.
        node_ = node_->balance_ == Policy::head_mark ? node_->right_ : tree_node_base::decrement(node_);
        return *this;
    }
    tree_iterator operator--(int) {
        tree_iterator old = *this;
        --*this;
        return old;
    }
    friend bool operator==(const tree_iterator& a, const tree_iterator& b) { return a.node_ == b.node_; }

    tree_node_base* node_ = nullptr;
};

namespace impl {

class tree_base {
public:
    // The root's parent_ and the empty head's links hold the head's address, so a memberwise copy
    // would point into the source object.
    tree_base(const tree_base&) = delete;
    tree_base& operator=(const tree_base&) = delete;

protected:
    explicit tree_base(std::int32_t headMark) { resetHead(headMark); }
    // Sets the empty state: begin() equals end() because left_ is the head itself. No node is
    // freed here, so the nodes must already be gone or unlinked.
    void resetHead(std::int32_t headMark) {
        head_node_.parent_ = nullptr;
        head_node_.left_ = &head_node_;
        head_node_.right_ = &head_node_;
        head_node_.balance_ = headMark;
    }
    tree_node_base head_node_;
};

}  // namespace impl

namespace impl {
// A node holding a copy of value: the block from the tree's small-block
// allocator, the copy on the tree's allocator. A missing block throws
// bad_alloc; a throwing copy gives the block back first.
template <class Tree>
typename Tree::node_type* bintreeCreateNode(Tree& tree, const typename Tree::value_type& value);
}  // namespace impl

// Search tree with unique keys. Two keys count as equal when neither compares less than the other,
// so Compare must be a strict ordering. Node blocks come from p_sba_, while the values are built
// with p_ma_.
template <class K, class V, class KeyOfValue, class Compare = less<K>,
          class Policy = rb_tree_balancier>
class bin_tree : public impl::tree_base {
public:
    using key_type = K;
    using value_type = V;
    using node_type = bin_tree_node<V>;
    using iterator = tree_iterator<V, Policy>;
    using const_iterator = tree_iterator<const V, Policy>;
    using size_type = std::size_t;

    // Destroys the partly built copy rooted at top_ unless released.
    struct TreeGuard {
        allocator* const p_ma_;
        allocator* const p_sba_;
        tree_node_base* top_;
        TreeGuard(allocator& ma, allocator& sba) : p_ma_(&ma), p_sba_(&sba), top_(nullptr) {}
        TreeGuard(const TreeGuard&) = delete;
        TreeGuard& operator=(const TreeGuard&) = delete;
        ~TreeGuard() {
            // erase_ stops at top_'s parent, so top_ must have its parent_ set; cloneNode has done
            // that.
            if (top_ != nullptr) erase_(top_, *p_sba_);
            top_ = nullptr;
        }
    };

    explicit bin_tree(allocator& ma)
        : impl::tree_base(Policy::head_mark), p_sba_(&ma.smallSizeAllocator()), p_ma_(&ma) {}

    // Once the delegated constructor is done, a throwing clone also runs ~bin_tree. The count is
    // still 0 then, so clear_ does nothing and the guard alone frees the nodes; head and count
    // must therefore be set only after the loop.
    bin_tree(const bin_tree& other, allocator& ma) : bin_tree(ma) {
        if (other.node_count_ == 0) return;
        TreeGuard guard(*p_ma_, *p_sba_);
        tree_node_base* root = cloneNode(other.root(), &head_node_);
        guard.top_ = root;
        // Walk the source in pre-order through the parent links, building
        // the same shape beside it.
        const tree_node_base* src = other.root();
        tree_node_base* dst = root;
        for (;;) {
            // A null link in dst means that side is not copied yet. For a root 2 with children 1
            // and 3: 1 is cloned, the walk climbs to 2, finds left_ set, clones 3, climbs again
            // and stops at the root. Balances are copied with the nodes, so no rebalancing is
            // needed.
            if (src->left_ != nullptr && dst->left_ == nullptr) {
                dst->left_ = cloneNode(src->left_, dst);
                src = src->left_;
                dst = dst->left_;
            } else if (src->right_ != nullptr && dst->right_ == nullptr) {
                dst->right_ = cloneNode(src->right_, dst);
                src = src->right_;
                dst = dst->right_;
            } else if (src == other.root()) {
                break;
            } else {
                src = src->parent_;
                dst = dst->parent_;
            }
        }
        // Nothing after this point can throw, so the nodes pass from the guard to the tree.
        guard.top_ = nullptr;
        head_node_.parent_ = root;
        head_node_.left_ = tree_node_base::minimum_left(root);
        head_node_.right_ = tree_node_base::maximum_right(root);
        node_count_ = other.node_count_;
    }

    ~bin_tree() { clear_(); }

    allocator& get_allocator() const { return *p_ma_; }
    size_type size() const { return node_count_; }
    bool empty() const { return node_count_ == 0; }
    iterator begin() { return iterator(head_node_.left_); }
    iterator end() { return iterator(&head_node_); }
    const_iterator begin() const { return const_iterator(const_cast<tree_node_base*>(head_node_.left_)); }
    const_iterator end() const { return const_iterator(const_cast<tree_node_base*>(&head_node_)); }

    // Inserts a copy of value unless an equal key exists; inserted tells
    // which happened. Returns the new or the existing node.
    iterator insert_unique_(bool& inserted, const V& value) {
        inserted = false;
        const K& k = key_of_value_(value);
        // The first node becomes root, smallest and largest at once and takes its balance from
        // rootBalance(), without a call to the policy. It is created before any link changes, so a
        // throw leaves the tree empty.
        if (node_count_ == 0) {
            tree_node_base* node = createNode(value);
            node->parent_ = &head_node_;
            node->left_ = node->right_ = nullptr;
            node->balance_ = rootBalance();
            head_node_.parent_ = head_node_.left_ = head_node_.right_ = node;
            node_count_ = 1;
            inserted = true;
            return iterator(node);
        }
        tree_node_base* y = &head_node_;
        tree_node_base* x = root();
        bool goLeft = true;
        // Equal keys go right, so an equal key ends up as y or as the node just before y. With 10,
        // 20, 30 and root 20, inserting 20 goes right to 30 and then left: y is 30, its
        // predecessor is 20, and that node is returned. Inserting 25 takes the same path, but 20
        // is less than 25, so it becomes 30's left child.
        while (x != nullptr) {
            y = x;
            goLeft = key_compare_(k, key(x));
            x = goLeft ? x->left_ : x->right_;
        }
        if (goLeft) {
            // Left of the smallest node there is no predecessor to compare with, so the key is
            // new. With both flags false, insert_ compares once more and goes left.
            if (y == head_node_.left_) {
                inserted = true;
                return insert_(y, false, false, value);
            }
            tree_node_base* p = tree_node_base::decrement(y);
            if (key_compare_(key(p), k)) {
                inserted = true;
                return insert_(y, true, false, value);
            }
            return iterator(p);
        }
        // The last step went right, so k is not less than y's key. If y's key is not less than k
        // either, the two are equal and y is returned.
        if (key_compare_(key(y), k)) {
            inserted = true;
            return insert_(y, false, true, value);
        }
        return iterator(y);
    }

    std::pair<iterator, bool> insert(const V& value) {
        bool inserted;
        iterator it = insert_unique_(inserted, value);
        return {it, inserted};
    }

    iterator find(const K& k) {
        tree_node_base* y = lowerBoundNode(k);
        // The lower bound is the first key not less than k, so it matches unless k is less than
        // it. The head test must come first, as the head has no key.
        return (y == &head_node_ || key_compare_(k, key(y))) ? end() : iterator(y);
    }
    const_iterator find(const K& k) const { return const_iterator(const_cast<bin_tree*>(this)->find(k).node_); }

    iterator lower_bound(const K& k) { return iterator(lowerBoundNode(k)); }
    // First node with a key greater than k, or end(). With 10, 20, 30, the upper bound of 20 is 30
    // while its lower bound is 20.
    iterator upper_bound(const K& k) {
        tree_node_base* y = &head_node_;
        for (tree_node_base* x = root(); x != nullptr;) {
            if (key_compare_(k, key(x))) {
                y = x;
                x = x->left_;
            } else {
                x = x->right_;
            }
        }
        return iterator(y);
    }

    void erase(iterator position) {
        tree_node_base* z = position.node_;
        // The node must leave the tree before it is destroyed, since the policy works on its
        // links. position must not be end().
        Policy::rebalance_for_erase(z, head_node_.parent_, head_node_.left_, head_node_.right_);
        // Removing the last node puts the head back into its self-linked empty state.
        if (--node_count_ == 0) resetHead(Policy::head_mark);
        destroyNode(z, *p_sba_);
    }

    size_type erase(const K& k) {
        // k is not read after this search, so it may refer to the key inside the element being
        // erased.
        iterator it = find(k);
        if (it == end()) return 0;
        erase(it);
        return 1;
    }

    void clear_() {
        if (node_count_ == 0) return;
        erase_(root(), *p_sba_);
        // erase_ leaves the head's links pointing at freed nodes, so they must be reset before the
        // tree is used again.
        resetHead(Policy::head_mark);
        node_count_ = 0;
    }
    void clear() { clear_(); }

    // Destroys the subtree rooted at x in post-order without recursion,
    // returning each node to sba.
    static void erase_(tree_node_base* x, allocator& sba) {
        // Read before anything is freed, because x itself is gone when the loop ends. The link
        // that led to x is left alone; the caller has to deal with it.
        tree_node_base* const stop = x->parent_;
        tree_node_base* cur = x;
        while (cur != stop) {
            while (cur->left_ != nullptr) cur = cur->left_;
            if (cur->right_ != nullptr) {
                cur = cur->right_;
                continue;
            }
            tree_node_base* parent = cur->parent_;
            // Clearing the parent's link keeps the walk from going down into the freed child
            // again. The parent then moves on to its other child or, with none left, is destroyed
            // next. For 2 with children 1 and 3 the order is 1, 3, 2.
            if (cur != x) {
                if (parent->left_ == cur)
                    parent->left_ = nullptr;
                else
                    parent->right_ = nullptr;
            }
            destroyNode(cur, sba);
            cur = cur == x ? stop : parent;
        }
    }

    // For invariant checks in tests.
    const tree_node_base& head() const { return head_node_; }

protected:
    tree_node_base* root() const { return head_node_.parent_; }
    const K& key(const tree_node_base* n) const {
        return key_of_value_(static_cast<const node_type*>(n)->value_);
    }

    tree_node_base* lowerBoundNode(const K& k) {
        // y keeps the last node whose key was not less than k. When there is none it is still the
        // head, so the result is end().
        tree_node_base* y = &head_node_;
        for (tree_node_base* x = root(); x != nullptr;) {
            if (!key_compare_(key(x), k)) {
                y = x;
                x = x->left_;
            } else {
                x = x->right_;
            }
        }
        return y;
    }

    // Links a new node holding a copy of value as a child of y.
    iterator insert_(tree_node_base* y, bool left, bool right, const V& value) {
        // Created before any link changes, so a throwing allocation or copy leaves the tree as it
        // was.
        tree_node_base* node = createNode(value);
        // right forces the right side and left the left one; only with neither set do the keys
        // decide.
        const bool asRight = right || (!left && !key_compare_(key_of_value_(value), key(y)));
        if (asRight) {
            y->right_ = node;
            // A new right child can only become the largest node and a new left child only the
            // smallest, so one comparison per side keeps the head's ends current.
            if (y == head_node_.right_) head_node_.right_ = node;
        } else {
            y->left_ = node;
            if (y == head_node_.left_) head_node_.left_ = node;
        }
        node->parent_ = y;
        node->left_ = node->right_ = nullptr;
        Policy::rebalance(node, head_node_.parent_);
        ++node_count_;
        return iterator(node);
    }

    // A lone root is black under red-black rules and evenly balanced under AVL, having no
    // children.
    static std::int32_t rootBalance() {
        if constexpr (std::is_same_v<Policy, rb_tree_balancier>)
            return rb_tree_balancier::RBTreeColor_BLACK;
        else
            return avl_tree_balancier::AVLTreeEqual;
    }

    node_type* createNode(const V& value) { return impl::bintreeCreateNode(*this, value); }

    template <class Tree>
    friend typename Tree::node_type* impl::bintreeCreateNode(Tree& tree, const typename Tree::value_type& value);

    // Sets each link of the copy except the one from parent down to it; the caller stores that.
    node_type* cloneNode(const tree_node_base* source, tree_node_base* parent) {
        node_type* node = createNode(static_cast<const node_type*>(source)->value_);
        node->parent_ = parent;
        node->left_ = node->right_ = nullptr;
        node->balance_ = source->balance_;
        return node;
    }

    // The value is destroyed before its block goes back. Being static, it also serves erase_ and
    // the guard, which have no finished tree to work on.
    static void destroyNode(tree_node_base* n, allocator& sba) {
        node_type* node = static_cast<node_type*>(n);
        impl::destroyElement(&node->value_);
        sba.deallocate(node);
    }

    // Neither allocator is owned, and both must outlive the tree, whose destructor still returns
    // blocks through p_sba_.
    allocator* p_sba_;
    allocator* p_ma_;
    std::uint64_t node_count_ = 0;
    // Stateless function objects need take no room in the tree.
    [[no_unique_address]] Compare key_compare_;
    [[no_unique_address]] KeyOfValue key_of_value_;
};

namespace impl {

template <class Tree>
typename Tree::node_type* bintreeCreateNode(Tree& tree, const typename Tree::value_type& value) {
    using node_type = typename Tree::node_type;
    void* block = tree.p_sba_->allocateNoThrow(sizeof(node_type));
    if (block == nullptr) throwTreeNodeBadAlloc();
    node_type* node = static_cast<node_type*>(block);
    try {
        // Only the value is constructed; the links and the balance hold no meaningful contents
        // until the caller sets them.
        newEntry<typename Tree::value_type>(&node->value_, value, *tree.p_ma_);
    } catch (...) {
        tree.p_sba_->deallocate(block);
        throw;
    }
    return node;
}

}  // namespace impl

}  // namespace ubxc
