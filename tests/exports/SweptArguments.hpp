// The arguments' edges of a row, with their types erased: each edge as
// the test kit erases it (tests/support/EdgeCases.hpp) and its value as
// bytes.
// Routine.hpp and Method.hpp turn a valid call's arguments into these once
// per argument type, and the rows' cases are made from them out of line
// (SweptArguments.cpp): a row file holds dozens of signatures, and
// instantiating the case making for each (signature, argument) pair is
// most of its compile time.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/support/EdgeCases.hpp"
#include "tests/support/SweepEdges.hpp"
#include "tests/exports/Row.hpp"

namespace keldor::exports {

using keldor::test::sweep::EdgeRules;
using keldor::test::sweep::ErasedEdge;

// One argument at one edge of its type: the swept argument's index and its
// value, as the bytes of a scalar.
struct Change {
    std::size_t argument = 0;
    alignas(16) unsigned char value[16] = {};
};

struct SweptEdge {
    ErasedEdge edge;
    Change change;
};

// Each argument's edges, in argument order.
using ArgumentEdges = std::vector<std::vector<SweptEdge>>;

// The value an argument of type T carries in: the argument itself for a
// scalar, the pointer for a reference to a pointer (a record the call
// writes into, such as VersionIdRanges*&); other references carry none.
template <class T>
using SweptValueOf = std::conditional_t<std::is_scalar_v<T>, T, std::remove_reference_t<T>>;

template <class T>
constexpr bool isSwept = std::is_scalar_v<T> ||
                         (std::is_lvalue_reference_v<T> && std::is_pointer_v<std::remove_reference_t<T>>);

// The edges of argument `argument` of type T at its valid value; none for a
// reference other than to a pointer.
template <class T>
std::vector<SweptEdge> edgesOfArgument(std::size_t argument, const std::remove_reference_t<T>& valid) {
    std::vector<SweptEdge> edges;
    if constexpr (isSwept<T>) {
        using V = SweptValueOf<T>;
        static_assert(sizeof(V) <= sizeof(Change::value));
        for (const keldor::test::Edge<V>& edge : keldor::test::edgesOf<V>(valid)) {
            SweptEdge swept{keldor::test::sweep::erasedEdge<V>(edge, valid), {argument, {}}};
            std::memcpy(swept.change.value, &edge.value, sizeof(V));
            edges.push_back(std::move(swept));
        }
    } else {
        (void)argument, (void)valid;
    }
    return edges;
}

template <class Args, std::size_t... I>
ArgumentEdges edgesOfArguments(const Args& valid, std::index_sequence<I...>) {
    ArgumentEdges edges;
    (edges.push_back(edgesOfArgument<std::tuple_element_t<I, Args>>(I, std::get<I>(valid))), ...);
    return edges;
}

// Every argument's edges at the valid call's values.
template <class Args>
ArgumentEdges edgesOfArguments(const Args& valid) {
    return edgesOfArguments(valid, std::make_index_sequence<std::tuple_size_v<Args>>{});
}

// Sets the swept argument, the element `argument` of type T (for a
// reference to a pointer, the pointer it refers to); another reference has
// no edges and is left alone.
template <class T, class Element>
void applyChangeTo(Element& element, std::size_t argument, const Change& change) {
    if constexpr (isSwept<T>) {
        if (change.argument == argument) std::memcpy(&element, change.value, sizeof(SweptValueOf<T>));
    } else {
        (void)element, (void)argument, (void)change;
    }
}

template <class Args, std::size_t... I>
void applyChange(Args& args, const Change& change, std::index_sequence<I...>) {
    (applyChangeTo<std::tuple_element_t<I, Args>>(std::get<I>(args), I, change), ...);
}

// Sets the swept argument of `change` in a call's arguments.
template <class Args>
void applyChange(Args& args, const Change& change) {
    applyChange(args, change, std::make_index_sequence<std::tuple_size_v<Args>>{});
}

// Calls f with the arguments of the tuple args.
template <class Returned, class F, class Args, std::size_t... I>
Returned callWith(const F& f, Args& args, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<decltype(f(std::get<I>(args)...))>) {
        f(std::get<I>(args)...);
        return Returned{};
    } else {
        return f(std::get<I>(args)...);
    }
}

// Adds, in argument order, a case for each argument at each of its edges,
// named "<entry> #<argument>=<edge>", or its exclusion where a rule leaves
// it out; runOf makes a case's run from its change.
void addEdgeCases(Row& row, const std::string& entry, const ArgumentEdges& edges, const EdgeRules& rules,
                  const std::function<std::function<std::string()>(const Change&)>& runOf);

}  // namespace keldor::exports
