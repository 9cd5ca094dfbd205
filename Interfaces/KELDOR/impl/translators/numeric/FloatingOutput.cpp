// Shared steps of the REAL and DOUBLE outputs: the value text, the float
// output of a double and the packed-decimal output.
#include "Interfaces/KELDOR/impl/translators/numeric/FloatingOutput.hpp"

#include <cstdlib>

namespace KELDOR::Conversion::FloatingOutput {

std::size_t formatText(double value, const char* textFormat, char (&text)[128]) {
    const double magnitude = std::fabs(value);
    if (magnitude > 1e-15 && magnitude < 1e15) {
        std::size_t n = static_cast<std::size_t>(std::snprintf(text, sizeof text, "%.15f", value));
        while (n > 1 && text[n - 1] == '0') --n;
        if (n > 1 && text[n - 1] == '.') --n;
        text[n] = '\0';
        return n;
    }
    return static_cast<std::size_t>(std::snprintf(text, sizeof text, textFormat, value));
}

KELDOR_Retcode doubleToFloat(const Translator& t, ConnectionItem& citem, double value, float& data,
                             KELDOR_Length* lengthindicator) {
    constexpr double largestFloat = 3.4028234663852886e38;
    constexpr double smallestNormalFloat = 1.1754943508222875e-38;
    const double magnitude = std::fabs(value);
    if (magnitude >= largestFloat) {
        char text[128];
        std::snprintf(text, sizeof text, "%G", value);
        return NumericSupport::overflow(t, citem, KELDOR_HOSTTYPE_FLOAT, text);
    }
    if (lengthindicator != nullptr) *lengthindicator = sizeof(float);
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
                        const char* packedFormat, char* data, KELDOR_Length datalength,
                        KELDOR_Length* lengthindicator) {
    // The digit reading below needs the exponent form of a finite number.
    if (!std::isfinite(value)) return NumericSupport::invalidValue(t, citem, KELDOR_HOSTTYPE_DECIMAL);
    const KELDOR_Retcode checked = NumericSupport::checkPackedTarget(t, citem, call, datalength, lengthindicator, false);
    if (checked != KELDOR_OK) return checked;
    char text[64];
    std::snprintf(text, sizeof text, packedFormat, value);
    const char* p = text;
    while (*p == '-' || *p == '0') ++p;
    unsigned char digits[40];
    int count = 0;
    int point = -1;
    for (; *p != '\0' && *p != 'e'; ++p) {
        if (*p == '.') {
            point = count;
            continue;
        }
        digits[count++] = static_cast<unsigned char>(*p - '0');
    }
    if (point < 0) point = count;
    const int exponent = point + (*p == 'e' ? std::atoi(p + 1) : 0);
    return t.translateDecimalOutputData(digits, count, exponent, value < 0.0, data, datalength, lengthindicator,
                                        citem);
}

} // namespace KELDOR::Conversion::FloatingOutput
