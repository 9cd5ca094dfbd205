// Rows of the statement, prepared statement and batch prepared statement
// handles.
#include <string>

#include "tests/exports/HandleRows.hpp"

namespace keldor::exports {

namespace {

using Enc = KELDOR_StringEncodingType;
using S = KELDOR_Statement;
using P = KELDOR_PreparedStatement;
using B = KELDOR_BatchPreparedStatement;
// Goes with bounds(1, ...) on the rows whose second argument is a text length. The index counts
// arguments from 0, so 1 is the length that follows the text.
constexpr const char* kTextLength = "a length past the text: the caller passes the text's length or -3 for a terminated one";
// Serves the execute and prepare rows of all overloads that take a text, and addForPreparation.
constexpr const char* kSelect = "SELECT k FROM sweep_keys WHERE k = 1";
// Computed from the text at compile time, so an edit of the query keeps the two in step. It leaves
// out the terminator: 36 for the text above.
constexpr long long kSelectLength = std::char_traits<char>::length(kSelect);
// The statement for the addBatch rows and for addForExecution, where kSelect serves the rows that
// execute or prepare a single text.
constexpr const char* kBatchInsert = "INSERT INTO sweep_rows (k, t) VALUES (9, 'batch')";
// 49 for the text above, again without the terminator. The rows with an explicit length pass it
// together with the Ascii encoding, while the rows without one rely on the terminator.
constexpr long long kBatchInsertLength = std::char_traits<char>::length(kBatchInsert);
// The name handed to primary() by all three executeItab rows. Names like this one are plain
// strings, so a changed spelling is not caught by the compiler.
constexpr const char* kTableQuery = "prepared table query";
// The second state for the executeItab row that takes a void*. The same method is given read
// parameters under kTableQuery and modify parameters under this name, so the two setups must stay
// paired with their names.
constexpr const char* kInsertState = "prepared insert";
// Used by the execute row without arguments, since there the values come from earlier bindings and
// not from the call.
constexpr const char* kBound = "prepared and bound";
// Why a method of a statement writes no call trace of its own.
constexpr const char* kReadsAStatementField = "the handle reads a field of the statement or its connection: no traced operation runs";
// Shared by the tests for a stream request, DML and the three kinds of call. The isQuery row does
// not carry it, so do not add it there by analogy.
constexpr const char* kFunctionCode = "the handle tests the statement's function code: no traced operation runs";
// Used by getServerProcessingTime alone.
constexpr const char* kSqlTraceOnly = "the statement's operation writes its SQL trace record, not a call trace";
// Covers clearResultSet, the two itab accessors getItabReader and getItabWriter, and
// getResultSetShm.
constexpr const char* kHandleOnly = "the handle makes or discards handles of its own: no operation of the statement runs";
// Goes with rows that also state the refusal: each use stands beside a mayGive and an expect, so
// the missing trace is excused together with a check that the call was turned down.
constexpr const char* kNotOffered = "not offered: the handle answers without any effect";

}  // namespace

// Lists the rows of S, then P, then B. overload<...> selects one member by its parameter types,
// because a bare &S::execute would be ambiguous. Each valid lambda builds one accepted argument
// tuple in the order of the parameters, and the numbers in bounds and pointsTo are positions in
// that tuple, from 0. In getLastInsertedKey, bounds(4, ...) therefore means the KELDOR_Length{8}.
// Output buffers are asked for with one more than the length passed: buffer(9) goes with 8 and
// buffer(65) with 64.
Rows statementHandleRows() {
    return {
        Method(overload<const char*, KELDOR_Length, Enc::Encoding>(&S::execute), "execute")
            .valid([](World&, S*) { return std::tuple{kSelect, kSelectLength, Enc::Ascii}; })
            .bounds(1, kTextLength),
        Method(overload<const char*, Enc::Encoding>(&S::execute), "execute").valid([](World&, S*) { return std::tuple{kSelect, Enc::UTF8}; }),
        Method(overload<const char*>(&S::execute), "execute").valid([](World&, S*) { return std::tuple{kSelect}; }),
        Method(overload<const char*, KELDOR_Length, Enc::Encoding>(&S::addBatch), "addBatch")
            .valid([](World&, S*) { return std::tuple{kBatchInsert, kBatchInsertLength, Enc::Ascii}; })
            .bounds(1, kTextLength),
        Method(overload<const char*, Enc::Encoding>(&S::addBatch), "addBatch")
            .valid([](World&, S*) { return std::tuple{kBatchInsert, Enc::UTF8}; }),
        Method(overload<const char*>(&S::addBatch), "addBatch").valid([](World&, S*) { return std::tuple{kBatchInsert}; }),
        Method(&S::clearBatch, "clearBatch"),
        Method(&S::executeBatch, "executeBatch"),
        Method(&S::getResultSet, "getResultSet"),
        Method(&S::getMoreResults, "getMoreResults")
            .valid([](World&, S*) { return std::tuple{S::CLOSE_CURRENT_RESULT, false}; }),
        Method(&S::getRowsAffected, "getRowsAffected"),
        Method(&S::getRowStatus, "getRowStatus").nullGives(statusOfNull()),
        Method(&S::getBatchSize, "getBatchSize"),
        Method(&S::getLastInsertedKey, "getLastInsertedKey")
            .valid([](World& w, S*) { return std::tuple{1, KELDOR_HOSTTYPE_INT4, static_cast<void*>(w.buffer(9)), w.length(), KELDOR_Length{8}, false}; })
            .mayGive(KELDOR_NOT_OK)
            .bounds(4, kBufferSize),
        Method(&S::getTableName, "getTableName")
            .valid([](World& w, S*) { return std::tuple{w.buffer(65), Enc::UTF8, KELDOR_Length{64}, w.length()}; })
            .mayGive(KELDOR_NOT_OK)
            .bounds(2, kBufferSize),
        Method(&S::getCursorName, "getCursorName")
            .valid([](World& w, S*) { return std::tuple{w.buffer(65), Enc::UTF8, KELDOR_Length{64}, w.length()}; })
            .bounds(2, kBufferSize),
        Method(&S::setCursorName, "setCursorName")
            .valid([](World&, S*) { return std::tuple{"SWEEPCURSOR", KELDOR_Length{11}, Enc::Ascii}; })
            .bounds(1, kTextLength),
        // A null text is refused without an error.
        Method(&S::setCommandInfo, "setCommandInfo")
            .valid([](World&, S*) { return std::tuple{"sweep.cpp", KELDOR_Length{9}, 7}; })
            .mayGive(KELDOR_NOT_OK)
            .bounds(1, kTextLength),
        Method(&S::getResultSetType, "getResultSetType").nullGives(S::FORWARD_ONLY).notTraced(kReadsAStatementField),
        Method(&S::setResultSetType, "setResultSetType").valid([](World&, S*) { return std::tuple{S::SCROLL_INSENSITIVE}; }),
        Method(&S::getResultSetConcurrencyType, "getResultSetConcurrencyType").nullGives(S::CONCUR_READ_ONLY),
        Method(&S::setResultSetConcurrencyType, "setResultSetConcurrencyType")
            .valid([](World&, S*) { return std::tuple{S::CONCUR_READ_ONLY}; }),
        Method(&S::getResultSetHoldability, "getResultSetHoldability")
            .noNullCheck(kNoHandleCheck)
            .skipState("over no statement", kNoHandleCheck),
        Method(&S::setResultSetHoldability, "setResultSetHoldability")
            .valid([](World&, S*) { return std::tuple{S::CURSOR_HOLD_OVER_COMMIT}; }),
        Method(&S::getMaxRows, "getMaxRows"),
        Method(&S::setMaxRows, "setMaxRows").valid([](World&, S*) { return std::tuple{10u}; }),
        Method(&S::setResultSetFetchSize, "setResultSetFetchSize").valid([](World&, S*) { return std::tuple{5}; }),
        Method(&S::isQuery, "isQuery"),
        Method(&S::isQUIBStreamRequest, "isQUIBStreamRequest").notTraced(kFunctionCode),
        Method(&S::isDML, "isDML").notTraced(kFunctionCode),
        Method(&S::isProcedureCall, "isProcedureCall").notTraced(kFunctionCode),
        Method(&S::isQueryCall, "isQueryCall").notTraced(kFunctionCode),
        Method(&S::isUpdateCall, "isUpdateCall").notTraced(kFunctionCode),
        Method(&S::getServerProcessingTime, "getServerProcessingTime").notTraced(kSqlTraceOnly),
        Method(&S::getKernelVersion, "getKernelVersion").notTraced(kReadsAStatementField),
        Method(&S::getConnection, "getConnection").notTraced(kReadsAStatementField),
        Method(&S::getWorkloadReplayContext, "getWorkloadReplayContext").notTraced(kReadsAStatementField),
        Method(&S::clearResultSet, "clearResultSet").notTraced(kHandleOnly),

        Method(overload<const char*, KELDOR_Length, Enc::Encoding>(&P::prepare), "prepare")
            .valid([](World&, P*) { return std::tuple{kSelect, kSelectLength, Enc::Ascii}; })
            .bounds(1, kTextLength),
        Method(overload<const char*, Enc::Encoding>(&P::prepare), "prepare").valid([](World&, P*) { return std::tuple{kSelect, Enc::UTF8}; }),
        Method(overload<const char*>(&P::prepare), "prepare").valid([](World&, P*) { return std::tuple{kSelect}; }),
        Method(overload<>(&P::execute), "execute").primary(kBound),
        Method(overload<unsigned int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, int, int, bool>(&P::bindParameter),
               "bindParameter")
            .valid([](World& w, P*) {
                // The tuple carries addresses, so the bound integer and its length come from the
                // world: locals of this lambda would be gone before the method runs. Both 4s are
                // the size of the INT4 value. The two ints, 10 and 0, are what sets this overload
                // apart from the next one.
                return std::tuple{1u, KELDOR_HOSTTYPE_INT4, static_cast<void*>(w.hold(1)), w.length(4), KELDOR_Length{4}, 10, 0, false};
            }),
        Method(overload<unsigned int, KELDOR_HostType, void*, KELDOR_Length*, KELDOR_Length, bool>(&P::bindParameter), "bindParameter")
            .valid([](World& w, P*) {
                // Here the length slot holds the indicator KELDOR_IND_NTS and not a byte count, so
                // this row covers a text bound by its terminator. The 8 is one less than the 9
                // asked for in buffer(9), and the parameter is number 2, not 1.
                return std::tuple{2u, KELDOR_HOSTTYPE_ASCII, static_cast<void*>(w.buffer(9)), w.length(KELDOR_IND_NTS), KELDOR_Length{8}, false};
            }),
        Method(&P::bindParameterAddr, "bindParameterAddr")
            .valid([](World& w, P*) {
                // Builds two levels: a held array of one pointer, whose element points at a held
                // integer 1. The inner hold runs first, since its result is the element of the
                // array.
                void** addresses = w.hold(std::array<void*, 1>{w.hold(1)})->data();
                // The argument is the address of the pointer array, not of the integer. The cast
                // to void* hides that level, so the compiler would not notice if the integer's own
                // address were passed. The length 4 still describes the integer.
                return std::tuple{1u, KELDOR_HOSTTYPE_INT4, static_cast<void*>(addresses), w.length(4), KELDOR_Length{4}, false};
            }),
        Method(&P::bindParameterAddrWorkloadReplay, "bindParameterAddrWorkloadReplay")
            .valid([](World& w, P*) {
                // The same two levels as for bindParameterAddr: the array of addresses and the
                // integer must both outlive the lambda.
                void** addresses = w.hold(std::array<void*, 1>{w.hold(1)})->data();
                // Differs from the bindParameterAddr tuple by one more bool at the end. The two
                // rows otherwise pass equal values, so a change to one usually belongs in the
                // other as well.
                return std::tuple{1u, KELDOR_HOSTTYPE_INT4, static_cast<void*>(addresses), w.length(4), KELDOR_Length{4}, false, false};
            }),
        Method(&P::clearParameters, "clearParameters"),
        Method(&P::setBatchSize, "setBatchSize").valid([](World&, P*) { return std::tuple{KELDOR_Length{2}}; }),
        Method(&P::setBindingType, "setBindingType").valid([](World&, P*) { return std::tuple{std::size_t{0}}; }),
        Method(&P::getObject, "getObject")
            .valid([](World& w, P*) { return std::tuple{1, KELDOR_HOSTTYPE_INT4, static_cast<void*>(w.buffer(9)), w.length(), KELDOR_Length{8}, false}; })
            .mayGive(KELDOR_NOT_OK)
            .bounds(4, kBufferSize),
        // No value is asked for at execution: refused.
        Method(&P::putData, "putData")
            .valid([](World& w, P*) { return std::tuple{static_cast<void*>(w.buffer(4)), w.length(3)}; })
            .mayGive(KELDOR_NOT_OK)
            .tracedIn(kAskingForAValueAtExecution),
        Method(&P::nextParameter, "nextParameter")
            .valid([](World& w, P*) { return std::tuple<short&, void*&>{*w.hold(short{0}), *w.hold(static_cast<void*>(nullptr))}; })
            .mayGive(KELDOR_NOT_OK),
        Method(overload<int&, void*&>(&P::nextParameterByIndex), "nextParameterByIndex")
            .valid([](World& w, P*) { return std::tuple<int&, void*&>{*w.hold(0), *w.hold(static_cast<void*>(nullptr))}; })
            .mayGive(KELDOR_NOT_OK),
        Method(overload<short&, void*&>(&P::nextParameterByIndex), "nextParameterByIndex")
            .valid([](World& w, P*) { return std::tuple<short&, void*&>{*w.hold(short{0}), *w.hold(static_cast<void*>(nullptr))}; })
            .mayGive(KELDOR_NOT_OK),
        Method(&P::getParameterMetaData, "getParameterMetaData"),
        Method(&P::getResultSetMetaData, "getResultSetMetaData"),
        Method(&P::hasWorkloadReplayOutputParameterHash, "hasWorkloadReplayOutputParameterHash"),
        Method(&P::getWorkloadReplayOutputParameterHash, "getWorkloadReplayOutputParameterHash").notTraced(kReadsAStatementField),
        Method(overload<void*, bool>(&P::executeItab), "executeItab")
            .primary(kTableQuery)
            .valid([](World& w, P*) { return std::tuple{static_cast<void*>(w.readParameters(2)), false}; })
            .pointsTo<ExecuteReadParamData_v0_0>(0)
            // An insert takes the modify parameters: the writer is made from them.
            .alsoSweptIn<ExecuteModifyParamData_v0_0>(
                kInsertState, [](World& w, P*) { return std::tuple{static_cast<void*>(w.modifyParameters(2)), false}; }, 0),
        Method(overload<KELDOR_ItabDescriptor&, bool>(&P::executeItab), "executeItab")
            .primary(kTableQuery)
            .valid([](World& w, P*) { return std::tuple<KELDOR_ItabDescriptor&, bool>{w.tableDescriptor(), false}; }),
        Method(overload<KELDOR_ShmDescriptor&, KELDOR_ItabDescriptor&, unsigned int, bool>(&P::executeItab), "executeItab")
            .primary(kTableQuery)
            .valid([](World& w, P*) {
                // Taken by reference, so that the change below reaches the world's descriptor and
                // not a copy of it.
                KELDOR_ShmDescriptor& memory = w.tableMemory(2);
                // Set before the tuple is built. The tuple holds a reference to this same object,
                // so the method sees the id 999.
                memory.shmId = 999;
                // The tuple type is spelled out to keep the references. A deduced std::tuple{...}
                // would hold copies of both descriptors, and the method would work on those. The
                // 2u repeats the 2 given to tableMemory above, so change them together.
                return std::tuple<KELDOR_ShmDescriptor&, KELDOR_ItabDescriptor&, unsigned int, bool>{memory, w.tableDescriptor(), 2u, false};
            }),
        Method(overload<KELDOR_ItabDescriptor&, bool>(&P::executeInsertItab), "executeInsertItab")
            .valid([](World& w, P*) {
                // Called for its effect on the world, with 0 where the row above asks for 2. The
                // result is dropped because this overload has no parameter for the shared memory
                // descriptor. It must come before tableDescriptor() is used below.
                w.tableMemory(0);
                // The explicit type again passes the world's own descriptor by reference and not a
                // copy.
                return std::tuple<KELDOR_ItabDescriptor&, bool>{w.tableDescriptor(), false};
            }),
        // Not offered: KELDOR_NOT_OK without any effect.
        Method(overload<KELDOR_ShmDescriptor&, KELDOR_ItabDescriptor&, KELDOR_ItabChunkMetadata&, bool>(&P::executeInsertItab),
               "executeInsertItab")
            .valid([](World& w, P*) {
                // The arguments are well formed although the call is refused, so the KELDOR_NOT_OK
                // expected below cannot be put down to a null. Braces evaluate their elements from
                // left to right: the chunk is made first, then the descriptor, then the header.
                // The three reference types keep the world's objects from being copied.
                return std::tuple<KELDOR_ShmDescriptor&, KELDOR_ItabDescriptor&, KELDOR_ItabChunkMetadata&, bool>{
                    w.tableChunk(1, 1, true), w.tableDescriptor(), w.chunkHeader(), false};
            })
            .mayGive(KELDOR_NOT_OK)
            .nullGives(KELDOR_NOT_OK)
            .expect([](World&, P*, auto&, KELDOR_Retcode r) { return r == KELDOR_NOT_OK ? "" : "not refused"; })
            .notTraced(kNotOffered),
        Method(&P::getItabReader, "getItabReader").notTraced(kHandleOnly),
        Method(&P::getItabWriter, "getItabWriter").notTraced(kHandleOnly),
        Method(&P::getResultSetShm, "getResultSetShm").notTraced(kHandleOnly),
        Method(&P::startBatch, "startBatch")
            .mayGive(KELDOR_INVALID_OBJECT)
            .noStorageGives(KELDOR_INVALID_OBJECT)
            .expect(notOffered)
            .notTraced(kNotOffered),
        Method(&P::endBatch, "endBatch")
            .mayGive(KELDOR_INVALID_OBJECT)
            .noStorageGives(KELDOR_INVALID_OBJECT)
            .expect(notOffered)
            .notTraced(kNotOffered),
        Method(&P::addBatchParameters, "addBatchParameters")
            .valid([](World&, P*) { return std::tuple{KELDOR_Length{2}}; })
            .mayGive(KELDOR_INVALID_OBJECT)
            .noStorageGives(KELDOR_INVALID_OBJECT)
            .expect(notOffered)
            .notTraced(kNotOffered),

        Method(&B::addForPreparation, "addForPreparation")
            .valid([](World&, B*) { return std::tuple{kSelect, kSelectLength, Enc::Ascii}; })
            .bounds(1, kTextLength),
        Method(&B::addForExecution, "addForExecution")
            .valid([](World&, B*) { return std::tuple{kBatchInsert, kBatchInsertLength, Enc::Ascii}; })
            .bounds(1, kTextLength),
        Method(&B::execute, "execute"),
        Method(&B::close, "close"),
        Method(&B::getStatement, "getStatement").valid([](World&, B*) { return std::tuple{0u}; }),
        Method(&B::getPreparedStatement, "getPreparedStatement").valid([](World&, B*) { return std::tuple{0u}; }),
    };
}

}  // namespace keldor::exports
