// The fixed text form of DECIMAL values.
#include "Interfaces/KELDOR/impl/translators/numeric/DecimalText.hpp"

namespace KELDOR::Conversion::DecimalText {

KELDOR_Retcode writeFixedForm(const DecimalDigits& d, int scale, char* data, KELDOR_Length datalength,
                              KELDOR_Length* lengthindicator, bool terminate) {
    // A DecimalDigits without digits is zero; its sign is dropped, so a negative zero prints as 0
    // and not as -0.
    const bool zero = d.count == 0;
    const int h = zero ? 0 : d.integerDigits;
    const bool negative = d.negative && !zero;
    const long long integerLength = h > 1 ? h : 1;
    // -0.5 at scale 2 has no integer digit but still prints one 0, so its length is 1 + 1 + 3 = 5
    // for -0.50.
    const long long fullLength = (negative ? 1 : 0) + integerLength + (scale > 0 ? scale + 1 : 0);
    if (lengthindicator != nullptr) *lengthindicator = fullLength;
    const long long usable = datalength - (terminate ? 1 : 0) > 0 ? datalength - (terminate ? 1 : 0) : 0;
    const std::size_t room = static_cast<std::size_t>(usable < fullLength ? usable : fullLength);
    std::size_t length = 0;
    auto put = [&](char c) {
        // Past the room nothing is stored, yet the count goes on, so the loops below stop at the
        // cut.
        if (length < room) data[length] = c;
        ++length;
    };
    if (negative) put('-');
    if (h <= 0) {
        put('0');
    } else {
        // Positions past the stored digits are zeros: 1E3 holds one digit but has four integer
        // digits and prints 1000.
        for (int i = 0; i < h && length < room; ++i) put(i < d.count ? static_cast<char>('0' + d.digit[i]) : '0');
    }
    if (scale > 0 && length < room) {
        put('.');
        for (int k = 0; k < scale && length < room; ++k) {
            // Fraction place k holds digit index h + k (leading zeros while negative).
            const int index = h + k;
            put(index >= 0 && index < d.count ? static_cast<char>('0' + d.digit[index]) : '0');
        }
    }
    if (terminate && datalength >= 1) data[room] = '\0';
    // 1.005 has exponent -3, so scale 2 drops a place and reports it even when the buffer was long
    // enough.
    const bool fractionDropped = !zero && -d.exponent > scale;
    return static_cast<long long>(room) < fullLength || fractionDropped ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

} // namespace KELDOR::Conversion::DecimalText
