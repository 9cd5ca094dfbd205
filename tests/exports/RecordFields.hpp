// The records of the public headers that handle methods take by reference
// or through a pointer, each with a table of the fields its caller fills:
// the sweep sets each field in turn to the edges of its type, as it does an
// argument, and follows a pointer field into the records it points to. A
// table lists its record's fields in the order of its layout, and
// layoutMismatch checks it against the record (its members, their offsets
// and sizes, the record's size), so a field added to a record cannot be
// left out of its table.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "tests/support/EdgeCases.hpp"
#include "tests/support/SweepEdges.hpp"

namespace keldor::exports {

using keldor::test::sweep::ErasedEdge;

// One value of a field at an edge of its type, as bytes.
struct FieldEdge {
    ErasedEdge edge;
    alignas(16) unsigned char value[16] = {};
};

struct RecordTable;

struct RecordField {
    // The member's name; a member of a member is "version.major".
    std::string name;
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t alignment = 0;
    // The edges of the field's type at its value (the field's bytes).
    std::vector<FieldEdge> (*edges)(const unsigned char* value) = nullptr;
    // For a pointer to records of a table: that table, and the field of the
    // same record that counts them ("" for one record).
    const RecordTable* pointee = nullptr;
    std::string countedBy;
    // Why values past the valid one plus one are the caller's to keep out:
    // the field sizes or places memory the library cannot measure.
    const char* bound = nullptr;
};

struct RecordTable {
    std::string name;
    const std::type_info* type = nullptr;
    std::size_t size = 0;
    std::size_t alignment = 0;
    // The record's members, counted from its aggregate initialisation.
    std::size_t members = 0;
    std::vector<RecordField> fields;
};

namespace detail {

// Converts to any member type: counts the members an aggregate takes.
struct AnyMember {
    template <class T>
    operator T() const;
};

template <class T, class... A>
constexpr std::size_t memberCount() {
    if constexpr (requires { T{A{}..., AnyMember{}}; })
        return memberCount<T, A..., AnyMember>();
    else
        return sizeof...(A);
}

template <class V>
std::vector<FieldEdge> edgesOfField(const unsigned char* at) {
    static_assert(sizeof(V) <= sizeof(FieldEdge::value));
    V valid;
    std::memcpy(&valid, at, sizeof valid);
    std::vector<FieldEdge> edges;
    for (const keldor::test::Edge<V>& edge : keldor::test::edgesOf<V>(valid)) {
        FieldEdge e{keldor::test::sweep::erasedEdge<V>(edge, valid), {}};
        std::memcpy(e.value, &edge.value, sizeof(V));
        edges.push_back(std::move(e));
    }
    return edges;
}

}  // namespace detail

template <class R>
RecordTable recordTable(std::string name, std::vector<RecordField> fields) {
    static_assert(std::is_aggregate_v<R> && std::is_standard_layout_v<R>);
    return {std::move(name), &typeid(R), sizeof(R), alignof(R), detail::memberCount<R>(), std::move(fields)};
}

template <class V>
RecordField recordField(std::string name, std::size_t offset) {
    static_assert(std::is_scalar_v<V>, "a field the sweep sets is a scalar");
    return {std::move(name), offset, sizeof(V), alignof(V), &detail::edgesOfField<V>, nullptr, "", nullptr};
}

// A field of record R by its member designator: KELDOR_RECORD_FIELD(R, shmSize).
#define KELDOR_RECORD_FIELD(R, member) \
    ::keldor::exports::recordField<decltype(std::declval<R&>().member)>(#member, offsetof(R, member))

// Every record table, the records they point to among them.
const std::vector<RecordTable>& recordTables();
// The table of a record type, or null.
const RecordTable* recordTableOf(const std::type_info& type);
// The records of the public headers that have no table, each with why.
const std::vector<std::pair<std::string, std::string>>& recordsWithoutTable();
// "" when the table lists the record's members at their offsets and sizes
// and nothing else, else what differs.
std::string layoutMismatch(const RecordTable& table);

// The record types the sweep made field cases for, and those a handle
// method takes by reference that have no table.
std::vector<std::string>& sweptRecords();
std::vector<std::string>& recordsMissingATable();

}  // namespace keldor::exports
