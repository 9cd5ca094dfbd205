// The description of a column or parameter that the output conversion
// reads: wire type code, length (a DECIMAL's precision) and fraction (its
// scale). The translators of the connectivity layer derive from it.
#pragma once

#include <cstdint>

namespace KELDOR::Conversion {

struct ValueMetaData {
    // The scale of a DECIMAL without a fixed scale (a floating decimal).
    static constexpr uint16_t FloatingFraction = 0x7fff;

    uint8_t datatype = 0;
    int32_t length = 0;
    uint16_t fraction = 0;

    // The scale; with reportDecFloat false a floating decimal reports 0.
    uint16_t getFraction(bool reportDecFloat) const {
        return (!reportDecFloat && fraction == FloatingFraction) ? 0 : fraction;
    }
};

} // namespace KELDOR::Conversion
