// The rows of the exported C++ functions, one function per family; each
// method row is made with Method.hpp.
#pragma once

#include "tests/exports/Method.hpp"
#include "tests/exports/Row.hpp"

namespace keldor::exports {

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
