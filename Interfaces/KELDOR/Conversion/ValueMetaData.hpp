// The description of one column or parameter value that every translator
// carries and the output conversion reads: wire type code, declared length
// (a DECIMAL's precision), fraction (its scale; 0x7fff for a floating
// decimal) and row-slot positions. The translators of the connectivity
// layer derive from it; it is declared at this layer because the output
// conversion lies below them.
#pragma once

#include <cstdint>

#include "api/Communication/Protocol/ParametersPart.hpp"

namespace KELDOR::Conversion {

// Plain (non-polymorphic) description; the translator derives from it.
struct ValueMetaData {
    // The scale of a DECIMAL without a fixed scale (a floating decimal).
    static constexpr std::uint16_t FloatingFraction = 0x7fff;

    Communication::Protocol::DataTypeCodeType datatype = Communication::Protocol::TypeCode_NULL;
    std::int32_t length = 0;
    std::uint16_t fraction = 0;
    std::uint16_t fieldOffset = 0;
    std::uint16_t idxInGroup = 0;

    // The scale; with reportDecFloat false a floating decimal reports 0.
    std::uint16_t getFraction(bool reportDecFloat) const {
        return (!reportDecFloat && fraction == FloatingFraction) ? 0 : fraction;
    }
    // Bytes one value of this type is estimated to take in a row (defined
    // with the translators, which size their row buffers by it).
    std::int64_t getEstimatedColumnSize() const { return estimatedColumnSize(datatype, length); }
    static std::int64_t estimatedColumnSize(unsigned char datatype, std::int32_t length);
};

} // namespace KELDOR::Conversion
