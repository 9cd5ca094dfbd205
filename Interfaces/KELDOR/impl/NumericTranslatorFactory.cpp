// Which numeric translator class serves a column or parameter, and its
// construction on the connection's allocator.
#include "Interfaces/KELDOR/impl/NumericTranslatorFactory.hpp"

#include <new>

#include "Interfaces/KELDOR/impl/BigIntTranslator.hpp"
#include "Interfaces/KELDOR/impl/BooleanTranslator.hpp"
#include "Interfaces/KELDOR/impl/DecimalTranslator.hpp"
#include "Interfaces/KELDOR/impl/DoubleTranslator.hpp"
#include "Interfaces/KELDOR/impl/IntTranslator.hpp"
#include "Interfaces/KELDOR/impl/RealTranslator.hpp"
#include "Interfaces/KELDOR/impl/SmallIntTranslator.hpp"
#include "Interfaces/KELDOR/impl/TinyIntTranslator.hpp"

namespace KELDOR::Conversion {
namespace {

namespace TC = Communication::Protocol;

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

template <class T, class... Args>
Translator* build(ubxc::allocator& allocator, Args&&... args) {
    void* storage = allocator.allocate(sizeof(T));
    try {
        return new (storage) T(std::forward<Args>(args)...);
    } catch (...) {
        allocator.deallocate(storage);
        throw;
    }
}

template <class... Args>
Translator* buildKind(NumericTranslatorKind kind, ubxc::allocator& allocator, Args&&... args) {
    switch (kind) {
    case NumericTranslatorKind::TinyInt: return build<TinyIntTranslator>(allocator, std::forward<Args>(args)...);
    case NumericTranslatorKind::SmallInt: return build<SmallIntTranslator>(allocator, std::forward<Args>(args)...);
    case NumericTranslatorKind::Int: return build<IntTranslator>(allocator, std::forward<Args>(args)...);
    case NumericTranslatorKind::BigInt: return build<BigIntTranslator>(allocator, std::forward<Args>(args)...);
    case NumericTranslatorKind::Decimal: return build<DecimalTranslator>(allocator, std::forward<Args>(args)...);
    case NumericTranslatorKind::Real: return build<RealTranslator>(allocator, std::forward<Args>(args)...);
    case NumericTranslatorKind::Double: return build<DoubleTranslator>(allocator, std::forward<Args>(args)...);
    case NumericTranslatorKind::Boolean: return build<BooleanTranslator>(allocator, std::forward<Args>(args)...);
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
    if (kind == NumericTranslatorKind::Boolean && dataformatversion == 0) return NumericTranslatorKind::Unsupported;
    // Input-only TINYINT and SMALLINT parameters (all of them at version 0)
    // take the INTEGER translator with its int and text inputs.
    const bool small = kind == NumericTranslatorKind::TinyInt || kind == NumericTranslatorKind::SmallInt;
    if (small && (dataformatversion == 0 || mode == TC::ParameterMode_input)) return NumericTranslatorKind::Int;
    return kind;
}

Translator* createNumericColumnTranslator(NumericTranslatorKind kind, ubxc::allocator& allocator, unsigned index,
                                          const TC::ResultSetMetaData& metadata, ConnectionItem& citem) {
    return buildKind(kind, allocator, index, metadata, citem);
}

Translator* createNumericParameterTranslator(NumericTranslatorKind kind, ubxc::allocator& allocator, unsigned index,
                                             unsigned outputindex, const TC::ParameterMetaData& metadata,
                                             ConnectionItem& citem) {
    return buildKind(kind, allocator, index, outputindex, metadata, citem);
}

} // namespace KELDOR::Conversion
