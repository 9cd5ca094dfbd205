// Rows of the result set, row set, updatable row set and metadata handles.
#include "tests/exports/HandleRows.hpp"

namespace keldor::exports {

namespace {

using Enc = KELDOR_StringEncodingType;
using RS = KELDOR_ResultSet;
using Rows_ = KELDOR_RowSet;
using U = KELDOR_UpdatableRowSet;
using CM = KELDOR_ResultSetMetaData;
using PM = KELDOR_ParameterMetaData;
// Passed to primary() by both getObject rows of the result set. The row set rows below spell out a
// longer text of their own, so a change here does not reach them.
constexpr const char* kOnFirstRow = "on its first row";
// Why a method of the result set writes no call trace of its own.
constexpr const char* kReadsAResultField =
    "the handle reads or changes a field of the result set or its storage: no traced operation runs";

// A column read's arguments: the key column into a 4-byte integer.
auto keyRead(World& w) {
    // The elements stand in the parameter order of the getObject overload without a start
    // position, which the result set and the row set share: column, host type, target, length
    // indicator, target length, flag. Counted from zero, the target length is element 4, the index
    // both rows give to bounds(), so an element added before it would shift that index. The tuple
    // deduces its types from these values, hence the cast to void* and the typed KELDOR_Length.
    // The stated length 4 is below the 8 asked of buffer(), so one more, 5, still fits.
    return std::tuple{1, KELDOR_HOSTTYPE_INT4, static_cast<void*>(w.buffer(8)), w.length(), KELDOR_Length{4}, false};
}
// The text column into a buffer of 8 bytes and a start position.
auto textPiece(World& w) {
    // Serves the getObject overload with a start position, for the result set and the row set
    // alike. The two length() pointers have different roles: the fourth element receives the
    // length, while the sixth, made with 1, is the start position. The target length is again
    // element 4, as bounds() expects. The buffer is asked for with 9 while the call states 8, so a
    // length one past the valid one, 9, still fits.
    return std::tuple{2, KELDOR_HOSTTYPE_UTF8, static_cast<void*>(w.buffer(9)), w.length(), KELDOR_Length{8}, w.length(1), true};
}

}  // namespace

// Each row pairs a method's pointer with its name, and the chained calls add what the sweep has to
// know about it: arguments of a valid call, result codes it may give, exceptions to the common
// checks. A method without parameters needs no valid(). Where a name has several signatures,
// overload<...> picks one by its parameter list, so getObject and bindColumn each appear once per
// signature under the same name.
Rows resultHandleRows() {
    // Shared by the getters that write a name into a caller's buffer, four of the column metadata
    // and one of the parameter metadata; the auto* parameter lets one lambda accept either handle
    // type. It asks for item 1 in UTF-8 with a stated size of 32 in a buffer made with 33, so a
    // size one past the valid one still fits. The size is element 3, counted from zero, which is
    // why these rows say bounds(3, ...) where the column reads say bounds(4, ...).
    const auto name = [](World& w, auto*) { return std::tuple{1, w.buffer(33), Enc::UTF8, 32LL, w.length()}; };
    // The expectations in this list depend on the fixture's shape. Both count getters must give 2:
    // their expect() returns an empty text for 2 and a complaint for anything else, so a third
    // column or parameter in the fixture needs a change here. The reads and bindings above use
    // columns 1 and 2, and the metadata getters ask about item 1. The four methods of the
    // updatable row set pair mayGive(KELDOR_INVALID_OBJECT) with the notOffered check, so the two
    // belong together if one of them is ever changed.
    return {
        Method(&RS::next, "next"),
        Method(&RS::previous, "previous").mayGive(KELDOR_NOT_OK),
        Method(&RS::first, "first").mayGive(KELDOR_NOT_OK),
        Method(&RS::last, "last").mayGive(KELDOR_NOT_OK),
        Method(&RS::absolute, "absolute").valid([](World&, RS*) { return std::tuple{2L}; }).mayGive(KELDOR_NOT_OK),
        Method(&RS::relative, "relative").valid([](World&, RS*) { return std::tuple{1L}; }).mayGive(KELDOR_NOT_OK),
        Method(overload<int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, bool>(&RS::getObject), "getObject")
            .primary(kOnFirstRow)
            .valid([](World& w, RS*) { return keyRead(w); })
            .bounds(4, kBufferSize),
        Method(overload<int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, KELDOR_Length*, bool>(&RS::getObject), "getObject")
            .primary(kOnFirstRow)
            .valid([](World& w, RS*) { return textPiece(w); })
            .bounds(4, kBufferSize),
        Method(overload<unsigned int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, bool>(&RS::bindColumn), "bindColumn")
            .valid([](World& w, RS*) {
                // The same read as keyRead, but this overload declares its column as unsigned int,
                // hence 1u. The order of the other elements matches keyRead, so a change to the
                // key column's type or size has to be made in both places.
                return std::tuple{1u, KELDOR_HOSTTYPE_INT4, static_cast<void*>(w.buffer(8)), w.length(), KELDOR_Length{4}, false};
            }),
        Method(overload<unsigned int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length*, KELDOR_Length, bool>(&RS::bindColumn),
               "bindColumn")
            .valid([](World& w, RS*) {
                // Here the start position comes before the target length, the reverse of
                // getObject, so textPiece cannot be reused: its elements 4 and 5 would be a length
                // and a pointer where this signature wants a pointer and a length. The two
                // neighbouring length() pointers have the same type, so the compiler would not
                // notice them exchanged; the first is the length indicator, the second the start
                // position.
                return std::tuple{2u, KELDOR_HOSTTYPE_UTF8, static_cast<void*>(w.buffer(9)), w.length(), w.length(1), KELDOR_Length{8}, true};
            }),
        Method(&RS::clearColumns, "clearColumns"),
        Method(&RS::setBindingType, "setBindingType").valid([](World&, RS*) { return std::tuple{std::size_t{0}}; }),
        Method(&RS::setRowSetSize, "setRowSetSize").valid([](World&, RS*) { return std::tuple{2u}; }).tracesArguments({"rowsetsize"}),
        Method(&RS::getRowSetSize, "getRowSetSize"),
        Method(&RS::setFetchSize, "setFetchSize").valid([](World&, RS*) { return std::tuple{2}; }).tracesArguments({"fetchsize"}),
        Method(&RS::getResultCount, "getResultCount"),
        Method(&RS::getRowNumber, "getRowNumber"),
        Method(&RS::close, "close"),
        Method(&RS::isClosed, "isClosed")
            .noNullCheck(kNoHandleCheck)
            .skipState("over no result", kNoHandleCheck)
            .notTraced(kReadsAResultField),
        Method(&RS::isUpdatable, "isUpdatable").notTraced(kReadsAResultField),
        Method(&RS::getRecordFormat, "getRecordFormat")
            .noNullCheck(kNoHandleCheck)
            .skipState("over no result", kNoHandleCheck)
            .notTraced(kReadsAResultField),
        Method(&RS::getStatement, "getStatement").notTraced(kReadsAResultField),
        Method(&RS::getRowSet, "getRowSet"),
        Method(&RS::getUpdatableRowSet, "getUpdatableRowSet"),
        Method(&RS::getResultSetMetaData, "getResultSetMetaData"),
        Method(&RS::getServerProcessingTime, "getServerProcessingTime")
            .nullGives(static_cast<int64_t>(KELDOR_INVALID_OBJECT))
            .noStorageGives(int64_t{0}),
        Method(&RS::getWorkloadReplayContext, "getWorkloadReplayContext"),
        Method(&RS::hasWorkloadReplayResultHash, "hasWorkloadReplayResultHash").notTraced(kReadsAResultField),
        Method(&RS::getWorkloadReplayResultHash, "getWorkloadReplayResultHash").notTraced(kReadsAResultField),
        Method(&RS::clearWorkloadReplayResultHash, "clearWorkloadReplayResultHash").notTraced(kReadsAResultField),

        Method(&Rows_::fetch, "fetch").primary("of a result on its first row"),
        // Moving inside a row set is not offered: refused, the reason on the
        // library row set's own error object.
        Method(&Rows_::setPos, "setPos")
            .primary("of a result on its first row")
            .valid([](World&, Rows_*) { return std::tuple{1u}; })
            .mayGive(KELDOR_NOT_OK),
        Method(overload<int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, bool>(&Rows_::getObject), "getObject")
            .primary("of a result on its first row")
            .valid([](World& w, Rows_*) { return keyRead(w); })
            .bounds(4, kBufferSize),
        Method(overload<int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, KELDOR_Length*, bool>(&Rows_::getObject), "getObject")
            .primary("of a result on its first row")
            .valid([](World& w, Rows_*) { return textPiece(w); })
            .bounds(4, kBufferSize),
        Method(&Rows_::getRowStatus, "getRowStatus").nullGives(statusOfNull()),
        Method(&Rows_::getRowsAffected, "getRowsAffected"),

        Method(&U::insertRow, "insertRow").valid([](World&, U*) { return std::tuple{1u}; }).mayGive(KELDOR_INVALID_OBJECT).expect(notOffered),
        Method(&U::updateRow, "updateRow").valid([](World&, U*) { return std::tuple{1u}; }).mayGive(KELDOR_INVALID_OBJECT).expect(notOffered),
        Method(&U::deleteRow, "deleteRow").valid([](World&, U*) { return std::tuple{1u}; }).mayGive(KELDOR_INVALID_OBJECT).expect(notOffered),
        Method(&U::putData, "putData")
            .valid([](World& w, U*) { return std::tuple{static_cast<void*>(w.buffer(4)), w.length(3)}; })
            .mayGive(KELDOR_INVALID_OBJECT)
            .expect(notOffered),

        Method(&CM::getColumnCount, "getColumnCount").expect([](World&, CM*, auto&, int n) { return n == 2 ? "" : "not 2 columns"; }),
        Method(&CM::getColumnType, "getColumnType").valid([](World&, CM*) { return std::tuple{1}; }).nullGives(KELDOR_SQLTYPE_UNKNOWN),
        Method(&CM::isNullable, "isNullable").valid([](World&, CM*) { return std::tuple{1}; }).nullGives(CM::columnNullableUnknown),
        Method(&CM::getPrecision, "getPrecision").valid([](World&, CM*) { return std::tuple{1}; }),
        Method(&CM::getScale, "getScale").valid([](World&, CM*) { return std::tuple{1}; }),
        Method(&CM::getColumnLength, "getColumnLength").valid([](World&, CM*) { return std::tuple{1}; }),
        Method(&CM::getPhysicalLength, "getPhysicalLength").valid([](World&, CM*) { return std::tuple{1}; }),
        Method(&CM::isIdentity, "isIdentity").valid([](World&, CM*) { return std::tuple{1}; }),
        Method(&CM::getColumnName, "getColumnName").valid(name).bounds(3, kBufferSize),
        Method(&CM::getColumnLabel, "getColumnLabel").valid(name).bounds(3, kBufferSize),
        Method(&CM::getTableName, "getTableName").valid(name).bounds(3, kBufferSize),
        Method(&CM::getSchemaName, "getSchemaName").valid(name).bounds(3, kBufferSize),
        Method(&CM::isWritable, "isWritable").valid([](World&, CM*) { return std::tuple{1}; }),

        Method(&PM::getParameterCount, "getParameterCount").expect([](World&, PM*, auto&, int n) { return n == 2 ? "" : "not 2 parameters"; }),
        Method(&PM::getParameterType, "getParameterType").valid([](World&, PM*) { return std::tuple{1}; }).nullGives(KELDOR_SQLTYPE_UNKNOWN),
        Method(&PM::isNullable, "isNullable").valid([](World&, PM*) { return std::tuple{1}; }).nullGives(PM::parameterNullableUnknown),
        Method(&PM::getParameterMode, "getParameterMode").valid([](World&, PM*) { return std::tuple{1}; }),
        Method(&PM::getPrecision, "getPrecision").valid([](World&, PM*) { return std::tuple{1}; }),
        Method(&PM::getScale, "getScale").valid([](World&, PM*) { return std::tuple{1}; }),
        Method(&PM::getParameterLength, "getParameterLength").valid([](World&, PM*) { return std::tuple{1}; }),
        Method(&PM::getPhysicalLength, "getPhysicalLength").valid([](World&, PM*) { return std::tuple{1}; }),
        Method(&PM::isIdentity, "isIdentity").valid([](World&, PM*) { return std::tuple{1}; }),
        Method(&PM::getParameterName, "getParameterName").valid(name).bounds(3, kBufferSize),
    };
}

}  // namespace keldor::exports
