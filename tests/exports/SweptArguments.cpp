// The cases of the arguments' edges and of the fields of the records they
// refer to: see SweptArguments.hpp.
#include "tests/exports/SweptArguments.hpp"

#include <algorithm>

namespace keldor::exports {

namespace {

// Names keep the order of their first sighting. The search is linear.
void noteOnce(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// The count a pointer field's records have: the value of the field of the
// same record named `countedBy`, or 1.
std::size_t recordCount(const RecordTable& table, const RecordField& pointer, const unsigned char* record) {
    if (pointer.countedBy.empty()) return 1;
    for (const RecordField& field : table.fields) {
        if (field.name != pointer.countedBy) continue;
        unsigned long long count = 0;
        // Copying at most eight bytes into a zeroed integer lets narrower counts work: on a
        // little-endian machine a 4-byte field holding 3 fills the low half and gives 3.
        std::memcpy(&count, record + field.offset, std::min(field.size, sizeof count));
        return static_cast<std::size_t>(count);
    }
    // A `countedBy` that matches no field yields zero, so the caller's loop visits no pointed-to
    // record.
    return 0;
}

// The record's fields lie `base` bytes past where the path `at` leads (the
// start of the pointed-to array), the record itself at `record`.
void addFieldEdges(std::vector<SweptEdge>& edges, std::size_t argument, const RecordTable& table,
                   const unsigned char* record, const FieldPath& at, std::size_t base) {
    noteOnce(sweptRecords(), table.name);
    for (const RecordField& field : table.fields) {
        FieldPath path = at;
        path.label += "." + field.name;
        // Each offset is measured from the last pointer followed, not from the array element. For
        // element 1 of 24-byte records, a field at offset 8 is stored as 24 + 8 = 32.
        path.offsets[path.depth++] = base + field.offset;
        path.size = field.size;
        path.bound = field.bound;
        for (const FieldEdge& e : field.edges(record + field.offset)) {
            SweptEdge swept{e.edge, {argument, path, {}}};
            std::memcpy(swept.change.value, e.value, sizeof e.value);
            edges.push_back(std::move(swept));
        }
        // The pointer's own edges are already added by now. Stopping at the depth limit also keeps
        // the recursion from writing past the end of `offsets`.
        if (field.pointee == nullptr || path.depth == FieldPath::kMaxDepth) continue;
        const unsigned char* pointee = nullptr;
        std::memcpy(&pointee, record + field.offset, sizeof pointee);
        if (pointee == nullptr) continue;
        const std::size_t count = recordCount(table, field, record);
        for (std::size_t i = 0; i < count; ++i) {
            FieldPath inner = path;
            inner.label += "[" + std::to_string(i) + "]";
            inner.bound = nullptr;
            // The element's distance is passed twice: in the address, to read its valid values
            // here, and as `base`, so that applyFieldChange can reach it from the pointer alone.
            addFieldEdges(edges, argument, *field.pointee, pointee + i * field.pointee->size, inner, i * field.pointee->size);
        }
    }
}

}  // namespace

void addRecordEdges(std::vector<SweptEdge>& edges, std::size_t argument, const RecordTable& table,
                    const unsigned char* record) {
    addFieldEdges(edges, argument, table, record, FieldPath{}, 0);
}

void noteRecordWithoutTable(const std::type_info& type) {
    noteOnce(recordsMissingATable(), type.name());
}

// Pointers are reloaded from the record given, so the path holds no addresses. With offsets {16,
// 32}, it loads the pointer at byte 16 and writes 32 bytes past its target. The depth must be at
// least 1, which applyChangeTo checks, and a null pointer on the way leaves everything unchanged.
void applyFieldChange(unsigned char* record, const Change& change) {
    const FieldPath& path = change.field;
    unsigned char* at = record;
    for (std::size_t step = 0; step + 1 < path.depth; ++step) {
        std::memcpy(&at, at + path.offsets[step], sizeof at);
        if (at == nullptr) return;
    }
    std::memcpy(at + path.offsets[path.depth - 1], change.value, path.size);
}

void addEdgeCases(Row& row, const std::string& entry, const ArgumentEdges& edges, const EdgeRules& rules,
                  const std::function<std::function<std::string()>(const Change&)>& runOf,
                  const std::string& state) {
    const std::string in = state.empty() ? "" : "[" + state + "] ";
    for (const std::vector<SweptEdge>& argument : edges) {
        for (const auto& [edge, change] : argument) {
            const std::string label = keldor::test::sweep::argumentLabel(change.argument) + change.field.label;
            const std::string what = in + keldor::test::sweep::edgeCaseText(label, edge.name);
            // The rules see the label without the state prefix, so one rule covers every receiver
            // state. They come before the field's bound, so their reason wins when both apply.
            if (const std::string* reason = rules.exclusionOf(label, edge)) {
                row.exclusions.push_back({entry, what, *reason});
                continue;
            }
            if (change.field.bound != nullptr && edge.pastTheBuffer) {
                row.exclusions.push_back({entry, what, change.field.bound});
                continue;
            }
            // runOf is called now, but the function it returns is only stored in the row.
            row.cases.push_back({entry + " " + what, runOf(change)});
        }
    }
}

}  // namespace keldor::exports
