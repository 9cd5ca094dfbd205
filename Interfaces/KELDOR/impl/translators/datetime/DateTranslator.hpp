// Values of the byte-structured DATE type (4 bytes): parameters and, in
// their EvalType form, result columns and output parameters.
#pragma once

#include "Interfaces/KELDOR/impl/translators/datetime/FourByteDateTimeTranslator.hpp"

namespace KELDOR::Conversion {

// DateTranslator: DATE parameters, text in and out in the ISO form YYYY-MM-DD
// or the compact form YYYYMMDD; the structure and decimal inputs are the
// TIMESTAMP translator's. A DATE value read from the wire is 4 bytes (an
// output parameter under data format version 0 included) and is read as
// such; it is NULL when the date flag (bit 7 of byte 1) is clear.
// Stateless after construction.
// EvalTypeDateTranslator: DATE result columns (data format versions 0 to 2
// and above 7) and output parameters; reads exactly as DateTranslator, under
// its own name in the trace of read data.
KELDOR_DECLARE_FOUR_BYTE_DATETIME_TRANSLATORS(DateTranslator, EvalTypeDateTranslator)

} // namespace KELDOR::Conversion
