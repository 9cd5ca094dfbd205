// ubxc::pair: the value type of the maps. When a member is allocator-aware,
// the copy that a container makes puts it on the container's allocator.
// A pair is destroyed second member first.
#pragma once

#include <type_traits>

#include "ubx/impl/memory.hpp"
#include "ubx/ext/container_support.hpp"

namespace ubxc {

namespace impl {
template <class T>
T copyOnto(const T& value, allocator& ma) {
    if constexpr (is_allocator_aware_v<std::remove_const_t<T>>)
        return T(value, ma);
    else
        return T(value);
}
}  // namespace impl

template <class A, class B>
struct pair {
    using first_type = A;
    using second_type = B;

    A first;
    B second;

    pair(const A& a, const B& b) : first(a), second(b) {}
    pair(const pair&) = default;
    template <class A2, class B2>
    pair(const pair<A2, B2>& p) : first(p.first), second(p.second) {}

    // The copy a container makes onto its allocator.
    pair(const pair& p, allocator& ma)
        requires(is_allocator_aware_v<std::remove_const_t<A>> || is_allocator_aware_v<B>)
        : first(impl::copyOnto(p.first, ma)), second(impl::copyOnto(p.second, ma)) {}
};

template <class A, class B>
pair<A, B> make_pair(const A& a, const B& b) {
    return pair<A, B>(a, b);
}

template <class A, class B>
bool operator==(const pair<A, B>& x, const pair<A, B>& y) {
    return x.first == y.first && x.second == y.second;
}

}  // namespace ubxc
