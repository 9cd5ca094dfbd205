// The moves of the Python module's absolute and relative over a result set
// handle: exported from libkeldor.so for the module and installed with no
// public header.
#pragma once

#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"

// As the handle's absolute and relative, with one rule for a move that
// reaches no row: it answers KELDOR_NO_DATA_FOUND, with no error, and
// leaves a scrollable cursor before the first row (a move to row 0 or
// before it) or after the last row (a move past it). So absolute(0) goes
// before the first row, where the handle's does not move, and a relative
// move from before the first row backwards or from after the last row
// onwards stays at that end, where the handle refuses it (-10501, -10502).
// KELDOR_OK on a row; any other refusal as the handle gives it, the cursor
// where it was. A move that finds no memory gives KELDOR_NOT_OK with the
// shortage in the result set's error. A null handle gives
// KELDOR_INVALID_OBJECT.
KELDOR_API KELDOR_Retcode KELDOR_ScrollAbsolute(KELDOR_ResultSet& resultset, long row);
KELDOR_API KELDOR_Retcode KELDOR_ScrollRelative(KELDOR_ResultSet& resultset, long offset);
