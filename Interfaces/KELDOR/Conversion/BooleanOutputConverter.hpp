// BOOLEAN values (0 false, 1 unknown, 2 true): rewritten as the text "0" or
// "1" for the character converter, or as a SMALLINT for the integer
// converter, of the same host type.
#pragma once

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"

namespace KELDOR::Conversion {

template <int Code>
class BooleanOutputConverter;

template <>
class BooleanOutputConverter<28> {
public:
    static bool supports(KELDOR_HostType hostType);
    // Result-part layout: the value 1 is NULL.
    static KELDOR_Retcode convertDatabaseToHostValue(KELDOR_HostType hostType, const DataConversion::DatabaseValue& value,
                                                     DataConversion::HostValue& host,
                                                     const DataConversion::ConversionOptions& options);
    // Columnar layout: no NULL test.
    static KELDOR_Retcode convertBareValue(KELDOR_HostType hostType, const DataConversion::DatabaseValue& value,
                                           DataConversion::HostValue& host,
                                           const DataConversion::ConversionOptions& options);
};

} // namespace KELDOR::Conversion
