// Values of the byte-structured TIME type (4 bytes): parameters and, in
// their EvalType form, result columns and output parameters.
#pragma once

#include "Interfaces/KELDOR/impl/translators/datetime/FourByteDateTimeTranslator.hpp"

namespace KELDOR::Conversion {

// TimeTranslator: TIME parameters, text in and out in the ISO form HH:MM:SS
// or the compact form HHMMSS; the structure and decimal inputs are the
// TIMESTAMP translator's. A TIME value read from the wire is 4 bytes (an
// output parameter under data format version 0 included) and is read as
// such; it is NULL when the time flag (bit 7 of byte 0) is clear.
// Stateless after construction.
// EvalTypeTimeTranslator: TIME result columns (data format versions 0 to 2
// and above 7) and output parameters; reads exactly as TimeTranslator, under
// its own name in the trace of read data.
KELDOR_DECLARE_FOUR_BYTE_DATETIME_TRANSLATORS(TimeTranslator, EvalTypeTimeTranslator)

} // namespace KELDOR::Conversion
