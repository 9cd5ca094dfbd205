// REAL and DOUBLE values into integer, floating-point, numeric, packed
// decimal and text host types. REAL is taken in the row-slot and columnar
// layouts only (its result-part values go to the column's translator).
#pragma once

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"

namespace KELDOR::Conversion {

template <class Source>
class FloatingPointOutputConverter {
public:
    using HostValue = DataConversion::HostValue;
    using Options = DataConversion::ConversionOptions;

    static bool supports(KELDOR_HostType hostType);
    // Result-part layout (DOUBLE): all 8 bytes 0xFF is NULL.
    static KELDOR_Retcode convertDatabaseToHostValue(KELDOR_HostType hostType, const DataConversion::DatabaseValue& value,
                                                     HostValue& host, const Options& options);
    static KELDOR_Retcode convertBareValue(KELDOR_HostType hostType, const DataConversion::DatabaseValue& value,
                                           HostValue& host, const Options& options);
    static KELDOR_Retcode convert(KELDOR_HostType hostType, const unsigned char* data, HostValue& host,
                                  const Options& options);
};

template <int Code>
class RealOutputConverter;
template <int Code>
class DoubleOutputConverter;

template <>
class RealOutputConverter<6> : public FloatingPointOutputConverter<float> {};
template <>
class DoubleOutputConverter<7> : public FloatingPointOutputConverter<double> {};

extern template class FloatingPointOutputConverter<float>;
extern template class FloatingPointOutputConverter<double>;

// The text form of a binary floating-point value: "%.15f" without trailing
// zeros for 1E-15 < |d| < 1E15, else "%.15G". Returns the length.
std::size_t formatFloatingText(double d, char (&text)[128]);

// The 64-bit integer conversions of a DOUBLE: the integer part of the
// value, raising ERR_NUMERIC_OVERFLOW ("%G") outside the target's range.
int64_t convertDoubleToInt8(double value);
uint64_t convertDoubleToUInt8(double value);

} // namespace KELDOR::Conversion
