// LONGDATE values of row-slot and columnar result data into the ODBC
// timestamp structure.
#pragma once

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"

namespace KELDOR::Conversion {

template <int Code>
class LongdateOutputConverter;

template <>
class LongdateOutputConverter<61> {
public:
    // KELDOR_HOSTTYPE_ODBCTIMESTAMP only.
    static bool supports(KELDOR_HostType hostType);
    // Every layout: the NULL value and the empty value 0 set the indicator
    // to -1, as the column translator reads them; any other value is split
    // into date and time and checked (ERR_ILLEGAL_TIMESTAMP_VALUE).
    static KELDOR_Retcode convertDatabaseToHostValue(KELDOR_HostType hostType,
                                                     const DataConversion::DatabaseValue& value,
                                                     DataConversion::HostValue& host,
                                                     const DataConversion::ConversionOptions& options);
    static KELDOR_Retcode convertBareValue(KELDOR_HostType hostType, const DataConversion::DatabaseValue& value,
                                           DataConversion::HostValue& host,
                                           const DataConversion::ConversionOptions& options);
};

} // namespace KELDOR::Conversion
