// The factory's choice for the date and time wire types: which translator
// class serves a result column or parameter of a type code, by the
// connection's data format version and the parameter mode.
#pragma once

#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace KELDOR::Conversion {

enum class DateTimeTranslatorKind {
    None,         // not a date or time type code
    Unsupported,  // no translator at this data format version
    Timestamp,
    Date,
    EvalTypeDate,
    Time,
    EvalTypeTime,
    Longdate,
    Seconddate,
    Daydate,
    Secondtime
};

// Result columns: versions 3 to 7 read DATE and TIME columns as DAYDATE and
// SECONDTIME values; the other versions through the 4-byte EvalType forms.
DateTimeTranslatorKind dateTimeColumnKind(unsigned char typecode, int dataformatversion);
// Parameters: at version 0 only DATE, TIME and TIMESTAMP exist (plain DATE
// and TIME translators in every mode); later, input parameters take the
// plain translators and the other modes the EvalType forms.
DateTimeTranslatorKind dateTimeParameterKind(unsigned char typecode, int dataformatversion,
                                             Communication::Protocol::ParameterModeEnum mode);

// Builds the translator of `kind` on storage from `allocator` (owned by a
// translator collection afterwards); null for None and Unsupported. Throws
// ubxc::bad_alloc when the allocator has nothing.
Translator* createDateTimeColumnTranslator(DateTimeTranslatorKind kind, ubxc::allocator& allocator, unsigned index,
                                           const Communication::Protocol::ResultSetMetaData& metadata,
                                           ConnectionItem& citem);
Translator* createDateTimeParameterTranslator(DateTimeTranslatorKind kind, ubxc::allocator& allocator,
                                              unsigned index, unsigned outputindex,
                                              const Communication::Protocol::ParameterMetaData& metadata,
                                              ConnectionItem& citem);

} // namespace KELDOR::Conversion
