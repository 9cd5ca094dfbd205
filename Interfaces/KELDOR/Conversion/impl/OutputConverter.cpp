// Raising conversion failures and delivering ASCII texts to text hosts.
#include "Interfaces/KELDOR/Conversion/OutputConverter.hpp"

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"

namespace KELDOR::Conversion {

// Gives the converters their common endings: raising a conversion error, classifying host types
// and delivering ASCII text. The width and byte order found by the classifiers steer
// deliverAsciiText, which widens each character to the host's unit.
void raiseConversionError(const char* file, int line, const ubxc::error_code& error, const char* value) {
    const OutputConversionException ex(file, line, error, value, KELDOR_NOT_OK);
    ubxc::tThrow(ex);
}

void raisePackedOverflow(const char* file, int line, const char* value, int precision, int scale) {
    const FixedPrecisionScaleOutputConversionException ex(file, line, Conversion__ERR_NUMERIC_OVERFLOW(), value,
                                                          KELDOR_NOT_OK, precision, scale);
    ubxc::tThrow(ex);
}

// Returns bytes per code unit; 0 means the type is not text, which converters use as their test
// for unsupported targets.
int textWidth(KELDOR_HostType hostType) {
    switch (hostType) {
    case KELDOR_HOSTTYPE_ASCII:
    case KELDOR_HOSTTYPE_UTF8:
    case KELDOR_HOSTTYPE_CESU8: return 1;
    case KELDOR_HOSTTYPE_UCS2_BE:
    case KELDOR_HOSTTYPE_UCS2_LE: return 2;
    case KELDOR_HOSTTYPE_UCS4_BE:
    case KELDOR_HOSTTYPE_UCS4_LE: return 4;
    default: return 0;
    }
}

bool isNumericHostType(KELDOR_HostType hostType) {
    switch (hostType) {
    case KELDOR_HOSTTYPE_UINT1:
    case KELDOR_HOSTTYPE_INT1:
    case KELDOR_HOSTTYPE_UINT2:
    case KELDOR_HOSTTYPE_INT2:
    case KELDOR_HOSTTYPE_UINT4:
    case KELDOR_HOSTTYPE_INT4:
    case KELDOR_HOSTTYPE_UINT8:
    case KELDOR_HOSTTYPE_INT8:
    case KELDOR_HOSTTYPE_DOUBLE:
    case KELDOR_HOSTTYPE_FLOAT:
    case KELDOR_HOSTTYPE_ODBCNUMERIC:
    case KELDOR_HOSTTYPE_DECIMAL:
    case KELDOR_HOSTTYPE_DECFLOAT_IBM:
    case KELDOR_HOSTTYPE_DECFLOAT_INTEL: return true;
    default: return false;
    }
}

bool isBigEndianText(KELDOR_HostType hostType) {
    return hostType == KELDOR_HOSTTYPE_UCS2_BE || hostType == KELDOR_HOSTTYPE_UCS4_BE;
}

KELDOR_Retcode deliverAsciiText(const char* text, std::size_t n, KELDOR_HostType hostType,
                                DataConversion::HostValue& host, const DataConversion::ConversionOptions& options) {
    const int w = textWidth(hostType);
    // The ASCII byte goes last in a big-endian unit and first in a little-endian one; the other
    // bytes stay zero.
    const int low = isBigEndianText(hostType) ? w - 1 : 0;
    *host.indicator = static_cast<int64_t>(n) * w;
    // The indicator already holds the full length, so the caller learns the size needed. Past this
    // point at least one unit fits, which keeps room from going negative.
    if (host.length < w) return KELDOR_DATA_TRUNC;
    const int64_t capacity = host.length / w;
    const int64_t room = options.terminateString ? capacity - 1 : capacity;
    // Ten bytes of UCS-2 with a terminator hold four characters: "12345" delivers "1234", sets the
    // indicator to 10 and returns KELDOR_DATA_TRUNC.
    const std::size_t written = room < static_cast<int64_t>(n) ? static_cast<std::size_t>(room) : n;
    auto* out = static_cast<unsigned char*>(host.data);
    for (std::size_t i = 0; i < written; ++i) {
        unsigned char* unit = out + i * w;
        std::memset(unit, 0, w);
        unit[low] = static_cast<unsigned char>(text[i]);
    }
    if (options.terminateString) std::memset(out + written * w, 0, w);
    return written < n ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

} // namespace KELDOR::Conversion
