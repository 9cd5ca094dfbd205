// Host structures of the application interface that the connectivity layer
// reads and writes: the ODBC numeric structure.
#pragma once

#include "Encoding/NumericStruct.hpp"
