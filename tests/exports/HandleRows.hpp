// The rows of the exported C++ functions, one function per family; each
// method row is made with Method.hpp.
#pragma once

#include <string>

#include "tests/exports/Method.hpp"
#include "tests/exports/Row.hpp"

namespace keldor::exports {

// Reasons and answers that several families' rows give.
inline constexpr const char* kBufferSize = "a size past the caller's buffer: the caller passes the buffer's size";
inline constexpr const char* kNoHandleCheck =
    "the method does not test its handle: the contract has it called on a live handle";
// The status array of a null statement or row set: a pointer to KELDOR_INVALID_OBJECT (-10909).
inline const int* statusOfNull() {
    static const int invalid = KELDOR_INVALID_OBJECT;
    return &invalid;
}

// The answer of a method the handle does not offer: refused with
// KELDOR_INVALID_OBJECT, with no other effect.
inline constexpr auto notOffered = [](World&, auto*, auto&, KELDOR_Retcode r) -> std::string {
    return r == KELDOR_INVALID_OBJECT ? "" : "not refused with KELDOR_INVALID_OBJECT";
};

// Environment, profile, connect properties, client info, error handle and
// the connection item base.
Rows environmentHandleRows();
// The connection handle.
Rows connectionHandleRows();
// Statement, prepared statement and batch prepared statement handles.
Rows statementHandleRows();
// Result set, row set, updatable row set and both metadata handles, and
// the whole-row read and scroll functions of the Python module.
Rows resultHandleRows();
// LOB, table transfer and workload replay handles.
Rows lobAndTableHandleRows();
// Constructors and destructors, static members and the runtime getters.
Rows constructionRows();

// Every family's rows.
Rows handleRows();

}  // namespace keldor::exports
