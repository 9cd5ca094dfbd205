// What the output conversion knows of a wire type code: which codes are
// character values (CESU-8, length-prefixed) and which binary values, as
// the protocol's table of type code facts gives their families.
#pragma once

#include "api/Communication/Protocol/TypeCodeFacts.hpp"

namespace KELDOR::Conversion {

inline bool isCharacterTypeCode(Communication::Protocol::DataTypeCodeEnum t) {
    using namespace Communication::Protocol;
    return !isNullForm(t) && typeCodeFacts(t).family == TypeFamily::Character;
}

// The binary codes; the structure code 49 is length-prefixed binary too.
inline bool isBinaryTypeCode(Communication::Protocol::DataTypeCodeEnum t, bool withStructure) {
    using namespace Communication::Protocol;
    if (isNullForm(t)) return false;
    const TypeFamily family = typeCodeFacts(t).family;
    return family == TypeFamily::Binary || (withStructure && family == TypeFamily::Structure);
}

// Numbers, truth values, dates and times: values without read positions of
// their own, converted whole; their text is ASCII.
inline bool isWholeValueTypeCode(Communication::Protocol::DataTypeCodeEnum t) {
    using namespace Communication::Protocol;
    if (isNullForm(t)) return false;
    const TypeFamily family = typeCodeFacts(t).family;
    return family == TypeFamily::Integer || family == TypeFamily::Numeric || family == TypeFamily::Boolean ||
           family == TypeFamily::DateTime;
}

} // namespace KELDOR::Conversion
