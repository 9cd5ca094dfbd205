// Trace form of the application's numeric structure.
#pragma once

#include "Interfaces/KELDOR/impl/translators/DataTypes.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"

namespace KELDOR {

// SQL_NUMERIC_STRUCT(precision=.., scale=.., sign=.., val=<32 hex digits>)
Ostream& operator<<(Ostream& s, const SQL_NUMERIC_STRUCT& v);

} // namespace KELDOR
