// Piecewise reading: how far a conversion moved in the value, in the unit
// the converters position by.
#include "Interfaces/KELDOR/Conversion/BinaryOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionErrors.hpp"
#include "Interfaces/KELDOR/Conversion/OutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/StringOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/TypeCodeTraits.hpp"

namespace KELDOR::Conversion {

using namespace Communication::Protocol;

namespace {

// UTF-16 code units of the UTF-8 (or CESU-8) characters that begin within
// the first n bytes; a byte that starts no sequence counts once and ends
// the walk.
int64_t utf16UnitsOfBytes(const unsigned char* p, int64_t n) {
    int64_t units = 0;
    for (int64_t i = 0; i < n;) {
        const int size = element_sizes[p[i]];
        if (size == 0) return units + 1;
        units += size == 4 ? 2 : 1;
        i += size;
    }
    return units;
}

int64_t utf16UnitsOfUcs4(const unsigned char* p, int64_t count, bool bigEndian) {
    int64_t units = 0;
    for (int64_t i = 0; i < count; ++i) {
        const unsigned char* u = p + 4 * i;
        const uint32_t v = bigEndian ? (uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3])
                                     : (uint32_t(u[3]) << 24 | uint32_t(u[2]) << 16 | uint32_t(u[1]) << 8 | u[0]);
        units += v >= 0x10000 ? 2 : 1;
    }
    return units;
}

// Room for the text of any number, date or time value.
constexpr std::size_t kWholeValueTextRoom = 512;

KELDOR_Retcode convertOne(DataConversion::Layout layout, DataTypeCodeEnum type,
                          const DataConversion::DatabaseValue& value, KELDOR_HostType h, DataConversion::HostValue& host,
                          const DataConversion::ConversionOptions& options) {
    switch (layout) {
    case DataConversion::Layout::ResultPart: return DataConversion::convertDatabaseToHostValue(type, value, h, host, options);
    case DataConversion::Layout::RowSlot:
        return DataConversion::convertRowSlotDatabaseToHostValue(type, value, h, host, options);
    case DataConversion::Layout::Columnar:
        return DataConversion::convertColumnarDatabaseToHostValue(type, value, h, host, options);
    }
    return KELDOR_NOT_OK;
}

// A later piece of a value that converts whole: its text is made whole in
// the form the piece's host type gives it (a DECIMAL digit array reads in
// one form into one- and two-byte text and in another into UCS-4), and
// what lies from the read position on is delivered, so that a piecewise
// read continues behind the last piece and ends.
KELDOR_Retcode convertLaterPieceOfWholeValue(DataConversion::Layout layout, DataTypeCodeEnum type,
                                             const DataConversion::DatabaseValue& value, KELDOR_HostType h,
                                             DataConversion::HostValue& host,
                                             const DataConversion::ConversionOptions& options, int64_t start) {
    const int width = textWidth(h);
    unsigned char units[kWholeValueTextRoom * 4];
    KELDOR_Length length = 0;
    DataConversion::HostValue whole{units, static_cast<KELDOR_Length>(kWholeValueTextRoom) * width, &length};
    DataConversion::ConversionOptions wholeOptions = options;
    wholeOptions.readOffset = 0;
    wholeOptions.terminateString = false;
    const KELDOR_Retcode rc = convertOne(layout, type, value, h, whole, wholeOptions);
    if (rc != KELDOR_OK) return rc;
    if (length < 0) {
        *host.indicator = length;
        return KELDOR_OK;
    }
    // The text of a number, date or time is ASCII in every text form.
    char text[kWholeValueTextRoom];
    const int64_t characters = length / width;
    const int low = isBigEndianText(h) ? width - 1 : 0;
    for (int64_t i = 0; i < characters; ++i) text[i] = static_cast<char>(units[i * width + low]);
    const int64_t skip = start - 1;
    if (skip >= characters) return KELDOR_NO_DATA_FOUND;
    return deliverAsciiText(text + skip, static_cast<std::size_t>(characters - skip), h, host, options);
}

} // namespace

int64_t DataConversion::getHostValueDataLength(KELDOR_HostType h, HostValue& host, const ConversionOptions& options,
                                               bool truncated) {
    if (*host.indicator == -1) return 0;
    int w = textWidth(h);
    if (h == KELDOR_HOSTTYPE_BINARY) w = 1;
    if (w == 0) return 0;
    int64_t n = *host.indicator;
    if (truncated) {
        if (host.length < w) return 0;
        // BINARY takes no terminator: a full buffer holds bytes only.
        n = host.length - (options.terminateString && h != KELDOR_HOSTTYPE_BINARY ? w : 0);
    }
    const auto* p = static_cast<const unsigned char*>(host.data);
    switch (h) {
    case KELDOR_HOSTTYPE_BINARY:
    case KELDOR_HOSTTYPE_ASCII: return n;
    case KELDOR_HOSTTYPE_UCS2_BE:
    case KELDOR_HOSTTYPE_UCS2_LE: return n / 2;
    case KELDOR_HOSTTYPE_UCS4_BE:
    case KELDOR_HOSTTYPE_UCS4_LE: return utf16UnitsOfUcs4(p, n / 4, h == KELDOR_HOSTTYPE_UCS4_BE);
    default: return utf16UnitsOfBytes(p, n);
    }
}

KELDOR_Retcode DataConversion::convertPiece(Layout layout, DataTypeCodeEnum type, const DatabaseValue& value,
                                            KELDOR_HostType h, HostValue& host, const ConversionOptions& options,
                                            int64_t& readPosition) {
    ConversionOptions piece = options;
    piece.readOffset = readPosition;
    // The ALPHANUM translator counts the characters it delivered; a UTF-8
    // piece that stopped before a wide character leaves bytes of the buffer
    // that no count over the buffer can tell apart.
    KELDOR_Length translatorPosition = 0;
    const bool alphanumeric = !isNullForm(type) && typeCodeFacts(type).family == TypeFamily::Alphanumeric;
    if (alphanumeric) piece.fallbackReadOffset = &translatorPosition;
    const int64_t bufferLength = host.length;
    // Every character of a whole value's text is one read position.
    const bool laterPieceOfText = readPosition > 1 && isWholeValueTypeCode(type) && textWidth(h) > 0 &&
                                  h != KELDOR_HOSTTYPE_BINARY;
    const KELDOR_Retcode rc = laterPieceOfText
                                  ? convertLaterPieceOfWholeValue(layout, type, value, h, host, options, readPosition)
                                  : convertOne(layout, type, value, h, host, piece);
    if ((rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) || *host.indicator == -1) return rc;
    const bool truncated = rc == KELDOR_DATA_TRUNC;
    const unsigned char* data = value.data;
    int64_t length = value.size;
    if (layout == Layout::ResultPart && (isCharacterTypeCode(type) || isBinaryTypeCode(type, true)))
        data = getDataAndLength(value.data, length, Conversion__ERR_STRING_LENGTH_INDICATOR());
    const int64_t start = readPosition > 1 ? readPosition : 1;
    if (isCharacterTypeCode(type) && h == KELDOR_HOSTTYPE_BINARY) {
        const int64_t remaining = length - (start - 1);
        readPosition = start + StringOutputConverter<11>::deliveredPositions(h, data, remaining, bufferLength, piece,
                                                                             truncated);
    } else if (isCharacterTypeCode(type) && StringOutputConverter<11>::supports(h)) {
        advanceStringValueToPosition(start, data, length);
        readPosition = start +
                       StringOutputConverter<11>::deliveredPositions(h, data, length, bufferLength, piece, truncated);
    } else if (isBinaryTypeCode(type, true)) {
        const int64_t remaining = length - (start - 1);
        readPosition = start + BinaryOutputConverter<12>::deliveredBytes(h, host, remaining, truncated);
    } else if (alphanumeric && translatorPosition > 0 && textWidth(h) > 0 && h != KELDOR_HOSTTYPE_BINARY) {
        readPosition = translatorPosition;
    } else {
        readPosition = start + getHostValueDataLength(h, host, piece, truncated);
    }
    return rc;
}

} // namespace KELDOR::Conversion
