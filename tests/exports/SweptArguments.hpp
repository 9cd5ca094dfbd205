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
#include <typeinfo>
#include <utility>
#include <vector>

#include "tests/support/EdgeCases.hpp"
#include "tests/support/SweepEdges.hpp"
#include "tests/exports/RecordFields.hpp"
#include "tests/exports/Row.hpp"

namespace keldor::exports {

using keldor::test::sweep::EdgeRules;
using keldor::test::sweep::ErasedEdge;

// Where a swept field lies in the record an argument refers or points to:
// byte offsets from the record, each but the last at a pointer that is
// followed; none for the argument itself.
struct FieldPath {
    static constexpr std::size_t kMaxDepth = 3;
    // ".shmSize", ".itab_descr[0].flist[1].fsize"
    std::string label;
    std::size_t offsets[kMaxDepth] = {};
    std::size_t depth = 0;
    std::size_t size = 0;
    // Why the field's values past the valid one plus one are left out.
    const char* bound = nullptr;
};

// One argument, or one field of the record it refers or points to, at one
// edge of its type: the swept argument's index and the value, as the bytes
// of a scalar.
struct Change {
    std::size_t argument = 0;
    FieldPath field;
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

// A reference to a record of the public headers (not to a handle, which
// has a constructor of its own).
template <class T>
constexpr bool isRecordReference = std::is_lvalue_reference_v<T> && std::is_aggregate_v<std::remove_cvref_t<T>> &&
                                   std::is_class_v<std::remove_cvref_t<T>>;

// Adds the edges of the fields of the record at `record` (the table's
// type) that argument `argument` refers or points to, and of the records
// its pointer fields point to; notes the record as swept.
void addRecordEdges(std::vector<SweptEdge>& edges, std::size_t argument, const RecordTable& table,
                    const unsigned char* record);
// The edges of a reference to a record without a table: none; the record
// is noted as missing one.
void noteRecordWithoutTable(const std::type_info& type);

// Sets the field of `change` in the record at `record`.
void applyFieldChange(unsigned char* record, const Change& change);

// The edges of argument `argument` of type T at its valid value: of a
// reference to a record, those of its fields (RecordFields.hpp); none for
// another reference that is not to a pointer.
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
    } else if constexpr (isRecordReference<T>) {
        using Record = std::remove_cvref_t<T>;
        if (const RecordTable* table = recordTableOf(typeid(Record)))
            addRecordEdges(edges, argument, *table, reinterpret_cast<const unsigned char*>(&valid));
        else
            noteRecordWithoutTable(typeid(Record));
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

template <class Args, std::size_t... I>
const void* pointerArgument(const Args& args, std::size_t argument, std::index_sequence<I...>) {
    const void* found = nullptr;
    const auto take = [&](std::size_t i, const auto& element) {
        using E = std::remove_cvref_t<decltype(element)>;
        if constexpr (std::is_pointer_v<E> && !std::is_function_v<std::remove_pointer_t<E>>)
            if (i == argument) found = element;
    };
    (take(I, std::get<I>(args)), ...);
    (void)take;  // a call without arguments
    return found;
}

// The value of argument `argument` of a call, where it is a pointer; else
// null.
template <class Args>
const void* pointerArgument(const Args& args, std::size_t argument) {
    return pointerArgument(args, argument, std::make_index_sequence<std::tuple_size_v<Args>>{});
}

// Sets the swept argument, the element `argument` of type T (for a
// reference to a pointer, the pointer it refers to), or the swept field of
// the record it refers or points to; another reference has no edges and is
// left alone.
template <class T, class Element>
void applyChangeTo(Element& element, std::size_t argument, const Change& change) {
    (void)element;
    if (change.argument != argument) return;
    if (change.field.depth != 0) {
        // A field of the record the argument refers to, or points to (an
        // untyped pointer the row names a record for).
        if constexpr (isRecordReference<T>)
            applyFieldChange(reinterpret_cast<unsigned char*>(&element), change);
        else if constexpr (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>)
            applyFieldChange(static_cast<unsigned char*>(const_cast<void*>(static_cast<const void*>(element))), change);
        return;
    }
    if constexpr (isSwept<T>) std::memcpy(&element, change.value, sizeof(SweptValueOf<T>));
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
// named "<entry> #<argument>=<edge>" (in a receiver state other than the
// primary one "<entry> [<state>] #<argument>=<edge>"), or its exclusion
// where a rule leaves it out; runOf makes a case's run from its change.
void addEdgeCases(Row& row, const std::string& entry, const ArgumentEdges& edges, const EdgeRules& rules,
                  const std::function<std::function<std::string()>(const Change&)>& runOf,
                  const std::string& state = "");

}  // namespace keldor::exports
