// ubxc::list: a circular doubly linked list through a main node, bound to
// an allocator. Nodes come from the allocator's small-block allocator.
#pragma once

#include <cstddef>
#include <iterator>

#include "ubx/impl/memory.hpp"
#include "ubx/ext/container_support.hpp"

namespace ubxc {

// The main node is a bare list_node_base without a value. It closes the ring and serves as the end
// position, so linking and unlinking need no null checks.
struct list_node_base {
    list_node_base* next_;
    list_node_base* prev_;
};

template <class T>
struct list_node : list_node_base {
    T value_;
};

// Holds just a node pointer, so it stays valid until its own node is erased. Stepping back from
// end() reaches the last element, and stepping forward from end() wraps to the first.
template <class T>
class list_iterator {
public:
    using value_type = T;
    using reference = T&;
    using pointer = T*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::bidirectional_iterator_tag;

    list_iterator() = default;
    explicit list_iterator(list_node_base* node) : node_(node) {}
    // Allows only the conversion from iterator to const_iterator, never the reverse.
    template <class T2>
        requires std::is_same_v<const T2, T>
    list_iterator(const list_iterator<T2>& other) : node_(other.node_) {}

    // Nodes are created as list_node of the non-const type, hence the remove_const. The position
    // must not be end(), whose node has no value.
    T& operator*() const { return static_cast<list_node<std::remove_const_t<T>>*>(node_)->value_; }
    T* operator->() const { return &**this; }
    list_iterator& operator++() {
        node_ = node_->next_;
        return *this;
    }
    list_iterator operator++(int) {
        list_iterator old = *this;
        node_ = node_->next_;
        return old;
    }
    list_iterator& operator--() {
        node_ = node_->prev_;
        return *this;
    }
    list_iterator operator--(int) {
        list_iterator old = *this;
        node_ = node_->prev_;
        return old;
    }
    friend bool operator==(const list_iterator& a, const list_iterator& b) { return a.node_ == b.node_; }

    list_node_base* node_ = nullptr;
};

namespace impl {
class list_base {
public:
    // A memberwise copy would point into the other list's ring, whose nodes link back to the other
    // main node.
    list_base(const list_base&) = delete;
    list_base& operator=(const list_base&) = delete;

protected:
    list_base() { main_node_.next_ = main_node_.prev_ = &main_node_; }
    list_node_base main_node_;
};
}  // namespace impl

template <class T>
class list_base : public impl::list_base {
public:
    using value_type = T;
    using iterator = list_iterator<T>;
    using const_iterator = list_iterator<const T>;
    using size_type = std::size_t;

    // Neither allocator is owned, and both must outlive the list: p_sba_ supplies and takes back
    // the node blocks, p_ma_ is handed to the copies of the values.
    explicit list_base(allocator& ma) : p_sba_(&ma.smallSizeAllocator()), p_ma_(&ma) {}
    ~list_base() { clear(); }

    allocator& get_allocator() const { return *p_ma_; }
    iterator begin() { return iterator(main_node_.next_); }
    iterator end() { return iterator(&main_node_); }
    const_iterator begin() const { return const_iterator(main_node_.next_); }
    const_iterator end() const { return const_iterator(const_cast<list_node_base*>(&main_node_)); }
    bool empty() const { return main_node_.next_ == &main_node_; }
    // Walks the whole ring, so the cost grows with the length; empty() compares one pointer.
    size_type size() const { return static_cast<size_type>(std::distance(begin(), end())); }
    T& front() { return *begin(); }
    T& back() { return *--end(); }

    // Links a copy of value in front of position.
    iterator insert(iterator position, const T& value) {
        // The value is built before any link changes, so a throwing copy leaves the list as it
        // was.
        auto* node = static_cast<list_node<T>*>(p_sba_->allocate(sizeof(list_node<T>)));
        try {
            impl::newEntry<T>(&node->value_, value, *p_ma_);
        } catch (...) {
            p_sba_->deallocate(node);
            throw;
        }
        // next->prev_ is read twice before it is overwritten; changing it earlier would lose the
        // predecessor. In an empty list next and its predecessor are both the main node, which
        // ends up pointing to the new node both ways.
        list_node_base* next = position.node_;
        node->next_ = next;
        node->prev_ = next->prev_;
        next->prev_->next_ = node;
        next->prev_ = node;
        return iterator(node);
    }
    void push_back(const T& value) { insert(end(), value); }
    void push_front(const T& value) { insert(begin(), value); }

    // The position must be an element, not end(). Returns the following position, so a loop can
    // erase and go on.
    iterator erase(iterator position) {
        list_node_base* node = position.node_;
        list_node_base* next = node->next_;
        node->prev_->next_ = next;
        next->prev_ = node->prev_;
        destroyNode(node);
        return iterator(next);
    }

    void clear() {
        list_node_base* n = main_node_.next_;
        while (n != &main_node_) {
            list_node_base* next = n->next_;
            destroyNode(n);
            n = next;
        }
        // Back to the empty ring, so the list can be reused and a second clear() does nothing.
        main_node_.next_ = main_node_.prev_ = &main_node_;
    }

protected:
    // Does not unlink the node; erase and clear take care of the links.
    void destroyNode(list_node_base* n) {
        auto* node = static_cast<list_node<T>*>(n);
        impl::destroyElement(&node->value_);
        p_sba_->deallocate(node);
    }

    allocator* p_sba_;
    allocator* p_ma_;
};

template <class T>
class list : public list_base<T> {
public:
    using list_base<T>::list_base;
    // The base is complete once the body runs, so after a throw its destructor also runs and finds
    // the list already emptied.
    list(const list& other, allocator& ma) : list_base<T>(ma) {
        try {
            for (const T& value : other) this->push_back(value);
        } catch (...) {
            this->clear();
            throw;
        }
    }
};

}  // namespace ubxc
