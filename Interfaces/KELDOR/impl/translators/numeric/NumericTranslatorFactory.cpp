// Which numeric translator class serves a column or parameter, and its
// construction on the connection's allocator.
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorFactory.hpp"

#include "ubx/base/construct_in.hpp"

#include "Interfaces/KELDOR/impl/translators/numeric/BigIntTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/BooleanTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/DecimalTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/DoubleTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/IntTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/RealTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/SmallIntTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/TinyIntTranslator.hpp"

namespace KELDOR::Conversion {
namespace {

namespace TC = Communication::Protocol;
using ubxc::construct_in;
using K = NumericTranslatorKind;

// Picks the translator class for a numeric type code and builds it, in two steps. A kind function
// starts from the mapping shared by columns and parameters and adjusts it for the data format
// version and, for parameters, the mode; a create function then constructs the class of that kind
// on the given allocator. None stands for a type code that is not numeric, Unsupported for BOOLEAN
// at a version that doesn't offer it, and for both the create functions return a null pointer.
NumericTranslatorKind commonKind(unsigned char typecode) {
    switch (typecode) {
    case TC::TypeCode_TINYINT: return NumericTranslatorKind::TinyInt;
    case TC::TypeCode_SMALLINT: return NumericTranslatorKind::SmallInt;
    case TC::TypeCode_INT: return NumericTranslatorKind::Int;
    case TC::TypeCode_BIGINT: return NumericTranslatorKind::BigInt;
    case TC::TypeCode_DECIMAL: return NumericTranslatorKind::Decimal;
    case TC::TypeCode_REAL: return NumericTranslatorKind::Real;
    case TC::TypeCode_DOUBLE: return NumericTranslatorKind::Double;
    case TC::TypeCode_BOOLEAN: return NumericTranslatorKind::Boolean;
    default: return NumericTranslatorKind::None;
    }
}

// Shared by columns and parameters, whose argument lists differ by outputindex. Every case is
// compiled for both lists, so a new translator class needs a constructor for each.
template <class... Args>
Translator* buildKind(K kind, ubxc::allocator& allocator, Args&&... args) {
    switch (kind) {
    case K::TinyInt: return construct_in<TinyIntTranslator>(allocator, std::forward<Args>(args)...);
    case K::SmallInt: return construct_in<SmallIntTranslator>(allocator, std::forward<Args>(args)...);
    case K::Int: return construct_in<IntTranslator>(allocator, std::forward<Args>(args)...);
    case K::BigInt: return construct_in<BigIntTranslator>(allocator, std::forward<Args>(args)...);
    case K::Decimal: return construct_in<DecimalTranslator>(allocator, std::forward<Args>(args)...);
    case K::Real: return construct_in<RealTranslator>(allocator, std::forward<Args>(args)...);
    case K::Double: return construct_in<DoubleTranslator>(allocator, std::forward<Args>(args)...);
    case K::Boolean: return construct_in<BooleanTranslator>(allocator, std::forward<Args>(args)...);
    // None and Unsupported end here, so callers must be ready for a null pointer.
    default: return nullptr;
    }
}

} // namespace

NumericTranslatorKind numericColumnKind(unsigned char typecode, int dataformatversion) {
    const NumericTranslatorKind kind = commonKind(typecode);
    // Only the table of data format version 7 knows BOOLEAN columns.
    if (kind == NumericTranslatorKind::Boolean && dataformatversion != 7) return NumericTranslatorKind::Unsupported;
    return kind;
}

NumericTranslatorKind numericParameterKind(unsigned char typecode, int dataformatversion,
                                           TC::ParameterModeEnum mode) {
    const NumericTranslatorKind kind = commonKind(typecode);
    // Looser than the rule for columns: at version 1 a BOOLEAN parameter gets its translator while
    // a BOOLEAN column is Unsupported.
    if (kind == NumericTranslatorKind::Boolean && dataformatversion == 0) return NumericTranslatorKind::Unsupported;
    // Input-only TINYINT and SMALLINT parameters (all of them at version 0)
    // take the INTEGER translator with its int and text inputs.
    const bool small = kind == NumericTranslatorKind::TinyInt || kind == NumericTranslatorKind::SmallInt;
    // At version 1 an input TINYINT becomes Int, but one with another mode stays TinyInt; at
    // version 0 both become Int.
    if (small && (dataformatversion == 0 || mode == TC::ParameterMode_input)) return NumericTranslatorKind::Int;
    return kind;
}

Translator* createNumericColumnTranslator(NumericTranslatorKind kind, ubxc::allocator& allocator, unsigned index,
                                          const TC::ResultSetMetaData& metadata, ConnectionItem& citem) {
    return buildKind(kind, allocator, index, metadata, citem);
}

// The class follows from kind, not from the type code in metadata. The two can differ: an input
// SMALLINT arrives with kind Int, and IntTranslator is built with the SMALLINT metadata unchanged.
Translator* createNumericParameterTranslator(NumericTranslatorKind kind, ubxc::allocator& allocator, unsigned index,
                                             unsigned outputindex, const TC::ParameterMetaData& metadata,
                                             ConnectionItem& citem) {
    return buildKind(kind, allocator, index, outputindex, metadata, citem);
}

} // namespace KELDOR::Conversion
