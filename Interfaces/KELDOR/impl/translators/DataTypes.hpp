// Host structures of the application interface that the connectivity layer
// reads and writes: the ODBC numeric structure.
#pragma once

#include "Interfaces/KELDOR/impl/support/NumericStruct.hpp"
