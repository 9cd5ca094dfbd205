// ubxc::hashtable and ubxc::hash_map: separate chaining over a bucket array
// whose length is a prime of a fixed table. Rehashing relinks the nodes by
// their stored hash values; new nodes go to the front of their bucket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include "ubx/impl/memory.hpp"
#include "ubx/ext/container_errors.hpp"
#include "ubx/ext/container_support.hpp"
#include "ubx/ext/functional.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/ext/pair.hpp"
#include "ubx/ext/vector.hpp"

namespace ubxc {

// The smallest prime of the table that is >= n (the largest when n exceeds all).
std::uint64_t next_hash_size(std::uint64_t n);
// The largest prime of the table that is < n (the smallest when n <= 53).
std::uint64_t lower_hash_size(std::uint64_t n);

// Table policies: the buckets are a vector of chain heads, and bucket
// counts come from the prime table of next_hash_size.
struct hash_vectorbuckets {};
struct hash_size {};

struct hashtable_node_base {
    hashtable_node_base* next_;
    std::uint64_t hash_idx_;  // the full hash value, not the bucket index
};

template <class V>
struct hashtable_node : hashtable_node_base {
    V value_;
};

template <class V, class Table>
class hashtable_iterator {
public:
    using value_type = V;
    using reference = V&;
    using pointer = V*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    hashtable_iterator() = default;
    hashtable_iterator(hashtable_node_base* node, const Table* self) : node_(node), p_self_(self) {}
    template <class V2>
        requires std::is_same_v<const V2, V>
    hashtable_iterator(const hashtable_iterator<V2, Table>& other)
        : node_(other.node_), p_self_(other.p_self_) {}

    V& operator*() const { return static_cast<hashtable_node<std::remove_const_t<V>>*>(node_)->value_; }
    V* operator->() const { return &**this; }
    hashtable_iterator& operator++() {
        node_ = p_self_->nextNode(node_);
        return *this;
    }
    hashtable_iterator operator++(int) {
        hashtable_iterator old = *this;
        ++*this;
        return old;
    }
    friend bool operator==(const hashtable_iterator& a, const hashtable_iterator& b) {
        return a.node_ == b.node_;
    }

    hashtable_node_base* node_ = nullptr;
    const Table* p_self_ = nullptr;
};

namespace impl {

template <class K, class KeyOfValue, class Hash>
class hashtable_base {
public:
    hashtable_base(const hashtable_base&) = delete;
    hashtable_base& operator=(const hashtable_base&) = delete;

protected:
    explicit hashtable_base(allocator& ma) : buckets_(ma) {}
    vector<hashtable_node_base*> buckets_;
    [[no_unique_address]] KeyOfValue get_key_;
    [[no_unique_address]] Hash hash_func_;
};

}  // namespace impl

namespace impl {
// A node holding a copy of value with the given hash and successor, counted
// in the table; the caller makes it the head of its bucket. The block comes
// from the table's small-block allocator (none: bad_alloc), the copy is made
// on the table's allocator (a throwing copy gives the block back first).
template <class Table>
typename Table::node_type* hashtableCreateNode(Table& table, std::uint64_t hash, hashtable_node_base* next,
                                               const typename Table::value_type& value);
}  // namespace impl

template <class K, class V, class KeyOfValue, class Hash = hash<K>, class Equal = equal_to<K>>
class hashtable : public impl::hashtable_base<K, KeyOfValue, Hash> {
    using Base = impl::hashtable_base<K, KeyOfValue, Hash>;
    using Base::buckets_;
    using Base::get_key_;
    using Base::hash_func_;

public:
    using key_type = K;
    using value_type = V;
    using node_type = hashtable_node<V>;
    using iterator = hashtable_iterator<V, hashtable>;
    using const_iterator = hashtable_iterator<const V, hashtable>;
    using size_type = std::size_t;

    explicit hashtable(allocator& ma) : Base(ma), p_sba_(&ma.smallSizeAllocator()) {}

    hashtable(const hashtable& other, allocator& ma) : hashtable(ma) {
        try {
            for (const V& value : other) insert(value);
        } catch (...) {
            clear();
            throw;
        }
    }

    ~hashtable() { clear(); }

    allocator& get_allocator() const { return buckets_.get_allocator(); }
    size_type size() const { return cur_size_; }
    bool empty() const { return cur_size_ == 0; }
    size_type bucket_count() const { return buckets_.size(); }

    iterator begin() { return iterator(firstNode(0), this); }
    iterator end() { return iterator(nullptr, this); }
    const_iterator begin() const { return const_iterator(firstNode(0), this); }
    const_iterator end() const { return const_iterator(nullptr, this); }

    // Inserts a copy of value unless its key is present. The table grows
    // before it looks for the key, as a plain insertion would.
    std::pair<iterator, bool> insert(const V& value) {
        const K& k = get_key_(value);
        growFor(cur_size_ + 1);
        const std::uint64_t h = hash_func_(k);
        hashtable_node_base*& head = buckets_[h % buckets_.size()];
        for (hashtable_node_base* n = head; n != nullptr; n = n->next_)
            if (key_equals_(get_key_(valueOf(n)), k)) return {iterator(n, this), false};
        head = createNode(h, head, value);
        return {iterator(head, this), true};
    }

    // Looks the key up first and grows only when it is missing.
    std::pair<iterator, bool> find_or_insert(const V& value) {
        iterator it = find(get_key_(value));
        if (it != end()) return {it, false};
        growFor(cur_size_ + 1);
        const std::uint64_t h = hash_func_(get_key_(value));
        hashtable_node_base*& head = buckets_[h % buckets_.size()];
        head = createNode(h, head, value);
        return {iterator(head, this), true};
    }

    iterator find(const K& k) {
        if (buckets_.empty()) return end();
        for (hashtable_node_base* n = buckets_[hash_func_(k) % buckets_.size()]; n != nullptr; n = n->next_)
            if (key_equals_(get_key_(valueOf(n)), k)) return iterator(n, this);
        return end();
    }
    const_iterator find(const K& k) const { return const_iterator(const_cast<hashtable*>(this)->find(k)); }

    size_type erase(const K& k) {
        if (buckets_.empty()) return 0;
        hashtable_node_base*& head = buckets_[hash_func_(k) % buckets_.size()];
        if (head == nullptr) return 0;
        size_type erased = 0;
        // k may be the key of a node being erased (erase(it->first)): that
        // node is unlinked at once but destroyed only after the last
        // comparison with k.
        hashtable_node_base* holder = nullptr;
        for (hashtable_node_base* prev = head; prev->next_ != nullptr;) {
            hashtable_node_base* n = prev->next_;
            if (key_equals_(get_key_(valueOf(n)), k)) {
                prev->next_ = n->next_;
                if (&get_key_(valueOf(n)) == &k)
                    holder = n;
                else
                    delete_node_(n);
                ++erased;
            } else {
                prev = n;
            }
        }
        if (key_equals_(get_key_(valueOf(head)), k)) {
            hashtable_node_base* n = head;
            head = n->next_;
            delete_node_(n);
            ++erased;
        }
        if (holder != nullptr) delete_node_(holder);
        return erased;
    }

    // Erases one known node.
    void erase(iterator position) {
        hashtable_node_base* node = position.node_;
        hashtable_node_base** link = &buckets_[node->hash_idx_ % buckets_.size()];
        while (*link != node) link = &(*link)->next_;
        *link = node->next_;
        delete_node_(node);
    }

    void clear() {
        for (auto& bucket : buckets_) {
            while (bucket != nullptr) {
                hashtable_node_base* n = bucket;
                bucket = n->next_;
                delete_node_(n);
            }
        }
        cur_size_ = 0;
        buckets_.clear_();
    }

    hashtable_node_base* nextNode(hashtable_node_base* n) const {
        if (n->next_ != nullptr) return n->next_;
        return firstNode(n->hash_idx_ % buckets_.size() + 1);
    }

private:
    static V& valueOf(hashtable_node_base* n) { return static_cast<node_type*>(n)->value_; }

    hashtable_node_base* firstNode(size_type bucket) const {
        for (; bucket < buckets_.size(); ++bucket)
            if (buckets_[bucket] != nullptr) return buckets_[bucket];
        return nullptr;
    }

    // Keeps the load factor at most 1: grows to the next prime that holds n.
    void growFor(std::uint64_t n) {
        if (buckets_.size() >= n) return;
        const std::uint64_t m = next_hash_size(n);
        if (buckets_.size() < m) rehash(m);
    }

    void rehash(std::uint64_t m) {
        vector<hashtable_node_base*> fresh(buckets_.get_allocator());
        fresh.resize(m, nullptr);
        for (auto& bucket : buckets_) {
            while (bucket != nullptr) {
                hashtable_node_base* n = bucket;
                bucket = n->next_;
                hashtable_node_base*& target = fresh[n->hash_idx_ % m];
                n->next_ = target;
                target = n;
            }
        }
        buckets_.swap(fresh);
    }

    hashtable_node_base* createNode(std::uint64_t h, hashtable_node_base* next, const V& value) {
        return impl::hashtableCreateNode(*this, h, next, value);
    }

    template <class Table>
    friend typename Table::node_type* impl::hashtableCreateNode(Table& table, std::uint64_t hash,
                                                                hashtable_node_base* next,
                                                                const typename Table::value_type& value);

    void delete_node_(hashtable_node_base* n) {
        impl::destroyElement(&valueOf(n));
        p_sba_->deallocate(n);
        --cur_size_;
    }

    [[no_unique_address]] Equal key_equals_;
    allocator* p_sba_;
    std::uint64_t cur_size_ = 0;
};

template <class K, class M, class Hash = hash<K>, class Equal = equal_to<K>, class Buckets = hash_vectorbuckets>
class hash_map
    : public impl::Map<K, M, hashtable<K, pair<const K, M>, select1st<pair<const K, M>>, Hash, Equal>> {
    using Base =
        impl::Map<K, M, hashtable<K, pair<const K, M>, select1st<pair<const K, M>>, Hash, Equal>>;

    static_assert(std::is_same_v<Buckets, hash_vectorbuckets>, "hash maps keep their buckets in a vector");

public:
    using Base::Base;
    hash_map(const hash_map& other) : Base(other, other.get_allocator()) {}
    const auto& table() const { return this->imp_; }
};

namespace impl {

template <class Table>
typename Table::node_type* hashtableCreateNode(Table& table, std::uint64_t hash, hashtable_node_base* next,
                                               const typename Table::value_type& value) {
    using node_type = typename Table::node_type;
    void* block = table.p_sba_->allocateNoThrow(sizeof(node_type));
    if (block == nullptr) throwHashNodeBadAlloc();
    node_type* node = static_cast<node_type*>(block);
    try {
        newEntry<typename Table::value_type>(&node->value_, value, table.get_allocator());
    } catch (...) {
        table.p_sba_->deallocate(block);
        throw;
    }
    node->next_ = next;
    node->hash_idx_ = hash;
    ++table.cur_size_;
    return node;
}

}  // namespace impl

}  // namespace ubxc
