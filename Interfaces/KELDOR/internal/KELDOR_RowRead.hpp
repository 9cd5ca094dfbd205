// The whole-row read of a result set's current row for the Python module:
// exported from libkeldor.so for the module and installed with no public
// header. The checks of a value read run once per row; the values convert
// as KELDOR_ResultSet::getObject converts them.
#pragma once

#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"

// True when KELDOR_ReadRowValue may read the non-LOB columns of the row the
// result set stands on. False while a trace is on, or when a check fails:
// getObject then reads and reports as usual.
KELDOR_API bool KELDOR_BeginRowRead(KELDOR_ResultSet& resultset);

// Column `column` (from 1, not a LOB column) of the row KELDOR_BeginRowRead
// checked, whole from its start, without a terminator. Leaves no error: on
// any result other than KELDOR_OK the caller reads the value through
// getObject, which converts and reports it.
KELDOR_API KELDOR_Retcode KELDOR_ReadRowValue(KELDOR_ResultSet& resultset, int column, KELDOR_HostType type,
                                              void* buffer, KELDOR_Length* lengthindicator, KELDOR_Length size);

// Character column `column` of the row KELDOR_BeginRowRead checked, as the
// server sent it (CESU-8), for a caller that decodes it itself: KELDOR_OK
// with the bytes (valid until the result set moves) and their count, or
// KELDOR_IND_NULL as the count for NULL. Any other result: the caller reads
// the value through KELDOR_ReadRowValue or getObject.
KELDOR_API KELDOR_Retcode KELDOR_ReadRowText(KELDOR_ResultSet& resultset, int column, const char** text,
                                             KELDOR_Length* length);

// True when next() on the result set reaches its next row among the rows
// in memory and so sends no request: a caller that lets other threads run
// while next() waits for the server may keep them waiting for this one.
KELDOR_API bool KELDOR_NextRowInMemory(KELDOR_ResultSet& resultset);
