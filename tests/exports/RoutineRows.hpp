// The rows of the exported C routines, one function per family; each row is
// made with Routine.hpp.
#pragma once

#include "tests/exports/Routine.hpp"
#include "tests/exports/Row.hpp"

namespace keldor::exports {

// Fixed-length fields, byte search and translation, 7-bit copies.
Rows fieldRoutineRows();

// The memory library's C names.
Rows memoryRoutineRows();
// UTF-16 strings and memory, byte routines, bounds-checked routines.
Rows utf16StringRows();
// The native-character entry points.
Rows nativePlaceholderRows();

// UTF-16 and UTF-8 conversions.
Rows conversionRoutineRows();
// Case mapping and case-blind comparison.
Rows caseRoutineRows();
// The wrappers of C library calls, ecvt, argument arrays and reporters.
Rows wrapperRoutineRows();
// UTF-16 formatted output and the bounds-checked printf variants.
Rows printRoutineRows();
// UTF-16 stream output.
Rows streamRoutineRows();
// The UTF-16 library's trace and dumps.
Rows traceRoutineRows();

// MD5, SHA-1 and CRC-32.
Rows digestRoutineRows();
// The clock module.
Rows clockRoutineRows();
// Continuous local time and the thread library's time routines.
Rows timeRoutineRows();
// The dump and conversion helpers of the kernel trace.
Rows printHelperRows();
// The kernel trace's administration.
Rows traceAdminRows();
// UTF-16 character classes and case.
Rows classRoutineRows();

// Sends the UTF-16 library's trace, at level 4, to a sink of the sweep
// instead of standard error; the rows that change the trace call it again.
void quietTrace();
// The last record the sink received.
const std::string& lastTraceRecord();

// Every family's rows.
Rows routineRows();

}  // namespace keldor::exports
