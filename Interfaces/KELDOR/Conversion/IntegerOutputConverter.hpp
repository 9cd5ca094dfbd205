// SMALLINT and INT values into integer, floating-point, numeric and text
// host types. A narrowing or unsigned target out of range raises
// ERR_NUMERIC_OVERFLOW with the "%d" text; nothing is touched then.
#pragma once

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"

namespace KELDOR::Conversion {

// The converter of a little-endian signed integer of type Source, whose
// ODBC numeric form reports NumericPrecision digits.
template <class Source, int NumericPrecision>
class IntegralOutputConverter {
public:
    using HostValue = DataConversion::HostValue;
    using Options = DataConversion::ConversionOptions;

    static bool supports(KELDOR_HostType hostType);
    // Result-part layout: an indicator byte (0 is NULL), then the value.
    static KELDOR_Retcode convertDatabaseToHostValue(KELDOR_HostType hostType, const DataConversion::DatabaseValue& value,
                                                     HostValue& host, const Options& options);
    static KELDOR_Retcode convertBareValue(KELDOR_HostType hostType, const DataConversion::DatabaseValue& value,
                                           HostValue& host, const Options& options);
    static KELDOR_Retcode convert(KELDOR_HostType hostType, const unsigned char* data, HostValue& host,
                                  const Options& options);
};

template <int Code>
class SmallIntOutputConverter;
template <int Code>
class IntegerOutputConverter;

template <>
class SmallIntOutputConverter<2> : public IntegralOutputConverter<int16_t, 5> {};
template <>
class IntegerOutputConverter<3> : public IntegralOutputConverter<int32_t, 10> {};

extern template class IntegralOutputConverter<int16_t, 5>;
extern template class IntegralOutputConverter<int32_t, 10>;

} // namespace KELDOR::Conversion
