// ubxc::map and ubxc::set: ordered containers over a red-black bin_tree.
// Keys and values are copied onto the container's allocator.
#pragma once

#include "ubx/ext/pair.hpp"
#include "ubx/ext/tree.hpp"

namespace ubxc {

namespace impl {

// The map interface over a tree or hash table whose value type is a pair.
template <class K, class M, class Table>
class Map {
public:
    using key_type = K;
    using mapped_type = M;
    using value_type = typename Table::value_type;
    using iterator = typename Table::iterator;
    using const_iterator = typename Table::const_iterator;
    using size_type = std::size_t;

    explicit Map(allocator& ma) : imp_(ma) {}
    // The caller names the allocator, so a copy can live on a different one from its source.
    Map(const Map& other, allocator& ma) : imp_(other.imp_, ma) {}
    Map& operator=(const Map&) = delete;

    allocator& get_allocator() const { return imp_.get_allocator(); }
    size_type size() const { return imp_.size(); }
    bool empty() const { return imp_.empty(); }
    iterator begin() { return imp_.begin(); }
    iterator end() { return imp_.end(); }
    const_iterator begin() const { return imp_.begin(); }
    const_iterator end() const { return imp_.end(); }
    iterator find(const K& k) { return imp_.find(k); }
    const_iterator find(const K& k) const { return imp_.find(k); }
    // Keys are unique, so the count can only be 0 or 1.
    size_type count(const K& k) const { return find(k) == end() ? 0 : 1; }

    // Inserts (key, mapped) unless the key is present; second tells which.
    std::pair<iterator, bool> insert(const value_type& value) { return imp_.insert(value); }
    // The temporary pair is built before the table looks for the key, so k and m are copied even
    // when nothing is inserted.
    std::pair<iterator, bool> insert(const K& k, const M& m) { return imp_.insert(value_type(k, m)); }

    // The mapped value of k, inserted as M() when missing.
    M& operator[](const K& k) {
        // Looking first means M() is built only for a missing key. Such a key costs a second
        // search inside insert, and M must be default constructible.
        iterator it = imp_.find(k);
        if (it == imp_.end()) it = imp_.insert(value_type(k, M())).first;
        return it->second;
    }

    void erase(iterator position) { imp_.erase(position); }
    size_type erase(const K& k) { return imp_.erase(k); }
    void clear() { imp_.clear(); }

protected:
    Table imp_;
};

// The set interface over a table whose elements are their own keys. Both iterator types are the
// table's const_iterator, because changing an element in place would break the order the table
// relies on.
template <class Table>
class Set {
public:
    using key_type = typename Table::key_type;
    using value_type = typename Table::value_type;
    using iterator = typename Table::const_iterator;
    using const_iterator = typename Table::const_iterator;
    using size_type = std::size_t;

    explicit Set(allocator& ma) : imp_(ma) {}
    Set(const Set& other, allocator& ma) : imp_(other.imp_, ma) {}
    Set& operator=(const Set&) = delete;

    allocator& get_allocator() const { return imp_.get_allocator(); }
    size_type size() const { return imp_.size(); }
    bool empty() const { return imp_.empty(); }
    const_iterator begin() const { return imp_.begin(); }
    const_iterator end() const { return imp_.end(); }
    const_iterator find(const key_type& k) const { return imp_.find(k); }
    size_type count(const key_type& k) const { return find(k) == end() ? 0 : 1; }

    std::pair<const_iterator, bool> insert(const value_type& value) {
        auto [it, inserted] = imp_.insert(value);
        return {const_iterator(it), inserted};
    }
    // The table erases through its mutable iterator, so one is made from the same node. The
    // table's iterators must therefore expose node_, and position must not be end().
    void erase(const_iterator position) { imp_.erase(typename Table::iterator(position.node_)); }
    size_type erase(const key_type& k) { return imp_.erase(k); }
    void clear() { imp_.clear(); }

protected:
    Table imp_;
};

}  // namespace impl

// The element is pair<const K, M>: callers may change second through an iterator but not first, on
// which the tree's order depends. select1st is how the tree gets the key out of the pair.
template <class K, class M, class Compare = less<K>, class Policy = rb_tree_balancier>
class map : public impl::Map<K, M,
                             bin_tree<K, pair<const K, M>, select1st<pair<const K, M>>, Compare, Policy>> {
    using Base = impl::Map<K, M, bin_tree<K, pair<const K, M>, select1st<pair<const K, M>>, Compare, Policy>>;

public:
    using Base::Base;
    // Inheriting the base constructors does not bring in a copy constructor, and the tree cannot
    // be copied without an allocator. This one supplies the source's own allocator, so both maps
    // share it.
    map(const map& other) : Base(other, other.get_allocator()) {}
    // The tree, for structure checks in tests.
    const auto& tree() const { return this->imp_; }
};

// identity hands the tree the whole element as its key.
template <class K, class Compare = less<K>, class Policy = rb_tree_balancier>
class set : public impl::Set<bin_tree<K, K, identity<K>, Compare, Policy>> {
    using Base = impl::Set<bin_tree<K, K, identity<K>, Compare, Policy>>;

public:
    using Base::Base;
    set(const set& other) : Base(other, other.get_allocator()) {}
    const auto& tree() const { return this->imp_; }
};

}  // namespace ubxc
