// Which date and time translator class serves a column or parameter, and
// its construction on the connection's allocator.
#include "Interfaces/KELDOR/impl/DateTimeTranslatorFactory.hpp"

#include <new>
#include <utility>

#include "Interfaces/KELDOR/impl/DateTranslator.hpp"
#include "Interfaces/KELDOR/impl/IntegerDateTimeTranslators.hpp"
#include "Interfaces/KELDOR/impl/TimeTranslator.hpp"

namespace KELDOR::Conversion {
namespace {

namespace TC = Communication::Protocol;
using Kind = DateTimeTranslatorKind;

// Choosing a translator and building it are separate steps: the two kind functions turn a type
// code and data format version into a kind, and the two create functions build the class for that
// kind. Both kind functions treat DATE, TIME and TIMESTAMP themselves and leave other codes to
// this mapping, which gives None for a code it does not know. A kind without a class, such as None
// or Unsupported, makes the create functions return null, so callers must be ready for that.
Kind integerKind(unsigned char typecode) {
    switch (typecode) {
    case TC::TypeCode_LONGDATE: return Kind::Longdate;
    case TC::TypeCode_SECONDDATE: return Kind::Seconddate;
    case TC::TypeCode_DAYDATE: return Kind::Daydate;
    case TC::TypeCode_SECONDTIME: return Kind::Secondtime;
    default: return Kind::None;
    }
}

// The object lives in memory from the given allocator, so it must be ended by its destructor and a
// deallocate on that allocator, not by delete.
template <class T, class... Args>
Translator* build(ubxc::allocator& allocator, Args&&... args) {
    void* storage = allocator.allocate(sizeof(T));
    try {
        return new (storage) T(std::forward<Args>(args)...);
    } catch (...) {
        // Placement new does not return the storage when a constructor throws, so it is given back
        // here before the exception goes on.
        allocator.deallocate(storage);
        throw;
    }
}

// The argument list picks the constructor: a column passes index, metadata and item, a parameter
// also an output index. Both lists are compiled for every case, so a class added here needs both
// constructors.
template <class... Args>
Translator* buildKind(Kind kind, ubxc::allocator& allocator, Args&&... args) {
    switch (kind) {
    case Kind::Timestamp: return build<TimestampTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::Date: return build<DateTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::EvalTypeDate: return build<EvalTypeDateTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::Time: return build<TimeTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::EvalTypeTime: return build<EvalTypeTimeTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::Longdate: return build<LongdateTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::Seconddate: return build<SeconddateTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::Daydate: return build<DaydateTranslator>(allocator, std::forward<Args>(args)...);
    case Kind::Secondtime: return build<SecondtimeTranslator>(allocator, std::forward<Args>(args)...);
    default: return nullptr;
    }
}

} // namespace

// Versions 3 to 7 give DATE and TIME the integer kinds: DATE is Daydate at version 3 but
// EvalTypeDate at 2 or 8.
Kind dateTimeColumnKind(unsigned char typecode, int dataformatversion) {
    const bool integerLevels = dataformatversion >= 3 && dataformatversion <= 7;
    switch (typecode) {
    case TC::TypeCode_DATE: return integerLevels ? Kind::Daydate : Kind::EvalTypeDate;
    case TC::TypeCode_TIME: return integerLevels ? Kind::Secondtime : Kind::EvalTypeTime;
    case TC::TypeCode_TIMESTAMP: return Kind::Timestamp;
    default: return integerKind(typecode);
    }
}

// Version 0 or a pure input parameter selects the plain classes. At version 1 an input DATE gives
// Date, and one of another mode gives EvalTypeDate.
Kind dateTimeParameterKind(unsigned char typecode, int dataformatversion, TC::ParameterModeEnum mode) {
    const bool plain = dataformatversion == 0 || mode == TC::ParameterMode_input;
    switch (typecode) {
    case TC::TypeCode_DATE: return plain ? Kind::Date : Kind::EvalTypeDate;
    case TC::TypeCode_TIME: return plain ? Kind::Time : Kind::EvalTypeTime;
    case TC::TypeCode_TIMESTAMP: return Kind::Timestamp;
    default: {
        const Kind kind = integerKind(typecode);
        // Only a known integer type becomes Unsupported at version 0; an unknown code stays None,
        // which keeps the two cases apart.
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
