// Shared steps of the numeric translators: errors, text output rules,
// packed-decimal target checks, decimal floating-point outputs, data trace.
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorSupport.hpp"

#include <cstring>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "Encoding/PackedDecimal.hpp"
#include "Encoding/stringconversion.hpp"

namespace KELDOR::Conversion::NumericSupport {

// Holds the endings that numeric translators share once a value has been read: raising an error,
// writing its text in narrow or wide form, checking a packed target or storing a decimal float.
// The error helpers record the error on the connection item and return the matching code, so a
// caller can return their result directly. The text writers report the untruncated length even
// when they cut, which lets a caller size its next buffer. Nothing here keeps state between calls.
KELDOR_Retcode overflowNamed(const Translator& t, ConnectionItem& citem, const char* target, const char* valuetext) {
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NUMERIC_OVERFLOW_ISSS, int(t.index()), sqltype_tostr(t.datatype),
                                   target, valuetext);
    return KELDOR_OVERFLOW;
}

KELDOR_Retcode overflow(const Translator& t, ConnectionItem& citem, int hosttype, const char* valuetext) {
    return overflowNamed(t, citem, hosttype_tostr(hosttype), valuetext);
}

KELDOR_Retcode invalidValue(const Translator& t, ConnectionItem& citem, int hosttype) {
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_INVALID_NUMERIC_VALUE_ISS, int(t.index()),
                                   sqltype_tostr(t.datatype), hosttype_tostr(hosttype));
    return KELDOR_NOT_OK;
}

KELDOR_Retcode conversionFailed(const Translator& t, ConnectionItem& citem, int hosttype) {
    errorOf(citem).setRuntimeError(citem, KELDOR_ERR_CONVERSION_FAILED_ISS, int(t.index()), sqltype_tostr(t.datatype),
                                   hosttype_tostr(hosttype));
    return KELDOR_NOT_OK;
}

// With the text "12345", datalength 4 and a terminator, room is 3: "123" and a NUL are written,
// the indicator gets 5 and the result is KELDOR_DATA_TRUNC.
KELDOR_Retcode copyAsciiText(const char* text, std::size_t n, char* data, KELDOR_Length datalength,
                             KELDOR_Length* lengthindicator, bool terminate) {
    if (lengthindicator != nullptr) *lengthindicator = KELDOR_Length(n);
    // Must come before the room computation, where a length of 0 less the terminator would wrap to
    // a huge size. Even an empty text counts as truncated here if its NUL was asked for.
    if (datalength <= 0) return n > 0 || terminate ? KELDOR_DATA_TRUNC : KELDOR_OK;
    const auto room = static_cast<std::size_t>(datalength) - (terminate ? 1 : 0);
    const std::size_t copied = n < room ? n : room;
    std::memcpy(data, text, copied);
    if (terminate) data[copied] = '\0';
    return copied < n ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

// With unit 2, datalength 7 and a terminator, units is 3 - 1 = 2: two characters fill bytes 0 to
// 3, the terminator takes bytes 4 and 5, and the odd last byte stays untouched.
KELDOR_Retcode writeUnitText(const char* text, std::size_t n, unsigned unit, bool littleendian, char* data,
                             KELDOR_Length datalength, KELDOR_Length* lengthindicator, bool terminate) {
    if (lengthindicator != nullptr) *lengthindicator = KELDOR_Length(n * unit);
    // Guarantees at least one whole unit below, so taking off the terminator cannot wrap.
    if (datalength < KELDOR_Length(unit)) return n > 0 ? KELDOR_DATA_TRUNC : KELDOR_OK;
    const std::size_t units = static_cast<std::size_t>(datalength) / unit - (terminate ? 1 : 0);
    const std::size_t copied = n < units ? n : units;
    // For big-endian units of 4 bytes this is 3, so '7' becomes 00 00 00 37; little-endian gives
    // 37 00 00 00.
    const std::size_t low = littleendian ? 0 : unit - 1;  // the byte that carries the character
    // From the last character down: the text may lie at the start of data.
    for (std::size_t i = copied; i-- > 0;) {
        // Saved before the memset: when the text lies at the start of data, character 0 shares its
        // byte with the unit being cleared.
        const char c = text[i];
        std::memset(data + i * unit, 0, unit);
        data[i * unit + low] = c;
    }
    if (terminate) std::memset(data + copied * unit, 0, unit);
    return copied < n ? KELDOR_DATA_TRUNC : KELDOR_OK;
}

// The caller may pass only the first n characters of a longer text. The indicator and the result
// then follow fullLength, so n = 30 of 40 is reported as truncated even when all 30 fit.
KELDOR_Retcode convertAsciiText(const Translator& t, ConnectionItem& citem, int hosttype, const char* text,
                                std::size_t n, std::size_t fullLength, char* data, KELDOR_Length datalength,
                                KELDOR_Length* lengthindicator, bool terminate) {
    using namespace support::UC;
    char_encoding target;
    unsigned unit;
    switch (hosttype) {
    case KELDOR_HOSTTYPE_UCS2: target = CHAR_ENCODING_UCS2_BE; unit = 2; break;
    case KELDOR_HOSTTYPE_UCS2_SWAPPED: target = CHAR_ENCODING_UCS2_LE; unit = 2; break;
    case KELDOR_HOSTTYPE_UCS4_BE: target = CHAR_ENCODING_UCS4_BE; unit = 4; break;
    // Any host type not named above is treated as little-endian UCS-4, so callers must pass only
    // wide text types.
    default: target = CHAR_ENCODING_UCS4_LE; unit = 4; break;
    }
    // A buffer that cannot even hold the terminator gets nothing, and so
    // does a buffer of 0 bytes, also one without an address (how a caller
    // asks for the length alone): the value is truncated, as in every other
    // text form; the encoding conversion would refuse either as an error.
    if (datalength <= 0 || (terminate && datalength < KELDOR_Length(unit))) {
        if (lengthindicator != nullptr) *lengthindicator = KELDOR_Length(fullLength * unit);
        return fullLength > 0 ? KELDOR_DATA_TRUNC : KELDOR_OK;
    }
    std::uint64_t written = 0;
    std::uint64_t parsed = 0;
    const ConversionResult rc = convertString(target, data, std::uint64_t(datalength), &written,
                                              terminate, CHAR_ENCODING_ASCII, text, n, &parsed);
    // An exhausted target is ordinary truncation and goes on; any other failure returns with the
    // indicator unchanged.
    if (rc != ubxc::UC::Success && rc != ubxc::UC::TargetExhausted) return conversionFailed(t, citem, hosttype);
    if (lengthindicator != nullptr) *lengthindicator = KELDOR_Length(fullLength * unit);
    return rc == ubxc::UC::Success && fullLength == n ? KELDOR_OK : KELDOR_DATA_TRUNC;
}

// The length indicator can be an input here: it may carry the descriptor, so the caller must not
// overwrite it before this check.
KELDOR_Retcode checkPackedTarget(const Translator& t, ConnectionItem& citem, TranslatorCall& call,
                                 KELDOR_Length datalength, const KELDOR_Length* lengthindicator, bool indicatorOnly) {
    // A descriptor in datalength takes the place of a byte count, so there is no buffer size left
    // to test.
    if (!indicatorOnly && PackedDecimal::decodeDescriptor(datalength)) return KELDOR_OK;
    if (lengthindicator == nullptr) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_NULL_DECIMAL_INDICATOR_I, int(t.index()));
        return KELDOR_NOT_OK;
    }
    const auto format = PackedDecimal::decodeDescriptor(*lengthindicator);
    if (!format) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_DECIMAL_INDICATOR_CORRUPT_I, int(t.index()));
        return KELDOR_NOT_OK;
    }
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        *s << "precision" << "=" << int(format->precision) << ubxc::endl;
        *s << "scale" << "=" << int(format->scale) << ubxc::endl;
    }
    // On this path the descriptor came from the indicator, and datalength is compared as a plain
    // byte count.
    if (datalength < KELDOR_Length(PackedDecimal::byteLength(format->precision))) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_DECIMAL_BUFFER_TOO_SHORT_I, int(t.index()));
        return KELDOR_NOT_OK;
    }
    return KELDOR_OK;
}

// Only the 8-byte forms can report overflow here; the 16-byte branches leave rc at KELDOR_OK.
KELDOR_Retcode writeDecFloat(const Translator& t, ConnectionItem& citem, const Decimal& value, bool ibm,
                             KELDOR_DecFloat* data, KELDOR_Length datalength, KELDOR_Length* lengthindicator) {
    if (datalength != 8 && datalength != 16) {
        errorOf(citem).setRuntimeError(citem, KELDOR_ERR_DECFLOAT_UNSUPPORTED_LENGTH_II, int(datalength),
                                       int(t.index()));
        return KELDOR_NOT_OK;
    }
    KELDOR_Retcode rc = KELDOR_OK;
    if (datalength == 8) {
        rc = ibm ? value.toDPD64(data) : value.toSmallDecimal(data);
        // Returns before the indicator is set. Any other code from the conversion is kept in rc
        // and returned after the indicator is written.
        if (rc == KELDOR_OVERFLOW) {
            char text[Decimal::SIMPLE_STRING_SIZE];
            value.toSimpleString(text);
            return overflow(t, citem, ibm ? KELDOR_HOSTTYPE_DECFLOAT_IBM : KELDOR_HOSTTYPE_DECFLOAT_INTEL, text);
        }
    } else if (ibm) {
        value.toDPD128(data);
    } else {
        value.toBytes(data);
    }
    if (lengthindicator != nullptr) *lengthindicator = datalength;
    return rc;
}

void traceSourceData(ConnectionItem& citem, const void* bytes, std::size_t size) {
    // A cheap early exit, as this may run for each value read; the stream is looked up only when
    // some trace is on.
    if (!anyTraceEnabled()) return;
    if (ubxc::basic_ostream<char>* s = get_tracestream_force(&citem, TRACE_SQL)) {
        *s << "SOURCE DATA: " << tracehex{bytes, size} << ubxc::endl;
    }
}

} // namespace KELDOR::Conversion::NumericSupport
