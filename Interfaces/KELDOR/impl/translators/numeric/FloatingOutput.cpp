// Shared steps of the REAL and DOUBLE outputs: the value text, the float
// output of a double and the packed-decimal output.
#include "Interfaces/KELDOR/impl/translators/numeric/FloatingOutput.hpp"

#include "Encoding/PackedDecimal.hpp"

namespace KELDOR::Conversion::FloatingOutput {

// Holds the floating-point steps that do not depend on the wire type, each taking the value
// already widened to double. formatText supplies the characters for the ASCII output, on which the
// UTF-8 and wide outputs build. doubleToFloat and toPacked sort out special and out-of-range
// values before they write to the host buffer.
std::size_t formatText(double value, const char* textFormat, char (&text)[128]) {
    const double magnitude = std::fabs(value);
    // Zero and NaN fail this test too, so they take textFormat along with the very large and very
    // small values.
    if (magnitude > 1e-15 && magnitude < 1e15) {
        std::size_t n = Grundix::snprintf(text, sizeof text, "%.15f", value);
        while (n > 1 && text[n - 1] == '0') --n;
        // The loop above stops at the point, so zeros of the integer part survive: 100 prints as
        // "100.000000000000000", shrinks to "100." and ends as "100", while 2.5 ends as "2.5".
        if (n > 1 && text[n - 1] == '.') --n;
        text[n] = '\0';
        return n;
    }
    return Grundix::snprintf(text, sizeof text, textFormat, value);
}

KELDOR_Retcode doubleToFloat(const Translator& t, ConnectionItem& citem, double value, float& data,
                             KELDOR_Length* lengthindicator) {
    constexpr double largestFloat = 3.4028234663852886e38;
    constexpr double smallestNormalFloat = 1.1754943508222875e-38;
    const double magnitude = std::fabs(value);
    // A NaN compares false here and in the tests below, so it reaches the final cast and is
    // returned as a float NaN with KELDOR_OK.
    if (magnitude >= largestFloat) {
        char text[128];
        Grundix::snprintf(text, sizeof text, "%G", value);
        return NumericSupport::overflow(t, citem, KELDOR_HOSTTYPE_FLOAT, text);
    }
    if (lengthindicator != nullptr) *lengthindicator = sizeof(float);
    // Exact zero must be taken out before the underflow test, which would otherwise report it as
    // truncated. The cast also keeps the sign of -0.0.
    if (value == 0.0) {
        data = static_cast<float>(value);
        return KELDOR_OK;
    }
    if (magnitude <= smallestNormalFloat) {
        data = 0.0f;
        return KELDOR_DATA_TRUNC;
    }
    data = static_cast<float>(value);
    return KELDOR_OK;
}

KELDOR_Retcode toPacked(GenericTranslator& t, ConnectionItem& citem, TranslatorCall& call, double value,
                        int packedDigits, char* data, KELDOR_Length datalength, KELDOR_Length* lengthindicator) {
    // Only a finite number has digits; the output conversion refuses the
    // others the same way.
    if (std::isnan(value)) return NumericSupport::invalidValue(t, citem, KELDOR_HOSTTYPE_DECIMAL);
    if (std::isinf(value)) {
        char text[128];
        Grundix::snprintf(text, sizeof text, "%G", value);
        return NumericSupport::overflow(t, citem, KELDOR_HOSTTYPE_DECIMAL, text);
    }
    // The target is checked only once the value is known to be finite, so a NaN or infinity is
    // reported ahead of a problem with the target.
    const KELDOR_Retcode checked = NumericSupport::checkPackedTarget(t, citem, call, datalength, lengthindicator, false);
    if (checked != KELDOR_OK) return checked;
    const PackedDecimal::FloatingDigits d = PackedDecimal::floatingDigits(value, packedDigits);
    return t.translateDecimalOutputData(d.digits, static_cast<int>(d.count), d.pointPosition, d.negative, data,
                                        datalength, lengthindicator, citem);
}

} // namespace KELDOR::Conversion::FloatingOutput
