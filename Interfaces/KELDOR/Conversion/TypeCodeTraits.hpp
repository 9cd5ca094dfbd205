// What the output conversion knows of a wire type code: which codes are
// character values (CESU-8, length-prefixed) and which binary values.
#pragma once

#include "api/Communication/Protocol/ProtocolCodes.hpp"

namespace KELDOR::Conversion {

inline bool isCharacterTypeCode(Communication::Protocol::DataTypeCodeEnum t) {
    using namespace Communication::Protocol;
    return t == TypeCode_CHAR || t == TypeCode_VARCHAR1 || t == TypeCode_NCHAR || t == TypeCode_NVARCHAR ||
           t == TypeCode_STRING || t == TypeCode_NSTRING || t == TypeCode_VARCHAR2 || t == TypeCode_SHORTTEXT;
}

// The binary codes; the structure code 49 is length-prefixed binary too.
inline bool isBinaryTypeCode(Communication::Protocol::DataTypeCodeEnum t, bool withStructure) {
    using namespace Communication::Protocol;
    return t == TypeCode_BINARY || t == TypeCode_VARBINARY || t == TypeCode_BSTRING || t == TypeCode_ST_GEOMETRY ||
           t == TypeCode_ST_POINT || (withStructure && t == TypeCode_QUIBSTRUCT);
}

} // namespace KELDOR::Conversion
