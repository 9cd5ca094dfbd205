// BOOLEAN values through the character and SMALLINT converters.
#include "Interfaces/KELDOR/Conversion/BooleanOutputConverter.hpp"

#include "Interfaces/KELDOR/Conversion/IntegerOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/OutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/StringOutputConverter.hpp"

namespace KELDOR::Conversion {

namespace {
bool isTextHost(KELDOR_HostType h) { return h == KELDOR_HOSTTYPE_BINARY || textWidth(h) != 0; }
} // namespace

bool BooleanOutputConverter<28>::supports(KELDOR_HostType h) {
    return isTextHost(h) || SmallIntOutputConverter<2>::supports(h);
}

KELDOR_Retcode BooleanOutputConverter<28>::convertDatabaseToHostValue(KELDOR_HostType h,
                                                                      const DataConversion::DatabaseValue& value,
                                                                      DataConversion::HostValue& host,
                                                                      const DataConversion::ConversionOptions& options) {
    // 1 (unknown) and 0xFF, the form in which the server sends a NULL
    // BOOLEAN, are both the NULL value; read as a byte of its own, 0xFF
    // would turn a NULL into an empty text or the number 2.
    if (value.data[0] == 1 || value.data[0] == 0xFF) {
        *host.indicator = -1;
        return KELDOR_OK;
    }
    return convertBareValue(h, value, host, options);
}

KELDOR_Retcode BooleanOutputConverter<28>::convertBareValue(KELDOR_HostType h, const DataConversion::DatabaseValue& value,
                                                            DataConversion::HostValue& host,
                                                            const DataConversion::ConversionOptions& options) {
    const unsigned char b = value.data[0];
    unsigned char form[3] = {};
    DataConversion::DatabaseValue rewritten;
    rewritten.data = form;
    if (isTextHost(h)) {
        // "0" or "1"; an empty text for any other byte. The text goes in
        // bare, without the length prefix a string value would carry.
        const unsigned char digit = b == 0 ? '0' : '1';
        rewritten.data = &digit;
        rewritten.size = (b == 0 || b == 2) ? 1 : 0;
        return StringOutputConverter<11>::convertBareValue(h, rewritten, host, options);
    }
    // A SMALLINT that is not NULL: 0, 1, or 2 for any other byte.
    form[0] = 1;
    form[1] = b == 0 ? 0 : b == 2 ? 1 : 2;
    return SmallIntOutputConverter<2>::convertDatabaseToHostValue(h, rewritten, host, options);
}

} // namespace KELDOR::Conversion
