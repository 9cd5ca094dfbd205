// Which date and time translator class serves a column or parameter, and
// its construction on the connection's allocator.
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeTranslatorFactory.hpp"

#include "ubx/base/construct_in.hpp"

#include <utility>

#include "Interfaces/KELDOR/impl/translators/datetime/DateTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/IntegerDateTimeTranslators.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/TimeTranslator.hpp"

namespace KELDOR::Conversion {
namespace {

namespace TC = Communication::Protocol;
using ubxc::construct_in;
using Kind = DateTimeTranslatorKind;

Kind integerKind(unsigned char typecode) {
    switch (typecode) {
    case TC::TypeCode_LONGDATE: return Kind::Longdate;
    case TC::TypeCode_SECONDDATE: return Kind::Seconddate;
    case TC::TypeCode_DAYDATE: return Kind::Daydate;
    case TC::TypeCode_SECONDTIME: return Kind::Secondtime;
    default: return Kind::None;
    }
}

template <class... Args>
Translator* buildKind(Kind kind, ubxc::allocator& allocator, Args&&... args) {
    switch (kind) {
    case Kind::Timestamp: return construct_in<TimestampTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::Date: return construct_in<DateTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::EvalTypeDate: return construct_in<EvalTypeDateTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::Time: return construct_in<TimeTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::EvalTypeTime: return construct_in<EvalTypeTimeTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::Longdate: return construct_in<LongdateTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::Seconddate: return construct_in<SeconddateTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::Daydate: return construct_in<DaydateTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::Secondtime: return construct_in<SecondtimeTranslator>(allocator, std::forward<Args>(args)...);
    default: return nullptr;
    }
}

} // namespace

Kind dateTimeColumnKind(unsigned char typecode, int dataformatversion) {
    const bool integerLevels = dataformatversion >= 3 && dataformatversion <= 7;
    switch (typecode) {
    case TC::TypeCode_DATE: return integerLevels ? Kind::Daydate : Kind::EvalTypeDate;
    case TC::TypeCode_TIME: return integerLevels ? Kind::Secondtime : Kind::EvalTypeTime;
    case TC::TypeCode_TIMESTAMP: return Kind::Timestamp;
    default: return integerKind(typecode);
    }
}

Kind dateTimeParameterKind(unsigned char typecode, int dataformatversion, TC::ParameterModeEnum mode) {
    const bool plain = dataformatversion == 0 || mode == TC::ParameterMode_input;
    switch (typecode) {
    case TC::TypeCode_DATE: return plain ? Kind::Date : Kind::EvalTypeDate;
    case TC::TypeCode_TIME: return plain ? Kind::Time : Kind::EvalTypeTime;
    case TC::TypeCode_TIMESTAMP: return Kind::Timestamp;
    default: {
        const Kind kind = integerKind(typecode);
        return kind != Kind::None && dataformatversion == 0 ? Kind::Unsupported : kind;
    }
    }
}

Translator* createDateTimeColumnTranslator(Kind kind, ubxc::allocator& allocator, unsigned index,
                                           const TC::ResultSetMetaData& metadata, ConnectionItem& citem) {
    return buildKind(kind, allocator, index, metadata, citem);
}

Translator* createDateTimeParameterTranslator(Kind kind, ubxc::allocator& allocator, unsigned index,
                                              unsigned outputindex, const TC::ParameterMetaData& metadata,
                                              ConnectionItem& citem) {
    return buildKind(kind, allocator, index, outputindex, metadata, citem);
}

} // namespace KELDOR::Conversion
