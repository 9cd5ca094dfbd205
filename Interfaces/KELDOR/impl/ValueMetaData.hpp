// The description of one column or parameter value that every translator
// carries: wire type code, declared length, scale and row-slot positions.
#pragma once

#include <cstdint>

#include "api/Communication/Protocol/ParametersPart.hpp"

namespace KELDOR::Conversion {

// Plain (non-polymorphic) description; the translator derives from it.
struct ValueMetaData {
    Communication::Protocol::DataTypeCodeType datatype = Communication::Protocol::TypeCode_NULL;
    std::int32_t length = 0;
    std::uint16_t fraction = 0;
    std::uint16_t fieldOffset = 0;
    std::uint16_t idxInGroup = 0;

    // Bytes one value of this type is estimated to take in a row.
    std::int64_t getEstimatedColumnSize() const { return estimatedColumnSize(datatype, length); }
    static std::int64_t estimatedColumnSize(unsigned char datatype, std::int32_t length);
};

} // namespace KELDOR::Conversion
