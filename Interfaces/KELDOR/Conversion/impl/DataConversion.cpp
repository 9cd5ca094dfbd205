// The three dispatchers: type code, then host type, then the converter's
// entry; converter failures leave with the type code and host type added.
#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"

#include "Interfaces/KELDOR/Conversion/BinaryOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/BooleanOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/DecimalOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/Conversion/FloatingPointOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/IntegerOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/LongdateOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/OutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/OutputFallback.hpp"
#include "Interfaces/KELDOR/Conversion/StringOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/TypeCodeTraits.hpp"

namespace KELDOR::Conversion {

using namespace Communication::Protocol;
using Layout = DataConversion::Layout;

namespace {

[[noreturn]] void notSupported() { KELDOR_CONVERSION_FAIL(CONVERSION_NOT_SUPPORTED); }

// The entry of a converter for a layout: result-part entries test NULL and
// read the value's prefix; the others take the bare value.
template <class Converter>
KELDOR_Retcode enter(Layout layout, KELDOR_HostType h, const DataConversion::DatabaseValue& value,
                     DataConversion::HostValue& host, const DataConversion::ConversionOptions& options) {
    // Only DECIMAL's row-slot and columnar cases, and REAL, bypass this choice; for the other
    // converters a row slot and a columnar value take the same bare entry.
    if (layout == Layout::ResultPart) return Converter::convertDatabaseToHostValue(h, value, host, options);
    return Converter::convertBareValue(h, value, host, options);
}

// A listed type code: the converter for it, or ERR_CONVERSION_NOT_SUPPORTED.
KELDOR_Retcode dispatchListed(Layout layout, DataTypeCodeEnum type, const DataConversion::DatabaseValue& value,
                              KELDOR_HostType h, DataConversion::HostValue& host,
                              const DataConversion::ConversionOptions& options) {
    // Each converter is asked whether it supports the host type before its entry runs, so an
    // impossible pair fails before the host variable is written. QUIBSTRUCT into BINARY or ASCII
    // is let through by the host type comparison itself.
    switch (type) {
    case TypeCode_SMALLINT:
        if (!SmallIntOutputConverter<2>::supports(h)) notSupported();
        return enter<SmallIntOutputConverter<2>>(layout, h, value, host, options);
    case TypeCode_INT:
        if (!IntegerOutputConverter<3>::supports(h)) notSupported();
        return enter<IntegerOutputConverter<3>>(layout, h, value, host, options);
    case TypeCode_DECIMAL:
        if (!DecimalOutputConverter<5>::supports(h)) notSupported();
        // DECIMAL has an entry for each layout. The result part tests for the NULL pattern, a row
        // slot may hold a digit array instead of a 16-byte value, and a columnar value is
        // converted with no NULL test.
        if (layout == Layout::ResultPart)
            return DecimalOutputConverter<5>::convertDatabaseToHostValue(h, value, host, options);
        if (layout == Layout::RowSlot)
            return DecimalOutputConverter<5>::convertRowSlotDatabaseToHostValue(h, value, host, options);
        return DecimalOutputConverter<5>::convertColumnarDatabaseToHostValue(h, value, host, options);
    case TypeCode_REAL:
        if (!RealOutputConverter<6>::supports(h)) notSupported();
        // No choice of entry is needed: isListed turns REAL away for the result part, so only row
        // slots and columnar values arrive here, and both are bare.
        return RealOutputConverter<6>::convertBareValue(h, value, host, options);
    case TypeCode_DOUBLE:
        if (!DoubleOutputConverter<7>::supports(h)) notSupported();
        return enter<DoubleOutputConverter<7>>(layout, h, value, host, options);
    case TypeCode_BOOLEAN:
        if (!BooleanOutputConverter<28>::supports(h)) notSupported();
        return enter<BooleanOutputConverter<28>>(layout, h, value, host, options);
    case TypeCode_LONGDATE:
        if (!LongdateOutputConverter<61>::supports(h)) notSupported();
        // LONGDATE is not listed for the result part, so enter picks the bare entry here in
        // practice.
        return enter<LongdateOutputConverter<61>>(layout, h, value, host, options);
    case TypeCode_QUIBSTRUCT:
        if (h == KELDOR_HOSTTYPE_BINARY || h == KELDOR_HOSTTYPE_ASCII)
            return enter<BinaryOutputConverter<12>>(layout, h, value, host, options);
        if (!BinaryOutputConverter<49>::supports(h)) notSupported();
        return enter<BinaryOutputConverter<49>>(layout, h, value, host, options);
    // Character and binary codes are recognised by predicate below, not by a case of their own.
    // Whatever is not a character code is then treated as binary, which is right only because
    // isListed has filtered the codes first.
    default:
        break;
    }
    if (isCharacterTypeCode(type)) {
        // Text, binary, numeric and date targets of character values.
        if (!StringOutputConverter<11>::supports(h)) notSupported();
        return enter<StringOutputConverter<11>>(layout, h, value, host, options);
    }
    // Binary codes (the caller lists nothing else).
    if (!BinaryOutputConverter<12>::supports(h, layout)) notSupported();
    return enter<BinaryOutputConverter<12>>(layout, h, value, host, options);
}

// Decides whether a type code may enter dispatchListed for this layout. A code accepted here
// without a converter there would be read as binary, so the two switches must be changed together.
// REAL, for example, gives false for the result part and true for a row slot.
bool isListed(Layout layout, DataTypeCodeEnum type) {
    switch (type) {
    case TypeCode_SMALLINT:
    case TypeCode_INT:
    case TypeCode_DECIMAL:
    case TypeCode_DOUBLE:
    case TypeCode_QUIBSTRUCT: return true;
    case TypeCode_REAL: return layout != Layout::ResultPart;
    // The row slot is the layout left out for BOOLEAN, while REAL and LONGDATE leave out the
    // result part.
    case TypeCode_BOOLEAN: return layout != Layout::RowSlot;
    case TypeCode_LONGDATE: return layout != Layout::ResultPart;
    default: return isCharacterTypeCode(type) || isBinaryTypeCode(type, false);
    }
}

// The converters throw without knowing the type code they were chosen for, so it is added here, in
// one place for all three layouts. The refusals of dispatchListed are raised inside the same try
// block and get the same details.
KELDOR_Retcode dispatch(Layout layout, DataTypeCodeEnum type, const DataConversion::DatabaseValue& value,
                        KELDOR_HostType h, DataConversion::HostValue& host,
                        const DataConversion::ConversionOptions& options) {
    try {
        return dispatchListed(layout, type, value, h, host, options);
    } catch (OutputConversionException& e) {
        e.setSourceType(type);
        e.setTargetType(h);
        // A bare throw passes on the caught object itself, so the two types set above reach the
        // caller along with the original error.
        throw;
    }
}

} // namespace

KELDOR_Retcode DataConversion::convertDatabaseToHostValue(DataTypeCodeEnum type, const DatabaseValue& value,
                                                          KELDOR_HostType hostType, HostValue& host,
                                                          const ConversionOptions& options) {
    // A type code that is not listed goes to the column's translator instead of failing. Both
    // options.translator and options.citem are dereferenced without a test, so a caller must set
    // them whenever such a code can occur.
    if (!isListed(Layout::ResultPart, type))
        return options.translator->translateOutput(value, hostType, host, options, *options.citem);
    return dispatch(Layout::ResultPart, type, value, hostType, host, options);
}

KELDOR_Retcode DataConversion::convertRowSlotDatabaseToHostValue(DataTypeCodeEnum type, const DatabaseValue& value,
                                                                 KELDOR_HostType hostType, HostValue& host,
                                                                 const ConversionOptions& options) {
    // There is no translator to fall back on for this layout. An unlisted code, such as BOOLEAN,
    // returns KELDOR_NOT_OK with the host variable untouched, whereas a listed code with an
    // unsuitable host type throws.
    if (!isListed(Layout::RowSlot, type)) return KELDOR_NOT_OK;
    return dispatch(Layout::RowSlot, type, value, hostType, host, options);
}

KELDOR_Retcode DataConversion::convertColumnarDatabaseToHostValue(DataTypeCodeEnum type, const DatabaseValue& value,
                                                                  KELDOR_HostType hostType, HostValue& host,
                                                                  const ConversionOptions& options) {
    // BOOLEAN, REAL and LONGDATE are all listed for this layout. The DECIMAL and BOOLEAN entries
    // reached from here do not set the indicator for NULL, so the caller has to deal with NULL
    // values before calling.
    if (!isListed(Layout::Columnar, type)) return KELDOR_NOT_OK;
    return dispatch(Layout::Columnar, type, value, hostType, host, options);
}

} // namespace KELDOR::Conversion
