// The factory's choice for the numeric and BOOLEAN wire types: which
// translator class serves a result column or parameter of a type code,
// by the connection's data format version and the parameter mode.
#pragma once

#include "Interfaces/KELDOR/impl/translators/GenericTranslator.hpp"

namespace KELDOR::Conversion {

enum class NumericTranslatorKind { None, Unsupported, TinyInt, SmallInt, Int, BigInt, Decimal, Real, Double, Boolean };

// None: the type code is not of the numeric family; Unsupported: BOOLEAN
// where the data format version has no translator for it.
NumericTranslatorKind numericColumnKind(unsigned char typecode, int dataformatversion);
NumericTranslatorKind numericParameterKind(unsigned char typecode, int dataformatversion,
                                           Communication::Protocol::ParameterModeEnum mode);

// Builds the translator of `kind` on storage from `allocator` (owned by a
// translator collection afterwards); null for None and Unsupported. Throws
// ubxc::bad_alloc when the allocator has nothing.
Translator* createNumericColumnTranslator(NumericTranslatorKind kind, ubxc::allocator& allocator, unsigned index,
                                          const Communication::Protocol::ResultSetMetaData& metadata,
                                          ConnectionItem& citem);
Translator* createNumericParameterTranslator(NumericTranslatorKind kind, ubxc::allocator& allocator, unsigned index,
                                             unsigned outputindex,
                                             const Communication::Protocol::ParameterMetaData& metadata,
                                             ConnectionItem& citem);

} // namespace KELDOR::Conversion
