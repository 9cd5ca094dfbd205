// The wire facts of a SQL type, from the protocol's table of type code
// facts: the SQL types the handles report are the wire type codes.
#pragma once

#include "KELDOR_SQLType.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"

static_assert(int(KELDOR_SQLTYPE_BLOB) == Communication::Protocol::TypeCode_BLOB &&
              int(KELDOR_SQLTYPE_SECONDTIME) == Communication::Protocol::TypeCode_SECONDTIME &&
              int(KELDOR_SQLTYPE_ST_POINT) == Communication::Protocol::TypeCode_ST_POINT);

// The facts of a SQL type; a type that is no wire code has none.
inline const Communication::Protocol::TypeCodeFacts& zovarod_type_facts(KELDOR_SQLType type) {
    using namespace Communication::Protocol;
    const int code = static_cast<int>(type);
    return code >= 0 && code < NullFlag ? typeCodeFacts(static_cast<unsigned char>(code)) : typecode_table::Unnamed;
}

// The older SQL type whose values the type carries (TIMESTAMP for
// LONGDATE, ...); the type itself for the rest.
inline KELDOR_SQLType zovarod_classic_type(KELDOR_SQLType type) {
    const auto& facts = zovarod_type_facts(type);
    return facts.name == nullptr ? type : static_cast<KELDOR_SQLType>(facts.classicCode);
}

inline bool zovarod_is_binary_type(KELDOR_SQLType type) {
    return zovarod_type_facts(type).family == Communication::Protocol::TypeFamily::Binary;
}
