// Every family's rows of the exported C routines, in one list.
#include "tests/exports/RoutineRows.hpp"

#include "crt/i18n/qevu16/u16_aux.h"

namespace keldor::exports {

namespace {
std::string g_lastTraceRecord;
void traceSink(const char* text, int length) {
    // Copies the text by its length, so the record stays valid after the call and needs no
    // terminator; a length of zero or less stores an empty record.
    g_lastTraceRecord.assign(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}
}  // namespace

void quietTrace() {
    u16_trace_func = traceSink;
    u16_trace_level = 4;
}

const std::string& lastTraceRecord() {
    return g_lastTraceRecord;
}

Rows routineRows() {
    Rows all;
    // The order of this list is the order of the rows in the result. A new family has to be named
    // here, or its cases are not part of the list.
    for (Rows (*family)() : {fieldRoutineRows, memoryRoutineRows, utf16StringRows, nativePlaceholderRows, conversionRoutineRows,
                              caseRoutineRows, wrapperRoutineRows, printRoutineRows, streamRoutineRows, traceRoutineRows,
                              digestRoutineRows, clockRoutineRows, timeRoutineRows, printHelperRows, traceAdminRows,
                              classRoutineRows}) {
        Rows rows = family();
        for (Row& row : rows) all.push_back(std::move(row));
    }
    return all;
}

}  // namespace keldor::exports
