// Function objects of the containers: key orders, key equality, key
// extractors, the negation of a predicate and the integer and pointer hashes.
#pragma once

#include <cstdint>

namespace ubxc {

template <class T>
struct less {
    bool operator()(const T& a, const T& b) const { return a < b; }
};

template <class T>
struct equal_to {
    bool operator()(const T& a, const T& b) const { return a == b; }
};

template <class T>
struct identity {
    const T& operator()(const T& v) const { return v; }
};

template <class Pair>
struct select1st {
    const auto& operator()(const Pair& p) const { return p.first; }
};

// The negation of a one-argument predicate (the scans of the wide
// character-type facet search with a class test and with its negation).
template <class Predicate>
class unary_negate {
public:
    explicit unary_negate(const Predicate& p) : functor_(p) {}
    template <class Arg>
    bool operator()(const Arg& x) const {
        return !functor_(x);
    }

private:
    Predicate functor_;
};

template <class Predicate>
unary_negate<Predicate> not1(const Predicate& p) {
    return unary_negate<Predicate>(p);
}

namespace impl {
// Park-Miller step over the key XOR 0xdeadbeef, computed modulo 2^64.
inline std::uint64_t hashWord(std::uint64_t k) {
    k ^= 0xdeadbeefULL;
    const std::uint64_t q = k / 127773u;
    const std::uint64_t r = k % 127773u;
    std::uint64_t h = 16807u * r - 2836u * q;
    if (static_cast<std::int64_t>(h) < 0) h += 1;
    return h;
}
}  // namespace impl

template <class T>
struct hash;

template <>
struct hash<int> {
    std::uint64_t operator()(int k) const {
        return impl::hashWord(static_cast<std::uint64_t>(static_cast<std::int64_t>(k)));
    }
};

template <>
struct hash<void*> {
    std::uint64_t operator()(const void* k) const {
        return impl::hashWord(reinterpret_cast<std::uintptr_t>(k));
    }
};

template <class T>
struct hash<T*> {
    std::uint64_t operator()(const T* k) const { return hash<void*>()(k); }
};

}  // namespace ubxc
