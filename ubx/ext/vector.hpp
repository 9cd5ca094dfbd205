// ubxc::array and ubxc::vector: the library's growable array, bound for life
// to the allocator given at construction. Growth (capacity size + max(size, n))
// and whole-vector copies are all-or-nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <type_traits>

#include "ubx/impl/memory.hpp"
#include "ubx/ext/container_support.hpp"
#include "ubx/ext/container_errors.hpp"

namespace ubxc {

template <class T>
class array;
template <class V>
void itoa(V value, array<char>& range, int radix, unsigned int width);

// A view of a contiguous element range with an index-checked access.
template <class T>
class array {
public:
    // A view over [start, finish) of the caller's storage.
    array(T* start, T* finish) : start_(start), finish_(finish) {}

    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    size_type size() const { return static_cast<size_type>(finish_ - start_); }
    bool empty() const { return start_ == finish_; }
    T* begin() { return start_; }
    T* end() { return finish_; }
    const T* begin() const { return start_; }
    const T* end() const { return finish_; }
    T* data() { return start_; }
    const T* data() const { return start_; }
    T& operator[](size_type n) { return start_[n]; }
    const T& operator[](size_type n) const { return start_[n]; }
    T& front() { return *start_; }
    const T& front() const { return *start_; }
    T& back() { return finish_[-1]; }
    const T& back() const { return finish_[-1]; }

    T& at(size_type n) {
        if (n >= size()) impl::throwArrayIndexOutOfRange(n, size());
        return start_[n];
    }
    const T& at(size_type n) const {
        if (n >= size()) impl::throwArrayIndexOutOfRange(n, size());
        return start_[n];
    }

protected:
    array() = default;
    T* start_ = nullptr;
    T* finish_ = nullptr;

    // itoa writes into the range and moves its end to the end of the text.
    template <class V>
    friend void itoa(V value, array<char>& range, int radix, unsigned int width);
};

namespace impl {

template <class T>
class VectorBase : public array<T> {
public:
    explicit VectorBase(allocator& ma) : p_ma_(&ma) {}
    allocator& get_allocator() const { return *p_ma_; }
    std::size_t capacity() const { return static_cast<std::size_t>(buffer_end_ - this->start_); }

protected:
    T* buffer_end_ = nullptr;
    allocator* p_ma_;
};

// Raw storage for n elements of T from ma; no block for n = 0; counts whose
// byte size cannot be represented throw bad_alloc before anything is asked.
template <class T>
T* allocateElements(std::size_t n, allocator& ma) {
    if (n == 0) return nullptr;
    if (n > (~std::size_t{0} - 8) / sizeof(T)) throwBadAllocation(n);
    return static_cast<T*>(ma.allocate(n * sizeof(T)));
}

}  // namespace impl

template <class T>
class vector;

namespace impl {
// Inserts n copies of value before position, growing when the spare room
// does not hold them; value may be an element of the same vector.
template <class T>
void vectorFill(vector<T>& v, T* position, const T& value, std::size_t n);
// Inserts a copy of [first, last), a range outside the vector, before position.
template <class T, class InputIt>
void vectorInsert(vector<T>& v, T* position, InputIt first, InputIt last);
}  // namespace impl

template <class T>
class vector : public impl::VectorBase<T> {
    using Base = impl::VectorBase<T>;
    using Base::buffer_end_;
    using Base::p_ma_;

public:
    using typename array<T>::size_type;
    using typename array<T>::iterator;
    using typename array<T>::const_iterator;

    // Guards a new block while it is being filled: unless released, its
    // destructor destroys [p_start_, p_end_) and returns the block.
    struct DestrGuard {
        allocator* const p_ma_;
        T* p_start_;
        T* p_end_;
        DestrGuard(allocator& ma, T* block) : p_ma_(&ma), p_start_(block), p_end_(block) {}
        DestrGuard(const DestrGuard&) = delete;
        DestrGuard& operator=(const DestrGuard&) = delete;
        ~DestrGuard() {
            if (p_start_ == nullptr) return;
            impl::destroyRange(p_start_, p_end_);
            p_ma_->deallocate(p_start_);
            p_start_ = nullptr;
        }
    };

    explicit vector(allocator& ma) : Base(ma) {}

    vector(const vector& other, allocator& ma) : Base(ma) {
        const size_type n = other.size();
        T* block = impl::allocateElements<T>(n, ma);
        DestrGuard guard(ma, block);
        guard.p_end_ = uninitialized_copy(other.start_, other.finish_, block, ma);
        this->start_ = block;
        this->finish_ = block + n;
        buffer_end_ = block + n;
        guard.p_start_ = nullptr;
    }

    vector(const vector& other) : vector(other, other.get_allocator()) {}

    vector(std::initializer_list<T> init, allocator& ma) : Base(ma) {
        insert(this->finish_, init.begin(), init.end());
    }

    ~vector() { clear_(); }

    vector& operator=(const vector& rhs) {
        if (this == &rhs) return *this;
        const size_type n = rhs.size();
        if (n > this->capacity()) {
            T* block = impl::allocateElements<T>(n, *p_ma_);
            DestrGuard guard(*p_ma_, block);
            guard.p_end_ = uninitialized_copy(rhs.start_, rhs.finish_, block, *p_ma_);
            install(block, n, n);
            guard.p_start_ = nullptr;
        } else if (n > this->size()) {
            const size_type old = this->size();
            std::copy(rhs.start_, rhs.start_ + old, this->start_);
            for (const T* src = rhs.start_ + old; src != rhs.finish_; ++src)
                appendCopy(*src);
        } else {
            std::copy(rhs.start_, rhs.finish_, this->start_);
            impl::destroyRange(this->start_ + n, this->finish_);
            this->finish_ = this->start_ + n;
        }
        return *this;
    }

    void swap(vector& other) {
        if (this == &other) return;
        if (p_ma_ == other.p_ma_) {
            std::swap(this->start_, other.start_);
            std::swap(this->finish_, other.finish_);
            std::swap(buffer_end_, other.buffer_end_);
            return;
        }
        // Each vector keeps its allocator: exchange copies of the contents.
        const size_type mine = this->size();
        const size_type theirs = other.size();
        T* forOther = impl::allocateElements<T>(mine, *other.p_ma_);
        DestrGuard guardOther(*other.p_ma_, forOther);
        guardOther.p_end_ = uninitialized_copy(this->start_, this->finish_, forOther, *other.p_ma_);
        T* forThis = impl::allocateElements<T>(theirs, *p_ma_);
        DestrGuard guardThis(*p_ma_, forThis);
        guardThis.p_end_ = uninitialized_copy(other.start_, other.finish_, forThis, *p_ma_);
        install(forThis, theirs, theirs);
        other.install(forOther, mine, mine);
        guardThis.p_start_ = nullptr;
        guardOther.p_start_ = nullptr;
    }

    void push_back(const T& value) {
        if (this->finish_ < buffer_end_) {
            impl::newEntry<T>(this->finish_, value, *p_ma_);
            ++this->finish_;
            return;
        }
        const size_type size = this->size();
        const size_type capacity = grownCapacity(1);
        T* block = impl::allocateElements<T>(capacity, *p_ma_);
        DestrGuard guard(*p_ma_, block);
        if (this->start_ <= &value && &value < this->finish_) {
            // The value is one of our own elements: copy it before the old
            // block goes away; the guard covers it together with the rest.
            impl::newEntry<T>(block + size, value, *p_ma_);
            try {
                uninitialized_copy(this->start_, this->finish_, block, *p_ma_);
            } catch (...) {
                impl::destroyElement(block + size);
                throw;
            }
            guard.p_end_ = block + size + 1;
        } else {
            guard.p_end_ = uninitialized_copy(this->start_, this->finish_, block, *p_ma_);
            impl::newEntry<T>(block + size, value, *p_ma_);
            guard.p_end_ = block + size + 1;
        }
        install(block, size + 1, capacity);
        guard.p_start_ = nullptr;
    }

    void pop_back() {
        --this->finish_;
        impl::destroyElement(this->finish_);
    }

    iterator insert(iterator position, const T& value) {
        const size_type index = static_cast<size_type>(position - this->start_);
        impl::vectorFill(*this, position, value, 1);
        return this->start_ + index;
    }

    void insert(iterator position, size_type count, const T& value) {
        impl::vectorFill(*this, position, value, count);
    }

    template <class InputIt, class = std::enable_if_t<!std::is_integral_v<InputIt>>>
    void insert(iterator position, InputIt first, InputIt last) {
        impl::vectorInsert(*this, position, first, last);
    }

    iterator erase(iterator position) { return erase(position, position + 1); }

    iterator erase(iterator first, iterator last) {
        if (first == last) return first;
        const std::ptrdiff_t n = last - first;
        if constexpr (is_bit_copied_v<T>) {
            std::memmove(static_cast<void*>(first), last,
                         static_cast<size_type>(this->finish_ - last) * sizeof(T));
        } else {
            std::copy(last, this->finish_, first);
            impl::destroyRange(this->finish_ - n, this->finish_);
        }
        this->finish_ -= n;
        return first;
    }

    void resize(size_type n, const T& value = T()) {
        const size_type size = this->size();
        if (n < size) {
            erase(this->start_ + n, this->finish_);
        } else if (n > size) {
            impl::vectorFill(*this, this->finish_, value, n - size);
        }
    }

    // Makes room for at least n elements without changing the contents.
    void reserve(size_type n) {
        if (n <= this->capacity()) return;
        const size_type size = this->size();
        T* block = impl::allocateElements<T>(n, *p_ma_);
        DestrGuard guard(*p_ma_, block);
        guard.p_end_ = uninitialized_copy(this->start_, this->finish_, block, *p_ma_);
        install(block, size, n);
        guard.p_start_ = nullptr;
    }

    void clear(bool release = false) {
        if (release) {
            clear_();
        } else {
            impl::destroyRange(this->start_, this->finish_);
            this->finish_ = this->start_;
        }
    }

    // Destroys the elements front to back and returns the storage.
    void clear_() {
        impl::destroyRange(this->start_, this->finish_);
        if (this->start_ != nullptr) p_ma_->deallocate(this->start_);
        this->start_ = this->finish_ = buffer_end_ = nullptr;
    }

    // Replaces the storage by an already filled block from this vector's allocator.
    void setLimits_(T* start, T* finish, size_type reserved) { install(start, finish - start, reserved); }

private:
    // Builds a copy in the spare room at finish_; finish_ counts it only
    // once it is built, so a throwing copy leaves a valid vector.
    void appendCopy(const T& value) {
        impl::newEntry<T>(this->finish_, value, *p_ma_);
        ++this->finish_;
    }

    // A capacity past the size type is past every count that can be
    // allocated, and is refused as such before anything changes.
    size_type grownCapacity(size_type n) const {
        const size_type size = this->size();
        const size_type growth = std::max(size, n);
        if (growth > ~size_type{0} - size) impl::throwBadAllocation(n);
        return size + growth;
    }

    // Destroys the old elements, returns the old block and adopts block.
    void install(T* block, size_type size, size_type capacity) {
        impl::destroyRange(this->start_, this->finish_);
        if (this->start_ != nullptr) p_ma_->deallocate(this->start_);
        this->start_ = block;
        this->finish_ = block + size;
        buffer_end_ = block + capacity;
    }

    template <class U>
    friend void impl::vectorFill(vector<U>& v, U* position, const U& value, std::size_t n);
    template <class U, class InputIt>
    friend void impl::vectorInsert(vector<U>& v, U* position, InputIt first, InputIt last);
};

namespace impl {

template <class T>
void vectorFill(vector<T>& v, T* position, const T& value, std::size_t n) {
    if (n > static_cast<std::size_t>(v.buffer_end_ - v.finish_)) {
        const std::size_t capacity = v.grownCapacity(n);
        T* block = allocateElements<T>(capacity, *v.p_ma_);
        typename vector<T>::DestrGuard guard(*v.p_ma_, block);
        guard.p_end_ = uninitialized_copy(v.start_, position, block, *v.p_ma_);
        for (std::size_t i = 0; i < n; ++i) {
            newEntry<T>(guard.p_end_, value, *v.p_ma_);
            ++guard.p_end_;
        }
        guard.p_end_ = uninitialized_copy(position, v.finish_, guard.p_end_, *v.p_ma_);
        const std::size_t size = v.size() + n;
        v.install(block, size, capacity);
        guard.p_start_ = nullptr;
        return;
    }
    if (n == 0) return;
    T* const oldFinish = v.finish_;
    const std::size_t tail = static_cast<std::size_t>(oldFinish - position);
    if (tail >= n) {
        for (T* src = oldFinish - n; src != oldFinish; ++src)
            v.appendCopy(*src);
        const T copy(value);
        std::copy_backward(position, oldFinish - n, oldFinish);
        std::fill(position, position + n, copy);
    } else {
        for (std::size_t i = 0; i < n - tail; ++i) v.appendCopy(value);
        T* const firstCopy = oldFinish;
        for (T* src = position; src != oldFinish; ++src)
            v.appendCopy(*src);
        std::fill(position, oldFinish, *firstCopy);
    }
}

template <class T, class InputIt>
void vectorInsert(vector<T>& v, T* position, InputIt first, InputIt last) {
    if (first == last) return;
    const std::size_t n = static_cast<std::size_t>(std::distance(first, last));
    if (n > static_cast<std::size_t>(v.buffer_end_ - v.finish_)) {
        const std::size_t capacity = v.grownCapacity(n);
        T* block = allocateElements<T>(capacity, *v.p_ma_);
        typename vector<T>::DestrGuard guard(*v.p_ma_, block);
        guard.p_end_ = uninitialized_copy(v.start_, position, block, *v.p_ma_);
        guard.p_end_ = uninitialized_copy(first, last, guard.p_end_, *v.p_ma_);
        guard.p_end_ = uninitialized_copy(position, v.finish_, guard.p_end_, *v.p_ma_);
        v.install(block, v.size() + n, capacity);
        guard.p_start_ = nullptr;
        return;
    }
    T* const oldFinish = v.finish_;
    const std::size_t tail = static_cast<std::size_t>(oldFinish - position);
    if (n < tail) {
        for (T* src = oldFinish - n; src != oldFinish; ++src)
            v.appendCopy(*src);
        std::copy_backward(position, oldFinish - n, oldFinish);
        std::copy(first, last, position);
    } else {
        InputIt mid = first;
        std::advance(mid, tail);
        for (InputIt src = mid; src != last; ++src) v.appendCopy(*src);
        for (T* src = position; src != oldFinish; ++src)
            v.appendCopy(*src);
        std::copy(first, mid, position);
    }
}

}  // namespace impl

template <class T>
bool operator==(const array<T>& a, const array<T>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace ubxc
