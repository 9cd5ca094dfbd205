// The packed decimal timestamp parameter: descriptor, digits, compact form.
#include "Interfaces/KELDOR/impl/translators/datetime/PackedTimestampInput.hpp"

#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "Encoding/Decimal.hpp"

namespace KELDOR::Conversion {

// Turns a packed decimal host parameter into the compact field sent for a timestamp. The length
// indicator carries a descriptor rather than a length, so it is checked first; the precision and
// scale in it give the byte count and drive the decoding, and the decoded digits then go through
// readQuibTimestamp as text. A refusal records its error on the item before returning false, so
// callers need not add one.
bool packedTimestampValue(const Translator& t, ConnectionItem& citem, const unsigned char* data,
                          const KELDOR_Length* lengthindicator, KELDOR_Length datalength, CompactValue& value) {
    Error& error = errorOf(citem);
    const int index = int(t.index());
    if (lengthindicator == nullptr) {
        error.setRuntimeError(citem, KELDOR_ERR_NULL_DECIMAL_INDICATOR_I, index);
        return false;
    }
    const auto descriptor = static_cast<std::uint32_t>(*lengthindicator);
    // The upper half must be exactly 0x4000; below it lie precision and scale, one byte each:
    // 0x40000E00 means 14 digits with scale 0.
    if ((descriptor >> 16) != 0x4000) {
        error.setRuntimeError(citem, KELDOR_ERR_DECIMAL_INDICATOR_CORRUPT_I, index);
        return false;
    }
    const int precision = int((descriptor >> 8) & 0xFF);
    const int scale = int(descriptor & 0xFF);
    if (scale != 0 && precision != 15) {
        error.setRuntimeError(citem, KELDOR_ERR_ILLEGAL_TIMESTAMP_VALUE_I, index);
        return false;
    }
    // One half byte per digit plus one for the sign, rounded up: 14 and 15 digits both take 8
    // bytes.
    const KELDOR_Length bytes = (precision + 2) / 2;
    if (datalength < bytes) {
        error.setRuntimeError(citem, KELDOR_ERR_DECIMAL_BUFFER_TOO_SHORT_I, index);
        return false;
    }
    Decimal decimal;
    if (!decimal.fromPackedDecimal(data, std::size_t(bytes), precision, scale)) {
        error.setRuntimeError(citem, KELDOR_ERR_INVALID_NUMERIC_VALUE_ISS, index,
                              hosttype_tostr(KELDOR_HOSTTYPE_DECIMAL), sqltype_tostr(t.datatype));
        return false;
    }
    // YYYYMMDDHHMMSS as a number: the years 1 to 999 have fewer than 14
    // significant digits, and the zeros in front of them are the year's.
    unsigned char digits[40];
    const int count = decimal.getDigits(digits);
    if (count == 0 || count > 14 || decimal.isNegative()) {
        error.setRuntimeError(citem, KELDOR_ERR_ILLEGAL_TIMESTAMP_VALUE_I, index);
        return false;
    }
    char text[14];
    // Right-aligns the digits: for the year 987 count is 13, so text[0] becomes '0' and digits[0]
    // lands in text[1].
    for (int i = 0; i < 14; ++i) text[i] = i < 14 - count ? '0' : char('0' + digits[i - (14 - count)]);
    value = readQuibTimestamp<1>(support::UC::char_iterator<1>(text, sizeof text));
    if (!value.accepted) {
        error.setRuntimeError(citem, value.error, index);
        return false;
    }
    return true;
}

} // namespace KELDOR::Conversion
