// Element construction and destruction shared by the containers: copies of
// allocator-aware elements are made on the container's allocator, other
// elements are copied with their own copy constructor.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "ubx/impl/memory.hpp"

namespace ubxc {

// True for element types that take their allocator when copied
// (T(const T&, ubxc::allocator&)): strings, error details, encoded strings.
template <class T>
inline constexpr bool is_allocator_aware_v = std::is_constructible_v<T, const T&, allocator&>;

// Elements copied bit for bit: one memory copy, nothing to destroy or undo.
// An allocator-aware element is always copied onto the container's
// allocator, whatever its layout.
template <class T>
inline constexpr bool is_bit_copied_v = std::is_trivially_copyable_v<T> && !is_allocator_aware_v<T>;

namespace impl {

template <class T, bool UseOwnCopy = !is_allocator_aware_v<T>>
struct NewEntry {
    static T* create(T* where, const T& source, allocator&) {
        if (where == nullptr) return where;
        return ::new (static_cast<void*>(where)) T(source);
    }
};

template <class T>
struct NewEntry<T, false> {
    static T* create(T* where, const T& source, allocator& ma) {
        if (where == nullptr) return where;
        return ::new (static_cast<void*>(where)) T(source, ma);
    }
};

template <class T>
inline T* newEntry(T* where, const T& source, allocator& ma) {
    return NewEntry<T>::create(where, source, ma);
}

template <class T>
inline void destroyElement(T* p) {
    if constexpr (!std::is_trivially_destructible_v<T>) p->~T();
}

template <class T>
inline void destroyRange(T* first, T* last) {
    if constexpr (!std::is_trivially_destructible_v<T>)
        for (; first != last; ++first) first->~T();
}

// A copy of [src, src_end) into raw storage in progress: unless released by
// reaching the end of the source, the destructor destroys what was built,
// last built first.
template <class Src, class Tgt>
class ArrayCopy {
public:
    ArrayCopy(Src src, Src src_end, Tgt tgt)
        : src_cur_(src), src_end_(src_end), tgt_cur_(tgt), tgt_start_(tgt) {}
    ArrayCopy(const ArrayCopy&) = delete;
    ArrayCopy& operator=(const ArrayCopy&) = delete;
    ~ArrayCopy() {
        while (src_cur_ != src_end_ && tgt_cur_ != tgt_start_) destroyElement(--tgt_cur_);
    }
    // Copies the whole source; returns one past the last target built.
    Tgt run(allocator& ma) {
        using T = std::remove_pointer_t<Tgt>;
        // One memory copy only from a range of the same element type; other
        // sources are converted element by element.
        if constexpr (is_bit_copied_v<T> && std::is_pointer_v<Src> &&
                      std::is_same_v<std::remove_cv_t<std::remove_pointer_t<Src>>, T>) {
            const std::size_t n = static_cast<std::size_t>(src_end_ - src_cur_);
            if (n != 0) std::memcpy(static_cast<void*>(tgt_cur_), src_cur_, n * sizeof(T));
            tgt_cur_ += n;
            src_cur_ = src_end_;
        } else {
            for (; src_cur_ != src_end_; ++src_cur_, ++tgt_cur_) newEntry<T>(tgt_cur_, *src_cur_, ma);
        }
        return tgt_cur_;
    }

private:
    Src src_cur_;
    Src src_end_;
    Tgt tgt_cur_;
    Tgt tgt_start_;
};

}  // namespace impl

// Copy-constructs [first, last) into raw storage at target on ma, in order.
// On a throwing element copy the copies made so far are destroyed.
template <class InputIt, class T>
T* uninitialized_copy(InputIt first, InputIt last, T* target, allocator& ma) {
    impl::ArrayCopy<InputIt, T*> copy(first, last, target);
    return copy.run(ma);
}

}  // namespace ubxc
