// The field tables of the public records and their layout check: see
// RecordFields.hpp.
#include "tests/exports/RecordFields.hpp"

#include <cstddef>
#include <set>

#include <KELDOR/KELDOR_ItabData.hpp>

namespace keldor::exports {

namespace {

// Reason attached to shmOffset and shmSize through bounded(). It names the part of the contract
// that only the caller can keep.
constexpr const char* kCallersArea =
    "an offset or size past the caller's area: the library cannot measure the caller's memory, the caller passes "
    "its true extent";
// Reason attached to fcnt, the count that goes with the flist pointer.
constexpr const char* kCallersFieldList =
    "a count past the caller's field list: the caller passes the number of field descriptors it holds";

// Takes the field by value and returns the changed copy, so it can wrap a KELDOR_RECORD_FIELD
// inside an initializer list.
RecordField bounded(RecordField field, const char* reason) {
    field.bound = reason;
    return field;
}

// Stores the address of pointee, not a copy, so that table must outlive each field made here and
// each copy of it. countedBy names the sibling field that holds the number of elements, as "fcnt"
// does for flist; itab_descr and shm_descr pass none.
RecordField pointingTo(RecordField field, const RecordTable& pointee, std::string countedBy = "") {
    field.pointee = &pointee;
    field.countedBy = std::move(countedBy);
    return field;
}

// The parameter data of executeItab(void*, bool), one layout for a read
// and for a write.
template <class R>
RecordTable parameterData(const char* name, const RecordTable& itab, const RecordTable& shm) {
    // The nested version struct is flattened into dotted names. layoutMismatch() counts both as
    // the one member "version" but checks the offset of each.
    return recordTable<R>(name, {
                                    KELDOR_RECORD_FIELD(R, version.major),
                                    KELDOR_RECORD_FIELD(R, version.minor),
                                    pointingTo(KELDOR_RECORD_FIELD(R, itab_descr), itab),
                                    pointingTo(KELDOR_RECORD_FIELD(R, shm_descr), shm),
                                });
}

// The tables refer to one another by address: itab points to field, and read and modify point to
// itab and shm. A copied or moved Tables would still point into the object it came from, so the
// one instance is built in place in tables() and handed out by const reference.
struct Tables {
    RecordTable shm = recordTable<KELDOR_ShmDescriptor>(
        "KELDOR_ShmDescriptor", {
                                    KELDOR_RECORD_FIELD(KELDOR_ShmDescriptor, shmId),
                                    KELDOR_RECORD_FIELD(KELDOR_ShmDescriptor, shmPtr),
                                    bounded(KELDOR_RECORD_FIELD(KELDOR_ShmDescriptor, shmOffset), kCallersArea),
                                    bounded(KELDOR_RECORD_FIELD(KELDOR_ShmDescriptor, shmSize), kCallersArea),
                                    KELDOR_RECORD_FIELD(KELDOR_ShmDescriptor, shmInstanceId),
                                });
    RecordTable field = recordTable<KELDOR_FieldDescriptor>(
        "KELDOR_FieldDescriptor", {
                                      KELDOR_RECORD_FIELD(KELDOR_FieldDescriptor, is_box),
                                      KELDOR_RECORD_FIELD(KELDOR_FieldDescriptor, quib_type),
                                      KELDOR_RECORD_FIELD(KELDOR_FieldDescriptor, dec),
                                      KELDOR_RECORD_FIELD(KELDOR_FieldDescriptor, fsize),
                                      KELDOR_RECORD_FIELD(KELDOR_FieldDescriptor, offset),
                                      KELDOR_RECORD_FIELD(KELDOR_FieldDescriptor, col_pos),
                                  });
    // flist and fcnt belong together: the pointer names fcnt as its count, and fcnt carries the
    // bound because nothing in the record shows how long the list really is.
    RecordTable itab = recordTable<KELDOR_ItabDescriptor>(
        "KELDOR_ItabDescriptor", {
                                     KELDOR_RECORD_FIELD(KELDOR_ItabDescriptor, lsize),
                                     KELDOR_RECORD_FIELD(KELDOR_ItabDescriptor, bsize),
                                     KELDOR_RECORD_FIELD(KELDOR_ItabDescriptor, initial_bref),
                                     KELDOR_RECORD_FIELD(KELDOR_ItabDescriptor, initial_sref),
                                     KELDOR_RECORD_FIELD(KELDOR_ItabDescriptor, initial_xsref),
                                     pointingTo(KELDOR_RECORD_FIELD(KELDOR_ItabDescriptor, flist), field, "fcnt"),
                                     bounded(KELDOR_RECORD_FIELD(KELDOR_ItabDescriptor, fcnt), kCallersFieldList),
                                 });
    // reserved is listed like the others because layoutMismatch() compares the number of names
    // with the record's member count; without it the table would name ten members, not eleven.
    RecordTable chunk = recordTable<KELDOR_ItabChunkMetadata>(
        "KELDOR_ItabChunkMetadata", {
                                        KELDOR_RECORD_FIELD(KELDOR_ItabChunkMetadata, row_cnt),
                                        KELDOR_RECORD_FIELD(KELDOR_ItabChunkMetadata, box_complete),
                                        KELDOR_RECORD_FIELD(KELDOR_ItabChunkMetadata, string_complete),
                                        KELDOR_RECORD_FIELD(KELDOR_ItabChunkMetadata, reserved),
                                        KELDOR_RECORD_FIELD(KELDOR_ItabChunkMetadata, table_seg_offset),
                                        KELDOR_RECORD_FIELD(KELDOR_ItabChunkMetadata, table_seg_size),
                                        KELDOR_RECORD_FIELD(KELDOR_ItabChunkMetadata, string_seg_offset),
                                        KELDOR_RECORD_FIELD(KELDOR_ItabChunkMetadata, string_seg_size),
                                        KELDOR_RECORD_FIELD(KELDOR_ItabChunkMetadata, string_total_size),
                                        KELDOR_RECORD_FIELD(KELDOR_ItabChunkMetadata, box_seg_offset),
                                        KELDOR_RECORD_FIELD(KELDOR_ItabChunkMetadata, box_seg_size),
                                    });
    RecordTable read = parameterData<ExecuteReadParamData_v0_0>("ExecuteReadParamData_v0_0", itab, shm);
    RecordTable modify = parameterData<ExecuteModifyParamData_v0_0>("ExecuteModifyParamData_v0_0", itab, shm);

    // Returns copies, but their pointee pointers still lead to the tables in this object. A new
    // table has to be added here and in the list in recordTableOf().
    std::vector<RecordTable> all() const { return {shm, field, itab, chunk, read, modify}; }
};

const Tables& tables() {
    // Built on the first call and kept until the program ends, which keeps the pointee addresses
    // valid and makes the tables usable from other static initializers.
    static const Tables made;
    return made;
}

// "version.major" gives "version". Without a dot, find returns npos and substr keeps the whole
// name.
std::string topLevelName(const std::string& field) {
    return field.substr(0, field.find('.'));
}

// Rounds up to the next multiple of alignment, which must not be zero: 5 with alignment 4 gives (5
// + 3) / 4 * 4 = 8, while 8 stays 8.
std::size_t alignedUp(std::size_t at, std::size_t alignment) {
    return (at + alignment - 1) / alignment * alignment;
}

}  // namespace

// These elements are copies, so their addresses differ from those that recordTableOf() returns and
// that pointee holds. Match tables by type or name, not by address.
const std::vector<RecordTable>& recordTables() {
    static const std::vector<RecordTable> all = tables().all();
    return all;
}

// Finds the table by comparing type_info objects, not names, and returns the original inside
// tables(), the same address a pointee holds. A type without a table gives nullptr, which the
// caller has to check.
const RecordTable* recordTableOf(const std::type_info& type) {
    for (const RecordTable* table :
         {&tables().shm, &tables().field, &tables().itab, &tables().chunk, &tables().read, &tables().modify})
        if (*table->type == type) return table;
    return nullptr;
}

// Pairs of a record's name and the reason it has no field table. The list is kept by hand: a
// record that gains a table should leave it.
const std::vector<std::pair<std::string, std::string>>& recordsWithoutTable() {
    static const std::vector<std::pair<std::string, std::string>> left = {
        {"VersionId", "a member of ExecuteReadParamData_v0_0 and ExecuteModifyParamData_v0_0, whose tables have its fields "
                      "(version.major, version.minor)"},
        {"KELDOR_QUIB_ITAB", "bound through bindParameter's untyped buffer under its host type and read only by the "
                             "execution that follows, which takes no argument to sweep; the bindParameter rows bind "
                             "scalar host types"},
        {"KELDOR_VersionIdRange", "the library fills it (getSupportedFdaVersions); the caller fills nothing"},
        {"VersionIdRanges", "the library fills it (getSupportedFdaVersions); the caller fills nothing"},
        {"KELDOR_StringEncodingType", "a scope for the Encoding enumeration: no members"},
    };
    return left;
}

// Returns an empty string when the table fits the record, otherwise a message about the first
// mismatch found. Fields must be listed in the order of their offsets, since each is checked
// against the end of the one before.
std::string layoutMismatch(const RecordTable& table) {
    std::set<std::string> members;
    for (const RecordField& field : table.fields) members.insert(topLevelName(field.name));
    // The count finds what the offsets can miss. A forgotten one-byte member at offset 4, between
    // a field ending at 4 and one aligned to 8, sits in what looks like padding: alignedUp(4, 8)
    // is 8 either way.
    if (members.size() != table.members)
        return table.name + " has " + std::to_string(table.members) + " members, its table " + std::to_string(members.size());
    std::size_t end = 0;
    for (const RecordField& field : table.fields) {
        // Only the padding that the field's own alignment calls for may precede it. A larger gap
        // points to an unlisted field, a smaller offset to an overlap or a wrong order.
        if (field.offset != alignedUp(end, field.alignment))
            return table.name + "." + field.name + " is at " + std::to_string(field.offset) + ", not right after the field before it";
        end = field.offset + field.size;
    }
    // The record's size includes tail padding: fields ending at 12 in a record aligned to 8 must
    // give 16. A larger size means that something after the last listed field is absent from the
    // table.
    if (alignedUp(end, table.alignment) != table.size)
        return table.name + " is " + std::to_string(table.size) + " bytes, its fields end at " + std::to_string(end);
    return "";
}

// Returns the one shared list by mutable reference, so what one caller appends the others see.
// Names keep the order of appending, and one added twice stays twice.
std::vector<std::string>& sweptRecords() {
    static std::vector<std::string> swept;
    return swept;
}

// Shared and mutable in the same way as sweptRecords(), but a separate list: adding to one leaves
// the other unchanged.
std::vector<std::string>& recordsMissingATable() {
    static std::vector<std::string> missing;
    return missing;
}

}  // namespace keldor::exports
