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
using DateTimeKind = DateTimeTranslatorKind;

// Reached from the default branch of both kind functions, so it sees the codes those two did not
// settle themselves. The choice here ignores the format version; a code that is none of the four
// gives None.
DateTimeKind integerKind(unsigned char typecode) {
    switch (typecode) {
    case TC::TypeCode_LONGDATE: return DateTimeKind::Longdate;
    case TC::TypeCode_SECONDDATE: return DateTimeKind::Seconddate;
    case TC::TypeCode_DAYDATE: return DateTimeKind::Daydate;
    case TC::TypeCode_SECONDTIME: return DateTimeKind::Secondtime;
    default: return DateTimeKind::None;
    }
}

// One switch serves columns and parameters: the pack is (index, metadata, citem) for a column and
// (index, outputindex, metadata, citem) for a parameter. Each call shape instantiates every case,
// so a class added here needs a constructor for both shapes or the file does not compile.
template <class... Args>
Translator* buildKind(DateTimeKind kind, ubxc::allocator& allocator, Args&&... args) {
    switch (kind) {
    case DateTimeKind::Timestamp: return construct_in<TimestampTranslator>(allocator, std::forward<Args>(args)...);
    case DateTimeKind::Date: return construct_in<DateTranslator>(allocator, std::forward<Args>(args)...);
    case DateTimeKind::EvalTypeDate: return construct_in<EvalTypeDateTranslator>(allocator, std::forward<Args>(args)...);
    case DateTimeKind::Time: return construct_in<TimeTranslator>(allocator, std::forward<Args>(args)...);
    case DateTimeKind::EvalTypeTime: return construct_in<EvalTypeTimeTranslator>(allocator, std::forward<Args>(args)...);
    case DateTimeKind::Longdate: return construct_in<LongdateTranslator>(allocator, std::forward<Args>(args)...);
    case DateTimeKind::Seconddate: return construct_in<SeconddateTranslator>(allocator, std::forward<Args>(args)...);
    case DateTimeKind::Daydate: return construct_in<DaydateTranslator>(allocator, std::forward<Args>(args)...);
    case DateTimeKind::Secondtime: return construct_in<SecondtimeTranslator>(allocator, std::forward<Args>(args)...);
    // None and Unsupported end here, before anything is taken from the allocator.
    default: return nullptr;
    }
}

} // namespace

// DATE at version 5 gives Daydate, while at 2 or 8 it gives EvalTypeDate. TIMESTAMP keeps one
// class at all versions.
DateTimeKind dateTimeColumnKind(unsigned char typecode, int dataformatversion) {
    const bool integerLevels = dataformatversion >= 3 && dataformatversion <= 7;
    switch (typecode) {
    case TC::TypeCode_DATE: return integerLevels ? DateTimeKind::Daydate : DateTimeKind::EvalTypeDate;
    case TC::TypeCode_TIME: return integerLevels ? DateTimeKind::Secondtime : DateTimeKind::EvalTypeTime;
    case TC::TypeCode_TIMESTAMP: return DateTimeKind::Timestamp;
    default: return integerKind(typecode);
    }
}

DateTimeKind dateTimeParameterKind(unsigned char typecode, int dataformatversion, TC::ParameterModeEnum mode) {
    // Version 0 overrides the mode: an output DATE gets Date at version 0 but EvalTypeDate at
    // version 1.
    const bool plain = dataformatversion == 0 || mode == TC::ParameterMode_input;
    switch (typecode) {
    case TC::TypeCode_DATE: return plain ? DateTimeKind::Date : DateTimeKind::EvalTypeDate;
    case TC::TypeCode_TIME: return plain ? DateTimeKind::Time : DateTimeKind::EvalTypeTime;
    case TC::TypeCode_TIMESTAMP: return DateTimeKind::Timestamp;
    default: {
        const DateTimeKind kind = integerKind(typecode);
        // The condition groups as (kind is not None and version is 0), so LONGDATE at version 0
        // becomes Unsupported while INT stays None. A caller can thus tell a type it must refuse
        // from one that is not a date or time at all.
        return kind != DateTimeKind::None && dataformatversion == 0 ? DateTimeKind::Unsupported : kind;
    }
    }
}

// Passes the three-argument shape, which has no output index.
Translator* createDateTimeColumnTranslator(DateTimeKind kind, ubxc::allocator& allocator, unsigned index,
                                           const TC::ResultSetMetaData& metadata, ConnectionItem& citem) {
    return buildKind(kind, allocator, index, metadata, citem);
}

// Passes the four-argument shape; `outputindex` must stay between `index` and `metadata`, since
// both indexes are unsigned and a swap would compile.
Translator* createDateTimeParameterTranslator(DateTimeKind kind, ubxc::allocator& allocator, unsigned index,
                                              unsigned outputindex, const TC::ParameterMetaData& metadata,
                                              ConnectionItem& citem) {
    return buildKind(kind, allocator, index, outputindex, metadata, citem);
}

} // namespace KELDOR::Conversion
